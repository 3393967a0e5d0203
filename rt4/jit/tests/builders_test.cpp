// The instruction words of the four groups, worked out by hand per march
// family, and the refusals of out-of-range fields.
#include <gtest/gtest.h>

#include <vector>

#include "builders/builders.h"

namespace kxrt4_jit::target {
namespace {

using kxrt4::TargetFamily;

struct Buffer {
    std::vector<uint64_t> words = std::vector<uint64_t>(256, 0);
    JitVector v{words.data(), 256, 0};
    // The words appended after the first `skip`.
    std::vector<uint64_t> after(uint64_t skip) const {
        return std::vector<uint64_t>(words.begin() + static_cast<long>(skip),
                                     words.begin() + static_cast<long>(v.size));
    }
};

// 640x480 NV12 resized to 320x240 (the SRAM of the Nmu31 family).
AaeResizeParams resize_params() {
    AaeResizeParams p{};
    p.y_pad = 16;
    p.uv_pad = -128;
    p.h_phase = 0;
    p.w_phase = 6 * 65536;
    p.h_step = 163840;  // 2.5
    p.w_step = 131072;  // 2.0
    p.interp_mode = 0;
    p.pad_mode = 1;
    p.batch_index = 1;
    p.oc = 3;
    p.ow = 320;
    p.oh = 240;
    p.output = {0, 1, 20, 2400, 0, 0, 1};
    p.ic = 3;
    p.valid_w = 640;
    p.valid_h = 480;
    p.input = {0, 1, 40, 9600, 32768 - 9600, 0, 1};
    return p;
}

TEST(JitBuilders, ResizeGroupWordsOnNmu31) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m31);
    Buffer b;
    ASSERT_TRUE(gen_aae_resize(march, resize_params(), b.v));
    // Batch 1: no reset words, although the count includes them.
    EXPECT_EQ(aae_resize_inst_count(march, resize_params()), 32u);
    const std::vector<uint64_t> expected = {
        0x0840000100010000, 0x08110000095F0000, 0x08200002013F00EF, 0x0830000000010014,
        0x08510000257F5A80, 0x08600002027F01DF, 0x0870000000010028, 0x0920000000000006,
        0x0930000000000000, 0x0910080280000000, 0x0D40000000A28010, 0xF800000000000002};
    EXPECT_EQ(b.after(0), expected);
}

TEST(JitBuilders, ResizeUnitPerFamily) {
    struct Case {
        TargetFamily family;
        uint64_t begin, phase, resize, wait;
    };
    const Case cases[] = {
        {TargetFamily::m31, 0x0840000100010000, 0x0920000000000006, 0x0D40000000A28010, 0xF800000000000002},
        {TargetFamily::m30g, 0x0840000100010000, 0x0920000000000006, 0x0D40000000A28010, 0xF800000000000002},
        {TargetFamily::m30p, 0x7840000100010000, 0x7920000000000006, 0x7D40000000A28010, 0xF800000000008000},
        {TargetFamily::m30a3, 0x7840000100010000, 0x7920000000000006, 0x7D40000000A28010, 0xF800000000008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxrt4::family_name(c.family));
        const JitMarch march = JitMarch::ForFamily(c.family);
        AaeResizeParams p = resize_params();
        p.batch_index = 0;
        Buffer b;
        ASSERT_TRUE(gen_aae_resize(march, p, b.v));
        ASSERT_EQ(b.v.size, 32u);
        const auto words = b.after(20);
        EXPECT_EQ(std::vector<uint64_t>(b.words.begin(), b.words.begin() + 20),
                  std::vector<uint64_t>(march.resize_reset.begin(), march.resize_reset.end()));
        EXPECT_EQ(words[0], c.begin);
        EXPECT_EQ(words[7], c.phase);
        EXPECT_EQ(words[10], c.resize);
        EXPECT_EQ(words[11], c.wait);
    }
}

