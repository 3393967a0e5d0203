// Guarded and exact blocks of NMU memory: their sizes, guard pages, flag
// words, labels and release.
#include "unified_buffer.h"

#include "loader_test_support.h"

namespace kxrt4_loader::testing {
namespace {

using kxrt4_mem::UnifiedBuffer;
constexpr uint64_t kPage = 4096;

class UnifiedBufferTest : public LoaderTest {
protected:
    kx_nmu_test_block_t BlockOf(const void* address) {
        kx_nmu_test_block_t block{};
        EXPECT_EQ(kx_nmu_test_find_block(address, &block), 0);
        return block;
    }
};

TEST_F(UnifiedBufferTest, GuardedBlocksSitBetweenReadOnlyPages) {
    struct Case {
        uint64_t length;
        uint64_t pages;
    };
    for (const Case c : {Case{1, 21}, Case{2 * kPage, 22}, Case{kPage + 1, 22}}) {
        SCOPED_TRACE(c.length);
        auto a = UnifiedBuffer::alloc_with_label(c.length, "kxm", UnifiedBuffer::kFlagPlain);
        ASSERT_TRUE(a.buffer);
        UnifiedBuffer& b = *a.buffer;
        EXPECT_EQ(b.length(), c.length);
        EXPECT_EQ(b.kind(), UnifiedBuffer::Kind::Guarded);
        EXPECT_EQ(b.base(), b.data() - 10 * kPage);
        const kx_nmu_test_block_t block = BlockOf(b.data());
        EXPECT_EQ(block.start, reinterpret_cast<uint64_t>(b.base()));
        EXPECT_EQ(block.size, c.pages * kPage);
        EXPECT_STREQ(block.label, "kxm");
        const uint64_t usable = (c.length + kPage - 1) / kPage * kPage;
        b.data()[0] = 1;
        b.data()[usable - 1] = 1;
        auto* before = reinterpret_cast<volatile uint8_t*>(b.data() - 1);
        auto* after = reinterpret_cast<volatile uint8_t*>(b.data() + usable);
        EXPECT_DEATH(*before = 1, "");
        EXPECT_DEATH(*after = 1, "");
    }
}

TEST_F(UnifiedBufferTest, FlagWordsReachTheAllocator) {
    struct Case {
        uint32_t flags;
        bool exact;
        uint32_t driver_flags;  // after the foundation's repacking
    };
    // Guarded: (flags & 1) | 8; exact: (flags & 1) | 12.
    for (const Case c : {Case{1, false, 0x201}, Case{0, false, 0x200}, Case{5, true, 0x205}, Case{4, true, 0x204}}) {
        auto a = UnifiedBuffer::alloc_with_label(100, "kxm", c.flags);
        ASSERT_TRUE(a.buffer);
        EXPECT_EQ(kx_nmu_test_last_alloc_flags(), c.driver_flags) << c.flags;
        EXPECT_EQ(a.buffer->kind() == UnifiedBuffer::Kind::Exact, c.exact);
        if (c.exact) {
            EXPECT_EQ(a.buffer->base(), a.buffer->data());
            EXPECT_EQ(BlockOf(a.buffer->data()).size, 100u);
        }
    }
    auto spu = UnifiedBuffer::new_block(5000, "spu_task", 1);
    ASSERT_TRUE(spu);
    EXPECT_EQ(kx_nmu_test_last_alloc_flags(), 0x1u);
    EXPECT_STREQ(BlockOf(spu.value().data()).label, "spu_task");
}

TEST_F(UnifiedBufferTest, ReleaseFreesFromTheBaseOnce) {
    const uint32_t live = kx_nmu_test_live_blocks();
    auto a = UnifiedBuffer::alloc_with_label(10, "kxm", 1);
    ASSERT_TRUE(a.buffer);
    uint8_t* base = a.buffer->base();
    EXPECT_EQ(kx_nmu_test_live_blocks(), live + 1);
    a.buffer->release();
    a.buffer->release();
    EXPECT_EQ(kx_nmu_test_live_blocks(), live);
    kx_nmu_test_block_t block{};
    EXPECT_NE(kx_nmu_test_find_block(base, &block), 0);
}

TEST_F(UnifiedBufferTest, FromSliceCopiesAndCleansTheCache) {
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    auto b = UnifiedBuffer::from_slice(bytes, "kxm");
    ASSERT_TRUE(b);
    EXPECT_EQ(b.value().length(), 5u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.value().data()));
    kx_nmu_test_cache_op_t op{};
    ASSERT_EQ(kx_nmu_test_cache_op(kx_nmu_test_cache_op_count() - 1, &op), 0);
    EXPECT_EQ(op.addr, reinterpret_cast<uint64_t>(b.value().data()));
    EXPECT_EQ(op.size, 5u);
    EXPECT_EQ(op.operation, static_cast<uint32_t>(KX_NMU_CACHE_CLEAN));
}

TEST_F(UnifiedBufferTest, EmptyRequestsTakeNoMemory) {
    const uint32_t calls = kx_nmu_test_alloc_calls();
    auto slice = UnifiedBuffer::from_slice({}, "kxm");
    ASSERT_FALSE(slice);
    EXPECT_EQ(slice.error().message(), "Data cannot be empty");
    auto block = UnifiedBuffer::new_block(0, "spu_task", 1);
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().message(), "Len cannot be empty");
    EXPECT_EQ(kx_nmu_test_alloc_calls(), calls);
}

TEST_F(UnifiedBufferTest, AllocationFailureNamesTheAskedLength) {
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, -3, 1);
    auto a = UnifiedBuffer::alloc_with_label(1, "kxm", 1);
    EXPECT_FALSE(a.buffer);
    EXPECT_EQ(a.error.debug_text(), "AllocError { len: " + std::to_string(21 * kPage) + " }");
}

}  // namespace
}  // namespace kxrt4_loader::testing
