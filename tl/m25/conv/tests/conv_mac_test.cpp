// The dense multiply-accumulate: checks in order, the unit's padding and
// wrap-around, layouts, a numpy reference and the trace.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "conv_mac.h"
#include "kxtl/m25/intrinsic.h"
#include "conv_mac_cases.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvMac;


// The caller supplies psum, so a test can choose what it holds beforehand and how it is laid out.
kxtl::LogicalResult run(const ConvMacCase &c, Tensor &psum) {
  return ConvMac(psum, si8(c.finShape, c.fin), si8(c.weightShape, c.weight), c.pad, c.padValue, c.stride,
                 c.dilation, c.groups);
}

// Runs every fixture case and compares all sums exactly with the numpy values.
TEST(ConvMac, MatchesDirectComputation) {
  for (std::size_t i = 0; i < std::size(convMacCases); ++i) {
    const ConvMacCase &c = convMacCases[i];
    // The old contents are a non-zero pattern, so the sums match only if they start from zero and
    // every element is written.
    Tensor psum = filled<std::int32_t>(c.psumShape, ElementType::si32, 0x5A5A5A5A);
    ASSERT_TRUE(run(c, psum).succeeded) << "case " << i;
    EXPECT_EQ(valuesOf<std::int32_t>(psum), c.psum) << "case " << i;
  }
}

// Tracing must not change the results, so the full output is compared again while one element is
// traced.
TEST(ConvMac, TracedRunComputesTheSameSums) {
  for (std::size_t i = 0; i < std::size(convMacCases); ++i) {
    const ConvMacCase &c = convMacCases[i];
    Tensor psum = filled<std::int32_t>(c.psumShape, ElementType::si32, 0);
    // The last index on every axis selects the final element of psum.
    std::vector<long> point(c.psumShape.size());
    for (std::size_t d = 0; d < point.size(); ++d)
      point[d] = c.psumShape[d] - 1;
    // Must exist before the run, since the lines are gathered while it computes.
    TraceAt trace(point);
    ASSERT_TRUE(run(c, psum).succeeded) << "case " << i;
    EXPECT_EQ(valuesOf<std::int32_t>(psum), c.psum) << "case " << i;
    // One output element takes r * s * c products, where c is already the channel count within one
    // group. A weight of [2, 3, 3, 4] gives 36.
    const long taps = c.weightShape[1] * c.weightShape[2] * c.weightShape[3];
    // With pad value 0 the padded taps leave no trace line, so the count would depend on how many
    // taps fall outside fin. With any other pad value each tap has its line.
    if (c.padValue != 0) {
      EXPECT_EQ(static_cast<long>(trace.lines().size()), taps) << "case " << i;
    }
  }
}

// The call receives a prepared psum that it must leave untouched. A case that needs a psum of
// another type or rank makes its own and ignores the argument.
struct CheckCase {
  const char *name;
  std::function<kxtl::LogicalResult(Tensor &)> call;
  const char *message;
};

