// The record behind an alpha-blend LUT handle.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>

#include "kx_qvx_sys.h"
#include "kx_vp.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int32_t kStitchBlend = 1;
inline constexpr int32_t kStitchCopy = 3;

// One stitch region: the same record serves the LUT, the relay data and the
// blend plan.
struct StitchRoi {
    int32_t src0Idx;
    int32_t src1Idx;
    kxVPRoi src0Roi;
    kxVPRoi src1Roi;
    kxVPRoi ochRoi;
    int32_t mode;
};
static_assert(sizeof(StitchRoi) == 60);

// The regions' alpha planes lie one after another in region order.
struct kxStitchLut {
    StitchRoi* rois;
    uint32_t roiNum;
    kxQVXSysMem blendLutMem;
};

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
