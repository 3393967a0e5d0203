// The DSP driver stand-in's address windows: freed windows are handed out
// again, so a long-lived process keeps mapping; live windows never overlap
// and stay inside the core's 32-bit space.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "kx_vdsp.h"
#include "vdsp_host_ranges.h"

namespace {

using vdsp_test::kSpaceBegin;
using vdsp_test::kSpaceEnd;

class VdspWindowTest : public ::testing::Test {
protected:
    void SetUp() override { kx_vdsp_test_reset(); }
    void TearDown() override { kx_vdsp_test_reset(); }
};

// A DSP call maps its record and its buffer, and unmaps both once answered.
// A bump allocator ran out of the space after 196,606 such calls on a core.
TEST_F(VdspWindowTest, AMillionCallsInOneProcess) {
    constexpr uint64_t kRecord = 0x7f0000010040;   // inside a page
    constexpr uint64_t kBuffer = 0x7f0000200000;   // page-aligned
    uint64_t first[KX_VDSP_CORE_NUM][2] = {};
    uint32_t moved = 0;  // calls that got other windows than the first call on their core
    for (uint32_t call = 0; call < 1000000; ++call) {
        const uint32_t core = call % KX_VDSP_CORE_NUM;
        uint64_t record = 0;
        uint64_t buffer = 0;
        ASSERT_EQ(kx_vdsp_mmu_map(core, kRecord, 256, &record), KX_VDSP_OK) << "call " << call;
        ASSERT_EQ(kx_vdsp_mmu_map(core, kBuffer, 4096, &buffer), KX_VDSP_OK) << "call " << call;
        if (call < KX_VDSP_CORE_NUM) {
            first[core][0] = record;
            first[core][1] = buffer;
        } else if (record != first[core][0] || buffer != first[core][1]) {
            ++moved;
        }
        ASSERT_EQ(kx_vdsp_mmu_unmap(core, kBuffer), KX_VDSP_OK) << "call " << call;
        ASSERT_EQ(kx_vdsp_mmu_unmap(core, kRecord), KX_VDSP_OK) << "call " << call;
    }
    // The same calls on an empty space get the same windows back.
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0) + kx_vdsp_test_mapping_count(1), 0u);
}

// Mappings of mixed sizes made and dropped in random order: each mapped
// range lies in the space and overlaps no live one, and once all are gone
// the freed pieces have joined into the whole space again.
TEST_F(VdspWindowTest, LiveWindowsNeverOverlapAndFreedOnesJoin) {
    struct Live {
        uint64_t begin;
        uint64_t end;
    };
    std::map<uint64_t, Live> live;  // by host address
    std::mt19937_64 random(20261230);
    for (int step = 0; step < 20000; ++step) {
        const bool unmap = !live.empty() && (live.size() >= 64 || random() % 2 == 0);
        if (unmap) {
            auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
            ASSERT_EQ(kx_vdsp_mmu_unmap(0, it->first), KX_VDSP_OK);
            live.erase(it);
            continue;
        }
        uint64_t host = 0x10000000 + (random() % 0x100000) * 0x100 + random() % 0x100;
        if (live.count(host)) continue;
        const uint64_t size = 1 + random() % (1u << (random() % 20 + 1));
        uint64_t addr = 0;
        ASSERT_EQ(kx_vdsp_mmu_map(0, host, size, &addr), KX_VDSP_OK) << "step " << step;
        ASSERT_GE(addr, kSpaceBegin);
        ASSERT_LE(addr + size, kSpaceEnd);
        EXPECT_EQ(addr % 0x1000, host % 0x1000);
        for (const auto& [other_host, other] : live) {
            ASSERT_TRUE(addr + size <= other.begin || other.end <= addr)
                << "step " << step << ": 0x" << std::hex << addr << "+" << size
                << " overlaps the window of host 0x" << other_host;
        }
        live[host] = {addr, addr + size};
    }
    for (const auto& [host, window] : live) ASSERT_EQ(kx_vdsp_mmu_unmap(0, host), KX_VDSP_OK);
    uint64_t whole = 0;
    EXPECT_EQ(kx_vdsp_mmu_map(0, 0x1000, kSpaceEnd - kSpaceBegin, &whole), KX_VDSP_OK);
    EXPECT_EQ(whole, kSpaceBegin);
}

