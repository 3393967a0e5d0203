// Small routines the vision operations share: the view of a region of an
// image, the texts of the debug lines, and readings of tasks and masks.
#pragma once

#include <cstdint>
#include <string>

#include "kx_vp.h"
#include "kx_vp_imgproc.h"
#include "vp/vp_export.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class QVXOp;
class QVXTask;
namespace vp {

// Makes dst a view of the region of src that roi names (dst may be src);
// clamps roi in place. 0 or -100001.
VP_EXPORT int32_t crop_roi(kxVPImage* dst, const kxVPImage* src, kxVPRoi* roi);

// The roi resize's checks: padding values per channel against [minimum,
// maximum], and the scale of a cropped source into the destination.
VP_EXPORT int32_t CheckPaddingValues(uint32_t minimum, uint32_t maximum, uint32_t count, const uint32_t* values);
VP_EXPORT int32_t CheckValidScale(const kxVPImage* src, const kxVPImage* dst);

VP_EXPORT std::string Image2Str(const kxVPImage* image);
VP_EXPORT std::string Kernel2Str(const kxVPFilterKernel* kernel);

// The only op of a task whose only segment holds one ISP op, or null.
VP_EXPORT QVXOp* GetSingleOpOfTask(QVXTask* task);

// The count lowest bits set.
VP_EXPORT uint8_t LowBitMask(uint8_t count);
// The core index that a backend mask names, or -1.
VP_EXPORT int32_t GdcCoreIndexOfMask(uint64_t mask);
VP_EXPORT int32_t DspCoreIndexOfMask(uint64_t mask);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
