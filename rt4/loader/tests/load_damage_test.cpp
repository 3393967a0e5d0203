// Tests of the model load that takes the section CRCs in its copy: files
// of every length around the CRC block (64 KiB) and the read piece (128 KiB)
// read into NMU memory with and without the block CRCs, their bytes and the
// CRC of ranges at every edge against a bytewise CRC-32C; the same through a
// mapping of the file; every CRC-listed section damaged at its first and last
// byte and at each block edge inside it; a section moved so that it ends at
// the file's end and straddles a read piece; files cut short. Built twice:
// with the section checksums checked and without.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "checksum.hpp"
#include "crc32c_reference.h"
#include "env_config.hpp"
#include "loader_test_support.h"
#include "unified_buffer.h"

namespace kxrt4_loader::testing {
namespace {

constexpr uint64_t kBlock = kxrt4::Crc32cBlocks::kBlockBytes;

uint32_t Reference(const uint8_t* p, size_t n) { return kxrt4::testing::Crc32cReferenceByTable(p, n); }

bool Checked() { return kxrt4::EnvConfig::Get().enable_crc_check_on(); }

class LoadDamage : public LoaderTest {};

// Files of every length at the edges, read into a block with the block CRCs
// and without, and copied from memory (a caller's buffer and a mapping of
// the file): the block holds the file's bytes, and every range at an edge
// has the bytewise CRC.
TEST_F(LoadDamage, EveryLengthAtTheEdgesIsReadWhole) {
    const std::vector<uint64_t> lengths = {1,         63,        64,        65,          kBlock - 1, kBlock,
                                           kBlock + 1, 2 * kBlock - 1, 2 * kBlock, 2 * kBlock + 1, 3 * kBlock + 7,
                                           4 * kBlock, 16 * kBlock + 4095};
    std::mt19937_64 random(20270302);
    for (const uint64_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> file(length);
        for (auto& b : file) b = static_cast<uint8_t>(random());
        const std::string path = Write("f.bin", file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        struct Way {
            const char* name;
            bool crcs;
            int source;  // 0 file, 1 caller's memory, 2 mapping
        };
        for (const Way way : {Way{"file, unchecked", false, 0}, Way{"file, checked", true, 0},
                              Way{"memory, unchecked", false, 1}, Way{"memory, checked", true, 1},
                              Way{"mapping, checked", true, 2}}) {
            SCOPED_TRACE(way.name);
            kxrt4::Crc32cBlocks blocks;
            kxrt4::Crc32cBlocks* crcs = way.crcs ? &blocks : nullptr;
            auto made = way.source == 0 ? kxrt4_mem::UnifiedBuffer::from_file(path, "kxm", crcs)
                        : way.source == 1
                            ? kxrt4_mem::UnifiedBuffer::from_slice(file, "kxm", crcs)
                            : kxrt4_mem::UnifiedBuffer::from_slice(
                                  {static_cast<const uint8_t*>(mapped), length}, "kxm", crcs);
            ASSERT_TRUE(made);
            kxrt4_mem::UnifiedBuffer buffer = made.take();
            ASSERT_EQ(buffer.length(), length);
            ASSERT_EQ(std::memcmp(buffer.data(), file.data(), length), 0) << "the block holds other bytes";
            if (!way.crcs) continue;
            std::set<std::pair<uint64_t, uint64_t>> ranges;
            for (uint64_t at : {uint64_t{0}, uint64_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock,
                                2 * kBlock + 1, length - 1})
                for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{65}, kBlock - 1, kBlock,
                                   kBlock + 1, 2 * kBlock + 3})
                    if (at <= length && n <= length - at) ranges.insert({at, n});
            for (uint64_t n : {uint64_t{1}, uint64_t{65}, kBlock - 1, kBlock, kBlock + 1, length})
                if (n <= length) ranges.insert({length - n, n});  // ending at the file's end
            if (length > 2 * kBlock + 50) ranges.insert({2 * kBlock - 50, 100});  // across the read piece
            for (const auto& [at, n] : ranges)
                ASSERT_EQ(blocks.Of(buffer.data() + at, n), Reference(file.data() + at, n)) << at << " + " << n;
        }
        ::munmap(mapped, length);
    }
}

// The sample with weights over several blocks, and the sections its outer
// checksum note lists.
struct Model {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<std::string, SectionPlace>> listed;
};

Model BigModel() {
    SampleOptions o;
    o.weight_bytes = 5 * kBlock + 333;
    Model m{SampleModel(o), {}};
    for (const char* name : {".korvane.kxm_info", ".korvane.string_info", ".korvane.binary_info", ".korvane.acu_elf"}) {
        auto place = FindSection(m.bytes, name);
        if (place) m.listed.push_back({name, *place});
    }
    return m;
}

// Every listed section damaged at its first and last byte and at each block
// and piece edge inside it: refused when checked (with the section named),
// from a file and from memory.
TEST_F(LoadDamage, EachListedSectionDamagedAtEachEdge) {
    const Model m = BigModel();
    ASSERT_EQ(m.listed.size(), 4u);
    Loaded intact = LoadFromFile(Write("m.kxm", m.bytes));
    ASSERT_EQ(intact.status, KXRT4_STATUS_OK);
    Keep(intact);
    int cases = 0;
    for (const auto& [name, s] : m.listed) {
        std::set<uint64_t> places = {s.offset, s.offset + s.size - 1};
        for (uint64_t edge = kBlock; edge < s.offset + s.size; edge += kBlock)
            for (uint64_t at : {edge - 1, edge})
                if (at >= s.offset && at < s.offset + s.size) places.insert(at);
        for (uint64_t at : places) {
            SCOPED_TRACE(name + " byte " + std::to_string(at));
            const auto damaged = FlipByte(m.bytes, at);
            Loaded f = LoadFromFile(Write("m.kxm", damaged));
            Loaded mem = LoadFromMemory(damaged);
            if (Checked()) {
                EXPECT_EQ(f.status, KXRT4_STATUS_INVALID_ARGUMENT);
                EXPECT_EQ(mem.status, KXRT4_STATUS_BAD_DATA);
                EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "CRC mismatch in section '" + name + "'"));
            }
            if (f.status == KXRT4_STATUS_OK) Keep(f);
            if (mem.status == KXRT4_STATUS_OK) Keep(mem);
            ++cases;
        }
    }
    EXPECT_GT(cases, 16);
}

