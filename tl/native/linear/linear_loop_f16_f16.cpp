// The instances of the linear loop with an f16 output and an f16 input.
#include "linear/linear_instances.h"

namespace kxtl::native {

template void runLinearInstance<half, half>(const LinearOperands &operands, bool hasBias);

} // namespace kxtl::native
