// The warp loops of ui8 input.
#include "warp_loop.h"

namespace kxtl::m25::dsu {

void runWarpLoopUi8(const WarpChoice &choice, const WarpParams &params, ude::ArrayRef<long> tracePoint) {
  runWarpLoopOf<std::uint8_t>(choice, params, tracePoint);
}

} // namespace kxtl::m25::dsu
