// The generic checks of the vision operations: one image against an
// operation's limits, in stages, and two images against each other.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kx_dsp_records.h"
#include "dspop/dsp_op_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// The format or type codes an image may have: a constant of its own, with
// no storage for the process's exit to free under a check that a host's
// thread still runs.
class CodeList {
public:
    static constexpr size_t kCapacity = 4;

    constexpr CodeList() = default;
    constexpr CodeList(std::initializer_list<uint8_t> codes) {
        for (uint8_t code : codes) {
            // More codes than it holds: no constant.
            if (count_ == kCapacity) __builtin_trap();
            codes_[count_++] = code;
        }
    }
    constexpr bool empty() const { return count_ == 0; }
    constexpr size_t size() const { return count_; }
    constexpr uint8_t operator[](size_t at) const { return codes_[at]; }
    constexpr const uint8_t* begin() const { return codes_; }
    constexpr const uint8_t* end() const { return codes_ + count_; }

private:
    uint8_t codes_[kCapacity] = {};
    uint8_t count_ = 0;
};

struct ImageLimits {
    CodeList formats;  // empty: the format is not checked
    CodeList types;    // empty: the type is not checked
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

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
