// Tests of the DSP driver stand-in's windows of one host address: exactly
// the bound and one past it, sizes at page edges, ranges that end exactly at
// 2^64 and one byte past, an unmap of a window another map shares, the maps'
// count after each refusal, interleaved cores, and a long run at the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "kx_vdsp.h"
#include "vdsp_host_ranges.h"

namespace {

using vdsp_test::kPage;
using vdsp_test::kSpaceBegin;
using vdsp_test::kSpaceEnd;
using vdsp_test::SpaceIsWhole;

class VdspWindowBound : public ::testing::Test {
protected:
    void SetUp() override { kx_vdsp_test_reset(); }
    void TearDown() override { kx_vdsp_test_reset(); }
};

// Sizes that each need a window of their own (every size larger than all
// before it), from three kinds of sequence: whole pages, one byte over a
// page, single bytes inside one page; each with the address at a page start
// and at the last byte of a page. The eighth window is given, the ninth
// refused with BUSY; the refusal counts no map, and as many unmaps as maps
// give every window back.
TEST_F(VdspWindowBound, ExactlyTheBoundAndOnePast) {
    struct Sequence {
        const char* name;
        uint64_t (*size)(int i);  // i = 0, 1, ...
    };
    const Sequence sequences[] = {
        {"whole pages", [](int i) { return (static_cast<uint64_t>(i) + 1) * kPage; }},
        {"a byte over each page", [](int i) { return (static_cast<uint64_t>(i) + 1) * kPage + 1; }},
        {"bytes inside one page", [](int i) { return static_cast<uint64_t>(i) + 1; }},
    };
    for (const uint64_t host : {uint64_t{0x7f0000100000}, uint64_t{0x7f0000100fff}}) {
        for (const Sequence& s : sequences) {
            SCOPED_TRACE(testing::Message() << s.name << " at 0x" << std::hex << host);
            kx_vdsp_test_reset();
            std::vector<uint64_t> addrs;
            for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) {
                uint64_t addr = 0;
                ASSERT_EQ(kx_vdsp_mmu_map(0, host, s.size(i), &addr), KX_VDSP_OK) << "window " << i + 1;
                EXPECT_EQ(addr % kPage, host % kPage) << "the DSP address keeps the host's place in its page";
                EXPECT_GE(addr, kSpaceBegin);
                EXPECT_LE(addr + s.size(i), kSpaceEnd);
                addrs.push_back(addr);
            }
            for (size_t i = 1; i < addrs.size(); ++i) EXPECT_NE(addrs[i], addrs[i - 1]) << "a window of its own";
            uint64_t addr = 0xdead;
            EXPECT_EQ(kx_vdsp_mmu_map(0, host, s.size(KX_VDSP_HOST_WINDOWS_MAX), &addr), KX_VDSP_ERR_BUSY);
            EXPECT_EQ(addr, 0xdeadu) << "a refused map writes no address";
            EXPECT_EQ(kx_vdsp_test_mapping_count(0), static_cast<uint32_t>(KX_VDSP_HOST_WINDOWS_MAX));
            // Each size held still shares its window.
            for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) {
                uint64_t again = 0;
                ASSERT_EQ(kx_vdsp_mmu_map(0, host, s.size(i), &again), KX_VDSP_OK);
                EXPECT_EQ(again, addrs[i]);
            }
            for (int i = 0; i < 2 * KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(0, host), KX_VDSP_OK) << i;
            EXPECT_EQ(kx_vdsp_mmu_unmap(0, host), KX_VDSP_ERR_NOT_MAPPED) << "one unmap more than the maps";
            EXPECT_TRUE(SpaceIsWhole(0));
        }
    }
}

// The bound is per core: eight windows of one address on core 0 leave core
// 1 its own eight; a refusal, an unmap or the last unmap on one core leaves
// the other as it was.
TEST_F(VdspWindowBound, InterleavedCoresKeepTheirOwnBound) {
    constexpr uint64_t kHost = 0x7f0000400000;
    for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) {
        for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
            uint64_t addr = 0;
            ASSERT_EQ(kx_vdsp_mmu_map(core, kHost, (i + 1) * kPage, &addr), KX_VDSP_OK) << core << " " << i;
        }
    }
    uint64_t addr = 0;
    EXPECT_EQ(kx_vdsp_mmu_map(0, kHost, 64 * kPage, &addr), KX_VDSP_ERR_BUSY);
    EXPECT_EQ(kx_vdsp_mmu_map(1, kHost, 64 * kPage, &addr), KX_VDSP_ERR_BUSY);
    for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(1, kHost), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_test_mapping_count(1), 0u);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), static_cast<uint32_t>(KX_VDSP_HOST_WINDOWS_MAX));
    EXPECT_EQ(kx_vdsp_mmu_map(1, kHost, 64 * kPage, &addr), KX_VDSP_OK) << "core 1's windows are all back";
    EXPECT_EQ(kx_vdsp_mmu_map(0, kHost, 64 * kPage, &addr), KX_VDSP_ERR_BUSY) << "core 0 still holds its eight";
    EXPECT_EQ(kx_vdsp_mmu_unmap(1, kHost), KX_VDSP_OK);
    EXPECT_TRUE(SpaceIsWhole(1));
    for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    EXPECT_TRUE(SpaceIsWhole(0));
}

