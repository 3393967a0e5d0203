// The allocator stand-in's cache maintenance of a range: the range must lie
// inside one buffer, whatever its size (one that wraps past 2^64 ends
// "inside" the buffer by its sum, not by its bytes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "kx_mem.h"

namespace {

TEST(KxMemRange, ARangeMustLieInsideItsBuffer) {
    kx_mem_common_buf_t buf{};
    ASSERT_EQ(kx_mem_alloc_com_buf(8192, 0, &buf), 0);
    const uint64_t begin = buf.virt_addr;
    struct Case {
        const char* name;
        uint64_t vaddr;
        uint64_t size;
        int32_t expected;
    };
    const Case cases[] = {
        {"the whole buffer", begin, 8192, 0},
        {"its last byte", begin + 8191, 1, 0},
        {"nothing at its end", begin + 8191, 0, 0},
        {"one byte past it", begin, 8193, -EINVAL},
        {"from its last byte, two", begin + 8191, 2, -EINVAL},
        {"a size that wraps to its start", begin + 4096, UINT64_MAX - 4095, -EINVAL},
        {"a size that wraps to just past its start", begin + 4096, UINT64_MAX, -EINVAL},
        {"a size that wraps to its last byte", begin, ~uint64_t{0} - (begin - 1) + 8191, -EINVAL},
        {"before it", begin - 1, 2, -EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx_mem_flush_buf_with_vaddr(c.vaddr, c.size), c.expected) << c.name;
        EXPECT_EQ(kx_mem_invalidate_buf_with_vaddr(c.vaddr, c.size), c.expected) << c.name;
    }
    EXPECT_EQ(kx_mem_free_buf_with_vaddr(begin), 0);
}

}  // namespace
