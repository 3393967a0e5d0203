/*
 * Emits the traced loops of the symmetric family, kept in a unit of their own.
 */
#include "tarsk_loop.h"

namespace kxtl::native {
template void runTarskLoops<true, true>(const TarskLoopParams &);
} // namespace kxtl::native
