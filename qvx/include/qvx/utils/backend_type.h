// The processing units a task's ops may run on.
#pragma once

#include <cstdint>

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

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

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
