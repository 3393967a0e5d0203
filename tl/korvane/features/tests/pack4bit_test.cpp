/*
 * Checks Pack4Bit, which joins two neighbouring si8 values into one byte, and Unpack4Bit, which
 * spreads packed bytes out again into one byte per value. The first value of a pair goes into the
 * low four bits, the second into the high four. Packing works on si8 and unpacking on opaque
 * types, so a packed result has to be reinterpreted before it can be unpacked. The helpers run a
 * kernel into an output prefilled with 0x5A and return its bytes, and the message tests verify
 * that a refused call changes none of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/features.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// The caller chooses the output shape. Along axis it may hold at most half as many elements as
// fin, and the other extents must match.
std::vector<std::uint8_t> packed(const Tensor &fin, std::vector<long> outShape, long axis) {
  Tensor fout = filledBytes(outShape, ElementType::si8, 0x5A);
  const LogicalResult result = Pack4Bit(fout, fin, axis);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<std::uint8_t>(fout);
}

TEST(Pack4Bit, PairsIntoLowThenHighFields) {
  const Tensor row = makeTensor<std::int8_t>({4}, ElementType::si8, {1, -2, 7, -8});
  // 1 and -2 have the low fields 0x1 and 0xE and give 0xE1; 7 and -8 give 0x87. Axis -1 counts
  // from the end and is axis 0 here.
  EXPECT_EQ(packed(row, {2}, 0), (std::vector<std::uint8_t>{0xE1, 0x87}));
  EXPECT_EQ(packed(row, {2}, -1), (std::vector<std::uint8_t>{0xE1, 0x87}));
  // Only the low four bits survive; an odd last value is not read.
  const Tensor wide = makeTensor<std::int8_t>({5}, ElementType::si8, {8, 17, -8, 1, 99});
  // 8 and 17 reduce to 8 and 1, packed as 0x18; -8 is 0xF8 and reduces to 8, so the second pair
  // gives 0x18 as well. Five values make 5 / 2 = 2 bytes, which leaves out 99.
  EXPECT_EQ(packed(wide, {2}, 0), (std::vector<std::uint8_t>{0x18, 0x18}));
  // Along axis 0 of [4, 2] the pairs run down each column.
  const Tensor columns = makeTensor<std::int8_t>({4, 2}, ElementType::si8, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(packed(columns, {2, 2}, 0), (std::vector<std::uint8_t>{0x31, 0x42, 0x75, 0x86}));
  EXPECT_EQ(packed(columns, {4, 1}, 1), (std::vector<std::uint8_t>{0x21, 0x43, 0x65, 0x87}));
}

TEST(Pack4Bit, MessagesInCheckOrderNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    long axis;
    std::string message;
  };
  auto si8 = [](std::vector<long> shape) { return filledBytes(shape, ElementType::si8, 0x5A); };
  // The first case has both types wrong and expects the message about fout, which pins the order
  // of the type checks. For rank 1 the valid axes are -1 and 0, so 1 and -2 are the nearest
  // refused values.
  const std::vector<Case> cases = {
      {"fout type first", filledBytes({2}, ElementType::si16, 0), filledBytes({4}, ElementType::f32, 0), 0,
       "output 4bit tensor must be si8 type"},
      {"fin type", si8({2}), filledBytes({4}, ElementType::ui8, 0), 0, "aligned int8 input tensor must be si8 type"},
      {"ranks", si8({2}), si8({4, 1}), 0, "fin and fout should have same rank of at least 1"},
      {"rank 0", si8({}), si8({}), 0, "fin and fout should have same rank of at least 1"},
      {"axis", si8({2}), si8({4}), 1, "axis 1 out of range for rank 1"},
      {"axis below", si8({2}), si8({4}), -2, "axis -2 out of range for rank 1"},
      {"other extent", si8({2, 3}), si8({4, 2}), 0, "fin and fout shapes should be the same but along axis"},
      {"too long", si8({3}), si8({5}), 0, "fout length along axis should be at most half of fin's"},
      {"fin without storage", si8({2}), shapeOnly({4}, ElementType::si8), 0, "fin has no storage for its shape"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(Pack4Bit(fout, c.fin, c.axis).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
}

std::vector<std::uint8_t> unpacked(const Tensor &fin, std::vector<long> outShape, ElementType outType,
                                   const std::string &mode) {
  Tensor fout = filledBytes(outShape, outType, 0x5A);
  const LogicalResult result = Unpack4Bit(fout, fin, mode);
  EXPECT_TRUE(result.succeeded) << result.message;
  // Viewed as opaque8, one opaque16 element comes back as two bytes in memory order.
  return readElements<std::uint8_t>(fout.reinterpret(ElementType::opaque8));
}

TEST(Unpack4Bit, ThreeModes) {
  const Tensor fin = makeTensor<std::uint8_t>({1}, ElementType::opaque8, {0x8F});
  // 0x8F holds 15 in its low field and 8 in its high one, and the low field is written first.
  // "LSB" puts a field into the upper half of its byte, "MSB" into the lower half, and "SYMBOL"
  // extends its sign, so 15 becomes 0xFF (-1) and 8 becomes 0xF8 (-8).
  EXPECT_EQ(unpacked(fin, {1}, ElementType::opaque16, "LSB"), (std::vector<std::uint8_t>{0xF0, 0x80}));
  EXPECT_EQ(unpacked(fin, {1}, ElementType::opaque16, "MSB"), (std::vector<std::uint8_t>{15, 8}));
  EXPECT_EQ(unpacked(fin, {1}, ElementType::opaque16, "SYMBOL"), (std::vector<std::uint8_t>{0xFF, 0xF8}));
  // A one-byte output element takes the low field of its first packed byte.
  const Tensor pair = makeTensor<std::uint8_t>({2}, ElementType::opaque8, {0x8F, 0x21});
  // Output element 1 starts at packed byte 1, so 0x21 supplies its low field 1. The high fields 8
  // and 2 are dropped.
  EXPECT_EQ(unpacked(pair, {2}, ElementType::opaque8, "MSB"), (std::vector<std::uint8_t>{15, 1}));
}

TEST(Unpack4Bit, SymbolInvertsPack) {
  std::vector<std::int8_t> values;
  // -8 to 7 is the whole range of a signed 4-bit field, so the round trip loses nothing. The first
  // pair, -8 and -7, packs to 0x98 and unpacks to 0xF8 and 0xF9.
  for (int v = -8; v <= 7; ++v)
    values.push_back(static_cast<std::int8_t>(v));
  const Tensor fin = makeTensor<std::int8_t>({16}, ElementType::si8, values);
  Tensor fout = allocateContiguousTensor({8}, ElementType::si8);
  ASSERT_TRUE(Pack4Bit(fout, fin, 0).succeeded);
  // Needed because Unpack4Bit refuses si8 input.
  const Tensor bytes = fout.reinterpret(ElementType::opaque8);
  const std::vector<std::uint8_t> back = unpacked(bytes, {8}, ElementType::opaque16, "SYMBOL");
  EXPECT_EQ(std::vector<std::int8_t>(back.begin(), back.end()), values);
}

TEST(Unpack4Bit, MessagesInCheckOrderNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    std::string mode;
    std::string message;
  };
  auto out = [](std::vector<long> shape, ElementType type = ElementType::opaque16) {
    return filledBytes(shape, type, 0x5A);
  };
  // Mode names are case sensitive. In "bytes" a block of one packed byte yields two output bytes,
  // fewer than the four of an opaque32 element.
  const std::vector<Case> cases = {
      {"si8 fin", out({2}), filledBytes({2}, ElementType::si8, 0), "LSB", "4bit input tensor must be opaque type"},
      {"si8 fout", out({2}, ElementType::si8), filledBytes({2}, ElementType::opaque8, 0), "LSB",
       "4bit output tensor must be opaque type"},
      {"lower case", out({2}), filledBytes({2}, ElementType::opaque8, 0), "lsb", "unknow load4bit mode lsb"},
      {"shape", out({3}), filledBytes({2}, ElementType::opaque8, 0), "MSB",
       "fout shape should be a leading part of fin shape"},
      {"rank", out({2, 1}), filledBytes({2}, ElementType::opaque8, 0), "MSB",
       "fout shape should be a leading part of fin shape"},
      {"bytes", out({2}, ElementType::opaque32), filledBytes({2}, ElementType::opaque8, 0), "MSB",
       "fin blocks of 1 bytes are too few for fout elements of 4 bytes"},
      {"fin without storage", out({2}), shapeOnly({2}, ElementType::opaque8), "MSB",
       "fin has no storage for its shape"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(Unpack4Bit(fout, c.fin, c.mode).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
  // A block of trailing fin dimensions holds the bytes of one output element.
  const Tensor blocks = makeTensor<std::uint8_t>({1, 2}, ElementType::opaque8, {0x21, 0x43});
  // Two packed bytes hold four fields, just enough for one opaque32 element: 0x21 gives 1, 2 and
  // 0x43 gives 3, 4.
  EXPECT_EQ(unpacked(blocks, {1}, ElementType::opaque32, "MSB"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

} // namespace
} // namespace kxtl::korvane
