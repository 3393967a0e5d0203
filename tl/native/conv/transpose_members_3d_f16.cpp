// The 3-dimensional transposed convolution members with a half-precision output.
#include "conv/transpose_loop.h"

namespace kxtl::native::conv {

KXTL_CONV_TRANSPOSE_MEMBERS(3, half)

} // namespace kxtl::native::conv
