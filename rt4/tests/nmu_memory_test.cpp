/*
 * Checks NMU allocation together with the map that remembers, for each address range, its host and
 * device addresses per core. Allocating asks the driver for each core's mapping and stores it
 * under the range; lookups read the map first and turn to the driver on a miss; freeing drops the
 * entry again. The map is reached through free functions and so is shared state, with a use count
 * per range. Driver hooks inject failures and count queries, which is how the tests tell a cached
 * answer from a fresh one.
 */
#include <gtest/gtest.h>

#include <kx_nmu.h>

#include "foundation/nmu_memory.hpp"
#include "foundation/os.hpp"
#include "foundation/panic.hpp"
#include "kxrt4/kxrt4_mem.h"
#include "test_support.hpp"

namespace {

using kxrt4_mem::MapInfoItem;
using kxrt4_mem::MapRange;

// The capture is cleared after it is installed because several tests require that no record at all
// was logged, or an exact number of them.
class Rt4NmuMemory : public testing::Test {
protected:
    void SetUp() override {
        kx_nmu_test_reset();
        capture_.install();
        capture_.clear();
    }
    rt4_test::LogCapture capture_{kxrt4::LogFilter::Warn};
};

// Each of the four low bits moves on its own: 1 to 0x1, 2 to 0x100, 4 to 0x4 and 8 to 0x200, so
// 0xF gives 0x305. Higher bits are dropped, which is why 0xF0 gives 0 and 0xFFFFFFFF gives the
// same result as 0xF.
TEST(Rt4NmuMemoryFlags, Repacking) {
    const uint32_t cases[][2] = {{0, 0},     {1, 0x1},     {2, 0x100}, {4, 0x4},  {8, 0x200},
                                 {9, 0x201}, {12, 0x204},  {0xF, 0x305}, {0xF0, 0}, {0xFFFFFFFF, 0x305}};
    for (const auto& c : cases) EXPECT_EQ(kxrt4_mem::repack_flags(c[0]), c[1]) << c[0];
}

// Follows one block through its whole life. The size of 5000 is not a whole number of pages, and
// both the driver's record and the map key keep it as requested, although the address is page
// aligned.
TEST_F(Rt4NmuMemory, AllocationIsCachedPerCoreAndFreed) {
    auto result = kxrt4_mem::nmu_alloc_with_label(5000, 9, "kxm");
    ASSERT_TRUE(std::holds_alternative<void*>(result));
    void* block = std::get<void*>(result);
    const uint64_t address = reinterpret_cast<uint64_t>(block);
    EXPECT_EQ(address % kxrt4_os::mem::page_size(), 0u);
    kx_nmu_test_block_t info{};
    ASSERT_EQ(kx_nmu_test_find_block(block, &info), 0);
    EXPECT_STREQ(info.label, "kxm");
    // Flags of 9 are bits 1 and 8, which repack to 0x1 | 0x200.
    EXPECT_EQ(info.flags, 0x201u);
    EXPECT_EQ(info.size, 5000u);

    // The map is keyed by start and size together, so later queries must give the same 5000.
    EXPECT_EQ(kxrt4_mem::map_info_use_count({address, 5000}), 1);
    auto items = kxrt4_mem::map_info_items({address, 5000});
    ASSERT_EQ(items.size(), 2u);
    for (uint32_t core = 0; core < 2; ++core) {
        EXPECT_EQ(items[core].core_index, core);
        EXPECT_NE(items[core].device_iova, 0u);
        // Device addresses must fit in 36 bits.
        EXPECT_LT(items[core].device_iova, 1ull << 36);
    }
    // The two cores see the same block at different device addresses, so an item of one core
    // cannot stand in for the other's.
    EXPECT_NE(items[0].device_iova, items[1].device_iova);

    // Lookups inside the block come from the cache, with the offset applied.
    const uint32_t calls = kx_nmu_test_map_iova_info_calls();
    EXPECT_EQ(kxrt4_mem::core_device_iova(address + 100, 1), items[1].device_iova + 100);
    EXPECT_EQ(kx_nmu_test_map_iova_info_calls(), calls);

    kxrt4_mem::nmu_cache_clean(block, 64);
    kxrt4_mem::nmu_cache_invalidate(block, 32);
    // The driver records cache operations in call order: the clean arrives as operation 2 and the
    // invalidate as operation 1.
    ASSERT_EQ(kx_nmu_test_cache_op_count(), 2u);
    kx_nmu_test_cache_op_t op{};
    ASSERT_EQ(kx_nmu_test_cache_op(0, &op), 0);
    EXPECT_EQ(op.operation, 2u);
    EXPECT_EQ(op.size, 64u);
    ASSERT_EQ(kx_nmu_test_cache_op(1, &op), 0);
    EXPECT_EQ(op.operation, 1u);

    kxrt4_mem::nmu_free(block);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({address, 5000}), 0);
    EXPECT_EQ(kx_nmu_test_find_block(block, &info), KX_NMU_ERR_INVAL);
    // Freeing null must do nothing, and in particular must not look up a range at address 0 and
    // log it as missing.
    kxrt4_mem::nmu_free(nullptr);
    EXPECT_EQ(capture_.count("Non-exit range"), 0u);
}

