// The create actions of the four codec jobs and the release of a context.
#include "vp/codec/codec_context.h"

#include <cstring>
#include <memory>
#include <string>

#include "fork_locks.h"
#include "kx_qvx.h"
#include "qvx/utils/configuration.h"
#include "vp/codec/codec_param.h"
#include "vp/codec/codec_util.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
// Highest index into the three-entry tables in CodecId; the two must change together.
constexpr int32_t kMaxCoreIndex = 2;
// 10 * 1024 * 1024 bytes, the size set for each JPEG input buffer.
constexpr int32_t kJpegDecodeInputSize = 10485760;
constexpr int32_t kVideoEncodeInputCount = 31;

enum class Job { kJpegEncode, kJpegDecode, kVideoEncode, kVideoDecode };

const char* Prefix(Job job) {
    switch (job) {
        case Job::kJpegEncode: return "JEncode";
        case Job::kJpegDecode: return "JDecode";
        case Job::kVideoEncode: return "VEncode";
        default: return "VDecode";
    }
}

bool IsEncoder(Job job) { return job == Job::kJpegEncode || job == Job::kVideoEncode; }
bool IsJpeg(Job job) { return job == Job::kJpegEncode || job == Job::kJpegDecode; }

// Maps a job and core to the library's codec id, or -1 for a core outside the tables. Every video
// type other than H.264 selects H.265, so Create has to refuse unknown types beforehand.
int32_t CodecId(Job job, int32_t video_type, int32_t core) {
    static const int32_t jpeg[3] = {MC_CODEC_JPEG_JPU0, MC_CODEC_JPEG_JPU1, MC_CODEC_JPEG_JPU2};
    static const int32_t h264[3] = {MC_CODEC_H264_VPU0, MC_CODEC_H264_VPU1, MC_CODEC_H264_VPU2};
    static const int32_t h265[3] = {MC_CODEC_H265_VPU0, MC_CODEC_H265_VPU1, MC_CODEC_H265_VPU2};
    if (core < 0 || core > kMaxCoreIndex) {
        VP_LOGE("core_id expect [0,{}], but get {}", kMaxCoreIndex, core);
        return -1;
    }
    if (IsJpeg(job)) return jpeg[core];
    return video_type == KX_VP_VIDEO_TYPE_H264 ? h264[core] : h265[core];
}

// The codec's pixel format of an image format, or -1 when the job refuses it.
int32_t PixelFormat(bool jpeg, uint8_t format) {
    switch (format) {
        case KX_VP_IMAGE_FORMAT_NV12: return MC_PIXEL_FORMAT_NV12;
        case KX_VP_IMAGE_FORMAT_YUV420P: return MC_PIXEL_FORMAT_YUV420P;
        // The two 4:4:4 formats are accepted for JPEG only and the 10-bit one for video only,
        // while NV12 and YUV420P serve both.
        case KX_VP_IMAGE_FORMAT_YUV444: return jpeg ? MC_PIXEL_FORMAT_YUV444 : -1;
        case KX_VP_IMAGE_FORMAT_YUV444P: return jpeg ? MC_PIXEL_FORMAT_YUV444P : -1;
        case KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB: return jpeg ? -1 : MC_PIXEL_FORMAT_NV12_10BIT_MSB;
        default: return -1;
    }
}

// What a create action needs of its parameter record.
struct CreateRequest {
    Job job;
    uint64_t backend;
    int32_t video_type;
    uint8_t image_format;
    // The operators below set the one pointer that belongs to the job. WriteFields follows it
    // without a null test, so job and pointer must match.
    const kxVPJPEGEncParam* jenc = nullptr;
    const kxVPJPEGDecParam* jdec = nullptr;
    const kxVPVideoEncParam* venc = nullptr;
    const kxVPVideoDecParam* vdec = nullptr;
};

