// The channel max reduction: the worked examples, the packed partial
// result, the refusals in check order, the numpy cases and the traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_over_input.h"
#include "reduce_test_support.h"

namespace {

using elttest::output;
using elttest::outputValues;
using elttest::sentinel;
using elttest::withoutData;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m25::intrinsic::EltReduceMax;
using kxtl::m25::intrinsic::ReduceMaxFunc;
using m25test::absent;
using m25test::si16;
using m25test::si32;
using m25test::si8;

using Lines = std::vector<std::string>;
using Values = std::vector<std::int64_t>;

// Calls EltReduceMax on small tensors and compares fout, the log lines or the refusal message with
// literal expectations. A case supplies fin, an optional si32 psum word for each position, the
// function and startC. The call writes into an fout prefilled with the sentinel, so a channel it
// leaves alone shows up in the comparison. Trace tests keep a TraceAt object alive around the call
// and read its lines. The last test turns included fixture rows into the same kind of expectation.
constexpr auto value = ReduceMaxFunc::VALUE;
constexpr auto index = ReduceMaxFunc::INDEX;
constexpr auto both = ReduceMaxFunc::INDEX_AND_VALUE;

struct MaxCase {
  const char *what;
  Tensor fin;
  ElementType foutType;
  // Held in 64 bits so that a word with its top bit set, such as 0x80000001, stays positive and
  // distinct from the -1 marker; the loop narrows it to 32 bits when it builds psum.
  std::int64_t word; // -1: no partial result
  ReduceMaxFunc func;
  std::int64_t startC;
  Values expected; // fout's three channels of the one position
};

// A word's low 16 bits are the index, and the value above them is as wide as fin's type:
// 0x12FE0003 yields 0xFE = -2 for si8 and 0x12FE = 4862 for si16. Inputs with zero channels make
// the unpacked word itself the result.
TEST(EltReduceMaxValues, EdgeCasesOfTheUpdateThePackedWordAndTheStore) {
  // The running maximum starts at the smallest value of fin's type with index startC, or at the
  // unpacked psum word, and a channel must be strictly larger to replace it. So three -128
  // channels keep index 6, and 0x00050009 (value 5, index 9) survives channels 5, 5 but yields to
  // 5, 6, 6 with index 20 + 1 = 21. The store keeps the low bits: 300 - 256 = 44, 200 - 256 = -56,
  // 70000 - 65536 = 4464.
  const std::vector<MaxCase> cases = {
      {"the first 7 wins", si8({1, 1, 1, 4}, {3, 7, 7, 1}), ElementType::si8, -1, both, 10, {11, 7, sentinel}},
      {"value alone", si8({1, 1, 1, 4}, {3, 7, 7, 1}), ElementType::si8, -1, value, 10, {7, sentinel, sentinel}},
      {"index alone", si8({1, 1, 1, 4}, {3, 7, 7, 1}), ElementType::si8, -1, index, 10, {11, sentinel, sentinel}},
      {"all at the si8 minimum",
       si8({1, 1, 1, 3}, {-128, -128, -128}),
       ElementType::si16,
       -1,
       both,
       6,
       {6, -128, sentinel}},
      {"all at the si16 minimum",
       si16({1, 1, 1, 2}, {-32768, -32768}),
       ElementType::si16,
       -1,
       both,
       6,
       {6, -32768, sentinel}},
      {"si8 word ignores bits 31..24",
       si8({1, 1, 1, 0}, {}),
       ElementType::si16,
       0x12FE0003,
       both,
       0,
       {3, -2, sentinel}},
      {"si16 word takes bits 31..16",
       si16({1, 1, 1, 0}, {}),
       ElementType::si16,
       0x12FE0003,
       both,
       0,
       {3, 4862, sentinel}},
      {"si8 word 0x7F800003", si8({1, 1, 1, 0}, {}), ElementType::si16, 0x7F800003, both, 0, {3, -128, sentinel}},
      {"si16 word 0x80000001", si16({1, 1, 1, 0}, {}), ElementType::si16, 0x80000001, both, 0, {1, -32768, sentinel}},
      {"an equal partial value keeps its index",
       si8({1, 1, 1, 2}, {5, 5}),
       ElementType::si16,
       0x00050009,
       both,
       20,
       {9, 5, sentinel}},
      {"a larger channel takes over",
       si8({1, 1, 1, 3}, {5, 6, 6}),
       ElementType::si16,
       0x00050009,
       both,
       20,
       {21, 6, sentinel}},
      {"no channels write the start",
       si8({1, 1, 1, 0}, {}),
       ElementType::si16,
       -1,
       both,
       70000,
       {70000 - 65536, -128, sentinel}},
      {"300 into si8 is 44", si16({1, 1, 1, 2}, {300, 2}), ElementType::si8, -1, value, 0, {44, sentinel, sentinel}},
      {"index 200 into si8 is -56",
       si8({1, 1, 1, 1}, {1}),
       ElementType::si8,
       -1,
       index,
       200,
       {-56, sentinel, sentinel}},
      {"index 300 into si8 is 44", si8({1, 1, 1, 1}, {1}), ElementType::si8, -1, index, 300, {44, sentinel, sentinel}},
      {"value 200 into si8 is -56",
       si16({1, 1, 1, 1}, {200}),
       ElementType::si8,
       0x00010000,
       value,
       0,
       {-56, sentinel, sentinel}},
      {"startC -1", si8({1, 1, 1, 2}, {4, 3}), ElementType::si8, -1, index, -1, {-1, sentinel, sentinel}},
  };
  for (const MaxCase &c : cases) {
    // Three channels although at most two are written, so a write past the result would change the
    // last sentinel.
    Tensor fout = output(c.foutType, {1, 1, 1, 3});
    const Tensor psum = c.word < 0 ? absent() : si32({1, 1, 1, 1}, {static_cast<std::int32_t>(c.word)});
    const LogicalResult result = EltReduceMax(fout, psum, c.fin, c.func, c.startC);
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(outputValues(fout), c.expected) << c.what;
  }
}

TEST(EltReduceMaxValues, ARankOneInputIsOnePositionAndSpreadRowsAreCopied) {
  // In {1, 9, 2, 9} the first 9 wins, giving index 1 and value 9; a rank-one fout holds just those
  // two channels.
  Tensor fout = output(ElementType::si8, {2});
  ASSERT_TRUE(EltReduceMax(fout, absent(), si8({4}, {1, 9, 2, 9}), both, 0).succeeded);
  EXPECT_EQ(outputValues(fout), (Values{1, 9}));

  // Here neither tensor has packed rows, so results must also land at fout's own stride. Both
  // input rows, {1, 5, 3} and {-9, -2, -8}, have their maximum at channel 1.
  Tensor spread = elttest::spreadChannels<std::int8_t>(output(ElementType::si8, {1, 1, 2, 2}));
  const Tensor fin = elttest::spreadChannels<std::int8_t>(si8({1, 1, 2, 3}, {1, 5, 3, -9, -2, -8}));
  ASSERT_TRUE(EltReduceMax(spread, absent(), fin, both, 0).succeeded);
  EXPECT_EQ(outputValues(spread), (Values{1, 5, 1, -2}));
}

// An si16 fout one element after an si8 fin's first, in its buffer: each
// position's index and value land on the next position's channels, which
// are still read as given.
TEST(EltReduceMaxValues, AnOutputAnElementAfterFinGivesTheSeparateResult) {
  // A position reads three one-byte channels but writes two two-byte ones, so in a shared buffer
  // writing runs ahead of reading. The four results are (1, 9), (2, 8), (1, 5) and (0, 6).
  const Tensor fin = si8({1, 1, 4, 3}, {1, 9, 4, 7, 2, 8, -128, 5, 3, 6, 6, -2});
  kxtl::test::expectOutputOverInputAsApart(
      [](std::vector<Tensor> &t) { return EltReduceMax(t[0], t[1], t[2], both, 0); },
      {output(ElementType::si16, {1, 1, 4, 2}), absent(), fin}, 1, 2);
}

// The traced position (0,1,1) holds channels 4 and -3 and startC is 2, so without psum the result
// is index 2 and value 4. With the word 0x00050007, value 5 beats both channels and index 7 stays.
TEST(EltReduceMaxTrace, WithoutAndWithAPackedPartialResult) {
  const Tensor fin = si8({1, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 4, -3});
  struct TraceCase {
    Tensor psum;
    std::vector<long> point;
    ReduceMaxFunc func;
    Lines lines;
  };
  // A point selects a position through channel 0 of fout: one ending in channel 3, or one with
  // three coordinates, logs nothing. The function changes just the closing fout lines; index alone
  // still logs the max of each channel.
  const std::vector<TraceCase> cases = {
      {absent(),
       {0, 1, 1, 0},
       both,
       {"val = max(vi[0,1,1,0], val) // 4", "val = max(vi[0,1,1,1], val) // 4", "fout[0,1,1,0] = arg // 2",
        "fout[0,1,1,1] = val // 4"}},
      {absent(),
       {0, 1, 1, 0},
       value,
       {"val = max(vi[0,1,1,0], val) // 4", "val = max(vi[0,1,1,1], val) // 4", "fout[0,1,1,0] = val // 4"}},
      {si32({1, 2, 2, 1}, {0, 0, 0, 0x00050007}),
       {0, 1, 1, 0},
       index,
       {"arg = psum[0,1,1,0][15:0] // 7", "val = psum[0,1,1,0][23:16] // 5", "val = max(vi[0,1,1,0], val) // 5",
        "val = max(vi[0,1,1,1], val) // 5", "fout[0,1,1,0] = arg // 7"}},
      {absent(), {0, 1, 1, 3}, both, {}},
      {si32({1, 2, 2, 1}, {}), {0, 1, 1}, both, {}},
  };
  for (const TraceCase &c : cases) {
    Tensor fout = output(ElementType::si8, {1, 2, 2, 2});
    Tensor plain = output(ElementType::si8, {1, 2, 2, 2});
    ASSERT_TRUE(EltReduceMax(plain, c.psum, fin, c.func, 2).succeeded);
    Lines lines;
    {
      m25test::TraceAt trace(c.point);
      ASSERT_TRUE(EltReduceMax(fout, c.psum, fin, c.func, 2).succeeded);
      lines = trace.lines();
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(outputValues(fout), outputValues(plain));
  }
}

TEST(EltReduceMaxTrace, TheSixteenBitWordPrintsItsTopBit) {
  Tensor fout = output(ElementType::si16, {1});
  m25test::TraceAt trace({0});
  // fin has no channels, so no max line appears and the word passes straight through: index 1 from
  // the low half and 0x8000 = -32768 from the high half.
  ASSERT_TRUE(
      EltReduceMax(fout, si32({1}, {static_cast<std::int32_t>(0x80000001u)}), si16({0}, {}), value, 0).succeeded);
  EXPECT_EQ(trace.lines(),
            (Lines{"arg = psum[0][15:0] // 1", "val = psum[0][31:16] // -32768", "fout[0] = val // -32768"}));
}

struct MaxRefusal {
  const char *message;
  Tensor fout, psum, fin;
  ReduceMaxFunc func;
};

TEST(EltReduceMaxRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor fin = si8({1, 2, 3, 8}, {});
  const Tensor fout = output(ElementType::si8, {1, 2, 3, 2});
  // A row may break several rules, and its message shows which check comes first: f16 with the
  // function value 2 is refused for its type, so types precede functions. A psum of {1, 2, 2, 1}
  // gets the message about fin and fout, one of another rank gets the psum message. Two rank-zero
  // tensors are refused although their ranks agree.
  const std::vector<MaxRefusal> cases = {
      {"fout and fin must be valid.", output(ElementType::si8, {1, 2}), absent(), absent(), both},
      {"fout and fin should have same rank.", fout, absent(), si8({1, 2, 8}, {}), both},
      {"fout and fin should have same rank.", si8({}, {1}), absent(), si8({}, {1}), value},
      {"n,h,w of fin and fout must be identical", output(ElementType::si8, {1, 2, 2, 1}), absent(), fin, value},
      {"n,h,w of fin and fout must be identical", fout, si32({1, 2, 2, 1}, {}), fin, value},
      {"unknown element type: f16", withoutData(ElementType::f16, {1, 2, 3, 2}), absent(), fin,
       static_cast<ReduceMaxFunc>(2)},
      {"unknown element type: si32", fout, absent(), si32({1, 2, 3, 8}, {}), value},
      {"unknown element type: ui32", fout, withoutData(ElementType::ui32, {1, 2, 3, 1}), fin,
       static_cast<ReduceMaxFunc>(6)},
      {"Unexpected value", fout, absent(), fin, static_cast<ReduceMaxFunc>(2)},
      {"Unexpected value", fout, absent(), fin, static_cast<ReduceMaxFunc>(6)},
      {"psum must have the rank and the n,h,w of fin", fout, si32({1, 2, 3}, {}), fin, value},
      {"last axis of fout and psum must not be empty", fout, si32({1, 2, 3, 0}, {}), fin, value},
      {"last axis of fout and psum must not be empty", output(ElementType::si8, {1, 2, 3, 0}), absent(), fin, value},
      {"fout, psum and the inputs must hold data", fout, absent(), withoutData(ElementType::si8, {1, 2, 3, 8}), value},
      {"last axis of fout must hold the index and the value", output(ElementType::si8, {1, 2, 3, 1}), absent(), fin,
       both},
  };
  elttest::expectRefusals(cases,
                          [](Tensor &out, const MaxRefusal &c) { return EltReduceMax(out, c.psum, c.fin, c.func, 0); });
  // fin has eight channels and fout one, which is enough for the value alone.
  Tensor passing = output(ElementType::si8, {1, 2, 3, 1});
  EXPECT_TRUE(EltReduceMax(passing, absent(), fin, value, 0).succeeded) << "the channel axis is never compared";
}

// The included rows initialise this aggregate, so the fields must keep the order the rows are
// written in. words, indices and values hold one entry for each position.
struct MaxFixtureCase {
  int finBits;
  int foutBits;
  bool hasPsum;
  int func;
  std::int64_t startC;
  std::vector<long> shape;
  std::vector<int> fin;
  std::vector<std::int32_t> words;
  Values indices;
  Values values;
};

const MaxFixtureCase maxFixtureCases[] = {
#include "fixtures/reduce_max_fixture.inc"
};

TEST(EltReduceMaxNumpy, CasesMatchAndTracedEqualsUntraced) {
  for (std::size_t i = 0; i < std::size(maxFixtureCases); ++i) {
    const MaxFixtureCase &c = maxFixtureCases[i];
    const std::vector<long> leading(c.shape.begin(), c.shape.begin() + 3);
    std::vector<long> single = leading;
    single.push_back(1);
    std::vector<long> pair = leading;
    pair.push_back(2);
    const Tensor fin = c.finBits == 8 ? si8(c.shape, c.fin) : si16(c.shape, c.fin);
    const Tensor psum = c.hasPsum ? si32(single, c.words) : absent();
    const ElementType foutType = c.foutBits == 8 ? ElementType::si8 : ElementType::si16;
    const auto func = static_cast<ReduceMaxFunc>(c.func);
    Values expected;
    for (std::size_t p = 0; p < c.indices.size(); ++p) {
      if (func == both)
        expected.insert(expected.end(), {c.indices[p], c.values[p]});
      else
        expected.insert(expected.end(), {func == index ? c.indices[p] : c.values[p], sentinel});
    }
    for (const bool traced : {false, true}) {
      Tensor fout = output(foutType, pair);
      // The point names channel 1, which selects no position, so the traced run must still log
      // nothing; the empty point serves as the untraced run.
      m25test::TraceAt trace(traced ? std::vector<long>{0, 0, 0, 1} : std::vector<long>{});
      ASSERT_TRUE(EltReduceMax(fout, psum, fin, func, c.startC).succeeded) << "case " << i;
      EXPECT_EQ(outputValues(fout), expected) << "case " << i << (traced ? " traced" : "");
      EXPECT_TRUE(trace.lines().empty());
    }
  }
}

} // namespace