// Ranges that end at 2^64 exactly are served (as far as the space allows);
// one byte more wraps and is refused with INVAL, records nothing, writes no
// address, and the next unmap of the address finds nothing.
TEST_F(VdspWindowBound, RangesEndingAtTwoToTheSixtyFour) {
    vdsp_test::CheckHostRanges({
        {0xffffffffffffffffull, 1, KX_VDSP_OK},
        {0xfffffffffffffffeull, 2, KX_VDSP_OK},
        {0xfffffffffffffffeull, 3, KX_VDSP_ERR_INVAL},
        {0xfffffffffffff001ull, 0xfff, KX_VDSP_OK},  // from inside a page to the end
        {0xfffffffffffff001ull, 0x1000, KX_VDSP_ERR_INVAL},
        {0xffffffffffff0000ull, 0x10000, KX_VDSP_OK},
        {0xffffffffffff0000ull, 0x10001, KX_VDSP_ERR_INVAL},
        {0xffffffffc0000000ull, 0x40000000, KX_VDSP_OK},  // a gigabyte up to the end
        {0xffffffffc0000000ull, 0x40000001, KX_VDSP_ERR_INVAL},
        {1, UINT64_MAX, KX_VDSP_ERR_NO_MEMORY},  // ends at 2^64, too large for the space
        {2, UINT64_MAX, KX_VDSP_ERR_INVAL},
        {0xffffffffffffffffull, UINT64_MAX, KX_VDSP_ERR_INVAL},
        {0x8000000000000000ull, 0x8000000000000000ull, KX_VDSP_ERR_NO_MEMORY},
        {0x8000000000000001ull, 0x8000000000000000ull, KX_VDSP_ERR_INVAL},
    });
}

// Two maps share one window: the first unmap leaves the window and its
// address to the other map (a later map of that size gets the same
// address); the second unmap frees it; a third finds nothing.
TEST_F(VdspWindowBound, AnUnmapOfAWindowAnotherMapShares) {
    constexpr uint64_t kHost = 0x7f0000800010;
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, 3 * kPage, &a), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, kPage, &b), KX_VDSP_OK);
    EXPECT_EQ(a, b) << "the smaller map shares the larger window";
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 1u);
    EXPECT_EQ(kx_vdsp_test_mapping_size(0, kHost), 3 * kPage) << "the window stays while a map names it";
    // Another host address does not get the window that is still held.
    uint64_t other = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0001000000, 3 * kPage, &other), KX_VDSP_OK);
    EXPECT_TRUE(other + 3 * kPage <= a - (kHost % kPage) || a + 3 * kPage <= other);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, 0x7f0001000000), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, 2 * kPage, &c), KX_VDSP_OK);
    EXPECT_EQ(c, a);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_ERR_NOT_MAPPED);
    EXPECT_TRUE(SpaceIsWhole(0));
}

// Every refusal leaves the maps' count where it was, whatever the address
// held before: invalid arguments, a wrapping range, a size too large for the
// space, the space full, the bound met, an injected fault.
TEST_F(VdspWindowBound, TheMapsCountAfterEachRefusal) {
    constexpr uint64_t kHost = 0x7f0000a00000;
    uint64_t addr = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, kPage, &addr), KX_VDSP_OK);
    for (int i = 1; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, (i + 1) * kPage, &addr), KX_VDSP_OK);
    const uint32_t held = kx_vdsp_test_mapping_count(0);
    const uint64_t size = kx_vdsp_test_mapping_size(0, kHost);
    struct Refusal {
        const char* what;
        uint32_t core;
        uint64_t host;
        uint64_t size;
        int expected;
    };
    const Refusal refusals[] = {
        {"core 2", 2, kHost, kPage, KX_VDSP_ERR_INVAL},
        {"size 0", 0, kHost, 0, KX_VDSP_ERR_INVAL},
        {"host 0", 0, 0, kPage, KX_VDSP_ERR_INVAL},
        {"a wrapping range", 0, 0xfffffffffffff000ull, 0x2000, KX_VDSP_ERR_INVAL},
        {"larger than the space", 0, kHost, kSpaceEnd + 1, KX_VDSP_ERR_NO_MEMORY},
        {"the bound", 0, kHost, 64 * kPage, KX_VDSP_ERR_BUSY},
        {"the bound, a byte over the largest", 0, kHost, 8 * kPage + 1, KX_VDSP_ERR_BUSY},
    };
    for (const Refusal& r : refusals) {
        uint64_t out = 0;
        EXPECT_EQ(kx_vdsp_mmu_map(r.core, r.host, r.size, &out), r.expected) << r.what;
        EXPECT_EQ(out, 0u) << r.what;
        EXPECT_EQ(kx_vdsp_test_mapping_count(0), held) << r.what;
        EXPECT_EQ(kx_vdsp_test_mapping_size(0, kHost), size) << r.what;
    }
    EXPECT_EQ(kx_vdsp_mmu_map(0, kHost, 0, nullptr), KX_VDSP_ERR_INVAL);
    kx_vdsp_test_fail_map(KX_VDSP_ERR_NO_MEMORY, 1);
    EXPECT_EQ(kx_vdsp_mmu_map(0, kHost, kPage, &addr), KX_VDSP_ERR_NO_MEMORY);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), held);
    // A first map of another address refused for want of space records no address.
    uint64_t big = 0;
    ASSERT_EQ(kx_vdsp_mmu_map(0, 0x7f0010000000, 0xb0000000ull, &big), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_mmu_map(0, 0x7f0020000000, 0x40000000ull, &addr), KX_VDSP_ERR_NO_MEMORY);
    EXPECT_EQ(kx_vdsp_mmu_unmap(0, 0x7f0020000000), KX_VDSP_ERR_NOT_MAPPED);
    ASSERT_EQ(kx_vdsp_mmu_unmap(0, 0x7f0010000000), KX_VDSP_OK);
    for (uint32_t i = 0; i < held; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    EXPECT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_ERR_NOT_MAPPED);
    EXPECT_TRUE(SpaceIsWhole(0));
}

