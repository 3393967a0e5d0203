// The warp loops of si8 input and ui8 output.
#include "warp_loop.h"

namespace kxtl::m25::dsu {

template <>
void runWarpLoop<std::int8_t, std::uint8_t>(const WarpChoice &choice, const WarpParams &params,
                                            ude::ArrayRef<long> tracePoint) {
  runWarpLoopOf<std::int8_t, std::uint8_t>(choice, params, tracePoint);
}

} // namespace kxtl::m25::dsu
