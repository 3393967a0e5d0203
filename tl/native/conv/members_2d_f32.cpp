// The 2-dimensional convolution members with a single-precision output.
#include "conv/conv_loop.h"

namespace kxtl::native::conv {

KXTL_CONV_MEMBERS(2, float)

} // namespace kxtl::native::conv