// The typed call hands the error back and logs nothing, leaving that to its caller. The function
// table can only return a pointer, so it logs the same error text and gives nullptr.
TEST_F(Rt4NmuMemory, AllocationFailure) {
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, 1, 1);
    auto result = kxrt4_mem::nmu_alloc_with_label(4096, 0, "x");
    ASSERT_TRUE(std::holds_alternative<kxrt4_mem::NmuAllocError>(result));
    EXPECT_EQ(std::get<kxrt4_mem::NmuAllocError>(result).to_string(),
              "Memory alloc error with allocation size = 4096");
    EXPECT_TRUE(capture_.records().empty());
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, 1, 1);
    EXPECT_EQ(KXRT4_MEM_IAPI.alloc_with_label(123, 0, "x"), nullptr);
    EXPECT_EQ(capture_.count("ERROR kxrt4_mem::ffi] "), 1u);
    EXPECT_EQ(capture_.count("allocNmuZero fails: Memory alloc error with allocation size = 123"), 1u);
}

// A failed address query does not fail the allocation: the caller still gets its block, but no map
// entry is made. The later free therefore finds nothing to remove and logs that too.
TEST_F(Rt4NmuMemory, FailedQueryStillAllocates) {
    kx_nmu_test_fail(KX_NMU_TEST_OP_MAP_IOVA_INFO, -1, 1);
    auto result = kxrt4_mem::nmu_alloc_with_label(4096, 0, "spu_task");
    ASSERT_TRUE(std::holds_alternative<void*>(result));
    void* block = std::get<void*>(result);
    EXPECT_EQ(capture_.count("ERROR kxrt4_mem::allocator::detail] "), 1u);
    EXPECT_EQ(capture_.count(fmt::format("kxrt4_kx_nmu_get_map_iova_info failed: {:x} [0, 1]",
                                         reinterpret_cast<uint64_t>(block))),
              1u);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({reinterpret_cast<uint64_t>(block), 4096}), 0);
    kxrt4_mem::nmu_free(block);
    // The range is printed with size 0 because free is given only an address and cannot know the
    // size.
    EXPECT_EQ(capture_.count("Non-exit range: MapRange(" +
                             fmt::format("{:x}", reinterpret_cast<uint64_t>(block)) + ", 0)"),
              1u);
}

// A driver answer for the wrong core would put another core's address in the map, so it panics
// instead of being stored. The block already exists at that point, so it has to be released while
// the panic unwinds.
TEST_F(Rt4NmuMemory, DriverNamingAnotherCorePanics) {
    kx_nmu_test_set_map_info_core_skew(1);
    const uint32_t live = kx_nmu_test_live_blocks();
    EXPECT_THROW(kxrt4_mem::nmu_alloc_with_label(4096, 0, "x"), kxrt4::Panic);
    // The block the driver handed out is given back, not lost.
    EXPECT_EQ(kx_nmu_test_live_blocks(), live);
    kx_nmu_test_set_map_info_core_skew(1);
    // Through the function table the same panic must not escape: it becomes nullptr, and the block
    // is still given back.
    EXPECT_EQ(KXRT4_MEM_IAPI.alloc_with_label(4096, 0, "x"), nullptr);
    EXPECT_EQ(kx_nmu_test_live_blocks(), live);
}

// The table's calls report success as 0, also for a null free. After the free, the pointer is used
// only as a number to query the map.
TEST_F(Rt4NmuMemory, IapiAllocatesCleansAndFrees) {
    void* block = KXRT4_MEM_IAPI.alloc_with_label(100, 1, "chkhw inst");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KXRT4_MEM_IAPI.cache_clean(block, 100), 0);
    EXPECT_EQ(KXRT4_MEM_IAPI.free(block), 0);
    EXPECT_EQ(KXRT4_MEM_IAPI.free(nullptr), 0);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({reinterpret_cast<uint64_t>(block), 100}), 0);
}

