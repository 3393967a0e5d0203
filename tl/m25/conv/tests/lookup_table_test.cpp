// The lookup-table activation: pieces and their bounds, the table's
// interpolation, the stored byte, checks and the trace.
#include <gtest/gtest.h>

#include "kxtl/m25/intrinsic.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvLut;

// Packs a piece: its inclusive upper bound in bits 48 to 63, k in bits 32 to 47 and b in bits 0 to
// 31. Each field passes through its own unsigned type first, because a negative k or b widened
// directly would sign-extend over the fields above it.
long rangeWord(std::int16_t max, std::int16_t k, std::int32_t b) {
  return static_cast<long>((static_cast<std::uint64_t>(static_cast<std::uint16_t>(max)) << 48) |
                           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(k)) << 32) |
                           static_cast<std::uint32_t>(b));
}
// The third word carries no bound. Bits 48 to 53 hold a 2-bit shift selector for each piece, s0
// lowest; the values 0, 1, 2 and 3 select shifts of 3, 7, 11 and 15.
long lastWord(unsigned s0, unsigned s1, unsigned s2, std::int16_t k, std::int32_t b) {
  return static_cast<long>((static_cast<std::uint64_t>(s0 | s1 << 2 | s2 << 4) << 48) | rangeWord(0, k, b));
}

// A linear table: entry k holds 100 * k, entries 32-63 100 * (k - 64).
std::vector<short> linearTable() {
  std::vector<short> table(64);
  // Entries 32-63 serve the negative indices, entry 63 being -1. The line runs straight through 0,
  // so a result is close to index * 100 / 1024.
  for (int k = 0; k < 64; ++k)
    table[k] = static_cast<short>(100 * (k < 32 ? k : k - 64));
  return table;
}

std::vector<std::int16_t> lut(const std::vector<int> &values, ElementType out, const std::vector<long> &ranges) {
  const Tensor fin = si16({1, static_cast<long>(values.size())}, values);
  Tensor fout = kxtl::allocateContiguousTensor({1, static_cast<long>(values.size())}, out);
  const kxtl::LogicalResult result = ConvLut(fout, fin, linearTable(), ranges);
  EXPECT_TRUE(result.succeeded) << result.message;
  // Bytes are widened so that both output types compare against the same vector type.
  if (out == ElementType::si8) {
    const auto bytes = valuesOf<std::int8_t>(fout);
    return std::vector<std::int16_t>(bytes.begin(), bytes.end());
  }
  return valuesOf<std::int16_t>(fout);
}

// Pieces 0 and 2 pass the value through (k 8, shift 3); piece 1 looks up
// index v - 1.
const std::vector<long> pieces = {rangeWord(-100, 8, 0), rangeWord(100, 8, -8), lastWord(0, 0, 0, 8, 0)};

TEST(ConvLut, PieceBoundsGoToTheLowerPiece) {
  // The bounds -100 and 100 belong to pieces 0 and 1. Input -99 looks up index -100, between
  // entries 0 and 63: (-100 * 100) >> 10 = -10. Input 100 looks up 99: (100 * 99) >> 10 = 9.
  EXPECT_EQ(lut({-100, -99, 100, 101, 32767}, ElementType::si16, pieces),
            (std::vector<std::int16_t>{-100, -10, 9, 101, 32767}));
}

TEST(ConvLut, TableInterpolation) {
  // Everything above -32768 falls into piece 1, which looks up v - 1.
  const std::vector<long> table = {rangeWord(-32768, 8, 0), rangeWord(32767, 8, -8), lastWord(0, 0, 0, 8, 0)};
  // Interpolation starts at the even entry and moves towards its odd neighbour, so the weight is
  // the distance from the even end. Index 1500 lies 2048 - 1500 = 548 from entry 2: 200 + ((100 -
  // 200) * 548 >> 10) = 200 - 54 = 146.
  struct Case {
    int index;
    std::int16_t expected;
  } const cases[] = {
      {1024, 100},   // select 1, interp 0: the odd entry itself
      {2047, 199},   // from entry 2 with weight 1
      {-32768, -3200},
      {-1, -1},      // entry 0 plus a 1024th of entry 63 - entry 0, toward minus infinity
      {-1024, -100}, // entry 63
      {31744, 3100}, // select 31: entry 31
      {32766, 3100}, // capped to 31744
      {500, 48},
      {1500, 146},
  };
  // The input is index + 1 because piece 1 subtracts 1. Without the cap at 31 * 1024, index 32766
  // would blend entry 31 with entry 32, which holds -3200, and a large positive input would come
  // out negative.
  for (const Case &c : cases)
    EXPECT_EQ(lut({c.index + 1}, ElementType::si16, table)[0], c.expected) << c.index;
}

