/*
 * Checks the memspace side of the model through its C functions: buffers, constant and hardware
 * perf memspaces, logical devices, checkpoint pairs and side numbers. Objects travel as handles of
 * two words, object and owner, and the low three bits of owner tell what kind of hold the handle
 * has: 3 for a handle the caller must give back, 5 for a slot handle, 1 for the buffer of a
 * constant memspace. Tests start out-parameters at odd values where a failing call is expected to
 * clear them. Refusals are checked by status, and in several tests by the logged text as well.
 */
#include "memspace.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "nmu_memory.hpp"

namespace kxrt4_model {
namespace {

using namespace testing;


// The fixture calls EnsureTestMarch before each of its tests, so none of them depends on another
// test having run first.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTestMarch(); }
};

// One row of the table below. The two flags pick the set-up: minimum_size makes the memspace size
// a lower bound instead of an exact size, and with_size picks which create function is called.
// size is ignored when with_size is false. A null message marks a row that must succeed.
struct BufferCase {
    const char* what;
    bool minimum_size;
    bool with_size;
    uint64_t address;
    uint64_t size;
    Kxrt4Status status;
    const char* message;  // logged under kxrt4_graph::buffer
};

// Rows that break two rules show which one is tested first. 0x1010 is 16 past a multiple of 64, so
// it misses the memspace alignment too, yet the bus word is what gets reported. 0x1020 is 32 past,
// passes the bus word and fails on the memspace. A null address is likewise reported ahead of the
// missing size.
TEST_F(BufferTest, BufferRulesInOrder) {
    const BufferCase cases[] = {
        {"exact size", false, false, 0x1000, 0, 0, nullptr},
        {"address not aligned to the memspace", false, false, 0x1020, 0, -3,
         "Buffer ptr=0x1020, size=4096 does not satisfy the requirement of memspace"},
        {"address not aligned to the bus word", false, false, 0x1010, 0, -3,
         "Buffer address is not aligned to bus word"},
        {"size one short", false, true, 0x1000, 4095, -3,
         "Buffer ptr=0x1000, size=4095 does not satisfy the requirement of memspace"},
        {"size zero", false, true, 0x1000, 0, -3,
         "Buffer ptr=0x1000, size=0 does not satisfy the requirement of memspace"},
        {"null address first", true, false, 0, 0, -3, "Null pointer address not allowed"},
        {"no fixed size", true, false, 0x1000, 0, -3, "Memspace has no fixed size. Size required to create buffer"},
        {"minimum size met", true, true, 0x1000, 16, 0, nullptr},
        {"above the minimum", true, true, 0x1000, 1024, 0, nullptr},
        {"below the minimum", true, true, 0x1000, 8, -3,
         "Buffer ptr=0x1000, size=8 does not satisfy the requirement of memspace"},
    };
    // Each refusal records the line that refused, not the helper's: the
    // table's four kinds of refusal, four lines.
    std::set<std::string> places;
    for (const BufferCase& c : cases) {
        MemspaceSpec spec;
        // Sizes 16 and 1024 pass against the minimum of 16 and 8 fails. Against the exact 4096,
        // one byte less is already refused.
        spec.size = c.minimum_size ? 16 : 4096;
        spec.minimum_size = c.minimum_size;
        spec.alignment = 64;
        Arc<Memspace> m = MakeMemspace(spec);
        LogCapture log;
        // Starts non-zero so that the zeros expected after a refusal prove that the call cleared
        // the handle.
        Kxrt4ObjectHandle out{7, 7};
        // This handle carries a share of its own that no Arc gives back, so it has to be released
        // by hand at the end of the pass.
        Kxrt4ObjectHandle handle = ShareIntoHandle(m);
        Kxrt4Status s = c.with_size ? kxrt4BufferCreateWithSize(handle, c.address, c.size, &out)
                                    : kxrt4BufferCreate(handle, c.address, &out);
        EXPECT_EQ(s, c.status) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.Has("kxrt4_graph::buffer", c.message)) << c.what;
            const std::string place = LogCapture::Place(log.Line("kxrt4_graph::buffer", c.message));
            // A search with rfind limited to position 0 is a test for a prefix: the logged place
            // must begin with this source path, whatever line follows.
            EXPECT_EQ(place.rfind("rt4/model/src/memspace.cpp:", 0), 0u) << c.what << ": " << place;
            places.insert(place);
            EXPECT_EQ(out.object, 0u) << c.what;
            EXPECT_EQ(out.owner, 0u) << c.what;
        } else {
            uint64_t size = 0, address = 0;
            EXPECT_EQ(kxrt4BufferGetSize(out, &size), 0);
            EXPECT_EQ(kxrt4BufferGetAddress(out, &address), 0);
            EXPECT_EQ(address, c.address) << c.what;
            // Without a size from the caller, the buffer takes the fixed size of its memspace.
            EXPECT_EQ(size, c.with_size ? c.size : 4096u) << c.what;
            // Kind 3 is a handle that owns its buffer, which is why the destroy below is due and
            // must leave the handle empty.
            EXPECT_EQ(out.owner & 7, 3u);
            EXPECT_EQ(kxrt4BufferDestroy(&out), 0);
            EXPECT_EQ(out.object, 0u);
        }
        // Gives back the share taken by ShareIntoHandle. The checks above are EXPECT, which do not
        // leave the function, so refused and accepted rows both get here.
        kxrt4::handle::release_strong(kxrt4::handle::header_of(reinterpret_cast<void*>(handle.object)));
    }
    // Seven rows are refused, but the four "does not satisfy" rows come from one line. With the
    // bus word, null address and missing size that makes four places.
    EXPECT_EQ(places.size(), 4u);
}

