/*
 * Gives a tensor's bytes another element type, sharing its Storage and keeping shape, byte strides
 * and offset unchanged.
 */
#include "kxtl/with_element_type.h"

namespace kxtl {

Tensor withElementType(const Tensor &tensor, ElementType type) {
  return Tensor(tensor.getShape(), tensor.getStrides(), type, tensor.offset, tensor.storage);
}

} // namespace kxtl
