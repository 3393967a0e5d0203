#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "crc32c_reference.h"
#include "foundation/checksum.hpp"
#include "foundation/errors.hpp"
#include "foundation/reloc.hpp"

namespace {

using kxrt4::testing::Crc32cReference;

TEST(Rt4Crc32c, PublishedCheckValueAndEmptyInput) {
    EXPECT_EQ(kxrt4::crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(kxrt4::crc32c("", 0), 0u);
}

TEST(Rt4Crc32c, UpdateContinuesAcrossRanges) {
    uint32_t state = kxrt4::crc32c("1234", 4);
    kxrt4::crc32c_update(&state, "56789", 5);
    EXPECT_EQ(state, 0xE3069283u);
}

// Every path this machine runs against the reference: each is taken
// directly, whichever the process chose.
class Rt4Crc32cPath : public testing::TestWithParam<kxrt4::Crc32cPath> {
protected:
    void SetUp() override {
        if (!kxrt4::crc32c_path_runs(GetParam())) GTEST_SKIP() << "this processor does not run the path";
    }
    uint32_t Crc(const uint8_t* p, size_t n, uint32_t state = 0) const {
        kxrt4::crc32c_path_update(GetParam(), &state, p, n);
        return state;
    }
    // The CRC the path's copy takes of the bytes, and the copy checked (at
    // another place in its 64 bytes, between bytes it must not touch); the
    // path's copy without the CRC too.
    uint32_t CopyCrc(const uint8_t* p, size_t n) {
        const size_t at = 1 + (reinterpret_cast<uintptr_t>(p) * 7 + n) % 63;
        copy_.assign(n + 128, 0xA5);
        const uint32_t crc = kxrt4::crc32c_path_copy(GetParam(), copy_.data() + at, p, n);
        EXPECT_EQ(std::memcmp(copy_.data() + at, p, n), 0) << "the copy of " << n << " bytes";
        EXPECT_TRUE(std::all_of(copy_.begin(), copy_.begin() + at, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(std::all_of(copy_.begin() + at + n, copy_.end(), [](uint8_t b) { return b == 0xA5; }));
        copy_.assign(n + 128, 0xA5);
        kxrt4::crc32c_path_copy_bytes(GetParam(), copy_.data() + at, p, n);
        EXPECT_EQ(std::memcmp(copy_.data() + at, p, n), 0) << "the plain copy of " << n << " bytes";
        EXPECT_TRUE(std::all_of(copy_.begin() + at + n, copy_.end(), [](uint8_t b) { return b == 0xA5; }));
        return crc;
    }
    std::vector<uint8_t> copy_;
};

// Every length up to past four 256-byte folds (the folds start at 512), from
// every start within 64 bytes, so that each edge of the 8-byte words, of the
// 32- and 64-byte registers and of the folds is crossed in every position.
TEST_P(Rt4Crc32cPath, EveryLengthFromEveryStartMatchesReference) {
    std::vector<uint8_t> data(64 + 1100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7 + (i >> 8));
    for (size_t start = 0; start < 64; ++start) {
        const uint8_t* p = data.data() + start;
        uint32_t reference = 0xFFFFFFFFu;  // the reference register, one byte on per length
        for (size_t len = 0; len <= 1100; ++len) {
            if (len > 0) {
                reference ^= p[len - 1];
                for (int k = 0; k < 8; ++k) reference = (reference >> 1) ^ ((reference & 1) ? 0x82F63B78u : 0);
            }
            ASSERT_EQ(Crc(p, len), ~reference) << "start " << start << " len " << len;
            if (start % 8 < 2 || len % 61 == 0) {
                ASSERT_EQ(CopyCrc(p, len), ~reference) << "start " << start << " len " << len;
            }
        }
    }
}

// Lengths around the instruction's three-block stretches, many folds and
// the 16,128-byte blocks that the 256-bit fold shares with the instruction
// (each followed by nothing, by less than two folds or by more), in one
// call, split in two and continued from a state that is not zero.
TEST_P(Rt4Crc32cPath, LongInputsMatchReferenceWholeSplitAndContinued) {
    constexpr size_t kShared = 16128;
    std::vector<uint8_t> data(3 * kShared + 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + 1);
    for (size_t start : {0, 1, 5, 31, 32, 63}) {
        for (size_t len : std::initializer_list<size_t>{
                 3 * 4096 - 1, 3 * 4096, 3 * 4096 + 1, 4096 + 255, 4096 + 256, 4096 + 257, 3 * 4096 * 2 + 13,
                 3 * 4096 * 2 + 4000, kShared - 1, kShared, kShared + 1, kShared + 511, kShared + 512, 2 * kShared,
                 2 * kShared + 300, 3 * kShared}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " len " << len);
            const uint8_t* p = data.data() + start;
            const uint32_t expected = Crc32cReference(p, len);
            EXPECT_EQ(Crc(p, len), expected);
            EXPECT_EQ(CopyCrc(p, len), expected);
            EXPECT_EQ(Crc(p + 4099, len - 4099, Crc(p, 4099)), expected);
            EXPECT_EQ(Crc(p + 5, len - 5, Crc(p, 5)), expected);
        }
    }
}

// A buffer of a mebibyte and a few bytes, by every path alike.
TEST_P(Rt4Crc32cPath, AgreesWithTheTableOverAMebibyte) {
    std::vector<uint8_t> data((size_t{1} << 20) + 77);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& byte : data) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        byte = static_cast<uint8_t>(x >> 24);
    }
    uint32_t table = 0;
    kxrt4::crc32c_table_update(&table, data.data() + 3, data.size() - 3);
    EXPECT_EQ(Crc(data.data() + 3, data.size() - 3), table);
    EXPECT_EQ(CopyCrc(data.data() + 3, data.size() - 3), table);
}

INSTANTIATE_TEST_SUITE_P(Paths, Rt4Crc32cPath,
                         testing::Values(kxrt4::Crc32cPath::kTable, kxrt4::Crc32cPath::kInstruction,
                                         kxrt4::Crc32cPath::kFold256, kxrt4::Crc32cPath::kFold512),
                         [](const testing::TestParamInfo<kxrt4::Crc32cPath>& info) -> std::string {
                             switch (info.param) {
                                 case kxrt4::Crc32cPath::kTable: return "Table";
                                 case kxrt4::Crc32cPath::kInstruction: return "Instruction";
                                 case kxrt4::Crc32cPath::kFold256: return "Fold256";
                                 case kxrt4::Crc32cPath::kFold512: return "Fold512";
                             }
                             return "Unknown";
                         });

TEST(Rt4Crc32c, CombinedPartsGiveTheWhole) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
    for (size_t split : {0, 1, 7, 8, 100, 4096, 4999, 5000}) {
        SCOPED_TRACE(split);
        const uint32_t a = kxrt4::crc32c(data.data(), split);
        const uint32_t b = kxrt4::crc32c(data.data() + split, data.size() - split);
        EXPECT_EQ(kxrt4::crc32c_combine(a, b, data.size() - split), Crc32cReference(data.data(), data.size()));
    }
}

