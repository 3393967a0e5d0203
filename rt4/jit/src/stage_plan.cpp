#include "stage_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "builders/builders.h"
#include "panic.hpp"

namespace kxrt4_jit::m30_jit {

namespace t = kxrt4_jit::target;
using kxrt4::Status;
using namespace target_names;

namespace {

int64_t floor_div(int64_t x, int64_t d) {
    const int64_t q = x / d;
    return (x % d != 0 && ((x < 0) != (d < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t x, int64_t d) {
    const int64_t q = x / d;
    return (x % d != 0 && ((x < 0) == (d < 0))) ? q + 1 : q;
}
int64_t align_down(int64_t x, int64_t d) { return floor_div(x, d) * d; }
int64_t align_up(int64_t x, int64_t d) { return ceil_div(x, d) * d; }
// x mod d, never negative.
int64_t modulo(int64_t x, int64_t d) { return x - floor_div(x, d) * d; }

// The geometry only asks this of the layouts of the plan, none of them Ddr.
int64_t must(Result<int64_t> value) {
    if (!value) kxrt4::panic(value.error().message());
    return value.value();
}
int64_t bh(const SramLayout& l) { return must(l.block_h()); }
int64_t bw(const SramLayout& l) { return must(l.block_w()); }
int64_t bc(const SramLayout& l) { return must(l.block_c()); }

AnyError fail(Status status, const char* target, std::string message,
              kxrt4::source_location location = kxrt4::source_location::current()) {
    return kxrt4::make_logged_error(status, target, std::move(message), location);
}

// Region of block counts stored channel blocks fastest, then width, then height.
t::SramRegion region_of(const Extent3& blocks, int64_t offset_from_end, int64_t sram_blocks, uint8_t elem_bytes,
                        bool at_end) {
    t::SramRegion r;
    r.c_stride = blocks.c != 1 ? 1 : 0;
    r.w_stride = blocks.w != 1 ? blocks.c : 0;
    r.h_stride = blocks.h != 1 ? blocks.c * blocks.w : 0;
    r.total = blocks.c * blocks.w * blocks.h;
    r.offset = at_end ? sram_blocks - r.total : offset_from_end;
    r.aux = 0;
    r.elem_bytes = elem_bytes;
    return r;
}

struct StageMessages {
    const char* capacity;
    const char* builder;
};

template <class Params, class Count, class Gen>
Result<void> run_builder(const JitMarch& march, const Params& params, JitVector& v, Count count, Gen gen,
                         const StageMessages& m, bool leading_blank) {
    const uint64_t n = count(march, params);
    if (v.size + n > v.capacity)
        return fail(Status::InternalError, kInstGen,
                    fmt::format("{}{} + {} > {}{}", leading_blank ? " " : "", v.size, n, v.capacity, m.capacity));
    if (auto status = gen(march, params, v); !status)
        return fail(Status::InternalError, kInstGen, std::string(m.builder) + status.error().to_string());
    return {};
}

}  // namespace

Result<int64_t> SramLayout::block_h() const {
    switch (tag) {
        case Tag::Hwc: return values[0];
        case Tag::Whwc:
        case Tag::Whc: return values[1];
        case Tag::Wc: return int64_t{1};
        case Tag::Ddr: break;
    }
    return fail(Status::InvalidArgument, kInstGen, "Cannot get h.");
}

Result<int64_t> SramLayout::block_w() const {
    switch (tag) {
        case Tag::Hwc: return values[1];
        case Tag::Whwc: return values[0] * values[2];
        case Tag::Whc:
        case Tag::Wc: return values[0];
        case Tag::Ddr: break;
    }
    return fail(Status::InvalidArgument, kInstGen, "Cannot get w.");
}

Result<int64_t> SramLayout::block_c() const {
    switch (tag) {
        case Tag::Hwc:
        case Tag::Whc: return values[2];
        case Tag::Whwc: return values[3];
        case Tag::Wc: return values[1];
        case Tag::Ddr: break;
    }
    return fail(Status::InvalidArgument, kInstGen, "Cannot get c.");
}

Result<std::array<Stage, 4>> stage_plan(ImageConvertMode mode) {
    using K = StageKind;
    if (mode == 0) {
        const auto loaded = SramLayout::Whwc(8, 2, 2, 4);
        const auto resized = SramLayout::Hwc(2, 16, 4);
        return std::array<Stage, 4>{Stage{SramLayout::Ddr(), loaded, K::Load}, Stage{loaded, resized, K::TransLayout},
                                    Stage{resized, resized, K::Resize}, Stage{resized, resized, K::Store}};
    }
    if (mode == 1) {
        const auto loaded = SramLayout::Wc(32, 4);
        const auto resized = SramLayout::Hwc(2, 16, 4);
        return std::array<Stage, 4>{Stage{SramLayout::Ddr(), loaded, K::Load}, Stage{loaded, resized, K::TransLayout},
                                    Stage{resized, resized, K::Resize}, Stage{resized, resized, K::Store}};
    }
    if (mode <= 5) {
        const auto loaded = SramLayout::Whc(8, 2, 4);
        const auto resized = SramLayout::Hwc(2, 8, 4);
        return std::array<Stage, 4>{Stage{SramLayout::Ddr(), loaded, K::Load}, Stage{loaded, resized, K::TransLayout},
                                    Stage{resized, resized, K::Resize}, Stage{resized, resized, K::Store}};
    }
    return fail(Status::InternalError, kJit, "Unsupported ImageConvertMode");
}

int64_t aligned_span(int64_t begin, int64_t end, int64_t size, int64_t d) {
    return std::min(std::max(align_up(end, d), int64_t{0}), align_up(size, d)) -
           std::min(std::max(align_down(begin, d), int64_t{0}), align_down(size, d));
}

Extent3 load_extent(const TileContext& ctx, const SramLayout& layout, int64_t a) {
    const auto& im = ctx.image;
    const auto& roi = ctx.roi;
    const int64_t w_start = a * floor_div(std::max(roi.w_begin, int64_t{0}), a);
    return {im.ic, aligned_span(w_start, std::min(roi.w_end, im.iw - 1) + 1, im.iw, bw(layout)),
            aligned_span(std::max(roi.h_begin, int64_t{0}), std::min(roi.h_end, im.ih - 1) + 1, im.ih, bh(layout))};
}

Extent3 valid_region(const TileContext& ctx, int64_t a) {
    const auto& im = ctx.image;
    const auto& roi = ctx.roi;
    const int64_t w = std::min(roi.w_end, im.iw - 1) - std::max(roi.w_begin, int64_t{0}) + 1 +
                      (roi.w_begin >= 1 ? modulo(roi.w_begin, a) : 0);
    const int64_t h = std::min(roi.h_end, im.ih - 1) - std::max(roi.h_begin, int64_t{0}) + 1 +
                      (roi.h_begin > 0 && im.ic == 3 ? modulo(roi.h_begin, 2) : 0);
    return {im.ic, w, h};
}

Extent3 round_up_extent(const Extent3& x, const SramLayout& l) {
    return {align_up(x.c, bc(l)), align_up(x.w, bw(l)), align_up(x.h, bh(l))};
}

BlocksWh block_counts_wh(const Extent3& x, const SramLayout& l) { return {ceil_div(x.w, bw(l)), ceil_div(x.h, bh(l))}; }

Extent3 block_counts(const Extent3& x, const SramLayout& l) {
    return {ceil_div(x.c, bc(l)), ceil_div(x.w, bw(l)), ceil_div(x.h, bh(l))};
}

int64_t h_phase(const TileContext& ctx) {
    const int64_t b = ctx.roi.h_begin;
    return 65536 * (b < 0 ? b : (ctx.image.ic == 3 ? modulo(b, 2) : 0));
}

int64_t w_phase(const TileContext& ctx, int64_t a) {
    const int64_t b = ctx.roi.w_begin;
    return 65536 * (b < 0 ? b : modulo(b, a));
}

int64_t h_step(const TileContext& ctx) {
    const int64_t oh = ctx.output.oh;
    return ((ctx.roi.h_end - ctx.roi.h_begin + 1) * 65536 + oh / 2) / oh;
}

int64_t w_step(const TileContext& ctx) {
    const int64_t ow = ctx.output.ow;
    return ((ctx.roi.w_end - ctx.roi.w_begin + 1) * 65536 + ow / 2) / ow;
}

Result<void> emit_stage(const JitMarch& march, const Stage& stage, const TileContext& ctx, const RoiResize& request) {
    const int64_t a = march.alignment;
    const int64_t e = element_bytes(request.mode);
    const auto eb = static_cast<uint8_t>(e);
    const int64_t sram = march.sram_blocks();
    const auto batch = static_cast<int64_t>(request.batch_index);
    JitVector& v = request.inst_vec;
    switch (stage.kind) {
        case StageKind::Load: {
            const SramLayout& l = stage.output;
            const BlocksWh blocks = block_counts_wh(load_extent(ctx, l, a), l);
            const int64_t nw = blocks.w;
            const int64_t nh = blocks.h;
            const Extent3 valid = valid_region(ctx, a);
            t::PyramidLoadParams p{};
            p.with_uv = request.mode == 1 ? 0 : 1;
            p.w_start = a * floor_div(std::max(ctx.roi.w_begin, int64_t{0}), a);
            p.h_start = bh(l) * floor_div(std::max(ctx.roi.h_begin, int64_t{0}), bh(l));
            p.w_start_bytes = p.w_start * e;
            p.destination = t::SramRegion{0, 0, 0, nw * nh, 0, 0, eb};
            p.channels = ctx.image.ic;
            p.valid_w = valid.w;
            p.valid_h = valid.h;
            p.blocks_w = nw;
            p.blocks_h = nh;
            p.blocks_c = 1;
            p.stride_w = nw != 1 ? 1 : 0;
            p.stride_h = nh != 1 ? nw : 0;
            p.stride_c = 0;
            p.batch_index = batch;
            p.mode = request.mode;
            return run_builder(march, p, v, t::pyramid_load_inst_count, t::gen_pyramid_load,
                               {" Not enough capacity for load insts.", "Gen pyramid load inst failed: "}, true);
        }
        case StageKind::TransLayout: {
            const SramLayout& in = stage.input;
            const SramLayout& out = stage.output;
            const Extent3 valid = valid_region(ctx, a);
            const Extent3 dest_blocks = block_counts(valid, out);
            t::TransLayoutParams p{};
            p.batch_index = batch;
            Extent3 dims = dest_blocks;
            if (in == SramLayout::Wc(32, 4)) {
                const Extent3 r = round_up_extent(valid, out);
                dims = {4 * r.c, r.w / 4, r.h};
            }
            p.dim_c = dims.c;
            p.dim_w = dims.w;
            p.dim_h = dims.h;
            p.destination = region_of(dest_blocks, 0, sram, eb, true);
            p.count0 = p.count1 = p.count2 = 1;
            p.source = region_of(block_counts(load_extent(ctx, in, a), in), 0, sram, eb, false);
            return run_builder(march, p, v, t::trans_layout_inst_count, t::gen_trans_layout,
                               {" Not enough capacity for trans insts.", "Gen trans layout inst failed: "}, false);
        }
        case StageKind::Resize: {
            const SramLayout& in = stage.input;
            const SramLayout& out = stage.output;
            const Extent3 valid = valid_region(ctx, a);
            t::AaeResizeParams p{};
            p.y_pad = request.pad_value.y_pad;
            p.uv_pad = request.pad_value.uv_pad;
            p.h_phase = h_phase(ctx);
            p.w_phase = w_phase(ctx, a);
            p.h_step = h_step(ctx);
            p.w_step = w_step(ctx);
            p.interp_mode = request.interp_mode;
            p.pad_mode = request.pad_mode;
            p.batch_index = batch;
            p.oc = ctx.output.oc;
            p.ow = ctx.output.ow;
            p.oh = ctx.output.oh;
            p.output = region_of(block_counts({p.oc, p.ow, p.oh}, out), 0, sram, eb, false);
            p.ic = valid.c;
            p.valid_w = valid.w;
            p.valid_h = valid.h;
            p.input = region_of(block_counts(valid, in), 0, sram, eb, true);
            return run_builder(march, p, v, t::aae_resize_inst_count, t::gen_aae_resize,
                               {" Not enough capacity for aae insts.", "Gen aae roiresize inst failed: "}, false);
        }
        case StageKind::Store: {
            const SramLayout& in = stage.input;
            const Extent3 b = block_counts({ctx.output.oc, ctx.output.ow, ctx.output.oh}, in);
            const t::SramRegion strides = region_of(b, 0, sram, eb, false);
            t::NormalStoreParams p{};
            p.count0 = b.c;
            p.count1 = b.w;
            p.count2 = b.h;
            p.stride0 = strides.c_stride;
            p.stride1 = strides.w_stride;
            p.stride2 = strides.h_stride;
            p.burst0 = 1;
            p.burst1 = 1;
            p.ddr_offset0 = 0;
            p.ddr_offset1 = 0;
            p.bytes = 128 * strides.total;
            p.base_offset = 0;
            p.batch_index = batch;
            p.source = t::SramRegion{0, 0, 0, strides.total, 0, 0, eb};
            return run_builder(march, p, v, t::normal_store_inst_count, t::gen_normal_store,
                               {" Not enough capacity store insts.", "Gen normal store inst failed: "}, false);
        }
    }
    return {};
}

}  // namespace kxrt4_jit::m30_jit
