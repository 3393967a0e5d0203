// The kxm4 container: readelf accepts the builder's files, sections by name,
// the model-information table, the build-id record, the section checksum
// note and the read-only image.
#include <fmt/format.h>

#include "checksum.hpp"
#include "child_process.h"
#include "crc32_ieee.h"
#include "damaged_models.h"
#include "kxm.h"
#include "loader_test_support.h"
#include "parsing.h"
#include "unified_buffer.h"

namespace kxrt4_loader::testing {
namespace {

namespace parsing = kxm4::parsing;
using ContainerTest = LoaderTest;

TEST_F(ContainerTest, ReadelfAcceptsTheBuilderFiles) {
    // All three optional objects are switched on, so the loop over names below can expect the VPU,
    // SPU and DSP sections beside the ACU one.
    SampleOptions all;
    all.with_vpu = all.with_spu = all.with_dsp = true;
    const std::string path = Write("all.kxm", SampleModel(all));
    // With -W readelf prints long section names in full; without it a name such as
    // .note.korvane.section.crc may be shortened and the search for it would fail on a good file.
    const std::string out = kx_test::RunForOutput({"readelf", {"readelf", "-h", "-S", "-W", path}}).output;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    for (const char* name : {".korvane.kxm_info", ".korvane.string_info", ".korvane.binary_info",
                             ".korvane.kxm_checksum", ".korvane.acu_elf", ".korvane.vpu_elf", ".korvane.spu_elf",
                             ".korvane.dsp_elf", ".note.korvane.section.crc"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
    // The embedded objects are ELF files of their own.
    auto acu = FindSection(SampleModel(all), ".korvane.acu_elf");
    ASSERT_TRUE(acu);
    // The offset and size in acu were found in another SampleModel result, so cutting them out of
    // this one relies on equal options giving an equal layout.
    const auto file = SampleModel(all);
    const std::string inner = Write("acu.o", {file.begin() + acu->offset, file.begin() + acu->offset + acu->size});
    const std::string inner_out =
        kx_test::RunForOutput({"readelf", {"readelf", "-S", "-s", "-r", "-W", inner}}).output;
    EXPECT_EQ(inner_out.find("Error"), std::string::npos) << inner_out;
    EXPECT_NE(inner_out.find("conv"), std::string::npos);
}

// Each case damages one part of a good file and expects both the status and a parser log line. The
// damage goes two levels deep: sections of the container itself, and .rodata or .text inside the
// embedded ACU object.
TEST_F(ContainerTest, MissingRequiredSectionsAreInvalidArguments) {
    const auto good = SampleModel();
    struct Case {
        std::vector<uint8_t> file;
        std::string message;
    };
    const Case cases[] = {
        {DropSection(good, ".korvane.binary_info"), "Missing section .korvane.binary_info"},
        {DropSection(good, ".korvane.string_info"), "Missing section .korvane.string_info"},
        {DropSection(good, ".korvane.acu_elf"), "Missing section .korvane.acu_elf"},
        {DropInnerSection(good, ".korvane.acu_elf", ".rodata"), "Missing section .rodata"},
        {DropInnerSection(good, ".korvane.acu_elf", ".text"), "Missing section .text"},
        {SetSectionSize(good, ".korvane.kxm_info", 3), "Cannot parse KXM info: "},
        {SetSectionSize(good, ".korvane.acu_elf", 1u << 30), "ELF: section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Loading from a file gives INVALID_ARGUMENT even for the three-byte model information;
        // the next test loads the same damage from memory and gets BAD_DATA.
        EXPECT_EQ(LoadFromFile(Write("m.kxm", c.file)).status, KXRT4_STATUS_INVALID_ARGUMENT);
        EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", c.message));
    }
}

TEST_F(ContainerTest, ModelInformationOfThreeBytesIsARangeError) {
    EXPECT_EQ(LoadFromMemory(SetSectionSize(SampleModel(), ".korvane.kxm_info", 3)).status, KXRT4_STATUS_BAD_DATA);
    std::string line;
    // The last matching line wins. If none matches, line stays empty and the search for "Range"
    // fails, so an error that was never logged is noticed too.
    for (const auto& l : Lines())
        if (l.find("Cannot parse KXM info: ") != std::string::npos) line = l;
    EXPECT_NE(line.find("Range"), std::string::npos) << line;
}

// Makes a build-id record whose first two words, length or checksum can be spoilt. Only the low
// byte of each word is patched. The checksum is written anew just for words 1 and 1; with other
// words and good_crc set, the builder's checksum stays as it was.
std::vector<uint8_t> Record(uint32_t first, uint32_t second, size_t length, bool good_crc) {
    auto r = BuildIdRecord(SampleBuildId());
    r[0] = static_cast<uint8_t>(first);
    r[4] = static_cast<uint8_t>(second);
    if (first == 1 && second == 1 && good_crc) {
        // The CRC covers bytes 0 to 43 and is stored behind them, low byte first, in bytes 44 to
        // 47.
        const uint32_t crc = kxrt4_loader::Crc32Ieee(std::span<const uint8_t>(r).subspan(0, 44));
        for (int i = 0; i < 4; ++i) r[44 + i] = static_cast<uint8_t>(crc >> (8 * i));
    } else if (!good_crc) {
        r[44] ^= 1;
    }
    // Cutting comes last because the steps above index up to byte 47. A length of 47 therefore
    // drops only the last checksum byte.
    r.resize(length);
    return r;
}

// Ranges kept beforehand are computed apart inside an enclosing range and
// joined: every range gives the CRC of its own bytes, once.
TEST_F(ContainerTest, SectionCrcsJoinKeptRanges) {
    std::vector<uint8_t> image(10000);
    // The i >> 7 term breaks the 256-byte period that i * 13 alone would have: byte 0 is 0 but
    // byte 256 is 2. A CRC taken from a wrong offset would otherwise be able to match.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    const std::span<const uint8_t> all(image);
    // The ranges are out of order on purpose. Bytes 100 to 599 and 550 to 699 overlap, the fourth
    // range touches the end of the image, and the last one is empty.
    const std::span<const uint8_t> kept[] = {all.subspan(2000, 100), all.subspan(100, 500), all.subspan(550, 150),
                                             all.subspan(9900, 100), all.subspan(0, 0)};
    parsing::SectionCrcs crcs;
    for (const auto& r : kept) crcs.Keep(r);
    const auto crc = [](std::span<const uint8_t> r) { return kxrt4::crc32c(r.data(), r.size()); };
    EXPECT_EQ(crcs.Of(all.subspan(50, 9950)), crc(all.subspan(50, 9950))) << "overlapping kept ranges";
    for (const auto& r : kept) EXPECT_EQ(crcs.Of(r), crc(r));
    // Asked after the other queries, so results remembered from them must not disturb this one.
    EXPECT_EQ(crcs.Of(all), crc(all));
}

TEST_F(ContainerTest, BuildIdRules) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> section;
        bool has_id;
        const char* logged;
    };
    // Three outcomes are told apart: no id and silence (no section, too short for two words, or
    // second word 2), no id with a log line, and an id that is returned although its wrong CRC is
    // logged.
    const Case cases[] = {
        {"no section", std::nullopt, false, nullptr},
        {"7 bytes", Record(1, 1, 7, true), false, nullptr},
        {"second word 2", Record(1, 2, 48, true), false, nullptr},
        {"first word 2", Record(2, 1, 48, true), false, "Invalid BuildId Section Info"},
        {"47 bytes", Record(1, 1, 47, true), false, "Invalid BuildId Section Info"},
        {"wrong CRC", Record(1, 1, 48, false), true, "Bad magic in model information"},
        {"good", Record(1, 1, 48, true), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two cases share one message, so finding the text in the log would not show that the
        // later case wrote it. The growth in the number of lines does.
        const size_t before = Lines().size();
        std::optional<std::span<const uint8_t>> view;
        if (c.section) view = std::span<const uint8_t>(*c.section);
        auto id = parsing::parse_build_id(view);
        EXPECT_EQ(id.has_value(), c.has_id);
        if (id) {
            EXPECT_EQ(kxm4::HexText(*id), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        }
        const bool logged = Lines().size() > before;
        EXPECT_EQ(logged, c.logged != nullptr);
        if (c.logged) {
            EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", c.logged));
        }
    }
}

TEST_F(ContainerTest, LoadedModelCarriesItsBuildIdText) {
    Loaded with = LoadFromMemory(SampleModel());
    ASSERT_EQ(with.status, KXRT4_STATUS_OK);
    Keep(with);
    const auto* model = reinterpret_cast<const kxrt4_model::Kxm*>(with.handle.object);
    ASSERT_TRUE(model->build_id);
    EXPECT_EQ(*model->build_id, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The checksum section is optional for a load: without it the model still loads and merely has
    // no build id.
    Loaded without = LoadFromMemory(DropSection(SampleModel(), ".korvane.kxm_checksum"));
    ASSERT_EQ(without.status, KXRT4_STATUS_OK);
    Keep(without);
    EXPECT_FALSE(reinterpret_cast<const kxrt4_model::Kxm*>(without.handle.object)->build_id);
}

TEST_F(ContainerTest, HeaderBuildIdNeedsFortyFourBytes) {
    // The lambda takes the file by value, so its bytes live until the header has been destroyed.
    // The handle starts zeroed because destroy also runs after a create that failed.
    auto header_of = [](std::vector<uint8_t> file) {
        Kxrt4ObjectHandle h{};
        const Kxrt4Status s = kxrt4KxmHeaderCreateByAddress({}, file.data(), file.size(), &h);
        kxrt4KxmHeaderDestroy(&h);
        return s;
    };
    EXPECT_EQ(header_of(SetSectionSize(SampleModel(), ".korvane.kxm_checksum", 44)), KXRT4_STATUS_OK);
    EXPECT_EQ(header_of(SetSectionSize(SampleModel(), ".korvane.kxm_checksum", 43)), KXRT4_STATUS_BAD_DATA);
}

TEST_F(ContainerTest, ImageIsReadOnlyAfterTheLoad) {
    Loaded l = LoadFromMemory(SampleModel());
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    const auto* model = reinterpret_cast<const kxrt4_model::Kxm*>(l.handle.object);
    auto* image = static_cast<kxrt4_mem::UnifiedBuffer*>(model->model_image.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data()[0], 0x7F);
    // The volatile pointer keeps the compiler from dropping a store whose result nobody reads.
    // EXPECT_DEATH runs the store in a child process, and its empty pattern accepts whatever the
    // child prints.
    auto* first = reinterpret_cast<volatile uint8_t*>(image->data());
    EXPECT_DEATH(*first = 0, "");
}

// ---- the section checksum note ----

struct NoteRecord {
    // Written to the note as given, without a check against name_area; a failing case pairs
    // 0xFFFFFFFF with five bytes.
    uint32_t namesz;
    std::string name_area;  // exactly namesz bytes
    uint32_t crc;
};

// Lays out each record as three little-endian words, the name, zero padding to a multiple of four,
// and the CRC. For ".text" with namesz 5 the name ends at 17, the CRC sits at 20 and the record
// takes 24 bytes.
std::vector<uint8_t> Note(const std::vector<NoteRecord>& records, size_t trailing = 0) {
    std::vector<uint8_t> note;
    auto put = [&note](uint32_t v) {
        for (int i = 0; i < 4; ++i) note.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const auto& r : records) {
        put(r.namesz);
        put(4);
        put(1);
        note.insert(note.end(), r.name_area.begin(), r.name_area.end());
        while (note.size() % 4) note.push_back(0);
        put(r.crc);
    }
    note.resize(note.size() + trailing, 0xEE);
    return note;
}

// Builds a small object with two sections of known content and runs the note check on it. TextCrc
// and DataCrc give the values a correct note must hold.
class SectionCrcTest : public LoaderTest {
protected:
    std::vector<uint8_t> text = std::vector<uint8_t>(40, 0x42);
    std::vector<uint8_t> data4 = {1, 2, 3};
    uint32_t TextCrc() const { return kxrt4::crc32c(text.data(), text.size()); }
    uint32_t DataCrc() const { return kxrt4::crc32c(data4.data(), data4.size()); }

    // The check over an object whose note holds these bytes.
    Result<void> Check(std::optional<std::vector<uint8_t>> note) {
        ElfWriter w;
        w.sections.push_back({".text", 1, 6, 0x1000, text, 8});
        w.sections.push_back({".dat", 1, 2, 0x2000, data4, 1});
        if (note) w.sections.push_back({".note.korvane.section.crc", 7, 0, 0, *note, 4});
        bytes_ = w.Write();
        auto elf = parsing::parse_elf(bytes_);
        EXPECT_TRUE(elf);
        return parsing::check_section_crc(elf.value());
    }

private:
    // The image from the latest Check; each call replaces it.
    std::vector<uint8_t> bytes_;
};

TEST_F(SectionCrcTest, PassingNotes) {
    // Fewer than 12 bytes cannot hold the three header words, so 11 bytes of anything pass, alone
    // or after the last record. Names may count their NUL or leave it out, and ".dat" ends at 16
    // and needs no padding.
    const std::vector<std::pair<const char*, std::optional<std::vector<uint8_t>>>> cases = {
        {"no note", std::nullopt},
        {"11 bytes", std::vector<uint8_t>(11, 0xFF)},
        {"NUL-terminated name", Note({{6, std::string(".text\0", 6), TextCrc()}})},
        {"name without NUL, 3 padding bytes", Note({{5, ".text", TextCrc()}})},
        {"name filling its area to 4 bytes", Note({{4, ".dat", DataCrc()}})},
        {"two records, 11 trailing bytes", Note({{4, ".dat", DataCrc()}, {5, ".text", TextCrc()}}, 11)},
    };
    for (const auto& [what, note] : cases) {
        auto r = Check(note);
        EXPECT_TRUE(r) << what << ": " << (r ? "" : r.error().message());
    }
}

TEST_F(SectionCrcTest, FailingNotes) {
    struct Case {
        std::vector<uint8_t> note;
        std::string message;
    };
    // The third case needs 64-bit arithmetic: 12 + 4294967295 is 4294967307, while a 32-bit sum
    // would wrap to 11 and look valid. In the last case the name ends at 17, which is rounded up
    // to 20, beyond the 17 bytes present.
    const Case cases[] = {
        {Note({{5, ".text", TextCrc()}, {9, std::string(".missing\0", 9), 0}}), "Section '.missing' not found"},
        {Note({{5, ".text", 0x1234}}),
         fmt::format("CRC mismatch in section '.text': expected 00001234, actual {:08x}", TextCrc())},
        {Note({{0xFFFFFFFF, ".text", 0}}), "Invalid namesz at offset 12, name_end is 4294967307"},
        // The name reaches the end of the note: no room for its CRC.
        {std::vector<uint8_t>{5, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, '.', 't', 'e', 'x', 't'},
         "CRC data out of bounds at offset 20"},
    };
    for (const Case& c : cases) {
        auto r = Check(c.note);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().status(), Status::InvalidArgument);
        EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", c.message));
    }
}

// Without the checksums, damaged weights load; any other damage fails a file
// as it fails its copy in memory.
TEST_F(DamagedLoadTest, DamagedFilesFailAsTheirCopiesInMemoryWhileTheCheckIsOff) {
    const auto models = DamagedModels();
    // An empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(models.empty());
    for (const auto& m : models) ExpectLoads(m, m.unchecked);
}

TEST_F(ContainerTest, DamagedNoteIsNotNoticedWhileTheCheckIsOff) {
    auto note = FindSection(SampleModel(), ".note.korvane.section.crc");
    ASSERT_TRUE(note);
    // Changes the last byte of the note and nothing else, so the sections it describes keep their
    // content.
    auto damaged = FlipByte(SampleModel(), note->offset + note->size - 1);
    Loaded l = LoadFromMemory(damaged);
    EXPECT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
}

}  // namespace
}  // namespace kxrt4_loader::testing
