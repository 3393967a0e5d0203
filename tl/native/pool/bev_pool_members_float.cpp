// BevPoolV2 members with floating-point values.
#include "pool/bev_pool_loop.h"

namespace kxtl::native::bev {

KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, half)
KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, float)
KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, double)

} // namespace kxtl::native::bev
