// kxVPPyrDown: an image pyramid on the pyramid scaling unit (sizes halve
// rounding down to even) or on a DSP core (sizes halve rounding up).
#include <cstddef>
#include <string>

#include "kx_qvx.h"
#include "kx_vp_pyramid.h"
#include "qvx/utils/device_util.h"
#include "image/op_frame.h"
#include "vp/pyramid_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Bounds width and height, and stands apart from the stride limit in UnitFormat, which is in bytes
// and grows with the pixel size.
constexpr int32_t kUnitMaxSide = 4096;
constexpr int32_t kUnitMaxUvStride = 4096;

// Rounds up to a multiple of 16, leaving exact multiples alone: 1910 gives 1920 and 1920 stays
// 1920.
int32_t A16(int32_t value) { return (value + 15) / 16 * 16; }
// The first division halves; dividing and multiplying by 2 again drops an odd last unit. So 540
// gives 270, but 270 gives 134, because its half is 135.
int32_t HalfEven(int32_t value) { return value / 2 / 2 * 2; }

// What the unit's platform accepts: the stride rules follow the format.
struct UnitFormat {
    // Bytes per pixel of the plane that stride describes; it scales the lower stride bound, while
    // uvStride is compared with the width unscaled.
    int32_t bytes;
    // Stride alignment in bytes, equal to 16 pixels: 16 for one-byte pixels and 32 for two-byte
    // pixels.
    int32_t alignment;
    // Largest stride in bytes, equal to 4096 pixels at the given pixel size.
    int32_t strideLimit;
};

// Ties each format to a single image type and fills in the stride rules that CheckUnit and
// CheckUnitLevel apply. The output is written only on success, so the caller must test the result
// before using it.
int32_t CheckUnitFormat(const kxVPImage& src, UnitFormat* format) {
    const int type = src.imageType;
    switch (src.imageFormat) {
        case KX_VP_IMAGE_FORMAT_NV12:
            if (type != KX_VP_IMAGE_TYPE_U8C1) {
                VP_LOGE("The format KX_VP_IMAGE_FORMAT_NV12 can only correspond to image type "
                        "KX_VP_IMAGE_TYPE_U8C1, but get format {} and type {}",
                        1, type);
                return kInvalid;
            }
            *format = UnitFormat{1, 16, 4096};
            return 0;
        case KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB:
        case KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB:
            if (type != KX_VP_IMAGE_TYPE_U16C1) {
                VP_LOGE("The format KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB and KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB can only "
                        "correspond to image type KX_VP_IMAGE_TYPE_U16C1, but get format {} and type {}",
                        static_cast<int>(src.imageFormat), type);
                return kInvalid;
            }
            *format = UnitFormat{2, 32, 8192};
            return 0;
        default:
            VP_LOGE("srcImg imageFormat only supports {}, {} and {} on PYM, but given: {}", 1, 10, 11,
                    static_cast<int>(src.imageFormat));
            return kInvalid;
    }
}

