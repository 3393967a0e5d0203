/*
 * Builds a tensor on the base's storage and offset, with strides computed afresh from the new
 * shape.
 */
#include "kxtl/make_view.h"

#include "kxtl/strides.h"

namespace kxtl {

Tensor makeView(const Tensor &base, ElementType type, ude::ArrayRef<long> shape) {
  const std::vector<long> strides = getStrides(shape, getElementByteWidth(type));
  return Tensor(shape, strides, type, base.offset, base.storage);
}

} // namespace kxtl
