#pragma once
// The checks of MatMul that need no data: its kernel makes them, and its
// config on the output it sizes.

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The operands as the loops take them: a 1-D operand made a row or a
// column, fout beside them.
struct MatMulViews {
  Tensor left;
  Tensor right;
  Tensor out;
};

// In order: "operands tensor element type miss", "two operands shape miss"
// (a rank below 1, or inner extents that differ), "output shape miss" and
// "operands batch shape miss", then fout's, lhs's and rhs's element types
// ("unknown element type: <name>"). On success views holds the operands
// as the loops take them.
LogicalResult checkMatMulOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, MatMulViews &views);

} // namespace kxtl::native
