#include "vp/codec/codec_util.h"

#include <cstring>
#include <string>

#include "kx_qvx.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

bool TwoPlaneFormat(int32_t format) {
    return format == KX_VP_IMAGE_FORMAT_NV12 || format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB;
}

uint8_t* Offset(void* base, uint64_t bytes) { return static_cast<uint8_t*>(base) + bytes; }

struct StatusEntry {
    int32_t status;
    const char* text;
};

// Constant tables, looked through in order: nothing of them for the exit
// to destroy under a host's thread that still runs a codec call.
struct StatusRow {
    int32_t code;
    StatusEntry entry;
};

constexpr StatusRow kStatuses[] = {
    {MC_ERR_UNKNOWN, {KX_QVX_ERR_TASK_FAILED, "failed with unknown error"}},
    {MC_ERR_NOT_ALLOWED, {KX_QVX_ERR_CODEC_NOT_ALLOWED, "failed with not allowed operation"}},
    {MC_ERR_INSUFFICIENT_RESOURCE, {KX_QVX_ERR_CODEC_RESOURCE, "failed with insufficient resource"}},
    {MC_ERR_NO_FREE_INSTANCE, {KX_QVX_ERR_CODEC_NOT_FREED, "failed with no free instance left"}},
    {MC_ERR_INVALID_PARAMS, {KX_QVX_ERR_INVALID_ARGUMENT, "failed with invalid parameters"}},
    {MC_ERR_INVALID_INSTANCE, {KX_QVX_ERR_CODEC_INVALID, "failed with invalid instance"}},
    {MC_ERR_WAIT_TIMEOUT, {KX_QVX_ERR_CODEC_BUFFER_TIMEOUT, "failed with wait timeout"}},
};

const StatusEntry& StatusOf(int32_t code) {
    for (const StatusRow& row : kStatuses)
        if (row.code == code) return row.entry;
    // The first row: an unknown error.
    return kStatuses[0].entry;
}

const char* Direction(bool isInput) { return isInput ? "input" : "output"; }

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

int32_t SetNV12InputData(media_codec_buffer_t* buf, const kxVPImage* image) {
    buf->frame.vir_ptr[0] = static_cast<uint8_t*>(image->dataVirAddr);
    buf->frame.vir_ptr[1] = static_cast<uint8_t*>(image->uvVirAddr);
    buf->frame.vir_ptr[2] = nullptr;
    buf->frame.phy_ptr[0] = image->dataPhyAddr;
    buf->frame.phy_ptr[1] = image->uvPhyAddr;
    buf->frame.phy_ptr[2] = 0;
    return 0;
}

int32_t SetYUV444InputData(media_codec_buffer_t* buf, const kxVPImage* image) {
    buf->frame.vir_ptr[0] = static_cast<uint8_t*>(image->dataVirAddr);
    buf->frame.vir_ptr[1] = nullptr;
    buf->frame.vir_ptr[2] = nullptr;
    buf->frame.phy_ptr[0] = image->dataPhyAddr;
    buf->frame.phy_ptr[1] = 0;
    buf->frame.phy_ptr[2] = 0;
    return 0;
}

// The planar fillers take the planes as packed one after the other in the
// data plane; the uv plane and the strides are not looked at.
int32_t SetYUV420PInputData(media_codec_buffer_t* buf, const kxVPImage* image, uint32_t bytesPerSample) {
    const uint32_t s = static_cast<uint32_t>(image->width) * static_cast<uint32_t>(image->height) * bytesPerSample;
    const uint64_t offsets[3] = {0, s, static_cast<uint64_t>(s) + s / 4};
    for (int p = 0; p < 3; ++p) {
        buf->frame.vir_ptr[p] = Offset(image->dataVirAddr, offsets[p]);
        buf->frame.phy_ptr[p] = image->dataPhyAddr + offsets[p];
    }
    return 0;
}

int32_t SetYUV444PInputData(media_codec_buffer_t* buf, const kxVPImage* image, uint32_t bytesPerSample) {
    const uint32_t s = static_cast<uint32_t>(image->width) * static_cast<uint32_t>(image->height) * bytesPerSample;
    const uint64_t offsets[3] = {0, s, 2ULL * s};
    for (int p = 0; p < 3; ++p) {
        buf->frame.vir_ptr[p] = Offset(image->dataVirAddr, offsets[p]);
        buf->frame.phy_ptr[p] = image->dataPhyAddr + offsets[p];
    }
    return 0;
}

