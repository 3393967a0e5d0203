/*
 * Emits the untraced half-precision loops once, for the header's extern declaration to link to.
 */
#include "tarsk_f16_loop.h"

namespace kxtl::native {
template void runTarskF16Loops<false>(const TarskFltF16Params &);
} // namespace kxtl::native
