// The max/min loops with si8 input, for every fout type they store into.
#include "reduce/extreme_loop.h"

namespace kxtl::native {

KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(si8)

} // namespace kxtl::native
