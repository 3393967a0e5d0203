#include "jit_records.h"

#include <fmt/format.h>

namespace kxrt4_jit {

std::string debug_text(const JitVector& v) {
    return fmt::format("JitVector {{ data: {:#x}, capacity: {}, size: {} }}", reinterpret_cast<uintptr_t>(v.data),
                       v.capacity, v.size);
}

std::string debug_text(const JitImage& v) {
    return fmt::format("JitImage {{ ih: {}, iw: {}, ic: {}, istride: {} }}", v.ih, v.iw, v.ic, v.istride);
}

std::string debug_text(const JitRoi& v) {
    return fmt::format("JitRoi {{ w_begin: {}, h_begin: {}, w_end: {}, h_end: {} }}", v.w_begin, v.h_begin, v.w_end,
                       v.h_end);
}

std::string debug_text(const JitOutput& v) {
    return fmt::format("JitOutput {{ oh: {}, ow: {}, oc: {}, ostride: {} }}", v.oh, v.ow, v.oc, v.ostride);
}

std::string debug_text(const PadValue& v) {
    return fmt::format("PadValue {{ y_pad: {}, uv_pad: {} }}", v.y_pad, v.uv_pad);
}

std::string debug_text(const RoiResize& v) {
    return fmt::format(
        "RoiResize {{ inst_vec: {}, image: {}, roi: {}, output: {}, mode: ImageConvertMode({}), "
        "interp_mode: InterpMode({}), pad_mode: PadMode({}), pad_value: {}, batch_index: {} }}",
        debug_text(v.inst_vec), debug_text(v.image), debug_text(v.roi), debug_text(v.output), v.mode, v.interp_mode,
        v.pad_mode, debug_text(v.pad_value), v.batch_index);
}

}  // namespace kxrt4_jit
