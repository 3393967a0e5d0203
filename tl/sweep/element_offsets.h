#pragma once
// What the sweeps' fixture kernels share: the walk over a view's elements.

#include "kxtl/tensor.h"

namespace sweep {

// The byte offset of each of the first count elements of a view in
// row-major order.
template <typename Visit>
void walkElements(const kxtl::Tensor &view, long count, Visit visit) {
  for (long index = 0; index < count; ++index) {
    long rest = index;
    long at = view.offset;
    for (long d = view.rank - 1; d >= 0; --d) {
      at += rest % view.shape[d] * view.strides[d];
      rest /= view.shape[d];
    }
    visit(at);
  }
}

} // namespace sweep
