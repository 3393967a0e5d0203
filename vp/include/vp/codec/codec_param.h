// Checks of the codec parameter records, the translation of the video
// encoder's rate-control and GOP settings into the codec's records, and
// the codec's defaults as parameter records. Each returns 0 or a code.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>

#include "kx_mm_mc.h"
#include "kx_vp_codec.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
// Opened after the includes, so that whatever the macro sets up does not reach into the headers
// above; the matching end macro has to stay in this header, after the last declaration.
KX_QVX_LAYOUT_BEGIN
namespace vp {

// Chooses which of the two records a rate-control setter fills: the codec's from the encoder
// parameters, or the encoder parameters from the codec's.
enum SetParamMode : int32_t {
    kPublicToLibrary = 0,
    kLibraryToPublic = 1,
};

VP_EXPORT int32_t CheckJEncCommonParam(const kxVPJPEGEncParam* param);
VP_EXPORT int32_t CheckVEncCommonParam(const kxVPVideoEncParam* param);
// Takes the whole encoder record, as the H.265 check does, so the compiler cannot catch a call
// meant for the other codec.
VP_EXPORT int32_t CheckH264CommonParam(const kxVPVideoEncParam* param);
VP_EXPORT int32_t CheckH265CommonParam(const kxVPVideoEncParam* param);
// CBR and AVBR of both codecs share this one record type; the caller must pick the check by codec
// and mode, since a mismatch still compiles.
VP_EXPORT int32_t CheckH264CBRParam(const kxVPVideoH264Cbr* param);
VP_EXPORT int32_t CheckH264AVBRParam(const kxVPVideoH264Cbr* param);
VP_EXPORT int32_t CheckH265CBRParam(const kxVPVideoH264Cbr* param);
VP_EXPORT int32_t CheckH265AVBRParam(const kxVPVideoH264Cbr* param);
// One VBR record type serves both codecs.
VP_EXPORT int32_t CheckH264VBRParam(const kxVPVideoH264Vbr* param);
VP_EXPORT int32_t CheckH265VBRParam(const kxVPVideoH264Vbr* param);
VP_EXPORT int32_t CheckH264FIXQPParam(const kxVPVideoH264FixQp* param);
VP_EXPORT int32_t CheckH265FIXQPParam(const kxVPVideoH264FixQp* param);
// The picture size comes separately here, while the other mode checks see only their own record.
VP_EXPORT int32_t CheckH264QPMAPParam(const kxVPVideoH264QpMap* param, int32_t width, int32_t height);
VP_EXPORT int32_t CheckH265QPMAPParam(const kxVPVideoH264QpMap* param, int32_t width, int32_t height);

// Both records are non-const throughout this family because the mode decides which one is written.
VP_EXPORT int32_t SetH264CbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH264VbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH264AVbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH264FixQpParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH264QpMapParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH265CbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH265VbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH265AVbrParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH265FixQpParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
VP_EXPORT int32_t SetH265QpMapParam(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);
// No codec or rate-control mode is passed, so that choice can come only from the records.
VP_EXPORT int32_t SetRateControl(kxVPVideoEncParam* param, mc_rate_control_params_t* rc, SetParamMode mode);

// The decoder records' own checks, run by the interface functions and again
// by the service on a relayed record.
VP_EXPORT int32_t CheckJDecParam(const kxVPJPEGDecParam* param);
VP_EXPORT int32_t CheckVDecParam(const kxVPVideoDecParam* param);

VP_EXPORT int32_t CheckGopParam(const kxVPVideoGopParam* param);
// One direction only: the source is const and there is no mode argument, unlike the rate-control
// setters.
VP_EXPORT int32_t SetGopParam(const kxVPVideoGopParam* param, mc_video_gop_params_t* gop);

VP_EXPORT int32_t InitializeCodecContext(media_codec_context_t* mc, kxVPVideoType videoType);
// Any codec type the defaults depend on can arrive only inside the record, whereas the context
// initializer above takes it as an argument.
VP_EXPORT int32_t SetDefaultEncParam(kxVPVideoEncParam* param);
VP_EXPORT int32_t SetDefaultDecParam(kxVPVideoDecParam* param);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
