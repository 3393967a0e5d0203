// The unit's add, subtract and multiply (f16, f32; saturating si32) and its
// logical shift of si32.
#include "binary_frame.h"

namespace kxtl::m30vpu {

using ET = ElementType;

KXTL_M30VPU_DEFINE_BINARY(Add, "M30VpuAdd", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(Sub, "M30VpuSub", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(Mul, "M30VpuMul", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(AddSi, "M30VpuAddSi", ET::si32)
KXTL_M30VPU_DEFINE_BINARY(SubSi, "M30VpuSubSi", ET::si32)
KXTL_M30VPU_DEFINE_BINARY(MulSi, "M30VpuMulSi", ET::si32)
KXTL_M30VPU_DEFINE_BINARY(LogicShiftSi, "M30VpuLogicShift", ET::si32)

} // namespace kxtl::m30vpu
