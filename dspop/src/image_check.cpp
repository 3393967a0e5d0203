/*
 * Validates image records against limits that the caller supplies, logging the first violation and
 * returning an error code, or 0 when the record passes. CheckImageParam chains the address, format
 * and type, and size checks for one image, and CheckImagePair compares chosen fields of two. Op
 * checks may also call the single steps themselves, in an order of their own. Nothing is modified
 * and no state is kept, so the outcome depends on the arguments alone.
 */
#include "dspop/image_check.h"

#include "kx_qvx.h"
#include "dspop/dsp_op_smmu.h"
#include "dspop/dsp_op_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
// Highest codes that count as known. They separate the "out of range" message from the "only
// supports" message for a known code that the op does not take.
constexpr uint8_t kMaxFormat = 11;
constexpr uint8_t kMaxType = 12;

// Decides whether the uv addresses must be present. It is wider than the nv12 flag in
// CheckImageSize, which stands for plain NV12 alone.
bool TwoPlanes(uint8_t format) {
    return format == KX_VP_IMAGE_FORMAT_NV12 || format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB ||
           format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB;
}

bool Contains(const CodeList& list, uint8_t value) {
    for (uint8_t v : list) {
        if (v == value) return true;
    }
    return false;
}

// "only supports" with one or two allowed codes.
void LogOnlySupports(const char* name, const char* field, const CodeList& allowed, unsigned got) {
    // Callers reach this only with a non-empty list, so allowed[0] exists. The message has room
    // for two codes; a third would be accepted by Contains but not printed.
    if (allowed.size() == 1) {
        VP_LOGE("{} {} only supports: {}, but got: {}", name, field, static_cast<unsigned>(allowed[0]), got);
    } else {
        VP_LOGE("{} {} only supports: {} {}, but got: {}", name, field, static_cast<unsigned>(allowed[0]),
                static_cast<unsigned>(allowed[1]), got);
    }
}

}  // namespace

// May run before the format has been validated, as an unknown format code simply counts as one
// plane.
int32_t CheckImageAddress(const kxVPImage& image, const char* name) {
    if (image.dataVirAddr == nullptr) {
        VP_LOGE("{} dataVirAddr is nullptr", name);
        return kInvalid;
    }
    if (image.dataPhyAddr == 0) {
        VP_LOGE("{} dataPhyAddr is invalid", name);
        return kInvalid;
    }
    // Single-plane images may leave the uv fields null, as the FillImage helpers of the ops do.
    if (TwoPlanes(image.imageFormat)) {
        if (image.uvVirAddr == nullptr) {
            VP_LOGE("{} uvVirAddr is nullptr", name);
            return kInvalid;
        }
        if (image.uvPhyAddr == 0) {
            VP_LOGE("{} uvPhyAddr is invalid", name);
            return kInvalid;
        }
    }
    return 0;
}

int32_t CheckImageFormatType(const kxVPImage& image, const char* name, const ImageLimits& limits) {
    // An empty list means no restriction, and then the range test is skipped too. An op that
    // leaves it empty has to tie the field down elsewhere, for instance with CheckImagePair.
    if (!limits.formats.empty()) {
        if (image.imageFormat > kMaxFormat) {
            VP_LOGE("{} imageFormat : {} out of range[{}, {}]", name, static_cast<unsigned>(image.imageFormat), 0,
                    kMaxFormat);
            return kInvalid;
        }
        if (!Contains(limits.formats, image.imageFormat)) {
            LogOnlySupports(name, "imageFormat", limits.formats, image.imageFormat);
            return kInvalid;
        }
    }
    if (!limits.types.empty()) {
        if (image.imageType > kMaxType) {
            VP_LOGE("{} imageType : {} out of range[{}, {}]", name, static_cast<unsigned>(image.imageType), 0,
                    kMaxType);
            return kInvalid;
        }
        if (!Contains(limits.types, image.imageType)) {
            LogOnlySupports(name, "imageType", limits.types, image.imageType);
            return kInvalid;
        }
    }
    return 0;
}

