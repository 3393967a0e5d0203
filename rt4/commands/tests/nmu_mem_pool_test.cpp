/*
 * Exercises the page pool through its alloc function. The tests hold allocations as local objects,
 * and a destroyed or released allocation gives its pages back. Cacheable and non-cacheable
 * requests are served from different blocks, so a test fills or fragments just the kind it asks
 * for. Page numbers are compared exactly, so the tests need a pool whose pages are all free when
 * they start.
 */
#include "nmu_mem_pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"

namespace kxrt4_cmd::nmu_mem_pool {
namespace {

TEST(NmuMemPool, PagesTakenByCount) {
    struct Case {
        uint64_t count;
        Kind kind;
        uint64_t pages;
    };
    // A page is 4096 bytes and a pool holds 256 of them: 4097 bytes round up to 2 pages, 1048576 /
    // 4096 is exactly 256, and one byte more gets a block of its own.
    const Case cases[] = {
        {1, Kind::CacheablePages, 1},       {4096, Kind::CacheablePages, 1},
        {4097, Kind::CacheablePages, 2},    {1048576, Kind::CacheablePages, 256},
        {1048577, Kind::Dedicated, 0},
    };
    for (const Case& c : cases) {
        auto a = alloc(c.count, true);
        ASSERT_TRUE(a) << c.count;
        EXPECT_EQ(a.value().kind(), c.kind) << c.count;
        EXPECT_EQ(a.value().length(), c.count);
        if (c.kind != Kind::Dedicated) {
            EXPECT_EQ(a.value().page_count(), c.pages) << c.count;
            EXPECT_EQ(a.value().first_page(), 0u) << "each allocation was given back";
        }
        a.value().data()[c.count - 1] = 1;  // the whole length is usable
    }
}

TEST(NmuMemPool, FirstFitReusesAFreedPage) {
    std::vector<NmuPoolAllocation> pages;
    for (int i = 0; i < 10; ++i) pages.push_back(alloc(4096, false).take());
    uint8_t* const third = pages[3].data();
    pages[3].release();
    auto one = alloc(1, false);
    ASSERT_TRUE(one);
    EXPECT_EQ(one.value().first_page(), 3u);
    EXPECT_EQ(one.value().data(), third);
    // The two pages must be adjacent. Page 3 is taken again and 4 to 9 are still held, so the
    // first free pair is 10 and 11.
    auto two = alloc(8192, false);
    ASSERT_TRUE(two);
    EXPECT_EQ(two.value().first_page(), 10u);
    EXPECT_EQ(two.value().page_count(), 2u);
}

TEST(NmuMemPool, CacheableAndNonCacheableComeFromDifferentBlocks) {
    auto cached = alloc(4096, true);
    auto plain = alloc(4096, false);
    ASSERT_TRUE(cached && plain);
    EXPECT_NE(cached.value().data(), plain.value().data());
    EXPECT_TRUE(cached.value().cacheable());
    EXPECT_FALSE(plain.value().cacheable());
}

TEST(NmuMemPool, FullPoolFallsBackToADedicatedBlock) {
    // This takes all 256 pages, so even 16 bytes find no free page until it is released.
    auto all = alloc(1048576, false);
    ASSERT_TRUE(all);
    auto more = alloc(16, false);
    ASSERT_TRUE(more);
    EXPECT_EQ(more.value().kind(), Kind::Dedicated);
    all.value().release();
    auto again = alloc(16, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().kind(), Kind::NonCacheablePages);
}

TEST(NmuMemPool, ZeroBytesIsRefused) {
    kxrt4_model::testing::LogCapture log;
    auto a = alloc(0, true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_mem_pool", "Allocation size cannot be zero"));
}

}  // namespace
}  // namespace kxrt4_cmd::nmu_mem_pool