// Checks one output level against the size that CheckUnit worked out for it. The minimum side of
// 32 also limits the depth: a source 64 wide gives a first level of 32, and a second level would
// be 16 and is refused, even if the level count itself is allowed.
int32_t CheckUnitLevel(const kxVPImage& src, const kxVPImage& dst, int i, int32_t width, int32_t height,
                       const UnitFormat& format) {
    const std::string name = "dstImgs[" + std::to_string(i) + "]";
    if (CheckImagePair(dst, name.c_str(), src, "srcImg", {true, false, false, false}) != 0) return kInvalid;
    if (dst.imageType != src.imageType) {
        VP_LOGE("srcImg imageType should be the same as &dstImgs[i] imageType, but srcImg imageType is: {}, "
                "&dstImgs[i] imageType is: {}",
                static_cast<int>(src.imageType), static_cast<int>(dst.imageType));
        return kInvalid;
    }
    if (CheckImageAddress(dst, name.c_str()) != 0) return kInvalid;
    if (dst.width < 32 || dst.width > kUnitMaxSide) {
        VP_LOGE("level {} output image width should be between {} and {}, but got: {}", i, 32, kUnitMaxSide,
                dst.width);
        return kInvalid;
    }
    if (dst.height < 32 || dst.height > kUnitMaxSide) {
        VP_LOGE("level {} output image height should be between {} and {}, but got: {}", i, 32, kUnitMaxSide,
                dst.height);
        return kInvalid;
    }
    if (dst.width != width) {
        VP_LOGE("level {} output image width should be {}, but got: {}", i, width, dst.width);
        return kInvalid;
    }
    if (dst.height != height) {
        VP_LOGE("level {} output image height should be {}, but got: {}", i, height, dst.height);
        return kInvalid;
    }
    // The lower bound uses the width rounded up to 16, then scaled to bytes. A level 950 wide
    // rounds to 960, so it needs a stride of at least 960 in NV12 and 1920 in the two-byte
    // formats.
    if (dst.stride > format.strideLimit || dst.stride < A16(width) * format.bytes) {
        VP_LOGE("dstImg stride {} is out of range [{} * byte_per_pixel, {} * byte_per_pixel], byte_per_pixel: {}.",
                dst.stride, A16(width), 4096, format.bytes);
        return kInvalid;
    }
    // No scaling by format.bytes here: the same 950-wide level needs a uvStride of at least 960 in
    // all three formats.
    if (dst.uvStride > kUnitMaxUvStride || dst.uvStride < A16(width)) {
        VP_LOGE("dstImg uvstride {} is out of range [{}, {}].", dst.uvStride, A16(width), kUnitMaxUvStride);
        return kInvalid;
    }
    if (dst.stride % format.alignment != 0) {
        VP_LOGE("level {} output stride {} should be aligned with {} * byte_per_pixel({}).", i, dst.stride, 16,
                format.bytes);
        return kInvalid;
    }
    if (dst.uvStride % 16 != 0) {
        VP_LOGE("level {} output uvstride {} should be aligned with {}", i, dst.uvStride, 16);
        return kInvalid;
    }
    return 0;
}

// Applies the rules of the pyramid unit to the source and then to each level. With exactly two PYM
// devices up to 3 levels and the 10 and 12 bit formats are open; with any other count only NV12
// with U8C1 passes, but up to 5 levels.
int32_t CheckUnit(const kxVPImage* dstImgs, const kxVPImage& src, int levels) {
    int limit = 3;
    if (GetPymDeviceNum() != 2) {
        if (src.imageFormat != KX_VP_IMAGE_FORMAT_NV12) {
            VP_LOGE("The current computing platform only support KX_VP_IMAGE_FORMAT_NV12 format on pym.");
            return kInvalid;
        }
        if (src.imageType != KX_VP_IMAGE_TYPE_U8C1) {
            VP_LOGE("The current computing platform only support KX_VP_IMAGE_TYPE_U8C1 type on pym.");
            return kInvalid;
        }
        limit = 5;
    }
    // Must come before the loop below, which reads dstImgs[0] to dstImgs[levels - 1]; the caller's
    // array has to hold that many images.
    if (levels < 1 || levels > limit) {
        VP_LOGE("The value of levels should be between {} and {}, but got: {}", 1, limit, levels);
        return kInvalid;
    }
    UnitFormat format{};
    if (CheckUnitFormat(src, &format) != 0) return kInvalid;
    // The minimum of 64 is twice the smallest output side, so a source at the limit still yields a
    // valid first level of 32.
    if (src.width < 64 || src.width > kUnitMaxSide) {
        VP_LOGE("srcImg width: {} is out of range [{}, {}]", src.width, 64, kUnitMaxSide);
        return kInvalid;
    }
    if (src.height < 64 || src.height > kUnitMaxSide) {
        VP_LOGE("srcImg height: {} is out of range [{}, {}]", src.height, 64, kUnitMaxSide);
        return kInvalid;
    }
    if (src.width % 2 != 0 || src.height % 2 != 0) {
        VP_LOGE("pym srcImg width and height should be even, but got width: {}, height: {}", src.width, src.height);
        return kInvalid;
    }
    if (src.stride > format.strideLimit || src.stride < A16(src.width) * format.bytes) {
        VP_LOGE("srcImg stride {} is out of range [{} * byte_per_pixel, {} * byte_per_pixel], byte_per_pixel: {}.",
                src.stride, A16(src.width), 4096, format.bytes);
        return kInvalid;
    }
    if (src.uvStride > kUnitMaxUvStride || src.uvStride < A16(src.width)) {
        VP_LOGE("srcImg uvStride {} is out of range [{}, {}].", src.uvStride, A16(src.width), kUnitMaxUvStride);
        return kInvalid;
    }
    if (src.stride % format.alignment != 0 || src.uvStride % 16 != 0) {
        VP_LOGE("srcImg stride and uvStride should be aligned with {} * byte_per_pixel({}) and {} separately, but got: "
                "stride: {}, uvStride: {}",
                16, format.bytes, 16, src.stride, src.uvStride);
        return kInvalid;
    }
    // Expected sizes are chained from level to level, not derived from the source each time. A
    // height of 1080 gives 540, 270 and then 134.
    int32_t width = HalfEven(src.width);
    int32_t height = HalfEven(src.height);
    for (int i = 0; i < levels; ++i) {
        if (CheckUnitLevel(src, dstImgs[i], i, width, height, format) != 0) return kInvalid;
        width = HalfEven(width);
        height = HalfEven(height);
    }
    return 0;
}