TEST(JitBuilders, ResizeFixedPointAndPadding) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m31);
    AaeResizeParams p = resize_params();
    p.h_phase = -3 * 65536;
    p.pad_mode = 0;
    p.y_pad = 128;  // not encoded without constant padding
    p.interp_mode = 1;
    Buffer b;
    ASSERT_TRUE(gen_aae_resize(march, p, b.v));
    const auto words = b.after(0);
    EXPECT_EQ(words[7], 0x09200000FFFD0006u);
    EXPECT_EQ(words[8], 0x0930000000000000u);
    // [16] for no padding, [22] for the other interpolation, no pad values.
    EXPECT_EQ(words[10], 0x0D40000000E30000u);

    p.pad_mode = 1;
    Buffer refused;
    const auto status = gen_aae_resize(march, p, refused.v);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().line(), 38357u);
    EXPECT_EQ(refused.v.size, 10u);  // the words before the resize word stay

    p = resize_params();
    p.h_step = 256 * 65536;  // integer part beyond the signed 9 bits
    Buffer step;
    const auto refused_step = gen_aae_resize(march, p, step.v);
    ASSERT_FALSE(refused_step);
    EXPECT_EQ(refused_step.error().line(), 41559u);
}

PyramidLoadParams load_params(uint32_t mode) {
    PyramidLoadParams p{};
    p.with_uv = mode == 1 ? 0 : 1;
    p.destination = {0, 0, 0, 9600, 0, 0, 1};
    p.channels = 3;
    p.valid_w = 640;
    p.valid_h = 480;
    p.blocks_w = 40;
    p.blocks_h = 240;
    p.blocks_c = 1;
    p.stride_w = 1;
    p.stride_h = 40;
    p.mode = mode;
    return p;
}

TEST(JitBuilders, LoadGroupWithFlagBracketOnNmu30g) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30g);
    const PyramidLoadParams p = load_params(0);
    EXPECT_EQ(pyramid_load_inst_count(march, p), 46u);
    Buffer b;
    ASSERT_TRUE(gen_pyramid_load(march, p, b.v));
    ASSERT_EQ(b.v.size, 46u);
    const std::vector<uint64_t> expected = {
        0x43F0000000000000, 0x4040000100010000, 0x40110000257F0000, 0x40600000027F01DF, 0x4100000000EF0027,
        0x4110000000280001, 0x4180000200000000, 0x41A0000300000000, 0x4190000400000000, 0x41B0000500000000,
        0x4170200000000000, 0x4150008200000000, 0x47F0000000000001, 0xF800000000000100};
    EXPECT_EQ(b.after(32), expected);
}

TEST(JitBuilders, LoadGroupPerMode) {
    struct Case {
        TargetFamily family;
        uint32_t mode;
        uint64_t count;
        std::vector<uint64_t> tail;  // from the start word on
    };
    const Case cases[] = {
        // No bracket: the column word carries [58].
        {TargetFamily::m31, 0, 52, {0x4170200000000000, 0x4550008200000000, 0xF800000000000100}},
        // One plane: no chroma registers, no column offset in the start word.
        {TargetFamily::m31, 1, 50, {0x4170200000000000, 0x455000C200000000, 0xF800000000000100}},
        // 16-bit samples: the mode word between start and column words.
        {TargetFamily::m30p, 2, 51, {0x4170200000000000, 0x4310000000000150, 0x4550008200000000, 0xF800000000000100}},
        {TargetFamily::m30a3, 5, 51, {0x4170200000000000, 0x4310000000000090, 0x4550008200000000, 0xF800000000000100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const JitMarch march = JitMarch::ForFamily(c.family);
        const PyramidLoadParams p = load_params(c.mode);
        EXPECT_EQ(pyramid_load_inst_count(march, p), c.count);
        Buffer b;
        ASSERT_TRUE(gen_pyramid_load(march, p, b.v));
        EXPECT_EQ(b.v.size, c.count);
        EXPECT_EQ(b.after(c.count - c.tail.size()), c.tail);
    }
}

NormalStoreParams store_params(int64_t batch) {
    NormalStoreParams p{};
    p.count0 = 1;
    p.count1 = 20;
    p.count2 = 120;
    p.stride0 = 0;
    p.stride1 = 1;
    p.stride2 = 20;
    p.burst0 = 1;
    p.burst1 = 1;
    p.bytes = 128 * 2400;
    p.batch_index = batch;
    p.source = {0, 0, 0, 2400, 0, 0, 1};
    return p;
}

TEST(JitBuilders, StoreGroupOnNmu30g) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30g);
    EXPECT_EQ(normal_store_inst_count(march, store_params(0)), 36u);
    Buffer b;
    ASSERT_TRUE(gen_normal_store(march, store_params(0), b.v));
    ASSERT_EQ(b.v.size, 36u);
    const std::vector<uint64_t> expected = {0x53F0000000000000, 0x5040000100010000, 0x50510000095F0000,
                                            0x5100007700130000, 0x5110001400010000, 0x5120257F00000000,
                                            0x5130000000000000, 0x5180000600000000, 0x5154002200000000,
                                            0x57F0000000000001, 0xF800000000000400};
    EXPECT_EQ(b.after(25), expected);
}