// The ACU object moved to the end of the file, so that it ends at the file's
// last byte and crosses a read piece (128 KiB) with its last block partial:
// it loads; its last byte, its first, and the bytes at the piece's edge
// damaged are refused when checked; the file cut by a byte is refused either
// way.
TEST_F(LoadDamage, ASectionThatEndsAtTheFilesEnd) {
    const Model m = BigModel();
    const auto acu = FindSection(m.bytes, ".korvane.acu_elf");
    ASSERT_TRUE(acu);
    std::vector<uint8_t> moved = m.bytes;
    // The new place: a page start 8 KiB before a piece edge.
    uint64_t at = (moved.size() + 2 * kBlock) / (2 * kBlock) * (2 * kBlock) - 8192;
    while (at < moved.size()) at += 2 * kBlock;
    moved.resize(at, 0);
    moved.insert(moved.end(), m.bytes.begin() + acu->offset, m.bytes.begin() + acu->offset + acu->size);
    moved = SetSectionOffset(moved, ".korvane.acu_elf", at);
    ASSERT_EQ(FindSection(moved, ".korvane.acu_elf")->offset + acu->size, moved.size());
    ASSERT_NE(moved.size() % kBlock, 0u);
    Loaded intact_file = LoadFromFile(Write("moved.kxm", moved));
    ASSERT_EQ(intact_file.status, KXRT4_STATUS_OK) << "the moved section ends at the file's end";
    Keep(intact_file);
    Loaded intact_memory = LoadFromMemory(moved);
    ASSERT_EQ(intact_memory.status, KXRT4_STATUS_OK);
    Keep(intact_memory);
    const uint64_t piece_edge = at + 8192;
    for (uint64_t byte : {moved.size() - 1, uint64_t{at}, piece_edge - 1, piece_edge}) {
        SCOPED_TRACE(byte);
        const auto damaged = FlipByte(moved, byte);
        Loaded f = LoadFromFile(Write("moved.kxm", damaged));
        Loaded mem = LoadFromMemory(damaged);
        if (Checked()) {
            EXPECT_EQ(f.status, KXRT4_STATUS_INVALID_ARGUMENT);
            EXPECT_EQ(mem.status, KXRT4_STATUS_BAD_DATA);
        }
        if (f.status == KXRT4_STATUS_OK) Keep(f);
        if (mem.status == KXRT4_STATUS_OK) Keep(mem);
    }
    const std::vector<uint8_t> cut(moved.begin(), moved.end() - 1);
    EXPECT_NE(LoadFromFile(Write("cut.kxm", cut)).status, KXRT4_STATUS_OK);
    EXPECT_NE(LoadFromMemory(cut).status, KXRT4_STATUS_OK);
}