// The DSP counterpart of CheckUnit, with its own level limit, formats and rounding. The level test
// comes first because levels bounds the loop here and later the copies into spec.dst in TakeDspOp.
int32_t CheckDsp(const kxVPImage* dstImgs, const kxVPImage& src, int levels) {
    if (levels < 1 || levels > kMaxPyramidLevels) {
        VP_LOGE("The value of levels should be between {} and {}, but got: {}", 1, kMaxPyramidLevels, levels);
        return kInvalid;
    }
    if (CheckFormat(src, "srcImg", {KX_VP_IMAGE_FORMAT_Y, KX_VP_IMAGE_FORMAT_NV12}) != 0 ||
        CheckType(src, "srcImg", {KX_VP_IMAGE_TYPE_U8C1}) != 0 ||
        CheckImageSize(src, "srcImg", Limits({}, {}, 64, 4096, 32, 2160)) != 0) {
        return kInvalid;
    }
    VP_LOGD("srcImg  width {} height {}", src.width, src.height);
    // The lower limits are half of those for the source, so the first level of a minimum-size
    // source still fits.
    const ImageLimits dst_limits = Limits({}, {}, 32, 4096, 16, 2160);
    for (int i = 0; i < levels; ++i) {
        const kxVPImage& dst = dstImgs[i];
        VP_LOGD("dstImgs {} width {} height {}", i, dst.width, dst.height);
        if (CheckImageAddress(dst, "dstImg") != 0 || CheckImageSize(dst, "dstImg", dst_limits) != 0 ||
            CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, false, false}) != 0) {
            return kInvalid;
        }
        // Each level is measured against the one before it, which this loop has already accepted;
        // only level 0 is measured against the source.
        const kxVPImage& larger = i == 0 ? src : dstImgs[i - 1];
        // Adding 1 before halving keeps the odd row or column: heights run 1080, 540, 270, 135,
        // 68, where the unit would want 134 after 270.
        if (dst.width != (larger.width + 1) / 2 || dst.height != (larger.height + 1) / 2) {
            if (i == 0) {
                VP_LOGE("dstImg width {} height {} should be srcImg (width + 1) / 2, (height + 1) / 2, but got srcImg "
                        "width {} height {}",
                        dst.width, dst.height, larger.width, larger.height);
            } else {
                VP_LOGE("dstImg width {} height {} should be dstImg last layer (width + 1) / 2, (height + 1) / 2, but "
                        "got dstImg last layer width {} height {}",
                        dst.width, dst.height, larger.width, larger.height);
            }
            return kInvalid;
        }
    }
    return 0;
}

