// The deformable convolution: worked cases bit for bit with their trace
// lines, every refusal in check order, traced against untraced runs,
// strided views against dense ones.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/tests/descriptor.h"
#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;
using kxtl::test::DefaultLoggerCapture;

// A call over one image; every operand can be replaced before run().
struct Deform {
  // Operands a test does not set stay default tensors, which is how mask and bias are left out.
  Tensor fout, fin, weight, offset, mask, bias;
  std::vector<long> stride{1, 1}, pad{0, 0, 0, 0}, dilation{1, 1};
  long groupNum = 1, offsetGroupNum = 1;
  bool useMask = false;

  // Hands back the result unchecked, so that the refusal test can read its message; callers that
  // expect success must test it themselves.
  LogicalResult run() {
    return DeformConv2dNHWC(fout, fin, weight, offset, mask, bias, stride, pad, dilation, groupNum, offsetGroupNum,
                            useMask);
  }
  // The trace point and the capture both have to be alive while run() executes, and the log is
  // read before the capture goes out of scope. The point needs one index per axis of fout, the
  // batch axis included if there is one.
  std::vector<std::string> traced(std::vector<long> point) {
    const TracePoint trace(point);
    DefaultLoggerCapture capture;
    const LogicalResult result = run();
    EXPECT_TRUE(result.succeeded) << result.message;
    return loggedLines(capture.text());
  }
};

// fin 1, 2 over 3, 4 sampled at (0.5, 0.5) by one 1 x 1 tap.
Deform cornersCase(ET type) {
  Deform d;
  d.fin = floats({1, 2, 2, 1}, type, {1, 2, 3, 4});
  d.weight = floats({1, 1, 1, 1}, type, {1});
  // The last axis holds a row shift followed by a column shift for each tap. Half a step in both
  // directions puts the sample midway between the four pixels.
  d.offset = floats({1, 1, 1, 2}, type, {0.5f, 0.5f});
  d.fout = output({1, 1, 1, 1}, type);
  return d;
}

TEST(DeformConv, BilinearSampleOfFourCornersAndItsTraceLines) {
  for (ET type : {ET::f32, ET::f16}) {
    Deform d = cornersCase(type);
    // The interpolated values, the product and the sum with this bias are exact in half precision,
    // so one list of expected lines serves both types.
    d.bias = floats({1}, type, {0.5f});
    EXPECT_EQ(d.traced({0, 0, 0, 0}), (std::vector<std::string>{
                                          "tl = fin[[0,0,0]] // 1",
                                          "tr = fin[[0,0,1]] // 2",
                                          "bl = fin[[0,1,0]] // 3",
                                          "br = fin[[0,1,1]] // 4",
                                          "tv = tl(1) + ( tr(2) - tl(1) ) * hDiff(0.5) -> 1.5",
                                          "bv = bl(3) + ( br(4) - bl(3) ) * hDiff(0.5) -> 3.5",
                                          "rv = tv(1.5) + ( bv(3.5) - tv(1.5) ) * vDiff(0.5) -> 2.5",
                                          "fout[0,0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 2.5 * 1 -> 2.5",
                                          "fout[0,0,0,0] += bias[0] // 2.5 += 0.5 -> 3",
                                      }))
        << getElementTypeName(type);
    EXPECT_EQ(values(d.fout), std::vector<float>{3});
  }
}

TEST(DeformConv, TraceWithoutBatchDimensionsPrintsNoBatchPart) {
  Deform d = cornersCase(ET::f32);
  // Dropping the batch axis from fin, offset and fout leaves rank 3, the smallest rank the call
  // accepts for them.
  d.fin = floats({2, 2, 1}, ET::f32, {1, 2, 3, 4});
  d.offset = floats({1, 1, 2}, ET::f32, {0.5f, 0.5f});
  d.fout = output({1, 1, 1}, ET::f32);
  const std::vector<std::string> lines = d.traced({0, 0, 0});
  // One product takes eight lines: four corners, three interpolations and the accumulation. There
  // is no bias line here because no bias is set.
  ASSERT_EQ(lines.size(), 8u);
  // The corner coordinates lose their batch index here, while the accumulation line checked next
  // still prints three indices for fin.
  EXPECT_EQ(lines[0], "tl = fin[[0,0]] // 1");
  EXPECT_EQ(lines[7], "fout[0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 2.5 * 1 -> 2.5");
}

