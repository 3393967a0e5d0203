#include "image_common.h"

#include "kxtl/context.h"

namespace kxtl::korvane::image {

LogicalResult requireStorage(const Tensor &tensor, const char *name) {
  if (viewFitsStorage(tensor))
    return LogicalResult::success();
  return LogicalResult::failure(std::string(name) + " has no storage for its shape");
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

std::vector<long> copyTracePoint() { return Context::get().getTracePoint().vec(); }

std::vector<long> leadingDims(const Tensor &tensor, long count) {
  const long rank = static_cast<long>(tensor.rank);
  if (count < 0 || count > rank)
    count = rank;
  return std::vector<long>(tensor.shape, tensor.shape + count);
}

long elementCount(const std::vector<long> &shape) {
  long count = 1;
  for (long size : shape)
    count *= size < 0 ? 0 : size;
  return count;
}

} // namespace kxtl::korvane::image
