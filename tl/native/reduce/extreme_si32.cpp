// The max/min loops with si32 input, for every fout type they store into.
#include "reduce/extreme_loop.h"

namespace kxtl::native {

KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(si32)

} // namespace kxtl::native
