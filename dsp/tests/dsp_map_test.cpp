// DSPMap and DSPUnmap: which cores a core id selects, the DSP address word,
// and the errors.
#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "dsp_test_util.h"
#include "engine.h"

namespace vantor::dsp {
namespace {

class DspMapTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetPlatform(); }
    void TearDown() override { test::ResetPlatform(); }

    static Config WithCores(int32_t cores) {
        Config config = Config::GetIns();
        config.core_num_ = cores;
        return config;
    }
    alignas(64) char buffer_[4096] = {};
};

TEST_F(DspMapTest, CoreRules) {
    struct Case {
        int32_t core_id;
        int32_t cores;
        bool core0;
        bool core1;
    };
    // Id -1 selects each configured core, and 0 or 1 selects that core if the count covers it.
    // Other ids, such as 1 with one core, select nothing, yet both calls still return 0.
    const Case cases[] = {
        {-1, 1, true, false}, {-1, 2, true, true}, {0, 1, true, false}, {0, 2, true, false},
        {1, 2, false, true},  {1, 1, false, false}, {2, 2, false, false}, {-2, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "core_id " << c.core_id << " cores " << c.cores);
        test::ResetPlatform();
        const Config config = WithCores(c.cores);
        // Starts nonzero so that a successful call that selects no core must be seen to clear the
        // word.
        uint64_t word = 0xDEADBEEF;
        ASSERT_EQ(MapOnCores(config, buffer_, sizeof(buffer_), &word, c.core_id), 0);
        EXPECT_EQ(kx_vdsp_test_mapping_count(0), c.core0 ? 1u : 0u);
        EXPECT_EQ(kx_vdsp_test_mapping_count(1), c.core1 ? 1u : 0u);
        EXPECT_EQ((word & 0xFFFFFFFFu) != 0, c.core0);
        EXPECT_EQ((word >> 32) != 0, c.core1);
        ASSERT_EQ(UnmapOnCores(config, buffer_, c.core_id), 0);
        EXPECT_EQ(kx_vdsp_test_mapping_count(0) + kx_vdsp_test_mapping_count(1), 0u);
    }
}

TEST_F(DspMapTest, WordHoldsTheDriversAddressOfEachCore) {
    uint64_t word = 0;
    ASSERT_EQ(MapOnCores(WithCores(2), buffer_, sizeof(buffer_), &word, -1), 0);
    // The stand-in hands out addresses deterministically: after a reset the
    // same mappings made directly give the two halves of the word.
    test::ResetPlatform();
    uint64_t core0 = 0;
    uint64_t core1 = 0;
    const auto address = reinterpret_cast<uint64_t>(buffer_);
    ASSERT_EQ(kx_vdsp_mmu_map(0, address, sizeof(buffer_), &core0), 0);
    ASSERT_EQ(kx_vdsp_mmu_map(1, address, sizeof(buffer_), &core1), 0);
    ASSERT_NE(core0, 0u);
    ASSERT_NE(core1, 0u);
    // Core 0 fills the low 32 bits and core 1 the high 32: 0x1000 and 0x2000 would give
    // 0x0000200000001000.
    EXPECT_EQ(word, core0 | (core1 << 32));
}

TEST_F(DspMapTest, RefusedArguments) {
    struct Case {
        void* address;
        int32_t cores;
        int expected_map;
        int expected_unmap;
    };
    char byte = 0;
    const Case cases[] = {
        {nullptr, 2, -700006, -700008},
        {&byte, 0, -700006, -700008},
        {&byte, 3, -700006, -700008},
    };
    for (const Case& c : cases) {
        const Config config = WithCores(c.cores);
        uint64_t word = 7;
        EXPECT_EQ(MapOnCores(config, c.address, 64, &word, -1), c.expected_map);
        EXPECT_EQ(word, 7u);
        EXPECT_EQ(UnmapOnCores(config, c.address, -1), c.expected_unmap);
    }
    // A null word pointer is refused before core 0 is mapped, as the zero count below shows.
    EXPECT_EQ(MapOnCores(WithCores(2), &byte, 64, nullptr, -1), -700006);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 0u);
}

TEST_F(DspMapTest, Core1FailureKeepsCore0MappingAndLeavesTheWord) {
    const Config config = WithCores(2);
    // Fill core 1's address window so that its next mapping fails.
    uint64_t filler = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(1, 0x1000, 0xB0000000ull, &filler), 0);
    uint64_t word = 5;
    EXPECT_EQ(MapOnCores(config, buffer_, 0x10000000ull, &word, -1), -700006);
    EXPECT_EQ(word, 5u);
    // Nothing is rolled back: core 0 was mapped before core 1 failed, so its mapping outlives the
    // error.
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 1u);
}

TEST_F(DspMapTest, DriverMapFailure) {
    kx_vdsp_test_fail_map(-12, 1);
    uint64_t word = 0;
    // The driver's own code, -12, does not reach the caller, who gets the general map error.
    EXPECT_EQ(MapOnCores(WithCores(1), buffer_, 64, &word, 0), -700006);
}

TEST_F(DspMapTest, UnmapStopsAtTheFirstFailingCore) {
    const Config config = WithCores(2);
    uint64_t word = 0;
    ASSERT_EQ(MapOnCores(config, buffer_, 64, &word, 1), 0);  // core 1 only
    // Unmapping needs the core id used for mapping: -1 also asks for core 0, which id 1 never
    // mapped.
    EXPECT_EQ(UnmapOnCores(config, buffer_, -1), -700008);     // core 0 has no mapping
    EXPECT_EQ(kx_vdsp_test_mapping_count(1), 1u);              // core 1 was not tried
}

}  // namespace
}  // namespace vantor::dsp
