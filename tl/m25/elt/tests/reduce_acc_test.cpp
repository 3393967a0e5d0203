// The binary reduce-accumulate and the channel sum: worked examples, the
// refusals in check order, the numpy cases and traced against untraced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output_over_input.h"
#include "reduce_test_support.h"

namespace {

using elttest::channelZero;
using elttest::output;
using elttest::outputValues;
using elttest::sentinel;
using elttest::withoutData;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::RoundMode;
using kxtl::Tensor;
using kxtl::m25::intrinsic::BinaryReduceAccFunc;
using kxtl::m25::intrinsic::EltBinaryReduceAcc;
using kxtl::m25::intrinsic::EltReduceSum;
using m25test::absent;
using m25test::si16;
using m25test::si32;
using m25test::si8;

using Lines = std::vector<std::string>;

// Checks two reductions that add up the channels on the last axis at each n, h, w position: one
// over products or absolute differences of lhs and rhs, the other over fin alone. A sum starts
// from psum, or from 0 when psum is absent, then is shifted with rounding, clamped if asked and
// stored in channel 0 of fout. The tests follow this path through its trace lines, single values,
// an output laid over an input, refusals, and fixture cases run with and without a trace point.
TEST(EltReduceTrace, BinaryReduceAccLogsTheSixStepsOfTheMatchingPosition) {
  // Positions (0, 1, 0..2); only (0, 1, 2) holds the example's operands.
  Tensor lhs = si8({1, 2, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5});
  Tensor rhs = si8({1, 2, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, 1});
  Tensor psum = si32({1, 2, 3, 1}, {0, 0, 0, 0, 0, 10});
  Tensor fout = output(ElementType::si8, {1, 2, 3, 1});
  Lines lines;
  {
    // The point is flat position 1 * 3 + 2 = 5, so its channels are values 10 and 11 of lhs and
    // rhs, and its start is the last psum value.
    m25test::TraceAt trace({0, 1, 2, 0});
    ASSERT_TRUE(
        EltBinaryReduceAcc(fout, psum, lhs, rhs, BinaryReduceAccFunc::MUL_ACC, RoundMode::ROUND, true, 2).succeeded);
    lines = trace.lines();
  }
  // The sum is 10 - 6 + 5 = 9, and ROUND by 2 adds half first: (9 + 2) >> 2 = 2.
  EXPECT_EQ(lines, (Lines{"psum32 = psum[0,1,2,0] // 10", "psum32 += lhs[0,1,2,0] * rhs[0,1,2,0] // 10 += 3 * -2 -> 4",
                          "psum32 += lhs[0,1,2,1] * rhs[0,1,2,1] // 4 += 5 * 1 -> 9", "psum >>round= 2 // 2",
                          "psum = clamp8(psum) // 2", "fout[0,1,2,0] = psum32 // 2"}));
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 2}));
}

TEST(EltReduceTrace, AbsDiffWithoutPsumAndAnUnknownModeNamesItsSteps) {
  Tensor lhs = si8({1, 1, 1, 1}, {-128});
  Tensor rhs = si8({1, 1, 1, 1}, {127});
  Tensor fout = output(ElementType::si32, {1, 1, 1, 1});
  Lines lines;
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(
        EltBinaryReduceAcc(fout, absent(), lhs, rhs, BinaryReduceAccFunc::ABS_DIFF_ACC, RoundMode::EVEN, true, 3)
            .succeeded);
    lines = trace.lines();
  }
  // -128 - 127 is -255, so the difference needs more than 8 bits before its absolute value is
  // taken. Without psum the loading line is missing and the sum starts at 0. EVEN is logged as
  // unknown and leaves 255 unshifted despite the shift of 3.
  EXPECT_EQ(lines, (Lines{"psum32 += abs(lhs[0,0,0,0] - rhs[0,0,0,0]) // 0 += abs(-128 - 127) -> 255",
                          "psum >>unknown= 3 // 255", "psum = clamp32(psum) // 255", "fout[0,0,0,0] = psum32 // 255"}));
}

