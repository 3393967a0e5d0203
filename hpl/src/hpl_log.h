// Logging of the signal library: its functions and its task write to "HPL".
#pragma once

#include "vnlog_wrapper/vnlog_wrapper.h"

#define HPL_LOGD(...) VNLOG_FMT("HPL", ::vantor::qvx::vnlog_wrapper::log_debug, __VA_ARGS__)
#define HPL_LOGE(...) VNLOG_FMT("HPL", ::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)
