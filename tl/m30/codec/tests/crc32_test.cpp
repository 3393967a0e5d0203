// CRC-32 of byte tensors: Python's zlib through the register relation, the
// check value, chaining, rows in the view's own order, refusals and the
// trace lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "kxtl/m30/codec.h"

namespace {

using namespace m25test;
using codectest::ui8;
using kxtl::m30::intrinsic::crc32;
using kxtl::m30::intrinsic::crc32Checked;

// Checks crc32 as a bare register update: it neither sets a start value nor inverts its result, so
// the tests pass 0xFFFFFFFF in and XOR the same value out to reach zlib's number. The fixture
// cases go through one whole call and through two chained calls. The other tests cover input that
// leaves the register as it is, the order in which a view's bytes are read, refusals and trace
// lines.
struct Crc32Case {
  std::vector<unsigned> bytes;
  long split;
  std::uint32_t zlib;
};

#include "fixtures/crc32_fixture.inc"

Tensor bytesTensor(const std::vector<unsigned> &bytes) { return ui8({static_cast<long>(bytes.size())}, bytes); }

TEST(M30Crc32, ZlibThroughTheRegisterRelation) {
  for (const Crc32Case &c : crc32Cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(crc32(0xFFFFFFFFu, bytesTensor(c.bytes)) ^ 0xFFFFFFFFu, c.zlib);
    // Two calls chained give the register of one call over both parts.
    const std::vector<unsigned> head(c.bytes.begin(), c.bytes.begin() + c.split);
    // The first call's register goes into the second without the final XOR; inverting between the
    // parts would break the chain.
    const std::vector<unsigned> tail(c.bytes.begin() + c.split, c.bytes.end());
    EXPECT_EQ(crc32(crc32(0xFFFFFFFFu, bytesTensor(head)), bytesTensor(tail)) ^ 0xFFFFFFFFu, c.zlib);
  }
  const std::string text = "123456789";
  EXPECT_EQ(crc32(0xFFFFFFFFu, bytesTensor(std::vector<unsigned>(text.begin(), text.end()))) ^ 0xFFFFFFFFu,
            0xCBF43926u);
}

TEST(M30Crc32, ZerosRankZeroAndEmptyTensors) {
  // With no constant mixed in, a zero register stays zero over zero bytes, whatever their number.
  EXPECT_EQ(crc32(0, ui8({37}, {})), 0u);
  EXPECT_EQ(crc32(0x1234u, ui8({}, {200})), 0x1234u);
  EXPECT_EQ(crc32(0x1234u, ui8({3, 0}, {})), 0x1234u);
  // An extent of 0 means no bytes are needed, so the null storage is no reason to refuse here,
  // unlike the four-element tensor in the refusal test.
  EXPECT_EQ(crc32(0x1234u, Tensor({0, 5}, {5, 1}, ElementType::ui8, 0, nullptr)), 0x1234u);
}

TEST(M30Crc32, RowsInTheViewsOwnOrder) {
  const Tensor matrix = ui8({2, 3}, {7, 8, 9, 10, 11, 12});
  EXPECT_EQ(crc32(0xFFFFFFFFu, matrix), crc32(0xFFFFFFFFu, ui8({6}, {7, 8, 9, 10, 11, 12})));
  // The transposed view is read as [[7, 10], [8, 11], [9, 12]].
  EXPECT_EQ(crc32(0xFFFFFFFFu, matrix.permute({1, 0})), crc32(0xFFFFFFFFu, ui8({6}, {7, 10, 8, 11, 9, 12})));
}

TEST(M30Crc32, RefusalsLeaveTheRegister) {
  unsigned reg = 0xABCDu;
  EXPECT_EQ(crc32Checked(reg, si8({4}, {1, 2, 3, 4})).message, "unknown element type: si8");
  EXPECT_EQ(crc32Checked(reg, Tensor({4}, {1}, ElementType::ui8, 0, nullptr)).message,
            "t has no storage for its elements");
  EXPECT_EQ(reg, 0xABCDu);
  // The unchecked form has no message to return, so a refused tensor gives back the register it
  // was passed.
  EXPECT_EQ(crc32(0xABCDu, si8({4}, {1, 2, 3, 4})), 0xABCDu);
}

TEST(M30Crc32Trace, EverySixteenthByteAndEveryRowEnd) {
  std::vector<unsigned> bytes;
  for (unsigned b = 1; b <= 17; ++b)
    bytes.push_back(b);
  const unsigned plain = crc32(0xFFFFFFFFu, bytesTensor(bytes));
  {
    TraceAt trace({3});
    EXPECT_EQ(crc32(0xFFFFFFFFu, bytesTensor(bytes)), plain);
    // The iteration line shows the row's byte at the iteration's index.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"crc32 iter 0 data 0x00000001 crc 0xf6b37f0e",
                                                       "crc32 final crc 0x8dfebe8a"}));
  }
  // Rows of three bytes are too short for an iteration line, which leaves one final line for each
  // of the two rows.
  TraceAt trace({0});
  crc32(0xFFFFFFFFu, ui8({2, 3}, {7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(trace.lines(),
            (std::vector<std::string>{"crc32 final crc 0xb4f402c4", "crc32 final crc 0xf9957a99"}));
}

} // namespace