TEST(EltReduceTrace, ReduceSumLogsTheSixStepsOfTheMatchingPosition) {
  Tensor fin = si8({1, 2, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, -4});
  Tensor psum = si32({1, 2, 3, 1}, {0, 0, 0, 0, 0, 10});
  Tensor fout = output(ElementType::si8, {1, 2, 3, 1});
  Lines lines;
  {
    m25test::TraceAt trace({0, 1, 2, 0});
    ASSERT_TRUE(EltReduceSum(fout, psum, fin, RoundMode::ROUND, true, 1).succeeded);
    lines = trace.lines();
  }
  // 10 + 3 - 4 is 9, and (9 + 1) >> 1 is 5. The last line says psum where the binary call says
  // psum32.
  EXPECT_EQ(lines, (Lines{"psum32 = psum[0,1,2,0] // 10", "psum32 += fin[0,1,2,0] // 10 += 3 -> 13",
                          "psum32 += fin[0,1,2,1] // 13 += -4 -> 9", "psum >>round= 1 // 5", "psum = clamp8(psum) // 5",
                          "fout[0,1,2,0] = psum // 5"}));
}

TEST(EltReduceTrace, APointOfAnotherLengthOrChannelLogsNothing) {
  Tensor fin = si16({1, 1, 2, 2}, {1, 2, 3, 4});
  // Three parts are too few and five too many, while the four-part point names channel 1 and the
  // sums are logged under channel 0.
  for (const std::vector<long> &point : {std::vector<long>{0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0, 0}}) {
    Tensor fout = output(ElementType::si16, {1, 1, 2, 1});
    m25test::TraceAt trace(point);
    ASSERT_TRUE(EltReduceSum(fout, absent(), fin, RoundMode::FLOOR, false, 0).succeeded);
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // line to show.
    EXPECT_TRUE(trace.lines().empty()) << trace.lines().front();
    EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{3, 7}));
  }
}

// One position: a channel sum from start through fin's channels.
struct SumCase {
  const char *what;
  ElementType foutType;
  // Becomes the single value of psum.
  std::int32_t start;
  std::vector<int> channels;
  RoundMode mode;
  bool clamp;
  // Its low five bits count: 33 & 31 is 1, and 7 >> 1 is 3.
  unsigned shift;
  // 64 bits wide so that results of the three output types compare as one type.
  std::int64_t expected;
};