TEST(DeformConv, PositionsOutsideFinReadZero) {
  struct Case {
    float rowShift, columnShift, expected;
  };
  // In the first case the row floor is -1, so tv is 0 and bv is 1 + (2 - 1) * 0.5 = 1.5, which
  // gives 0 + 1.5 * 0.5 = 0.75. For NaN and infinity the corners read zero, but zero times a NaN
  // fraction is still NaN. The finite 1e30 is a whole number with fraction 0, so its result is 0.
  const std::vector<Case> cases = {
      // Row -0.5: the top corners lie outside, rv = bv * 0.5.
      {-0.5f, 0.5f, 0.75f},
      {0, 0, 1},
      {-5, 0, 0},
      // No integer below these positions: all four corners are outside.
      {std::numeric_limits<float>::quiet_NaN(), 0, std::numeric_limits<float>::quiet_NaN()},
      {std::numeric_limits<float>::infinity(), 0, std::numeric_limits<float>::quiet_NaN()},
      {1e30f, 0, 0},
      {-1e30f, 1e30f, 0},
  };
  for (const Case &c : cases) {
    Deform d = cornersCase(ET::f32);
    d.offset = floats({1, 1, 1, 2}, ET::f32, {c.rowShift, c.columnShift});
    ASSERT_TRUE(d.run().succeeded);
    const float result = values(d.fout)[0];
    // NaN compares unequal even to itself, so the NaN cases need their own test instead of
    // EXPECT_EQ.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(result)) << c.rowShift;
    else
      EXPECT_EQ(result, c.expected) << c.rowShift << " " << c.columnShift;
  }
}

TEST(DeformConv, HalfSumStopsAt2048) {
  // 4096 input channels of ones, a 1 x 1 kernel, mask ones.
  Deform d;
  d.fin = floats({1, 1, 1, 4096}, ET::f16, std::vector<float>(4096, 1));
  d.weight = floats({1, 1, 1, 4096}, ET::f16, std::vector<float>(4096, 1));
  d.offset = floats({1, 1, 1, 2}, ET::f16, {0, 0});
  // A factor of one takes the call through the mask without changing a sample, so the sum is still
  // made of ones.
  d.mask = floats({1, 1, 1, 1}, ET::f16, {1});
  d.useMask = true;
  d.fout = output({1, 1, 1, 1}, ET::f16);
  const std::vector<std::string> lines = d.traced({0, 0, 0, 0});
  // The half sum grows by one until 2048. There 2048 + 1 = 2049 lies midway between the halves
  // 2048 and 2050 and rounds to the even 2048, so the remaining 2048 products add nothing.
  EXPECT_EQ(values(d.fout), std::vector<float>{2048});
  // Every product logs its own four corners and three interpolations before its accumulation, even
  // though all channels share one position. The bias line is absent.
  ASSERT_EQ(lines.size(), 8u * 4096);
  EXPECT_EQ(lines.back(), "fout[0,0,0,0] += fin[0,0,4095] * weight[0,0,0,4095] // 2048 += 1 * 1 -> 2048");
}

