// Logging of the DSP op framework: the buffer mappers and the image checks
// write to "VP", the members of the DSP ops to "DSP".
#pragma once

#include "vnlog_wrapper/vnlog_wrapper.h"

#define VP_LOGD(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_debug, __VA_ARGS__)
#define VP_LOGW(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_warn, __VA_ARGS__)
#define VP_LOGE(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)
#define DSPOP_LOGD(...) VNLOG_FMT("DSP", ::vantor::qvx::vnlog_wrapper::log_debug, __VA_ARGS__)
#define DSPOP_LOGW(...) VNLOG_FMT("DSP", ::vantor::qvx::vnlog_wrapper::log_warn, __VA_ARGS__)
#define DSPOP_LOGE(...) VNLOG_FMT("DSP", ::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)
