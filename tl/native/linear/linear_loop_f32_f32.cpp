// The instances of the linear loop with an f32 output and an f32 input.
#include "linear/linear_instances.h"

namespace kxtl::native {

template void runLinearInstance<float, float>(const LinearOperands &operands, bool hasBias);

} // namespace kxtl::native