TEST(DeformConv, HalfProductIsRoundedTwice) {
  // The sample (1 - 0.41650391 * 0.017562866, single precision) times the
  // weight 1.134765625 is 1.12646484375 in single precision, halfway between
  // two halves: 1.126953125. The exact product would give 1.1259765625.
  Deform d;
  d.fin = floats({1, 1, 2, 1}, ET::f16, {1, 0.5834961f});
  d.weight = floats({1, 1, 1, 1}, ET::f16, {1.134765625f});
  // Only the column moves. The row below fin reads zero, but its weight vDiff is 0, so the sample
  // is the interpolation between 1 and 0.5834961 alone.
  d.offset = floats({1, 1, 1, 2}, ET::f16, {0, 0.017562866f});
  d.fout = output({1, 1, 1, 1}, ET::f16);
  ASSERT_TRUE(d.run().succeeded);
  // Halves between 1 and 2 are 1/1024 apart. The single-precision product lies midway between
  // 1153/1024 and 1154/1024, and the tie goes to the even 1154/1024 = 1.126953125.
  EXPECT_EQ(values(d.fout), std::vector<float>{1.126953125f});
  // A single-precision output keeps the product.
  Deform single = d;
  // All operands are rebuilt in single precision because mixed types are refused. The literals
  // denote numbers that a half holds exactly, so the sample is the same as in the half run and
  // only the rounding of the product differs.
  single.fin = floats({1, 1, 2, 1}, ET::f32, {1, 0.5834961f});
  single.weight = floats({1, 1, 1, 1}, ET::f32, {1.134765625f});
  single.offset = floats({1, 1, 1, 2}, ET::f32, {0, 0.017562866f});
  single.fout = output({1, 1, 1, 1}, ET::f32);
  ASSERT_TRUE(single.run().succeeded);
  EXPECT_EQ(values(single.fout), std::vector<float>{1.12646484375f});
}

TEST(DeformConv, HalfValuesPrintAsTheirSingleValues) {
  Deform d = cornersCase(ET::f16);
  // With zero shifts the sample falls on the first pixel. The other pixels are zero, so the value
  // passes through the interpolation unchanged and reaches the last line as it was stored.
  d.fin = floats({1, 2, 2, 1}, ET::f16, {0.1f, 0, 0, 0});
  d.offset = floats({1, 1, 1, 2}, ET::f16, {0, 0});
  const std::vector<std::string> lines = d.traced({0, 0, 0, 0});
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "tl = fin[[0,0,0]] // 0.099975586");
  EXPECT_EQ(lines[7], "fout[0,0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 0.099975586 * 1 -> 0.099975586");
}

TEST(DeformConv, GroupsOffsetGroupsAndMask) {
  // groupNum 2, offsetGroupNum 2, 4 input and 4 output channels, a 1 x 1
  // kernel: offset group 1 (channels 2, 3) is moved one column right, and
  // the mask halves offset group 0.
  Deform d;
  // Pixel 0 holds the channels 1, 2, 3, 4 and pixel 1 holds 10, 20, 30, 40, so each output value
  // shows which column and channel it came from.
  d.fin = floats({1, 1, 2, 4}, ET::f32, {1, 2, 3, 4, 10, 20, 30, 40});
  // Within each group the weight is the 2 x 2 identity, so output channel c repeats the sampled
  // input channel c.
  d.weight = floats({4, 1, 1, 2}, ET::f32, {1, 0, 0, 1, 1, 0, 0, 1});
  // Each pixel has two shift pairs, (0, 0) for offset group 0 and (0, 1) for offset group 1. The
  // mask below likewise has one factor per offset group, 0.5 and 1.
  d.offset = floats({1, 1, 2, 4}, ET::f32, {0, 0, 0, 1, 0, 0, 0, 1});
  d.mask = floats({1, 1, 2, 2}, ET::f32, {0.5f, 1, 0.5f, 1});
  d.groupNum = 2;
  d.offsetGroupNum = 2;
  d.fout = output({1, 1, 2, 4}, ET::f32);
  ASSERT_TRUE(d.run().succeeded);
  // Pixel 1 of offset group 1 samples column 2: outside, zero.
  EXPECT_EQ(values(d.fout), (std::vector<float>{0.5f, 1, 30, 40, 5, 10, 0, 0}));
  // Without useMask a mask with data is applied all the same; a mask
  // without data never is.
  Deform noFlag = d;
  noFlag.fout = output({1, 1, 2, 4}, ET::f32);
  noFlag.useMask = false;
  ASSERT_TRUE(noFlag.run().succeeded);
  EXPECT_EQ(values(noFlag.fout), values(d.fout));
  Deform emptyMask = d;
  emptyMask.fout = output({1, 1, 2, 4}, ET::f32);
  // A descriptor has shape and type but no data. Channels 0 and 1 therefore come out as 1, 2 and
  // 10, 20 rather than half of that.
  emptyMask.mask = descriptor({1, 1, 2, 2}, ET::f32);
  ASSERT_TRUE(emptyMask.run().succeeded);
  EXPECT_EQ(values(emptyMask.fout), (std::vector<float>{1, 2, 30, 40, 10, 20, 0, 0}));
}