// A buffer filled by uneven copies: every range, whether it starts or ends
// inside a block, on a block's edge or past the blocks taken so far, gives
// the CRC of its own bytes, and the buffer holds what was copied, no byte past
// its end.
TEST(Rt4Crc32cBlocks, RangesGiveTheirOwnCrcWhileAndAfterTheBufferIsFilled) {
    constexpr uint64_t kBlock = kxrt4::Crc32cBlocks::kBlockBytes;
    std::vector<uint8_t> data(5 * kBlock + 1234);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    const uint64_t n = data.size();
    struct Range {
        uint64_t offset, length;
    };
    const Range ranges[] = {{0, 0},           {0, n},          {0, kBlock},          {1, kBlock - 2},
                            {kBlock - 1, 2},  {kBlock - 1, kBlock + 2}, {kBlock, 3 * kBlock}, {7, 4 * kBlock + 1000},
                            {n - 10, 10},     {3 * kBlock, n - 3 * kBlock}, {n, 0}};
    std::vector<uint8_t> buffer(n + 64, 0xA5);
    kxrt4::Crc32cBlocks blocks;
    blocks.Start(buffer.data(), n);
    uint64_t filled = 0;
    for (uint64_t piece : {uint64_t{1}, kBlock + 5, uint64_t{3}, 2 * kBlock, uint64_t{0}, n}) {
        const uint64_t copied = blocks.CopyIn(data.data() + filled, piece);
        EXPECT_EQ(copied, std::min(piece, n - filled));
        filled += copied;
        for (const Range& r : ranges) {
            if (r.offset + r.length > filled) continue;
            SCOPED_TRACE(testing::Message() << "filled " << filled << " offset " << r.offset << " length " << r.length);
            ASSERT_TRUE(blocks.Holds(buffer.data() + r.offset, r.length));
            EXPECT_EQ(blocks.Of(buffer.data() + r.offset, r.length), Crc32cReference(data.data() + r.offset, r.length));
        }
    }
    EXPECT_EQ(filled, n);
    EXPECT_EQ(std::memcmp(buffer.data(), data.data(), n), 0);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(blocks.CopyIn(data.data(), 1), 0u) << "the buffer is full";
    EXPECT_FALSE(blocks.Holds(buffer.data() + n - 1, 2));
    EXPECT_FALSE(blocks.Holds(buffer.data() - 1, 1));
    EXPECT_FALSE(kxrt4::Crc32cBlocks().Holds(data.data(), 0));
}

