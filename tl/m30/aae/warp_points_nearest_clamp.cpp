// The warp cores and loops of nearest sampling with clamp corners, si8 output:
// both roundings, both move types, every fin type, traced and untraced.
#include "warp_point_impl.h"

namespace kxtl::m30::aae {

KXTL_AAE_WARP_INSTANCES(Sampling::nearest, Corners::clamp)

} // namespace kxtl::m30::aae
