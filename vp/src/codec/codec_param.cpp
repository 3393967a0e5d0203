#include "vp/codec/codec_param.h"

#include <array>
#include <cstring>

#include "fork_locks.h"
#include "kx_qvx.h"
#include "vp/codec/codec_util.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
constexpr uint32_t kMaxIntraPeriod = 2047;
constexpr uint32_t kMaxBitRate = 700000;
constexpr int32_t kMinFrameRate = 1;
constexpr int32_t kMaxFrameRate = 240;
constexpr uint32_t kMaxQp = 51;
constexpr uint32_t kH264MaxQpMapCount = 131072;
constexpr uint32_t kH265MaxQpMapCount = 32768;

bool CheckIntraPeriod(uint32_t value) {
    if (value <= kMaxIntraPeriod) return true;
    VP_LOGE("intraPeriod: {} out of range [{}, {}]", value, 0, kMaxIntraPeriod);
    return false;
}

bool CheckFrameRate(int32_t value) {
    if (value >= kMinFrameRate && value <= kMaxFrameRate) return true;
    VP_LOGE("frameRate: {} out of range [{}, {}]", value, kMinFrameRate, kMaxFrameRate);
    return false;
}

bool CheckQp(const char* name, uint32_t value) {
    if (value <= kMaxQp) return true;
    VP_LOGE("{}: {} out of range [{}, {}]", name, value, 0, kMaxQp);
    return false;
}

int32_t CheckBitRateRecord(const kxVPVideoH264Cbr* p) {
    if (!CheckIntraPeriod(p->intraPeriod)) return kInvalid;
    if (p->bitRate > kMaxBitRate) {
        VP_LOGE("bitRate: {} out of range [{}, {}]", p->bitRate, 0, kMaxBitRate);
        return kInvalid;
    }
    if (!CheckFrameRate(p->frameRate)) return kInvalid;
    if (p->bitRate * 1024u < static_cast<uint32_t>(p->frameRate)) {
        VP_LOGE("Invalid bitRate {} and frameRate {}. Should be bitRate * 1024 >= frameRate", p->bitRate,
                p->frameRate);
        return kInvalid;
    }
    return 0;
}

int32_t CheckQpMap(const kxVPVideoH264QpMap* p, uint32_t blocks, uint32_t max_blocks) {
    if (!CheckIntraPeriod(p->intraPeriod) || !CheckFrameRate(p->frameRate)) return kInvalid;
    if (p->qpMapArray == nullptr) {
        VP_LOGE("qpMapArray: should not be nullptr");
        return kInvalid;
    }
    if (p->qpMapArrayCount == 0 || p->qpMapArrayCount > max_blocks || p->qpMapArrayCount != blocks) {
        VP_LOGE("qpMapArrayCount: Invalid qpMapArrayCount {}, should be {}", p->qpMapArrayCount, blocks);
        return kInvalid;
    }
    for (uint32_t i = 0; i < p->qpMapArrayCount; ++i) {
        if (p->qpMapArray[i] > kMaxQp) {
            VP_LOGE("qpMapArray: {} out of range [{}, {}]", p->qpMapArray[i], 0, kMaxQp);
            return kInvalid;
        }
    }
    return 0;
}

uint32_t CeilDiv(uint32_t value, uint32_t by) { return value / by + (value % by != 0 ? 1 : 0); }

int32_t CheckVideoCommon(const kxVPVideoEncParam* p, const char* codec) {
    if (p->width < 256 || p->width > 8192 || p->width % 32 != 0) {
        VP_LOGE("Invalid {} width: {}. Should be [{}, {}] and be align with {}", codec, p->width, 256, 8192, 32);
        return kInvalid;
    }
    if (p->height < 128 || p->height > 4096 || p->height % 8 != 0) {
        VP_LOGE("Invalid {} height: {}. Should be [{}, {}] and be align with {}", codec, p->height, 128, 4096, 8);
        return kInvalid;
    }
    if (p->imageFormat != KX_VP_IMAGE_FORMAT_NV12 && p->imageFormat != KX_VP_IMAGE_FORMAT_YUV420P &&
        p->imageFormat != KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB) {
        VP_LOGE("VEncode {} support format: {}, {}, {}, but got format: {}", codec, 1, 8, 10, p->imageFormat);
        return kInvalid;
    }
    if (p->outBufCount < 1 || p->outBufCount > 1000) {
        VP_LOGE("outBufCount: {} out of range [{}, {}]", p->outBufCount, 1, 1000);
        return kInvalid;
    }
    return 0;
}

