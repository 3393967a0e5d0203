// The deformable convolution members of half-precision operands.
#include "conv/deform_loop.h"

namespace kxtl::native::conv {

template void runDeformMember<half>(const DeformOperands &);

} // namespace kxtl::native::conv
