// Tests of the CRC-32C paths and the block CRCs taken in the copy: every
// path (table, instruction, 256-bit and 512-bit folds) through its update,
// its copy and its plain copy, at every length around each path's edges and
// at odd source and destination offsets, against a bytewise CRC-32C written
// here; the copies' bytes and the bytes after them; and the block CRCs of a
// buffer filled in pieces of every kind, asked for ranges at every edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum.hpp"
#include "crc32c_reference.h"

namespace {

using kxrt4::Crc32cBlocks;
using kxrt4::Crc32cPath;

using kxrt4::testing::Crc32cReference;
using kxrt4::testing::Crc32cReferenceByTable;

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
}

const char* PathName(Crc32cPath p) {
    switch (p) {
        case Crc32cPath::kTable: return "table";
        case Crc32cPath::kInstruction: return "instruction";
        case Crc32cPath::kFold256: return "fold256";
        case Crc32cPath::kFold512: return "fold512";
    }
    return "?";
}

// The lengths at each path's edges: 0 to 1,100 (every word, the fold's 256
// and 512), the instruction's 3 x 4,096 streams, the hybrid block of 16,128,
// a CRC block of 64 KiB and the read piece of 128 KiB, each +-1 and +-8.
std::vector<size_t> EdgeLengths() {
    std::vector<size_t> n;
    for (size_t i = 0; i <= 1100; ++i) n.push_back(i);
    for (size_t edge : {size_t{4096}, size_t{3 * 4096}, size_t{16128}, size_t{2 * 16128}, size_t{65536},
                        size_t{131072}, size_t{3 * 65536}})
        for (long d : {-257L, -256L, -9L, -8L, -1L, 0L, 1L, 8L, 9L, 255L, 256L, 257L}) n.push_back(edge + d);
    return n;
}

class CrcPathEdges : public ::testing::TestWithParam<Crc32cPath> {};

TEST_P(CrcPathEdges, UpdateCopyAndPlainCopyAtEveryEdgeAndOffset) {
    const Crc32cPath path = GetParam();
    if (!kxrt4::crc32c_path_runs(path)) GTEST_SKIP() << PathName(path) << " does not run here";
    const std::vector<uint8_t> data = RandomBytes(3 * 65536 + 1024, 20270301);
    std::vector<uint8_t> dst(data.size() + 128);
    uint64_t checked = 0;
    for (size_t n : EdgeLengths()) {
        for (size_t src_off : {size_t{0}, size_t{1}, size_t{7}, size_t{63}}) {
            const size_t dst_off = (src_off * 5 + 3) % 64;
            if (src_off + n > data.size()) continue;
            const uint8_t* src = data.data() + src_off;
            const uint32_t want = n > 4096 ? Crc32cReferenceByTable(src, n) : Crc32cReference(src, n);
            uint32_t state = 0;
            kxrt4::crc32c_path_update(path, &state, src, n);
            ASSERT_EQ(state, want) << PathName(path) << " update of " << n << " at +" << src_off;
            // Continued from a seed: an update of two parts is the whole.
            if (n >= 2) {
                uint32_t parts = 0;
                kxrt4::crc32c_path_update(path, &parts, src, n / 3);
                kxrt4::crc32c_path_update(path, &parts, src + n / 3, n - n / 3);
                ASSERT_EQ(parts, want) << PathName(path) << " update in two parts of " << n;
            }
            std::fill(dst.begin(), dst.end(), 0xA5);
            ASSERT_EQ(kxrt4::crc32c_path_copy(path, dst.data() + dst_off, src, n), want)
                << PathName(path) << " copy of " << n << " at +" << src_off << " to +" << dst_off;
            ASSERT_EQ(std::memcmp(dst.data() + dst_off, src, n), 0) << PathName(path) << " copy's bytes, " << n;
            for (size_t i = 0; i < dst_off; ++i) ASSERT_EQ(dst[i], 0xA5) << "written before the copy, " << n;
            for (size_t i = dst_off + n; i < std::min(dst.size(), dst_off + n + 64); ++i)
                ASSERT_EQ(dst[i], 0xA5) << PathName(path) << " written after the copy of " << n << " at " << i - dst_off - n;
            std::fill(dst.begin(), dst.end(), 0x5A);
            kxrt4::crc32c_path_copy_bytes(path, dst.data() + dst_off, src, n);
            ASSERT_EQ(std::memcmp(dst.data() + dst_off, src, n), 0) << PathName(path) << " plain copy, " << n;
            for (size_t i = dst_off + n; i < std::min(dst.size(), dst_off + n + 64); ++i)
                ASSERT_EQ(dst[i], 0x5A) << PathName(path) << " plain copy wrote past " << n;
            ++checked;
        }
    }
    EXPECT_GT(checked, 4000u);
}

