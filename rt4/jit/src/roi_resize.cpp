#include "roi_resize.h"

#include <fmt/format.h>

#include "builders/builders.h"

namespace kxrt4_jit::m30_jit {

using kxrt4::Status;
using namespace target_names;

namespace {

AnyError invalid(std::string message,
                 kxrt4::source_location location = kxrt4::source_location::current()) {
    return kxrt4::make_logged_error(Status::InvalidArgument, kJit, std::move(message), location);
}

std::string roi_text(const JitRoi& r) { return fmt::format("{}, {}, {}, {}", r.w_begin, r.h_begin, r.w_end, r.h_end); }

Result<void> check_sizes(const RoiResize& request) {
    const JitRoi& roi = request.roi;
    const JitOutput& out = request.output;
    const int64_t rh = roi.h_end - roi.h_begin + 1;
    const int64_t rw = roi.w_end - roi.w_begin + 1;
    const bool wide = element_bytes(request.mode) == 2;
    const int64_t max_w = wide ? 2048 : 4096;
    if (rh < 2 || rh > 4096 || rw < 2 || rw > max_w) {
        if (wide)
            return invalid("Invalid roi, roi_size_h must be in the range of [2, 4096], and roi_size_w must be in the "
                           "range of [2, 2048], but get roi(" +
                           roi_text(roi) + ")");
        return invalid("Invalid roi, roi_size_h and roi_size_w must be in the range of [2, 4096], but get roi(" +
                       roi_text(roi) + ")");
    }
    const int64_t hs = (rh * 65536 + out.oh / 2) / out.oh;
    const int64_t ws = (rw * 65536 + out.ow / 2) / out.ow;
    const int64_t max_step = wide ? 327024 : 229376;
    if (hs > max_step || ws > max_step)
        return invalid(fmt::format("Invalid roi, step = (roi * 2^16 + output / 2) / output must be in the range of (0, "
                                   "3.5 * 2^16], but get h_step: {}, w_step: {}, from roi({}) and output(h={}, w={})",
                                   hs, ws, roi_text(roi), out.oh, out.ow));
    return {};
}

Result<void> check_sram(const JitMarch& march, const std::array<Stage, 4>& plan, const TileContext& ctx) {
    const BlocksWh in = block_counts_wh(load_extent(ctx, plan[0].output, march.alignment), plan[0].output);
    const Extent3 out = block_counts({ctx.output.oc, ctx.output.ow, ctx.output.oh}, plan[3].input);
    const int64_t blocks = in.w * in.h + out.c * out.w * out.h;
    if (blocks < 0 || static_cast<uint64_t>(blocks) > march.sram_size / 128)
        return kxrt4::make_logged_error(Status::NotImplemented, kTile,
                                        "Roi and output sizes exceed SRAM limit, currently not supported for tiling");
    return {};
}

Result<void> generate_unwrapped(const JitMarch& march, const RoiResize& request) {
    if (auto checked = validate(march, request); !checked) return checked;
    if (auto checked = check_sizes(request); !checked) return checked;
    auto plan = stage_plan(request.mode);
    if (!plan) return plan.take_error();
    const TileContext ctx{request.image, request.output, request.roi};
    if (auto fits = check_sram(march, plan.value(), ctx); !fits) return fits;
    for (const Stage& stage : plan.value())
        if (auto emitted = emit_stage(march, stage, ctx, request); !emitted) return emitted;
    if (request.inst_vec.size == 0) return invalid("Gen roiresize insts size is 0");
    return {};
}

}  // namespace

Result<void> validate(const JitMarch& march, const RoiResize& request) {
    const int64_t a = march.alignment;
    const JitImage& im = request.image;
    const JitRoi& roi = request.roi;
    const JitOutput& out = request.output;
    if (im.istride < a || im.istride > 262144 || im.istride % a != 0)
        return invalid(fmt::format("Invalid image, stride must be in the range of [{}, 262144] and multiple of {}, but "
                                   "get image stride = {}",
                                   a, a, im.istride));
    if (out.oh < 2 || out.oh > 4096 || out.ow < 2 || out.ow > 4096)
        return invalid(fmt::format("Invalid output, height and width must be in the range of [2, 4096], but get output "
                                   "height = {}, width = {}",
                                   out.oh, out.ow));
    if (roi.h_begin >= 8192)
        return invalid(fmt::format("Invalid roi, pyramid start line must be within [0, 8191], but get roi.h_begin {}",
                                   roi.h_begin));
    if (!(roi.h_begin < roi.h_end && roi.w_begin < roi.w_end))
        return invalid("Invalid roi, begin must be less than end, but get roi(" + roi_text(roi) + ").");
    if (roi.w_end < 1 || roi.h_end < 1 || roi.h_begin >= im.ih || roi.w_begin >= im.iw)
        return invalid(fmt::format("Invalid roi, part of the roi must be inside the image, but get image width = {}, "
                                   "image height = {}, roi({}).",
                                   im.iw, im.ih, roi_text(roi)));
    return {};
}

Result<void> generate(const JitMarch& march, const RoiResize& request) {
    auto done = generate_unwrapped(march, request);
    if (done) return done;
    return kxrt4::make_logged_error(Status::InvalidArgument, kJit,
                                    "Roiresize fails with the following parameter: " + debug_text(request) +
                                        ", reason: " + done.error().message());
}

Result<void> push_filler(JitVector& v) {
    if (v.capacity < v.size + 1)
        return kxrt4::make_logged_error(Status::InternalError, kUtil, "Not enough capacity for add insts.");
    target::push_nop(v);
    return {};
}

}  // namespace kxrt4_jit::m30_jit
