// Logging of the platform core through the log wrapper: one place that
// names the modules and combines the level check with the call.
#pragma once

#include <string>

#include "vnlog_wrapper/vnlog_wrapper.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

inline constexpr const char* kQvxModule = "QVX";
inline constexpr const char* kQvxTraceModule = "QVXT";
inline constexpr const char* kDnnModule = "DNN";

// Whether a record of that level of the module would be written.
#define QVX_LOG_ENABLED(module_name, level)                                                    \
    ::vantor::qvx::vnlog_wrapper::detail::LogLevelEnabled(module_name, VNLOG_MODULE_ID(module_name), \
                                                          (level))

#define QVX_LOG(module_name, level, ...) VNLOG_FMT(module_name, level, __VA_ARGS__)

#define QVX_LOGT(...) QVX_LOG("QVX", ::vantor::qvx::vnlog_wrapper::log_trace, __VA_ARGS__)
#define QVX_LOGD(...) QVX_LOG("QVX", ::vantor::qvx::vnlog_wrapper::log_debug, __VA_ARGS__)
#define QVX_LOGI(...) QVX_LOG("QVX", ::vantor::qvx::vnlog_wrapper::log_info, __VA_ARGS__)
#define QVX_LOGW(...) QVX_LOG("QVX", ::vantor::qvx::vnlog_wrapper::log_warn, __VA_ARGS__)
#define QVX_LOGE(...) QVX_LOG("QVX", ::vantor::qvx::vnlog_wrapper::log_err, __VA_ARGS__)

// Whether JSON trace lines are on (module "QVXT" at trace level).
inline bool TraceLinesEnabled() {
    return QVX_LOG_ENABLED("QVXT", ::vantor::qvx::vnlog_wrapper::log_trace);
}

// Writes one JSON trace line; the caller has checked TraceLinesEnabled.
inline void WriteTraceLine(const std::string& line) {
    ::vantor::qvx::vnlog_wrapper::detail::LogFmt("QVXT", VNLOG_MODULE_ID("QVXT"),
                                                 ::vantor::qvx::vnlog_wrapper::log_trace, __FILE__,
                                                 __LINE__, VNLOG_POS_ID, "{}", line);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
