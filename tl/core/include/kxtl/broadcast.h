#pragma once

#include "kxtl/tensor.h"

namespace kxtl {

// Which operand stays constant along the innermost dimension.
enum class BroadcastKind : int { vv = 0, sv = 1, vs = 2 };

// Rewrites lhs and rhs into views of out's shape (stride 0 where repeated).
BroadcastKind broadcastBinary(const Tensor &out, Tensor &lhs, Tensor &rhs);

} // namespace kxtl
