#include "shared_words.h"
#include "try_inst.h"

namespace kxrt4_jit::target {

using namespace kxrt4_isa;

uint64_t trans_layout_inst_count(const JitMarch& march, const TransLayoutParams&) {
    return march.layout_reset.size() + 8;
}

InstStatus gen_trans_layout(const JitMarch& march, const TransLayoutParams& p, JitVector& v) {
    const uint32_t shared = march.layout_shared_unit;
    const uint32_t unit = march.layout_unit;
    if (p.batch_index == 0) append_all(v, march.layout_reset);
    KX_TRY_INST(begin_word(v, shared));
    KX_TRY_INST(region_word(v, shared, Side::Written, p.destination));
    KX_TRY_INST(dims_word(v, shared, Side::Written, p.dim_c, p.dim_w, p.dim_h));
    KX_TRY_INST(strides_word(v, shared, Side::Written, p.destination));
    KX_TRY_INST(region_word(v, shared, Side::Read, p.source));
    KX_TRY_INST(strides_word(v, shared, Side::Read, p.source));

    NmuInst layout = TransLayout_11::template_word();
    KX_TRY_INST(TransLayout_11::set_bits_4_7(layout, 0));
    KX_TRY_INST(TransLayout_11::set_bits_12_14(layout, 0));
    KX_TRY_INST(TransLayout_11::set_bits_8_11(layout, 0));
    KX_TRY_INST(TransLayout_11::set_bits_16_18(layout, 0));
    TransLayout_11::set_bits_48_50(layout, 0);
    TransLayout_11::set_bits_44_46(layout, 0);
    if (p.dim_c == 1) {
        TransLayout_11::set_bits_0_2(layout, 3);
        TransLayout_11::set_bits_28_30(layout, 1);
        if (march.single_channel_variant_b)
            TransLayout_11::set_bits_40_41(layout, 2);
        else
            TransLayout_11::set_bits_24_25(layout, 2);
    } else {
        TransLayout_11::set_bits_0_2(layout, march.layout_operand);
        TransLayout_11::set_bits_20_22(layout, 4);
    }
    layout.set_unit(unit);
    layout.set_flag(true);
    append(v, layout);

    wait_word(v, unit);
    return {};
}

}  // namespace kxrt4_jit::target
