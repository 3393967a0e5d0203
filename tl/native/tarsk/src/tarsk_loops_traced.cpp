// The traced loops, apart: their step lines make them the heavier half.
#include "tarsk_loop.h"

namespace kxtl::native {
template void runTarskLoops<true>(const TarskLoopParams &);
} // namespace kxtl::native
