// The four stages of a resize program (load, layout change, resize, store),
// the SRAM block layouts between them and the geometry that sizes each stage.
// The program is one pass: nothing is tiled.
#pragma once

#include <array>
#include <cstdint>

#include "any_error.hpp"
#include "jit_march.h"
#include "jit_records.h"

namespace kxrt4_jit::m30_jit {

using kxrt4::AnyError;
using kxrt4::Result;

namespace target_names {
inline constexpr const char* kJit = "kxrt4_jit::m30_jit::jit";
inline constexpr const char* kTile = "kxrt4_jit::m30_jit::tile";
inline constexpr const char* kInstGen = "kxrt4_jit::m30_jit::inst_gen";
inline constexpr const char* kUtil = "kxrt4_jit::m30_jit::util";
}  // namespace target_names

// A block of every non-Ddr layout holds 128 bytes.
struct SramLayout {
    enum class Tag : uint8_t { Ddr = 0, Hwc = 1, Whwc = 2, Whc = 3, Wc = 4 };
    Tag tag = Tag::Ddr;
    std::array<int64_t, 4> values{};

    static SramLayout Ddr() { return {}; }
    static SramLayout Hwc(int64_t h, int64_t w, int64_t c) { return {Tag::Hwc, {h, w, c, 0}}; }
    static SramLayout Whwc(int64_t w_inner, int64_t h, int64_t w_outer, int64_t c) {
        return {Tag::Whwc, {w_inner, h, w_outer, c}};
    }
    static SramLayout Whc(int64_t w, int64_t h, int64_t c) { return {Tag::Whc, {w, h, c, 0}}; }
    static SramLayout Wc(int64_t w, int64_t c) { return {Tag::Wc, {w, c, 0, 0}}; }

    Result<int64_t> block_h() const;
    Result<int64_t> block_w() const;
    Result<int64_t> block_c() const;
    friend bool operator==(const SramLayout&, const SramLayout&) = default;
};

enum class StageKind : uint8_t { Load = 0, TransLayout = 1, Resize = 2, Store = 3 };

struct Stage {
    SramLayout input;
    SramLayout output;
    StageKind kind;
};

struct TileContext {
    JitImage image;
    JitOutput output;
    JitRoi roi;
};

// Element or block counts.
struct Extent3 {
    int64_t c = 0;
    int64_t w = 0;
    int64_t h = 0;
    friend bool operator==(const Extent3&, const Extent3&) = default;
};

// The four stages of a mode; modes above 5 are refused.
Result<std::array<Stage, 4>> stage_plan(ImageConvertMode mode);

// Geometry; a layout is only ever asked of its blocks when it is not Ddr.
int64_t aligned_span(int64_t begin, int64_t end, int64_t size, int64_t d);
Extent3 load_extent(const TileContext& ctx, const SramLayout& layout, int64_t alignment);
Extent3 valid_region(const TileContext& ctx, int64_t alignment);
Extent3 round_up_extent(const Extent3& x, const SramLayout& layout);
// Width and height blocks of a one-block-deep channel extent.
struct BlocksWh {
    int64_t w = 0;
    int64_t h = 0;
};
BlocksWh block_counts_wh(const Extent3& x, const SramLayout& layout);
Extent3 block_counts(const Extent3& x, const SramLayout& layout);
int64_t h_phase(const TileContext& ctx);
int64_t w_phase(const TileContext& ctx, int64_t alignment);
int64_t h_step(const TileContext& ctx);
int64_t w_step(const TileContext& ctx);

// Appends one stage's instruction group to the request's buffer.
Result<void> emit_stage(const JitMarch& march, const Stage& stage, const TileContext& ctx, const RoiResize& request);

}  // namespace kxrt4_jit::m30_jit
