// The instances of the linear loop with an f32 output.
#include "linear/linear_instances.h"

namespace kxtl::native {

template void LinearDispatchOut<float>(const LinearOperands &operands, bool hasBias);

} // namespace kxtl::native