TEST(EltReduceSumValues, EdgeCasesOfTheShiftClampAndStore) {
  // ROUND adds half before an arithmetic shift: (5 + 1) >> 1 = 3, (-5 + 1) >> 1 = -2 and (6 + 2)
  // >> 2 = 2. Without clamp the store keeps the low bits, as in 200 - 256 = -56 and 40000 - 65536
  // = -25536. Channels are added modulo 2^32, so 2147483647 + 1 becomes -2147483648.
  const SumCase cases[] = {
      {"shift 32 acts as 0", ElementType::si32, 7, {}, RoundMode::FLOOR, false, 32, 7},
      {"shift 33 acts as 1", ElementType::si32, 7, {}, RoundMode::FLOOR, false, 33, 3},
      {"5 >> 1 floor", ElementType::si32, 5, {}, RoundMode::FLOOR, false, 1, 2},
      {"5 >> 1 round", ElementType::si32, 5, {}, RoundMode::ROUND, false, 1, 3},
      {"5 >> 1 ceil", ElementType::si32, 5, {}, RoundMode::CEIL, false, 1, 3},
      {"-5 >> 1 floor", ElementType::si32, -5, {}, RoundMode::FLOOR, false, 1, -3},
      {"-5 >> 1 round", ElementType::si32, -5, {}, RoundMode::ROUND, false, 1, -2},
      {"-5 >> 1 ceil", ElementType::si32, -5, {}, RoundMode::CEIL, false, 1, -2},
      {"6 >> 2 floor", ElementType::si32, 6, {}, RoundMode::FLOOR, false, 2, 1},
      {"6 >> 2 round", ElementType::si32, 6, {}, RoundMode::ROUND, false, 2, 2},
      {"6 >> 2 ceil", ElementType::si32, 6, {}, RoundMode::CEIL, false, 2, 2},
      {"round by 0 keeps the sum", ElementType::si32, -5, {}, RoundMode::ROUND, false, 0, -5},
      {"ceil by 0 keeps the sum", ElementType::si32, -5, {}, RoundMode::CEIL, false, 0, -5},
      {"even ignores the shift", ElementType::si32, 40, {}, RoundMode::EVEN, false, 3, 40},
      {"ninf ignores the shift", ElementType::si32, 40, {}, RoundMode::NINF, false, 3, 40},
      {"code 7 ignores the shift", ElementType::si32, 40, {}, static_cast<RoundMode>(7), false, 3, 40},
      {"200 into si8 wraps", ElementType::si8, 200, {}, RoundMode::FLOOR, false, 0, -56},
      {"200 into si8 saturates", ElementType::si8, 200, {}, RoundMode::FLOOR, true, 0, 127},
      {"40000 into si16 wraps", ElementType::si16, 40000, {}, RoundMode::FLOOR, false, 0, -25536},
      {"-40000 into si16 saturates", ElementType::si16, -40000, {}, RoundMode::FLOOR, true, 0, -32768},
      {"si32 clamp changes nothing", ElementType::si32, 2147483647, {}, RoundMode::FLOOR, true, 0, 2147483647},
      {"the sum wraps at 32 bits", ElementType::si32, 2147483647, {1}, RoundMode::FLOOR, false, 0, -2147483648LL},
      {"channels add onto psum", ElementType::si16, 100, {-3, 20, 7}, RoundMode::FLOOR, false, 0, 124},
  };
  for (const SumCase &c : cases) {
    const long channels = static_cast<long>(c.channels.size());
    // With no channels listed the last extent is 0, and the start alone goes through shift, clamp
    // and store.
    Tensor fin = si8({1, 1, 1, channels}, c.channels);
    Tensor psum = si32({1, 1, 1, 1}, {c.start});
    Tensor fout = output(c.foutType, {1, 1, 1, 2});
    ASSERT_TRUE(EltReduceSum(fout, psum, fin, c.mode, c.clamp, c.shift).succeeded) << c.what;
    // Channel 1 of fout is never written.
    EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{c.expected, sentinel})) << c.what;
  }
}

TEST(EltBinaryReduceAccValues, EmptyChannelsStoreTheStartAndAbsentPsumIsZero) {
  Tensor empty = si8({1, 1, 2, 0}, {});
  Tensor psum = si32({1, 1, 2, 1}, {9, -300});
  Tensor fout = output(ElementType::si8, {1, 1, 2, 1});
  ASSERT_TRUE(
      EltBinaryReduceAcc(fout, psum, empty, empty, BinaryReduceAccFunc::MUL_ACC, RoundMode::FLOOR, true, 0).succeeded);
  // Rows without channels are still stored: 9 stays and -300 clamps to -128.
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{9, -128}));
  // Reuses fout, whose 9 and -128 must give way to zeros, so a call that skipped empty rows would
  // be noticed.
  ASSERT_TRUE(EltBinaryReduceAcc(fout, absent(), empty, empty, BinaryReduceAccFunc::MUL_ACC, RoundMode::FLOOR, true, 0)
                  .succeeded);
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{0, 0}));
}

TEST(EltBinaryReduceAccValues, AnyNonZeroFuncTakesAbsoluteDifferences) {
  Tensor lhs = si8({1, 1, 1, 2}, {-128, 5});
  Tensor rhs = si8({1, 1, 1, 2}, {127, 9});
  Tensor fout = output(ElementType::si32, {1, 1, 1, 1});
  ASSERT_TRUE(
      EltBinaryReduceAcc(fout, absent(), lhs, rhs, static_cast<BinaryReduceAccFunc>(7), RoundMode::FLOOR, false, 0)
          .succeeded);
  // |-128 - 127| + |5 - 9| is 255 + 4 = 259, where products would give -16256 + 45 = -16211.
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{259}));
}

