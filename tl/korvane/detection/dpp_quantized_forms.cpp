// Fixed-arity forms of the quantized detection kernel.
#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/fixed_arity_forms.h"
#include "kxtl/rank_check.h"

#define KXTL_KORVANE_DPP_FORWARD                                                                                \
  anchors, anchorNums, scoreThreshold, nmsThreshold, nmsMargin, classIdxOffset, seed, clipToImage, imageStrides, \
      imageSize, deltaShift, maxBoxNum

namespace kxtl::korvane {

KXTL_KORVANE_FIXED_ARITY_DEFINITIONS(DppQuantized, DetectionPostProcessQuantized, DPP)

} // namespace kxtl::korvane

#undef KXTL_KORVANE_DPP_FORWARD
