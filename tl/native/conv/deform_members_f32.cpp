// The deformable convolution members of single-precision operands.
#include "conv/deform_loop.h"

namespace kxtl::native::conv {

template void runDeformMember<float>(const DeformOperands &);

} // namespace kxtl::native::conv