// The library's record from the public one (mode 0, checked) or back
// (mode 1, unchecked), for the four record shapes.
int32_t TranslateBitRate(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode,
                         int32_t rc_mode, bool average) {
    kxVPVideoH264Cbr& p = param->rcParam.cbr;
    if (mode == kLibraryToPublic) {
        param->rcMode = static_cast<kxVPVideoRcMode>(rc_mode);
        p.intraPeriod = rc->cbr.intra_period;
        p.bitRate = rc->cbr.bit_rate;
        p.frameRate = static_cast<int32_t>(rc->cbr.frame_rate);
        p.initialQp = rc->cbr.initial_rc_qp;
        return 0;
    }
    if (CheckBitRateRecord(&p) != 0) return kInvalid;
    rc->mode = rc_mode;
    rc->cbr = mc_video_cbr_params_t{p.intraPeriod,
                                    30,
                                    p.bitRate,
                                    static_cast<uint32_t>(p.frameRate),
                                    p.initialQp > kMaxQp ? 63u : p.initialQp,
                                    average ? 3000u : 10u,
                                    0,
                                    8,
                                    51,
                                    8,
                                    51,
                                    8,
                                    51,
                                    1,
                                    2,
                                    10,
                                    0};
    return 0;
}

int32_t TranslateVbr(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode, int32_t rc_mode) {
    kxVPVideoH264Vbr& p = param->rcParam.vbr;
    if (mode == kLibraryToPublic) {
        param->rcMode = static_cast<kxVPVideoRcMode>(rc_mode);
        p.intraPeriod = rc->vbr.intra_period;
        p.intraQp = rc->vbr.intra_qp;
        p.frameRate = static_cast<int32_t>(rc->vbr.frame_rate);
        return 0;
    }
    if (rc_mode == MC_AV_RC_MODE_H264VBR ? CheckH264VBRParam(&p) != 0 : CheckH265VBRParam(&p) != 0) return kInvalid;
    rc->mode = rc_mode;
    rc->vbr = mc_video_vbr_params_t{p.intraPeriod, p.intraQp, static_cast<uint32_t>(p.frameRate), 0};
    return 0;
}

int32_t TranslateFixQp(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode, int32_t rc_mode) {
    kxVPVideoH264FixQp& p = param->rcParam.fixQp;
    if (mode == kLibraryToPublic) {
        param->rcMode = static_cast<kxVPVideoRcMode>(rc_mode);
        p.intraPeriod = rc->fix_qp.intra_period;
        p.frameRate = static_cast<int32_t>(rc->fix_qp.frame_rate);
        p.qpI = rc->fix_qp.force_qp_I;
        p.qpP = rc->fix_qp.force_qp_P;
        p.qpB = rc->fix_qp.force_qp_B;
        return 0;
    }
    if (CheckH264FIXQPParam(&p) != 0) return kInvalid;
    rc->mode = rc_mode;
    rc->fix_qp = mc_video_fix_qp_params_t{p.intraPeriod, static_cast<uint32_t>(p.frameRate), p.qpI, p.qpP, p.qpB};
    return 0;
}

int32_t TranslateQpMap(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode, int32_t rc_mode) {
    kxVPVideoH264QpMap& p = param->rcParam.qpMap;
    if (mode == kLibraryToPublic) {
        param->rcMode = static_cast<kxVPVideoRcMode>(rc_mode);
        p.intraPeriod = rc->qp_map.intra_period;
        p.frameRate = static_cast<int32_t>(rc->qp_map.frame_rate);
        p.qpMapArray = rc->qp_map.qp_map_array;
        p.qpMapArrayCount = rc->qp_map.qp_map_array_count;
        return 0;
    }
    const auto width = static_cast<int32_t>(param->width);
    const auto height = static_cast<int32_t>(param->height);
    const int32_t checked = rc_mode == MC_AV_RC_MODE_H264QPMAP ? CheckH264QPMAPParam(&p, width, height)
                                                               : CheckH265QPMAPParam(&p, width, height);
    if (checked != 0) return kInvalid;
    rc->mode = rc_mode;
    rc->qp_map.intra_period = p.intraPeriod;
    rc->qp_map.frame_rate = static_cast<uint32_t>(p.frameRate);
    rc->qp_map.qp_map_array = p.qpMapArray;
    rc->qp_map.qp_map_array_count = p.qpMapArrayCount;
    return 0;
}

