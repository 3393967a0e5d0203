#include "tarsk_loop.h"

namespace kxtl::native {
template void runTarskLoops<false>(const TarskLoopParams &);
} // namespace kxtl::native
