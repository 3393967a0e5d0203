// The memory functions against the allocator stand-in: flags words, error
// codes and the three configuration switches.
#include <gtest/gtest.h>

#include <cstring>

#include "kx_mem_stub.h"
#include "kx_qvx_sys.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lib_symbol_manager.h"

using vantor::qvx::Configuration;

// This program offers the labelled allocator, as newer allocator versions
// do; it fails when the label asks it to.
extern "C" __attribute__((visibility("default"))) int32_t kx_mem_scatter_alloc_com_buf_with_label(
    uint64_t* sizes, mem_usage_t* flags, uint32_t count, const char* label, int32_t contiguous,
    kx_mem_common_buf_t* bufs) {
    // Turns down anything but one contiguous buffer, so a caller asking otherwise sees a failed
    // allocation. The "fail" label returns before the forward, which leaves the stub's allocation
    // count at zero; other labels end in the plain call, where the flags are recorded.
    if (count != 1 || contiguous != 1) return -22;
    if (label != nullptr && std::strcmp(label, "fail") == 0) return -12;
    return kx_mem_alloc_com_buf(sizes[0], flags[0], bufs);
}

namespace {

// The switches live in a process-wide singleton and the stub keeps call counts, forced failures
// and the last flags, so both are put back around each test; otherwise one test's outcome would
// hang on the one before.
class QvxMemory : public ::testing::Test {
protected:
    void SetUp() override {
        kxmem_stub_reset();
        Configuration& c = Configuration::GetInstance();
        saved_cache_ = c.enable_cache_;
        saved_init_ = c.enable_mem_init_;
    }
    void TearDown() override {
        Configuration& c = Configuration::GetInstance();
        c.enable_cache_ = saved_cache_;
        c.enable_mem_init_ = saved_init_;
        kxmem_stub_reset();
    }
    bool saved_cache_ = true;
    bool saved_init_ = false;
};

// usage and location are raw bytes, so that values such as usage 200 can be passed through a cast.
// cache_switch is the configuration's setting, cacheable the caller's request.
struct FlagsCase {
    const char* name;
    bool cache_switch;
    bool cacheable;
    uint8_t usage;
    uint8_t location;
    mem_usage_t flags;
};

class QvxMemoryFlags : public QvxMemory, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(QvxMemoryFlags, ComposedFlagsWord) {
    const FlagsCase& c = GetParam();
    Configuration::GetInstance().enable_cache_ = c.cache_switch;
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocMem(&mem, 100, c.cacheable, static_cast<kxQVXMemUsage>(c.usage), 0, "User",
                             KX_QVX_MEM_DETAIL_USER, static_cast<kxQVXMemLocation>(c.location)),
              0);
    EXPECT_EQ(kxmem_stub_last_alloc_flags(), c.flags);
    EXPECT_EQ(mem.memSize, 100u);
    EXPECT_NE(mem.virAddr, nullptr);
    EXPECT_NE(mem.phyAddr, 0u);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

// Cacheable adds 0x4000000, but is dropped when the cache switch is off at location 0; location 2
// keeps it. Usages 0 to 5 add 0x200 shifted left by the usage (3 gives 0x1000), while 6, 7 and 8
// add 0x10000, 0x20000 and 0x40000, skipping 0x8000. Locations 1 and 2 have 0x200000000 in place
// of 0x100000000, so the last row is 0x200000000 + 0x4000000 + 0x40000 + 0x11.
INSTANTIATE_TEST_SUITE_P(QvxWords, QvxMemoryFlags,
    ::testing::Values(FlagsCase{"PlainNonCached", true, false, 9, 0, 0x100000011},
                      FlagsCase{"PlainCached", true, true, 9, 0, 0x104000011},
                      FlagsCase{"CacheSwitchOffDropsCacheable", false, true, 9, 0, 0x100000011},
                      FlagsCase{"OtherLocationKeepsCacheable", false, true, 9, 2, 0x204000011},
                      FlagsCase{"OtherLocationNonCached", true, false, 9, 2, 0x200000011},
                      FlagsCase{"Usage0", true, false, 0, 0, 0x100000211},
                      FlagsCase{"Usage1", true, false, 1, 0, 0x100000411},
                      FlagsCase{"Usage2", true, false, 2, 0, 0x100000811},
                      FlagsCase{"Usage3", true, false, 3, 0, 0x100001011},
                      FlagsCase{"Usage4", true, false, 4, 0, 0x100002011},
                      FlagsCase{"Usage5", true, false, 5, 0, 0x100004011},
                      FlagsCase{"Usage6", true, false, 6, 0, 0x100010011},
                      FlagsCase{"Usage7", true, false, 7, 0, 0x100020011},
                      FlagsCase{"Usage8", true, false, 8, 0, 0x100040011},
                      FlagsCase{"UsageAbove8NoFlag", true, false, 200, 0, 0x100000011},
                      FlagsCase{"LabelledLevelTwo", true, true, 8, 1, 0x204040011}),
    [](const auto& info) { return std::string(info.param.name); });

// The two calls must give the same words as PlainNonCached and PlainCached above. A free clears
// addresses and size, so one descriptor serves both allocations.
TEST_F(QvxMemory, EntryPointsAskForPlainMemory) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMalloc(&mem, 10, 0), 0);
    EXPECT_EQ(kxmem_stub_last_alloc_flags(), 0x100000011u);
    EXPECT_EQ(kxQVXFree(&mem), 0);
    ASSERT_EQ(kxQVXMallocCached(&mem, 10, 0), 0);
    EXPECT_EQ(kxmem_stub_last_alloc_flags(), 0x104000011u);
    EXPECT_EQ(kxQVXFree(&mem), 0);
    EXPECT_EQ(mem.virAddr, nullptr);
    EXPECT_EQ(mem.phyAddr, 0u);
    EXPECT_EQ(mem.memSize, 0u);
}

