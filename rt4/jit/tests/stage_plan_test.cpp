// Stage geometry and emission: block counts, phases, the parameters that
// reach the instruction words, and the room checked before each group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders/builders.h"
#include "kxrt4_isa/nmu_formats.hpp"
#include "stage_plan.h"

namespace kxrt4_jit::m30_jit {
namespace {

using kxrt4::TargetFamily;
using namespace kxrt4_isa;

// The context takes the output before the region, the reverse of the parameters here. Both structs
// have four fields, so swapped brace lists could compile unnoticed.
TileContext context(JitImage image, JitRoi roi, JitOutput output) { return {image, output, roi}; }

const JitImage kNv12{480, 640, 3, 640};
const JitRoi kWhole{0, 0, 639, 479};
const JitOutput kHalf{240, 320, 3, 320};

TEST(JitStagePlan, LayoutsPerMode) {
    for (ImageConvertMode mode : {0u, 1u, 2u, 3u, 4u, 5u}) {
        auto plan = stage_plan(mode);
        ASSERT_TRUE(plan);
        const auto& s = plan.value();
        EXPECT_EQ(s[0].input, SramLayout::Ddr());
        // Each stage must read the layout that the one before it wrote, or the data would be taken
        // apart in the wrong order.
        EXPECT_EQ(s[0].output, s[1].input);
        EXPECT_EQ(s[2].input, s[1].output);
        EXPECT_EQ(s[3].input, s[2].output);
        // The resize works on blocks 16 columns wide in modes 0 and 1, and 8 wide from mode 2 up.
        const SramLayout resized = mode >= 2 ? SramLayout::Hwc(2, 8, 4) : SramLayout::Hwc(2, 16, 4);
        EXPECT_EQ(s[1].output, resized);
    }
    EXPECT_EQ(stage_plan(1).value()[0].output, SramLayout::Wc(32, 4));
    auto refused = stage_plan(6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unsupported ImageConvertMode");
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InternalError);
}

TEST(JitStagePlan, BlockSizesOfLayouts) {
    // A dimension that occurs twice in a layout is multiplied: the two w parts 8 and 2 make 16
    // columns. Wc has no h part and counts as one row, while Ddr has no blocks at all and answers
    // with an error.
    const SramLayout whwc = SramLayout::Whwc(8, 2, 2, 4);
    EXPECT_EQ(whwc.block_w().value(), 16);
    EXPECT_EQ(whwc.block_h().value(), 2);
    EXPECT_EQ(whwc.block_c().value(), 4);
    const SramLayout whc = SramLayout::Whc(8, 2, 4);
    EXPECT_EQ(whc.block_w().value(), 8);
    EXPECT_EQ(whc.block_h().value(), 2);
    EXPECT_EQ(SramLayout::Wc(32, 4).block_h().value(), 1);
    EXPECT_EQ(SramLayout::Hwc(2, 16, 4).block_w().value(), 16);
    EXPECT_EQ(SramLayout::Ddr().block_h().error().message(), "Cannot get h.");
    EXPECT_EQ(SramLayout::Ddr().block_w().error().message(), "Cannot get w.");
    EXPECT_EQ(SramLayout::Ddr().block_c().error().status(), kxrt4::Status::InvalidArgument);
}

TEST(JitStagePlan, AlignedSpan) {
    struct Case {
        int64_t begin, end, size, d, span;
    };
    // The end is exclusive here, unlike in a region. Both ends are first clipped to [0, size],
    // then begin is rounded down and end up to a multiple of d. For 600 to 700 in 630 columns the
    // end becomes 630, and 592 to 640 gives 48. For -20 to 10 the result is 0 to 16.
    const Case cases[] = {
        {0, 640, 640, 16, 640},  {64, 640, 640, 16, 576}, {5, 11, 640, 16, 16},
        {-20, 10, 640, 16, 16},  {600, 700, 630, 16, 48}, {3, 5, 480, 2, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(aligned_span(c.begin, c.end, c.size, c.d), c.span) << c.begin;
}

TEST(JitStagePlan, WholeNv12Image) {
    const auto ctx = context(kNv12, kWhole, kHalf);
    const SramLayout loaded = SramLayout::Whwc(8, 2, 2, 4);
    const Extent3 extent = load_extent(ctx, loaded, 32);
    EXPECT_EQ(extent, (Extent3{3, 640, 480}));
    const BlocksWh in = block_counts_wh(extent, loaded);
    // 640 / 16 = 40 blocks across and 480 / 2 = 240 down make 9600.
    EXPECT_EQ(in.w * in.h, 9600);
    // Extents are ordered channels, width, height. Three channels still take one whole block of
    // four.
    EXPECT_EQ(block_counts({3, 320, 240}, SramLayout::Hwc(2, 16, 4)), (Extent3{1, 20, 120}));
    EXPECT_EQ(valid_region(ctx, 32), (Extent3{3, 640, 480}));
    EXPECT_EQ(h_phase(ctx), 0);
    EXPECT_EQ(w_phase(ctx, 32), 0);
    // Steps are in 1/65536 of a pixel: 480 rows into 240 is 2 * 65536. The half output added for
    // rounding disappears in the integer division.
    EXPECT_EQ(h_step(ctx), 131072);
    EXPECT_EQ(w_step(ctx), 131072);
}

TEST(JitStagePlan, StartOffsetsAndPhases) {
    // A region at column 70 with alignment 64 loads from column 64.
    auto ctx = context(kNv12, {70, 0, 639, 479}, kHalf);
    // The load begins 70 - 64 = 6 columns early. The resize skips them through the phase, and the
    // valid width has to include them: 570 + 6 = 576.
    EXPECT_EQ(w_phase(ctx, 64), 6 * 65536);
    EXPECT_EQ(valid_region(ctx, 64).w, 639 - 70 + 1 + 6);
    EXPECT_EQ(load_extent(ctx, SramLayout::Whwc(8, 2, 2, 4), 64).w, 576);
    // NV12 rows come in pairs: an odd start row is a phase of one row.
    ctx = context(kNv12, {0, 5, 639, 479}, kHalf);
    EXPECT_EQ(h_phase(ctx), 65536);
    EXPECT_EQ(valid_region(ctx, 64).h, 479 - 5 + 1 + 1);
    ctx = context({480, 640, 1, 640}, {0, 5, 639, 479}, kHalf);
    // A one-plane image has no row pairs, so the load can start at row 5 itself and nothing is
    // left for the phase.
    EXPECT_EQ(h_phase(ctx), 0);
    EXPECT_EQ(valid_region(ctx, 64).h, 479 - 5 + 1);
    // Above the image: the load starts at row 0 and the resize pads.
    ctx = context(kNv12, {-10, -3, 5, 479}, kHalf);
    // A negative phase tells how far before the loaded data the region begins. Only columns 0 to 5
    // exist in the image, which leaves a valid width of 6.
    EXPECT_EQ(h_phase(ctx), -3 * 65536);
    EXPECT_EQ(w_phase(ctx, 64), -10 * 65536);
    EXPECT_EQ(load_extent(ctx, SramLayout::Whwc(8, 2, 2, 4), 64).h, 480);
    EXPECT_EQ(valid_region(ctx, 64).w, 6);
}

// Members are initialised in declaration order, so words must stay above v, which takes its
// address.
struct Emitted {
    std::vector<uint64_t> words = std::vector<uint64_t>(1024, 0);
    JitVector v{words.data(), 1024, 0};
};

RoiResize request(JitVector& v, JitImage image, JitRoi roi, JitOutput output, ImageConvertMode mode) {
    return RoiResize{v, image, roi, output, mode, 0, 1, PadValue{0, -128}, 0};
}

// The first word of a format in the words emitted, searching from `from`.
NmuInst find(const std::vector<uint64_t>& words, uint64_t size, FormatId id, uint64_t from = 0) {
    // The search ends at the emitted size because the zero words behind it are not part of the
    // program. Callers pass the reset length as `from`, so that a reset word of the same format is
    // not taken for the stage's own.
    for (uint64_t i = from; i < size; ++i)
        if (matches(id, NmuInst(words[i]))) return NmuInst(words[i]);
    // Does not stop the test: the caller goes on with an empty word, so its field checks may fail
    // as well.
    ADD_FAILURE() << "no word of format " << format_spec(id).name;
    return {};
}

TEST(JitStagePlan, LoadStageParameters) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30p);
    Emitted e;
    // Column 70 and row 5 are both unaligned, so the start fields must show the rounded values 64
    // and 4, and the valid size must grow by the 6 columns and 1 row before the region.
    const auto r = request(e.v, kNv12, {70, 5, 639, 479}, kHalf, 0);
    const auto plan = stage_plan(0).value();
    ASSERT_TRUE(emit_stage(march, plan[0], {r.image, r.output, r.roi}, r));
    EXPECT_EQ(e.v.size, march.load_reset.size() + 12);
    const NmuInst start = find(e.words, e.v.size, FormatId::Load_17, march.load_reset.size());
    EXPECT_EQ(Load_17::get_bits_32_44(start), 4u);   // h_start: whole row pairs
    EXPECT_EQ(Load_17::get_bits_0_26(start), 64);    // w_start: whole alignment steps
    const NmuInst valid = find(e.words, e.v.size, FormatId::Load_06, march.load_reset.size());
    EXPECT_EQ(Load_06::get_bits_16_27(valid), 639u - 70 + 1 + 6);
    EXPECT_EQ(Load_06::get_bits_0_11(valid), 479u - 5 + 1 + 1);
}

TEST(JitStagePlan, OnePlaneLayoutChangeGetsElementDims) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m31);
    const JitImage gray{480, 640, 1, 640};
    const JitOutput out{240, 320, 1, 320};
    for (ImageConvertMode mode : {0u, 1u}) {
        Emitted e;
        const JitImage image = mode == 0 ? kNv12 : gray;
        const auto r = request(e.v, image, kWhole, mode == 0 ? kHalf : out, mode);
        const auto plan = stage_plan(mode).value();
        ASSERT_TRUE(emit_stage(march, plan[1], {r.image, r.output, r.roi}, r));
        const NmuInst dims = find(e.words, e.v.size, FormatId::Any_02, march.layout_reset.size());
        // In mode 1 the single channel is rounded up to 4, so the dimensions are 4 * 4 = 16, 640 /
        // 4 = 160 and 480. Mode 0 passes block counts instead: 1, 640 / 16 = 40 and 480 / 2 = 240.
        if (mode == 1) {
            // {4 * C', W' / 4, H'} of the valid region rounded to Hwc {2, 16, 4}.
            EXPECT_EQ(Any_02::get_bits_32_45(dims), 16u);
            EXPECT_EQ(Any_02::get_bits_16_27(dims), 160u);
            EXPECT_EQ(Any_02::get_bits_0_11(dims), 480u);
        } else {
            EXPECT_EQ(Any_02::get_bits_32_45(dims), 1u);
            EXPECT_EQ(Any_02::get_bits_16_27(dims), 40u);
            EXPECT_EQ(Any_02::get_bits_0_11(dims), 240u);
        }
        // The changed layout is written at the end of SRAM.
        const NmuInst region = find(e.words, e.v.size, FormatId::Any_01, march.layout_reset.size());
        const uint64_t total = Any_01::get_bits_16_31(region);
        // The m31 has 32768 blocks, so starting at 32768 less the total makes the result end
        // exactly at the last one.
        EXPECT_EQ(Any_01::get_bits_0_15(region), 32768 - total);
    }
}