// A refusal case: change edits a fresh valid call, and message is the complete text expected,
// compared exactly.
struct MessageCase {
  const char *what;
  std::function<void(Deform &)> change;
  const char *message;
};

// A valid call: fin [1, 3, 3, 4], weight [4, 2, 2, 2] in 2 groups, 2 offset
// groups, offset [1, 2, 2, 16], mask [1, 2, 2, 8], bias [4], fout [1, 2, 2, 4].
Deform validCall() {
  Deform d;
  d.fin = ones({1, 3, 3, 4}, ET::f32);
  d.weight = ones({4, 2, 2, 2}, ET::f32);
  // The 16 shifts per pixel are 2 offset groups * 2 * 2 taps * 2 directions, and the mask's 8
  // factors are the same product without the directions. Cases that alter offsetGroupNum or the
  // kernel have to keep these lengths in step to reach a later check.
  d.offset = floats({1, 2, 2, 16}, ET::f32, std::vector<float>(64, 0.25f));
  d.mask = ones({1, 2, 2, 8}, ET::f32);
  d.bias = ones({4}, ET::f32);
  d.fout = ones({1, 2, 2, 4}, ET::f32);
  d.groupNum = 2;
  d.offsetGroupNum = 2;
  d.useMask = true;
  return d;
}

