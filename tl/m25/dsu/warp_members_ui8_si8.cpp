// The warp loops of ui8 input and si8 output.
#include "warp_loop.h"

namespace kxtl::m25::dsu {

template <>
void runWarpLoop<std::uint8_t, std::int8_t>(const WarpChoice &choice, const WarpParams &params,
                                            ude::ArrayRef<long> tracePoint) {
  runWarpLoopOf<std::uint8_t, std::int8_t>(choice, params, tracePoint);
}

} // namespace kxtl::m25::dsu
