// The max/min loops with bool8 input, for every fout type they store into.
#include "reduce/extreme_loop.h"

namespace kxtl::native {

KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(bool8)

} // namespace kxtl::native