TEST(JitBuilders, StoreRegisterBeyondTheRegisterCount) {
    // Batch 6 needs register 36: beyond 32 registers, within 48 (high-register flag [37]).
    Buffer narrow;
    const auto refused = gen_normal_store(JitMarch::ForFamily(TargetFamily::m30p), store_params(6), narrow.v);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().line(), kRegisterCountLine);
    Buffer wide;
    const JitMarch m31 = JitMarch::ForFamily(TargetFamily::m31);
    ASSERT_TRUE(gen_normal_store(m31, store_params(6), wide.v));
    EXPECT_EQ(normal_store_inst_count(m31, store_params(6)), 43u);
    EXPECT_EQ(wide.v.size, 9u);
    EXPECT_EQ(wide.words[6], 0x5180002400000000u);
    EXPECT_EQ(wide.words[7], 0x5554002200000000u);
}

TEST(JitBuilders, LayoutWordPerFamily) {
    struct Case {
        TargetFamily family;
        uint64_t single_channel, channel_blocks, wait;
    };
    const Case cases[] = {
        {TargetFamily::m31, 0x0510000012000003, 0x0510000000400003, 0xF800000000000001},
        {TargetFamily::m30g, 0x0510020010000003, 0x0510000000400002, 0xF800000000000001},
        {TargetFamily::m30p, 0x7510000012000003, 0x7510000000400003, 0xF800000000004000},
        {TargetFamily::m30a3, 0x7510000012000003, 0x7510000000400003, 0xF800000000004000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxrt4::family_name(c.family));
        const JitMarch march = JitMarch::ForFamily(c.family);
        for (int64_t dim_c : {1, 4}) {
            TransLayoutParams p{};
            p.batch_index = 0;
            p.dim_c = dim_c;
            p.dim_w = 20;
            p.dim_h = 240;
            p.destination = {dim_c != 1 ? 1 : 0, dim_c, dim_c * 20, dim_c * 20 * 240, 0, 0, 1};
            p.source = {0, 1, 40, 9600, 0, 0, 1};
            Buffer b;
            ASSERT_TRUE(gen_trans_layout(march, p, b.v));
            const uint64_t count = trans_layout_inst_count(march, p);
            ASSERT_EQ(b.v.size, count);
            EXPECT_EQ(b.words[count - 2], dim_c == 1 ? c.single_channel : c.channel_blocks);
            EXPECT_EQ(b.words[count - 1], c.wait);
        }
    }
}

TEST(JitBuilders, RegionPowerOfTwoFlagAndRefusals) {
    Buffer b;
    ASSERT_TRUE(gen_normal_store(JitMarch::ForFamily(TargetFamily::m31), [] {
        auto p = store_params(1);
        p.source.total = 4;
        return p;
    }(), b.v));
    EXPECT_EQ(b.words[1], 0x5055000000030000u);
    Buffer six;
    auto p = store_params(1);
    p.source.total = 6;
    ASSERT_TRUE(gen_normal_store(JitMarch::ForFamily(TargetFamily::m31), p, six.v));
    EXPECT_EQ(six.words[1], 0x5051000000050000u);

    // A region of no blocks and a store of a size that is no multiple of 32.
    p.source.total = 0;
    Buffer empty;
    auto status = gen_normal_store(JitMarch::ForFamily(TargetFamily::m31), p, empty.v);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().line(), 2691u);
    EXPECT_EQ(status.error().to_string(), "Bad inst in line = 2691");
    p = store_params(1);
    p.bytes = 100;
    status = gen_normal_store(JitMarch::ForFamily(TargetFamily::m31), p, empty.v);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().line(), 10122u);
}

TEST(JitBuilders, FillerWord) {
    Buffer b;
    push_nop(b.v);
    EXPECT_EQ(b.v.size, 1u);
    EXPECT_EQ(b.words[0], 0xFC30000000000000u);
}

}  // namespace
}  // namespace kxrt4_jit::target
