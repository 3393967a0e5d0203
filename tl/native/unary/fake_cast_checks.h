#pragma once
// The checks of FakeCast that need no data: its kernel makes them, and its
// config on the output it sizes.

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// In order: "input and output type must be float32", "only float16 is
// supported as dtype" (type), "type mismatch" (an untyped operand), "shape
// mismatch".
LogicalResult checkFakeCastOperands(const Tensor &fout, const Tensor &fin, ElementType type);

} // namespace kxtl::native