int32_t SetEncInputData(media_codec_buffer_t* buf, const kxVPImage* image, bool twoByteSamples) {
    const uint32_t bytesPerSample = twoByteSamples ? 2 : 1;
    switch (image->imageFormat) {
        case KX_VP_IMAGE_FORMAT_NV12:
        case KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB: return SetNV12InputData(buf, image);
        case KX_VP_IMAGE_FORMAT_YUV444: return SetYUV444InputData(buf, image);
        case KX_VP_IMAGE_FORMAT_YUV444P: return SetYUV444PInputData(buf, image, bytesPerSample);
        case KX_VP_IMAGE_FORMAT_YUV420P: return SetYUV420PInputData(buf, image, bytesPerSample);
        default:
            VP_LOGE("Not sopport format, give {}", image->imageFormat);
            return KX_QVX_ERR_INVALID_ARGUMENT;
    }
}

int32_t GetEncOutputData(const media_codec_buffer_t* buf, kxVPArray* array) {
    array->phyAddr = buf->stream.phy_ptr;
    array->virAddr = buf->stream.vir_ptr;
    array->memSize = buf->stream.size;
    array->size = buf->stream.size;
    return 0;
}

int32_t SetDecInputData(media_codec_buffer_t* buf, const kxVPArray* array) {
    buf->stream.vir_ptr = static_cast<uint8_t*>(array->virAddr);
    buf->stream.phy_ptr = array->phyAddr;
    buf->stream.size = array->memSize;
    return 0;
}

int32_t GetDecOutputData(const media_codec_buffer_t* buf, kxVPImage* image, bool alignHeight) {
    image->dataVirAddr = buf->frame.vir_ptr[0];
    image->dataPhyAddr = buf->frame.phy_ptr[0];
    const int32_t format = McFormatToImageFormat(buf->frame.pix_fmt);
    if (format < 0) return KX_QVX_ERR_INVALID_ARGUMENT;
    const int32_t type = ImageFormatToImageType(format, false);
    if (type < 0) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (TwoPlaneFormat(format)) {
        image->uvVirAddr = buf->frame.vir_ptr[1];
        image->uvPhyAddr = buf->frame.phy_ptr[1];
        image->uvStride = buf->frame.vstride;
    } else {
        image->uvVirAddr = nullptr;
        image->uvPhyAddr = 0;
        image->uvStride = 0;
    }
    image->imageFormat = static_cast<uint8_t>(format);
    image->imageType = static_cast<uint8_t>(type);
    image->width = buf->frame.width;
    image->stride = buf->frame.stride;
    image->height = alignHeight ? (buf->frame.height + 15) / 16 * 16 : buf->frame.height;
    return 0;
}

int32_t DequeueCodecBuffer(media_codec_context_t* mc, media_codec_buffer_t* buf, uint64_t timeout, bool isInput) {
    std::memset(buf, 0, sizeof(*buf));
    const auto wait = static_cast<int32_t>(timeout);
    const int32_t code = isInput ? kx_mm_mc_dequeue_input_buffer(mc, buf, wait)
                                 : kx_mm_mc_dequeue_output_buffer(mc, buf, nullptr, wait);
    if (code != 0) {
        const int32_t status = McErrorToStatus(code);
        VP_LOGE("Codec dequeue {} buffer failed with {}", Direction(isInput), status);
        return status;
    }
    VP_LOGD("Codec dequeue {} buffer successfully", Direction(isInput));
    if (isInput) {
        VP_LOGD("Codec input buffer idx: {}/{}", buf->frame.frame_index, mc->enc.frame_buf_count);
    } else {
        VP_LOGD("Codec output buffer idx: {}/{}", buf->stream.buf_index, mc->enc.bitstream_buf_count);
    }
    return 0;
}

int32_t QueueCodecBuffer(media_codec_context_t* mc, media_codec_buffer_t* buf, uint64_t timeout, bool isInput) {
    const auto wait = static_cast<int32_t>(timeout);
    const int32_t code =
        isInput ? kx_mm_mc_queue_input_buffer(mc, buf, wait) : kx_mm_mc_queue_output_buffer(mc, buf, wait);
    if (code != 0) {
        const int32_t status = McErrorToStatus(code);
        VP_LOGE("Codec queue {} buffer failed with {}", Direction(isInput), status);
        return status;
    }
    VP_LOGD("Codec {} queue buffer successfully", Direction(isInput));
    return 0;
}

