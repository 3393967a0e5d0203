// The warp cores and loops of nearest sampling with pad corners into the 8-bit
// outputs: both roundings, both move types, every fin type, traced and
// untraced.
#include "warp_point_impl.h"

namespace kxtl::m30::aae {

KXTL_AAE_WARP_INSTANCES(Sampling::nearest, Corners::pad, std::int8_t)
KXTL_AAE_WARP_INSTANCES(Sampling::nearest, Corners::pad, std::uint8_t)

} // namespace kxtl::m30::aae