// A buffer does not keep its memspace alive. The memspace handle it hands out works while some Arc
// holds the memspace, and afterwards is refused, while the buffer itself still answers for its
// address.
TEST_F(BufferTest, BufferMemspaceHandleFailsOnceTheMemspaceIsGone) {
    Arc<Memspace> m = MakeMemspace("input", 4096, MemspaceUsage::GraphInput);
    Kxrt4ObjectHandle buffer{};
    ASSERT_EQ(kxrt4BufferCreate(SlotHandle(m), 0x2000, &buffer), 0);
    Kxrt4ObjectHandle memspace{};
    ASSERT_EQ(kxrt4BufferGetMemspace(buffer, &memspace), 0);
    EXPECT_EQ(memspace.object, reinterpret_cast<uint64_t>(m.get()));
    EXPECT_EQ(memspace.owner & 7, 5u);
    {
        // The inner scope matters: this share must be gone before the Reset below, or the memspace
        // would live on and the later refusals would not happen.
        Arc<Memspace> share = ShareFromHandle<Memspace>(memspace);
        EXPECT_EQ(share.get(), m.get());
    }
    // Drops the last strong reference, which destroys the memspace while the buffer still exists.
    m.Reset();
    uint64_t address = 0;
    EXPECT_EQ(kxrt4BufferGetAddress(buffer, &address), 0);
    EXPECT_EQ(address, 0x2000u);
    EXPECT_FALSE(ShareFromHandle<Memspace>(memspace));
    Kxrt4ObjectHandle another{};
    EXPECT_EQ(kxrt4BufferCreate(memspace, 0x2000, &another), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(another.object == 0 && another.owner == 0);
    // The buffer's weak reference keeps the block, not the memspace: its
    // getters refuse the handle rather than answer from the destroyed object.
    int32_t usage = 7;
    EXPECT_EQ(kxrt4MemspaceGetUsage(memspace, &usage), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4BufferDestroy(&buffer), 0);
}

// Map records are looked up by address range, apart from the buffer that added them. The use count
// shows who holds them: 1 while the buffer lives, 0 once it is destroyed or when nothing was
// recorded.
TEST_F(BufferTest, MapInfoLivesAsLongAsTheBuffer) {
    Arc<Memspace> m = MakeMemspace("input", 4096, MemspaceUsage::GraphInput);
    // The address goes through the alignment checks of buffer creation, hence the alignas. Being
    // real memory, it also gives the range a key that no other live object shares.
    alignas(64) static uint8_t memory[4096];
    const uint64_t address = reinterpret_cast<uint64_t>(memory);
    Kxrt4ObjectHandle buffer{};
    ASSERT_EQ(kxrt4BufferCreate(SlotHandle(m), address, &buffer), 0);
    const Kxrt4NmuMapInfo infos[] = {{0, address, 0x1000, 0x2000}, {1, address, 0x3000, 0x4000}};
    // An empty buffer handle gives -2, even though the records themselves are good.
    EXPECT_EQ(kxrt4BufferAddMapInfoNmu(Kxrt4ObjectHandle{0, 0}, infos, 2), -2);
    ASSERT_EQ(kxrt4BufferAddMapInfoNmu(buffer, infos, 2), 0);
    const kxrt4_mem::MapRange range{address, 4096};
    EXPECT_EQ(kxrt4_mem::map_info_use_count(range), 1);
    const auto items = kxrt4_mem::map_info_items(range);
    ASSERT_EQ(items.size(), 2u);
    // The records keep their order: the second one carries 0x4000 as its device address.
    EXPECT_EQ(items[1].device_iova, 0x4000u);
    EXPECT_EQ(kxrt4BufferDestroy(&buffer), 0);
    // The list read above is still in scope, so having read the records does not count as a use of
    // them.
    EXPECT_EQ(kxrt4_mem::map_info_use_count(range), 0);

    // A null record list is taken as no records.
    ASSERT_EQ(kxrt4BufferCreate(SlotHandle(m), address, &buffer), 0);
    EXPECT_EQ(kxrt4BufferAddMapInfoNmu(buffer, nullptr, 3), 0);
    EXPECT_EQ(kxrt4BufferDestroy(&buffer), 0);

    // A count no list can hold fails the call, not the process: nothing is
    // recorded for the buffer.
    ASSERT_EQ(kxrt4BufferCreate(SlotHandle(m), address, &buffer), 0);
    EXPECT_EQ(kxrt4BufferAddMapInfoNmu(buffer, infos, UINT64_MAX), KXRT4_STATUS_PANIC);
    // Reads the flag from the object itself, since the panic status alone would not show whether
    // the buffer was left marked as having records.
    EXPECT_FALSE(reinterpret_cast<Buffer*>(buffer.object)->nmu_map_info_added);
    EXPECT_EQ(kxrt4_mem::map_info_use_count(range), 0);
    EXPECT_EQ(kxrt4BufferDestroy(&buffer), 0);
}

// Contrasts a memspace that has just a minimum size with a constant one. The first has no size to
// report, so the getter returns -1 and writes 0 over the 99, and asking for its constant buffer
// gives -5. The second answers both questions.
TEST(MemspaceTest, GettersOfRegularAndConstantMemspaces) {
    Arc<Memspace> dynamic = MakeMemspace({"dyn", 16, MemspaceUsage::Temporary, MemspaceLocation::L2m, 32, true, {}});
    uint64_t size = 99;
    EXPECT_EQ(kxrt4MemspaceGetSize(SlotHandle(dynamic), &size), -1);
    EXPECT_EQ(size, 0u);
    int32_t location = 0;
    EXPECT_EQ(kxrt4MemspaceGetLocation(SlotHandle(dynamic), &location), 0);
    EXPECT_EQ(location, 3);
    Kxrt4ObjectHandle buffer{1, 1};
    EXPECT_EQ(kxrt4MemspaceGetConstantBuffer(SlotHandle(dynamic), &buffer), -5);
    EXPECT_EQ(buffer.object, 0u);

    Arc<Memspace> constant = MakeConstantMemspace("weights", 0x8000, 256);
    int32_t usage = 0;
    EXPECT_EQ(kxrt4MemspaceGetUsage(SlotHandle(constant), &usage), 0);
    EXPECT_EQ(usage, 3);
    ASSERT_EQ(kxrt4MemspaceGetConstantBuffer(SlotHandle(constant), &buffer), 0);
    // Kind 1 differs from the 3 of a created buffer, and this test accordingly does not destroy
    // the handle.
    EXPECT_EQ(buffer.owner & 7, 1u);
    uint64_t address = 0;
    EXPECT_EQ(kxrt4BufferGetAddress(buffer, &address), 0);
    EXPECT_EQ(address, 0x8000u);
    EXPECT_EQ(kxrt4MemspaceGetSize(SlotHandle(constant), &size), 0);
    EXPECT_EQ(size, 256u);
    const char* name = nullptr;
    EXPECT_EQ(kxrt4MemspaceGetName(SlotHandle(constant), &name), 0);
    EXPECT_STREQ(name, "weights");
}

// A perf memspace is named after its core and has no fixed size, so the size getter returns -1.
TEST(MemspaceTest, HardwarePerfMemspace) {
    Arc<Memspace> m = Memspace::MakeHardwarePerf(3);
    EXPECT_EQ(m->name, "hardware_perf_core_3");
    EXPECT_EQ(m->alignment, 16u);
    EXPECT_EQ(m->location, MemspaceLocation::Ddr);
    EXPECT_EQ(m->Usage(), MemspaceUsage::Temporary);
    EXPECT_EQ(m->category.Text(), "HardwarePerf");
    uint64_t size = 5;
    EXPECT_EQ(kxrt4MemspaceGetSize(SlotHandle(m), &size), -1);
    // Core 0 is made after core 3 and gets the larger id: ids follow the order of creation, not
    // the core index.
    EXPECT_GT(Memspace::MakeHardwarePerf(0)->unique_id, m->unique_id);
}

// The index is printed for model inputs and outputs, and the input kind for inputs alone. The
// output, heap and internal rows also carry Ddr, which must not show up in their text.
TEST(MemspaceTest, CategoryTexts) {
    using K = MemspaceCategory::Kind;
    using I = MemspaceCategory::InputKind;
    const std::pair<MemspaceCategory, const char*> cases[] = {
        {{K::ModelInput, 2, I::PyramidUv}, "ModelInput2 (PyramidUv)"},
        {{K::ModelInput, 0, I::Ddr}, "ModelInput0 (Ddr)"},
        {{K::ModelOutput, 5, I::Ddr}, "ModelOutput5"},
        {{K::Heap, 0, I::Ddr}, "Heap"},
        {{K::Internal, 0, I::Ddr}, "Internal"},
    };
    for (const auto& [category, text] : cases) EXPECT_EQ(category.Text(), text);
}

// The device list goes from unset to set exactly once. Reading the count too early ends the
// process instead of returning a status, and so does a second set, even with an empty list.
TEST(MemspaceTest, LogicalDevicesAreSetOnce) {
    Arc<Memspace> m = MakeMemspace("t", 64, MemspaceUsage::Temporary);
    uint64_t n = 0;
    // The death check runs the call in a child process, so the memspace here is untouched and can
    // still be given its list.
    EXPECT_DEATH(kxrt4MemspaceGetNumLogicalDevices(SlotHandle(m), &n),
                 "List of logical devices of this memspace not inited yet");
    m->SetLogicalDevices({Arc<LogicalDevice>::Make(LogicalDevice{{}, NextObjectId(), DeviceCategory::Dsp, 1})});
    EXPECT_EQ(kxrt4MemspaceGetNumLogicalDevices(SlotHandle(m), &n), 0);
    EXPECT_EQ(n, 1u);
    LogCapture log;
    Kxrt4ObjectHandle device{};
    // With one device, index 0 is the last valid position, so 1 is already out of bounds.
    EXPECT_EQ(kxrt4MemspaceGetLogicalDevice(SlotHandle(m), 1, &device), -3);
    EXPECT_TRUE(log.Has("kxrt4_graph::memspace::ffi", "Pos 1 out of bound"));
    ASSERT_EQ(kxrt4MemspaceGetLogicalDevice(SlotHandle(m), 0, &device), 0);
    EXPECT_EQ(device.owner & 7, 5u);
    int32_t category = 0, core = 0;
    EXPECT_EQ(kxrt4LogicalDeviceGetCategory(device, &category), 0);
    EXPECT_EQ(kxrt4LogicalDeviceGetCoreIndex(device, &core), 0);
    EXPECT_EQ(category, 3);
    EXPECT_EQ(core, 1);
    EXPECT_DEATH(m->SetLogicalDevices({}), "List of logical devices of this memspace already set");
}

// Categories 0 and 4 lie just outside the accepted numbers and are refused with the handle
// cleared. A valid category with no place for the result gives -3 as well.
TEST(LogicalDeviceTest, TableCreatesAndReleases) {
    LogCapture log;
    Kxrt4ObjectHandle d{9, 9};
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(0, 0, &d), -3);
    EXPECT_EQ(d.object, 0u);
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(4, 0, &d), -3);
    EXPECT_TRUE(log.Has("kxrt4_graph::logical_device::ffi", "Invalid device category 4"));
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, nullptr), -3);
    ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(3, 1, &d), 0);
    EXPECT_EQ(d.owner & 7, 3u);
    int32_t category = 0, core = 0;
    EXPECT_EQ(kxrt4LogicalDeviceGetCategory(d, &category), 0);
    EXPECT_EQ(kxrt4LogicalDeviceGetCoreIndex(d, &core), 0);
    EXPECT_EQ(category, 3);
    EXPECT_EQ(core, 1);
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&d), 0);
    EXPECT_EQ(d.object, 0u);
    EXPECT_EQ(d.owner, 0u);
    // Releasing a null pointer counts as done, but a handle that was already emptied gives -2, so
    // a double release is reported.
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(nullptr), 0);
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&d), -2);
    core = 5;
    EXPECT_EQ(kxrt4LogicalDeviceGetCoreIndex(Kxrt4ObjectHandle{0, 0}, &core), -2);
    // On failure the core index becomes -1, because 0 is a real core.
    EXPECT_EQ(core, -1);
}

