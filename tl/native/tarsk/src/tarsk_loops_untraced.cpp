/*
 * Emits the untraced integer loops of both symmetry families, for the header's extern
 * declarations.
 */
#include "tarsk_loop.h"

namespace kxtl::native {
template void runTarskLoops<false, false>(const TarskLoopParams &);
template void runTarskLoops<false, true>(const TarskLoopParams &);
} // namespace kxtl::native
