// The JPEG functions of the vision library.
#include <cstring>

#include "codec/codec_interface.h"
#include "kx_vp_codec.h"
#include "vp/codec/codec_param.h"
#include "vp/codec/codec_util.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Both bounds are in bytes and inclusive: 1 KiB up to 10 MiB of compressed data.
constexpr uint32_t kMinJpegBuffer = 1024;
constexpr uint32_t kMaxJpegBuffer = 10485760;
constexpr int32_t kJpegPrecision = 8;

}  // namespace

int32_t kxVPCreateJPEGEncContext(kxVPJPEGContextHandle* context, const kxVPJPEGEncParam* param) {
    // The mask is taken before CheckCreate has looked at param, so a null param must give 0 here
    // instead of being dereferenced.
    const uint64_t mask = param != nullptr ? param->backend : 0;
    // The encoder's own parameter check is passed in as a callable, so CheckCreate can run it
    // among the checks that encoder and decoder share.
    int32_t ret = CheckCreate(context, param, mask, kJpuNames, [&] { return CheckJEncCommonParam(param); });
    if (ret != 0) return ret;
    JEncCreateCtxTask task;
    // The length is that of the task's copy, so the public struct must be at least as large and
    // laid out the same way.
    std::memcpy(&task.param, param, sizeof(task.param));
    CodecContextHandle handle;
    // Any nonzero flag is stored as 1.
    handle.extendedSequential = param->extendedSequential != 0 ? 1 : 0;
    handle.imageFormat = param->imageFormat;
    handle.height = param->height;
    handle.width = param->width;
    handle.isEncoder = 1;
    handle.unit = CodecUnit::kJpeg;
    return FinishCreate(task, context, handle);
}

int32_t kxVPCreateJPEGDecContext(kxVPJPEGContextHandle* context, const kxVPJPEGDecParam* param) {
    const uint64_t mask = param != nullptr ? param->backend : 0;
    int32_t ret = CheckCreate(context, param, mask, kJpuNames, [&] { return CheckJDecParam(param); });
    if (ret != 0) return ret;
    JDecCreateCtxTask task;
    std::memcpy(&task.param, param, sizeof(task.param));
    // Only the format and the unit are set. Unlike in the encoder's handle, height, width and
    // isEncoder keep their defaults.
    CodecContextHandle handle;
    handle.imageFormat = param->imageFormat;
    handle.unit = CodecUnit::kJpeg;
    return FinishCreate(task, context, handle);
}

// The last argument names the expected role, true for an encoder and false for a decoder, as in
// CheckRole below.
int32_t kxVPReleaseJPEGEncContext(kxVPJPEGContextHandle context) { return ReleaseContext(context, kJpuNames, true); }

int32_t kxVPReleaseJPEGDecContext(kxVPJPEGContextHandle context) { return ReleaseContext(context, kJpuNames, false); }

int32_t kxVPJPEGEncode(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg, kxVPJPEGContextHandle context) {
    CodecContextHandle* handle = nullptr;
    // This must run first: it turns the opaque context into the handle that the role and source
    // checks need.
    int32_t ret = CheckBuild(taskHandle, srcImg, "srcImg", context, kJpuNames, &handle);
    if (ret != 0) return ret;
    if ((ret = CheckRole(handle, kJpuNames, true)) != 0) return ret;
    if ((ret = CheckEncodeSource(srcImg, handle)) != 0) return ret;
    return BuildTask<JpegEncodeOpPool>(taskHandle, srcImg, handle, "JEncode task create success", "kxVPJPEGEncode");
}

int32_t kxVPJPEGDecode(kxQVXTaskHandle* taskHandle, const kxVPArray* srcBuf, kxVPJPEGContextHandle context) {
    CodecContextHandle* handle = nullptr;
    int32_t ret = CheckBuild(taskHandle, srcBuf, "srcBuf", context, kJpuNames, &handle);
    if (ret != 0) return ret;
    // The size is bounded before the header is parsed, so ReadJpegHeader is given between 1024 and
    // 10485760 bytes.
    if (srcBuf->memSize < kMinJpegBuffer || srcBuf->memSize > kMaxJpegBuffer) {
        VP_LOGE("JPU decoder's memSize: {} out of range [{}, {}]", srcBuf->memSize, kMinJpegBuffer, kMaxJpegBuffer);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if ((ret = CheckRole(handle, kJpuNames, false)) != 0) return ret;
    if ((ret = CheckDecodeSource(srcBuf, false)) != 0) return ret;
    JpegHeaderInfo info{};
    ret = ReadJpegHeader(static_cast<const uint8_t*>(srcBuf->virAddr), srcBuf->memSize, &info);
    if (ret != 0) return ret;
    // The header is read ahead of BuildTask so that an unsupported stream is refused at the call:
    // one with 12-bit samples fails here instead of inside a task.
    if (info.precision != kJpegPrecision) {
        VP_LOGE("JDecode support format: {}, but got format: {}", kJpegPrecision, info.precision);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return BuildTask<JpegDecodeOpPool>(taskHandle, srcBuf, handle, "JDecode task create success", "kxVPJPEGDecode");
}

// The encoder and decoder getters share GetOutput and differ in the op type id to look for and the
// member function that copies the result out.
int32_t kxVPGetJPEGEncOutputBuffer(kxVPArray* outBuf, kxQVXTaskHandle taskHandle) {
    return GetOutput(outBuf, "outBuf", taskHandle, kJpegEncodeOpTypeId, "Can not find Jpu op in task handle", &JpegEncodeOp::GetJPEGEncOutputBufferImpl);
}

int32_t kxVPGetJPEGDecOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle) {
    return GetOutput(outImg, "outImg", taskHandle, kJpegDecodeOpTypeId, "Can not find Jpu op in task handle", &JpegDecodeOp::GetJPEGDecOutputBufferImpl);
}
