// The warp loops of ui8 input and ui8 output.
#include "warp_loop.h"

namespace kxtl::m25::dsu {

template <>
void runWarpLoop<std::uint8_t, std::uint8_t>(const WarpChoice &choice, const WarpParams &params,
                                             ude::ArrayRef<long> tracePoint) {
  runWarpLoopOf<std::uint8_t, std::uint8_t>(choice, params, tracePoint);
}

} // namespace kxtl::m25::dsu