TEST(DeformConv, RefusalsInCheckOrder) {
  const std::vector<MessageCase> cases = {
      {"invalid mask with useMask",
       [](Deform &d) {
         d.mask = Tensor();
         // With the mask missing and fin invalid at once, the mask message shows that this check
         // comes before the one on the operands.
         d.fin.type = ET::invalid;
       },
       "DeformConv2dNHWC mask is valid when use mask (may be NoneType)"},
      {"fin invalid", [](Deform &d) { d.fin.type = ET::invalid; }, "operands for conv must be valid"},
      {"offset invalid", [](Deform &d) { d.offset.type = ET::invalid; }, "operands for conv must be valid"},
      {"fin si8",
       [](Deform &d) {
         // All four tensors change together, so their types still agree and the element type
         // itself is what gets refused.
         for (Tensor *t : {&d.fin, &d.fout, &d.weight, &d.offset})
           t->type = ET::si8;
       },
       "fin must be float32 or float16"},
      {"fout f16", [](Deform &d) { d.fout = ones({1, 2, 2, 4}, ET::f16); }, "fout, fin, weight, bias type must be same type"},
      {"offset f16", [](Deform &d) { d.offset = ones({1, 2, 2, 16}, ET::f16); },
       "fout, fin, weight, bias type must be same type"},
      {"fout of rank 5", [](Deform &d) { d.fout = ones({1, 1, 2, 2, 4}, ET::f32); },
       "rank of conv input and output must be same"},
      // The sampling and the width and height tests read axes -2 and -3.
      {"fin and fout of rank 2",
       [](Deform &d) {
         // Both tensors drop to rank 2, since changing only one would be refused earlier for
         // unequal ranks.
         d.fin = ones({3, 4}, ET::f32);
         d.fout = ones({2, 4}, ET::f32);
       },
       "rank of conv input, output and offset must be at least 3"},
      {"offset of rank 2", [](Deform &d) { d.offset = ones({4, 16}, ET::f32); },
       "rank of conv input, output and offset must be at least 3"},
      {"offset width 3", [](Deform &d) { d.offset = ones({1, 2, 3, 16}, ET::f32); }, "width of fout and offset must be same"},
      {"offset height 3", [](Deform &d) { d.offset = ones({1, 3, 2, 16}, ET::f32); },
       "height of fout and offset must be same"},
      {"weight of rank 2", [](Deform &d) { d.weight = ones({4, 2}, ET::f32); }, "rank of conv weight must be 4"},
      {"offset 2 pairs too long", [](Deform &d) { d.offset = ones({1, 2, 2, 18}, ET::f32); }, "offset group number invalid"},
      {"offset group number 0", [](Deform &d) { d.offsetGroupNum = 0; }, "offset group number invalid"},
      // 4 channels do not split into 4 offset groups of the 16 shifts' 2 x 2 taps... 8 pairs of 3.
      {"fin channels not a multiple of the offset groups",
       [](Deform &d) {
         // The offset is lengthened to 3 * 2 * 2 * 2 = 24 so that its size fits three offset
         // groups. What remains wrong is that fin's 4 channels do not divide by 3.
         d.offsetGroupNum = 3;
         d.offset = ones({1, 2, 2, 24}, ET::f32);
       },
       "offset group number invalid"},
      {"weight of rank 5",
       [](Deform &d) {
         d.weight = ones({4, 1, 2, 2, 2}, ET::f32);
       },
       "rank of conv weight must be 4"},
      {"bias of rank 2", [](Deform &d) { d.bias = ones({1, 4}, ET::f32); }, "rank of conv bias must be 1"},
      {"bias of rank 0 with data", [](Deform &d) { d.bias = ones({}, ET::f32); }, "rank of conv bias must be 1"},
      {"mask of rank 3", [](Deform &d) { d.mask = ones({2, 2, 8}, ET::f32); }, "rank of offset and mask must be same"},
      {"mask width 1", [](Deform &d) { d.mask = ones({1, 2, 1, 8}, ET::f32); }, "width of offset and mask must be same"},
      {"mask height 1", [](Deform &d) { d.mask = ones({1, 1, 2, 8}, ET::f32); }, "height of offset and mask must be same"},
      {"pad of 2", [](Deform &d) { d.pad = {0, 0}; }, "size of pad must be 4"},
      {"dilation of 1", [](Deform &d) { d.dilation = {1}; }, "size of stride and dilation must be 2"},
      {"group number 3", [](Deform &d) { d.groupNum = 3; }, "tensor group number invalid"},
      {"group number 0", [](Deform &d) { d.groupNum = 0; }, "tensor group number invalid"},
      // Output channel 4 would belong to a third group.
      {"OC not a multiple of the groups",
       [](Deform &d) {
         // fout follows the weight to 5 channels and the bias of 4 is dropped. The channel counts
         // then agree, and only 5 not being a multiple of 2 is left to refuse.
         d.weight = ones({5, 2, 2, 2}, ET::f32);
         d.fout = ones({1, 2, 2, 5}, ET::f32);
         d.bias = Tensor();
       },
       "tensor group number invalid"},
      {"fout of 8 channels", [](Deform &d) { d.fout = ones({1, 2, 2, 8}, ET::f32); },
       "channel number for conv weight, bias and output must be same"},
      {"bias of 3 without data", [](Deform &d) { d.bias = descriptor({3}, ET::f32); },
       "channel number for conv weight, bias and output must be same"},
      {"fin without data", [](Deform &d) { d.fin = descriptor({1, 3, 3, 4}, ET::f32); }, "operands for conv must have data"},
      {"offset without data", [](Deform &d) { d.offset = descriptor({1, 2, 2, 16}, ET::f32); },
       "operands for conv must have data"},
      {"fin batch 2", [](Deform &d) { d.fin = ones({2, 3, 3, 4}, ET::f32); }, "batch extents of fin, offset and fout must be same"},
      // Read at fout's batch coordinate, its rows would be taken for images.
      {"offset without the batch axis",
       [](Deform &d) {
         // The mask goes too, because its rank would no longer equal the offset's, and useMask is
         // cleared because a missing mask is refused when it is set.
         d.offset = ones({2, 2, 16}, ET::f32);
         d.mask = Tensor();
         d.useMask = false;
       },
       "batch extents of fin, offset and fout must be same"},
      {"mask f16", [](Deform &d) { d.mask = ones({1, 2, 2, 8}, ET::f16); }, "mask type must be same as fin"},
      {"mask short",
       [](Deform &d) {
         // Width and height still match the offset's, so the refusal comes from the factor count,
         // 7 instead of 2 * 2 * 2 = 8.
         d.mask = ones({1, 2, 2, 7}, ET::f32);
       },
       "mask must hold offsetGroupNum * KH * KW factors at every output pixel"},
      // Without useMask the mask is not compared with offset, but applied.
      {"mask of another width without useMask",
       [](Deform &d) {
         // With useMask set the same mask is refused for its width, as in the case above. Clearing
         // the flag skips that comparison, and the later check on the factors catches it.
         d.useMask = false;
         d.mask = ones({1, 2, 1, 8}, ET::f32);
       },
       "mask must hold offsetGroupNum * KH * KW factors at every output pixel"},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new valid call, so edits do not pile up from one case to the next.
    Deform d = validCall();
    c.change(d);
    // The bytes are saved after the change, because some cases replace fout itself. Comparing them
    // after the call shows that a refused call has written nothing.
    const std::vector<unsigned char> before = storageBytes(d.fout);
    const LogicalResult result = d.run();
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(d.fout), before);
  }
  // The unedited call has to succeed; otherwise the refusals above could stem from the common
  // starting point instead of each case's change.
  Deform valid = validCall();
  EXPECT_TRUE(valid.run().succeeded);
  // An empty batch, whose descriptors hold no data, gives the empty output.
  Deform emptyBatch = cornersCase(ET::f32);
  // Missing data is refused for a batch of one, as the cases above show. With a batch extent of 0
  // there are no elements to read or write, so the same kind of descriptor is accepted.
  emptyBatch.fin = descriptor({0, 2, 2, 1}, ET::f32);
  emptyBatch.offset = descriptor({0, 1, 1, 2}, ET::f32);
  emptyBatch.fout = descriptor({0, 1, 1, 1}, ET::f32);
  EXPECT_TRUE(emptyBatch.run().succeeded);
  Deform noBias = validCall();
  noBias.mask = Tensor();
  // The twin puts its own name at the front of the mask message, so the text differs from the one
  // expected in the first case.
  EXPECT_EQ(DeformConv2dNHWCNoBias(noBias.fout, noBias.fin, noBias.weight, noBias.offset, noBias.mask, noBias.stride,
                                   noBias.pad, noBias.dilation, 2, 2, true)
                .message,
            "DeformConv2dNHWCNoBias mask is valid when use mask (may be NoneType)");
}

