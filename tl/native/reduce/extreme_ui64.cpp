// The max/min loops with ui64 input, for every fout type they store into.
#include "reduce/extreme_loop.h"

namespace kxtl::native {

KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(ui64)

} // namespace kxtl::native