TEST(ConvMac, ChecksInOrder) {
  // The base shapes agree with each other: four channels in, two out, and a 3x3 kernel that with
  // pad 1 keeps the 3x3 extent. A case changes one or two arguments, so its message points at
  // them.
  const Tensor fin = si8({1, 3, 3, 4}, {});
  const Tensor weight = si8({2, 3, 3, 4}, {});
  const Tensor fin16 = filled<std::int16_t>({1, 3, 3, 4}, ElementType::si16, 0);
  Tensor weightUnset = weight;
  weightUnset.type = ElementType::invalid;
  Tensor weightDynamicK = weight;
  // A negative extent is refused while the parameters are converted, before the pad of three
  // values that the case also passes is looked at. The message counts from 0, so its 1-th
  // parameter is weight.
  weightDynamicK.shape[0] = -1;
  const std::vector<long> p2{1, 1}, p3{1, 1, 1}, one{1, 1}, single{1};
  const long maxLong = std::numeric_limits<long>::max(), minLong = std::numeric_limits<long>::min();
  // The lambdas capture the tensors and vectors above by reference and run in the loop below, so
  // those must stay in scope and unchanged until then.
  const CheckCase cases[] = {
      {"fin type", [&](Tensor &psum) { return ConvMac(psum, fin16, weight, p2, 0, one, one, 1); },
       "fin and weight must be si8"},
      {"psum si16 with valid fin",
       [&](Tensor &) {
         // The base shape is kept, so only the element type can be at fault.
         Tensor psum16 = filled<std::int16_t>({1, 3, 3, 2}, ElementType::si16, 0);
         return ConvMac(psum16, fin, weight, p2, 0, one, one, 1);
       },
       "psum must be si32 when fin is si8"},
      {"ranks differ",
       [&](Tensor &) {
         Tensor psum3 = si32({3, 3, 2}, {});
         return ConvMac(psum3, fin, weight, p2, 0, one, one, 1);
       },
       "rank of conv input and output must be same"},
      {"weight rank", [&](Tensor &psum) { return ConvMac(psum, fin, si8({2, 9, 4}, {}), p2, 0, one, one, 1); },
       "rank of conv weight must be 4: [k, r, s, c]"},
      {"groups", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, one, one, 2); },
       "tensor group number invalid"},
      // Channels times groups past 64 bits.
      {"groups INT64_MAX", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, one, one, maxLong); },
       "tensor group number invalid"},
      {"groups INT64_MIN", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, one, one, minLong); },
       "tensor group number invalid"},
      {"k", [&](Tensor &psum) { return ConvMac(psum, fin, si8({3, 3, 3, 4}, {}), p2, 0, one, one, 1); },
       "k of weight and psum must be same"},
      {"pad of 3", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p3, 0, one, one, 1); }, "wrong size of pad"},
      {"dilation of 1", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, one, single, 1); },
       "wrong size of stride, dilation"},
      // An unset weight type passes the type check and the rank check, and
      // a dynamic k skips the channel test; neither is read.
      {"weight unset", [&](Tensor &psum) { return ConvMac(psum, fin, weightUnset, p3, 0, one, one, 1); },
       "wrong size of pad"},
      {"k dynamic", [&](Tensor &psum) { return ConvMac(psum, fin, weightDynamicK, p3, 0, one, one, 1); },
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -1 at axis 0 is below 0"},
      // Positions past 64 bits, refused before any sum is written.
      {"stride INT64_MAX", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, {maxLong, 1}, one, 1); },
       "stride, pad or dilation out of range"},
      {"pad INT64_MIN", [&](Tensor &psum) { return ConvMac(psum, fin, weight, {0, minLong}, 0, one, one, 1); },
       "stride, pad or dilation out of range"},
      {"dilation INT64_MAX", [&](Tensor &psum) { return ConvMac(psum, fin, weight, p2, 0, one, {1, maxLong}, 1); },
       "stride, pad or dilation out of range"},
  };
  for (const CheckCase &c : cases) {
    // A new psum full of 7s for each case; its 1 * 3 * 3 * 2 = 18 elements must all still be 7
    // after the refusal.
    Tensor psum = filled<std::int32_t>({1, 3, 3, 2}, ElementType::si32, 7);
    const kxtl::LogicalResult result = c.call(psum);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(valuesOf<std::int32_t>(psum), std::vector<std::int32_t>(18, 7)) << c.name;
  }
}

// An unset type passes the type check, so the missing data needs a check of its own before
// anything is read.
TEST(ConvMac, UnsetOperandsAreRefusedNotRead) {
  Tensor psum = si32({1, 3, 3, 2}, {});
  // Built as a valid tensor and then stripped, so that its shape still satisfies the earlier shape
  // checks.
  Tensor finUnset = si8({1, 3, 3, 4}, {});
  finUnset.type = ElementType::invalid;
  finUnset.storage.reset();
  const std::vector<long> one{1, 1};
  const kxtl::LogicalResult result = ConvMac(psum, finUnset, si8({2, 3, 3, 4}, {}), one, 0, one, one, 1);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "fin, weight and psum must hold data");
}

// A 3x3 kernel over an all-zero input: the top-left output sees the pad
// value at the five taps of row 0 and column 0.
TEST(ConvMac, PadValueEntersOnlyThroughItsLowByte) {
  // Two output channels, nine kernel positions and two input channels.
  std::vector<int> weights(2 * 9 * 2);
  for (std::size_t i = 0; i < weights.size(); ++i)
    weights[i] = static_cast<int>(i % 7) - 3;
  const Tensor weight = si8({2, 3, 3, 2}, weights);
  const Tensor fin = si8({1, 4, 4, 2}, std::vector<int>(32, 0));
  // With pad 1 the window of the top-left output starts at row -1, column -1, so its taps in
  // kernel row 0 or column 0 lie outside fin. Since fin is all zero, the sum is the pad value
  // times these weights; for channel 0 they add up to 2.
  auto outsideSum = [&](long k) {
    long sum = 0;
    for (long kh = 0; kh < 3; ++kh)
      for (long kw = 0; kw < 3; ++kw)
        if (kh == 0 || kw == 0)
          for (long c = 0; c < 2; ++c)
            sum += weights[((k * 3 + kh) * 3 + kw) * 2 + c];
    return sum;
  };
  // factor is the low byte of padValue read as a signed byte: 256 gives 0, 255 gives -1, and 300 =
  // 256 + 44 gives 44, so channel 0 sums to 88.
  struct {
    long padValue;
    long factor;
  } const cases[] = {{3, 3}, {0, 0}, {256, 0}, {255, -1}, {-1, -1}, {300, 44}};
  for (const auto &c : cases) {
    Tensor psum = si32({1, 4, 4, 2}, {});
    ASSERT_TRUE(ConvMac(psum, fin, weight, {1, 1}, c.padValue, {1, 1}, {1, 1}, 1).succeeded);
    const auto sums = valuesOf<std::int32_t>(psum);
    EXPECT_EQ(sums[0], c.factor * outsideSum(0)) << c.padValue;
    EXPECT_EQ(sums[1], c.factor * outsideSum(1)) << c.padValue;
  }
}

