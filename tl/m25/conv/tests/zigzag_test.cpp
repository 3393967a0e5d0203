// The zigzag weight layout and the multiply-accumulate that reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "kxtl/m25/intrinsic.h"
#include "conv_mac_cases.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvMac;
using kxtl::m25::intrinsic::ConvZigzagMac;
using kxtl::m25::intrinsic::ConvZigzagWeight;


// Folds fin [2, A, B, 2] holding 1000 * l + 100 * row + 10 * column + c and
// returns the (row, column) that each position holds.
std::vector<std::pair<long, long>> folded(long A, long B) {
  std::vector<std::int16_t> values;
  for (long l = 0; l < 2; ++l)
    for (long g = 0; g < A; ++g)
      for (long h = 0; h < B; ++h)
        for (long c = 0; c < 2; ++c)
          values.push_back(static_cast<std::int16_t>(1000 * l + 100 * g + 10 * h + c));
  const Tensor fin = tensorOf<std::int16_t>({2, A, B, 2}, ElementType::si16, values);
  Tensor fout = filled<std::int16_t>({2, A * B, 2}, ElementType::si16, -1);
  EXPECT_TRUE(ConvZigzagWeight(fout, fin).succeeded);
  const auto out = valuesOf<std::int16_t>(fout);
  std::vector<std::pair<long, long>> taps;
  for (long i = 0; i < A * B; ++i) {
    const long value = out[(A * B + i) * 2 + 1];
    EXPECT_EQ(value / 1000, 1);
    EXPECT_EQ(value % 10, 1);
    EXPECT_EQ(out[i * 2], value - 1001) << "leading 0, channel 0 of the same tap";
    taps.emplace_back(value % 1000 / 100, value % 100 / 10);
  }
  return taps;
}

