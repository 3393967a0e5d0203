// Post-processing: each stage's arithmetic on single elements, row
// selection, checks in order, the trace and the encoded entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "kxtl/m25/intrinsic.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvPP;
using kxtl::m25::intrinsic::ConvPPEncoded;
using kxtl::m25::intrinsic::EncodeQuantInfo;

using Row = std::vector<std::int64_t>; // bias, suminScale, suminRShift, preRShift, scale, postRShift

// The switches in ConvPP's argument order. scale turns on the pre-shift, the 16-bit clamp and the
// multiplication together; the post-shift runs either way, and rounding decides how it rounds.
struct Flags {
  bool scale, rounding, relu;
};

// Narrows the value to the element type asked for. The default branch stores 32-bit elements, so
// it fits si32 and no other width.
Tensor oneOf(ElementType type, std::int64_t value) {
  switch (type) {
  case ElementType::si8:
    return filled<std::int8_t>({1, 1}, type, value);
  case ElementType::si16:
    return filled<std::int16_t>({1, 1}, type, value);
  default:
    return filled<std::int32_t>({1, 1}, type, value);
  }
}

// Widens the first element to 64 bits so that one expected column serves the three output types.
std::int64_t valueOf(const Tensor &t) {
  switch (t.type) {
  case ElementType::si8:
    return valuesOf<std::int8_t>(t)[0];
  case ElementType::si16:
    return valuesOf<std::int16_t>(t)[0];
  default:
    return valuesOf<std::int32_t>(t)[0];
  }
}

// The order under test is psum plus bias plus rescaled sum-in, then relu, then with scale on the
// pre-shift, 16-bit clamp and multiplication, then the post-shift and the clamp to the output
// type.
TEST(ConvPP, OneElementThroughEachStage) {
  const ElementType none = ElementType::invalid, s8 = ElementType::si8, s16 = ElementType::si16,
                    s32 = ElementType::si32;
  struct Case {
    const char *name;
    std::int32_t psum;
    Row row;
    Flags flags;
    ElementType out, suminType;
    std::int64_t sumin, expected;
  } const cases[] = {
      {"5 >>~ 1", 5, {0, 0, 0, 0, 0, 1}, {false, true, false}, s32, none, 0, 3},
      {"5 >> 1", 5, {0, 0, 0, 0, 0, 1}, {false, false, false}, s32, none, 0, 2},
      {"-5 >>~ 1", -5, {0, 0, 0, 0, 0, 1}, {false, true, false}, s32, none, 0, -2},
      {"-5 >> 1", -5, {0, 0, 0, 0, 0, 1}, {false, false, false}, s32, none, 0, -3},
      {"-3 >>~ 1", -3, {0, 0, 0, 0, 0, 1}, {false, true, false}, s32, none, 0, -1},
      {"-3 >> 1", -3, {0, 0, 0, 0, 0, 1}, {false, false, false}, s32, none, 0, -2},
      {"shift 0 adds nothing", 7, {0, 0, 0, 0, 0, 0}, {false, true, false}, s32, none, 0, 7},
      {"no scale stage, saturation only", 100000, {0, 0, 0, 5, 3, 0}, {false, false, false}, s16, none, 0, 32767},
      {"scale stage", 160000, {0, 0, 0, 2, 3, 0}, {true, false, false}, s32, none, 0, 98301},
      {"scale from its low 32 bits", 2, {0, 0, 0, 0, 0x1FFFFFFFFll, 0}, {true, false, false}, s32, none, 0, -2},
      {"relu after the sum-in", -4, {-6, 1, 0, 0, 0, 0}, {false, false, true}, s32, s8, 15, 5},
      {"relu without sum-in", -4, {-6, 0, 0, 0, 0, 0}, {false, false, true}, s32, none, 0, 0},
      {"si32 sum-in shifted left", 0, {0, 0, -2, 0, 0, 0}, {false, false, false}, s32, s32, 3, 12},
      {"si32 sum-in shifted right", 0, {0, 0, 2, 0, 0, 0}, {false, false, false}, s32, s32, -9, -3},
      {"si8 sum-in scaled then shifted", 0, {0, 3, 1, 0, 0, 0}, {false, false, false}, s32, s8, -2, -3},
      {"si8 sum-in shifted left", 1, {0, 3, -2, 0, 0, 0}, {false, false, false}, s32, s8, -2, -23},
      {"si8 high", 200, {0, 0, 0, 0, 0, 0}, {false, false, false}, s8, none, 0, 127},
      {"si8 low", -200, {0, 0, 0, 0, 0, 0}, {false, false, false}, s8, none, 0, -128},
      {"si32 high", 2147483647, {1, 0, 0, 0, 0, 0}, {false, false, false}, s32, none, 0, 2147483647},
      {"si32 low", -2147483647 - 1, {-1, 0, 0, 0, 0, 0}, {false, false, false}, s32, none, 0, -2147483647 - 1},
      {"bias 64-bit", 0, {-(std::int64_t{1} << 40), 0, 0, 0, 0, 36}, {false, false, false}, s32, none, 0, -16},
      {"shift count modulo 64", 64, {0, 0, 0, 0, 0, 70}, {false, false, false}, s32, none, 0, 1},
  };
  // A rounding shift adds half the divisor first, so halves go up: (5 + 1) >> 1 = 3 and (-5 + 1)
  // >> 1 = -2, where the plain shift rounds down to 2 and -3. The clamp before the multiplication
  // shows in the scale row: 160000 >> 2 = 40000 becomes 32767, and times 3 that is 98301.
  for (const Case &c : cases) {
    // 0x55 is 85, which no row expects, so an output that was never written shows up.
    Tensor fout = oneOf(c.out, 0x55);
    const Tensor sumin = c.suminType == none ? absent() : oneOf(c.suminType, c.sumin);
    // The relu row gives -4 - 6 + 15 = 5; a relu ahead of the sum-in would give 15. A si8 sum-in
    // is multiplied and then shifted, (-2 * 3) >> 1 = -3, or to the left for a negative count, -6
    // * 4 + 1 = -23. A si32 sum-in is only shifted: its rows have suminScale 0 and still yield 12
    // and -3.
    const kxtl::LogicalResult result =
        ConvPP(fout, si32({1, 1}, {c.psum}), sumin, si64({1, 6}, c.row), c.flags.scale, c.flags.rounding, c.flags.relu);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    // The sum is 64 bits wide, so a bias of -2^40 survives until the shift by 36 makes it -16. A
    // count of 70 acts as 70 - 64 = 6, and 64 >> 6 is 1.
    EXPECT_EQ(valueOf(fout), c.expected) << c.name;
  }
}

