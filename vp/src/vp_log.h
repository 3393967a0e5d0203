// Logging of the vision library: the image functions write to "VP" (the
// framework's macros), the relay rebuild of its task to "QVX".
#pragma once

#include "dspop/dsp_op_log.h"

#define VPQVX_LOGE(...) VNLOG_FMT("QVX", ::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)