// A random grouped, padded, strided and dilated call with fractional shifts.
Deform randomCall(ET type, bool withMask, unsigned seed) {
  std::mt19937 random(seed);
  Deform d;
  d.fin = floats({2, 5, 5, 4}, type, randomFloats(random, 2 * 5 * 5 * 4));
  // Six output channels in two groups read 2 input channels each, which accounts for fin's 4. The
  // offset and mask lengths, 16 and 8, follow from 2 offset groups and a 2 x 2 kernel as in
  // validCall.
  d.weight = floats({6, 2, 2, 2}, type, randomFloats(random, 6 * 2 * 2 * 2));
  d.offset = floats({2, 3, 3, 16}, type, randomFloats(random, 2 * 3 * 3 * 16));
  if (withMask)
    d.mask = floats({2, 3, 3, 8}, type, randomFloats(random, 2 * 3 * 3 * 8));
  d.bias = floats({6}, type, randomFloats(random, 6));
  // Stride and dilation differ between the two axes, so a mix-up of rows and columns would change
  // the result.
  d.stride = {2, 1};
  d.pad = {1, 0, 1, 0};
  d.dilation = {1, 2};
  d.groupNum = 2;
  d.offsetGroupNum = 2;
  d.fout = output({2, 3, 3, 6}, type);
  return d;
}