using Translator = int32_t (*)(kxVPVideoEncParam*, mc_rate_control_params_t*, SetParamMode);

const std::array<Translator, 10>& Translators() {
    static const std::array<Translator, 10> table = {
        SetH264CbrParam, SetH264VbrParam, SetH264AVbrParam, SetH264FixQpParam, SetH264QpMapParam,
        SetH265CbrParam, SetH265VbrParam, SetH265AVbrParam, SetH265FixQpParam, SetH265QpMapParam,
    };
    return table;
}

}  // namespace

int32_t CheckJEncCommonParam(const kxVPJPEGEncParam* p) {
    if (p->extendedSequential != 0) {
        VP_LOGE("extendedSequential only support 0, but got extendedSequential: {}", p->extendedSequential);
        return kInvalid;
    }
    if (p->qualityFactor < 1 || p->qualityFactor > 100) {
        VP_LOGE("Invalid JEncode qualityFactor: {} out of range [{}, {}]", p->qualityFactor, 1, 100);
        return kInvalid;
    }
    // Unsigned, so that a negative size counts as too large.
    if (static_cast<uint32_t>(p->width) < 32 || static_cast<uint32_t>(p->width) > 8192) {
        VP_LOGE("Invalid JEncode width: {} out of range [{}, {}]", p->width, 32, 8192);
        return kInvalid;
    }
    if (static_cast<uint32_t>(p->height) < 32 || static_cast<uint32_t>(p->height) > 8192) {
        VP_LOGE("Invalid JEncode height: {} out of range [{}, {}]", p->height, 32, 8192);
        return kInvalid;
    }
    const uint8_t f = p->imageFormat;
    if (f != KX_VP_IMAGE_FORMAT_NV12 && f != KX_VP_IMAGE_FORMAT_YUV444 && f != KX_VP_IMAGE_FORMAT_YUV444P &&
        f != KX_VP_IMAGE_FORMAT_YUV420P) {
        VP_LOGE("JEncode support format: {}, {}, {}, {}, but got format: {}", 1, 6, 7, 8, f);
        return kInvalid;
    }
    const int32_t align = (f == KX_VP_IMAGE_FORMAT_NV12 || f == KX_VP_IMAGE_FORMAT_YUV420P) ? 16 : 8;
    if (p->width % align != 0) {
        VP_LOGE("width {} should be aligned with {}", p->width, align);
        return kInvalid;
    }
    if (p->height % 8 != 0) {
        VP_LOGE("height {} should be aligned with {}", p->height, 8);
        return kInvalid;
    }
    if (p->outBufCount < 1 || p->outBufCount > 1000) {
        VP_LOGE("Invalid JEncode outBufCount: {} out of range [{}, {}]", p->outBufCount, 1, 1000);
        return kInvalid;
    }
    return 0;
}

int32_t CheckVEncCommonParam(const kxVPVideoEncParam* p) {
    if (p->videoType == KX_VP_VIDEO_TYPE_H264) return CheckH264CommonParam(p);
    if (p->videoType == KX_VP_VIDEO_TYPE_H265) return CheckH265CommonParam(p);
    VP_LOGE("VEncode support video type: {}, {}, but got type: {}", 0, 1, static_cast<int32_t>(p->videoType));
    return kInvalid;
}

int32_t CheckH264CommonParam(const kxVPVideoEncParam* p) { return CheckVideoCommon(p, "h264"); }
int32_t CheckH265CommonParam(const kxVPVideoEncParam* p) { return CheckVideoCommon(p, "h265"); }

