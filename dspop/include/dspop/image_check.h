// The generic checks of the vision operations: one image against an
// operation's limits, in stages, and two images against each other.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kx_dsp_records.h"
#include "dspop/dsp_op_export.h"

namespace vantor::qvx::vp {

struct ImageLimits {
    std::vector<uint8_t> formats;  // empty: the format is not checked
    std::vector<uint8_t> types;    // empty: the type is not checked
    int32_t minWidth;
    int32_t maxWidth;
    int32_t minHeight;
    int32_t maxHeight;
    int32_t maxStride;  // in pixels; bounds uvStride in bytes
};

// Each returns 0 or -100001 after logging the first failure.
// Stage A: the plane addresses.
DSP_OP_EXPORT int32_t CheckImageAddress(const kxVPImage& image, const char* name);
// Stages B and C: format and type against the limits' lists.
DSP_OP_EXPORT int32_t CheckImageFormatType(const kxVPImage& image, const char* name, const ImageLimits& limits);
// Stages D, E and F: size, stride and second plane.
DSP_OP_EXPORT int32_t CheckImageSize(const kxVPImage& image, const char* name, const ImageLimits& limits);
// All stages of one image in order.
DSP_OP_EXPORT int32_t CheckImageParam(const kxVPImage& image, const char* name, const ImageLimits& limits);

struct PairChecks {
    bool format;
    bool type;
    bool width;
    bool height;
};
DSP_OP_EXPORT int32_t CheckImagePair(const kxVPImage& first, const char* first_name, const kxVPImage& second,
                                 const char* second_name, PairChecks checks);

}  // namespace vantor::qvx::vp
