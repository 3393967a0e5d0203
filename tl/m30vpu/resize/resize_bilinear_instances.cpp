// The bilinear drivers with their element bodies; the family's instances are
// spread over one file per interpolation so that they compile in parallel.
#include "resize_driver.h"

namespace kxtl::m30vpu {

KXTL_M30VPU_RESIZE_BILINEAR_DRIVERS(KXTL_M30VPU_RESIZE_DRIVER_INSTANCE)

} // namespace kxtl::m30vpu