int32_t CheckImageSize(const kxVPImage& image, const char* name, const ImageLimits& limits) {
    const bool nv12 = image.imageFormat == KX_VP_IMAGE_FORMAT_NV12;
    // Both ends are allowed: with limits 32 and 4096, a width of 32 or 4096 passes and 31 is
    // refused.
    if (image.width < limits.minWidth || image.width > limits.maxWidth) {
        VP_LOGE("{} width: {} out of range[{}, {}]", name, image.width, limits.minWidth, limits.maxWidth);
        return kInvalid;
    }
    // In NV12 one chroma pair covers two by two pixels, so an odd width or height would leave a
    // pair half covered.
    if (nv12 && image.width % 2 != 0) {
        VP_LOGE("{} width should be even when image format is nv12, but got: {}", name, image.width);
        return kInvalid;
    }
    if (image.height < limits.minHeight || image.height > limits.maxHeight) {
        VP_LOGE("{} height: {} out of range[{}, {}]", name, image.height, limits.minHeight, limits.maxHeight);
        return kInvalid;
    }
    if (nv12 && image.height % 2 != 0) {
        VP_LOGE("{} height should be even when image format is nv12, but got: {}", name, image.height);
        return kInvalid;
    }
    const int32_t bytes = GetBytesPerPixel(image.imageType);
    // A size of 0 marks an unknown type. It has to be caught here, before the division and the
    // remainder below.
    if (bytes == 0) {
        VP_LOGE("{} imageType invalid", name);
        return kInvalid;
    }
    // The stride is compared in pixels, so maxStride counts pixels while image.stride counts
    // bytes. A negative stride gives a negative row and fails against the width.
    const int32_t row = image.stride / bytes;
    if (row > limits.maxStride || row < image.width) {
        VP_LOGE(
            "{} stride(in bytes) out of range: [byte_per_pixel*width, byte_per_pixel*{}], but got "
            "byte_per_pixel(number of bytes for one pixel): {}, width: {}, stride (in bytes): {}",
            name, limits.maxStride, bytes, image.width, image.stride);
        return kInvalid;
    }
    // The division above rounds down and hides a remainder. With 2 bytes per pixel, width 100 and
    // stride 201, row is 100 and passes, and this test refuses it.
    if (image.stride % bytes != 0) {
        VP_LOGE(
            "{} stride(in bytes) should be multiple of bytes_per_pixel(number of bytes for one pixel, and is {} "
            "here), but got stride: {}",
            name, bytes, image.stride);
        return kInvalid;
    }
    if (nv12) {
        // The width is even by now, so 2 * uv_width equals it: width 640 gives uv_width 320 and a
        // smallest uvStride of 640 bytes.
        const int32_t uv_width = (image.width + 1) / 2;
        if (image.uvStride > limits.maxStride || image.uvStride < 2 * uv_width) {
            VP_LOGE(
                "{} uvStride(in bytes) out of range: [2*uv_width, {}], but got width: {}, uv_width(calculate as "
                "(width+1)/2): {}, uv stride(in bytes): {}",
                name, limits.maxStride, image.width, uv_width, image.uvStride);
            return kInvalid;
        }
        // A row of the second plane holds two-byte chroma pairs, so an odd stride would swap the
        // two components from one row to the next.
        if (image.uvStride % 2 != 0) {
            VP_LOGE("{} uvStride should be even when image format is nv12, but got: {}", name, image.uvStride);
            return kInvalid;
        }
    }
    return 0;
}

int32_t CheckImageParam(const kxVPImage& image, const char* name, const ImageLimits& limits) {
    // Stops at the first failing step, so one bad image logs one reason.
    if (int32_t rc = CheckImageAddress(image, name); rc != 0) return rc;
    if (int32_t rc = CheckImageFormatType(image, name, limits); rc != 0) return rc;
    return CheckImageSize(image, name, limits);
}

// Only the fields switched on in checks are compared; strides and addresses are not looked at.
// Resize ties format and type, because its sizes may differ, while threshold ties width and height
// too.
int32_t CheckImagePair(const kxVPImage& first, const char* first_name, const kxVPImage& second,
                       const char* second_name, PairChecks checks) {
    if (checks.format && first.imageFormat != second.imageFormat) {
        VP_LOGE("{} imageFormat should be the same as {} imageFormat, but {} imageFormat is: {}, {} imageFormat is: {}",
                first_name, second_name, first_name, static_cast<unsigned>(first.imageFormat), second_name,
                static_cast<unsigned>(second.imageFormat));
        return kInvalid;
    }
    if (checks.type && first.imageType != second.imageType) {
        VP_LOGE("{} imageType should be the same as {} imageType, but {} imageType is: {}, {} imageType is: {}",
                first_name, second_name, first_name, static_cast<unsigned>(first.imageType), second_name,
                static_cast<unsigned>(second.imageType));
        return kInvalid;
    }
    if (checks.width && first.width != second.width) {
        VP_LOGE("{} width should be the same as {} width, but {} width is: {}, {} width is: {}", second_name,
                first_name, first_name, first.width, second_name, second.width);
        return kInvalid;
    }
    if (checks.height && first.height != second.height) {
        VP_LOGE("{} height should be the same as {} height, but {} height is: {}, {} height is: {}", second_name,
                first_name, first_name, first.height, second_name, second.height);
        return kInvalid;
    }
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