// Four pad values are accepted, where three are refused, but the last two take no part: 0, 0 and
// 9, 9 must give the same sums.
TEST(ConvMac, OnlyTheFirstTwoPadValuesCount) {
  const ConvMacCase &c = convMacCases[0];
  Tensor a = si32(c.psumShape, {}), b = si32(c.psumShape, {});
  ASSERT_TRUE(ConvMac(a, si8(c.finShape, c.fin), si8(c.weightShape, c.weight), {c.pad[0], c.pad[1], 0, 0},
                      c.padValue, c.stride, c.dilation, c.groups)
                  .succeeded);
  ASSERT_TRUE(ConvMac(b, si8(c.finShape, c.fin), si8(c.weightShape, c.weight), {c.pad[0], c.pad[1], 9, 9},
                      c.padValue, c.stride, c.dilation, c.groups)
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(a), c.psum);
  EXPECT_EQ(valuesOf<std::int32_t>(b), c.psum);
}

TEST(ConvMac, SumsWrapInsteadOfSaturating) {
  // Each product is -128 * -128 = 2^14, and 2^17 of them add up to 2^31, one more than INT32_MAX.
  // Wrapping gives INT32_MIN, while saturating would stop at INT32_MAX.
  constexpr long channels = 131072;
  const Tensor fin = filled<std::int8_t>({1, 1, channels}, ElementType::si8, -128);
  const Tensor weight = filled<std::int8_t>({1, 1, 1, channels}, ElementType::si8, -128);
  Tensor psum = si32({1, 1, 1}, {});
  ASSERT_TRUE(ConvMac(psum, fin, weight, {0, 0}, 0, {1, 1}, {1, 1}, 1).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], INT32_MIN);
}

// psum as a channel slice of a larger tensor: the slice gets the sums and
// the other channels keep their values.
TEST(ConvMac, StridedPsumReceivesTheSums) {
  const ConvMacCase &c = convMacCases[1];
  std::vector<long> wide = c.psumShape;
  wide.back() *= 2;
  Tensor larger = filled<std::int32_t>(wide, ElementType::si32, 99);
  // Shares its storage with larger, which is why the writes can be checked through larger
  // afterwards.
  Tensor slice = larger;
  slice.shape[slice.rank - 1] = c.psumShape.back();
  // Eight bytes step over every second si32. The outer strides stay those of the wide tensor.
  slice.strides[slice.rank - 1] = 8;
  // Guards the setup: a contiguous slice would not exercise strided writes.
  ASSERT_FALSE(slice.isContiguous(-1));
  ASSERT_TRUE(run(c, slice).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(slice), c.psum);
  // The slice holds the even positions of the flattened tensor, so the odd ones must still be 99.
  const auto all = valuesOf<std::int32_t>(larger);
  for (std::size_t i = 1; i < all.size(); i += 2)
    ASSERT_EQ(all[i], 99) << i;
}

// psum laid over fin's bytes gives the sums of separate buffers.
TEST(ConvMac, PsumOverFinSumsAsSeparateBuffers) {
  // 32 signed bytes take the same room as the eight si32 sums, so psum can cover fin exactly. The
  // first sum of a pixel lies over fin channels 0 to 3 of that pixel, which the second sum still
  // needs; writing it too early would spoil the second.
  std::vector<int> values(32);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(i * 7 % 23) - 11;
  const Tensor fin = si8({1, 2, 2, 8}, values);
  const Tensor weight = si8({2, 1, 1, 8}, {1, -2, 3, -4, 5, -6, 7, -8, 2, 2, -1, -1, 3, 0, 1, 4});
  // Both the output and the input use copies, so nothing overlaps here and fin keeps its values
  // for the second call.
  Tensor apart = overBytesOf(copyOfBytes(fin), {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvMac(apart, copyOfBytes(fin), weight, {0, 0}, 0, {1, 1}, {1, 1}, 1).succeeded);
  // This run overwrites the bytes of fin, so it has to come after the copies are taken.
  Tensor over = overBytesOf(fin, {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvMac(over, fin, weight, {0, 0}, 0, {1, 1}, {1, 1}, 1).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(over), valuesOf<std::int32_t>(apart));
}

TEST(ConvMac, RankThreeHasNoBatch) {
  // fin [H, W, Cin] = [2, 2, 1], weight 1x2, stride 1: each output row sums
  // two neighbours times the weights.
  Tensor psum = si32({2, 1, 1}, {});
  ASSERT_TRUE(ConvMac(psum, si8({2, 2, 1}, {1, 2, 3, 4}), si8({1, 1, 2, 1}, {10, -1}), {0, 0}, 0, {1, 1}, {1, 1}, 1)
                  .succeeded);
  // 1 * 10 - 2 = 8 and 3 * 10 - 4 = 26.
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{8, 26}));
}

