// Host ranges near 2^64 mapped on every core: a refused one writes no
// address, records no map and leaves nothing to unmap; a served one is given
// a window inside the space at the host's page offset, and once unmapped the
// whole space maps again as one window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "kx_vdsp.h"

namespace vdsp_test {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kSpaceBegin = 0x40000000;
constexpr uint64_t kSpaceEnd = 0x100000000ull;

struct HostRange {
    uint64_t host;
    uint64_t size;
    int expected;
};

// Whether the whole space maps again as one window (nothing is left held).
inline bool SpaceIsWhole(uint32_t core) {
    uint64_t addr = 0;
    if (kx_vdsp_mmu_map(core, 0x1000, kSpaceEnd - kSpaceBegin, &addr) != KX_VDSP_OK) return false;
    const bool at_start = addr == kSpaceBegin;
    return kx_vdsp_mmu_unmap(core, 0x1000) == KX_VDSP_OK && at_start;
}

inline void CheckHostRanges(std::initializer_list<HostRange> ranges) {
    for (const HostRange& c : ranges) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.host << " + 0x" << c.size);
        kx_vdsp_test_reset();
        for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
            uint64_t addr = 0;
            ASSERT_EQ(kx_vdsp_mmu_map(core, c.host, c.size, &addr), c.expected);
            if (c.expected != KX_VDSP_OK) {
                EXPECT_EQ(addr, 0u);
                EXPECT_EQ(kx_vdsp_test_mapping_count(core), 0u);
                EXPECT_EQ(kx_vdsp_test_mapping_size(core, c.host), 0u);
                EXPECT_EQ(kx_vdsp_mmu_unmap(core, c.host), KX_VDSP_ERR_NOT_MAPPED);
                continue;
            }
            EXPECT_EQ(addr % kPage, c.host % kPage);
            EXPECT_GE(addr, kSpaceBegin);
            EXPECT_LE(addr + c.size, kSpaceEnd);
            EXPECT_EQ(kx_vdsp_mmu_unmap(core, c.host), KX_VDSP_OK);
            EXPECT_TRUE(SpaceIsWhole(core));
        }
    }
}

}  // namespace vdsp_test
