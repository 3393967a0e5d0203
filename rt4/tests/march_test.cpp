#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

// Every word of the generators' prologues, written as top 12 bits:low 52 bits
// in hexadecimal, as the instruction listings give them.
struct PrologueRow {
    TargetFamily family;
    std::span<const uint64_t> MarchInstGenParams::*sequence;
    const char* name;
    const char* words;
};
const PrologueRow kPrologues[] = {
    {TargetFamily::m31, &MarchInstGenParams::PyramidLoadPrologue, "PyramidLoadPrologue",
         "401:0, 402:0, 403:0, 404:0, 406:0, 408:0, 410:0, 411:0, 412:0, 413:0, 414:0, 415:0, "
         "416:0, 417:0, 418:0, 419:0, 41A:0, 41B:0, 41F:2200, 420:0, 421:0, 422:0, 423:0, "
         "424:0, 425:0, 426:0, 427:40000030C30C3, 428:7787878787880, 42B:0, 42C:0, 42D:0, "
         "42E:0, 42F:0, 430:0, 431:0, 436:1, 43C:0, 43D:1FFFFFF, 43E:103FF, 43F:0"},
    {TargetFamily::m31, &MarchInstGenParams::TransLayoutPrologue, "TransLayoutPrologue",
         "001:0, 002:0, 003:0, 004:0, 005:0, 006:0, 007:0, 008:0, 011:10000, 012:0, 036:1, "
         "03C:0, 03E:103FF, 03F:0"},
    {TargetFamily::m31, &MarchInstGenParams::AaeResizePrologue, "AaeResizePrologue",
         "081:0, 082:0, 083:0, 084:0, 085:0, 086:0, 087:0, 088:0, 089:0, 08B:0, 090:0, 091:0, "
         "092:0, 093:0, 094:10000000000, 095:0, 096:0, 0BC:0, 0BE:103FF, 0BF:0"},
    {TargetFamily::m31, &MarchInstGenParams::NormalStorePrologue, "NormalStorePrologue",
         "504:0, 505:0, 506:0, 507:0, 508:0, 509:0, 50A:0, 50B:0, 510:0, 511:0, 512:0, 513:0, "
         "514:0, 515:0, 516:0, 517:0, 518:0, 51E:0, 51F:2200, 520:0, 521:20000003FFFF, 523:0, "
         "524:0, 525:0, 526:3FF, 527:0, 528:0, 529:0, 52A:0, 536:1, 53C:0, 53D:1FFFFFF, "
         "53E:103FF, 53F:0"},
    {TargetFamily::m30g, &MarchInstGenParams::PyramidLoadPrologue, "PyramidLoadPrologue",
         "401:0, 402:0, 403:0, 404:0, 406:0, 408:0, 410:0, 411:0, 412:0, 413:0, 414:0, "
         "415:800000000000, 416:0, 417:0, 418:0, 419:0, 41A:0, 41B:0, 41F:2200, 420:0, 421:0, "
         "422:0, 423:0, 424:0, 425:0, 426:0, 427:400000F3CF3CF, 428:8282828282830, 43C:0, "
         "43D:1FFFF, 43E:103FF, 43F:0"},
    {TargetFamily::m30g, &MarchInstGenParams::TransLayoutPrologue, "TransLayoutPrologue",
         "001:0, 002:0, 003:0, 004:0, 005:0, 006:0, 007:0, 008:0, 011:10000, 012:0, 03C:0, "
         "03E:3FF, 03F:0"},
    {TargetFamily::m30g, &MarchInstGenParams::AaeResizePrologue, "AaeResizePrologue",
         "081:0, 082:0, 083:0, 084:0, 085:0, 086:0, 087:0, 088:0, 089:0, 08B:0, 090:0, 091:0, "
         "092:0, 093:0, 094:0, 095:0, 096:0, 0BC:0, 0BE:3FF, 0BF:0"},
    {TargetFamily::m30g, &MarchInstGenParams::NormalStorePrologue, "NormalStorePrologue",
         "504:0, 505:0, 506:0, 507:0, 508:0, 509:0, 50A:0, 50B:0, 510:0, 511:0, 512:0, 513:0, "
         "514:0, 515:0, 516:0, 517:0, 518:0, 51E:0, 51F:2200, 520:0, 521:2000000F3030, 53C:0, "
         "53D:1FFFF, 53E:103FF, 53F:0"},
    {TargetFamily::m30a3, &MarchInstGenParams::PyramidLoadPrologue, "PyramidLoadPrologue",
         "401:0, 402:0, 403:0, 404:0, 406:0, 408:0, 410:0, 411:0, 412:0, 413:0, 414:0, "
         "415:800000000000, 416:0, 417:0, 418:0, 419:0, 41A:0, 41B:0, 41F:2200, 420:0, 421:0, "
         "422:0, 423:0, 424:0, 425:0, 426:0, 427:40000030C30C3, 428:8787878787880, 42B:0, "
         "42C:0, 42D:0, 42E:0, 42F:0, 430:0, 43C:0, 43D:1FFFF, 43E:103FF, 43F:0"},
    {TargetFamily::m30p, &MarchInstGenParams::PyramidLoadPrologue, "PyramidLoadPrologue",
         "401:0, 402:0, 403:0, 404:0, 406:0, 408:0, 410:0, 411:0, 412:0, 413:0, 414:0, "
         "415:800000000000, 416:0, 417:0, 418:0, 419:0, 41A:0, 41B:0, 41F:2200, 420:0, 421:0, "
         "422:0, 423:0, 424:0, 425:0, 426:0, 427:40000030C30C3, 428:8787878787880, 42B:0, "
         "42C:0, 42D:0, 42E:0, 42F:0, 430:0, 43C:0, 43D:1FFFF, 43E:103FF, 43F:0"},
    {TargetFamily::m30a3, &MarchInstGenParams::TransLayoutPrologue, "TransLayoutPrologue",
         "701:0, 702:0, 703:0, 704:0, 705:0, 706:0, 707:0, 708:0, 711:10000, 712:0, 73C:0, "
         "73E:3FF, 73F:0"},
    {TargetFamily::m30p, &MarchInstGenParams::TransLayoutPrologue, "TransLayoutPrologue",
         "701:0, 702:0, 703:0, 704:0, 705:0, 706:0, 707:0, 708:0, 711:10000, 712:0, 73C:0, "
         "73E:3FF, 73F:0"},
    {TargetFamily::m30a3, &MarchInstGenParams::AaeResizePrologue, "AaeResizePrologue",
         "781:0, 782:0, 783:0, 784:0, 785:0, 786:0, 787:0, 788:0, 789:0, 78B:0, 790:0, 791:0, "
         "792:0, 793:0, 794:0, 795:0, 796:0, 7BC:0, 7BE:3FF, 7BF:0"},
    {TargetFamily::m30p, &MarchInstGenParams::AaeResizePrologue, "AaeResizePrologue",
         "781:0, 782:0, 783:0, 784:0, 785:0, 786:0, 787:0, 788:0, 789:0, 78B:0, 790:0, 791:0, "
         "792:0, 793:0, 794:0, 795:0, 796:0, 7BC:0, 7BE:3FF, 7BF:0"},
    {TargetFamily::m30a3, &MarchInstGenParams::NormalStorePrologue, "NormalStorePrologue",
         "504:0, 505:0, 506:0, 507:0, 508:0, 509:0, 50A:0, 50B:0, 510:0, 511:0, 512:0, 513:0, "
         "514:0, 515:0, 516:0, 517:0, 518:0, 51E:0, 51F:2200, 520:0, 521:20000003FFFF, 523:0, "
         "524:0, 525:0, 526:3FF, 527:0, 528:0, 529:0, 53C:0, 53D:1FFFF, 53E:103FF, 53F:0"},
    {TargetFamily::m30p, &MarchInstGenParams::NormalStorePrologue, "NormalStorePrologue",
         "504:0, 505:0, 506:0, 507:0, 508:0, 509:0, 50A:0, 50B:0, 510:0, 511:0, 512:0, 513:0, "
         "514:0, 515:0, 516:0, 517:0, 518:0, 51E:0, 51F:2200, 520:0, 521:20000003FFFF, 523:0, "
         "524:0, 525:0, 526:3FF, 527:0, 528:0, 529:0, 53C:0, 53D:1FFFF, 53E:103FF, 53F:0"},
};

