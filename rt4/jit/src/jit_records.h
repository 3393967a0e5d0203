// The records of one resize request: the caller's instruction buffer, the
// image, region and output geometry, the codes and the pad values. The
// layouts are those the kernel bodies hand to the plain entry functions.
#pragma once

#include <cstdint>
#include <string>

namespace kxrt4_jit {

extern "C" {

// A caller-owned buffer of instruction words: words are appended at
// data[size]; the buffer never grows.
struct JitVector {
    uint64_t* data;
    uint64_t capacity;
    uint64_t size;
};

struct JitImage {
    int64_t ih;
    int64_t iw;
    int64_t ic;  // 3: NV12 (a luma plane and a half-height chroma plane); 1: one plane
    int64_t istride;
};

// Both ends are inclusive; the region may reach outside the image.
struct JitRoi {
    int64_t w_begin;
    int64_t h_begin;
    int64_t w_end;
    int64_t h_end;
};

struct JitOutput {
    int64_t oh;
    int64_t ow;
    int64_t oc;
    int64_t ostride;
};

struct PadValue {
    int64_t y_pad;
    int64_t uv_pad;
};

}  // extern "C"

// 0: NV12 with 8-bit samples; 1: one 8-bit plane; 2 to 5: 16-bit luma.
using ImageConvertMode = uint32_t;
// 0: bilinear; anything else goes to the resize word as it is.
using InterpMode = uint32_t;
// 1: constant padding.
using PadMode = uint32_t;

struct RoiResize {
    JitVector& inst_vec;
    JitImage image;
    JitRoi roi;
    JitOutput output;
    ImageConvertMode mode;
    InterpMode interp_mode;
    PadMode pad_mode;
    PadValue pad_value;
    uint64_t batch_index;
};

// Bytes per sample of a mode.
inline int64_t element_bytes(ImageConvertMode mode) { return mode >= 2 && mode <= 5 ? 2 : 1; }

std::string debug_text(const JitVector& v);
std::string debug_text(const JitImage& v);
std::string debug_text(const JitRoi& v);
std::string debug_text(const JitOutput& v);
std::string debug_text(const PadValue& v);
std::string debug_text(const RoiResize& v);

}  // namespace kxrt4_jit