// Step 8: the remaining fields of the codec record, by job.
void WriteFields(const CreateRequest& r, int32_t pix_fmt, media_codec_context_t& mc) {
    // An encoder takes frames in and gives a bitstream out, a decoder the reverse. The input side
    // is marked external in each case, and the output count comes from the caller's outBufCount.
    const int32_t max_tasks = Configuration::GetInstance().max_task_num_;
    switch (r.job) {
        case Job::kJpegEncode:
            mc.enc.width = r.jenc->width;
            mc.enc.height = r.jenc->height;
            mc.enc.pix_fmt = pix_fmt;
            mc.enc.frame_buf_count = max_tasks;
            mc.enc.external_frame_buf = 1;
            mc.enc.bitstream_buf_count = r.jenc->outBufCount;
            mc.enc.bitstream_buf_size = 0;
            mc.rotation = 0;
            mc.crop = 0;
            mc.mirror = 0;
            mc.quality_factor = r.jenc->qualityFactor;
            mc.extended_sequential = r.jenc->extendedSequential;
            break;
        case Job::kJpegDecode:
            mc.dec.feed_mode = 1;
            mc.dec.pix_fmt = pix_fmt;
            mc.dec.bitstream_buf_size = kJpegDecodeInputSize;
            mc.dec.bitstream_buf_count = max_tasks;
            mc.dec.external_bitstream_buf = 1;
            mc.dec.frame_buf_count = r.jdec->outBufCount;
            mc.dec.user_data = 0;
            mc.jpeg_dec_rotation = 0;
            break;
        case Job::kVideoEncode:
            mc.enc.width = static_cast<int32_t>(r.venc->width);
            mc.enc.height = static_cast<int32_t>(r.venc->height);
            mc.enc.pix_fmt = pix_fmt;
            // Unlike the other three jobs, the video encoder has a fixed input count that does not
            // follow max_task_num_.
            mc.enc.frame_buf_count = kVideoEncodeInputCount;
            mc.enc.external_frame_buf = 1;
            mc.enc.bitstream_buf_count = r.venc->outBufCount;
            mc.enc.bitstream_buf_size = 0;
            mc.rotation = 0;
            mc.crop = 0;
            mc.mirror = 0;
            break;
        case Job::kVideoDecode:
            mc.dec.feed_mode = 1;
            mc.dec.pix_fmt = pix_fmt;
            mc.dec.bitstream_buf_size = static_cast<int32_t>(r.vdec->inBufSize);
            mc.dec.bitstream_buf_count = max_tasks;
            mc.dec.external_bitstream_buf = 1;
            mc.dec.frame_buf_count = r.vdec->outBufCount;
            mc.dec.user_data = 0;
            break;
    }
}

// A library call's outcome: logged, and mapped to a platform code.
int32_t Checked(const std::string& name, int32_t code) {
    // Success is passed to the log function too, not just failures.
    LogCodecStatus(name.c_str(), code);
    return code == 0 ? 0 : McErrorToStatus(code);
}

// Sets up a codec instance in a fixed order: defaults, rate control and GOP for video encoding,
// remaining fields, then initialize, configure and start. The unique_ptr frees the context on
// every early return, and the caller receives it only after the start has succeeded.
int32_t Create(const CreateRequest& r, CodecContext** out) {
    *out = nullptr;
    auto context = std::make_unique<CodecContext>();
    std::memset(&context->mcContext, 0, sizeof(context->mcContext));
    context->backend = r.backend;
    media_codec_context_t& mc = context->mcContext;
    const bool encoder = IsEncoder(r.job);
    const bool jpeg = IsJpeg(r.job);
    const std::string prefix = Prefix(r.job);
    if (encoder) mc.encoder = 1;
    if (!jpeg && r.video_type != KX_VP_VIDEO_TYPE_H264 && r.video_type != KX_VP_VIDEO_TYPE_H265) {
        VP_LOGE("{} support video type: {}, {}, but got type: {}", prefix, 0, 1, r.video_type);
        return kInvalid;
    }
    const int32_t core = jpeg ? JpuCoreIndex(r.backend) : VpuCoreIndex(r.backend);
    const int32_t codec_id = CodecId(r.job, r.video_type, core);
    mc.codec_id = codec_id;
    const int32_t defaults =
        InMediaLibrary([&] { return kx_mm_mc_get_default_context(codec_id, encoder ? 1 : 0, &mc); });
    if (jpeg) {
        // A JPEG failure here is reported as an invalid argument whatever the library's code was;
        // the video jobs pass on the mapped code.
        if (defaults != 0) {
            VP_LOGE("{} get default param failed", prefix);
            return kInvalid;
        }
    } else if (int32_t ret = Checked(prefix + " get default context", defaults)) {
        return ret;
    }
    // The default fill may have changed it.
    mc.codec_id = codec_id;
    if (r.job == Job::kVideoEncode) {
        // The helpers take non-const pointers, so they work on a copy and the task's param stays
        // as it was. This step must follow the default fill, which writes to the same record.
        kxVPVideoEncParam param = *r.venc;
        if (SetRateControl(&param, &mc.video_enc.rc_params, kPublicToLibrary) != 0) return kInvalid;
        if (SetGopParam(&param.gopParam, &mc.video_enc.gop_params) != 0) return kInvalid;
    }
    const int32_t pix_fmt = PixelFormat(jpeg, r.image_format);
    if (pix_fmt < 0) {
        if (jpeg) {
            VP_LOGE("{} support format: {}, {}, {}, {}, but got format: {}", prefix, 1, 6, 7, 8, r.image_format);
        } else {
            VP_LOGE("{} support format: {}, {}, but got format: {}", prefix, 1, 8, r.image_format);
        }
        return kInvalid;
    }
    WriteFields(r, pix_fmt, mc);
    if (int32_t ret = Checked(prefix + " initialize", InMediaLibrary([&] { return kx_mm_mc_initialize(&mc); })))
        return ret;
    if (int32_t ret = Checked(prefix + " configure", InMediaLibrary([&] { return kx_mm_mc_configure(&mc); }))) {
        // From here on the library holds an initialized instance, which the unique_ptr knows
        // nothing about. It has to be released by hand before the context memory goes.
        InMediaLibrary([&] { return kx_mm_mc_release(&mc); });
        return ret;
    }
    const mc_av_codec_startup_params_t startup{0};
    if (int32_t ret = Checked(prefix + " start", InMediaLibrary([&] { return kx_mm_mc_start(&mc, &startup); }))) {
        InMediaLibrary([&] { return kx_mm_mc_release(&mc); });
        return ret;
    }
    *out = context.release();
    return 0;
}