TEST(EltBinaryReduceAccValues, RowsWhoseChannelsAreNotPackedAreReadInOrder) {
  Tensor lhs = elttest::spreadChannels<std::int8_t>(si8({1, 1, 2, 3}, {1, 2, 3, -4, 5, -6}));
  Tensor rhs = elttest::spreadChannels<std::int8_t>(si8({1, 1, 2, 3}, {7, 8, 9, 1, 1, 1}));
  Tensor fin = elttest::spreadChannels<std::int16_t>(si16({1, 1, 2, 3}, {1000, -2, 3, 4, 5, 6}));
  Tensor fout = output(ElementType::si32, {1, 1, 2, 1});
  ASSERT_TRUE(
      EltBinaryReduceAcc(fout, absent(), lhs, rhs, BinaryReduceAccFunc::MUL_ACC, RoundMode::FLOOR, false, 0).succeeded);
  // 7 + 16 + 27 = 50 and -4 + 5 - 6 = -5, the same sums that packed rows give.
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{50, -5}));
  ASSERT_TRUE(EltReduceSum(fout, absent(), fin, RoundMode::FLOOR, false, 0).succeeded);
  EXPECT_EQ(outputValues(fout), (std::vector<std::int64_t>{1001, 15}));
}

struct RefusalCase {
  const char *message;
  // The EltReduceSum cases put fin in lhs and leave rhs empty, so both refusal tests share this
  // type.
  Tensor fout, psum, lhs, rhs;
};

// An si32 fout one element after an si8 input's first, in its buffer: each
// position's sum lands on the channels of the positions after it, which are
// still read as given.
TEST(EltBinaryReduceAccValues, AnOutputAnElementAfterAnInputGivesTheSeparateResult) {
  // Position p reads bytes 2p and 2p + 1 of an input, while its result goes to bytes 4p + 4 to 4p
  // + 7. Storing position 0 at once would overwrite the channels of positions 2 and 3 before they
  // are read.
  const Tensor lhs = si8({1, 1, 6, 2}, {1, 9, 4, 7, 2, 8, -128, 5, 3, 6, 6, -2});
  const Tensor rhs = si8({1, 1, 6, 2}, {3, 2, 1, 7, 9, 8, -127, 4, 3, 2, 1, -16});
  const Tensor fout = output(ElementType::si32, {1, 1, 6, 1});
  {
    SCOPED_TRACE("EltReduceSum");
    // Inputs are counted after the output, with the absent psum as input 0, so input 1 is fin. The
    // shift of 4 bytes is one si32 element.
    kxtl::test::expectOutputOverInputAsApart(
        [](std::vector<Tensor> &t) { return EltReduceSum(t[0], t[1], t[2], RoundMode::ROUND, true, 0); },
        {fout, absent(), lhs}, 1, 4);
  }
  SCOPED_TRACE("EltBinaryReduceAcc");
  // Input 2 is rhs here, so fout overlaps rhs while lhs keeps its own storage.
  kxtl::test::expectOutputOverInputAsApart(
      [](std::vector<Tensor> &t) {
        return EltBinaryReduceAcc(t[0], t[1], t[2], t[3], BinaryReduceAccFunc::MUL_ACC, RoundMode::ROUND, true, 0);
      },
      {fout, absent(), lhs, rhs}, 2, 4);
}