INSTANTIATE_TEST_SUITE_P(EachPath, CrcPathEdges,
                         ::testing::Values(Crc32cPath::kTable, Crc32cPath::kInstruction, Crc32cPath::kFold256,
                                           Crc32cPath::kFold512),
                         [](const auto& info) { return std::string(PathName(info.param)); });

// This machine's processor: which paths run (so that a skip above is seen).
TEST(CrcPathMachine, WhichPathsRun) {
    for (Crc32cPath p : {Crc32cPath::kTable, Crc32cPath::kInstruction, Crc32cPath::kFold256, Crc32cPath::kFold512})
        std::printf("%s: %s\n", PathName(p), kxrt4::crc32c_path_runs(p) ? "runs" : "does not run");
    std::printf("chosen: %s\n", PathName(kxrt4::crc32c_chosen_path()));
}

// A buffer filled through Crc32cBlocks in pieces: whole blocks, 128 KiB
// pieces, odd pieces, a byte at a time at the block edges, and more than
// the buffer holds; its bytes are the source's, nothing past it is written,
// and the CRC of every range at an edge is the bytewise one.
TEST(CrcBlockEdges, RangesAtEveryEdgeOfBuffersFilledInEveryKindOfPiece) {
    constexpr uint64_t kBlock = Crc32cBlocks::kBlockBytes;
    const std::vector<uint64_t> lengths = {1, 63, 64, 65, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1,
                                           2 * kBlock, 2 * kBlock + 1, 3 * kBlock + 5, 5 * kBlock};
    struct Pieces {
        const char* name;
        uint64_t (*next)(uint64_t done, uint64_t left, std::mt19937_64& r);
    };
    const Pieces kinds[] = {
        {"all at once", [](uint64_t, uint64_t left, std::mt19937_64&) { return left; }},
        {"128 KiB pieces", [](uint64_t, uint64_t left, std::mt19937_64&) { return std::min(left, 2 * kBlock); }},
        {"odd pieces", [](uint64_t, uint64_t left, std::mt19937_64& r) { return std::min(left, 1 + r() % 99991); }},
        {"bytes at the block edges",
         [](uint64_t done, uint64_t left, std::mt19937_64&) {
             const uint64_t in = done % kBlock;
             return std::min(left, in < 2 || in > kBlock - 3 ? uint64_t{1} : kBlock - 2 - in);
         }},
        {"more than it holds", [](uint64_t, uint64_t left, std::mt19937_64&) { return left + 12345; }},
    };
    for (uint64_t length : lengths) {
        const std::vector<uint8_t> src = RandomBytes(length + 20000, length);
        for (const Pieces& kind : kinds) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << length << " bytes");
            std::vector<uint8_t> buffer(length + 64, 0xC3);
            Crc32cBlocks blocks;
            blocks.Start(buffer.data(), length);
            std::mt19937_64 r(length);
            uint64_t done = 0;
            while (done < length) {
                const uint64_t ask = kind.next(done, length - done, r);
                const uint64_t copied = blocks.CopyIn(src.data() + done, ask);
                ASSERT_EQ(copied, std::min(ask, length - done));
                done += copied;
            }
            EXPECT_EQ(blocks.CopyIn(src.data(), 100), 0u) << "a full buffer takes nothing more";
            ASSERT_EQ(std::memcmp(buffer.data(), src.data(), length), 0);
            for (uint64_t i = length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xC3) << "written past the buffer";
            std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, size
            const uint64_t edges[] = {0, 1, 63, 64, 65, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock,
                                      2 * kBlock + 1, length - 1, length};
            const uint64_t sizes[] = {0, 1, 63, 64, 65, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 3 * kBlock + 7};
            for (uint64_t at : edges)
                for (uint64_t n : sizes)
                    if (at <= length && n <= length - at) ranges.push_back({at, n});
            for (uint64_t n : sizes)
                if (n <= length) ranges.push_back({length - n, n});  // ending at the buffer's end
            if (length > 2 * kBlock + 100) ranges.push_back({2 * kBlock - 100, 200});  // straddling the piece edge
            ranges.push_back({0, length});
            for (const auto& [at, n] : ranges) {
                ASSERT_TRUE(blocks.Holds(buffer.data() + at, n));
                ASSERT_EQ(blocks.Of(buffer.data() + at, n), Crc32cReferenceByTable(src.data() + at, n))
                    << "range at " << at << " of " << n;
            }
            EXPECT_FALSE(blocks.Holds(buffer.data() + length, 1));
            EXPECT_FALSE(blocks.Holds(buffer.data() - 1, 1));
            EXPECT_FALSE(blocks.Holds(buffer.data() + 1, length));
            EXPECT_FALSE(blocks.Holds(buffer.data(), UINT64_MAX));
        }
    }
}

}  // namespace
