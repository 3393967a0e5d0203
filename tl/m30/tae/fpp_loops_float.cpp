// The fp24 post-processing loops of the f16 and f32 outputs.
#include "fpp_pipeline.h"

namespace kxtl::m30::tae::fpp {

namespace {
const FppInstance floatTable[] = {KXTL_TAE_FPP_INSTANCES(f16, OutF16) KXTL_TAE_FPP_INSTANCES(f32, OutF32)};
} // namespace

ude::ArrayRef<FppInstance> floatInstances() { return floatTable; }

} // namespace kxtl::m30::tae::fpp
