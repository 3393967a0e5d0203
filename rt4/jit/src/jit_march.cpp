#include "jit_march.h"

#include "march_params.hpp"

namespace kxrt4_jit {

JitMarch JitMarch::ForFamily(kxrt4::TargetFamily family) {
    const auto& hw = kxrt4::MarchHwParams::ForFamily(family);
    const auto& isa = kxrt4::MarchInstGenParams::ForFamily(family);
    return JitMarch{family,
                    static_cast<int64_t>(hw.BusWordSize()),
                    hw.SramSize(),
                    hw.RegisterCount(),
                    isa.load_store_mode != 0,
                    isa.trans_layout_unit,
                    isa.trans_layout_mode != 0,
                    isa.common_queue,
                    isa.trans_layout_queue,
                    isa.common_sync_id,
                    isa.aae_resize_sync_id,
                    isa.PyramidLoadPrologue,
                    isa.TransLayoutPrologue,
                    isa.AaeResizePrologue,
                    isa.NormalStorePrologue};
}

std::optional<JitMarch> JitMarch::Current() {
    if (!kxrt4::march_slots_filled()) return std::nullopt;
    return ForFamily(kxrt4::MarchHwParams::Get().Family());
}

}  // namespace kxrt4_jit
