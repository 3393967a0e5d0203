/*
 * Holds the operand tests and outer-walk helpers that do not depend on a sample type: storage and
 * element count checks, the trace point copy, and the leading extents a kernel iterates over.
 */
#include "image_common.h"

#include "kxtl/context.h"
#include "kxtl/element_count.h"

namespace kxtl::korvane::image {

LogicalResult requireStorage(const Tensor &tensor, const char *name, OperandData data) {
  if (data == OperandData::checked && !viewFitsStorage(tensor))
    return LogicalResult::failure(std::string(name) + " has no storage for its shape");
  // Zero strides let a few bytes stand for more elements than any walk ends.
  if (!checkedElementCount(tensor))
    return tooManyElements(name);
  return LogicalResult::success();
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

std::vector<long> copyTracePoint() { return Context::get().getTracePoint().vec(); }

std::vector<long> leadingDims(const Tensor &tensor, long count) {
  const long rank = static_cast<long>(tensor.rank);
  // A count outside 0 to rank means every extent: rank 1 less 2 gives -1 and so the whole shape,
  // not an empty list.
  if (count < 0 || count > rank)
    count = rank;
  return std::vector<long>(tensor.shape, tensor.shape + count);
}

long outerCount(const std::vector<long> &outer) { return checkedElementCount(outer).value_or(0); }

} // namespace kxtl::korvane::image
