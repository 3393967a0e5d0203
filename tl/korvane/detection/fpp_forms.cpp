// Fixed-arity forms of the filter post-processing kernel.
#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/fixed_arity_forms.h"
#include "kxtl/rank_check.h"

#define KXTL_KORVANE_FPP_FORWARD \
  anchors, anchorNums, classIdxOffset, clipToImage, imageStrides, imageSize, channelNums, filterParams

namespace kxtl::korvane {

KXTL_KORVANE_FIXED_ARITY_DEFINITIONS(FPP, FilterPostProcess, FPP)

} // namespace kxtl::korvane

#undef KXTL_KORVANE_FPP_FORWARD
