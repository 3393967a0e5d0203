// The warp cores and loops of bilinear sampling with pad corners into the 16-bit
// outputs: both roundings, both move types, every fin type, traced and
// untraced.
#include "warp_point_impl.h"

namespace kxtl::m30::aae {

KXTL_AAE_WARP_INSTANCES(Sampling::bilinear, Corners::pad, std::int16_t)
KXTL_AAE_WARP_INSTANCES(Sampling::bilinear, Corners::pad, std::uint16_t)

} // namespace kxtl::m30::aae
