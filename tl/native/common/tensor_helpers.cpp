/*
 * Gives the kernels fresh tensors, fills a tensor's whole span, and settles the size of one axis
 * across two operands from their shapes alone.
 */
#include "common/tensor_helpers.h"

#include <algorithm>
#include <cstring>

#include "kxtl/contiguous.h"

namespace kxtl::native {

Tensor makeTensor(ude::ArrayRef<long> shape, ElementType type) { return allocateContiguousTensor(shape, type); }

std::pair<long, bool> commonDimWith(long axis, long expected, const Tensor &a, const Tensor &b) {
  long size = expected;
  for (const Tensor *tensor : {&a, &b}) {
    if (tensor->type == ElementType::invalid || tensor->rank < 1)
      continue;
    // For rank 3, axis -1 becomes 2, while axis -4 becomes -1 and fails the range test below.
    const long normalised = axis < 0 ? axis + tensor->rank : axis;
    // An axis that the tensor does not have cannot agree.
    if (normalised < 0 || normalised >= tensor->rank)
      return {size, false};
    const long dim = tensor->shape[normalised];
    if (size == -1)
      size = dim;
    else if (dim != size)
      return {size, false};
  }
  return {size, true};
}

void fillZeroF32(Tensor &tensor) {
  const auto span = tensor.getMutableData<float>();
  // An empty span may hold a null pointer, which memset must not be given even for zero bytes.
  if (!span.empty())
    std::memset(span.data(), 0, span.size() * sizeof(float));
}

void fillF16(Tensor &tensor, half value) {
  const auto span = tensor.getMutableData<half>();
  std::fill(span.begin(), span.end(), value);
}

} // namespace kxtl::native