// Releasing a slot handle empties the handle and nothing more. The share belongs to the list, so
// the count must still be 1 at the end.
TEST(LogicalDeviceTest, ReleasingASlotHandleLeavesTheDeviceToItsParent) {
    std::vector<Arc<LogicalDevice>> list{Arc<LogicalDevice>::Make(LogicalDevice{{}, 1, DeviceCategory::Nmu, 0})};
    Kxrt4ObjectHandle slot = SlotHandle(list[0]);
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&slot), 0);
    EXPECT_EQ(slot.object, 0u);
    EXPECT_EQ(list[0]->core_index, 0);
    // A borrowed handle owns no share to give back: refused and left as it is.
    Kxrt4ObjectHandle borrowed = BorrowedHandle(list[0].get());
    const Kxrt4ObjectHandle before = borrowed;
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&borrowed), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(borrowed.object, before.object);
    EXPECT_EQ(borrowed.owner, before.owner);
    EXPECT_EQ(list[0].inner().strong_count(), 1u);
}

// Two checkpoints must share a memspace, lie at least 8 bytes apart in either order, and differ in
// magic number: offsets 0 and 7 clash, 0 and 8 do not. The row with memspace b also repeats the
// magic number, yet the memspace is reported, so that rule comes before the magic one.
TEST(CheckPointTest, PairRules) {
    Arc<Memspace> a = MakeMemspace("a", 64, MemspaceUsage::Temporary);
    Arc<Memspace> b = MakeMemspace("b", 64, MemspaceUsage::Temporary);
    struct Case {
        Arc<Memspace> second;
        uint64_t offset0, offset1;
        uint32_t magic0, magic1;
        const char* error;
    };
    const Case cases[] = {
        {a, 0, 7, 1, 2, "The addr of checkpoint must be different with other checkpoint"},
        {a, 7, 0, 1, 2, "The addr of checkpoint must be different with other checkpoint"},
        {a, 0, 8, 1, 1, "The magic num of checkpoint can not be as same as other checkpoint"},
        {b, 0, 64, 1, 1, "The memspace of checkpoint must be as same as other checkpoint"},
        {a, 0, 8, 1, 2, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto failure = CheckPointPair({a, c.offset0, c.magic0}, {c.second, c.offset1, c.magic1});
        // An empty result means that the pair is accepted, so there is no message to compare.
        if (c.error == nullptr) {
            EXPECT_FALSE(failure);
            continue;
        }
        ASSERT_TRUE(failure) << c.error;
        EXPECT_EQ(failure->status, -11);
        EXPECT_EQ(failure->message, c.error);
        EXPECT_TRUE(log.Has("kxrt4_graph::check_point", c.error));
    }
}

// The numbers 0 to 3 convert to the side of the same number, and 4 is the first one refused. The
// result holds either a value or an error with status -11.
TEST(CommObjectTypeTest, OnlyTheFourSides) {
    for (uint8_t v = 0; v < 4; ++v) {
        auto r = ToCommObjectType(v);
        ASSERT_TRUE(r.value);
        EXPECT_EQ(static_cast<uint8_t>(*r.value), v);
    }
    LogCapture log;
    auto r = ToCommObjectType(4);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error.status, -11);
    EXPECT_TRUE(log.Has("kxrt4_graph::common_info",
                        "Unsupported CommObjectType in com task conversion excepted for Dsp/Nmu/Cpu/Gpu"));
}

}  // namespace
}  // namespace kxrt4_model
