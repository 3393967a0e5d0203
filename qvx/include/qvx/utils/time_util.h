// Monotonic clocks, scope timers and cached thread ids.
#pragma once

#include <cstdint>
#include <string>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT TimeUtil {
public:
    // CLOCK_MONOTONIC in microseconds.
    static uint64_t CurrentTs();
    // CLOCK_MONOTONIC in nanoseconds.
    static uint64_t CurrentNano();
};

// Logs "<name> cost <n> us" at debug level when it goes out of scope.
class QVX_EXPORT Timer {
public:
    explicit Timer(std::string name);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    uint64_t start_;
    std::string name_;
};

// Kernel id of the calling thread, cached per thread; in JSON trace mode the
// first call of a thread announces its name in the trace.
QVX_EXPORT int32_t GetTid();

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