TEST(ConvLut, IndexFieldAndClamp) {
  // Shift selector 3 (15) and 1 (7) on piece 0; the 17-bit field is signed
  // and clamped to 16 bits.
  struct Case {
    long word0, word2;
    int value;
    std::int16_t expected;
  } const cases[] = {
      {rangeWord(32767, 16, 0), lastWord(0, 0, 0, 0, 0), 20000, 32767},  // 40000 clamps
      {rangeWord(32767, 16, 0), lastWord(0, 0, 0, 0, 0), -20000, -32768},
      {rangeWord(32767, 1, 0x7FFFFFFF), lastWord(3, 0, 0, 0, 0), 1, -32768}, // bit 31 is the field's sign
      {rangeWord(32767, 256, 128), lastWord(1, 0, 0, 0, 0), 3, 7},        // (128 + 768) >> 7
  };
  // No value exceeds piece 0's bound, so piece 1 is never used. (16 * 20000) >> 3 = 40000 fits the
  // signed 17-bit field and is cut by the clamp. 0x7FFFFFFF + 1 sets bit 31, which after the shift
  // by 15 is the field's top bit: -65536, clamped to -32768.
  for (const Case &c : cases)
    EXPECT_EQ(lut({c.value}, ElementType::si16, {c.word0, rangeWord(32767, 0, 0), c.word2})[0], c.expected)
        << c.value;
  // Piece 2's bound is not read from the words: it takes every larger value.
  const std::vector<long> topPiece = {rangeWord(0, 8, 0), rangeWord(10, 8, 0), lastWord(0, 0, 2, 0, 77 << 11)};
  // Selector 2 shifts by 11, so (77 << 11) >> 11 = 77. The selectors leave 32 where the other
  // words keep a bound, yet 32767 is accepted.
  EXPECT_EQ(lut({11, 32767}, ElementType::si16, topPiece), (std::vector<std::int16_t>{77, 77}));
}

TEST(ConvLut, EightBitOutputKeepsTheHighByte) {
  const std::vector<long> identity = {rangeWord(32767, 8, 0), rangeWord(32767, 0, 0), lastWord(0, 0, 0, 0, 0)};
  // The low byte is dropped without rounding: 255 is 0x00FF and gives 0, while -1 is 0xFFFF and
  // stays -1.
  EXPECT_EQ(lut({-1, 255, 0x1234}, ElementType::si8, identity), (std::vector<std::int16_t>{-1, 0, 0x12}));
}

TEST(ConvLut, OnlyThreeRangeWordsAreRead) {
  std::vector<long> eight = pieces;
  eight.insert(eight.end(), {-1, -1, -1, -1, -1});
  EXPECT_EQ(lut({-100, 0, 200}, ElementType::si16, eight), lut({-100, 0, 200}, ElementType::si16, pieces));
}

TEST(ConvLut, Failures) {
  const Tensor fin = si16({1, 2}, {1, 2});
  Tensor fout = si16({1, 2}, {5, 5});
  kxtl::LogicalResult result = ConvLut(fout, fin, linearTable(), {pieces[0], pieces[1]});
  EXPECT_EQ(result.message, "Incorrect lut range size");
  Tensor f32 = kxtl::createF32Tensor({1, 2});
  result = ConvLut(f32, fin, linearTable(), pieces);
  EXPECT_EQ(result.message, "unknown element type: f32");
  Tensor s32 = si32({1, 2}, {5, 5});
  result = ConvLut(s32, fin, linearTable(), pieces);
  EXPECT_EQ(result.message, "unknown element type: si32");
  // The type is refused before any element is written, so the 5s remain.
  EXPECT_EQ(valuesOf<std::int32_t>(s32), (std::vector<std::int32_t>{5, 5}));
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{5, 5}));
}