TEST(ConvMac, TraceLinesOfOneElement) {
  // fin [1, 2, 2, 2], two groups of one channel in, one out; pad 1 with pad
  // value 2 so the first tap is padding.
  const Tensor fin = si8({1, 2, 2, 2}, {1, -2, 3, 4, 5, 6, 7, 8});
  // Output channel 1 belongs to the second group, so it uses the weights 5 and -6 and reads only
  // fin channel 1.
  const Tensor weight = si8({2, 2, 1, 1}, {3, 4, 5, -6});
  Tensor psum = si32({1, 2, 2, 2}, {});
  // Selects batch 0, row 0, column 1, channel 1.
  TraceAt trace({0, 0, 1, 1});
  ASSERT_TRUE(ConvMac(psum, fin, weight, {1, 0}, 2, {1, 1}, {1, 1}, 2).succeeded);
  const std::vector<std::string> expected = {
      "psum[0,0,1,1] += fin[0,-1,1,1] * weight[0,1,0,0,0] // 0 += 2 * 5 -> 10",
      "psum[0,0,1,1] += fin[0,0,1,1] * weight[0,1,1,0,0] // 10 += 4 * -6 -> -14",
  };
  // Padded taps appear with their position outside fin, here row -1, and with the pad value as
  // operand. The fin index counts channels over all groups, while the last weight index counts
  // within the group and is therefore 0.
  EXPECT_EQ(trace.lines(), expected);
}

// The tap at row -1 would add 0 * 3, and no line is written for it; the trace begins with the tap
// on row 0.
TEST(ConvMac, ZeroPadValueTracesNoPaddedTap) {
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  const Tensor weight = si8({1, 2, 1, 1}, {3, 5});
  Tensor psum = si32({1, 2, 2, 1}, {});
  TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(ConvMac(psum, fin, weight, {1, 0}, 0, {1, 1}, {1, 1}, 1).succeeded);
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"psum[0,0,0,0] += fin[0,0,0,0] * weight[0,0,1,0,0] // 0 += 1 * 5 -> 5"});
}

// Three groups of one channel each multiply channel by channel: 1 * 4, 2 * 5, 3 * 6. The trace
// must name fin channel 2, although the channel within the group is 0.
TEST(ConvMac, DepthwiseTraceNamesTheChannel) {
  const Tensor fin = si8({1, 1, 1, 3}, {1, 2, 3});
  const Tensor weight = si8({3, 1, 1, 1}, {4, 5, 6});
  Tensor psum = si32({1, 1, 1, 3}, {});
  TraceAt trace({0, 0, 0, 2});
  ASSERT_TRUE(ConvMac(psum, fin, weight, {0, 0}, 0, {1, 1}, {1, 1}, 3).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{4, 10, 18}));
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"psum[0,0,0,2] += fin[0,0,0,2] * weight[0,2,0,0,0] // 0 += 3 * 6 -> 18"});
}

// The view copies nothing: it keeps the storage and sets the stride of the axis to 0, so each
// position reads index 0. The new extent may exceed the old one, here 5 against 3, and the rows
// give 1 and 4 five times each.
TEST(BroadcastAxisView, RepeatsIndexZeroAlongTheAxis) {
  const Tensor t = si32({2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor view = kxtl::m25::broadcastAxisView(t, -1, 5);
  EXPECT_EQ(view.getShape(), (ude::ArrayRef<long>(std::vector<long>{2, 5})));
  EXPECT_EQ(view.strides[1], 0);
  EXPECT_EQ(view.storage, t.storage);
  EXPECT_EQ(valuesOf<std::int32_t>(view), (std::vector<std::int32_t>{1, 1, 1, 1, 1, 4, 4, 4, 4, 4}));
}

} // namespace
