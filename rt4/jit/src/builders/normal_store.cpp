/*
 * Emits the store group on the store unit: the SRAM region to read, then counts, strides, sizes
 * and offsets, the register word and finally the address word. With flag_bracket the group is
 * enclosed by two flag words; without it the address word carries the closing flag itself. A wait
 * on the same unit ends the group.
 */
#include "shared_words.h"
#include "try_inst.h"

namespace kxrt4_jit::target {

using namespace kxrt4_isa;


// Nine words without the bracket, plus its two flag words. The reset words are included for every
// batch, though only batch 0 emits them.
uint64_t normal_store_inst_count(const JitMarch& march, const NormalStoreParams&) {
    return march.store_reset.size() + (march.flag_bracket ? 11 : 9);
}

InstStatus gen_normal_store(const JitMarch& march, const NormalStoreParams& p, JitVector& v) {
    constexpr uint32_t unit = kStoreUnit;
    const bool bracket = march.flag_bracket;
    if (p.batch_index == 0) append_all(v, march.store_reset);
    if (bracket) KX_TRY_INST(flag_word(v, unit, 0));
    KX_TRY_INST(begin_word(v, unit));
    KX_TRY_INST(region_word(v, unit, Side::Read, p.source));

    NmuInst counts = LoadStore_10::template_word();
    KX_TRY_INST(LoadStore_10::set_bits_0_12(counts, u(p.count0)));
    KX_TRY_INST(LoadStore_10::set_bits_16_28(counts, u(p.count1)));
    KX_TRY_INST(LoadStore_10::set_bits_32_44(counts, u(p.count2)));
    counts.set_unit(unit);
    append(v, counts);

    NmuInst strides = LoadStore_11::template_word();
    KX_TRY_INST(LoadStore_11::set_bits_0_15(strides, u(p.stride0)));
    KX_TRY_INST(LoadStore_11::set_bits_16_31(strides, u(p.stride1)));
    KX_TRY_INST(LoadStore_11::set_bits_32_47(strides, u(p.stride2)));
    strides.set_unit(unit);
    append(v, strides);

    NmuInst size = LoadStore_12::template_word();
    // Stored as bytes / 32 - 1, so 32 bytes become 0.
    KX_TRY_INST(LoadStore_12::set_bits_32_50(size, u(p.bytes)));
    KX_TRY_INST(LoadStore_12::set_bits_0_12(size, u(p.burst0)));
    KX_TRY_INST(LoadStore_12::set_bits_16_28(size, u(p.burst1)));
    size.set_unit(unit);
    append(v, size);

    NmuInst offsets = LoadStore_13::template_word();
    KX_TRY_INST(LoadStore_13::set_bits_0_25(offsets, u(p.ddr_offset0)));
    KX_TRY_INST(LoadStore_13::set_bits_26_51(offsets, u(p.ddr_offset1)));
    offsets.set_unit(unit);
    append(v, offsets);

    // Each batch owns five registers: the load takes 5b + 2 to 5b + 5 and the store 5b + 6. Batch
    // 0 stores through register 6 and batch 1 through 11.
    KX_TRY_INST(register_word(v, march, RegisterTemplate::Store18, unit, 5 * p.batch_index + 6));

    NmuInst address = Store_15::template_word();
    // Passed without u() because this offset is signed; the field counts units of 32.
    KX_TRY_INST(Store_15::set_bits_0_26(address, p.base_offset));
    KX_TRY_INST(Store_15::set_bits_34_36(address, 0));
    Store_15::set_bits_38_40(address, 0);
    Store_15::set_bits_32_33(address, 2);
    Store_15::set_bit_37(address, true);
    address.set_unit(unit);
    // Exactly one word closes the group with the flag: this one, or the second flag word when
    // there is a bracket.
    if (!bracket) address.set_flag(true);
    append(v, address);

    if (bracket) KX_TRY_INST(flag_word(v, unit, 1));
    wait_word(v, unit);
    return {};
}

}  // namespace kxrt4_jit::target
