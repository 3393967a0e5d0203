// Damaged model files: every mutation of a builder-made model fails cleanly
// (or loads, where the damage is harmless), never crashes, and leaves no NMU
// memory behind (checked by the fixture).
#include "loader_test_support.h"

namespace kxrt4_loader::testing {
namespace {

class MutationTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        kx_nmu_test_set_core_num(1);  // the VPU code relocates
        SampleOptions all;
        all.with_vpu = all.with_spu = all.with_dsp = true;
        good = SampleModel(all);
    }
    // Loads the damaged file from memory; a model that loads is freed again.
    void Expect(const std::vector<uint8_t>& file, const std::string& what) {
        Loaded l = LoadFromMemory(file);
        EXPECT_TRUE(l.status == KXRT4_STATUS_OK || l.status == KXRT4_STATUS_BAD_DATA ||
                    l.status == KXRT4_STATUS_RESOURCE_EXHAUSTED)
            << what << ": " << l.status;
        if (l.status == KXRT4_STATUS_OK) {
            ++loaded;
            kxrt4KxmDestroy(&l.handle);
        } else {
            EXPECT_EQ(l.handle.object, 0u) << what;
        }
        Kxrt4ObjectHandle header{};
        const Kxrt4Status s = kxrt4KxmHeaderCreateByAddress({}, file.data(), file.size(), &header);
        EXPECT_TRUE(s == KXRT4_STATUS_OK || s == KXRT4_STATUS_BAD_DATA) << what;
        kxrt4KxmHeaderDestroy(&header);
    }
    static void PutLe64(std::vector<uint8_t>& f, uint64_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t> good;
    int loaded = 0;
};

TEST_F(MutationTest, TheUndamagedSampleLoads) {
    Expect(good, "none");
    EXPECT_EQ(loaded, 1);
}

TEST_F(MutationTest, DroppedSections) {
    for (const char* name : {".korvane.kxm_info", ".korvane.string_info", ".korvane.binary_info",
                             ".korvane.kxm_checksum", ".korvane.acu_elf", ".korvane.vpu_elf", ".korvane.spu_elf",
                             ".korvane.dsp_elf", ".note.korvane.section.crc", ".shstrtab"})
        Expect(DropSection(good, name), name);
    for (const char* outer : {".korvane.acu_elf", ".korvane.vpu_elf", ".korvane.spu_elf", ".korvane.dsp_elf"})
        for (const char* inner : {".text", ".rodata", ".symtab", ".strtab", ".dynsym", ".dynstr", ".rela.dyn"})
            Expect(DropInnerSection(good, outer, inner), std::string(outer) + " " + inner);
}

TEST_F(MutationTest, FlippedBytes) {
    for (uint64_t at = 0; at < good.size(); at += 29) Expect(FlipByte(good, at), "byte " + std::to_string(at));
    // Every third byte of the model information, every byte of the ELF header.
    auto info = FindSection(good, ".korvane.kxm_info");
    ASSERT_TRUE(info);
    for (uint64_t at = info->offset; at < info->offset + info->size; at += 3) Expect(FlipByte(good, at), "info byte");
    for (uint64_t at = 0; at < 64; ++at) Expect(FlipByte(good, at), "header byte " + std::to_string(at));
}

TEST_F(MutationTest, TruncatedFilesAndTables) {
    for (uint64_t length : {uint64_t{4}, uint64_t{63}, uint64_t{64}, uint64_t{1000}, uint64_t{good.size() / 2},
                            uint64_t{good.size() - 1}})
        Expect(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)),
               "truncated to " + std::to_string(length));
    for (const char* name : {".korvane.kxm_info", ".korvane.string_info", ".korvane.binary_info",
                             ".korvane.kxm_checksum", ".korvane.acu_elf", ".korvane.vpu_elf"})
        for (uint64_t size : {uint64_t{0}, uint64_t{3}, uint64_t{47}, ~uint64_t{0}})
            Expect(SetSectionSize(good, name, size), std::string(name) + " size " + std::to_string(size));
    Expect(SetSectionOffset(good, ".korvane.acu_elf", ~uint64_t{0} - 8), "offset near 2^64");
    // The tables inside the embedded objects: sizes and entry sizes.
    for (const char* outer : {".korvane.acu_elf", ".korvane.vpu_elf"})
        for (const char* inner : {".symtab", ".dynsym", ".rela.dyn", ".text", ".rodata"}) {
            auto s = FindInnerSection(good, outer, inner);
            if (!s) continue;
            for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{25}, ~uint64_t{0} - 7, uint64_t{1} << 40}) {
                auto size = good;
                PutLe64(size, s->header + 32, value);
                Expect(size, std::string(outer) + inner + " size");
                auto entry = good;
                PutLe64(entry, s->header + 56, value);
                Expect(entry, std::string(outer) + inner + " entry size");
                auto offset = good;
                PutLe64(offset, s->header + 24, value);
                Expect(offset, std::string(outer) + inner + " offset");
            }
        }
}

TEST_F(MutationTest, BrokenChecksumRecordsStillLoad) {
    auto checksum = FindSection(good, ".korvane.kxm_checksum");
    ASSERT_TRUE(checksum);
    Expect(FlipByte(good, checksum->offset + 44), "build-id CRC");
    Expect(FlipByte(good, checksum->offset), "build-id first word");
    EXPECT_EQ(loaded, 2);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Bad magic in model information"));
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Invalid BuildId Section Info"));
}

}  // namespace
}  // namespace kxrt4_loader::testing