// Inserting a range again raises its use count, and inserting identical items is silent.
TEST_F(Rt4NmuMemory, UseCountsAndConflictingItems) {
    const MapInfoItem items[] = {{0x1000, 0x8000, 0}, {0x1000, 0x9000, 1}};
    kxrt4_mem::map_info_insert(0xA000, 4096, items);
    kxrt4_mem::map_info_insert(0xA000, 4096, items);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xA000, 4096}), 2);
    EXPECT_TRUE(capture_.records().empty());

    // The third insert merges by core. Core 1 changes from 0x9000 (36864) to 0x7000 (28672) and is
    // logged as an update, core 2 is new and added without a warning, and core 0 is not mentioned
    // and so stays as it was.
    const MapInfoItem updated[] = {{0x1000, 0x7000, 1}, {0x2000, 0x6000, 2}};
    kxrt4_mem::map_info_insert(0xA000, 4096, updated);
    EXPECT_EQ(capture_.count("WARN kxrt4_mem::allocator] "), 1u);
    EXPECT_EQ(capture_.count("update map info item: MapInfoItem { host_iova: 4096, device_iova: "
                             "36864, core_index: 1 } MapInfoItem { host_iova: 4096, device_iova: "
                             "28672, core_index: 1 }"),
              1u);
    auto stored = kxrt4_mem::map_info_items({0xA000, 4096});
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], items[0]);
    EXPECT_EQ(stored[1], updated[0]);
    EXPECT_EQ(stored[2], updated[1]);

    // Three inserts need three removals before the entry goes away. The fourth finds nothing and
    // logs an error.
    for (int i = 0; i < 3; ++i) kxrt4_mem::map_info_remove({0xA000, 4096});
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xA000, 4096}), 0);
    kxrt4_mem::map_info_remove({0xA000, 4096});
    EXPECT_EQ(capture_.count("ERROR kxrt4_mem::allocator] "), 1u);
    EXPECT_EQ(capture_.count("Non-exit range: MapRange(a000, 4096)"), 1u);
}

// A range of size 0 contains no address, and removal uses size 0 to mean that the size is not
// known, so such a range is logged and never stored.
TEST_F(Rt4NmuMemory, ZeroSizedRangeIsNotStored) {
    const MapInfoItem items[] = {{1, 2, 0}};
    kxrt4_mem::map_info_insert(0xB000, 0, items);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xB000, 0}), 0);
    EXPECT_EQ(capture_.count("Zero-sized range: MapRange(b000, 0)"), 1u);
}

// Two ranges may share a start. A removal with size 0, the form used by free, takes the smaller
// one, here 4096, and leaves the 8192 entry to be removed by its exact size.
TEST_F(Rt4NmuMemory, FreeRemovesTheSmallestRangeAtItsStart) {
    const MapInfoItem items[] = {{1, 2, 0}};
    kxrt4_mem::map_info_insert(0xC000, 8192, items);
    kxrt4_mem::map_info_insert(0xC000, 4096, items);
    kxrt4_mem::map_info_remove({0xC000, 0});
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xC000, 4096}), 0);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xC000, 8192}), 1);
    kxrt4_mem::map_info_remove({0xC000, 8192});
    EXPECT_EQ(kxrt4_mem::map_info_use_count({0xC000, 8192}), 0);
}

// The inner range covers 0x2000 up to 0x2100 and lies inside the outer one, which covers 0x1000 up
// to 0x4000.
TEST_F(Rt4NmuMemory, LookupWalksBackToTheContainingRange) {
    const MapInfoItem outer[] = {{0x100000, 0x200000, 0}};
    const MapInfoItem inner[] = {{0x300000, 0x400000, 0}};
    kxrt4_mem::map_info_insert(0x1000, 0x3000, outer);
    kxrt4_mem::map_info_insert(0x2000, 0x100, inner);
    const uint32_t core0[] = {0};
    auto a = kxrt4_mem::map_info_lookup(0x2080, core0);
    ASSERT_TRUE(a);
    // 0x2080 is 0x80 into the inner range, and that offset is added to both the host and the
    // device address.
    EXPECT_EQ((*a)[0], (MapInfoItem{0x300080, 0x400080, 0}));
    auto b = kxrt4_mem::map_info_lookup(0x2200, core0);
    ASSERT_TRUE(b);
    // The nearest start below 0x2200 is 0x2000, but that range has already ended, so the search
    // must go on to 0x1000. The offset is then 0x1200, giving 0x101200 and 0x201200.
    EXPECT_EQ((*b)[0], (MapInfoItem{0x101200, 0x201200, 0}));
    // One past the end of the only range containing it: a miss, asked of the driver.
    const uint32_t calls = kx_nmu_test_map_iova_info_calls();
    EXPECT_FALSE(kxrt4_mem::map_info_lookup(0x4000, core0));
    EXPECT_EQ(kx_nmu_test_map_iova_info_calls(), calls + 1);
    EXPECT_EQ(kxrt4_mem::core_iova_or_zero(0x4000, 0), std::make_pair(uint64_t{0}, uint64_t{0}));
}