TEST(ConvLut, EmptyInputSucceeds) {
  Tensor fout = si16({0, 3}, {});
  EXPECT_TRUE(ConvLut(fout, si16({0, 3}, {}), linearTable(), pieces).succeeded);
}

TEST(ConvLut, StridedOutputReceivesTheSameValues) {
  const std::vector<int> values = {-300, -50, 0, 99, 150, 2000};
  Tensor wide = si16({2, 6}, std::vector<int>(12, 4321));
  Tensor strided = wide;
  strided.shape[1] = 3;
  // Strides count bytes: 4 takes every second si16, while axis 0 keeps its 12-byte rows. The
  // skipped elements must still hold 4321.
  strided.strides[1] = 4;
  ASSERT_TRUE(ConvLut(strided, si16({2, 3}, values), linearTable(), pieces).succeeded);
  Tensor dense = si16({2, 3}, {});
  ASSERT_TRUE(ConvLut(dense, si16({2, 3}, values), linearTable(), pieces).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(strided), valuesOf<std::int16_t>(dense));
  EXPECT_EQ(valuesOf<std::int16_t>(wide)[1], 4321);
}

TEST(ConvLut, TraceOfOneElementInTheTable) {
  const std::vector<long> table = {rangeWord(-32768, 8, 0), rangeWord(32767, 8, -8), lastWord(0, 0, 0, 8, 0)};
  Tensor fout = si8({2, 2}, {});
  TraceAt trace({1, 0});
  // Input 501 sits at [1,0]. (8 * 501 - 8) >> 3 = 500, then (100 * 500) >> 10 = 48, whose high
  // byte is 0.
  ASSERT_TRUE(ConvLut(fout, si16({2, 2}, {0, 0, 501, 0}), linearTable(), table).succeeded);
  const std::vector<std::string> expected = {
      " range 1",
      "lut trans: ",
      " value =    501, max =  32767, k =      8, b =     -8, s =  3",
      " index =    500",
      " index = clamp(500, -32768, 32767) = res",
      " lut interp: index =   500  select =   0",
      " odd = table[ 1] =    100",
      " even = table[ 0] =      0",
      " result = (diff * interp) >> 10 + even = (   100 *    500) >> 10 +      0) =     48",
      " result >>= 8 =      0",
  };
  EXPECT_EQ(trace.lines(), expected);
}

TEST(ConvLut, TracedAndUntracedAgree) {
  std::vector<int> values;
  // Steps of 1021 reach all three pieces and, being off the table's spacing of 1024, vary the
  // interpolation weight. The traced element [2,5] is i = 37, value 5009, in the table piece.
  for (int i = 0; i < 64; ++i)
    values.push_back(i * 1021 - 32768);
  const std::vector<long> table = {rangeWord(-20000, 3, 5000), rangeWord(20000, 8, -8), lastWord(1, 0, 2, -5, 9)};
  for (ElementType out : {ElementType::si8, ElementType::si16}) {
    const Tensor fin = si16({4, 16}, values);
    Tensor plain = kxtl::allocateContiguousTensor({4, 16}, out);
    Tensor traced = kxtl::allocateContiguousTensor({4, 16}, out);
    ASSERT_TRUE(ConvLut(plain, fin, linearTable(), table).succeeded);
    // Created after the plain run and destroyed at the end of each pass, so the next type's plain
    // run is untraced as well.
    TraceAt trace({2, 5});
    ASSERT_TRUE(ConvLut(traced, fin, linearTable(), table).succeeded);
    EXPECT_TRUE(Tensor::equal(plain, traced));
    EXPECT_FALSE(trace.lines().empty());
  }
}

} // namespace