// The process takes the fastest path that runs; on x86-64 a fold runs
// wherever the processor has the carry-less multiply on registers of its
// width, AVX-512 or not.
TEST(Rt4Crc32c, ChosenPathIsTheFastestThatRuns) {
    using kxrt4::Crc32cPath;
    EXPECT_TRUE(kxrt4::crc32c_path_runs(Crc32cPath::kTable));
#if defined(__x86_64__)
    const bool sse42 = __builtin_cpu_supports("sse4.2");
    const bool clmul256 = sse42 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    EXPECT_EQ(kxrt4::crc32c_path_runs(Crc32cPath::kInstruction), sse42);
    EXPECT_EQ(kxrt4::crc32c_path_runs(Crc32cPath::kFold256), clmul256);
    EXPECT_EQ(kxrt4::crc32c_path_runs(Crc32cPath::kFold512), clmul256 && __builtin_cpu_supports("avx512f"));
#endif
    Crc32cPath fastest = Crc32cPath::kTable;
    for (Crc32cPath path : {Crc32cPath::kInstruction, Crc32cPath::kFold256, Crc32cPath::kFold512})
        if (kxrt4::crc32c_path_runs(path)) fastest = path;
    EXPECT_EQ(kxrt4::crc32c_chosen_path(), fastest);
}

struct RelocCase {
    uint64_t offset;
    uint64_t bytes;
    uint64_t data_length;
    const char* error;  // nullptr: success
    size_t values;
};

TEST(Rt4Reloc, RangeChecksAndElementCounts) {
    const RelocCase cases[] = {
        {16, 0, 16, nullptr, 0},
        {16, 1, 16, "Int/Float data relocation out of range", 0},
        {0xFFFFFFFFFFFFFFF0ull, 0x20, 16, "Int/Float relocation overflowing_add", 0},
        {0, 10, 16, nullptr, 2},
        {1, 8, 16, nullptr, 2},
        {0, 3, 16, nullptr, 0},
    };
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    for (const auto& c : cases) {
        auto result = kxrt4::read_reloc_u32({c.offset, c.bytes}, data.data(), c.data_length);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::vector<uint32_t>>(result));
            EXPECT_EQ(std::get<std::vector<uint32_t>>(result).size(), c.values);
        }
    }
}

TEST(Rt4Reloc, ValuesAreLittleEndianAndUnaligned) {
    const uint8_t data[] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                            0x03, 0,    0,    0,    0,    0,    0,    0};
    auto u32 = std::get<std::vector<uint32_t>>(kxrt4::read_reloc_u32({1, 8}, data, sizeof data));
    EXPECT_EQ(u32, (std::vector<uint32_t>{1, 2}));
    auto u64 = std::get<std::vector<uint64_t>>(kxrt4::read_reloc_u64({9, 8}, data, sizeof data));
    EXPECT_EQ(u64, (std::vector<uint64_t>{3}));
    auto err = kxrt4_fb::fb_reloc::read_array_8({10, 8}, data, sizeof data);
    EXPECT_EQ(std::get<std::string>(err), "Int/Float data relocation out of range");
}

TEST(Rt4ObjectId, FirstIdIs1000AndIdsAreUniqueAcrossThreads) {
    EXPECT_EQ(kxrt4::next_object_id(), 1000u);
    EXPECT_EQ(kxrt4::next_object_id(), 1001u);
    std::vector<uint64_t> ids[4];
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) list.push_back(kxrt4::next_object_id());
        });
    for (auto& t : threads) t.join();
    std::vector<uint64_t> all;
    for (auto& list : ids) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 1002u);
    EXPECT_EQ(all.back(), 5001u);
}

TEST(Rt4ObjectId, OverflowErrorText) {
    kxrt4_support::num::BinaryOpOverflowError<kxrt4_support::num::Add, uint64_t, int64_t> e{
        3, -5, "usize", "isize"};
    EXPECT_EQ(e.to_string(), "Compute overflows during \"Add\": lhs(usize)=3, rhs(isize)=-5");
}

}  // namespace