TEST(EltBinaryReduceAccRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor ok = si8({1, 1, 2, 3}, {});
  const Tensor okOut = output(ElementType::si8, {1, 1, 2, 1});
  // An absent lhs passes the rank test when the other two agree, whereas a valid rank-0 rhs fails
  // it. The f32 outputs have no data either, yet their type is reported, so the data test has to
  // come after the type tests.
  const std::vector<RefusalCase> cases = {
      // The rank test runs before the validity test.
      {"fout ,lhs and rhs should have same rank", output(ElementType::si8, {1, 2, 1}), absent(), absent(), ok},
      {"fout ,lhs and rhs should have same rank", okOut, absent(), ok, si8({}, {1})},
      {"fout ,lhs and rhs must be valid", okOut, absent(), absent(), ok},
      {"n,h,w of fin and fout must be identical", okOut, absent(), ok, si8({1, 2, 2, 3}, {})},
      // The operand types are tested before fout's.
      {"type of lhs and rhs must are all si8", withoutData(ElementType::f32, {1, 1, 2, 1}), absent(), ok,
       m25test::tensorOf<std::uint8_t>({1, 1, 2, 3}, ElementType::ui8, {})},
      {"unknown element type: f32", withoutData(ElementType::f32, {1, 1, 2, 1}), absent(), ok, ok},
      {"unknown element type: si16", okOut, si16({1, 1, 2, 1}, {}), ok, ok},
      {"lhs and rhs must have the same channels", okOut, absent(), ok, si8({1, 1, 2, 2}, {})},
      {"psum must have the rank and the n,h,w of fin", okOut, si32({1, 1, 2}, {}), ok, ok},
      {"psum must have the rank and the n,h,w of fin", okOut, si32({1, 1, 1, 1}, {}), ok, ok},
      {"last axis of fout and psum must not be empty", output(ElementType::si8, {1, 1, 2, 0}), absent(), ok, ok},
      {"last axis of fout and psum must not be empty", okOut, si32({1, 1, 2, 0}, {}), ok, ok},
      {"fout, psum and the inputs must hold data", withoutData(ElementType::si8, {1, 1, 2, 1}), absent(), ok, ok},
      {"fout, psum and the inputs must hold data", okOut, absent(), ok, withoutData(ElementType::si8, {1, 1, 2, 3})},
  };
  elttest::expectRefusals(cases, [](Tensor &fout, const RefusalCase &c) {
    return EltBinaryReduceAcc(fout, c.psum, c.lhs, c.rhs, BinaryReduceAccFunc::MUL_ACC, RoundMode::FLOOR, false, 0);
  });
}

TEST(EltReduceSumRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor fin = si8({1, 2, 3, 16}, {});
  const Tensor fout = output(ElementType::si8, {1, 2, 3, 1});
  // fout's w axis unknown: psum's extent becomes the reference.
  const Tensor unknownW = withoutData(ElementType::si8, {1, 2, -1, 1});
  // An absent fout beside a rank-3 fin counts as a rank fault, and the validity message appears
  // when both are absent. An si16 psum is refused, although si16 is accepted for fin and fout.
  const std::vector<RefusalCase> cases = {
      {"fout and lhs should have same rank.", output(ElementType::si8, {1, 2, 3}), absent(), fin, {}},
      {"fout and lhs should have same rank.", absent(), absent(), si8({2, 3, 16}, {}), {}},
      {"fout and lhs should have same rank.", si8({}, {1}), absent(), fin, {}},
      {"fout and fin must be valid.", absent(), absent(), absent(), {}},
      {"n,h,w of fin and fout must be identical", fout, absent(), si8({1, 2, 4, 16}, {}), {}},
      {"n,h,w of fin and fout must be identical", unknownW, si32({1, 2, 3, 1}, {}), si8({1, 2, 4, 8}, {}), {}},
      {"unknown element type: si16", fout, si16({1, 2, 3, 1}, {}), fin, {}},
      {"unknown element type: f32", withoutData(ElementType::f32, {1, 2, 3, 1}), absent(), fin, {}},
      {"unknown element type: si32", fout, absent(), si32({1, 2, 3, 16}, {}), {}},
      {"psum must have the rank and the n,h,w of fin", fout, si32({1, 2, 3}, {}), fin, {}},
      {"last axis of fout and psum must not be empty", output(ElementType::si8, {1, 2, 3, 0}), absent(), fin, {}},
      {"last axis of fout and psum must not be empty", fout, si32({1, 2, 3, 0}, {}), fin, {}},
      // Without psum the unknown axis is compared with nothing; such a fout
      // holds no elements to write.
      {"fout, psum and the inputs must hold data", unknownW, absent(), si8({1, 2, 4, 8}, {}), {}},
      {"fout, psum and the inputs must hold data", fout, absent(), withoutData(ElementType::si8, {1, 2, 3, 16}), {}},
  };
  elttest::expectRefusals(cases, [](Tensor &out, const RefusalCase &c) {
    return EltReduceSum(out, c.psum, c.lhs, RoundMode::FLOOR, false, 0);
  });
  // Here fin has 16 channels and fout has 1. The call gets a copy because fout is const.
  Tensor passing = fout;
  EXPECT_TRUE(EltReduceSum(passing, absent(), fin, RoundMode::FLOOR, false, 0).succeeded)
      << "the channel axis is never compared";
}