TEST(DeformConv, TracedAndStridedRunsGiveTheDenseUntracedBits) {
  unsigned seed = 1;
  for (ET type : {ET::f32, ET::f16})
    for (bool withMask : {false, true})
      for (bool withBias : {false, true}) {
        SCOPED_TRACE(testing::Message() << getElementTypeName(type) << " mask " << withMask << " bias " << withBias);
        // Each of the eight combinations gets its own seed, and the other calls in the loop body
        // start as copies of this one, so they share its operands.
        Deform plain = randomCall(type, withMask, seed++);
        if (!withBias)
          plain.bias = Tensor();
        ASSERT_TRUE(plain.run().succeeded);
        Deform traced = plain;
        // The copy receives a new output, which keeps the untraced result intact for the
        // comparison.
        traced.fout = output({2, 3, 3, 6}, type);
        // The point is in the second image and in the last output channel, which belongs to group
        // 1, so batch and group offsets that are not zero are covered.
        const std::vector<std::string> lines = traced.traced({1, 2, 1, 5});
        EXPECT_EQ(bits(traced.fout), bits(plain.fout));
        // A traced element sums 2 * 2 taps * 2 channels per group = 8 products at eight lines
        // each: 64 lines, or 65 with the bias.
        EXPECT_EQ(lines.size(), 8u * 2 * 2 * 2 + (withBias ? 1 : 0));
        Deform strided = plain;
        strided.fin = everyOtherChannel(plain.fin);
        strided.weight = everyOtherChannel(plain.weight);
        strided.offset = everyOtherChannel(plain.offset);
        // Mask and bias are strided only when they are present; otherwise they stay absent, as in
        // the plain call.
        if (withMask)
          strided.mask = everyOtherChannel(plain.mask);
        if (withBias)
          strided.bias = everyOtherChannel(plain.bias);
        // The output is strided along with the inputs, so the next checks cover both its values
        // and the bytes between them.
        strided.fout = everyOtherChannel(output({2, 3, 3, 6}, type));
        ASSERT_TRUE(strided.run().succeeded);
        EXPECT_EQ(bits(strided.fout), bits(plain.fout));
        EXPECT_TRUE(gapsUntouched(strided.fout));
        // The no-bias twin equals an absent bias.
        Deform twin = plain;
        twin.fout = output({2, 3, 3, 6}, type);
        ASSERT_TRUE(DeformConv2dNHWCNoBias(twin.fout, twin.fin, twin.weight, twin.offset, twin.mask, twin.stride,
                                           twin.pad, twin.dilation, 2, 2, false)
                        .succeeded);
        // With a bias the plain result contains a term that the twin leaves out, so the bits are
        // compared only when the plain call has none. In the other combinations the twin just has
        // to succeed.
        if (!withBias) {
          EXPECT_EQ(bits(twin.fout), bits(plain.fout));
        }
      }
}

} // namespace
} // namespace kxtl::native