// Results follow the caller's list of cores, one per entry and in its order, so listing core 1
// twice gives its item twice.
TEST_F(Rt4NmuMemory, LookupByListedCores) {
    const MapInfoItem items[] = {{0x10, 0x20, 0}, {0x30, 0x40, 1}};
    kxrt4_mem::map_info_insert(0xD000, 0x1000, items);
    const uint32_t twice[] = {1, 1};
    auto r = kxrt4_mem::map_info_lookup(0xD000, twice);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], items[1]);
    EXPECT_EQ((*r)[1], items[1]);
    // The range is known but has no item for core 3. That slot becomes all zeros, core index
    // included, and the lookup still counts as a hit.
    const uint32_t absent[] = {3, 0};
    auto z = kxrt4_mem::map_info_lookup(0xD000, absent);
    ASSERT_TRUE(z);
    EXPECT_EQ((*z)[0], (MapInfoItem{0, 0, 0}));
    EXPECT_EQ((*z)[1], items[0]);
    // Offset 4 on a device address of 0x40 gives 0x44.
    EXPECT_EQ(kxrt4_mem::device_iovas(0xD004, twice), (std::vector<uint64_t>{0x44, 0x44}));

    const uint32_t calls = kx_nmu_test_map_iova_info_calls();
    // An empty core list finds nothing and must not cost a driver query.
    EXPECT_FALSE(kxrt4_mem::map_info_lookup(0xD000, std::span<const uint32_t>{}));
    EXPECT_TRUE(kxrt4_mem::map_info_lookup_or_zero(0xD000, std::span<const uint32_t>{}).empty());
    EXPECT_EQ(kx_nmu_test_map_iova_info_calls(), calls);
    // A miss that the driver cannot answer either gives zeros by position.
    const uint32_t cores[] = {1, 0};
    auto zeros = kxrt4_mem::map_info_lookup_or_zero(0x1234, cores);
    ASSERT_EQ(zeros.size(), 2u);
    // After a complete miss the core index is the position in the list, not the core asked for:
    // the list is {1, 0}, yet the items carry 0 and 1.
    EXPECT_EQ(zeros[0], (MapInfoItem{0, 0, 0}));
    EXPECT_EQ(zeros[1], (MapInfoItem{0, 0, 1}));
}

// The cache switch comes from the environment, so this test needs a process in which no earlier
// code has read the settings; the assertion on the setting stops it otherwise.
TEST(Rt4NmuMemoryDisabled, DisabledCacheAsksTheDriverEveryTime) {
    // Set before anything reads the process's settings.
    ASSERT_EQ(::setenv("KXRT4_ENABLE_MAP_INFO_CACHE", "false", 1), 0);
    kx_nmu_test_reset();
    rt4_test::LogCapture capture(kxrt4::LogFilter::Warn);
    capture.install();
    ASSERT_FALSE(kxrt4::EnvConfig::Get().map_info_cache_enabled());
    // Allocation still queries the driver when the cache is off, so an injected query failure is
    // logged here as well.
    kx_nmu_test_fail(KX_NMU_TEST_OP_MAP_IOVA_INFO, -1, 1);
    void* failed_query = std::get<void*>(kxrt4_mem::nmu_alloc_with_label(4096, 0, "x"));
    EXPECT_EQ(capture.count("kxrt4_kx_nmu_get_map_iova_info failed: "), 1u);
    void* block = std::get<void*>(kxrt4_mem::nmu_alloc_with_label(4096, 0, "x"));
    const uint64_t address = reinterpret_cast<uint64_t>(block);
    EXPECT_EQ(kxrt4_mem::map_info_use_count({address, 4096}), 0);
    // Two lookups of the same address make two driver calls, where the cached path makes none.
    const uint32_t calls = kx_nmu_test_map_iova_info_calls();
    EXPECT_NE(kxrt4_mem::core_device_iova(address, 0), 0u);
    EXPECT_NE(kxrt4_mem::core_device_iova(address, 1), 0u);
    EXPECT_EQ(kx_nmu_test_map_iova_info_calls(), calls + 2);
    kxrt4_mem::nmu_free(block);
    kxrt4_mem::nmu_free(failed_query);
    // With nothing stored, both frees must stay silent about missing ranges, unlike a free after a
    // failed query with the cache on.
    EXPECT_EQ(capture.count("Non-exit range"), 0u);
}

}  // namespace
