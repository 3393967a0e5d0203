/*
 * Crops image descriptors without touching pixels, formats images and kernels for the log, finds
 * the lone ISP op of a task and converts between core masks and indexes. The functions share no
 * state and can be called in any order. Those that can fail log the reason and return an error
 * code or null.
 */
#include "vp/vp_util.h"

#include <fmt/format.h>

#include <algorithm>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "dspop/dsp_op_smmu.h"
#include "vp/kx_vp_task.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int kIspOpTypeId = 72;

bool TwoPlanes(uint8_t format) {
    return format == KX_VP_IMAGE_FORMAT_NV12 || format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB ||
           format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB;
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

int32_t LowestSetBit(uint64_t bits) {
    // Must come first: with no bit set the loop below would never end. For 0b1000 the loop shifts
    // three times and returns 3.
    if (bits == 0) return -1;
    int32_t index = 0;
    while ((bits & 1U) == 0) {
        bits >>= 1;
        ++index;
    }
    return index;
}

}  // namespace

// Narrows dst to the region, whose right and bottom edges are inclusive. The result still points
// into the source's buffers, so those must outlive it. With one byte per pixel and both strides
// 640, an NV12 region of left 100, top 50, right 299, bottom 149 becomes 200x100, with the Y
// address moved by 32100 bytes and the UV address by 16100.
int32_t crop_roi(kxVPImage* dst, const kxVPImage* src, kxVPRoi* roi) {
    if (src == nullptr || roi == nullptr || dst == nullptr) {
        VP_LOGE("invalid crop image, src dst or roi is nullptr");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // src and dst may be the same image for a crop in place. From here on only dst is read, and
    // after a later failure it is left as a full copy of src.
    if (dst != src) *dst = *src;
    const int32_t left = std::max(roi->left, 0);
    // Comparing right with the clamped left also rejects a region wholly left of the image: left
    // -20, right -5 gives -5 < 0.
    if (roi->right < left || roi->left >= dst->width) {
        VP_LOGE(
            "roi area is invalid, [left, right] should have an intersection with [0, {}) and left <= right, but got "
            "left: {}, right: {}",
            dst->width, roi->left, roi->right);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t top = std::max(roi->top, 0);
    if (roi->bottom < top || roi->top >= dst->height) {
        VP_LOGE(
            "roi area is invalid, [top, bottom] should have an intersection with [0, {}) and top <= bottom, but got "
            "top: {}, bottom: {}",
            dst->height, roi->top, roi->bottom);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t right = roi->right < dst->width ? roi->right : dst->width - 1;
    const int32_t bottom = roi->bottom < dst->height ? roi->bottom : dst->height - 1;
    // The caller gets the clipped region back, even when the NV12 or pixel type check below then
    // fails.
    roi->left = left;
    roi->top = top;
    roi->right = right;
    roi->bottom = bottom;
    const bool nv12 = dst->imageFormat == KX_VP_IMAGE_FORMAT_NV12;
    // One UV pair covers 2x2 pixels, so the region must hold whole pairs. The test sees the
    // clipped edges: in an image 641 wide, a right edge of 700 becomes 640 and is refused.
    if (nv12 && (left % 2 != 0 || top % 2 != 0 || right % 2 != 1 || bottom % 2 != 1)) {
        VP_LOGE("crop failed, nv12 crop should be start from even left and top, end with odd right and bottom");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t bytes = GetBytesPerPixel(dst->imageType);
    if (bytes == 0) {
        VP_LOGE("get byte per pixel failed, invalid src imageType: {}", static_cast<unsigned>(dst->imageType));
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    dst->width = right - left + 1;
    dst->height = bottom - top + 1;
    // Widened before multiplying, so top times stride cannot overflow 32 bits. The stride itself
    // stays unchanged, since rows still lie as far apart as in the source.
    const int64_t offset = static_cast<int64_t>(left) * bytes + static_cast<int64_t>(top) * dst->stride;
    dst->dataVirAddr = static_cast<uint8_t*>(dst->dataVirAddr) + offset;
    dst->dataPhyAddr += static_cast<uint64_t>(offset);
    if (nv12) {
        // U and V alternate at half resolution, so left pixels take left bytes across, while the
        // rows are halved.
        const int64_t uv_offset = left + static_cast<int64_t>(top / 2) * dst->uvStride;
        dst->uvVirAddr = static_cast<uint8_t*>(dst->uvVirAddr) + uv_offset;
        dst->uvPhyAddr += static_cast<uint64_t>(uv_offset);
    }
    VP_LOGD("crop roi left: {}, top: {}, right: {}, bottom: {}", left, top, right, bottom);
    return 0;
}

std::string Image2Str(const kxVPImage* image) {
    std::string text = fmt::format(
        "format:{}, type:{}, width:{}, height:{}, stride:{}, data vir addr: 0x{:x}, data phy addr: 0x{:x}",
        static_cast<unsigned>(image->imageFormat), static_cast<unsigned>(image->imageType), image->width,
        image->height, image->stride, Address(image->dataVirAddr), image->dataPhyAddr);
    if (TwoPlanes(image->imageFormat)) {
        // Rounds up for odd sizes, so a width of 641 is shown as 321.
        text += fmt::format(", uv width:{}, uv height:{}, uv stride:{}, uv vir addr: 0x{:x}, uv phy addr: 0x{:x}",
                            (image->width + 1) / 2, (image->height + 1) / 2, image->uvStride,
                            Address(image->uvVirAddr), image->uvPhyAddr);
    }
    return text;
}

std::string Kernel2Str(const kxVPFilterKernel* kernel) {
    return fmt::format("data type:{}, width:{}, height:{}, data vir addr: 0x{:x}, data phy addr: 0x{:x}",
                       static_cast<unsigned>(kernel->dataType), kernel->width, kernel->height,
                       Address(kernel->dataVirAddr), kernel->dataPhyAddr);
}

QVXOp* GetSingleOpOfTask(QVXTask* task) {
    // A null task and a task of another class both give null here, so one test covers them. The op
    // that is finally returned stays in the task's segment.
    auto* vp_task = dynamic_cast<VPTask*>(task);
    if (vp_task == nullptr || vp_task->segments_.size() != 1) {
        VP_LOGE("Task handle graph does not contain exactly 1 seg.");
        return nullptr;
    }
    const std::vector<QVXOp*>& segment = vp_task->segments_.front();
    if (segment.size() != 1) {
        VP_LOGE("Segment does not contain exactly 1 op.");
        return nullptr;
    }
    if (segment.front()->GetTypeId() != kIspOpTypeId) {
        VP_LOGE("OP is not ISP");
        return nullptr;
    }
    return segment.front();
}

uint8_t LowBitMask(uint8_t count) {
    uint8_t value = 0;
    // Each step shifts in one more set bit: a count of 3 goes 1, 3, 7. From 8 upwards the value
    // stays 255.
    for (unsigned i = 0; i < count; ++i) value = static_cast<uint8_t>(value * 2 + 1);
    return value;
}

// GDC cores start at bit 16 of the mask and DSP cores at bit 8, so 0x20000 gives GDC index 1 and
// 0x400 gives DSP index 2. Without a bit at or above the start the result is -1.
int32_t GdcCoreIndexOfMask(uint64_t mask) { return LowestSetBit(mask >> 16); }
int32_t DspCoreIndexOfMask(uint64_t mask) { return LowestSetBit(mask >> 8); }

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