// Stores a failure where the task's later steps look for it, under the mutex that also guards the
// reading side. Success leaves error_code_ untouched.
int32_t Finish(QVXBaseTask* task, int32_t ret) {
    if (ret != 0) {
        std::lock_guard<std::mutex> lock(task->mutex_);
        task->error_code_ = ret;
    }
    return ret;
}

}  // namespace

// The lowest set bit selects the core: bit 25 gives 0, bit 26 gives 1, bit 27 gives 2. Zero is
// handled apart because __builtin_ctzll is undefined for it; the negative result is refused by
// CodecId, as are bits outside this range.
int32_t JpuCoreIndex(uint64_t mask) { return mask == 0 ? -26 : __builtin_ctzll(mask) - 25; }
// Works the same way from bit 30, so a mask of 1 << 31 gives core 1.
int32_t VpuCoreIndex(uint64_t mask) { return mask == 0 ? -31 : __builtin_ctzll(mask) - 30; }

// Frees the context only when it returns 0; after any other result it is still allocated and the
// caller keeps it. The caller must also prevent new ops from starting meanwhile, as
// ReleaseRecorded does with its lock, because inFlight is read just once.
int32_t ReleaseCodecContext(CodecContext* context) {
    const int32_t in_flight = context->inFlight.load(std::memory_order_acquire);
    if (in_flight > 0) {
        VP_LOGE(
            "context also has unreleased tasks, please release these tasksbefore releasing the context. task "
            "number: {}",
            in_flight);
        return KX_QVX_ERR_CODEC_RUNNING;
    }
    // The instance went with a failed stop: the codec must not see it again.
    if (context->dead) {
        delete context;
        return 0;
    }
    media_codec_context_t* mc = &context->mcContext;
    int32_t state = 0;
    if (int32_t ret = Checked("Codec get state", InMediaLibrary([&] { return kx_mm_mc_get_state(mc, &state); })))
        return ret;
    // A codec that has already stopped goes straight to the release.
    if (state != MC_STATE_STOPPED) {
        if (int32_t ret = Checked("Codec stop", InMediaLibrary([&] { return kx_mm_mc_stop(mc); }))) {
            InMediaLibrary([&] { return kx_mm_mc_release(mc); });
            // The library instance is gone but the context is kept, since the caller gets an error
            // and may still hold its address. The next call sees this flag and only frees the
            // memory.
            context->dead = true;
            VP_LOGE("Codec stop failed, need to release");
            return ret;
        }
    }
    if (int32_t ret = Checked("Codec release", InMediaLibrary([&] { return kx_mm_mc_release(mc); }))) {
        return ret;
    }
    delete context;
    return 0;
}

int32_t JEncCreateCtxTask::operator()() {
    // The 0 fills the video type, which Create does not look at for JPEG jobs.
    CreateRequest r{Job::kJpegEncode, param.backend, 0, param.imageFormat};
    r.jenc = &param;
    // Create writes the new context into the task, where SerializeRsp and Unregister pick it up.
    // On failure it is null and Finish records the code.
    return Finish(this, Create(r, &context));
}

int32_t JDecCreateCtxTask::operator()() {
    CreateRequest r{Job::kJpegDecode, param.backend, 0, param.imageFormat};
    r.jdec = &param;
    return Finish(this, Create(r, &context));
}

int32_t VEncCreateCtxTask::operator()() {
    CreateRequest r{Job::kVideoEncode, param.backend, static_cast<int32_t>(param.videoType), param.imageFormat};
    // The request only borrows the task's param, which is enough because Create finishes before
    // this method returns.
    r.venc = &param;
    return Finish(this, Create(r, &context));
}

int32_t VDecCreateCtxTask::operator()() {
    CreateRequest r{Job::kVideoDecode, param.backend, static_cast<int32_t>(param.videoType), param.imageFormat};
    r.vdec = &param;
    return Finish(this, Create(r, &context));
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
