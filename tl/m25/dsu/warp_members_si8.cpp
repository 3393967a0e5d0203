// The warp loops of si8 input.
#include "warp_loop.h"

namespace kxtl::m25::dsu {

void runWarpLoopSi8(const WarpChoice &choice, const WarpParams &params, ude::ArrayRef<long> tracePoint) {
  runWarpLoopOf<std::int8_t>(choice, params, tracePoint);
}

} // namespace kxtl::m25::dsu
