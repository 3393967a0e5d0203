#include "kxtl/native/make_view.h"

#include "kxtl/strides.h"

namespace kxtl::native {

Tensor makeView(const Tensor &base, ElementType type, ude::ArrayRef<long> shape) {
  const std::vector<long> strides = getStrides(shape, getElementByteWidth(type));
  return Tensor(shape, strides, type, base.offset, base.storage);
}

} // namespace kxtl::native