TEST_F(QvxMemory, ArgumentsCheckedBeforeAllocator) {
    // Filled with made-up values, so that a refused call which still writes to the descriptor
    // would show.
    kxQVXSysMem mem{1, reinterpret_cast<void*>(0x10), 5};
    EXPECT_EQ(kxQVXMalloc(nullptr, 10, 0), -100001);
    EXPECT_EQ(kxQVXMalloc(&mem, 0, 0), -100001);
    EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_ALLOC), 0u);
    EXPECT_EQ(mem.phyAddr, 1u);
    EXPECT_EQ(mem.memSize, 5u);
    EXPECT_EQ(kxQVXFree(nullptr), -100001);
    EXPECT_EQ(kxQVXMemFlush(nullptr, 2), -100001);
}

TEST_F(QvxMemory, LabelledAllocatorIsTheOnlyOneAsked) {
    ASSERT_NE(vantor::qvx::KxmemLibSymbolManager::GetInstance().kx_mem_scatter_alloc_com_buf_with_label_func_, nullptr);
    kxQVXSysMem mem{};
    // The label makes the labelled allocator fail with -12, reported as -400001. A retry through
    // the plain allocator would raise the count checked below.
    EXPECT_EQ(kxQVXMallocMem(&mem, 64, false, KX_QVX_MEM_USAGE_NORMAL, 0, "fail", KX_QVX_MEM_DETAIL_OTHERS,
                             KX_QVX_MEM_LOCATION_L2M),
              -400001);
    EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_ALLOC), 0u);
    EXPECT_EQ(mem.virAddr, nullptr);
}

struct FailCase {
    const char* name;
    kxmem_stub_call call;
    int32_t expect;
};

class QvxMemoryFailures : public QvxMemory, public ::testing::WithParamInterface<FailCase> {};

TEST_P(QvxMemoryFailures, AllocatorFailureBecomesErrorCode) {
    const FailCase& c = GetParam();
    kxQVXSysMem mem{};
    // Free and flush need a live buffer, made before the failure is set; the allocation case
    // starts from an empty descriptor.
    if (c.call != KXMEM_CALL_ALLOC) {
        ASSERT_EQ(kxQVXMallocCached(&mem, 32, 0), 0);
    }
    // A failed call must leave the descriptor as it was: after a failed free the addresses are
    // still there for another try.
    kxQVXSysMem before = mem;
    kxmem_stub_fail(c.call, -5);
    int32_t ret = 0;
    switch (c.call) {
        case KXMEM_CALL_ALLOC: ret = kxQVXMallocCached(&mem, 32, 0); break;
        case KXMEM_CALL_FREE: ret = kxQVXFree(&mem); break;
        case KXMEM_CALL_FLUSH: ret = kxQVXMemFlush(&mem, KX_QVX_MEM_CACHE_CLEAN); break;
        case KXMEM_CALL_INVALIDATE: ret = kxQVXMemFlush(&mem, KX_QVX_MEM_CACHE_INVALIDATE); break;
        default: break;
    }
    EXPECT_EQ(ret, c.expect);
    EXPECT_EQ(mem.virAddr, before.virAddr);
    EXPECT_EQ(mem.phyAddr, before.phyAddr);
    EXPECT_EQ(mem.memSize, before.memSize);
    // With the forced failure lifted the buffer can be released; after a failed allocation there
    // is none.
    kxmem_stub_fail(c.call, 0);
    if (mem.virAddr != nullptr) {
        EXPECT_EQ(kxQVXFree(&mem), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(QvxCalls, QvxMemoryFailures,
                         ::testing::Values(FailCase{"Alloc", KXMEM_CALL_ALLOC, -400001},
                                           FailCase{"Free", KXMEM_CALL_FREE, -400002},
                                           FailCase{"Clean", KXMEM_CALL_FLUSH, -400003},
                                           FailCase{"Invalidate", KXMEM_CALL_INVALIDATE, -400004}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvxMemory, FlushFlagsOtherThanCleanOrInvalidateAreRefused) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocCached(&mem, 32, 0), 0);
    EXPECT_EQ(kxQVXMemFlush(&mem, 0), -100001);
    // 3 is 1 and 2 combined, and is refused too: one call does one operation, and neither reaches
    // the allocator.
    EXPECT_EQ(kxQVXMemFlush(&mem, 3), -100001);
    EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_FLUSH) + kxmem_stub_calls(KXMEM_CALL_INVALIDATE), 0u);
    EXPECT_EQ(kxQVXMemFlush(&mem, 1), 0);
    EXPECT_EQ(kxQVXMemFlush(&mem, 2), 0);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

TEST_F(QvxMemory, MemInitFillsAndCleans) {
    Configuration::GetInstance().enable_mem_init_ = true;
    kxQVXSysMem mem{};
    // 4099 is 4096 + 3, so a fill working only in whole words would leave the last bytes unset.
    // One flush is expected although the memory was asked for as non-cached.
    ASSERT_EQ(kxQVXMalloc(&mem, 4099, 0), 0);
    const auto* bytes = static_cast<const uint8_t*>(mem.virAddr);
    for (uint64_t i = 0; i < mem.memSize; ++i) ASSERT_EQ(bytes[i], 0x02) << i;
    EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_FLUSH), 1u);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

TEST_F(QvxMemory, FreeMemOfUnknownAddressFails) {
    int local = 0;
    // The allocator never handed out this address, and the caller gets the same code as for a
    // failed free.
    EXPECT_EQ(kxQVXFreeMem(&local), -400002);
}

}  // namespace
