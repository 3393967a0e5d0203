// The entries and bodies of BitShift and ArithShift; their rows compile in
// bit_shift_<fout type>.cpp and arith_shift_<fout type>.cpp.
#include "binary/shift.h"

#include <optional>

#include "common/binary_checks.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace shift {
namespace {

bool isSingleAmount(const Tensor &rhs) { return rhs.rank == 1 && rhs.shape[0] == 1; }

// fout of fout's type F: the rows or the single-amount loop of that F.
template <typename Rule, typename Run>
LogicalResult selectOutput(ElementType foutType, Run &&run) {
  LogicalResult result;
  const bool known = selectElementType(foutType, ShiftTypes{}, [&](auto type) {
    result = run(std::integral_constant<ElementType, decltype(type)::value>{});
  });
  return known ? result : unknownElementType(foutType);
}

bool isOneElement(const Tensor &tensor) {
  for (std::int64_t axis = 0; axis < tensor.rank; ++axis)
    if (tensor.shape[axis] != 1)
      return false;
  return true;
}

// lhs as the single-amount loops read it, at fout's own coordinates: lhs
// itself when it has fout's shape; a one-element lhs under a one-element
// fout, viewed with fout's shape. Any other lhs has no element at some
// coordinate of fout.
std::optional<Tensor> lhsAtOutputShape(const Tensor &fout, const Tensor &lhs) {
  if (lhs.rank == fout.rank && lhs.getShape() == fout.getShape())
    return lhs;
  if (!isOneElement(fout) || !isOneElement(lhs))
    return std::nullopt;
  Tensor view = lhs;
  view.rank = fout.rank;
  for (std::int64_t axis = 0; axis < fout.rank; ++axis) {
    view.shape[axis] = 1;
    view.strides[axis] = 0;
  }
  return view;
}

// The single-amount path's checks, in order.
LogicalResult checkSingleAmount(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data) {
  if (!isListedType(rhs.type, ShiftTypes{}))
    return unknownElementType(rhs.type);
  if (data == OperandData::checked && (!rhs.hasData() || rhs.storage->data == nullptr))
    return LogicalResult::failure("rhs has no data");
  if (!isListedType(fout.type, ShiftTypes{}))
    return unknownElementType(fout.type);
  if (!isListedType(lhs.type, ShiftTypes{}))
    return unknownElementType(lhs.type);
  if (!rankInRange(fout) || !rankInRange(lhs))
    return LogicalResult::failure("rank out of range");
  if (!lhsAtOutputShape(fout, lhs))
    return LogicalResult::failure("lhs shape does not match fout");
  if (data == OperandData::checked && hasElements(fout) && (!lhs.hasData() || lhs.storage->data == nullptr))
    return LogicalResult::failure("lhs has no data");
  return LogicalResult::success();
}

// One amount for every element: no broadcast, lhs is read at fout's own
// coordinates and so must have fout's shape. The operands are checked.
template <typename Rule>
LogicalResult runSingleAmount(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {
  std::int64_t amount = 0;
  selectElementType(rhs.type, ShiftTypes{}, [&](auto type) {
    const auto data = rhs.getData<ElementOf<decltype(type)::value>>();
    if (data.size() > 0)
      amount = data[0];
  });
  const std::optional<Tensor> lhsView = lhsAtOutputShape(fout, lhs);
  return selectOutput<Rule>(fout.type, [&](auto f) {
    return runScalarOfOutput<Rule, decltype(f)::value>(fout, *lhsView, amount, name);
  });
}

// The operands are checked.
template <typename Rule>
LogicalResult runBroadcast(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {
  BroadcastOperands views{lhs, rhs};
  views.kind = broadcastBinary(fout, views.lhs, views.rhs);
  return selectOutput<Rule>(fout.type, [&](auto f) {
    return runRowsOfOutput<Rule, decltype(f)::value>(fout, views.lhs, views.rhs, rhs.type, views.kind, name);
  });
}

// The trace names the single-amount path and the rows by names of their own.
template <typename Rule>
LogicalResult run(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view singleName,
                  std::string_view name) {
  if (LogicalResult checked = checkOperands(fout, lhs, rhs, OperandData::checked); checked.failed())
    return checked;
  if (isSingleAmount(rhs))
    return runSingleAmount<Rule>(fout, lhs, rhs, singleName);
  return runBroadcast<Rule>(fout, lhs, rhs, name);
}

} // namespace

LogicalResult checkOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data) {
  if (isSingleAmount(rhs))
    return checkSingleAmount(fout, lhs, rhs, data);
  if (LogicalResult checked = checkBroadcastOperands(fout, lhs, rhs, data); checked.failed())
    return checked;
  if (!isListedType(fout.type, ShiftTypes{}))
    return unknownElementType(fout.type);
  if (!isListedType(lhs.type, ShiftTypes{}))
    return unknownElementType(lhs.type);
  if (!isListedType(rhs.type, ShiftTypes{}))
    return unknownElementType(rhs.type);
  return LogicalResult::success();
}

} // namespace shift

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult bitShiftApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult BitShift(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&bitShiftApart, fout, lhs, rhs);
}

static LogicalResult bitShiftApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return shift::run<shift::BitShiftRule>(fout, lhs, rhs, "ConstBitShift", "bit_shift");
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult arithShiftApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult ArithShift(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&arithShiftApart, fout, lhs, rhs);
}

static LogicalResult arithShiftApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return shift::run<shift::ArithShiftRule>(fout, lhs, rhs, "ConstArithShift", "arith_shift");
}

} // namespace kxtl::native
