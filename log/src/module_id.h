// The module-id hash of the log core: the same function as the wrapper's.
#pragma once

#include <cstdint>

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::vnlog {

inline uint64_t ModuleId(const char* name) {
    return ::vantor::qvx::vnlog_wrapper::detail::ModuleIdHash(name);
}

}  // namespace vantor::vnlog