TEST_F(VdspWindowTest, SpaceFullThenFreeAgain) {
    struct Case {
        const char* name;
        uint64_t host;
        uint64_t size;
        int expected;
    };
    // The last window's bytes must end inside the space, whatever the
    // host address's place in its page.
    const Case cases[] = {
        {"whole space", 0x1000, kSpaceEnd - kSpaceBegin, KX_VDSP_OK},
        {"whole space from inside a page", 0x1001, kSpaceEnd - kSpaceBegin, KX_VDSP_ERR_NO_MEMORY},
        {"one page short from inside a page", 0x1001, kSpaceEnd - kSpaceBegin - 0x1000, KX_VDSP_OK},
        {"more than the space", 0x1000, kSpaceEnd - kSpaceBegin + 1, KX_VDSP_ERR_NO_MEMORY},
        {"more than 32 bits", 0x1000, kSpaceEnd + 1, KX_VDSP_ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx_vdsp_test_reset();
        uint64_t addr = 0;
        ASSERT_EQ(kx_vdsp_mmu_map(1, c.host, c.size, &addr), c.expected);
        if (c.expected != KX_VDSP_OK) continue;
        EXPECT_LE(addr + c.size, kSpaceEnd);
        // Full: even one byte more is refused, until the window is unmapped.
        uint64_t more = 0;
        EXPECT_EQ(kx_vdsp_mmu_map(1, 0x900000, 1, &more), KX_VDSP_ERR_NO_MEMORY);
        ASSERT_EQ(kx_vdsp_mmu_unmap(1, c.host), KX_VDSP_OK);
        EXPECT_EQ(kx_vdsp_mmu_map(1, 0x900000, 1, &more), KX_VDSP_OK);
        EXPECT_EQ(more, kSpaceBegin);
        EXPECT_EQ(kx_vdsp_mmu_map(1, c.host, c.size, &addr), KX_VDSP_ERR_NO_MEMORY);
    }
}

// A caller that maps a host address again (a buffer two DSP tasks share, or
// one listed twice in a task) may still hold the DSP address of the first
// map, patched where the DSP reads it. A larger second map gets a window of
// its own; neither window is handed to another buffer while a map of the
// address is left, and both come back after the last unmap.
TEST_F(VdspWindowTest, EachMapOfAHostAddressHoldsItsWindowUntilItsOwnUnmap) {
    constexpr uint64_t kShared = 0x7f0000001000;
    constexpr uint64_t kOther = 0x7f0000009000;
    uint64_t first = 0;
    uint64_t second = 0;
    uint64_t other = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kShared, 4096, &first), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, kShared, 8192, &second), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, kOther, 4096, &other), KX_VDSP_OK);
    EXPECT_NE(first, second);
    EXPECT_NE(other, first) << "another buffer got the DSP address the first map of 0x" << std::hex << kShared
                            << " handed out";
    EXPECT_NE(other, second);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 3u);
    EXPECT_EQ(kx_vdsp_test_mapping_size(0, kShared), 8192u);

    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_test_mapping_size(0, kShared), 8192u) << "the first map goes first";
    uint64_t next = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0000020000, 4096, &next), KX_VDSP_OK);
    EXPECT_NE(next, second) << "the second map's window is still held";
    EXPECT_NE(next, first) << "the first map's window is still held while a map of its address is left";
    uint64_t later = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0000030000, 8192, &later), KX_VDSP_OK);
    EXPECT_NE(later, second) << "the second map's window is still held";
    EXPECT_NE(later, first) << "the first map's window is still held";

    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_ERR_NOT_MAPPED);
    // The two windows lie side by side at the start of the space: an 8192-byte
    // map fits at the first only when both came back and joined.
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0000040000, 8192, &later), KX_VDSP_OK);
    EXPECT_EQ(later, first) << "the last unmap gave both windows back";
}

// Two users map one host address, and either may be done first: the first
// user's unmap and the second user's are the same call, so the stand-in
// cannot tell which map it ends. While one map of the address is left,
// neither window is handed to another buffer, since the user still mapped
// may hold either DSP address (the second user unmapping first gave the
// first user's live window to the next buffer).
TEST_F(VdspWindowTest, NoWindowOfASharedHostAddressGoesToAnotherBufferWhileOneMapIsLeft) {
    constexpr uint64_t kShared = 0x7f0000001000;
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kShared, 4096, &first), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, kShared, 4096, &second), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_OK);  // one of the two users is done
    for (uint64_t i = 0; i < 4; ++i) {
        uint64_t other = 0;
        ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0000020000 + i * 0x10000, 4096, &other), KX_VDSP_OK);
        EXPECT_NE(other, first) << "map " << i << " got a window the user still mapped may hold";
        EXPECT_NE(other, second) << "map " << i << " got a window the user still mapped may hold";
    }
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_mmu_unmap(0, kShared), KX_VDSP_ERR_NOT_MAPPED);
}

