#pragma once
// The checks of Softmax, LogSoftmax and SoftmaxTail that need no data: the
// kernels make them, and their configs on the output they size.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// In order: "shape mismatch" (no common shape), "type mismatch" (fout and
// fin typed and apart), the axis ("invalid axis <a>, rank <r>"), fout's type
// ("unknown element type: <name>"), the row operands (norm's
// checkRowOperands, the data when asked).
LogicalResult checkSoftmaxOperands(const Tensor &fout, const Tensor &fin, long axis, OperandData data);

// The same checks of a config on the output it sized, the extents not known
// yet at their bounds, a failure read as "<name> config error: ...".
LogicalResult checkSoftmaxSized(const char *name, const Tensor &sized, const Tensor &fin, long axis);

} // namespace kxtl::native