int32_t CheckH264CBRParam(const kxVPVideoH264Cbr* p) { return CheckBitRateRecord(p); }
int32_t CheckH264AVBRParam(const kxVPVideoH264Cbr* p) { return CheckBitRateRecord(p); }
int32_t CheckH265CBRParam(const kxVPVideoH264Cbr* p) { return CheckBitRateRecord(p); }
int32_t CheckH265AVBRParam(const kxVPVideoH264Cbr* p) { return CheckBitRateRecord(p); }

int32_t CheckH264VBRParam(const kxVPVideoH264Vbr* p) {
    if (!CheckIntraPeriod(p->intraPeriod) || !CheckQp("intraQp", p->intraQp) || !CheckFrameRate(p->frameRate)) {
        return kInvalid;
    }
    return 0;
}
int32_t CheckH265VBRParam(const kxVPVideoH264Vbr* p) { return CheckH264VBRParam(p); }

int32_t CheckH264FIXQPParam(const kxVPVideoH264FixQp* p) {
    if (!CheckIntraPeriod(p->intraPeriod) || !CheckFrameRate(p->frameRate) || !CheckQp("qpI", p->qpI) ||
        !CheckQp("qpP", p->qpP) || !CheckQp("qpB", p->qpB)) {
        return kInvalid;
    }
    return 0;
}
int32_t CheckH265FIXQPParam(const kxVPVideoH264FixQp* p) { return CheckH264FIXQPParam(p); }

int32_t CheckH264QPMAPParam(const kxVPVideoH264QpMap* p, int32_t width, int32_t height) {
    const uint32_t blocks =
        CeilDiv(static_cast<uint32_t>(width), 16) * CeilDiv(static_cast<uint32_t>(height), 16);
    return CheckQpMap(p, blocks, kH264MaxQpMapCount);
}

int32_t CheckH265QPMAPParam(const kxVPVideoH264QpMap* p, int32_t width, int32_t height) {
    const uint32_t blocks =
        (CeilDiv(static_cast<uint32_t>(width), 64) * 64 / 32) * (CeilDiv(static_cast<uint32_t>(height), 64) * 64 / 32);
    return CheckQpMap(p, blocks, kH265MaxQpMapCount);
}

int32_t SetH264CbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateBitRate(param, rc, mode, MC_AV_RC_MODE_H264CBR, false);
}
int32_t SetH264AVbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateBitRate(param, rc, mode, MC_AV_RC_MODE_H264AVBR, true);
}
int32_t SetH265CbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateBitRate(param, rc, mode, MC_AV_RC_MODE_H265CBR, false);
}
int32_t SetH265AVbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateBitRate(param, rc, mode, MC_AV_RC_MODE_H265AVBR, true);
}
int32_t SetH264VbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateVbr(param, rc, mode, MC_AV_RC_MODE_H264VBR);
}
int32_t SetH265VbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateVbr(param, rc, mode, MC_AV_RC_MODE_H265VBR);
}
int32_t SetH264FixQpParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateFixQp(param, rc, mode, MC_AV_RC_MODE_H264FIXQP);
}
int32_t SetH265FixQpParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateFixQp(param, rc, mode, MC_AV_RC_MODE_H265FIXQP);
}
int32_t SetH264QpMapParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateQpMap(param, rc, mode, MC_AV_RC_MODE_H264QPMAP);
}
int32_t SetH265QpMapParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    return TranslateQpMap(param, rc, mode, MC_AV_RC_MODE_H265QPMAP);
}

int32_t SetRateControl(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode) {
    // The public and the library's modes share their numbers, so one table
    // serves both lookups.
    const int32_t key = mode == kLibraryToPublic ? rc->mode : static_cast<int32_t>(param->rcMode);
    if (key < 0 || key >= static_cast<int32_t>(Translators().size())) {
        VP_LOGE("Codec unsupport rate mode {}", key);
        return kInvalid;
    }
    return Translators()[static_cast<size_t>(key)](param, rc, mode);
}

int32_t CheckJDecParam(const kxVPJPEGDecParam* p) {
    if (p->outBufCount < 1 || p->outBufCount > 31) {
        VP_LOGE("Invalid JDecode outBufCount: {} out of range [{}, {}]", p->outBufCount, 1, 31);
        return kInvalid;
    }
    return 0;
}

