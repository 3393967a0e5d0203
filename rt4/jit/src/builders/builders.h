// The four instruction groups of a resize program (a load into SRAM, a
// layout change inside SRAM, the resize, a store back to main memory) and
// the filler word. Each group has a word-count query, which the caller asks
// before it checks the buffer's room, and an emitter, which appends without
// looking at the capacity. Field values outside their encodings are refused
// with the encoder's error; words appended before it stay.
#pragma once

#include <cstdint>

#include "jit_march.h"
#include "jit_records.h"
#include "kxrt4_isa/nmu_inst.hpp"

namespace kxrt4_jit::target {

using kxrt4_isa::InstStatus;

// The line of the error of a register beyond the march's register count.
inline constexpr uint32_t kRegisterCountLine = 27;
inline constexpr uint32_t kLoadUnit = 8;
inline constexpr uint32_t kStoreUnit = 10;
inline constexpr uint64_t kFillerWord = 0xFC30000000000000;

// A region of 128-byte SRAM blocks.
struct SramRegion {
    int64_t c_stride = 0;
    int64_t w_stride = 0;
    int64_t h_stride = 0;
    int64_t total = 0;
    int64_t offset = 0;
    int64_t aux = 0;
    uint8_t elem_bytes = 1;
};

struct AaeResizeParams {
    int64_t y_pad, uv_pad;
    int64_t h_phase, w_phase, h_step, w_step;  // 16.16 fixed point
    uint32_t interp_mode, pad_mode;
    int64_t batch_index;
    int64_t oc, ow, oh;
    SramRegion output;
    int64_t ic, valid_w, valid_h;
    SramRegion input;
};

struct NormalStoreParams {
    int64_t count0, count1, count2;
    int64_t stride0, stride1, stride2;
    int64_t burst0, burst1;
    int64_t ddr_offset0, ddr_offset1;
    int64_t bytes;
    int64_t base_offset;
    int64_t batch_index;
    SramRegion source;  // its strides are not used
};

struct PyramidLoadParams {
    uint32_t with_uv;
    int64_t w_start, h_start, w_start_bytes;
    SramRegion destination;  // its strides are not used
    int64_t channels;
    int64_t valid_w, valid_h;
    int64_t blocks_w, blocks_h, blocks_c;
    int64_t stride_w, stride_h, stride_c;
    int64_t batch_index;
    uint32_t mode;
};

struct TransLayoutParams {
    int64_t batch_index;
    int64_t dim_c, dim_w, dim_h;
    SramRegion destination;
    int64_t count0, count1, count2;  // not read by the builder
    SramRegion source;
};

uint64_t aae_resize_inst_count(const JitMarch& march, const AaeResizeParams& p);
InstStatus gen_aae_resize(const JitMarch& march, const AaeResizeParams& p, JitVector& v);
uint64_t normal_store_inst_count(const JitMarch& march, const NormalStoreParams& p);
InstStatus gen_normal_store(const JitMarch& march, const NormalStoreParams& p, JitVector& v);
uint64_t pyramid_load_inst_count(const JitMarch& march, const PyramidLoadParams& p);
InstStatus gen_pyramid_load(const JitMarch& march, const PyramidLoadParams& p, JitVector& v);
uint64_t trans_layout_inst_count(const JitMarch& march, const TransLayoutParams& p);
InstStatus gen_trans_layout(const JitMarch& march, const TransLayoutParams& p, JitVector& v);

// Appends the filler word (the caller has checked the room).
void push_nop(JitVector& v);

}  // namespace kxrt4_jit::target
