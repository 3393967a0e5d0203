// The fp24 post-processing loops of the si8, si16 and si32 outputs.
#include "fpp_pipeline.h"

namespace kxtl::m30::tae::fpp {

namespace {
const FppInstance integerTable[] = {KXTL_TAE_FPP_INSTANCES(si8, OutSI8) KXTL_TAE_FPP_INSTANCES(si16, OutSI16)
                                        KXTL_TAE_FPP_INSTANCES(si32, OutSI32)};
} // namespace

ude::ArrayRef<FppInstance> integerInstances() { return integerTable; }

} // namespace kxtl::m30::tae::fpp
