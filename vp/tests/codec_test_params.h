// Codec parameters the codec tests share: a 640x480 NV12 JPEG encode.
#pragma once

#include <cstdint>

#include "kx_vp_codec.h"

namespace vp_test {

inline kxVPJPEGEncParam JpegEncodeParam(uint64_t backend) {
    kxVPJPEGEncParam p{};
    p.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
    p.width = 640;
    p.height = 480;
    p.qualityFactor = 90;
    p.outBufCount = 3;
    p.backend = backend;
    return p;
}

}  // namespace vp_test
