// The unit's maximum and minimum of f16, f32, si16 and si32.
#include "binary_frame.h"

namespace kxtl::m30vpu {

using ET = ElementType;

KXTL_M30VPU_DEFINE_BINARY(Max, "M30VpuMax", ET::f16, ET::f32, ET::si32, ET::si16)
KXTL_M30VPU_DEFINE_BINARY(Min, "M30VpuMin", ET::f16, ET::f32, ET::si32, ET::si16)

} // namespace kxtl::m30vpu
