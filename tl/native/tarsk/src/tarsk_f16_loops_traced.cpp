// The traced loops, apart: their step lines make them the heavier half.
#include "tarsk_f16_loop.h"

namespace kxtl::native {
template void runTarskF16Loops<true>(const TarskFltF16Params &);
} // namespace kxtl::native