TEST(JitStagePlan, RoomIsCheckedBeforeEachGroup) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30g);
    const auto plan = stage_plan(0).value();
    const uint64_t load = march.load_reset.size() + 14;
    // Room for the whole load and five words more, fewer than the 21 the layout change asks for.
    // The check covers the group at once, so none of its words is written.
    std::vector<uint64_t> words(load + 5, 0);
    JitVector v{words.data(), words.size(), 0};
    const auto r = request(v, kNv12, kWhole, kHalf, 0);
    const TileContext ctx{r.image, r.output, r.roi};
    ASSERT_TRUE(emit_stage(march, plan[0], ctx, r));
    ASSERT_EQ(v.size, load);
    auto refused = emit_stage(march, plan[1], ctx, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              std::to_string(load) + " + 21 > " + std::to_string(load + 5) + " Not enough capacity for trans insts.");
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InternalError);
    EXPECT_EQ(v.size, load);  // the load words stay

    std::vector<uint64_t> none(4, 0);
    JitVector small{none.data(), none.size(), 0};
    // Differs from r only in the vector, so the same context serves both.
    const auto r2 = request(small, kNv12, kWhole, kHalf, 0);
    refused = emit_stage(march, plan[0], ctx, r2);
    ASSERT_FALSE(refused);
    // The leading space belongs to the load message; the one for the layout change has none.
    EXPECT_EQ(refused.error().message(), " 0 + 46 > 4 Not enough capacity for load insts.");
}

TEST(JitStagePlan, BuilderFailureNamesTheStage) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30g);
    Emitted e;
    RoiResize r = request(e.v, kNv12, kWhole, kHalf, 0);
    // 300 is more than eight bits can hold. The resize stage is the one given the pad values, and
    // it puts its own name in front of the builder's message.
    r.pad_value = {300, 0};
    const auto plan = stage_plan(0).value();
    auto refused = emit_stage(march, plan[2], {r.image, r.output, r.roi}, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Gen aae roiresize inst failed: Bad inst in line = 38357");
}

}  // namespace
}  // namespace kxrt4_jit::m30_jit
