// Loads with KXRT4_ENABLE_CRC_CHECK and KXRT4_SKIP_VPU_IOVA_CHECK set.
#include "checksum.hpp"
#include "damaged_models.h"
#include "kxm.h"
#include "loader_test_support.h"
#include "nmu_memory.hpp"
#include "unified_buffer.h"

namespace kxrt4_loader::testing {
namespace {

using CheckedLoadTest = LoaderTest;

TEST_F(CheckedLoadTest, IntactModelPassesTheCheck) {
    SampleOptions all;
    all.with_spu = all.with_dsp = true;
    const auto bytes = SampleModel(all);
    Loaded m = LoadFromMemory(bytes);
    ASSERT_EQ(m.status, KXRT4_STATUS_OK);
    Keep(m);
    Loaded f = LoadFromFile(Write("m.kxm", bytes));
    ASSERT_EQ(f.status, KXRT4_STATUS_OK);
    Keep(f);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "check the crc32c value of kxm"));
}

TEST_F(CheckedLoadTest, BrokenChecksumsFailFromMemoryAsBadDataAndFromFileAsInvalidArgument) {
    const auto good = SampleModel();
    auto strings = FindSection(good, ".korvane.string_info");
    auto text = FindInnerSection(good, ".korvane.acu_elf", ".text");
    ASSERT_TRUE(strings && text);
    struct Case {
        std::vector<uint8_t> file;
        std::string message;
    };
    const Case cases[] = {
        {FlipByte(good, strings->offset + 1), "CRC mismatch in section '.korvane.string_info'"},
        // The outer note lists the ACU object too: its change is seen there first.
        {FlipByte(good, text->offset + 3), "CRC mismatch in section '.korvane.acu_elf'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(LoadFromMemory(c.file).status, KXRT4_STATUS_BAD_DATA);
        EXPECT_EQ(LoadFromFile(Write("m.kxm", c.file)).status, KXRT4_STATUS_INVALID_ARGUMENT);
        EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", c.message));
    }
}

TEST_F(CheckedLoadTest, EmbeddedObjectsAreCheckedAgainstTheirOwnNotes) {
    SampleOptions o;
    o.crc_lists_acu_elf = false;
    const auto good = SampleModel(o);
    auto text = FindInnerSection(good, ".korvane.acu_elf", ".text");
    ASSERT_TRUE(text);
    EXPECT_EQ(LoadFromFile(Write("m.kxm", FlipByte(good, text->offset + 3))).status, KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "CRC mismatch in section '.text'"));
    // With the outer checksums passing, a missing ACU object is the next failure.
    EXPECT_EQ(LoadFromFile(Write("m.kxm", DropSection(good, ".korvane.acu_elf"))).status,
              KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Missing section .korvane.acu_elf"));
}

// A file's checksums come from its blocks as they were read, a copy's from
// its bytes in memory: damage anywhere fails both alike.
class CheckedDamagedLoadTest : public DamagedLoadTest {};

TEST_F(CheckedDamagedLoadTest, DamagedFilesFailAsTheirCopiesInMemory) {
    const auto models = DamagedModels();
    ASSERT_FALSE(models.empty());
    for (const auto& m : models) ExpectLoads(m, m.checked);
}

// With the comparison skipped, two cores that see the image at different
// device addresses still relocate, with core 0's address.
TEST_F(CheckedLoadTest, SkippedComparisonRelocatesWithCoreZeroAddresses) {
    SampleOptions o;
    o.with_vpu = true;
    o.with_crc_note = false;
    Loaded l = LoadFromMemory(SampleModel(o));
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    const auto* model = reinterpret_cast<const kxrt4_model::Kxm*>(l.handle.object);
    const auto* image = static_cast<const kxrt4_mem::UnifiedBuffer*>(model->model_image.get());
    auto file = SampleModel(o);
    auto acu_text = FindInnerSection(file, ".korvane.acu_elf", ".text");
    auto vpu_text = FindInnerSection(file, ".korvane.vpu_elf", ".text");
    ASSERT_TRUE(acu_text && vpu_text);
    const uint64_t target = reinterpret_cast<uint64_t>(image->data()) + vpu_text->offset + 0x40;
    const uint64_t device = kxrt4_mem::core_device_iova(target, 0);
    ASSERT_NE(device, kxrt4_mem::core_device_iova(target, 1));
    uint32_t word = 0;
    std::memcpy(&word, image->data() + acu_text->offset + 0x20, 4);
    EXPECT_EQ(word, static_cast<uint32_t>(device >> 4));
}

// KXRT4_RUN_NODE_BISECT=main::1 keeps the first two nodes of "main".
TEST_F(CheckedLoadTest, NodeBisectionCutsTheNamedGraph) {
    SampleOptions all;
    all.with_dsp = true;
    Loaded l = LoadFromMemory(SampleModel(all));
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    const auto* model = reinterpret_cast<const kxrt4_model::Kxm*>(l.handle.object);
    ASSERT_EQ(model->graphs[0]->nodes.size(), 2u);
    EXPECT_EQ(model->graphs[0]->nodes[1]->name, "cpu_node");
}

}  // namespace
}  // namespace kxrt4_loader::testing
