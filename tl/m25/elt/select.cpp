// The elementwise unit's select: lhs or rhs by bit 0 of the selector byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m25::intrinsic {

namespace {

// Borrows the operands after they have been broadcast to fout's shape and packed along the last
// axis. The struct is passed as const, yet selectRow still writes through work because that member
// is a reference to a mutable tensor.
struct SelectViews {
  const Tensor &lhs;
  const Tensor &rhs;
  const Tensor &sel;
  Tensor &work;
  const std::vector<long> &tracePoint;
};

// EltSelectRowTraced<T> when Traced, else the plain row.
template <typename T, bool Traced> void selectRow(const SelectViews &views, const std::vector<long> &row) {
  const auto a = views.lhs.getSubTensor(row).getData<T>();
  const auto b = views.rhs.getSubTensor(row).getData<T>();
  // The selector is read as signed bytes whichever byte type it has. Only bit 0 is tested, so the
  // sign makes no difference.
  const auto c = views.sel.getSubTensor(row).getData<std::int8_t>();
  const auto out = views.work.getSubTensor(row).getMutableData<T>();
  for (std::size_t k = 0; k < out.size(); ++k) {
    // A nonzero selector does not by itself choose lhs: 2 has bit 0 clear and takes rhs, while 3
    // and -1 take lhs. This holds for bool8 as well.
    out[k] = (c[k] & 1) != 0 ? a[k] : b[k];
    if constexpr (Traced) {
      const std::vector<long> last{static_cast<long>(k)};
      if (!matchesTracePoint(views.tracePoint, row, last))
        continue;
      const std::string coord = formatCoord(row, last);
      spdlog::info("a = lhs{} // {}", coord, static_cast<int>(a[k]));
      spdlog::info("b = rhs{} // {}", coord, static_cast<int>(b[k]));
      spdlog::info("c = sel{} // {}", coord, static_cast<int>(c[k]));
      spdlog::info("fout{} = (c)? a : b // {}", coord, static_cast<int>(out[k]));
    }
  }
}

template <typename T> void selectRows(const SelectViews &views) {
  // Iterates over the rows of work. The other views have the same shape, so one row position
  // addresses all four tensors.
  elt::forEachLeading(elt::rowsOf(views.work), [&](const std::vector<long> &row) {
    if (views.tracePoint.empty())
      selectRow<T, false>(views, row);
    else
      selectRow<T, true>(views, row);
  });
}

bool isByte(ElementType type) {
  return type == ElementType::si8 || type == ElementType::ui8 || type == ElementType::bool8;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltSelectApart(Tensor &, const Tensor &, const Tensor &, const Tensor &);

// The kernel writes rows while later rows are still to be read, so it is run through
// callBesideOutputs to keep its inputs apart from fout.
LogicalResult EltSelect(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  return callBesideOutputs<InputReading::elements>(&eltSelectApart, fout, lhs, rhs, sel);
}

static LogicalResult eltSelectApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel) {
  // The type checks come before the views are built because selectRow reads lhs and rhs with
  // fout's element type and performs no conversion.
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return LogicalResult::failure(elt::unknownType(fout.type));
  // The candidates are read at fout's width and the selector as bytes.
  if (lhs.type != fout.type || rhs.type != fout.type)
    return LogicalResult::failure(std::string("lhs and rhs must have the element type of fout, ") +
                                  getElementTypeName(fout.type));
  if (!isByte(sel.type))
    return LogicalResult::failure(std::string("sel must be si8, ui8 or bool8, not ") + getElementTypeName(sel.type));
  const Tensor inputs[] = {lhs, rhs, sel};
  if (std::string refusal =
          elt::checkBroadcastOperands(fout, inputs, "lhs, rhs and sel must broadcast to the shape of fout",
                                      "fout, lhs, rhs and sel must hold data");
      !refusal.empty())
    return LogicalResult::failure(std::move(refusal));

  // An operand with a single row or column is repeated to fout's shape here, so the inner loop can
  // use the same index k for all of them.
  const Tensor selView = elt::packedLastAxis(broadcastView(sel, fout.getShape(), -1));
  const Tensor lhsView = elt::packedLastAxis(broadcastView(lhs, fout.getShape(), -1));
  const Tensor rhsView = elt::packedLastAxis(broadcastView(rhs, fout.getShape(), -1));
  Tensor work = elt::packedLastAxis(fout);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const SelectViews views{lhsView, rhsView, selView, work, tracePoint};
  // Only si8 and si16 passed the first check, so the else branch is si16.
  if (fout.type == ElementType::si8)
    selectRows<std::int8_t>(views);
  else
    selectRows<std::int16_t>(views);
  fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