std::vector<uint64_t> ParseWords(const char* text) {
    std::vector<uint64_t> words;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto colon = item.find(':');
        const uint64_t top = std::stoull(item.substr(0, colon), nullptr, 16);
        const uint64_t low = std::stoull(item.substr(colon + 1), nullptr, 16);
        words.push_back((top << 52) | low);
    }
    return words;
}

TEST(Rt4MarchParams, InstructionGenerationSets) {
    struct Row {
        TargetFamily family;
        uint32_t numbers[7];
    };
    const Row rows[] = {
        {TargetFamily::m31, {0, 3, 0, 0, 0, 1, 1}},
        {TargetFamily::m30g, {1, 2, 1, 0, 0, 1, 1}},
        {TargetFamily::m30a3, {0, 3, 0, 14, 14, 15, 15}},
        {TargetFamily::m30p, {0, 3, 0, 14, 14, 15, 15}},
    };
    for (const auto& r : rows) {
        const MarchInstGenParams& p = MarchInstGenParams::ForFamily(r.family);
        const uint32_t numbers[7] = {p.load_store_mode,    p.trans_layout_unit, p.trans_layout_mode,
                                     p.common_queue,       p.trans_layout_queue, p.common_sync_id,
                                     p.aae_resize_sync_id};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(numbers[i], r.numbers[i]) << i;
    }
    EXPECT_EQ(&MarchInstGenParams::ForFamily(TargetFamily::m30a3),
              &MarchInstGenParams::ForFamily(TargetFamily::m30p));
}

TEST(Rt4MarchParams, ProloguesHoldEveryWordInOrder) {
    ASSERT_EQ(std::size(kPrologues), 16u);
    for (const auto& row : kPrologues) {
        const std::span<const uint64_t> actual = MarchInstGenParams::ForFamily(row.family).*row.sequence;
        const std::vector<uint64_t> expected = ParseWords(row.words);
        EXPECT_EQ(std::vector<uint64_t>(actual.begin(), actual.end()), expected)
            << kxrt4::family_name(row.family) << " " << row.name;
    }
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
