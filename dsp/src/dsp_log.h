// Logging of the DSP client: every record goes to module "DSP".
#pragma once

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {

inline constexpr const char* kDspModule = "DSP";

}  // namespace vantor::dsp

#define DSP_LOG(level, ...) VNLOG_FMT("DSP", level, __VA_ARGS__)
#define DSP_LOGD(...) DSP_LOG(::vantor::qvx::vnlog_wrapper::log_debug, __VA_ARGS__)
#define DSP_LOGI(...) DSP_LOG(::vantor::qvx::vnlog_wrapper::log_info, __VA_ARGS__)
#define DSP_LOGW(...) DSP_LOG(::vantor::qvx::vnlog_wrapper::log_warn, __VA_ARGS__)
#define DSP_LOGE(...) DSP_LOG(::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)