TEST(ConvZigzagWeight, FoldsColumnByColumnDownAndUp) {
  using Taps = std::vector<std::pair<long, long>>;
  EXPECT_EQ(folded(3, 3), (Taps{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(folded(2, 4), (Taps{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {1, 3}, {0, 3}}));
  EXPECT_EQ(folded(1, 3), (Taps{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(folded(3, 1), (Taps{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(folded(1, 1), (Taps{{0, 0}}));
}

TEST(ConvZigzagWeight, RankFiveWeight) {
  std::vector<int> values(2 * 1 * 2 * 2 * 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(i);
  Tensor fout = si8({2, 1, 4, 1}, {});
  ASSERT_TRUE(ConvZigzagWeight(fout, si8({2, 1, 2, 2, 1}, values)).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{0, 2, 3, 1, 4, 6, 7, 5}));
}

TEST(ConvZigzagWeight, ChecksInOrder) {
  Tensor dynamicLeading = si8({8, 3, 2, 16}, {});
  dynamicLeading.shape[0] = -1;
  Tensor unsetFin = si8({4, 3, 3, 9}, {});
  unsetFin.type = ElementType::invalid;
  // A window of 2^64 taps, which wraps to the 0 of fout in 64 bits.
  Tensor hugeWindow = si8({8, 1, 1, 16}, {});
  hugeWindow.shape[1] = hugeWindow.shape[2] = 1L << 32;
  struct Case {
    const char *name;
    Tensor fout, fin;
    const char *message;
  } const cases[] = {
      {"rank 2 from rank 4", si8({8, 144}, {}), si8({8, 3, 3, 16}, {}), "fout rank must be fin rank minus 1"},
      {"rank 2 from rank 3", si8({8, 9}, {}), si8({8, 3, 3}, {}), "fout rank must be at least 3"},
      {"last axis", si8({8, 9, 15}, {}), si8({8, 3, 3, 16}, {}), "fin fout axis -1 must be identical"},
      {"leading axis", si8({4, 9, 16}, {}), si8({8, 3, 3, 16}, {}), "fin fout axis 0 must be identical"},
      {"axis -2", si8({8, 9, 16}, {}), si8({8, 3, 2, 16}, {}), "fout axis -2 must be fin axis -3 times fin axis -2"},
      {"dynamic leading axis not compared", si8({8, 9, 16}, {}), dynamicLeading,
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 0 is below 0"},
      {"unset type skips the axis comparisons only", si8({8, 8, 16}, {}), unsetFin,
       "fout axis -2 must be fin axis -3 times fin axis -2"},
      // A view past its Storage is refused first, as a record's conversion refuses it.
      {"window past 64 bits", si8({8, 0, 16}, {}), hugeWindow,
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's 128 bytes do not hold the "
       "elements its shape and strides address"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const kxtl::LogicalResult result = ConvZigzagWeight(fout, c.fin);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
  Tensor fout = si8({8, 9, 16}, {});
  EXPECT_TRUE(ConvZigzagWeight(fout, si8({8, 3, 3, 16}, {})).succeeded);
  Tensor empty = si8({2, 0, 3}, {});
  EXPECT_TRUE(ConvZigzagWeight(empty, si8({2, 0, 4, 3}, {})).succeeded);
}

// Zigzag weights of a dense weight [K, KH, KW, Cg].
Tensor zigzag(const Tensor &weight) {
  Tensor folded = kxtl::allocateContiguousTensor({weight.shape[0], weight.shape[1] * weight.shape[2], weight.shape[3]},
                                                 ElementType::si8);
  EXPECT_TRUE(ConvZigzagWeight(folded, weight).succeeded);
  return folded;
}

// The same convolutions as the numpy fixture, wherever it has no dilation.
TEST(ConvZigzagMac, MatchesTheDirectComputation) {
  int compared = 0;
  for (const ConvMacCase &c : convMacCases) {
    if (c.dilation != std::vector<long>{1, 1})
      continue;
    const long kg = c.weightShape[0] / c.groups, cg = c.weightShape[3];
    for (bool traced : {false, true}) {
      Tensor psum = filled<std::int32_t>(c.psumShape, ElementType::si32, 0);
      std::unique_ptr<TraceAt> trace;
      if (traced)
        trace = std::make_unique<TraceAt>(std::vector<long>{0, 0, 0, 0});
      ASSERT_TRUE(ConvZigzagMac(psum, si8(c.finShape, c.fin), zigzag(si8(c.weightShape, c.weight)),
                                {c.weightShape[1], c.weightShape[2]}, c.pad, c.padValue, c.stride, cg, kg)
                      .succeeded);
      EXPECT_EQ(valuesOf<std::int32_t>(psum), c.psum) << "case " << compared << (traced ? " traced" : "");
    }
    ++compared;
  }
  EXPECT_GE(compared, 4);
}

TEST(ConvZigzagMac, AccumulatesAndWraps) {
  Tensor psum = si32({1, 1, 2}, {2147483647, 10});
  ASSERT_TRUE(ConvZigzagMac(psum, si8({1, 1, 2}, {127, 3}), si8({2, 1, 1}, {1, 1}), {1, 1}, {0, 0}, 0, {1, 1}, 1, 1)
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{-2147483522, 13}));
}

// Positions a host's stride and pad would carry past 64 bits are refused
// before any sum is written.
TEST(ConvZigzagMac, StridesAndPadsBeyond64BitsAreRefused) {
  const long maxLong = std::numeric_limits<long>::max(), minLong = std::numeric_limits<long>::min();
  struct Case {
    const char *name;
    std::vector<long> pad, stride;
    const char *message;
  } const cases[] = {
      {"plain", {0, 0}, {1, 1}, ""},
      {"pad INT64_MIN", {minLong, 0}, {1, 1}, "stride or pad out of range"},
      {"column pad INT64_MIN", {0, minLong}, {1, 1}, "stride or pad out of range"},
      {"stride INT64_MAX", {0, -1}, {1, maxLong}, "stride or pad out of range"},
  };
  for (const Case &c : cases) {
    Tensor psum = si32({1, 2, 2}, {1, 2, 3, 4});
    const kxtl::LogicalResult result = ConvZigzagMac(psum, si8({1, 2, 2}, {1, 2, 3, 4}), si8({2, 1, 1}, {1, 1}),
                                                     {1, 1}, c.pad, 0, c.stride, 1, 1);
    EXPECT_EQ(result.message, c.message) << c.name;
    if (!result.succeeded) {
      EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{1, 2, 3, 4})) << c.name;
    }
  }
}

TEST(ConvZigzagMac, GroupsReadTheirInputChannels) {
  std::vector<int> input(10);
  for (int c = 0; c < 10; ++c)
    input[c] = 1 << (c % 7);
  Tensor psum = si32({1, 1, 24}, {});
  ASSERT_TRUE(ConvZigzagMac(psum, si8({1, 1, 10}, input), filled<std::int8_t>({24, 1, 4}, ElementType::si8, 1), {1, 1},
                            {0, 0}, 0, {1, 1}, 4, 8)
                  .succeeded);
  const auto sums = valuesOf<std::int32_t>(psum);
  EXPECT_EQ(sums[0], 1 + 2 + 4 + 8);
  EXPECT_EQ(sums[8], 16 + 32 + 64 + 1);
  EXPECT_EQ(sums[16], 2 + 4);
  EXPECT_EQ(sums[23], 2 + 4);
}

// Channels per group past fin's: the groups after the first read nothing,
// as with a group of all of fin's channels, even where a group's first
// channel lies past 64 bits.
TEST(ConvZigzagMac, GroupsWiderThanTheInput) {
  std::vector<int> input(10);
  for (int c = 0; c < 10; ++c)
    input[c] = c + 1;
  const Tensor weight = filled<std::int8_t>({24, 1, 10}, ElementType::si8, 1);
  Tensor exact = si32({1, 1, 24}, {});
  ASSERT_TRUE(ConvZigzagMac(exact, si8({1, 1, 10}, input), weight, {1, 1}, {0, 0}, 0, {1, 1}, 10, 8).succeeded);
  std::vector<std::int32_t> expected(24, 0);
  std::fill(expected.begin(), expected.begin() + 8, 55);
  EXPECT_EQ(valuesOf<std::int32_t>(exact), expected);
  Tensor widest = si32({1, 1, 24}, {});
  ASSERT_TRUE(ConvZigzagMac(widest, si8({1, 1, 10}, input), weight, {1, 1}, {0, 0}, 0, {1, 1},
                            std::numeric_limits<long>::max(), 8)
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(widest), expected);
}

TEST(ConvZigzagMac, SingleChannelGroupsFollowTheGroupedRule) {
  const Tensor fin = si8({1, 3, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -2, -3, -4, -5, -6, -7, -8, -9,
                                        10, 20, 30, 40, 50, 60, 70, 80, 90});
  std::vector<int> w(3 * 4 * 2);
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<int>(i) - 11;
  const Tensor weight = si8({3, 4, 2}, w);
  Tensor single = si32({1, 2, 2, 3}, {}), grouped = si32({1, 2, 2, 3}, {});
  ASSERT_TRUE(ConvZigzagMac(single, fin, weight, {2, 2}, {1, 0}, 7, {1, 1}, 1, 1).succeeded);
  // Two output channels per group would differ; one per group with one
  // input channel each is the same rule with a group loop.
  Tensor oneEach = si8({3, 4, 1}, {});
  {
    auto data = oneEach.getMutableData<std::int8_t>();
    for (int oc = 0; oc < 3; ++oc)
      for (int i = 0; i < 4; ++i)
        data[oc * 4 + i] = static_cast<std::int8_t>(w[(oc * 4 + i) * 2]);
  }
  ASSERT_TRUE(ConvZigzagMac(grouped, fin, oneEach, {2, 2}, {1, 0}, 7, {1, 1}, 1, 2).succeeded);
  Tensor groupedTwo = si32({1, 2, 2, 3}, {});
  ASSERT_TRUE(ConvZigzagMac(groupedTwo, fin, oneEach, {2, 2}, {1, 0}, 7, {1, 1}, 1, 1).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(single), valuesOf<std::int32_t>(groupedTwo));
  EXPECT_NE(valuesOf<std::int32_t>(grouped), valuesOf<std::int32_t>(single));
}

TEST(ConvZigzagMac, PerBatchWeightSets) {
  const Tensor fin = si8({2, 1, 1, 1}, {3, 3});
  Tensor psum = si32({2, 1, 1, 1}, {});
  ASSERT_TRUE(ConvZigzagMac(psum, fin, si8({2, 1, 1, 1}, {2, -5}), {1, 1}, {0, 0}, 0, {1, 1}, 1, 1).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{6, -15}));
}

TEST(ConvZigzagMac, EmptyExtentsLeavePsumAlone) {
  Tensor psum = si32({1, 1, 2}, {4, 4});
  EXPECT_TRUE(ConvZigzagMac(psum, si8({1, 1, 2}, {1, 1}), si8({2, 0, 1}, {}), {1, 1}, {0, 0}, 0, {1, 1}, 1, 1).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{4, 4}));
  Tensor noColumns = si32({1, 0, 2}, {});
  EXPECT_TRUE(ConvZigzagMac(noColumns, si8({1, 1, 2}, {1, 1}), si8({2, 1, 1}, {1, 1}), {1, 1}, {0, 0}, 0, {1, 1}, 1, 1)
                  .succeeded);
}

TEST(ConvZigzagMac, StridedPsumReceivesTheSums) {
  Tensor wide = si32({1, 1, 4}, {1, 100, 2, 100});
  Tensor psum = wide;
  psum.shape[2] = 2;
  psum.strides[2] = 8;
  ASSERT_TRUE(ConvZigzagMac(psum, si8({1, 1, 2}, {5, 6}), si8({2, 1, 1}, {2, 3}), {1, 1}, {0, 0}, 0, {1, 1}, 1, 1)
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(wide), (std::vector<std::int32_t>{11, 100, 20, 100}));
}

TEST(ConvZigzagMac, PadValueAndItsTrace) {
  // One row, one column of input; pad [1, 0] makes the first kernel row
  // padding. Pad value 300 is the byte 44.
  const Tensor fin = si8({1, 1, 1}, {2});
  for (bool single : {false, true}) {
    Tensor psum = si32({1, 1, 1}, {0});
    TraceAt trace({0, 0, 0});
    ASSERT_TRUE(ConvZigzagMac(psum, fin, si8({1, 2, 1}, {3, 5}), {2, 1}, {1, 0}, 300, {1, 1}, single ? 1 : 2,
                              single ? 1 : 2)
                    .succeeded);
    EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], 44 * 3 + 2 * 5);
    const std::vector<std::string> expected = {
        std::string("psum[0,0,0] += fin[-1,0,0] * weight[0,0,0,0] // 0 += ") + (single ? "44" : "300") +
            " * 3 -> 132",
        "psum[0,0,0] += fin[0,0,0] * weight[0,1,0,0] // 132 += 2 * 5 -> 142",
    };
    EXPECT_EQ(trace.lines(), expected) << (single ? "single" : "grouped");
  }
  // Pad value 0 skips the padded row: no sum, no line.
  Tensor psum = si32({1, 1, 1}, {0});
  TraceAt trace({0, 0, 0});
  ASSERT_TRUE(ConvZigzagMac(psum, fin, si8({1, 2, 1}, {3, 5}), {2, 1}, {1, 0}, 0, {1, 1}, 2, 2).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], 10);
  EXPECT_EQ(trace.lines().size(), 1u);
}

TEST(ConvZigzagMac, TraceLineOfTheGroupedExample) {
  // 4 channels per group, kernel [3, 3], stride 1, pad [1, 1]; only the
  // weight of position 4, output channel 3, in-group channel 1 is nonzero.
  std::vector<int> input(1 * 4 * 4 * 4, 0);
  input[((0 * 4 + 1) * 4 + 2) * 4 + 1] = -2;
  std::vector<int> w(4 * 9 * 4, 0);
  w[(3 * 9 + 4) * 4 + 1] = 5;
  std::vector<std::int32_t> initial(1 * 4 * 4 * 4, 0);
  initial[((0 * 4 + 1) * 4 + 2) * 4 + 3] = 10;
  Tensor psum = si32({1, 4, 4, 4}, initial);
  TraceAt trace({0, 1, 2, 3});
  ASSERT_TRUE(ConvZigzagMac(psum, si8({1, 4, 4, 4}, input), si8({4, 9, 4}, w), {3, 3}, {1, 1}, 0, {1, 1}, 4, 4)
                  .succeeded);
  const std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[4 * 4 + 1], "psum[0,1,2,3] += fin[0,1,2,1] * weight[0,3,1,1,1] // 10 += -2 * 5 -> 0");
}

// psum accumulates in place: laid over fin's bytes it sums as over a
// separate buffer holding the same bytes.
TEST(ConvZigzagMac, PsumOverFinSumsAsSeparateBuffers) {
  std::vector<int> values(32);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(i * 7 % 23) - 11;
  const Tensor fin = si8({1, 2, 2, 8}, values);
  const Tensor weight = si8({2, 1, 8}, {1, -2, 3, -4, 5, -6, 7, -8, 2, 2, -1, -1, 3, 0, 1, 4});
  Tensor apart = overBytesOf(copyOfBytes(fin), {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvZigzagMac(apart, copyOfBytes(fin), weight, {1, 1}, {0, 0}, 0, {1, 1}, 8, 2).succeeded);
  Tensor over = overBytesOf(fin, {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvZigzagMac(over, fin, weight, {1, 1}, {0, 0}, 0, {1, 1}, 8, 2).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(over), valuesOf<std::int32_t>(apart));
}

TEST(ConvZigzagMac, ChecksInOrder) {
  const Tensor fin = si8({1, 2, 2, 4}, {});
  const Tensor weight = si8({2, 4, 4}, {});
  Tensor unset = si8({1, 2, 2, 4}, {});
  unset.type = ElementType::invalid;
  using Call = std::function<kxtl::LogicalResult(Tensor &)>;
  const std::vector<long> two{1, 1}, one{1};
  struct Case {
    const char *name;
    Call call;
    const char *message;
  } const cases[] = {
      {"unset", [&](Tensor &p) { return ConvZigzagMac(p, unset, weight, two, two, 0, two, 4, 2); },
       "operands for conv must be valid"},
      {"si16 weight",
       [&](Tensor &p) { return ConvZigzagMac(p, fin, si16({2, 4, 4}, {}), two, two, 0, two, 4, 2); },
       "operands type for conv must be si8"},
      {"si8 psum",
       [&](Tensor &) {
         Tensor p = si8({1, 2, 2, 2}, {});
         return ConvZigzagMac(p, fin, weight, two, two, 0, two, 4, 2);
       },
       "psum type for conv must be si32"},
      {"ranks",
       [&](Tensor &) {
         Tensor p = si32({2, 2, 2}, {});
         return ConvZigzagMac(p, fin, weight, two, two, 0, two, 4, 2);
       },
       "rank of conv input and output must be same"},
      {"weight rank", [&](Tensor &p) { return ConvZigzagMac(p, fin, si8({2, 16}, {}), two, two, 0, two, 4, 2); },
       "rank of conv weight must be at lease 3"},
      {"pad of one before the channel test",
       [&](Tensor &p) { return ConvZigzagMac(p, fin, si8({3, 4, 4}, {}), two, one, 0, two, 4, 2); },
       "wrong size of pad, stride or kernel"},
      {"kernel of one", [&](Tensor &p) { return ConvZigzagMac(p, fin, weight, one, two, 0, two, 4, 2); },
       "wrong size of pad, stride or kernel"},
      {"channels", [&](Tensor &p) { return ConvZigzagMac(p, fin, si8({3, 4, 4}, {}), two, two, 0, two, 4, 2); },
       "channel number for conv weight and output must be same"},
      {"groups", [&](Tensor &p) { return ConvZigzagMac(p, fin, weight, two, two, 0, two, 0, 2); },
       "invalid group num"},
      {"negative extent",
       [&](Tensor &p) {
         Tensor negative = p;
         negative.shape[0] = -1;
         return ConvZigzagMac(negative, fin, weight, two, two, 0, two, 4, 2);
       },
       "psum extent -1 at axis 0 is below 0"},
  };
  for (const Case &c : cases) {
    Tensor psum = filled<std::int32_t>({1, 2, 2, 2}, ElementType::si32, 3);
    const kxtl::LogicalResult result = c.call(psum);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(valuesOf<std::int32_t>(psum), std::vector<std::int32_t>(8, 3)) << c.name;
  }
}

} // namespace