// Maps and unmaps of one host address, many at a time, run out of nothing:
// they share one window, the same in every round.
TEST_F(VdspWindowTest, RepeatedMapsOfOneHostAddressAreAllGivenBack) {
    constexpr uint64_t kHost = 0x5000;
    uint64_t first = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, 4096, &first), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    for (uint32_t round = 0; round < 2000; ++round) {
        for (int i = 0; i < 200; ++i) {
            uint64_t addr = 0;
            ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, 4096, &addr), KX_VDSP_OK) << "round " << round;
            ASSERT_EQ(addr, first) << "round " << round << ", map " << i;
        }
        EXPECT_EQ(kx_vdsp_test_mapping_count(0), 200u);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK) << "round " << round;
        EXPECT_EQ(kx_vdsp_test_mapping_count(0), 0u);
        EXPECT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_ERR_NOT_MAPPED);
    }
}

// One user holds a small map of a host address while another maps the same
// address a page larger each time and unmaps it again. No window of the
// address can go while a map is left (the unmaps do not say whose map ends),
// so the address holds a bounded number of windows: the map that would need
// one more is refused with its own status, long before the space is full, and
// the windows it holds stay where they were (a map of the address that fits
// one still shares it). Unbounded, the address took some 3 GB of windows and
// every other buffer of the core got NO_MEMORY.
TEST_F(VdspWindowTest, OneHostAddressHoldsABoundedNumberOfWindows) {
    constexpr uint64_t kHost = 0x7f0000100000;
    constexpr uint64_t kPage = 0x1000;
    uint64_t held = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, kPage, &held), KX_VDSP_OK);
    std::map<uint64_t, uint64_t> windows{{kPage, held}};  // size -> DSP address
    int refused_at = 0;
    for (int i = 1; i <= 2000; ++i) {
        const uint64_t size = (static_cast<uint64_t>(i) + 1) * kPage;
        uint64_t addr = 0;
        const int rc = kx_vdsp_mmu_map(0, kHost, size, &addr);
        if (rc != KX_VDSP_OK) {
            EXPECT_EQ(rc, KX_VDSP_ERR_BUSY) << "map " << i << " of " << size << " bytes";
            EXPECT_EQ(addr, 0u) << "a refused map writes no address";
            refused_at = i;
            break;
        }
        windows[size] = addr;
        ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK) << "map " << i;
    }
    ASSERT_EQ(refused_at, KX_VDSP_HOST_WINDOWS_MAX) << "the address was never refused a window";
    EXPECT_EQ(windows.size(), static_cast<size_t>(KX_VDSP_HOST_WINDOWS_MAX));
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 1u) << "the refused map is not counted";

    // A size some held window fits still shares it, at that window's address.
    for (const auto& [size, addr] : windows) {
        uint64_t again = 0;
        ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, size, &again), KX_VDSP_OK) << size;
        EXPECT_EQ(again, addr) << size;
        ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    }
    // Other buffers of the core still map, and get none of the held windows.
    uint64_t other = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0000900000, 0x10000000, &other), KX_VDSP_OK);
    for (const auto& [size, addr] : windows)
        EXPECT_TRUE(other + 0x10000000 <= addr || addr + size <= other) << "window of " << size << " bytes";
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, 0x7f0000900000), KX_VDSP_OK);

    // The last unmap of the address gives every window back: the larger map
    // is served again, and the space is whole.
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    uint64_t addr = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, (KX_VDSP_HOST_WINDOWS_MAX + 1) * kPage, &addr), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x1000, kSpaceEnd - kSpaceBegin, &addr), KX_VDSP_OK);
    EXPECT_EQ(addr, kSpaceBegin);
}

// A host range must end at 2^64 at most: one that wraps past it names no
// memory and is refused, records nothing, and writes no address.
TEST_F(VdspWindowTest, AHostRangeThatWrapsPast64BitsIsRefused) {
    vdsp_test::CheckHostRanges({
        {0xfffffffffffff000ull, 0x2000, KX_VDSP_ERR_INVAL},
        {0xfffffffffffff000ull, 0x1001, KX_VDSP_ERR_INVAL},
        {0xfffffffffffff000ull, 0x1000, KX_VDSP_OK},  // its last byte is the last address
        {0xffffffffffffffffull, 2, KX_VDSP_ERR_INVAL},
        {0xffffffffffffffffull, 1, KX_VDSP_OK},
        {0xffffffff00000001ull, 0x100000000ull, KX_VDSP_ERR_INVAL},
        {0xffffffff40001000ull, kSpaceEnd - kSpaceBegin, KX_VDSP_ERR_INVAL},
        {0xffffffff40000000ull, kSpaceEnd - kSpaceBegin, KX_VDSP_OK},  // the whole space, up to 2^64
    });
}

}  // namespace
