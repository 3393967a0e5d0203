// The max/min loops with f16 input, for every fout type they store into.
#include "reduce/extreme_loop.h"

namespace kxtl::native {

KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(f16)

} // namespace kxtl::native
