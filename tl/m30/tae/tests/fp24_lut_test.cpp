// The fp24 lookup table: range choice, segments, the five output
// conversions against numpy, the trace lines and the checks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

// The test program is one unit: this file's helpers keep a namespace of their own.
namespace fp24_lut_cases {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::TaeFP24Lut;

// One row of the conversion fixture. The integer results are held in 64 bits so that they compare
// directly with the values run() returns.
struct Fp24Conversion {
  std::uint32_t f32, fp24;
  std::uint16_t f16;
  std::int64_t si32, si16, si8;
};

#include "fixtures/fp24_fixture.inc"

constexpr int fp24One = 0x3F8000, fp24Two = 0x400000, fp24Four = 0x408000, fp24Infinity = 0x7F8000;

// b, k, max of the left and middle ranges, then b, k of the right one.
std::vector<int> rangeWords(int leftMax, int interpMax, int leftK = fp24One, int rightK = fp24Two) {
  // The three offsets are 0 and the middle slope is 1, so in the middle range the table index
  // equals the input value. The right range has no max word, which is why eight words describe
  // three ranges.
  return {0, leftK, leftMax, 0, fp24One, interpMax, 0, rightK};
}

// Segment s: k 0 and b 100 + s, but k 1 in segment 31.
std::vector<int> segmentTable() {
  // Words 0 to 31 hold the slopes and words 32 to 63 the offsets, in segment order.
  std::vector<int> lut(64, 0);
  // With slope 0 the result is the offset itself, so an output of 101 proves that segment 1 was
  // chosen. The shift loses nothing for these whole numbers: 101.0f is 0x42CA0000 and becomes
  // 0x42CA00.
  for (int s = 0; s < 32; ++s)
    lut[32 + s] = static_cast<int>(std::bit_cast<std::uint32_t>(100.0f + static_cast<float>(s)) >> 8);
  // A slope in the last segment shows which index its line is applied to: 3.9375 must give 3.9375
  // + 131 = 134.9375.
  lut[31] = fp24One;
  return lut;
}

// Returns the stored elements widened to 64 bits: integers by value, f16 and f32 as unsigned bit
// patterns. Inputs are passed as patterns so that NaN payloads and low mantissa bits reach the
// call unchanged.
std::vector<std::int64_t> run(ElementType foutType, const std::vector<std::uint32_t> &fin, const std::vector<int> &lut,
                              const std::vector<int> &ranges) {
  const long count = static_cast<long>(fin.size());
  // The buffer is made with four-byte elements, enough for each type named in the switch below,
  // and then relabelled. The byte strides must follow the new width: for three si8 outputs they
  // become {3, 1}.
  Tensor fout = tensorOf<std::uint32_t>({1, count}, ElementType::si32, {});
  fout.type = foutType;
  fout.strides[1] = kxtl::getElementByteWidth(foutType);
  fout.strides[0] = fout.strides[1] * count;
  const LogicalResult result = TaeFP24Lut(fout, tensorOf<std::uint32_t>({1, count}, ElementType::f32, fin), lut,
                                          ranges, false);
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<std::int64_t> values;
  for (long j = 0; j < count; ++j) {
    const char *at = static_cast<const char *>(fout.storage->data) + j * fout.strides[1];
    switch (foutType) {
    case ElementType::si8:
      values.push_back(*reinterpret_cast<const std::int8_t *>(at));
      break;
    case ElementType::si16:
      values.push_back(*reinterpret_cast<const std::int16_t *>(at));
      break;
    case ElementType::si32:
      values.push_back(*reinterpret_cast<const std::int32_t *>(at));
      break;
    case ElementType::f16:
      values.push_back(*reinterpret_cast<const std::uint16_t *>(at));
      break;
    default:
      // f32 patterns are read unsigned, so negative infinity comes back as 4286578688, the value
      // of the literal 0xFF800000, and not as a negative number.
      values.push_back(*reinterpret_cast<const std::uint32_t *>(at));
    }
  }
  return values;
}

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(TaeFP24Lut, OutputConversionsAgreeWithNumpy) {
  // One range of slope 1 and offset 0 passes every value through.
  const std::vector<int> identity = rangeWords(fp24Infinity, fp24Four, fp24One, fp24One);
  // The table may be all zeros because it is not read here. Values below infinity take the left
  // range; +infinity and NaN are not below either max and take the right one, which has the same
  // slope 1.
  const std::vector<int> lut(64, 0);
  std::vector<std::uint32_t> fin;
  for (const Fp24Conversion &c : fp24Conversions)
    fin.push_back(c.f32);
  const auto f32 = run(ElementType::f32, fin, lut, identity), f16 = run(ElementType::f16, fin, lut, identity),
             si32 = run(ElementType::si32, fin, lut, identity), si16 = run(ElementType::si16, fin, lut, identity),
             si8 = run(ElementType::si8, fin, lut, identity);
  for (std::size_t i = 0; i < fin.size(); ++i) {
    const Fp24Conversion &c = fp24Conversions[i];
    EXPECT_EQ(f32[i], std::int64_t{c.fp24} << 8) << std::hex << c.f32;
    EXPECT_EQ(f16[i], c.f16) << std::hex << c.f32;
    EXPECT_EQ(si32[i], c.si32) << std::hex << c.f32;
    EXPECT_EQ(si16[i], c.si16) << std::hex << c.f32;
    EXPECT_EQ(si8[i], c.si8) << std::hex << c.f32;
  }
}

// A range is taken when the input is strictly below its max, tried from left to right; the middle
// one then finds a segment. Between 2 and 4 the top five mantissa bits number 32 segments of width
// 1/16: 2.0625 is 0x400400, bits 14 to 10 hold 1, and the result is 101.
TEST(TaeFP24Lut, RangesAndSegments) {
  const std::vector<int> lut = segmentTable();
  // The signed-zero rows fix an order in which -0 is below +0. For -0 against a max of +0 the left
  // slope 3 gives -0 and adding the offset +0 gives +0, where segment 0 would have given 100.
  struct Case {
    const char *name;
    std::vector<int> ranges;
    float in;
    float out;
  } const cases[] = {
      {"below the left max: slope 1", rangeWords(fp24One, fp24Four), 0.5f, 0.5f},
      {"equal to the left max: middle range, index below 2 in segment 0", rangeWords(fp24One, fp24Four), 1.0f, 100.0f},
      {"index 2.0 in segment 0", rangeWords(fp24One, fp24Four), 2.0f, 100.0f},
      {"index 2.0625 in segment 1", rangeWords(fp24One, fp24Four), 2.0625f, 101.0f},
      {"segment 31 applies its line to the index", rangeWords(fp24One, fp24Four), 3.9375f, 134.9375f},
      {"index above 4 extends segment 31", rangeWords(fp24One, 0x410000), 5.0f, 136.0f},
      {"equal to the middle max: right range, slope 2", rangeWords(fp24One, fp24Four), 4.0f, 8.0f},
      {"-0 below a left max of +0", rangeWords(0x000000, fp24Four, 0x404000), -0.0f, 0.0f},
      {"+0 not below a left max of -0", rangeWords(0x800000, fp24Four, 0x404000), 0.0f, 100.0f},
      {"a NaN left max sends values on", rangeWords(0x7FC000, fp24Four), 0.5f, 100.0f},
      {"low mantissa bits dropped", rangeWords(fp24One, fp24Four), std::bit_cast<float>(0x3F000001u), 0.5f},
  };
  // Comparing patterns and not floats keeps +0 and -0 apart. In the row for 5.0 the segment is
  // limited to 31 but the index is not: 5 + 131 = 136, while an index clamped to 4 would give 135.
  for (const Case &c : cases)
    EXPECT_EQ(run(ElementType::f32, {bitsOf(c.in)}, lut, c.ranges)[0], bitsOf(c.out)) << c.name;
  // Infinite and NaN values take the right range and store infinities.
  const auto special =
      run(ElementType::f32, {0x7F800001u, 0x7FC00000u, 0xFF800000u}, lut, rangeWords(fp24One, fp24Four));
  // 0x7F800001 loses its one mantissa bit when it is cut to fp24 and is already infinity there;
  // 0x7FC00000 stays NaN until the multiplication by slope 2 turns it into +infinity.
  EXPECT_EQ(special, (std::vector<std::int64_t>{0x7F800000, 0x7F800000, 0xFF800000}));
  EXPECT_EQ(run(ElementType::si8, {0x7F800000u, 0xFF800000u}, lut, rangeWords(fp24One, fp24Four)),
            (std::vector<std::int64_t>{127, -128}));
}

// The expected lines are the whole log in order. The res line prints its pattern in decimal, so
// 4177920 is the same word as 0x3fc000. For si8 a NaN becomes infinity, then 2147483647, and 127
// after the clamp.
TEST(TaeFP24Lut, TracedElementLogsEachStep) {
  struct Case {
    const char *name;
    ElementType fout;
    float in;
    std::vector<int> ranges;
    std::vector<std::string> lines;
  } const cases[] = {
      {"left range into f32",
       ElementType::f32,
       1.5f,
       rangeWords(fp24Infinity, fp24Four, fp24One, fp24One),
       {"TaeFP24Lut fin[0,1] = (1.5)(0x3fc000)", "leftRange.max, interpRange.max, rightRange.max: inf 4 inf",
        " range 0", "lut trans: value=1.5(0x3fc000), max=inf(0x7f8000), k=1(0x3f8000), b=0(0x0)",
        "          index = value*k = 1.5(0x3fc000)", "          index += b = 1.5(0x3fc000)",
        "res = index*1+0 = 1.5(4177920)", "fout[0,1](1.5, 0x3fc000) = fp24ToFp32(res) = 1.5(0x3fc00000)"}},
      {"left range into f16",
       ElementType::f16,
       1.5f,
       rangeWords(fp24Infinity, fp24Four, fp24One, fp24One),
       {"TaeFP24Lut fin[0,1] = (1.5)(0x3fc000)", "leftRange.max, interpRange.max, rightRange.max: inf 4 inf",
        " range 0", "lut trans: value=1.5(0x3fc000), max=inf(0x7f8000), k=1(0x3f8000), b=0(0x0)",
        "          index = value*k = 1.5(0x3fc000)", "          index += b = 1.5(0x3fc000)",
        "res = index*1+0 = 1.5(4177920)", "fout[0,1](1.5, 0x3fc000) = fp24ToFp32(res) = 1.5(0x3fc00000)",
        "fout[0,1](1.5, 0x3fc00000) = fp32ToFp16(res) = 1.5(0x3e00)"}},
      {"middle range into si32",
       ElementType::si32,
       2.0625f,
       rangeWords(fp24One, fp24Four),
       {"TaeFP24Lut fin[0,1] = (2.0625)(0x400400)", "leftRange.max, interpRange.max, rightRange.max: 1 4 inf",
        " range 1", "lut trans: value=2.0625(0x400400), max=4(0x408000), k=1(0x3f8000), b=0(0x0)",
        "          index = value*k = 2.0625(0x400400)", "          index += b = 2.0625(0x400400)", "lut interp: ",
        "  index=2.0625(0x400400)", "  idxClamp = clamp(index,2,4) = 2.0625(0x400400)",
        "  lutIdx=idxClamp[14:10]=1, k = 0(0x0), b = 101(0x42ca00)", "  res = index*k = 0(0x0)",
        "  res += b = 101(0x42ca00)", "fout[0,1](101, 0x42ca00) = f24ToInt32(res) = 101",
        "fout[0,1](0x65) = clamp(fout) = 101"}},
      {"NaN into the right range, si8",
       ElementType::si8,
       std::numeric_limits<float>::quiet_NaN(),
       rangeWords(fp24One, fp24Four),
       {"TaeFP24Lut fin[0,1] = (nan)(0x7fc000)", "leftRange.max, interpRange.max, rightRange.max: 1 4 inf",
        " range 2", "lut trans: value=nan(0x7fc000), max=inf(0x7f8000), k=2(0x400000), b=0(0x0)",
        "          index = value*k = inf(0x7f8000)", "          index += b = inf(0x7f8000)",
        "res = index*1+0 = inf(8355840)", "fout[0,1](inf, 0x7f8000) = f24ToInt32(res) = 2147483647",
        "fout[0,1](0x7fffffff) = clamp(fout) = 127"}},
  };
  const std::vector<int> lut = segmentTable();
  for (const Case &c : cases) {
    Tensor fout = tensorOf<std::uint32_t>({1, 2}, ElementType::si32, {});
    fout.type = c.fout;
    fout.strides[1] = kxtl::getElementByteWidth(c.fout);
    fout.strides[0] = 2 * fout.strides[1];
    // The trace must exist before the call it records. The 0.0 at (0, 0) is computed too but must
    // leave no lines.
    TraceAt trace({0, 1});
    ASSERT_TRUE(TaeFP24Lut(fout, tensorOf<float>({1, 2}, ElementType::f32, {0.0f, c.in}), lut, c.ranges, true)
                    .succeeded)
        << c.name;
    EXPECT_EQ(trace.lines(), c.lines) << c.name;
  }
}

TEST(TaeFP24Lut, TracedEqualsPlain) {
  std::vector<float> values;
  for (int i = 0; i < 60; ++i)
    values.push_back(static_cast<float>(i) * 0.13f - 3.0f);
  // Inputs run from -3 to 4.67 in steps of 0.13. With limits at -1 and 4, each of the three ranges
  // gets some of them.
  const std::vector<int> lut = segmentTable(), ranges = rangeWords(0xBF8000, 0x408000);
  for (ElementType foutType :
       {ElementType::si8, ElementType::si16, ElementType::si32, ElementType::f16, ElementType::f32}) {
    const Tensor fin = tensorOf<float>({3, 4, 5}, ElementType::f32, values);
    Tensor plain = kxtl::allocateContiguousTensor({3, 4, 5}, foutType);
    Tensor traced = kxtl::allocateContiguousTensor({3, 4, 5}, foutType);
    ASSERT_TRUE(TaeFP24Lut(plain, fin, lut, ranges, false).succeeded);
    // Both calls pass the same flags and inputs, so the live trace is what sets them apart; the
    // plain call has to come before it.
    TraceAt trace({2, 3, 4});
    ASSERT_TRUE(TaeFP24Lut(traced, fin, lut, ranges, false).succeeded);
    EXPECT_FALSE(trace.lines().empty());
    const auto bytes = [](const Tensor &t) {
      const auto *first = static_cast<const unsigned char *>(t.storage->data);
      return std::vector<unsigned char>(first, first + 60 * t.getElementByteWidth());
    };
    EXPECT_EQ(bytes(traced), bytes(plain));
  }
}

TEST(TaeFP24Lut, StridedOutputsAndChecks) {
  const std::vector<int> lut = segmentTable(), ranges = rangeWords(fp24Infinity, fp24Four, fp24One, fp24One);
  // Every second element of a row: computed in a copy, written back.
  Tensor whole = si32({1, 4}, {-9, -9, -9, -9});
  // Strides are in bytes: 8 steps over two si32 elements, and 16 is the full row. The view shares
  // the storage of whole, so the -9 left between the results shows that the gaps are not
  // overwritten.
  Tensor view({1, 2}, {16, 8}, ElementType::si32, 0, whole.storage);
  ASSERT_TRUE(TaeFP24Lut(view, tensorOf<float>({1, 2}, ElementType::f32, {3.0f, -4.0f}), lut, ranges, false).succeeded);
  EXPECT_EQ(integersOf(whole), (std::vector<std::int64_t>{3, -9, -4, -9}));

  const Tensor fin = tensorOf<float>({1, 2}, ElementType::f32, {1.0f, 2.0f});
  struct Case {
    const char *name;
    ElementType foutType, finType;
    std::vector<long> finShape;
    std::size_t lutWords, rangeCount;
    const char *message;
  } const cases[] = {
      {"fout type", ElementType::f64, ElementType::f32, {1, 2}, 64, 8, "unknown element type: f64"},
      {"fin type", ElementType::si8, ElementType::si32, {1, 2}, 64, 8, "unknown element type: si32"},
      {"short table", ElementType::si8, ElementType::f32, {1, 2}, 63, 8,
       "fp24 lut needs 64 table words and 8 range words"},
      {"short ranges", ElementType::si8, ElementType::f32, {1, 2}, 64, 7,
       "fp24 lut needs 64 table words and 8 range words"},
      {"fin shaped unlike fout", ElementType::si8, ElementType::f32, {2, 1}, 64, 8,
       "fin and fout of the fp24 lut must have the same shape"},
  };
  for (const Case &c : cases) {
    Tensor fout = kxtl::allocateContiguousTensor({1, 2}, c.foutType);
    // The fill gives the buffer a known content, so a refused call that had already begun writing
    // would show in the first byte.
    std::memset(fout.storage->data, 0x55, 2 * fout.getElementByteWidth());
    Tensor input = kxtl::allocateContiguousTensor(c.finShape, c.finType);
    std::memset(input.storage->data, 0, 2 * input.getElementByteWidth());
    const LogicalResult result = TaeFP24Lut(fout, input, ude::ArrayRef<int>(lut.data(), c.lutWords),
                                            ude::ArrayRef<int>(ranges.data(), c.rangeCount), false);
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(static_cast<const unsigned char *>(fout.storage->data)[0], 0x55) << c.name;
  }
  // Nothing to write: an axis of 0, or rank 0.
  Tensor empty = kxtl::allocateContiguousTensor({0, 2}, ElementType::si8);
  EXPECT_TRUE(TaeFP24Lut(empty, kxtl::createF32Tensor({0, 2}), lut, ranges, false).succeeded);
  // A rank-0 output succeeds without being written, so 77 stays although the input is 5.
  Tensor scalar = si32({}, {77});
  EXPECT_TRUE(TaeFP24Lut(scalar, tensorOf<float>({}, ElementType::f32, {5.0f}), lut, ranges, false).succeeded);
  EXPECT_EQ(integersOf(scalar)[0], 77);
}

} // namespace fp24_lut_cases
