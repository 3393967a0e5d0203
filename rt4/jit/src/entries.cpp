#include "entries.h"

#include "panic.hpp"
#include "roi_resize.h"

namespace kxrt4_jit {

namespace {

constexpr int32_t kFailed = KXRT4_STATUS_BAD_DATA;

JitMarch process_march() {
    auto march = JitMarch::Current();
    if (!march) kxrt4::panic("The NMU march is read before an instance fixed it");
    return *march;
}

// Fills the rest of the buffer with filler words, so that the program the
// NMU runs is the whole buffer.
int32_t fill_to_capacity(JitVector& v) {
    while (v.size < v.capacity)
        if (!m30_jit::push_filler(v)) return kFailed;
    return KXRT4_STATUS_OK;
}

}  // namespace

int32_t kxrt4_jit_roi_resize(JitVector* inst_vec, const JitImage* image, const JitRoi* roi, const JitOutput* output,
                             uint32_t mode, uint32_t interp_mode, uint32_t pad_mode, PadValue pad_value) {
    return kxrt4::guard([&]() -> Kxrt4Status {
        if (!inst_vec || !image || !roi || !output) return kFailed;
        const JitMarch march = process_march();
        const RoiResize request{*inst_vec, *image, *roi, *output, mode, interp_mode, pad_mode, pad_value, 0};
        if (!m30_jit::generate(march, request)) return kFailed;
        return fill_to_capacity(*inst_vec);
    });
}

int32_t kxrt4_jit_batch_roi_resize(JitVector* inst_vec, const JitImage* images, const JitRoi* rois,
                                   const JitOutput* output, uint32_t mode, uint32_t interp_mode, uint32_t pad_mode,
                                   PadValue pad_value, uint64_t batch) {
    return kxrt4::guard([&]() -> Kxrt4Status {
        if (!inst_vec || !output || (batch > 0 && (!images || !rois))) return kFailed;
        const JitMarch march = process_march();
        for (uint64_t i = 0; i < batch; ++i) {
            const RoiResize request{*inst_vec, images[i], rois[i], *output, mode, interp_mode, pad_mode, pad_value, i};
            if (!m30_jit::generate(march, request)) return kFailed;
        }
        return fill_to_capacity(*inst_vec);
    });
}

int32_t kxrt4_jit_pad_even(JitVector* inst_vec) {
    return kxrt4::guard([&]() -> Kxrt4Status {
        if (!inst_vec) return kFailed;
        if ((inst_vec->size & 1) == 0) return KXRT4_STATUS_OK;
        return m30_jit::push_filler(*inst_vec) ? KXRT4_STATUS_OK : kFailed;
    });
}

int32_t kxrt4_jit_pad_two(JitVector* inst_vec) {
    return kxrt4::guard([&]() -> Kxrt4Status {
        if (!inst_vec) return kFailed;
        const bool first = static_cast<bool>(m30_jit::push_filler(*inst_vec));
        const bool second = static_cast<bool>(m30_jit::push_filler(*inst_vec));
        return first && second ? KXRT4_STATUS_OK : kFailed;
    });
}

}  // namespace kxrt4_jit