// Files cut at each block and piece edge and a byte either side: each is
// refused with a status (a section or the section table lies past the end).
TEST_F(LoadDamage, FilesShorterThanTheirHeaderSays) {
    const Model m = BigModel();
    std::set<uint64_t> cuts = {m.bytes.size() - 1, 64, 65};
    for (uint64_t edge = kBlock; edge < m.bytes.size(); edge += kBlock)
        for (uint64_t n : {edge - 1, edge, edge + 1}) cuts.insert(n);
    for (uint64_t n : cuts) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(m.bytes.begin(), m.bytes.begin() + n);
        Loaded f = LoadFromFile(Write("cut.kxm", cut));
        Loaded mem = LoadFromMemory(cut);
        EXPECT_NE(f.status, KXRT4_STATUS_OK);
        EXPECT_NE(mem.status, KXRT4_STATUS_OK);
        if (f.status == KXRT4_STATUS_OK) Keep(f);
        if (mem.status == KXRT4_STATUS_OK) Keep(mem);
    }
}

// Random single-byte damage over the whole ACU object: every one is refused
// when checked; without the check, damage to the weights alone still loads.
TEST_F(LoadDamage, RandomDamageInTheAcuObject) {
    const Model m = BigModel();
    const auto acu = FindSection(m.bytes, ".korvane.acu_elf");
    const auto weights = FindInnerSection(m.bytes, ".korvane.acu_elf", ".rodata");
    ASSERT_TRUE(acu && weights);
    std::mt19937_64 random(20270303);
    for (int i = 0; i < 120; ++i) {
        const uint64_t byte = weights->offset + random() % weights->size;
        const auto damaged = FlipByte(m.bytes, byte);
        Loaded f = LoadFromFile(Write("m.kxm", damaged));
        Loaded mem = LoadFromMemory(damaged);
        if (Checked()) {
            EXPECT_EQ(f.status, KXRT4_STATUS_INVALID_ARGUMENT) << byte;
            EXPECT_EQ(mem.status, KXRT4_STATUS_BAD_DATA) << byte;
        } else {
            EXPECT_EQ(f.status, KXRT4_STATUS_OK) << byte;
            EXPECT_EQ(mem.status, KXRT4_STATUS_OK) << byte;
        }
        if (f.status == KXRT4_STATUS_OK) Destroy(f.handle);
        if (mem.status == KXRT4_STATUS_OK) Destroy(mem.handle);
    }
}

}  // namespace
}  // namespace kxrt4_loader::testing
