#include <gtest/gtest.h>

#include "foundation/march.hpp"
#include "foundation/march_params.hpp"
#include "foundation/panic.hpp"

namespace {

using kxrt4::MarchHwParams;
using kxrt4::MarchInstGenParams;
using kxrt4::NmuMarch;
using kxrt4::TargetFamily;

struct MarchRow {
    NmuMarch march;
    const char* chars;
    const char* interface_name;
    const char* display;
    TargetFamily family;
    unsigned family_feature;
};

const MarchRow kMarches[] = {
    {NmuMarch::Nmu31, "M3B", "tarsk-b", "Nmu31", TargetFamily::m31, 5},
    {NmuMarch::Nmu31l, "M3-", "tarsk-b-lite", "Nmu31l", TargetFamily::m31, 5},
    {NmuMarch::Nmu31p, "M3+", "tarsk-b-plus", "Nmu31p", TargetFamily::m31, 5},
    {NmuMarch::Nmu30g, "M3E", "tarsk-e", "Nmu30g", TargetFamily::m30g, 3},
    {NmuMarch::Nmu30g2, "M3M", "tarsk-m", "Nmu30g2", TargetFamily::m30g, 3},
    {NmuMarch::Nmu30p, "M3P", "tarsk-p", "Nmu30p", TargetFamily::m30p, 4},
    {NmuMarch::Nmu30h, "M3H", "tarsk-h", "Nmu30h", TargetFamily::m30p, 4},
    {NmuMarch::Nmu30a3, "M3A", "tarsk-a3", "Nmu30a3", TargetFamily::m30a3, 4},
    {NmuMarch::Nmu30a2p, "MA2", "tarsk-a2p", "Nmu30a2p", TargetFamily::m30p, 4},
};

TEST(Rt4March, CodesNamesFamiliesAndFeatures) {
    for (const auto& row : kMarches) {
        const int32_t code = row.chars[0] | (row.chars[1] << 8) | (row.chars[2] << 16);
        EXPECT_EQ(row.march.code(), code) << row.display;
        ASSERT_TRUE(NmuMarch::FromCode(code).has_value());
        EXPECT_EQ(*NmuMarch::FromCode(code), row.march);
        EXPECT_STREQ(row.march.CName(), row.interface_name);
        EXPECT_STREQ(row.march.DisplayName(), row.display);
        EXPECT_EQ(row.march.Family(), row.family);
        auto features = kxrt4::firmware_features_of(row.march);
        EXPECT_EQ(features[0], (1ull << 1) | (1ull << 2) | (1ull << row.family_feature));
        for (size_t w = 1; w < features.size(); ++w) EXPECT_EQ(features[w], 0u);
    }
}

TEST(Rt4March, CodeMatchesWholeWordOnly) {
    const int32_t with_high_byte = NmuMarch(NmuMarch::Nmu30g).code() | (1 << 24);
    for (int32_t code : {0, with_high_byte, 0x334D, 0x45334D00, -1})
        EXPECT_FALSE(NmuMarch::FromCode(code).has_value()) << code;
}

TEST(Rt4March, InterfaceNameParsing) {
    struct Case {
        const char* text;
        std::optional<NmuMarch> expected;
    };
    const Case cases[] = {
        {"tarsk-b-plus", NmuMarch::Nmu31p}, {"TARSK-B-PLUS", NmuMarch::Nmu31p},
        {"Tarsk-B-Plus", NmuMarch::Nmu31p}, {"TARSK-E", NmuMarch::Nmu30g},
        {"Tarsk-E", NmuMarch::Nmu30g},      {"tarsk-b-lite", NmuMarch::Nmu31l},
        {"tarsk-b", NmuMarch::Nmu31},       {"tarsk-a2p", NmuMarch::Nmu30a2p},
        {"tarsk-e ", std::nullopt},         {"tarsk-b-pluss", std::nullopt},
        {"tarsk-b-plus ", std::nullopt},    {"tarsk-", std::nullopt},
        {"", std::nullopt},                 {"Nmu30g", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = NmuMarch::ParseInterfaceName(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (parsed && c.expected) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        }
    }
    EXPECT_FALSE(NmuMarch::ParseInterfaceName(nullptr).has_value());
}

TEST(Rt4March, DisplayNameLookupCountsLetterCase) {
    EXPECT_EQ(NmuMarch::FromName("Nmu30a2p"), NmuMarch(NmuMarch::Nmu30a2p));
    EXPECT_FALSE(NmuMarch::FromName("nmu30a2p").has_value());
}

TEST(Rt4MarchParams, HardwareParametersPerFamily) {
    struct Row {
        TargetFamily family;
        NmuMarch code;
        uint32_t registers;
        uint64_t sram;
        uint32_t bus_word;
        std::optional<uint32_t> vpu_align;
        uint32_t resize_a, resize_b;
        std::optional<uint32_t> l2dma;
    };
    const Row rows[] = {
        {TargetFamily::m31, NmuMarch::Nmu31, 48, 0x400000, 32, std::nullopt, 2, 3, std::nullopt},
        {TargetFamily::m30g, NmuMarch::Nmu30g, 32, 0x600000, 32, 16u, 1, 1, std::nullopt},
        {TargetFamily::m30a3, NmuMarch::Nmu30a3, 32, 0x800000, 64, 16u, 2, 3, 0x50D00000u},
        {TargetFamily::m30p, NmuMarch::Nmu30p, 32, 0x800000, 64, 16u, 2, 3, 993001472u},
    };
    for (const auto& r : rows) {
        const MarchHwParams& p = MarchHwParams::ForFamily(r.family);
        EXPECT_EQ(p.Code(), r.code);
        EXPECT_EQ(p.RegisterCount(), r.registers);
        EXPECT_EQ(p.SramSize(), r.sram);
        EXPECT_EQ(p.BusWordSize(), r.bus_word);
        EXPECT_EQ(p.InstSize(), 8u);
        EXPECT_EQ(p.VpuAddrAlign(), r.vpu_align);
        EXPECT_EQ(p.ResizeValueA(), r.resize_a);
        EXPECT_EQ(p.ResizeValueB(), r.resize_b);
        EXPECT_EQ(p.L2dmaAddr(), r.l2dma);
    }
}

TEST(Rt4MarchParams, CoreBaseAddresses) {
    struct Row {
        TargetFamily family;
        uint32_t index;
        std::optional<uint32_t> base;
    };
    const Row rows[] = {
        {TargetFamily::m31, 0, 0x02800000u},  {TargetFamily::m31, 1, std::nullopt},
        {TargetFamily::m30g, 0, 0x02800000u}, {TargetFamily::m30g, 1, std::nullopt},
        {TargetFamily::m30a3, 0, 0x56500000u}, {TargetFamily::m30a3, 2, 0x56500000u + 0x400000u},
        {TargetFamily::m30a3, 3, std::nullopt}, {TargetFamily::m30p, 0, 0x28000000u},
        {TargetFamily::m30p, 3, 0x28000000u + 0x3000000u}, {TargetFamily::m30p, 4, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MarchHwParams::ForFamily(r.family).CoreBaseAddr(r.index), r.base)
            << kxrt4::family_name(r.family) << " " << r.index;
}

TEST(Rt4MarchParams, InstructionGenerationSets) {
    struct Row {
        TargetFamily family;
        uint32_t numbers[7];
        size_t pyramid, trans, aae, store;
    };
    const Row rows[] = {
        {TargetFamily::m31, {0, 3, 0, 0, 0, 1, 1}, 40, 14, 20, 34},
        {TargetFamily::m30g, {1, 2, 1, 0, 0, 1, 1}, 32, 13, 20, 25},
        {TargetFamily::m30a3, {0, 3, 0, 14, 14, 15, 15}, 38, 13, 20, 32},
        {TargetFamily::m30p, {0, 3, 0, 14, 14, 15, 15}, 38, 13, 20, 32},
    };
    for (const auto& r : rows) {
        const MarchInstGenParams& p = MarchInstGenParams::ForFamily(r.family);
        const uint32_t numbers[7] = {p.load_store_mode,    p.trans_layout_unit, p.trans_layout_mode,
                                     p.common_queue,       p.trans_layout_queue, p.common_sync_id,
                                     p.aae_resize_sync_id};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(numbers[i], r.numbers[i]) << i;
        EXPECT_EQ(p.PyramidLoadPrologue.size(), r.pyramid);
        EXPECT_EQ(p.TransLayoutPrologue.size(), r.trans);
        EXPECT_EQ(p.AaeResizePrologue.size(), r.aae);
        EXPECT_EQ(p.NormalStorePrologue.size(), r.store);
    }
    const auto& m31 = MarchInstGenParams::ForFamily(TargetFamily::m31);
    EXPECT_EQ(m31.PyramidLoadPrologue[0], 0x401ull << 52);
    EXPECT_EQ(m31.PyramidLoadPrologue[26], (0x427ull << 52) | 0x40000030C30C3ull);
    EXPECT_EQ(m31.PyramidLoadPrologue[39], 0x43Full << 52);
    EXPECT_EQ(m31.AaeResizePrologue[14], (0x094ull << 52) | 0x10000000000ull);
    const auto& m30p = MarchInstGenParams::ForFamily(TargetFamily::m30p);
    EXPECT_EQ(m30p.TransLayoutPrologue[8], (0x711ull << 52) | 0x10000);
    EXPECT_EQ(m30p.NormalStorePrologue[20], (0x521ull << 52) | 0x20000003FFFFull);
    EXPECT_EQ(&MarchInstGenParams::ForFamily(TargetFamily::m30a3), &m30p);
}

TEST(Rt4MarchParams, ReadingBeforeTheMarchIsFixedPanics) {
    EXPECT_FALSE(kxrt4::march_slots_filled());
    EXPECT_THROW(MarchHwParams::Get(), kxrt4::Panic);
    EXPECT_THROW(MarchInstGenParams::Get(), kxrt4::Panic);
    EXPECT_THROW(kxrt4::FirmwareFeatures(), kxrt4::Panic);
}

TEST(Rt4MarchParams, SlotsKeepTheFirstMarch) {
    kxrt4::fill_march_slots(NmuMarch::Nmu30h);
    kxrt4::fill_march_slots(NmuMarch::Nmu31);
    EXPECT_EQ(MarchHwParams::Get().Family(), TargetFamily::m30p);
    EXPECT_EQ(MarchHwParams::Get().Code(), NmuMarch(NmuMarch::Nmu30p));
    EXPECT_EQ(&MarchInstGenParams::Get(), &MarchInstGenParams::ForFamily(TargetFamily::m30p));
    EXPECT_STREQ(kxrt4::NmuTaskTarget::Get().name, "m30p");
    auto features = kxrt4::FirmwareFeatures();
    EXPECT_EQ(features[0], (1ull << 1) | (1ull << 2) | (1ull << 4));
}

}  // namespace