int32_t CheckVDecParam(const kxVPVideoDecParam* p) {
    if (p->inBufSize < 1024 || p->inBufSize > 100663296 || p->inBufSize % 1024 != 0) {
        VP_LOGE("Invalid VDecode inBufSize: {}. Should be [{}, {}] and be align with {}", p->inBufSize, 1024,
                100663296, 1024);
        return kInvalid;
    }
    if (p->outBufCount < 1 || p->outBufCount > 31) {
        VP_LOGE("Invalid VDecode outBufCount: {} out of range [{}, {}]", p->outBufCount, 1, 31);
        return kInvalid;
    }
    return 0;
}

int32_t CheckGopParam(const kxVPVideoGopParam* p) {
    if (p->decodingRefreshType > 2) {
        VP_LOGE("decodingRefreshType: {} out of range [{}, {}]", p->decodingRefreshType, 0, 2);
        return kInvalid;
    }
    const uint32_t i = p->gopPresetIdx;
    if (i != 1 && i != 2 && i != 3 && i != 6 && i != 7 && i != 9) {
        VP_LOGE("gopPresetIdx support format: {}, {}, {}, {}, {}, {}, but got format: {}", 1, 2, 3, 6, 7, 9, i);
        return kInvalid;
    }
    return 0;
}

int32_t SetGopParam(const kxVPVideoGopParam* param, mc_video_gop_params_t* gop) {
    if (CheckGopParam(param) != 0) return kInvalid;
    gop->decoding_refresh_type = param->decodingRefreshType;
    gop->gop_preset_idx = param->gopPresetIdx;
    return 0;
}

int32_t InitializeCodecContext(media_codec_context_t* mc, kxVPVideoType videoType) {
    int32_t codec_id;
    if (videoType == KX_VP_VIDEO_TYPE_H264) {
        codec_id = MC_CODEC_H264_VPU0;
    } else if (videoType == KX_VP_VIDEO_TYPE_H265) {
        codec_id = MC_CODEC_H265_VPU0;
    } else {
        VP_LOGE("VCodec support video type: {}, {}, but got type: {}", 0, 1, static_cast<int32_t>(videoType));
        return kInvalid;
    }
    mc->codec_id = codec_id;
    const int32_t code = InMediaLibrary([&] { return kx_mm_mc_get_default_context(codec_id, mc->encoder, mc); });
    if (code != 0) {
        VP_LOGE("VCodec get default context failed with {}", McErrorToStatus(code));
        return McErrorToStatus(code);
    }
    return 0;
}

int32_t SetDefaultEncParam(kxVPVideoEncParam* param) {
    media_codec_context_t mc;
    std::memset(&mc, 0, sizeof(mc));
    mc.encoder = 1;
    int32_t ret = InitializeCodecContext(&mc, param->videoType);
    if (ret != 0) return ret;
    const int32_t format = McFormatToImageFormat(mc.enc.pix_fmt);
    if (format < 0) return kInvalid;
    param->imageFormat = static_cast<uint8_t>(format);
    param->width = static_cast<uint32_t>(mc.enc.width);
    param->height = static_cast<uint32_t>(mc.enc.height);
    std::memcpy(&param->gopParam, &mc.video_enc.gop_params, sizeof(param->gopParam));
    param->outBufCount = mc.enc.bitstream_buf_count;
    ret = SetRateControl(param, &mc.video_enc.rc_params, kLibraryToPublic);
    if (ret != 0) return ret;
    param->backend = KX_QVX_VPU_CORE_0;
    return 0;
}

int32_t SetDefaultDecParam(kxVPVideoDecParam* param) {
    media_codec_context_t mc;
    std::memset(&mc, 0, sizeof(mc));
    int32_t ret = InitializeCodecContext(&mc, param->videoType);
    if (ret != 0) return ret;
    const int32_t format = McFormatToImageFormat(mc.dec.pix_fmt);
    if (format < 0) return kInvalid;
    param->imageFormat = static_cast<uint8_t>(format);
    param->backend = KX_QVX_VPU_CORE_0;
    param->inBufSize = static_cast<uint32_t>(mc.dec.bitstream_buf_size);
    param->outBufCount = mc.dec.frame_buf_count;
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