// Obtains a task together with its op and passes the images and parameters to InitOp. A failure
// code from TakeTaskAndOp goes back unchanged, before the op pointer is used.
int32_t TakeUnitOp(VPTask** task, const kxVPImage* dstImgs, const kxVPImage& src, const kxVPPymParam& param) {
    PyramidOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(task, &op); rc != 0) return rc;
    op->InitOp(dstImgs, &src, &param);
    (*task)->AddOp(op, true);
    return 0;
}

// Does the same for the DSP, but the images travel inside a PyrDownSpec record. It relies on
// CheckDsp having bounded param.levels.
int32_t TakeDspOp(VPTask** task, const kxVPImage* dstImgs, const kxVPImage& src, const kxVPPymParam& param) {
    VPPyrDownDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(task, &op); rc != 0) return rc;
    // Assembled whole, so that nothing of an earlier use remains.
    PyrDownSpec spec;
    // The record is a local whose bytes are indeterminate until cleared. Afterwards the dst
    // entries from param.levels upward stay zero, and spec.levels tells how many are filled.
    std::memset(&spec, 0, sizeof(spec));
    CopyInto(spec.src, src);
    for (int i = 0; i < param.levels; ++i) CopyInto(spec.dst[i], dstImgs[i]);
    spec.levels = param.levels;
    spec.interpolationType = param.interpolationType;
    if (SpecOf(op) != nullptr) op->InitSpec(spec);
    (*task)->AddOp(op, true);
    return 0;
}

}  // namespace

// Runs the checks common to both backends, then the checks of the chosen backend, and only then
// takes a task. The dstImgs argument is an array with one image for each level in pymCfg.
extern "C" int32_t kxVPPyrDown(kxQVXTaskHandle* taskHandle, kxVPImage* dstImgs, const kxVPImage* srcImg,
                               const kxVPPymParam* pymCfg) {
    if (IsNull(dstImgs, "dstImgs") || IsNull(srcImg, "srcImg") || IsNull(pymCfg, "pymCfg")) return kInvalid;
    const kxVPImage& src = *srcImg;
    // A coarse range test shared by both backends; CheckUnit and CheckDsp narrow the accepted
    // formats further.
    if (src.imageFormat > 11) {
        VP_LOGE("srcImg imageFormat : {} out of range[{}, {}]", static_cast<int>(src.imageFormat), 0, 11);
        return kInvalid;
    }
    if (src.imageType > 12) {
        VP_LOGE("srcImg imageType : {} out of range[{}, {}]", static_cast<int>(src.imageType), 0, 12);
        return kInvalid;
    }
    // dstImgs[0] is read before the level count is checked, so the array needs at least one
    // element whatever levels says.
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dstImgs[0], "dstImgs") != 0) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const int type = pymCfg->interpolationType;
    if (type != KX_VP_PYM_INTERPOLATION_UNIT && type != KX_VP_PYM_INTERPOLATION_DSP) {
        VP_LOGE("pyramid interpolation type only supports {} and {}, but got: {}", 1, 2, type);
        return kInvalid;
    }
    // Selects both the checker and the op builder, which must stay paired because the backends
    // expect different sizes. For a source 270 high, the first level must be 134 on the unit and
    // 135 on the DSP.
    const bool on_unit = type == KX_VP_PYM_INTERPOLATION_UNIT;
    const int32_t checked =
        on_unit ? CheckUnit(dstImgs, src, pymCfg->levels) : CheckDsp(dstImgs, src, pymCfg->levels);
    // No task or op has been taken yet, so a refusal needs no cleanup.
    if (checked != 0) return checked;
    VPTask* task = nullptr;
    const int32_t taken =
        on_unit ? TakeUnitOp(&task, dstImgs, src, *pymCfg) : TakeDspOp(&task, dstImgs, src, *pymCfg);
    if (taken != 0) return taken;
    VP_LOGD("PYRAMID task creat success");
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPPyrDown");
}
