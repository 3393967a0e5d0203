// Levels of the log core; the same values as the exported wrapper's.
#pragma once

#include <cstdint>

namespace vantor::vnlog {

enum LogLevel : int32_t {
    log_trace = 0,
    log_debug = 1,
    log_info = 2,
    log_warn = 3,
    log_err = 4,
    log_critical = 5,
    log_never = 6,
};

}  // namespace vantor::vnlog
