// The processing units a task's ops may run on.
#pragma once

#include <cstdint>

namespace vantor::qvx {

enum BackendType : uint8_t {
    NMU = 0,
    DSP = 1,
    GDC = 2,
    STITCH = 3,
    VPU = 4,
    JPU = 5,
    PYM = 6,
    ISP = 7,
    CPU = 8,
    GPU = 9,
};

inline constexpr int kBackendTypeNum = 10;

}  // namespace vantor::qvx
