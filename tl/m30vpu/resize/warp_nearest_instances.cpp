// The nearest dispatchers of the warp with their traversals and positions; one
// file per interpolation so that the family's instances compile in parallel.
#include "warp_position.h"

namespace kxtl::m30vpu {

KXTL_M30VPU_WARP_NEAREST_DISPATCHERS(KXTL_M30VPU_WARP_DISPATCH_INSTANCE)

} // namespace kxtl::m30vpu
