// Moving pictures and bitstreams between the system's descriptors and the
// codec's buffer records (addresses only, never bytes), the codec's queue
// calls, its status and format tables, and the JPEG frame-header reader.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>

#include "kx_mm_mc.h"
#include "kx_vp.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

struct JpegHeaderInfo {
    int32_t width;
    int32_t height;
    int32_t precision;
    int32_t hSampling;
    int32_t vSampling;
};

struct JpegSofFields {
    uint8_t precision;
    uint16_t width;
    uint16_t height;
    uint8_t components;
    uint8_t hSampling;
    uint8_t vSampling;
};

// Time-outs of the codec ops' queue calls.
inline constexpr uint64_t kDequeueInputTimeoutMs = 30;
inline constexpr uint64_t kQueueTimeoutMs = 2;
inline constexpr uint64_t kDequeueOutputTimeoutMs = 500;

VP_EXPORT int32_t SetEncInputData(media_codec_buffer_t* buf, const kxVPImage* image, bool twoByteSamples);
VP_EXPORT int32_t SetNV12InputData(media_codec_buffer_t* buf, const kxVPImage* image);
VP_EXPORT int32_t SetYUV444InputData(media_codec_buffer_t* buf, const kxVPImage* image);
VP_EXPORT int32_t SetYUV420PInputData(media_codec_buffer_t* buf, const kxVPImage* image, uint32_t bytesPerSample);
VP_EXPORT int32_t SetYUV444PInputData(media_codec_buffer_t* buf, const kxVPImage* image, uint32_t bytesPerSample);
VP_EXPORT int32_t GetEncOutputData(const media_codec_buffer_t* buf, kxVPArray* array);
VP_EXPORT int32_t SetDecInputData(media_codec_buffer_t* buf, const kxVPArray* array);
VP_EXPORT int32_t GetDecOutputData(const media_codec_buffer_t* buf, kxVPImage* image, bool alignHeight);

VP_EXPORT int32_t DequeueCodecBuffer(media_codec_context_t* mc, media_codec_buffer_t* buf, uint64_t timeout,
                                     bool isInput);
VP_EXPORT int32_t QueueCodecBuffer(media_codec_context_t* mc, media_codec_buffer_t* buf, uint64_t timeout,
                                   bool isInput);

VP_EXPORT int32_t McErrorToStatus(int32_t code);
VP_EXPORT void LogCodecStatus(const char* name, int32_t code);
VP_EXPORT int32_t McFormatToImageFormat(int32_t format);
VP_EXPORT int32_t ImageFormatToImageType(int32_t format, bool twoByteSamples);

// 0, or -1 when the data holds no usable baseline frame header.
VP_EXPORT int32_t ReadJpegHeader(const uint8_t* data, uint32_t length, JpegHeaderInfo* info);
VP_EXPORT int32_t ParseJpegSof(const uint8_t* data, uint64_t length, JpegSofFields* fields);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
