#include "image_common.h"

#include "kxtl/context.h"

namespace kxtl::korvane::image {

bool viewFitsStorage(const Tensor &tensor) {
  const std::int64_t width = tensor.getElementByteWidth();
  std::int64_t low = tensor.offset;
  std::int64_t high = tensor.offset;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (tensor.shape[i] <= 0)
      return true;
    const std::int64_t reach = (tensor.shape[i] - 1) * tensor.strides[i];
    (reach < 0 ? low : high) += reach;
  }
  if (tensor.storage == nullptr || tensor.storage->data == nullptr || width <= 0)
    return false;
  return low >= 0 && high + width <= static_cast<std::int64_t>(tensor.storage->size);
}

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
