/*
 * Emits the load group on the load unit: the SRAM region to write, valid size, block counts and
 * strides, one or two pairs of register words, the start position, an extra word for modes 2 to 5
 * and the column word. The word count depends on mode and flag_bracket, so the count query and the
 * emitter must be changed together.
 */
#include "shared_words.h"
#include "try_inst.h"

namespace kxrt4_jit::target {

using namespace kxrt4_isa;

namespace {
bool is_wide(uint32_t mode) { return mode >= 2 && mode <= 5; }
}  // namespace

// Mode 1 has one register pair instead of two and so needs two words less. Mode 3 without the
// bracket gives 14 - 2 + 1 = 13 words plus the reset words, which are counted for every batch.
uint64_t pyramid_load_inst_count(const JitMarch& march, const PyramidLoadParams& p) {
    return march.load_reset.size() + (p.mode == 1 ? 12 : 14) - (march.flag_bracket ? 0 : 2) + (is_wide(p.mode) ? 1 : 0);
}

InstStatus gen_pyramid_load(const JitMarch& march, const PyramidLoadParams& p, JitVector& v) {
    constexpr uint32_t unit = kLoadUnit;
    const bool bracket = march.flag_bracket;
    if (p.batch_index == 0) append_all(v, march.load_reset);
    if (bracket) KX_TRY_INST(flag_word(v, unit, 0));
    KX_TRY_INST(begin_word(v, unit));
    KX_TRY_INST(region_word(v, unit, Side::Written, p.destination));

    NmuInst valid = Load_06::template_word();
    KX_TRY_INST(Load_06::set_bits_32_33(valid, 1));
    // Height goes into the low field here, while the block counts and strides below put width
    // there.
    KX_TRY_INST(Load_06::set_bits_0_11(valid, u(p.valid_h)));
    KX_TRY_INST(Load_06::set_bits_16_27(valid, u(p.valid_w)));
    valid.set_unit(unit);
    append(v, valid);

    NmuInst counts = LoadStore_10::template_word();
    KX_TRY_INST(LoadStore_10::set_bits_0_12(counts, u(p.blocks_w)));
    KX_TRY_INST(LoadStore_10::set_bits_16_28(counts, u(p.blocks_h)));
    KX_TRY_INST(LoadStore_10::set_bits_32_44(counts, u(p.blocks_c)));
    counts.set_unit(unit);
    append(v, counts);

    NmuInst strides = LoadStore_11::template_word();
    KX_TRY_INST(LoadStore_11::set_bits_0_15(strides, u(p.stride_w)));
    KX_TRY_INST(LoadStore_11::set_bits_16_31(strides, u(p.stride_h)));
    KX_TRY_INST(LoadStore_11::set_bits_32_47(strides, u(p.stride_c)));
    strides.set_unit(unit);
    append(v, strides);

    const int64_t base = 5 * p.batch_index;
    // Batch 0 uses registers 2 to 5 and batch 1 uses 7 to 10; 6 and 11 belong to the store. Bit 52
    // is false for the first pair and true for the second.
    KX_TRY_INST(register_word(v, march, RegisterTemplate::Load18, unit, base + 2, false));
    KX_TRY_INST(register_word(v, march, RegisterTemplate::Load1a, unit, base + 3, false));
    if (p.mode != 1) {
        // The chroma plane of the image.
        KX_TRY_INST(register_word(v, march, RegisterTemplate::Load18, unit, base + 4, true));
        KX_TRY_INST(register_word(v, march, RegisterTemplate::Load1a, unit, base + 5, true));
    }

    NmuInst start = Load_17::template_word();
    KX_TRY_INST(Load_17::set_bits_32_44(start, u(p.h_start)));
    // The start column is written only when with_uv is set; the start row always is.
    KX_TRY_INST(Load_17::set_bits_0_26(start, p.with_uv != 0 ? p.w_start : 0));
    Load_17::set_bit_45(start, true);
    start.set_unit(unit);
    append(v, start);

    if (is_wide(p.mode)) {
        NmuInst mode = Load_31::template_word();
        Load_31::set_bit_4(mode, true);
        // Bits 6..7 and bit 8 tell the four modes apart: mode 2 gives 1 and true, 3 gives 2 and
        // true, 4 gives 1 and false, 5 gives 2 and false.
        Load_31::set_bits_6_7(mode, p.mode == 2 || p.mode == 4 ? 1 : 2);
        Load_31::set_bit_8(mode, p.mode == 2 || p.mode == 3);
        mode.set_unit(unit);
        append(v, mode);
    }

    NmuInst column = Load_15::template_word();
    KX_TRY_INST(Load_15::set_bits_0_26(column, p.w_start_bytes));
    KX_TRY_INST(Load_15::set_bits_34_36(column, 0));
    Load_15::set_bits_38_40(column, p.mode == 1 ? 3 : 2);
    Load_15::set_bits_32_33(column, 2);
    Load_15::set_bits_50_51(column, 0);
    column.set_unit(unit);
    // Without a bracket the column word has to carry the closing flag.
    if (!bracket) column.set_flag(true);
    append(v, column);

    if (bracket) KX_TRY_INST(flag_word(v, unit, 1));
    wait_word(v, unit);
    return {};
}

}  // namespace kxrt4_jit::target
