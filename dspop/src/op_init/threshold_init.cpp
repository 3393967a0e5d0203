// The threshold op's record from model variables, and its record check.
#include "kx_qvx.h"
#include "op_init.h"
#include "dspop/dsp_op_table.h"
#include "dspop/image_check.h"
#include "dspop/dsp_op_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// The source must have format 0 and type 0. The destination lists stay empty because the pair
// check in check() copies the restriction over to it.
constexpr vp::ImageLimits kSrcLimits{{0}, {0}, 32, 4096, 16, 2160, 4096};
constexpr vp::ImageLimits kDstLimits{{}, {}, 32, 4096, 16, 2160, 4096};

// Both planes of an image in one dense buffer of one byte per pixel.
void FillImage(kxVPImage& image, const OpInitVariable& tensor, uint8_t format, uint8_t type) {
    image.imageFormat = format;
    image.imageType = type;
    image.width = static_cast<int32_t>(tensor.shape[2]);
    // The rows lie without gaps at one byte per pixel, so the stride equals the width.
    image.stride = static_cast<int32_t>(tensor.shape[2]);
    image.dataVirAddr = tensor.data;
    image.dataPhyAddr = reinterpret_cast<uint64_t>(tensor.data);
    if (format == KX_VP_IMAGE_FORMAT_NV12) {
        // An NV12 tensor stacks both planes, so its row count is one and a half times the image
        // height: 1620 rows give 1620 / 3 * 2 = 1080. Dividing first keeps the result even.
        image.height = static_cast<int32_t>(tensor.shape[1] / 3) * 2;
        image.uvStride = static_cast<int32_t>(tensor.shape[2]);
        // The second plane starts right behind height * width bytes, at 2073600 for 1920 by 1080.
        // The product is formed in 64 bits so that large shapes cannot overflow int32.
        auto* uv = static_cast<uint8_t*>(tensor.data) + static_cast<int64_t>(image.height) * image.width;
        image.uvVirAddr = uv;
        image.uvPhyAddr = reinterpret_cast<uint64_t>(uv);
    } else {
        image.height = static_cast<int32_t>(tensor.shape[1]);
        image.uvVirAddr = nullptr;
        image.uvPhyAddr = 0;
        image.uvStride = 0;
    }
}

}  // namespace

// Variables 0 and 1 are the output and input tensors, 2 and 3 the format and type, 4 to 6 the
// threshold, the maximum value and the threshold type. Shape, count and kind errors return -1,
// while a record that breaks the limits returns the code from check().
template <>
int32_t DspOp<ThresholdSpec, 2050>::Init(OpInitVariables variables) {
    if (variables.size() != 7) {
        VP_LOGE("Wrong number of VPThresholdDspOp parameters");
        return -1;
    }
    static const uint64_t kKinds[7] = {kOpInitTensor, kOpInitTensor, kOpInitS64, kOpInitS64,
                                       kOpInitF64,    kOpInitF64,    kOpInitS64};
    // Runs parallel to kKinds and is used for the message alone, so the two tables must be changed
    // together.
    static const char* const kKindNames[7] = {"tensor", "tensor", "s64", "s64", "f64", "f64", "s64"};
    for (size_t i = 0; i < 7; ++i) {
        if (IsKind(variables[i], kKinds[i])) continue;
        VP_LOGE("ThresholdSpec vairiables[{}] must be {}, but get {}", i, kKindNames[i], variables[i].tag);
        return -1;
    }
    const OpInitVariable& fout = variables[0];
    const OpInitVariable& fin = variables[1];
    if (fout.rank != 4) {
        VP_LOGE("fout rank must be 4");
        return -1;
    }
    bool same = fin.rank == 4;
    // Stops at the first difference, and does not read the input shape at all when its rank is not
    // 4. Only the output rank needs a test of its own above.
    for (int i = 0; same && i < 4; ++i) same = fin.shape[i] == fout.shape[i];
    if (!same) {
        VP_LOGE("The shape of fout and fin must be the same!");
        return -1;
    }
    // The record memory must exist before spec() is written through, which it does not after a
    // failed allocation or in the relay service.
    if (!OwnsSpec() || mem_.virAddr == nullptr) {
        VP_LOGE("dsp op init spec failed.");
        return -1;
    }
    const auto format = static_cast<uint8_t>(variables[2].value.s64);
    const auto type = static_cast<uint8_t>(variables[3].value.s64);
    ThresholdSpec* record = spec();
    FillImage(record->dst, fout, format, type);
    FillImage(record->src, fin, format, type);
    record->thresh = variables[4].value.f64;
    record->maxVal = variables[5].value.f64;
    record->type = static_cast<uint8_t>(variables[6].value.s64);
    VP_LOGD("ThresholdSpec Info [dst_img: {}, src_img: {}, threshold_param: (thresh: {}, maxVal: {}, type: {})]",
            SpecImage2Str(record->dst), SpecImage2Str(record->src), record->thresh, record->maxVal,
            variables[6].value.s64);
    // Validates the freshly written record at once, so a caller learns of bad limits from Init
    // itself.
    return check();
}

template <>
int32_t DspOp<ThresholdSpec, 2050>::check() {
    if (!OwnsSpec() || mem_.virAddr == nullptr) {
        VP_LOGE("mem_.virAddr is null pointer");
        return kInvalid;
    }
    const ThresholdSpec& record = *spec();
    // All four pair flags are set because thresholding keeps the geometry: format, type, width and
    // height must agree. Strides may still differ between the two images.
    if (vp::CheckImageAddress(record.src, "srcImg") != 0 || vp::CheckImageAddress(record.dst, "dstImg") != 0 ||
        vp::CheckImageFormatType(record.src, "srcImg", kSrcLimits) != 0 ||
        vp::CheckImageSize(record.src, "srcImg", kSrcLimits) != 0 ||
        vp::CheckImageSize(record.dst, "dstImg", kDstLimits) != 0 ||
        vp::CheckImagePair(record.src, "srcImg", record.dst, "dstImg", {true, true, true, true}) != 0) {
        return kInvalid;
    }
    // Both ends are allowed, so 0 and 255 pass, while 255.5 is refused.
    if (record.thresh < 0 || record.thresh > 255) {
        VP_LOGE("thresholdParam thresh : {} out of range[0, 255]", static_cast<int64_t>(record.thresh));
        return kInvalid;
    }
    return 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