int32_t McErrorToStatus(int32_t code) { return StatusOf(code).status; }

void LogCodecStatus(const char* name, int32_t code) {
    if (code == 0) {
        VP_LOGD("{} successfully.", name);
        return;
    }
    const StatusEntry& entry = StatusOf(code);
    VP_LOGE("{} {}, status: {}, bsp error: {}", name, entry.text, entry.status, code);
}

int32_t McFormatToImageFormat(int32_t format) {
    struct Row {
        int32_t codec;
        int32_t image;
    };
    static constexpr Row kRows[] = {
        {MC_PIXEL_FORMAT_NV12, KX_VP_IMAGE_FORMAT_NV12},
        {MC_PIXEL_FORMAT_YUV420P, KX_VP_IMAGE_FORMAT_YUV420P},
        {MC_PIXEL_FORMAT_YUV444, KX_VP_IMAGE_FORMAT_YUV444},
        {MC_PIXEL_FORMAT_YUV444P, KX_VP_IMAGE_FORMAT_YUV444P},
        {MC_PIXEL_FORMAT_NV12_10BIT_MSB, KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB},
    };
    for (const Row& row : kRows)
        if (row.codec == format) return row.image;
    VP_LOGE("Codec unsupport format {}", format);
    return KX_QVX_ERR_INVALID_ARGUMENT;
}

int32_t ImageFormatToImageType(int32_t format, bool twoByteSamples) {
    struct Row {
        int32_t format;
        int32_t two;
        int32_t one;
    };
    static constexpr Row kRows[] = {
        {KX_VP_IMAGE_FORMAT_NV12, 3, KX_VP_IMAGE_TYPE_U8C1},
        {KX_VP_IMAGE_FORMAT_YUV420P, 3, KX_VP_IMAGE_TYPE_U8C1},
        {KX_VP_IMAGE_FORMAT_YUV444P, 3, KX_VP_IMAGE_TYPE_U8C1},
        {KX_VP_IMAGE_FORMAT_YUV444, 5, 1},
        {KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB, KX_VP_IMAGE_TYPE_U16C1, KX_VP_IMAGE_TYPE_U16C1},
    };
    for (const Row& row : kRows)
        if (row.format == format) return twoByteSamples ? row.two : row.one;
    VP_LOGE("Codec unsupport format {}", format);
    return KX_QVX_ERR_INVALID_ARGUMENT;
}

int32_t ParseJpegSof(const uint8_t* data, uint64_t length, JpegSofFields* fields) {
    // The first 0xFF 0xC0 pair anywhere counts: the segments are not walked.
    uint64_t p = 0;
    bool found = false;
    for (uint64_t i = 0; data != nullptr && i + 1 < length; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            p = i + 2;
            found = true;
            break;
        }
    }
    if (!found || length - p < 12) {
        VNLOG_PRINTF("jpeg", ::vantor::qvx::vnlog_wrapper::log_err, "jpeg data length is insufficient.");
        return -1;
    }
    const uint16_t segment = BigEndian16(data + p);
    if (segment < 11 || p + segment > length) {
        VNLOG_PRINTF("jpeg", ::vantor::qvx::vnlog_wrapper::log_err, "jpeg incorrect SOF length.");
        return -1;
    }
    fields->precision = data[p + 2];
    fields->height = BigEndian16(data + p + 3);
    fields->width = BigEndian16(data + p + 5);
    fields->components = data[p + 7];
    if (fields->components != 3) {
        VNLOG_PRINTF("jpeg", ::vantor::qvx::vnlog_wrapper::log_err, "unsupport jpeg type.");
        return -1;
    }
    fields->hSampling = static_cast<uint8_t>(data[p + 9] >> 4);
    fields->vSampling = static_cast<uint8_t>(data[p + 9] & 0x0F);
    return 0;
}

int32_t ReadJpegHeader(const uint8_t* data, uint32_t length, JpegHeaderInfo* info) {
    JpegSofFields fields{};
    const int32_t ret = ParseJpegSof(data, length, &fields);
    if (ret != 0) {
        VP_LOGE("read jpeg header failed.");
        return ret;
    }
    info->width = fields.width;
    info->height = fields.height;
    info->precision = fields.precision;
    info->hSampling = fields.hSampling;
    info->vSampling = fields.vSampling;
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