struct FixtureCase {
  // Selects the call: sum runs EltReduceSum, mul the product form, and other text the absolute
  // differences.
  const char *op;
  // Read for sums alone, where 8 means si8 and other values si16. The binary call gets si8
  // operands regardless.
  int finBits;
  int foutBits;
  // When false, psum is passed as absent and the values listed in psum are ignored.
  bool hasPsum;
  int mode;
  bool clamp;
  unsigned shift;
  // The extents of the operands, channels last. The first three also shape psum and fout, so there
  // must be at least three.
  std::vector<long> shape;
  std::vector<int> lhs;
  std::vector<int> rhs;
  std::vector<std::int32_t> psum;
  std::vector<std::int64_t> expected;
};

const FixtureCase fixtureCases[] = {
#include "fixtures/reduce_acc_fixture.inc"
};

// Widths other than 8 and 16 map to si32.
ElementType outputType(int bits) {
  return bits == 8 ? ElementType::si8 : (bits == 16 ? ElementType::si16 : ElementType::si32);
}

// Runs one numpy case, untraced or traced at a point that matches nothing.
std::vector<std::int64_t> runFixtureCase(const FixtureCase &c, bool traced) {
  const std::vector<long> leading(c.shape.begin(), c.shape.begin() + 3);
  std::vector<long> outShape = leading;
  // fout gets two channels while psum gets one, so a store has to advance by fout's own channel
  // extent to reach the next position.
  outShape.push_back(2);
  Tensor fout = output(outputType(c.foutBits), outShape);
  std::vector<long> psumShape = leading;
  psumShape.push_back(1);
  const Tensor psum = c.hasPsum ? si32(psumShape, c.psum) : absent();
  const auto mode = static_cast<RoundMode>(c.mode);
  std::vector<long> point;
  if (traced)
    point = {0, 0, 0, 1};
  m25test::TraceAt trace(point);
  LogicalResult result;
  if (std::string(c.op) == "sum") {
    const Tensor fin = c.finBits == 8 ? si8(c.shape, c.lhs) : si16(c.shape, c.lhs);
    result = EltReduceSum(fout, psum, fin, mode, c.clamp, c.shift);
  } else {
    const auto func = std::string(c.op) == "mul" ? BinaryReduceAccFunc::MUL_ACC : BinaryReduceAccFunc::ABS_DIFF_ACC;
    result = EltBinaryReduceAcc(fout, psum, si8(c.shape, c.lhs), si8(c.shape, c.rhs), func, mode, c.clamp, c.shift);
  }
  EXPECT_TRUE(result.succeeded) << result.message;
  // Holds for both runs: the untraced point is empty, and the traced one names channel 1, which no
  // stored sum is logged under.
  EXPECT_TRUE(trace.lines().empty());
  return channelZero(fout);
}

TEST(EltReduceNumpy, CasesMatchAndTracedEqualsUntraced) {
  for (std::size_t i = 0; i < std::size(fixtureCases); ++i) {
    const FixtureCase &c = fixtureCases[i];
    // Both runs are held to the same expected values, so a trace point that changed a result would
    // be noticed.
    EXPECT_EQ(runFixtureCase(c, false), c.expected) << "case " << i << " " << c.op;
    EXPECT_EQ(runFixtureCase(c, true), c.expected) << "traced case " << i << " " << c.op;
  }
}

} // namespace