// Rows of [blocks, channels, 6] ([channels, 6] for 0 blocks), bias
// 100 * block + 10 * channel.
Tensor biasRows(long blocks, long channels) {
  std::vector<std::int64_t> rows;
  // 0 blocks asks for a rank-2 table, which still needs one pass to get its rows.
  for (long b = 0; b < std::max(blocks, 1L); ++b)
    for (long c = 0; c < channels; ++c)
      rows.insert(rows.end(), {100 * b + 10 * c, 0, 0, 0, 0, 0});
  return blocks == 0 ? si64({channels, 6}, rows) : si64({blocks, channels, 6}, rows);
}

TEST(ConvPP, RowSelection) {
  const Tensor psum4 = si32({2, 1, 1, 2}, {0, 0, 0, 0});
  Tensor fout4 = si32({2, 1, 1, 2}, {});
  ASSERT_TRUE(ConvPP(fout4, psum4, absent(), biasRows(2, 3), false, false, false).succeeded);
  // Axis 0 of a rank-4 psum picks the block. The table has 3 channels and the psum 2, so block 1
  // starts at row 3; stepping by the psum's channels would give 20 and 100 in place of 100 and
  // 110.
  EXPECT_EQ(valuesOf<std::int32_t>(fout4), (std::vector<std::int32_t>{0, 10, 100, 110}));
  ASSERT_TRUE(ConvPP(fout4, psum4, absent(), biasRows(0, 3), false, false, false).succeeded);
  // A rank-2 table has no blocks, so both parts of the psum use the same rows.
  EXPECT_EQ(valuesOf<std::int32_t>(fout4), (std::vector<std::int32_t>{0, 10, 0, 10}));
  Tensor fout3 = si32({2, 1, 2}, {});
  ASSERT_TRUE(ConvPP(fout3, si32({2, 1, 2}, {0, 0, 0, 0}), absent(), biasRows(2, 3), false, false, false).succeeded);
  // Axis 0 of a rank-3 psum does not pick a block: both parts read block 0 although the table has
  // two.
  EXPECT_EQ(valuesOf<std::int32_t>(fout3), (std::vector<std::int32_t>{0, 10, 0, 10}));
}

