// The resize op's record from model variables, and its record check.
#include "kx_qvx.h"
#include "op_init.h"
#include "dspop/dsp_op_table.h"
#include "dspop/image_check.h"
#include "dspop/dsp_op_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
// Both bounds are powers of two and therefore exact in float, so a ratio of exactly 1/32 or 32
// passes.
constexpr float kMinScale = 0.03125F;
constexpr float kMaxScale = 32.0F;

constexpr vp::ImageLimits kSrcLimits{{0, 1}, {0}, 32, 4096, 16, 2160, 4096};
// The format and type lists are empty because check() does not run the format check on the
// destination; CheckImagePair makes it match the source instead.
constexpr vp::ImageLimits kDstLimits{{}, {}, 32, 4096, 16, 2160, 4096};

// One plane pair of an image from its tensors.
void FillImage(kxVPImage& image, const OpInitVariable& y, const OpInitVariable& uv, uint8_t format,
               uint8_t type) {
    image.imageFormat = format;
    image.imageType = type;
    // The tensor is read as batch, height, width, channel, and strides[1] is the distance between
    // rows in bytes. Init must have confirmed rank 4 before these indices are used.
    image.width = static_cast<int32_t>(y.shape[2]);
    image.height = static_cast<int32_t>(y.shape[1]);
    image.stride = static_cast<int32_t>(y.strides[1]);
    image.dataVirAddr = y.data;
    // The tensor brings no physical address, so the virtual one stands in and keeps the field
    // non-zero for CheckImageAddress. Mapping the image later replaces it with the DSP address
    // word.
    image.dataPhyAddr = reinterpret_cast<uint64_t>(y.data);
    if (format == KX_VP_IMAGE_FORMAT_NV12) {
        image.uvVirAddr = uv.data;
        image.uvPhyAddr = reinterpret_cast<uint64_t>(uv.data);
        image.uvStride = static_cast<int32_t>(uv.strides[1]);
    } else {
        // Cleared explicitly, so no second plane from an earlier use of the record stays behind.
        image.uvVirAddr = nullptr;
        image.uvPhyAddr = 0;
        image.uvStride = 0;
    }
}

// Each axis may scale by 1/32 to 32 on its own.
bool ScaleInRange(const char* axis, int32_t src, int32_t dst) {
    // src must not be 0, which check() ensures by running the size checks first. A width going
    // from 1920 to 60 gives 0.03125 and passes; going to 58 gives about 0.0302 and is refused.
    const float ratio = static_cast<float>(dst) / static_cast<float>(src);
    if (ratio >= kMinScale && ratio <= kMaxScale) return true;
    VP_LOGE("{} scale ratio(dstImg.{}/srcImg.{}) out of range [{}, {}], given scale ratio: {}, srcImg {}: {}, dstImg "
            "{}: {}",
            axis, axis, axis, kMinScale, kMaxScale, ratio, axis, src, axis, dst);
    return false;
}

}  // namespace

// Variables 0 to 3 are the y and uv tensors of the output, then of the input; 6, 7 and 8 carry
// format, type and interpolation. Both images get the same format and type. The record is filled
// but not validated here, so a result of 0 does not mean that check() would pass.
template <>
int32_t DspOp<ResizeSpec, 2048>::Init(OpInitVariables variables) {
    // The count comes first, as the loops and reads below index up to variable 8.
    if (variables.size() != 9) {
        VP_LOGE("Wrong number of VPResizeDspOp parameters");
        return -1;
    }
    for (size_t i = 0; i < 9; ++i) {
        const bool tensor = i < 4;
        if (IsKind(variables[i], tensor ? kOpInitTensor : kOpInitS64)) continue;
        if (tensor) {
            VP_LOGE("ResizeSpec vairiables[{}] must be tensor, but get {}", i, variables[i].tag);
        } else {
            VP_LOGE("ResizeSpec vairiables[{}] must be s64, but get {}", i, variables[i].tag);
        }
        return -1;
    }
    static const char* const kRankTexts[4] = {"fout_y rank must be 4", "fout_uv rank must be 4",
                                              "fin_y rank must be 4", "fin_uv rank must be 4"};
    for (size_t i = 0; i < 4; ++i) {
        // Ranks are tested before FillImage indexes shape and strides. The uv tensors need rank 4
        // even when the format has a single plane.
        if (variables[i].rank != 4) {
            VP_LOGE("{}", kRankTexts[i]);
            return -1;
        }
    }
    // The record is written only into memory this process owns.
    if (!OwnsSpec() || mem_.virAddr == nullptr) {
        VP_LOGE("dsp op init spec failed.");
        return -1;
    }
    const auto format = static_cast<uint8_t>(variables[6].value.s64);
    const auto type = static_cast<uint8_t>(variables[7].value.s64);
    ResizeSpec* record = spec();
    FillImage(record->dst, variables[0], variables[1], format, type);
    FillImage(record->src, variables[2], variables[3], format, type);
    record->interp_type = static_cast<uint8_t>(variables[8].value.s64);
    VP_LOGD("ResizeSpec Info [dst_img: {}, src_img: {}, interp_type: {}]", SpecImage2Str(record->dst),
            SpecImage2Str(record->src), static_cast<unsigned>(record->interp_type));
    return 0;
}

template <>
int32_t DspOp<ResizeSpec, 2048>::check() {
    if (!OwnsSpec() || mem_.virAddr == nullptr) {
        VP_LOGE("mem_.virAddr is null pointer");
        return kInvalid;
    }
    const ResizeSpec& record = *spec();
    // The order matters: the source format and type are confirmed before its size is judged, and
    // the pair check comes last to tie the destination to them. The chain stops at the first
    // failure, so one reason is logged.
    if (vp::CheckImageAddress(record.src, "srcImg") != 0 || vp::CheckImageAddress(record.dst, "dstImg") != 0 ||
        vp::CheckImageFormatType(record.src, "srcImg", kSrcLimits) != 0 ||
        vp::CheckImageSize(record.src, "srcImg", kSrcLimits) != 0 ||
        vp::CheckImageSize(record.dst, "dstImg", kDstLimits) != 0 ||
        vp::CheckImagePair(record.src, "srcImg", record.dst, "dstImg", {true, true, false, false}) != 0) {
        return kInvalid;
    }
    // The field is unsigned, so an upper bound is enough.
    if (record.interp_type > KX_VP_INTER_LINEAR) {
        VP_LOGE("interpolation only supports: {} {}, but got: {}", 0, 1, static_cast<int8_t>(record.interp_type));
        return kInvalid;
    }
    // Runs after the size checks, when both source sides are at least 16 and can be divided by.
    if (!ScaleInRange("width", record.src.width, record.dst.width) ||
        !ScaleInRange("height", record.src.height, record.dst.height)) {
        return kInvalid;
    }
    return 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
