// The 1-dimensional transposed convolution members with a single-precision output.
#include "conv/transpose_loop.h"

namespace kxtl::native::conv {

KXTL_CONV_TRANSPOSE_MEMBERS(1, float)

} // namespace kxtl::native::conv
