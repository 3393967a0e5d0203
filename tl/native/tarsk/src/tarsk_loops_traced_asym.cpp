/*
 * Emits the traced loops of the asymmetric family, kept in a unit of their own.
 */
#include "tarsk_loop.h"

namespace kxtl::native {
template void runTarskLoops<true, false>(const TarskLoopParams &);
} // namespace kxtl::native
