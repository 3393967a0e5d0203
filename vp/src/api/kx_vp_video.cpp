// The H.264 and H.265 functions of the vision library.
#include <cstring>

#include "codec/codec_interface.h"
#include "kx_vp_codec.h"
#include "vp/codec/codec_param.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

int32_t kxVPGetDefaultVideoEncParam(kxVPVideoEncParam* param) {
    if (param == nullptr) {
        VP_LOGE("param is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return SetDefaultEncParam(param);
}

int32_t kxVPGetDefaultVideoDecParam(kxVPVideoDecParam* param) {
    if (param == nullptr) {
        VP_LOGE("param is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return SetDefaultDecParam(param);
}

int32_t kxVPCreateVideoEncContext(kxVPVideoContextHandle* context, const kxVPVideoEncParam* param) {
    // The mask is read before CheckCreate has looked at param, so a null param has to give 0 here
    // instead of being dereferenced.
    const uint64_t mask = param != nullptr ? param->backend : 0;
    int32_t ret = CheckCreate(context, param, mask, kVpuNames, [&] { return CheckVEncCommonParam(param); });
    if (ret != 0) return ret;
    VEncCreateCtxTask task;
    // This copies the record only, not what it points to: in a QP map mode the task's qpMapArray
    // still refers to the caller's array, which must stay valid while the create uses it.
    std::memcpy(&task.param, param, sizeof(task.param));
    CodecContextHandle handle;
    // The handle remembers the format and frame size given at creation, because kxVPVideoEncode
    // passes it to CheckEncodeSource together with each source image.
    handle.imageFormat = param->imageFormat;
    handle.height = static_cast<int32_t>(param->height);
    handle.width = static_cast<int32_t>(param->width);
    handle.isEncoder = 1;
    handle.unit = CodecUnit::kVideo;
    return FinishCreate(task, context, handle);
}

int32_t kxVPCreateVideoDecContext(kxVPVideoContextHandle* context, const kxVPVideoDecParam* param) {
    const uint64_t mask = param != nullptr ? param->backend : 0;
    int32_t ret = CheckCreate(context, param, mask, kVpuNames, [&] { return CheckVDecParam(param); });
    if (ret != 0) return ret;
    VDecCreateCtxTask task;
    std::memcpy(&task.param, param, sizeof(task.param));
    CodecContextHandle handle;
    // Unlike the encoder's handle, this one gets no width or height: the create call sets just the
    // image format and the unit.
    handle.imageFormat = param->imageFormat;
    handle.unit = CodecUnit::kVideo;
    return FinishCreate(task, context, handle);
}

int32_t kxVPReleaseVideoEncContext(kxVPVideoContextHandle context) {
    // The flag tells the shared release which kind of context is expected: true for an encoder,
    // false for a decoder, as in the CheckRole calls below.
    return ReleaseContext(context, kVpuNames, true);
}

int32_t kxVPReleaseVideoDecContext(kxVPVideoContextHandle context) {
    return ReleaseContext(context, kVpuNames, false);
}

// CheckBuild runs first because it fills in the handle that the later checks read. CheckRole then
// keeps a decoder context out of the encode path, and the source image is compared with the handle
// before a task is built.
int32_t kxVPVideoEncode(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg, kxVPVideoContextHandle context) {
    CodecContextHandle* handle = nullptr;
    int32_t ret = CheckBuild(taskHandle, srcImg, "srcImg", context, kVpuNames, &handle);
    if (ret != 0) return ret;
    if ((ret = CheckRole(handle, kVpuNames, true)) != 0) return ret;
    if ((ret = CheckEncodeSource(srcImg, handle)) != 0) return ret;
    return BuildTask<VideoEncodeOpPool>(taskHandle, srcImg, handle, "VEncode task create success",
                                        "kxVPVideoEncode");
}

int32_t kxVPVideoDecode(kxQVXTaskHandle* taskHandle, const kxVPArray* srcBuf, kxVPVideoContextHandle context) {
    CodecContextHandle* handle = nullptr;
    int32_t ret = CheckBuild(taskHandle, srcBuf, "srcBuf", context, kVpuNames, &handle);
    if (ret != 0) return ret;
    // Encoder and decoder contexts share one handle type, so the role has to be tested at run
    // time.
    if ((ret = CheckRole(handle, kVpuNames, false)) != 0) return ret;
    if ((ret = CheckDecodeSource(srcBuf, true)) != 0) return ret;
    return BuildTask<VideoDecodeOpPool>(taskHandle, srcBuf, handle, "VDecode task create success",
                                        "kxVPVideoDecode");
}

int32_t kxVPGetVideoEncOutputBuffer(kxVPArray* outBuf, kxQVXTaskHandle taskHandle) {
    // GetOutput looks in the task for an op with this type id and reads the buffer through the
    // given member function. The id and the member function must therefore name the same op class.
    return GetOutput(outBuf, "outBuf", taskHandle, kVideoEncodeOpTypeId, "Can not find Vpu op in task handle", &VideoEncodeOp::GetVideoEncOutputBufferImpl);
}

int32_t kxVPGetVideoDecOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle) {
    return GetOutput(outImg, "outImg", taskHandle, kVideoDecodeOpTypeId, "Can not find Vpu op in task handle", &VideoDecodeOp::GetVideoDecOutputBufferImpl);
}
