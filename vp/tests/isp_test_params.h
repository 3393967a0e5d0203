// ISP context parameters the ISP tests share: a 640x480 context on core 0.
#pragma once

#include <cstdint>

#include "kx_vp_isp.h"

namespace vp_test {

inline kxVPISPCtxParam IspContextParam(int8_t buffers = 2, int8_t cacheable = 0) {
    kxVPISPCtxParam p{};
    p.bufNum = buffers;
    p.isCacheable = cacheable;
    p.backend = KX_QVX_ISP_CORE_0;
    p.width = 640;
    p.height = 480;
    return p;
}

}  // namespace vp_test
