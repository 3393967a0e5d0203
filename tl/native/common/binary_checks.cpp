#include "binary_checks.h"

#include <string>

#include "kxtl/negative_extent.h"

namespace kxtl::native {

namespace {

// Each extent, aligned at the trailing axes, equals fout's or is 1.
bool spansOutput(const Tensor &fout, const Tensor &operand) {
  for (std::int64_t axis = 0; axis < operand.rank; ++axis) {
    const long extent = operand.shape[axis];
    if (extent != 1 && extent != fout.shape[fout.rank - operand.rank + axis])
      return false;
  }
  return true;
}

} // namespace

bool rankInRange(const Tensor &tensor) { return tensor.rank >= 0 && tensor.rank <= Tensor::maxRank; }

std::optional<std::string> checkOutputRank(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  if (fout.rank < lhs.rank || fout.rank < rhs.rank)
    return "rank of fout is less than lhs and rhs";
  return std::nullopt;
}

bool hasElements(const Tensor &tensor) {
  for (std::int64_t axis = 0; axis < tensor.rank; ++axis)
    if (tensor.shape[axis] < 1)
      return false;
  return true;
}

std::optional<std::string> checkOperandsCoverOutput(const Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                    OperandData data) {
  if (!rankInRange(fout) || !rankInRange(lhs) || !rankInRange(rhs))
    return "rank out of range";
  // An operand's extent below 0 over bytes is refused before the kernel
  // (callBesideOutputs, a record's conversion); one without bytes cannot
  // span fout's. An fout's would let a broadcast of extent 1 pass and write
  // nothing.
  if (hasNegativeExtent(fout))
    return negativeExtentText(fout, "fout");
  if (!spansOutput(fout, lhs))
    return "lhs shape does not broadcast to fout";
  if (!spansOutput(fout, rhs))
    return "rhs shape does not broadcast to fout";
  if (data == OperandData::checked && hasElements(fout)) {
    // Tensor::hasData of a rank checked above, in line.
    const auto holdsData = [](const Tensor &tensor) {
      return kxtl::storageHasBytes(tensor) && tensor.type != ElementType::invalid && hasElements(tensor);
    };
    if (!holdsData(lhs))
      return "lhs has no data";
    if (!holdsData(rhs))
      return "rhs has no data";
    // Without bytes each line would be computed into a temporary and dropped.
    if (!kxtl::storageHasBytes(fout))
      return "fout has no data";
  }
  return std::nullopt;
}

LogicalResult checkBroadcastOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data) {
  if (auto failure = checkOutputRank(fout, lhs, rhs))
    return LogicalResult::failure(*failure);
  if (auto failure = checkOperandsCoverOutput(fout, lhs, rhs, data))
    return LogicalResult::failure(*failure);
  return LogicalResult::success();
}

LogicalResult broadcastOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, BroadcastOperands &views) {
  if (LogicalResult checked = checkBroadcastOperands(fout, lhs, rhs, OperandData::checked); checked.failed())
    return checked;
  views.lhs = lhs;
  views.rhs = rhs;
  views.kind = broadcastBinary(fout, views.lhs, views.rhs);
  return LogicalResult::success();
}

Tensor dynamicExtentsAsOne(const Tensor &tensor) {
  Tensor known = tensor;
  for (std::int64_t axis = 0; axis < known.rank && axis < Tensor::maxRank; ++axis)
    if (known.shape[axis] < 0)
      known.shape[axis] = 1;
  return known;
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

} // namespace kxtl::native
