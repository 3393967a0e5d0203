// The instances of the linear loop with an f16 output.
#include "linear/linear_instances.h"

namespace kxtl::native {

template void LinearDispatchOut<half>(const LinearOperands &operands, bool hasBias);

} // namespace kxtl::native
