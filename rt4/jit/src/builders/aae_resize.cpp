/*
 * Emits the resize group: a shared unit first gets the begin word and the region, dimensions and
 * strides of the written and then the read side, after which the resize unit gets phase, fraction,
 * step and the resize word. A wait on the resize unit closes the group. The reset words go in
 * front for batch 0 only. The first refused field ends the emission with its error.
 */
#include "shared_words.h"
#include "try_inst.h"

namespace kxrt4_jit::target {

using namespace kxrt4_isa;

// Twelve words are one begin, six for the two sides, four for the resize unit and one wait. The
// reset words are counted for every batch, so for batches after 0 this is an upper bound.
uint64_t aae_resize_inst_count(const JitMarch& march, const AaeResizeParams&) {
    return march.resize_reset.size() + 12;
}

InstStatus gen_aae_resize(const JitMarch& march, const AaeResizeParams& p, JitVector& v) {
    const uint32_t shared = march.resize_shared_unit;
    const uint32_t unit = march.resize_unit;
    if (p.batch_index == 0) append_all(v, march.resize_reset);
    KX_TRY_INST(begin_word(v, shared));
    KX_TRY_INST(region_word(v, shared, Side::Written, p.output));
    KX_TRY_INST(dims_word(v, shared, Side::Written, p.oc, p.ow, p.oh));
    KX_TRY_INST(strides_word(v, shared, Side::Written, p.output));
    KX_TRY_INST(region_word(v, shared, Side::Read, p.input));
    KX_TRY_INST(dims_word(v, shared, Side::Read, p.ic, p.valid_w, p.valid_h));
    KX_TRY_INST(strides_word(v, shared, Side::Read, p.input));

    // Phases and steps are 16.16 fixed point: integer parts by arithmetic
    // shift, fractions by the low 16 bits, so a negative start stays exact.
    NmuInst phase = Aae_12::template_word();
    // For a phase of -0.5, which is -32768, the shift gives -1 and the low bits give 0x8000: -1 +
    // 0.5. Both words are needed to carry the value.
    KX_TRY_INST(Aae_12::set_bits_16_31(phase, p.h_phase >> 16));
    KX_TRY_INST(Aae_12::set_bits_0_15(phase, p.w_phase >> 16));
    phase.set_unit(unit);
    append(v, phase);

    NmuInst fraction = Aae_13::template_word();
    KX_TRY_INST(Aae_13::set_bits_16_31(fraction, static_cast<uint64_t>(p.h_phase & 0xFFFF)));
    KX_TRY_INST(Aae_13::set_bits_0_15(fraction, static_cast<uint64_t>(p.w_phase & 0xFFFF)));
    fraction.set_unit(unit);
    append(v, fraction);

    NmuInst step = Aae_11::template_word();
    // The integer parts of the steps go into signed nine-bit fields, from -256 to 255.
    KX_TRY_INST(Aae_11::set_bits_42_50(step, p.h_step >> 16));
    KX_TRY_INST(Aae_11::set_bits_32_40(step, p.w_step >> 16));
    KX_TRY_INST(Aae_11::set_bits_16_31(step, static_cast<uint64_t>(p.h_step & 0xFFFF)));
    KX_TRY_INST(Aae_11::set_bits_0_15(step, static_cast<uint64_t>(p.w_step & 0xFFFF)));
    step.set_unit(unit);
    append(v, step);

    NmuInst resize = Aae_14::template_word();
    Aae_14::set_bit_17(resize, true);
    // Pad mode 0 sets bit 16 and leaves both pad bytes at the template's value; any other mode
    // clears it and writes them.
    Aae_14::set_bit_16(resize, p.pad_mode == 0);
    if (p.pad_mode != 0) {
        KX_TRY_INST(Aae_14::set_bits_8_15(resize, p.uv_pad));
        KX_TRY_INST(Aae_14::set_bits_0_7(resize, p.y_pad));
    }
    Aae_14::set_bit_23(resize, true);
    Aae_14::set_bit_21(resize, true);
    Aae_14::set_bit_19(resize, false);
    Aae_14::set_bit_20(resize, false);
    Aae_14::set_bit_22(resize, p.interp_mode == 1);
    resize.set_unit(unit);
    // Only the last word before the wait carries the flag.
    resize.set_flag(true);
    append(v, resize);

    wait_word(v, unit);
    return {};
}

}  // namespace kxrt4_jit::target
