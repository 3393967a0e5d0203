/*
 * Checks the tables that DSP and SPU kernels hand to the device: which variables they use, how
 * each is described in bytes, and where the code lies. Both loaders merge the variables of all
 * kernels into one table, give each kernel a list of indexes into it, and write one fixed-size
 * descriptor per table entry. The DSP part also covers the page-rounded image and the memory block
 * it owns; the SPU part covers per-core code windows. Expected bytes are spelled out, because the
 * two descriptor layouts and their location numbers differ.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dsp_node_info.h"
#include "kx_nmu.h"
#include "model_fixture.h"
#include "spu_task_info.h"

namespace kxrt4_model {
namespace {

using namespace testing;

// Reads a little-endian unsigned number of width bytes, so bytes 02 00 02 00 with width 4 give
// 0x20002. Width must be at most 8, and offset + width must lie inside the vector, since nothing
// here checks it.
uint64_t Word(const std::vector<uint8_t>& bytes, size_t offset, unsigned width = 8) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{bytes[offset + i]} << (8 * i);
    return v;
}

DspKernel KernelOver(std::vector<Arc<Variable>> variables) {
    DspKernel k;
    k.variables = std::move(variables);
    k.name = "kernel";
    return k;
}

// Each test gets fresh memspaces and variables. Four F32 values take 16 bytes, so offsets 0, 16
// and 32 place a, b and c side by side without overlap. The 5000-byte ELF is deliberately no
// multiple of 4096, which makes the rounding visible.
class DspNodeInfoTest : public ::testing::Test {
protected:
    Arc<Memspace> ddr = MakeMemspace("ddr", 4096, MemspaceUsage::Intermediate);
    Arc<Memspace> l2m = MakeMemspace("l2m", 1 << 20, MemspaceUsage::Temporary, MemspaceLocation::L2m);
    Arc<Variable> a = MakeTensorVariable("a", {KXRT4_TYPE_TAG_F32, {4}}, ddr);
    Arc<Variable> b = MakeTensorVariable("b", {KXRT4_TYPE_TAG_F32, {4}}, ddr, 16);
    Arc<Variable> c = MakeTensorVariable("c", {KXRT4_TYPE_TAG_F32, {4}}, ddr, 32);
    std::vector<uint8_t> elf = std::vector<uint8_t>(5000, 0x5A);
};

TEST_F(DspNodeInfoTest, VariableTableAndKernelIndexes) {
    struct Case {
        std::vector<std::vector<Arc<Variable>>> kernels;
        std::vector<const Variable*> table;
        std::vector<std::vector<uint32_t>> indexes;
    };
    // A variable enters the table where it is first met, walking the kernels in order. In the last
    // case c gets 0 from the first kernel, then a gets 1 and b gets 2, so the second kernel {a, c,
    // b} becomes {1, 0, 2}.
    const Case cases[] = {
        {{{a, b}, {b, c}}, {a.get(), b.get(), c.get()}, {{0, 1}, {1, 2}}},
        {{{a, a}}, {a.get()}, {{0, 0}}},
        {{{c}, {a, c, b}}, {c.get(), a.get(), b.get()}, {{0}, {1, 0, 2}}},
    };
    for (const Case& test : cases) {
        std::vector<DspKernel> kernels;
        for (const auto& list : test.kernels) kernels.push_back(KernelOver(list));
        auto info = kxrt4_graph::dsp::load_kernel(NewElfIdentity(), elf.data(), elf.size(), std::move(kernels));
        ASSERT_EQ(info->variables.size(), test.table.size());
        for (size_t i = 0; i < test.table.size(); ++i) EXPECT_EQ(info->variables[i].get(), test.table[i]);
        EXPECT_EQ(info->kernel_variable_indexes, test.indexes);
        // Descriptors follow the table, not the uses: a kernel naming a twice still yields a
        // single 192-byte descriptor.
        EXPECT_EQ(info->variable_descriptors.size(), 192 * test.table.size());
    }
}

TEST_F(DspNodeInfoTest, ImageIsAPageRoundedCopy) {
    auto info = kxrt4_graph::dsp::load_kernel(NewElfIdentity(), elf.data(), elf.size(), {KernelOver({a})});
    EXPECT_EQ(info->image_length, 5000u);
    // 5000 bytes round up to two 4096-byte pages, while the copy's own span keeps the unrounded
    // length.
    EXPECT_EQ(info->copy_stride, 8192u);
    auto copy = info->ImageCopy(0);
    EXPECT_EQ(copy.data(), info->image.data());
    ASSERT_EQ(copy.size(), 5000u);
    EXPECT_EQ(std::memcmp(copy.data(), elf.data(), elf.size()), 0);
    // Byte 5000 is the first one of the padding; it must be zero and not the 0x5A fill.
    EXPECT_EQ(info->image.data()[5000], 0);
    EXPECT_DEATH(info->ImageCopy(1), "past the image");
}

TEST_F(DspNodeInfoTest, ImageLivesInAGuardedNmuBlock) {
    auto info = kxrt4_graph::dsp::load_kernel(NewElfIdentity(), elf.data(), elf.size(), {KernelOver({a})});
    kx_nmu_test_block_t block{};
    ASSERT_EQ(kx_nmu_test_find_block(info->image.data(), &block), 0);
    EXPECT_STREQ(block.label, "dsp_task");
    EXPECT_EQ(reinterpret_cast<uint64_t>(info->image.data()) % 4096, 0u);
    // The addresses touch the block from outside on both sides: one byte before the image, and the
    // first byte after the rounded copy. The writes run in the death test's child process, so the
    // block here stays intact, and volatile keeps them from being optimized away.
    auto* before = reinterpret_cast<volatile uint8_t*>(reinterpret_cast<uint64_t>(info->image.data()) - 1);
    auto* after = reinterpret_cast<volatile uint8_t*>(reinterpret_cast<uint64_t>(info->image.data()) + info->copy_stride);
    EXPECT_DEATH(*before = 1, "");
    EXPECT_DEATH(*after = 1, "");
    // Counting right before the reset makes the check independent of other live blocks; dropping
    // the info must release exactly one.
    const uint32_t live = kx_nmu_test_live_blocks();
    info.reset();
    EXPECT_EQ(kx_nmu_test_live_blocks(), live - 1);
}

TEST_F(DspNodeInfoTest, EmptyImageStops) {
    EXPECT_DEATH(kxrt4_graph::dsp::load_kernel(NewElfIdentity(), elf.data(), 0, {KernelOver({a})}), "Len cannot be empty");
}

TEST_F(DspNodeInfoTest, DescriptorBytes) {
    auto image = MakeTensorVariable("image", {KXRT4_TYPE_TAG_F16, {1, 3, 224, 224}}, l2m);
    auto packed = MakeTensorVariable("packed", {KXRT4_TYPE_TAG_SI4X2, {2, 8}}, ddr);
    auto info = kxrt4_graph::dsp::load_kernel(NewElfIdentity(), elf.data(), elf.size(), {KernelOver({image, packed})});
    // Each DSP descriptor has the location at 0, the element code at 16, the rank at 24, ten
    // 8-byte dimensions from 32 and ten strides from 112, which ends at 112 + 80 = 192.
    const auto& d = info->variable_descriptors;
    EXPECT_EQ(Word(d, 0), 2u);
    EXPECT_EQ(Word(d, 8), 0u);
    EXPECT_EQ(Word(d, 16), 0x20002u);
    EXPECT_EQ(Word(d, 24), 4u);
    const uint64_t dims[] = {1, 3, 224, 224};
    // Strides are in bytes and dense row-major: with 2-byte elements the innermost is 2, then 224
    // * 2 = 448, and so on outward.
    const uint64_t strides[] = {3 * 224 * 224 * 2, 224 * 224 * 2, 224 * 2, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Word(d, 32 + 8 * i), dims[i]);
        EXPECT_EQ(Word(d, 112 + 8 * i), strides[i]);
    }
    // Slots past the rank must be zero, so no stale values reach the device.
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(Word(d, 32 + 8 * i), 0u);
        EXPECT_EQ(Word(d, 112 + 8 * i), 0u);
    }
    EXPECT_EQ(Word(d, 192 + 0), 0u);  // Ddr
    // The packed 4-bit type has no DSP code of its own and gets the fallback value.
    EXPECT_EQ(Word(d, 192 + 16), 0xFFFFFFFFu);
}

TEST(DeviceElementCodesTest, DspAndSpuCodesDiffer) {
    struct Case {
        uint32_t tag;
        uint64_t dsp;
        uint64_t spu;
    };
    // The first twelve tags share one code on both devices. The remaining ones are unsupported,
    // and there the fallback differs: 0xFFFFFFFF for DSP, 0xFEFFFFFF for SPU, so the two functions
    // can't be swapped.
    const Case cases[] = {
        {KXRT4_TYPE_TAG_SI8, 0x10102, 0x10102},          {KXRT4_TYPE_TAG_UI8, 0x10201, 0x10201},
        {KXRT4_TYPE_TAG_BOOL, 0x10205, 0x10205},         {KXRT4_TYPE_TAG_F16, 0x20002, 0x20002},
        {KXRT4_TYPE_TAG_SI16, 0x20103, 0x20103},         {KXRT4_TYPE_TAG_UI16, 0x20202, 0x20202},
        {KXRT4_TYPE_TAG_F32, 0x40003, 0x40003},          {KXRT4_TYPE_TAG_SI32, 0x40104, 0x40104},
        {KXRT4_TYPE_TAG_UI32, 0x40203, 0x40203},         {KXRT4_TYPE_TAG_F64, 0x80004, 0x80004},
        {KXRT4_TYPE_TAG_SI64, 0x80105, 0x80105},         {KXRT4_TYPE_TAG_UI64, 0x80204, 0x80204},
        {KXRT4_TYPE_TAG_SI4X2, 0xFFFFFFFF, 0xFEFFFFFF},  {KXRT4_TYPE_TAG_VPU_BF16, 0xFFFFFFFF, 0xFEFFFFFF},
        {KXRT4_TYPE_TAG_VPU_F32, 0xFFFFFFFF, 0xFEFFFFFF}, {KXRT4_TYPE_TAG_SI32_BIG_ENDIAN, 0xFFFFFFFF, 0xFEFFFFFF},
        {KXRT4_TYPE_TAG_TENSOR, 0xFFFFFFFF, 0xFEFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DspElementTypeCode(TypeForTag(c.tag)), c.dsp) << std::hex << c.tag;
        EXPECT_EQ(SpuElementTypeCode(TypeForTag(c.tag)), c.spu) << std::hex << c.tag;
    }
}

TEST(SpuTaskInfoTest, TableIndexesAndDescriptors) {
    auto ddr = MakeMemspace("ddr", 4096, MemspaceUsage::Intermediate);
    auto l1m = MakeMemspace("l1m", 4096, MemspaceUsage::Temporary, MemspaceLocation::L1m);
    auto l2m = MakeMemspace("l2m", 4096, MemspaceUsage::Temporary, MemspaceLocation::L2m);
    auto a = MakeTensorVariable("a", {KXRT4_TYPE_TAG_SI32_BIG_ENDIAN, {2, 2}}, l1m);
    auto b = MakeTensorVariable("b", {KXRT4_TYPE_TAG_F16, {1, 2, 3}}, ddr);
    auto c = MakeTensorVariable("c", {KXRT4_TYPE_TAG_UI8, {5}}, l2m);
    SpuKernel k1, k2;
    k1.entry_func_name = "spu_a";
    k1.variables = {a, b};
    k2.entry_func_name = "spu_b";
    // Using b twice, and in both kernels, checks that repeats reuse the index 1 given by the first
    // kernel.
    k2.variables = {b, c, b};
    auto made = SpuTaskInfo::Make(0, {k1, k2}, MakeSpuCodeMemory(0x100000, 3 * 8192, 5000));
    ASSERT_TRUE(made.info) << made.error.message;
    const SpuTaskInfo& info = *made.info;
    ASSERT_EQ(info.variables.size(), 3u);
    EXPECT_EQ(info.kernel_variable_indexes, (std::vector<std::vector<uint32_t>>{{0, 1}, {1, 2, 1}}));
    // Here every variable sits in its own memspace, so there are three, with that of the first
    // table entry in front.
    ASSERT_EQ(info.memspaces.size(), 3u);
    EXPECT_EQ(info.memspaces[0].get(), l1m.get());
    const auto& d = info.variable_descriptors;
    ASSERT_EQ(d.size(), 3u * 64);
    struct Row {
        uint64_t location, element, rank;
    };
    // Locations are numbered differently from the DSP descriptor: L1m is 0, L2m is 1 and Ddr is 2,
    // whereas DSP writes Ddr as 0 and L2m as 2.
    const Row rows[] = {{0, 0xFEFFFFFF, 2}, {2, 0x20002, 3}, {1, 0x10201, 1}};
    for (size_t i = 0; i < 3; ++i) {
        // An SPU descriptor takes 64 bytes and holds the rank at 40 but no shape: b with
        // dimensions {1, 2, 3} leaves just the 3. The other words are checked to be zero.
        const size_t base = i * 64;
        EXPECT_EQ(Word(d, base, 4), rows[i].location) << i;
        EXPECT_EQ(Word(d, base + 4, 4), 0u);
        EXPECT_EQ(Word(d, base + 8), 0u);
        EXPECT_EQ(Word(d, base + 16), rows[i].element) << i;
        EXPECT_EQ(Word(d, base + 24), 0u);
        EXPECT_EQ(Word(d, base + 32), 0u);
        EXPECT_EQ(Word(d, base + 40), rows[i].rank) << i;
        EXPECT_EQ(Word(d, base + 48), 0u);
        EXPECT_EQ(Word(d, base + 56), 0u);
    }
}

TEST(SpuTaskInfoTest, CoreWindows) {
    auto made = SpuTaskInfo::Make(0, {}, MakeSpuCodeMemory(0x100000, 2 * 8192, 5000));
    ASSERT_TRUE(made.info);
    EXPECT_EQ(made.info->code.rounded_size, 8192u);
    // Windows are spaced by the rounded size but report the real code length. Two times 8192 bytes
    // hold windows 0 and 1, so asking for 2 stops the process.
    auto w1 = made.info->CoreWindow(1);
    EXPECT_EQ(w1.address, 0x100000u + 8192);
    EXPECT_EQ(w1.length, 5000u);
    EXPECT_DEATH(made.info->CoreWindow(2), "beyond the SPU code memory");
}

TEST(SpuTaskInfoTest, MalformedKernelVariable) {
    SpuKernel k;
    // The variable is built without a memspace, so no location can be written for it. Make reports
    // this as a status instead of stopping.
    k.variables = {MakeTensorVariable("no_memspace", {KXRT4_TYPE_TAG_F32, {1}})};
    auto made = SpuTaskInfo::Make(0, {k}, MakeSpuCodeMemory(0, 4096, 16));
    EXPECT_FALSE(made.info);
    EXPECT_EQ(made.error.status, -11);
}

TEST(SyncPointTypeTest, WaitNotifyOnly) {
    EXPECT_EQ(ToSyncPointType(1).value, SyncPointType::Wait);
    EXPECT_EQ(ToSyncPointType(2).value, SyncPointType::Notify);
    for (uint32_t v : {0u, 3u, 255u}) {
        auto r = ToSyncPointType(v);
        EXPECT_FALSE(r.value);
        EXPECT_EQ(r.error.status, -11);
        EXPECT_EQ(r.error.message, "Unsupported SyncPointType in com task conversion, expected Wait/Notify");
    }
}

}  // namespace
}  // namespace kxrt4_model