TEST(ConvPP, ChecksInOrder) {
  const Tensor psum = si32({2, 3}, {});
  const Tensor rows = biasRows(0, 3);
  struct Case {
    const char *name;
    Tensor fout, psum, sumin, quantInfo;
    const char *message;
  } const cases[] = {
      {"psum type before shape", si32({2, 3}, {}), si8({4, 3}, {}), absent(), rows, "psum must be si32"},
      {"shape", si32({2, 4}, {}), psum, absent(), rows, "shape of psum and fout must be identical"},
      {"quantInfo type", si32({2, 3}, {}), psum, absent(), si32({3, 6}, {}), "decoded quantInfo must be si64"},
      {"quantInfo rank 4", si32({2, 3}, {}), psum, absent(), si64({1, 1, 3, 6}, {}),
       "quantInfo rank must be either 2 or 3"},
      {"quantInfo [C, 5]", si32({2, 3}, {}), psum, absent(), si64({3, 5}, {}), "decoded quantInfo axis -1 be 6"},
      {"one row short", si32({2, 3}, {}), psum, absent(), biasRows(0, 2),
       "quantInfo axis -2 must be greater or equal to psum axis -1"},
      {"fout f32", kxtl::createF32Tensor({2, 3}), psum, absent(), rows, "unknown element type: f32"},
      {"sumin si16", si32({2, 3}, {}), psum, si16({2, 3}, {}), rows, "unknown element type: si16"},
      {"sumin of another shape", si32({2, 3}, {}), psum, si8({3, 2}, {}), rows,
       "shape of sumin and psum must be identical"},
      {"rank-3 quantInfo without a block", si32({2, 3}, {}), psum, absent(), si64({0, 3, 6}, {}),
       "quantInfo axis 0 must hold a block"},
  };
  // The first row breaks two rules, psum type and shape, and has to report the type. The
  // one-row-short case has 2 rows for 3 channels; a surplus of rows is accepted, as the next test
  // shows.
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const kxtl::LogicalResult result = ConvPP(fout, c.psum, c.sumin, c.quantInfo, true, true, true);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

TEST(ConvPP, ExtraRowsAreNotRead) {
  Tensor fout = si32({1, 2}, {});
  ASSERT_TRUE(ConvPP(fout, si32({1, 2}, {1, 1}), absent(), biasRows(0, 5), false, false, false).succeeded);
  // Channels 0 and 1 take biases 0 and 10 from the first two of five rows: 1 + 0 and 1 + 10.
  EXPECT_EQ(valuesOf<std::int32_t>(fout), (std::vector<std::int32_t>{1, 11}));
}

TEST(ConvPP, StridedOperandsGiveTheSameValues) {
  std::vector<std::int32_t> psumValues;
  for (int i = 0; i < 12; ++i)
    psumValues.push_back(i * 977 - 5000);
  // The three rows differ in bias, sum-in rescale, scale and post-shift, so a stride error that
  // pairs an element with another channel's row changes its value.
  const Tensor rows = si64({3, 6}, {1, 2, 1, 2, 3, 4, -7, 5, -1, 0, 1, 0, 9, 1, 0, 1, 30000, 3});
  const Tensor sumin = si8({4, 3}, {1, -2, 3, 4, 5, -6, 7, 8, 9, -10, 11, 12});
  Tensor dense = si16({4, 3}, {});
  ASSERT_TRUE(ConvPP(dense, si32({4, 3}, psumValues), sumin, rows, true, true, false).succeeded);

  // The same psum with its channel axis spread over every second element.
  std::vector<std::int32_t> spread(24, 0);
  for (int i = 0; i < 12; ++i)
    spread[i * 2] = psumValues[i];
  Tensor psumStrided = si32({4, 6}, spread);
  psumStrided.shape[1] = 3;
  // Strides count bytes: 8 takes every second si32, and axis 0 keeps its 24-byte rows.
  psumStrided.strides[1] = 8;
  Tensor foutWide = si16({4, 6}, std::vector<int>(24, 1234));
  Tensor foutStrided = foutWide;
  foutStrided.shape[1] = 3;
  foutStrided.strides[1] = 4;
  ASSERT_TRUE(ConvPP(foutStrided, psumStrided, sumin, rows, true, true, false).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(foutStrided), valuesOf<std::int16_t>(dense));
  // The gaps between the strided outputs must keep their 1234.
  EXPECT_EQ(valuesOf<std::int16_t>(foutWide)[1], 1234);
}

TEST(ConvPP, TraceLinesOfOneElement) {
  Tensor fout = si8({1, 2, 2}, {});
  const Tensor psum = si32({1, 2, 2}, {0, 0, 1000, -3});
  const Tensor sumin = si8({1, 2, 2}, {0, 0, 5, 0});
  const Tensor rows = si64({2, 6}, {-10, 3, 1, 2, 3, 3, 0, 0, 0, 0, 0, 0});
  TraceAt trace({0, 1, 0});
  ASSERT_TRUE(ConvPP(fout, psum, sumin, rows, true, true, true).succeeded);
  // Element [0,1,0] is in channel 0 and uses the first row. Although rounding is on, the sum-in
  // shift rounds down, 15 >> 1 = 7. The flag acts on the post-shift, written >>~=, where (747 + 4)
  // >> 3 = 93.
  const std::vector<std::string> expected = {
      "psum64 = psum[0,1,0] // 1000",
      "psum64 += bias(-10) // 990",
      "rescaledSumin = sumin8[0,1,0] * suminScale //  5 * 3 -> 15",
      "rescaledSumin = rescaledSumin >> suminRShift(1)) // 7",
      "psum64 += rescaledSumin //  997",
      "psum64 = relu(psum64) //  997",
      "psum64 >>= preRShift(2) // 249",
      "psum64 = clamp16(psum64) // 249",
      "psum64 *= scale(3) // 747",
      "psum64 >>~= postRShift(3) // 93",
      "fout[0,1,0] = clamp(psum64) // 93",
  };
  EXPECT_EQ(trace.lines(), expected);
  // [0,1,0] is element 2 in row-major order, and the stored byte has to agree with the last traced
  // line.
  EXPECT_EQ(valuesOf<std::int8_t>(fout)[2], 93);
}

TEST(ConvPP, TraceOfAThirtyTwoBitSumin) {
  Tensor fout = si32({1, 1}, {});
  TraceAt trace({0, 0});
  ASSERT_TRUE(ConvPP(fout, si32({1, 1}, {4}), si32({1, 1}, {-3}), si64({1, 6}, {0, 0, -2, 0, 0, 1}), false, false,
                     false)
                  .succeeded);
  // With all flags off the relu, pre-shift, clamp16 and scale lines are missing and the post-shift
  // is written >>=. suminScale is 0 and plays no part for a 32-bit sum-in; the count of -2 shifts
  // left, so -3 becomes -12 and 4 - 12 = -8.
  const std::vector<std::string> expected = {
      "psum64 = psum[0,0] // 4",
      "psum64 += bias(0) // 4",
      "sumin32 = sumin[0,0] // -3",
      "rescaledSumin = sumin32 << (-1 * suminRShift) // -3 << (-1 * -2) -> -12",
      "psum64 += rescaledSumin //  -8",
      "psum64 >>= postRShift(1) // -4",
      "fout[0,0] = clamp(psum64) // -4",
  };
  EXPECT_EQ(trace.lines(), expected);
}

TEST(ConvPP, TracePointOfAnotherRankPrintsNothing) {
  Tensor fout = si32({2, 2}, {});
  // Three coordinates cannot name an element of a rank-2 psum, so the run succeeds without a line.
  TraceAt trace({0, 0, 0});
  ASSERT_TRUE(ConvPP(fout, si32({2, 2}, {1, 2, 3, 4}), absent(), biasRows(0, 2), false, false, false).succeeded);
  EXPECT_TRUE(trace.lines().empty());
}

// Every member of the loop family, traced and not, on the same operands.
TEST(ConvPP, TracedAndUntracedAgree) {
  std::vector<std::int32_t> psumValues;
  std::vector<int> suminValues;
  for (int i = 0; i < 24; ++i) {
    // The psums run from -100000 to 82137, past the 16-bit range on both sides, so the clamps take
    // effect. The sum-ins stay within -127 to 127, so one list serves both si8 and si32.
    psumValues.push_back((i * 7919) % 200003 - 100000);
    suminValues.push_back((i * 37) % 255 - 127);
  }
  const Tensor rows = si64({4, 6}, {5, 20000, 3, 4, 20000, 10, -7, 1, -2, 0, 1, 0, 100000, 30000, 9, 17, 32767, 31,
                                    0, 16384, 0, 1, 16384, 14});
  const Tensor psum = si32({1, 2, 3, 4}, psumValues);
  for (ElementType out : {ElementType::si8, ElementType::si16, ElementType::si32}) {
    for (ElementType suminType : {ElementType::invalid, ElementType::si8, ElementType::si32}) {
      Tensor sumin = absent();
      if (suminType == ElementType::si8)
        sumin = si8({1, 2, 3, 4}, suminValues);
      else if (suminType == ElementType::si32)
        sumin = si32({1, 2, 3, 4}, std::vector<std::int32_t>(suminValues.begin(), suminValues.end()));
      // Bits 0, 1 and 2 stand for scale, rounding and relu. Three output types, three kinds of
      // sum-in and 8 flag sets make 72 pairs of runs.
      for (int flags = 0; flags < 8; ++flags) {
        Tensor plain = kxtl::allocateContiguousTensor({1, 2, 3, 4}, out);
        Tensor traced = kxtl::allocateContiguousTensor({1, 2, 3, 4}, out);
        ASSERT_TRUE(ConvPP(plain, psum, sumin, rows, flags & 1, flags & 2, flags & 4).succeeded);
        {
          // The inner scope clears the trace point before the next plain run; otherwise that run
          // would be traced too and the comparison would prove nothing.
          TraceAt trace({0, 1, 2, 3});
          ASSERT_TRUE(ConvPP(traced, psum, sumin, rows, flags & 1, flags & 2, flags & 4).succeeded);
          EXPECT_FALSE(trace.lines().empty());
        }
        EXPECT_TRUE(Tensor::equal(plain, traced)) << kxtl::getElementTypeName(out) << " "
                                                  << kxtl::getElementTypeName(suminType) << " flags " << flags;
      }
    }
  }
}

// Encodes [channels, 6] rows into the given number of words per row. A failed encoding is reported
// as a test failure, but the tensor is returned all the same.
Tensor encode(const Tensor &decoded, long words) {
  Tensor encoded = filled<std::int64_t>({decoded.shape[0], words}, ElementType::si64, 0);
  EXPECT_TRUE(EncodeQuantInfo(encoded, decoded).succeeded);
  return encoded;
}

// Every element reads its channel's row: fout laid over the rows' bytes
// gives what it gives beside a separate copy of them.
TEST(ConvPP, FoutOverQuantInfoAsSeparateBuffers) {
  // The four si32 outputs cover bytes 0 to 15, which are row 0's bias and suminScale. Elements
  // [0,0] and [0,1] land on the bias that [1,0] still needs, so the rows have to be read before
  // the first write.
  const Tensor rows = si64({2, 6}, {-5, 100, -3, 4, 20000, 10, 7, 200, 2, 1, 16384, 9});
  const Tensor psum = si32({2, 2}, {100000, -3000, 50, 77777});
  Tensor apart = overBytesOf(copyOfBytes(rows), {2, 2}, ElementType::si32);
  // This run works on two copies and comes first, because the overlaid run below overwrites the
  // bytes of rows.
  ASSERT_TRUE(ConvPP(apart, psum, absent(), copyOfBytes(rows), true, true, false).succeeded);
  Tensor over = overBytesOf(rows, {2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvPP(over, psum, absent(), rows, true, true, false).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(over), valuesOf<std::int32_t>(apart));
}

TEST(ConvPPEncoded, DecodesThenPostProcesses) {
  const Tensor rows = si64({2, 6}, {-5, 100, -3, 4, 20000, 10, 7, 200, 2, 1, 16384, 9});
  const Tensor psum = si32({2, 2}, {100000, -3000, 50, 77777});
  const Tensor sumin = si8({2, 2}, {-100, 20, 3, 127});
  Tensor expected = si16({2, 2}, {}), actual = si16({2, 2}, {});
  // The reference comes from the decoded rows, so equality also requires encoding and decoding to
  // preserve the fields that post-processing uses.
  ASSERT_TRUE(ConvPP(expected, psum, sumin, rows, true, true, false).succeeded);
  ASSERT_TRUE(ConvPPEncoded(actual, psum, sumin, encode(rows, 2), true, true, false).succeeded);
  EXPECT_TRUE(Tensor::equal(expected, actual));
}

TEST(ConvPPEncoded, SuminWidthChoosesTheWordRead) {
  // Two-word encoding with a 32-bit sumin: the shift mode (0) is used and
  // the sumin part is not, so the sumin enters unscaled and unshifted.
  const Tensor rows = si64({1, 6}, {0, 100, -3, 0, 0, 0});
  Tensor fout = si32({1, 1}, {});
  ASSERT_TRUE(ConvPPEncoded(fout, si32({1, 1}, {1}), si32({1, 1}, {40}), encode(rows, 2), false, false, false).succeeded);
  // 1 + 40 = 41. If the row's shift of -3 were applied, the sum-in would enter as 40 << 3 = 320.
  EXPECT_EQ(valuesOf<std::int32_t>(fout)[0], 41);
}

TEST(ConvPPEncoded, DecodeFailureComesBackUnchanged) {
  Tensor fout = si32({1, 1}, {5});
  TraceAt trace({0, 0});
  // Three words per row match neither encoding, so decoding fails before post-processing starts.
  // The caller gets the decoder's message, the trace point stays as set and fout keeps its 5.
  const kxtl::LogicalResult result =
      ConvPPEncoded(fout, si32({1, 1}, {1}), absent(), si64({1, 3}, {0, 0, 0}), false, false, false);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "encode tensor axis -1 must be either 1 or 2");
  EXPECT_EQ(kxtl::Context::get().getTracePoint().vec(), (std::vector<long>{0, 0}));
  EXPECT_EQ(valuesOf<std::int32_t>(fout)[0], 5);
}

// Records the library's trace point at every line written, as another
// kernel running meanwhile would see it.
class TracePointWitness : public spdlog::sinks::base_sink<std::mutex> {
public:
  // Both lists grow together: seen[i] is the trace point at the moment messages[i] was written.
  std::vector<std::vector<long>> seen;
  std::vector<std::string> messages;

protected:
  // base_sink calls this with its mutex held. The payload is only a view of the logger's text, so
  // it is copied into a string that outlives the call.
  void sink_it_(const spdlog::details::log_msg &message) override {
    seen.push_back(kxtl::Context::get().getTracePoint().vec());
    messages.emplace_back(message.payload.data(), message.payload.size());
  }
  void flush_() override {}
};

TEST(ConvPPEncoded, TheLibraryTracePointIsNeverChanged) {
  // Channel 1 alone has a sum-in shift, 8 to the right. The sum-in of 256 at [0,1,1] therefore
  // enters as 1 and turns psum 5 into 6, while the other elements pass through unchanged.
  const Tensor rows = si64({3, 6}, {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Encoding is done before the witness and the trace point are in place, so the first line
  // recorded is the decoder's.
  const Tensor encoded = encode(rows, 1);
  auto witness = std::make_shared<TracePointWitness>();
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("witness", witness));
  kxtl::Context::get().setTracePoint({0, 1, 1});
  Tensor fout = si32({1, 2, 3}, {});
  const kxtl::LogicalResult result =
      ConvPPEncoded(fout, si32({1, 2, 3}, {1, 2, 3, 4, 5, 6}), si32({1, 2, 3}, {0, 0, 0, 0, 256, 0}), encoded, false,
                    false, false);
  // The trace point and the logger are put back before the first ASSERT, which returns from the
  // test on failure and would leave the witness installed for the tests that follow.
  kxtl::Context::get().setTracePoint({});
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(valuesOf<std::int32_t>(fout), (std::vector<std::int32_t>{1, 2, 3, 4, 6, 6}));
  // The decoder traced channel 1, the post-processing element [0,1,1].
  ASSERT_FALSE(witness->messages.empty());
  // The decoder's coordinates are channel and word, [1,0], while the library's point names a
  // rank-3 element. The traced channel is that point's last coordinate.
  EXPECT_EQ(witness->messages.front(), "commonPart = quantInfo[1,0] // 18014398509481984");
  EXPECT_EQ(witness->messages.back(), "fout[0,1,1] = clamp(psum64) // 6");
  // Every line, the decoder's included, must have been written while the library's point was still
  // [0,1,1]; setting it to the decoder's coordinates for a moment would fail here.
  for (const std::vector<long> &point : witness->seen)
    EXPECT_EQ(point, (std::vector<long>{0, 1, 1}));
}

} // namespace
