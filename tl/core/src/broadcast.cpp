#include "kxtl/broadcast.h"

namespace kxtl {

namespace {
// In place: a copy of the record and back would take its Storage's count
// twice, most of a one-element call's broadcast.
void broadcastOperand(const Tensor &out, Tensor &view) {
  while (view.rank < out.rank) {
    if (view.rank >= Tensor::maxRank)
      break;
    for (std::int64_t i = view.rank; i > 0; --i) {
      view.shape[i] = view.shape[i - 1];
      view.strides[i] = view.strides[i - 1];
    }
    view.shape[0] = 1;
    view.strides[0] = 0;
    ++view.rank;
  }
  for (std::int64_t p = 0; p < out.rank; ++p) {
    const std::int64_t q = view.rank - out.rank + p;
    if (view.shape[q] != out.shape[p]) {
      view.shape[q] = out.shape[p];
      view.strides[q] = 0;
    }
  }
}

bool constantAlongInnermost(const Tensor &tensor) {
  return !tensor.isScalar() && tensor.strides[tensor.rank - 1] == 0;
}
} // namespace

BroadcastKind broadcastBinary(const Tensor &out, Tensor &lhs, Tensor &rhs) {
  broadcastOperand(out, lhs);
  broadcastOperand(out, rhs);
  if (constantAlongInnermost(rhs))
    return BroadcastKind::vs;
  if (constantAlongInnermost(lhs))
    return BroadcastKind::sv;
  return BroadcastKind::vv;
}

} // namespace kxtl
