#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/checksum.hpp"
#include "foundation/errors.hpp"
#include "foundation/reloc.hpp"

namespace {

// Bit-at-a-time CRC-32C: the published definition, for comparison.
uint32_t reference_crc32c(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0);
    }
    return ~crc;
}

TEST(Rt4Crc32c, PublishedCheckValueAndEmptyInput) {
    EXPECT_EQ(kxrt4::crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(kxrt4::crc32c("", 0), 0u);
}

TEST(Rt4Crc32c, UpdateContinuesAcrossRanges) {
    uint32_t state = kxrt4::crc32c("1234", 4);
    kxrt4::crc32c_update(&state, "56789", 5);
    EXPECT_EQ(state, 0xE3069283u);
}

TEST(Rt4Crc32c, MatchesReferenceForEveryAlignmentAndLength) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200}) {
            EXPECT_EQ(kxrt4::crc32c(data.data() + start, len),
                      reference_crc32c(data.data() + start, len))
                << "start " << start << " len " << len;
        }
    }
}

// Lengths around the three-block stretches of the instruction path, from
// every start alignment, in one call and split in two; the table form alike.
TEST(Rt4Crc32c, LongInputsMatchReferenceInBothForms) {
    std::vector<uint8_t> data(3 * 4096 * 2 + 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    for (size_t start : {0, 1, 5}) {
        for (size_t len : {3 * 4096 - 1, 3 * 4096, 3 * 4096 + 1, 3 * 4096 * 2 + 13}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " len " << len);
            const uint8_t* p = data.data() + start;
            const uint32_t expected = reference_crc32c(p, len);
            EXPECT_EQ(kxrt4::crc32c(p, len), expected);
            uint32_t table = 0;
            kxrt4::crc32c_table_update(&table, p, len);
            EXPECT_EQ(table, expected);
            uint32_t split = 0;
            kxrt4::crc32c_update(&split, p, 4099);
            kxrt4::crc32c_update(&split, p + 4099, len - 4099);
            EXPECT_EQ(split, expected);
        }
    }
}

// Lengths around the 256-byte folds of the carry-less path (taken from 512
// bytes on), from starts of every kind, from a zero and a continued state.
TEST(Rt4Crc32c, FoldedLengthsMatchReference) {
    std::vector<uint8_t> data(4 * 4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 113 + (i >> 8) + 1);
    for (size_t start : {0, 1, 7, 63}) {
        for (size_t len : {511, 512, 513, 767, 768, 1000, 4096 + 255, 3 * 4096 + 1}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " len " << len);
            const uint8_t* p = data.data() + start;
            EXPECT_EQ(kxrt4::crc32c(p, len), reference_crc32c(p, len));
            uint32_t continued = kxrt4::crc32c(p, 5);
            kxrt4::crc32c_update(&continued, p + 5, len);
            EXPECT_EQ(continued, reference_crc32c(p, len + 5));
        }
    }
}

TEST(Rt4Crc32c, CombinedPartsGiveTheWhole) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
    for (size_t split : {0, 1, 7, 8, 100, 4096, 4999, 5000}) {
        SCOPED_TRACE(split);
        const uint32_t a = kxrt4::crc32c(data.data(), split);
        const uint32_t b = kxrt4::crc32c(data.data() + split, data.size() - split);
        EXPECT_EQ(kxrt4::crc32c_combine(a, b, data.size() - split), reference_crc32c(data.data(), data.size()));
    }
}

// A buffer filled in uneven reads: every range, whether it starts or ends
// inside a block, on a block's edge or past the blocks taken so far, gives
// the CRC of its own bytes.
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
    kxrt4::Crc32cBlocks blocks;
    blocks.Start(data.data(), n);
    uint64_t filled = 0;
    for (uint64_t read : {uint64_t{1}, kBlock + 5, uint64_t{3}, 2 * kBlock, n}) {
        filled = std::min(n, filled + read);
        blocks.Filled(filled);
        for (const Range& r : ranges) {
            if (r.offset + r.length > filled) continue;
            SCOPED_TRACE(testing::Message() << "filled " << filled << " offset " << r.offset << " length " << r.length);
            ASSERT_TRUE(blocks.Holds(data.data() + r.offset, r.length));
            EXPECT_EQ(blocks.Of(data.data() + r.offset, r.length), reference_crc32c(data.data() + r.offset, r.length));
        }
    }
    EXPECT_FALSE(blocks.Holds(data.data() + n - 1, 2));
    EXPECT_FALSE(blocks.Holds(data.data() - 1, 1));
    EXPECT_FALSE(kxrt4::Crc32cBlocks().Holds(data.data(), 0));
}

#if defined(__x86_64__)
TEST(Rt4Crc32c, InstructionIsUsedWhereTheProcessorHasIt) {
    EXPECT_EQ(kxrt4::crc32c_uses_instruction(), __builtin_cpu_supports("sse4.2") != 0);
}
#endif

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
