// PRelu: x where x is not negative, else x times the slope broadcast to
// fin's shape from the right; si8-si64 wrap, f16 and f32 round once.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <type_traits>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "eltwise/prelu_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::native {

namespace {

using PReluTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32>;

template <typename T>
T prelu(T x, T s) {
  if constexpr (std::is_integral_v<T>) {
    using Unsigned = std::make_unsigned_t<std::conditional_t<sizeof(T) == 8, long, int>>;
    return x < 0 ? static_cast<T>(static_cast<Unsigned>(x) * static_cast<Unsigned>(s)) : x;
  } else if constexpr (std::is_same_v<T, half>) {
    // The single product of two halves is exact: one rounding to half.
    return static_cast<float>(x) < 0 ? half(static_cast<float>(x) * static_cast<float>(s)) : x;
  } else {
    return x < 0 ? x * s : x; // NaN and -0 pass unchanged
  }
}

struct Rows {
  const Tensor &fout;
  const Tensor &fin;
  const Tensor &slope;
  TraceRecord &trace;
};

template <typename T, bool Traced>
void row(const Rows &args, ude::ArrayRef<long> outer) {
  const Tensor finLine = toContiguous(args.fin.getSubTensor(outer));
  const Tensor slopeLine = toContiguous(args.slope.getSubTensor(outer));
  const T *x = finLine.getData<T>().data();
  const T *s = slopeLine.getData<T>().data();
  writeLine<T>(args.fout, outer, [&](ude::MutableArrayRef<T> out) {
    for (std::size_t j = 0; j < out.size(); ++j) {
      const T value = x[j];
      out[j] = prelu(value, s[j]);
      if constexpr (Traced) {
        const long index = static_cast<long>(j);
        args.trace.matched = matchesTracePoint(args.trace.point, outer, ude::ArrayRef<long>(index));
        if (args.trace.matched) {
          const std::string coordinate = formatCoord(outer, ude::ArrayRef<long>(index));
          spdlog::info("fout{} = {}(fin{}) // {}({}) -> {} ", coordinate, "prelu", coordinate, "prelu",
                       traceText(value), traceText(out[j]));
        }
      }
    }
  });
}

// Line by line through copies, which may fail for want of memory: into a
// packed working output, then into fout at once, so that such a failure
// leaves fout as it was.
template <typename T>
void runRows(const Tensor &fout, const Tensor &fin, const Tensor &slope) {
  TraceRecord trace = TraceRecord::read();
  const Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
  const Rows args{work, fin, slope, trace};
  if (trace.traced())
    forEachLine(work, [&](ude::ArrayRef<long> outer) { row<T, true>(args, outer); });
  else
    forEachLine(work, [&](ude::ArrayRef<long> outer) { row<T, false>(args, outer); });
  Tensor written = fout;
  fillIfNotSameView(written, work);
}

// The slope lines up with fin from the right; each of its extents is fin's
// or 1, so that no slope element is read for a position it does not hold.
bool slopeBroadcasts(const Tensor &fin, const Tensor &slope) {
  if (slope.rank < 0 || slope.rank > fin.rank)
    return false;
  for (std::int64_t axis = 0; axis < slope.rank; ++axis) {
    const long extent = slope.shape[axis];
    if (extent != 1 && extent != fin.shape[fin.rank - slope.rank + axis])
      return false;
  }
  return true;
}

bool sameShape(const Tensor &a, const Tensor &b) { return a.rank == b.rank && a.getShape() == b.getShape(); }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult pReluApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult PRelu(Tensor &fout, const Tensor &fin, const Tensor &slope) {
  return callBesideOutputs<InputReading::elementsInPlace>(&pReluApart, fout, fin, slope);
}

LogicalResult checkPReluOperands(const Tensor &fout, const Tensor &fin, const Tensor &slope, OperandData data) {
  if (fout.rank < 0 || fout.rank > Tensor::maxRank || fin.rank < 0 || fin.rank > Tensor::maxRank)
    return LogicalResult::failure("rank out of range");
  // fin is read at fout's coordinates: it has fout's shape.
  if (!getCommonShape(fout, fin) || !sameShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("type mismatch");
  if (slope.type != fin.type)
    return LogicalResult::failure(fmt::format("slope type mismatch, fin: {}, slope: {}", getElementTypeName(fin.type),
                                              getElementTypeName(slope.type)));
  if (!slopeBroadcasts(fin, slope))
    return LogicalResult::failure("slope shape does not broadcast to fin");
  if (data == OperandData::checked && hasElements(fout)) {
    if (!fin.hasData() || fin.storage->data == nullptr)
      return LogicalResult::failure("fin has no data");
    if (!slope.hasData() || slope.storage->data == nullptr)
      return LogicalResult::failure("slope has no data");
  }
  if (!isListedType(fout.type, PReluTypes{}))
    return unknownElementType(fout.type);
  // The rows are written through a working output into fout's bytes, which
  // it must have.
  if (data == OperandData::checked && hasElements(fout) && !(fout.hasData() && fout.storage->data != nullptr))
    return LogicalResult::failure("fout has no data");
  return LogicalResult::success();
}

static LogicalResult pReluApart(Tensor &fout, const Tensor &fin, const Tensor &slope) {
  if (LogicalResult checked = checkPReluOperands(fout, fin, slope, OperandData::checked); checked.failed())
    return checked;
  const Tensor slopeView = broadcastView(slope, fin.getShape(), -1);
  selectElementType(fout.type, PReluTypes{},
                    [&](auto type) { runRows<ElementOf<decltype(type)::value>>(fout, fin, slopeView); });
  return LogicalResult::success();
}

} // namespace kxtl::native
