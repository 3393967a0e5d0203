/*
 * Builds the words the instruction groups have in common and appends them to the caller's vector.
 * Each function starts from a format's template, fills its fields, sets the unit and appends last,
 * so a refused field leaves the vector as it was before the call.
 */
#include "shared_words.h"

#include <bit>

#include "try_inst.h"

namespace kxrt4_jit::target {

using namespace kxrt4_isa;

// No room check: the caller must have reserved space using the group's count query.
void append_all(JitVector& v, std::span<const uint64_t> words) {
    for (uint64_t word : words) v.data[v.size++] = word;
}

InstStatus begin_word(JitVector& v, uint32_t unit) {
    NmuInst w = Any_04::template_word();
    KX_TRY_INST(Any_04::set_bits_32_36(w, 1));
    w.set_unit(unit);
    append(v, w);
    return {};
}

InstStatus region_word(JitVector& v, uint32_t unit, Side side, const SramRegion& r) {
    NmuInst w = Any_01::template_word();
    KX_TRY_INST(Any_01::set_bits_16_31(w, u(r.total)));
    // This setter returns no status, so nothing here reports an elem_bytes that doesn't fit its
    // two bits.
    Any_01::set_bits_48_49(w, r.elem_bytes);
    KX_TRY_INST(Any_01::set_bits_0_15(w, u(r.offset)));
    KX_TRY_INST(Any_01::set_bits_32_47(w, u(r.aux)));
    // Tells whether the total is a power of two: 64 sets the bit, 96 leaves it clear.
    Any_01::set_bit_50(w, r.total > 0 && std::has_single_bit(u(r.total)));
    Any_01::set_bits_54_55(w, static_cast<uint32_t>(side));
    w.set_unit(unit);
    append(v, w);
    return {};
}

// The parameters run c, w, h, but h goes into the lowest field. The counts are stored minus one.
InstStatus dims_word(JitVector& v, uint32_t unit, Side side, int64_t c, int64_t w_count, int64_t h) {
    NmuInst w = Any_02::template_word();
    KX_TRY_INST(Any_02::set_bits_32_45(w, u(c)));
    KX_TRY_INST(Any_02::set_bits_0_11(w, u(h)));
    KX_TRY_INST(Any_02::set_bits_16_27(w, u(w_count)));
    Any_02::set_bits_54_55(w, static_cast<uint32_t>(side));
    w.set_unit(unit);
    append(v, w);
    return {};
}

InstStatus strides_word(JitVector& v, uint32_t unit, Side side, const SramRegion& r) {
    NmuInst w = Any_03::template_word();
    KX_TRY_INST(Any_03::set_bits_32_47(w, u(r.c_stride)));
    KX_TRY_INST(Any_03::set_bits_0_15(w, u(r.h_stride)));
    KX_TRY_INST(Any_03::set_bits_16_31(w, u(r.w_stride)));
    Any_03::set_bits_54_55(w, static_cast<uint32_t>(side));
    w.set_unit(unit);
    append(v, w);
    return {};
}

InstStatus flag_word(JitVector& v, uint32_t unit, uint64_t value) {
    NmuInst w = Any_3f::template_word();
    w.set_unit(unit);
    KX_TRY_INST(Any_3f::set_bits_0_51(w, value));
    // Value 1 closes a bracket and also needs the flag; the opening 0 must not have it.
    if (value == 1) w.set_flag(true);
    append(v, w);
    return {};
}

void wait_word(JitVector& v, uint32_t unit) {
    // The unit is named by a bit, not by set_unit: unit 8 gives 0xF800000000000100, still on the
    // template's own unit.
    append(v, NmuInst(Ctrl_00::template_word().word() | (uint64_t{1} << unit)));
}

InstStatus register_word(JitVector& v, const JitMarch& march, RegisterTemplate t, uint32_t unit, int64_t reg,
                         std::optional<bool> bit52) {
    // Checked before anything is built, so a negative or too large register appends nothing.
    if (reg < 0 || reg >= static_cast<int64_t>(march.register_count)) return InstError(kRegisterCountLine);
    const uint64_t low = u(reg) % 32;
    // Register 37 becomes 5 in the low field with the high flag set. The pair can name registers 0
    // to 63.
    const bool high = reg > 31;
    NmuInst w;
    switch (t) {
        case RegisterTemplate::Load18:
            w = Load_18::template_word();
            Load_18::set_bit_37(w, high);
            KX_TRY_INST(Load_18::set_bits_32_36(w, low));
            // Without a given value the template's bit 52 stays. The store case doesn't look at
            // it.
            if (bit52) Load_18::set_bit_52(w, *bit52);
            break;
        case RegisterTemplate::Load1a:
            w = Load_1a::template_word();
            Load_1a::set_bit_37(w, high);
            KX_TRY_INST(Load_1a::set_bits_32_36(w, low));
            if (bit52) Load_1a::set_bit_52(w, *bit52);
            break;
        case RegisterTemplate::Store18:
            w = Store_18::template_word();
            Store_18::set_bit_37(w, high);
            KX_TRY_INST(Store_18::set_bits_32_36(w, low));
            break;
    }
    w.set_unit(unit);
    append(v, w);
    return {};
}

void push_nop(JitVector& v) { v.data[v.size++] = kFillerWord; }

}  // namespace kxrt4_jit::target