// Random maps and unmaps over a few host addresses (some at the bound) on
// both cores: the windows of different host addresses never overlap, every
// refusal is BUSY only where the address holds eight windows, and once all
// maps are gone the space is whole.
TEST_F(VdspWindowBound, RandomMapsAtTheBoundNeverOverlap) {
    struct Held {
        uint64_t maps = 0;
        std::map<uint64_t, uint64_t> windows;  // size -> DSP address
    };
    std::map<uint64_t, Held> held[KX_VDSP_CORE_NUM];
    const uint64_t hosts[] = {0x7f0000000000, 0x7f0000000800, 0x7f0000100fff, 0x7f0000200000};
    std::mt19937_64 random(20270201);
    for (int step = 0; step < 40000; ++step) {
        const uint32_t core = random() % KX_VDSP_CORE_NUM;
        const uint64_t host = hosts[random() % 4];
        Held& h = held[core][host];
        if (h.maps > 0 && random() % 3 == 0) {
            ASSERT_EQ(kx_vdsp_mmu_unmap(core, host), KX_VDSP_OK);
            if (--h.maps == 0) h.windows.clear();
            continue;
        }
        const uint64_t size = 1 + random() % (12 * kPage);
        uint64_t addr = 0;
        const int rc = kx_vdsp_mmu_map(core, host, size, &addr);
        const auto fits = h.windows.lower_bound(size);
        if (rc == KX_VDSP_ERR_BUSY) {
            ASSERT_EQ(fits, h.windows.end()) << "BUSY though a held window fits";
            ASSERT_EQ(h.windows.size(), static_cast<size_t>(KX_VDSP_HOST_WINDOWS_MAX));
            continue;
        }
        ASSERT_EQ(rc, KX_VDSP_OK) << step;
        ++h.maps;
        if (fits != h.windows.end()) {
            ASSERT_EQ(addr, fits->second) << "a map that fits shares the window";
            continue;
        }
        h.windows[size] = addr;
        // The new window overlaps no window of another host address on the core.
        const uint64_t begin = addr - host % kPage, end = addr + size;
        for (const auto& [other, o] : held[core]) {
            if (other == host) continue;
            for (const auto& [osize, oaddr] : o.windows)
                ASSERT_TRUE(end <= oaddr - other % kPage || oaddr + osize <= begin)
                    << std::hex << "0x" << begin << "-0x" << end << " and 0x" << oaddr << "+" << osize;
        }
    }
    for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
        for (auto& [host, h] : held[core])
            for (; h.maps > 0; --h.maps) ASSERT_EQ(kx_vdsp_mmu_unmap(core, host), KX_VDSP_OK);
        EXPECT_EQ(kx_vdsp_test_mapping_count(core), 0u);
        EXPECT_TRUE(SpaceIsWhole(core));
    }
}

// A million refused maps at the bound beside one held map: nothing grows and
// the count stays.
TEST_F(VdspWindowBound, AMillionRefusalsAtTheBound) {
    constexpr uint64_t kHost = 0x7f0000c00000;
    uint64_t addr = 0;
    for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, (i + 1) * kPage, &addr), KX_VDSP_OK);
    for (int i = 0; i < 1000000; ++i) {
        ASSERT_EQ(kx_vdsp_mmu_map(0, kHost, (KX_VDSP_HOST_WINDOWS_MAX + 1 + i % 7) * kPage, &addr), KX_VDSP_ERR_BUSY) << i;
    }
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), static_cast<uint32_t>(KX_VDSP_HOST_WINDOWS_MAX));
    for (int i = 0; i < KX_VDSP_HOST_WINDOWS_MAX; ++i) ASSERT_EQ(kx_vdsp_mmu_unmap(0, kHost), KX_VDSP_OK);
    EXPECT_TRUE(SpaceIsWhole(0));
}

}  // namespace
