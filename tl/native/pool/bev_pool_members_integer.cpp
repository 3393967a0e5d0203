// BevPoolV2 members with integer values.
#include "pool/bev_pool_loop.h"

namespace kxtl::native::bev {

KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, signed char)
KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, short)
KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, int)
KXTL_BEV_INDEX_TYPES(KXTL_BEV_INSTANCE, long)

} // namespace kxtl::native::bev
