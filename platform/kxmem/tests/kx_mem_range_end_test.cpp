// Tests of the allocator stand-in's range checks of cache maintenance: a
// buffer that is not a page long (its mapping is), ranges ending exactly at
// the mapping's end and one byte past it from every start near the end,
// sizes near 2^64 from every place, two buffers side by side, a freed buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "kx_mem.h"

namespace {

constexpr uint64_t kPage = 4096;

int32_t Both(uint64_t vaddr, uint64_t size) {
    const int32_t flush = kx_mem_flush_buf_with_vaddr(vaddr, size);
    const int32_t invalidate = kx_mem_invalidate_buf_with_vaddr(vaddr, size);
    EXPECT_EQ(flush, invalidate) << std::hex << vaddr << " + " << size;
    return flush;
}

TEST(KxMemRangeEnd, EveryStartNearTheEndAndEverySizeNearTwoToTheSixtyFour) {
    for (const uint64_t size : {uint64_t{1}, uint64_t{100}, kPage - 1, kPage, kPage + 1, 3 * kPage}) {
        SCOPED_TRACE(size);
        kx_mem_common_buf_t buf{};
        ASSERT_EQ(kx_mem_alloc_com_buf(size, 0, &buf), 0);
        const uint64_t begin = buf.virt_addr;
        const uint64_t end = begin + (size + kPage - 1) / kPage * kPage;  // the mapping's end
        for (uint64_t back = 1; back <= 64; ++back) {
            const uint64_t at = end - back;
            EXPECT_EQ(Both(at, back), 0) << "to the end from " << back << " before it";
            EXPECT_EQ(Both(at, back + 1), -EINVAL) << "one past the end from " << back << " before it";
            EXPECT_EQ(Both(at, 0), 0);
            for (uint64_t k = 0; k < 64; ++k) {
                EXPECT_EQ(Both(at, UINT64_MAX - k), -EINVAL) << k;
                EXPECT_EQ(Both(at, (UINT64_MAX - at) + 1 + k), -EINVAL) << "wraps to " << k;
            }
        }
        EXPECT_EQ(Both(begin, end - begin), 0);
        EXPECT_EQ(Both(begin - 1, 1), -EINVAL);
        EXPECT_EQ(Both(end, 0), -EINVAL) << "the first byte after the mapping is no buffer's";
        EXPECT_EQ(kx_mem_free_buf_with_vaddr(begin), 0);
        EXPECT_EQ(Both(begin, 1), -EINVAL) << "a freed buffer";
    }
}

// Buffers next to each other (as the mappings fall): a range from one into
// the next is refused though both bytes are buffers'.
TEST(KxMemRangeEnd, ARangeIntoTheNextBufferIsRefused) {
    std::vector<kx_mem_common_buf_t> bufs(64);
    for (auto& b : bufs) ASSERT_EQ(kx_mem_alloc_com_buf(kPage, 0, &b), 0);
    int adjacent = 0;
    for (const auto& a : bufs) {
        for (const auto& b : bufs) {
            if (b.virt_addr != a.virt_addr + kPage) continue;
            ++adjacent;
            EXPECT_EQ(Both(a.virt_addr, kPage), 0);
            EXPECT_EQ(Both(a.virt_addr, kPage + 1), -EINVAL);
            EXPECT_EQ(Both(a.virt_addr + kPage - 1, 2), -EINVAL);
        }
    }
    for (auto& b : bufs) EXPECT_EQ(kx_mem_free_buf_with_vaddr(b.virt_addr), 0);
    if (adjacent == 0) GTEST_SKIP() << "no two mappings fell side by side";
}

}  // namespace
