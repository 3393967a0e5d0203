// The 2-dimensional convolution members with a half-precision output.
#include "conv/conv_loop.h"

namespace kxtl::native::conv {

KXTL_CONV_MEMBERS(2, half)

} // namespace kxtl::native::conv
