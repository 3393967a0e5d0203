// The NHWC resizes: argument checks in order, the samplers' worked values
// and border modes, and the trace lines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "resize/resize.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::readElements;
using test::storageBytes;
using test::TracePoint;

using Resize = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<double> &,
                                           const std::vector<double> &, bool, double)>;

// The adapters give the three kernels one signature, so that a test can loop over them; the two
// trailing vector arguments are passed empty.
const Resize nearest = [](Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                          const std::vector<double> &step, bool clamp, double pad) {
  return Resize2dNearestNHWC(fout, fin, offset, step, clamp, pad, {}, {});
};
const Resize bilinear = [](Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                           const std::vector<double> &step, bool clamp, double pad) {
  return Resize2dBilinearNHWC(fout, fin, offset, step, clamp, pad, {}, {});
};
// The coefficient is captured by value because the returned closure outlives this call.
Resize bicubic(double coefficient) {
  return [coefficient](Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                       const std::vector<double> &step, bool clamp, double pad) {
    return Resize2dBicubicNHWC(fout, fin, offset, step, clamp, pad, coefficient, {}, {});
  };
}

Tensor f32(std::vector<long> shape, const std::vector<float> &values) {
  return test::makeTensor<float>(shape, ET::f32, values);
}
// The zeros are written explicitly, so tests that compare bytes or look for untouched elements
// start from known content.
Tensor zerosF32(std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  for (float &value : tensor.getMutableData<float>())
    value = 0;
  return tensor;
}
// A shape without storage.
Tensor shapeOnly(std::vector<long> shape, ET type) {
  // An invalid type has no element width to ask for, so its strides are computed with a width of
  // 1.
  return Tensor(shape, getStrides(shape, type == ET::invalid ? 1 : getElementByteWidth(type)), type, 0, nullptr);
}

// Several cases break two rules at once, and the expected message shows which check runs first.
// The first one has three offsets and one step, yet only the offset is reported.
TEST(NhwcResize, ChecksInOrderAndLeaveFoutUntouched) {
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    std::vector<double> offset;
    std::vector<double> step;
    bool clamp;
    std::string message;
  };
  const Tensor fin = f32({1, 2, 2, 3}, std::vector<float>(12, 1));
  // In "channels before rank" both the channel count (4 against 3) and the rank (3 against 4) are
  // wrong. Setting the channel extent to -1 lets the rank message through, and an invalid output
  // type is reported ahead of both.
  const std::vector<Case> cases = {
      {"offset before step", zerosF32({1, 2, 2, 3}), fin, {0, 0, 0}, {1}, true,
       "invalid offset info. Should contain 2 elements: offsetH and offsetW"},
      {"step", zerosF32({1, 2, 2, 3}), fin, {0, 0}, {1}, true,
       "invalid step info. Should contain 2 elements: stepH and stepW"},
      {"channels before rank", zerosF32({2, 2, 4}), fin, {0, 0}, {1, 1}, true,
       "invalid tensor shape. The C dims of pad, fin and fout must be same"},
      {"channels -1 skips only the channel test", shapeOnly({2, 2, -1}, ET::f32), fin, {0, 0}, {1, 1}, true,
       "invalid rank. Fin and Fout should have same rank"},
      {"invalid fout runs no shape test", shapeOnly({2, 2, 4}, ET::invalid), fin, {0, 0}, {1, 1}, true,
       "unknown element type: invalid"},
      {"fout type", test::makeTensor<int>({1, 2, 2, 3}, ET::si32, std::vector<int>(12, 0)), fin, {0, 0}, {1, 1},
       true, "unknown element type: si32"},
      {"fin of another type", zerosF32({1, 2, 2, 3}),
       test::makeTensor<half>({1, 2, 2, 3}, ET::f16, std::vector<half>(12, half(1.0))), {0, 0}, {1, 1}, true,
       "invalid element type. Fin should be f32 as Fout, got f16"},
      {"rank below 3", zerosF32({2, 3}), f32({2, 3}, std::vector<float>(6, 1)), {0, 0}, {1, 1}, true,
       "invalid rank. Fin and Fout should have rank 3 or more, got 2"},
      {"batch extents", zerosF32({2, 2, 2, 3}), fin, {0, 0}, {1, 1}, true,
       "invalid tensor shape. The batch dims of fin and fout must be same, dim 0: 1 and 2"},
      {"fin without data", zerosF32({1, 2, 2, 3}), shapeOnly({1, 2, 2, 3}, ET::f32), {0, 0}, {1, 1}, true,
       "fin has no data"},
      {"nothing to clamp to", zerosF32({1, 2, 2, 3}), shapeOnly({1, 0, 2, 3}, ET::f32), {0, 0}, {1, 1}, true,
       "empty fin plane (0 x 2): clamp mode has no pixel to clamp to"},
  };
  // All three kernels must give identical messages for the same bad arguments.
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)}) {
    for (const Case &c : cases) {
      Tensor fout = c.fout;
      // The snapshot is taken right before the call, so the comparison below concerns this
      // kernel's run alone.
      const std::vector<unsigned char> before = storageBytes(fout);
      const LogicalResult result = kernel(fout, c.fin, c.offset, c.step, c.clamp, 0);
      EXPECT_FALSE(result.succeeded) << c.name;
      EXPECT_EQ(result.message, c.message) << c.name;
      EXPECT_EQ(storageBytes(fout), before) << c.name;
    }
  }
}

// An input plane of 0 x 2 has no pixels, so in pad mode all four outputs take the pad value 3
// although the input has no storage. An empty output succeeds too, even in clamp mode.
TEST(NhwcResize, EmptyPlaneInPadModeGivesThePadValue) {
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)}) {
    Tensor fout = zerosF32({2, 2, 1});
    ASSERT_TRUE(kernel(fout, shapeOnly({0, 2, 1}, ET::f32), {0, 0}, {1, 1}, false, 3).succeeded);
    EXPECT_EQ(readElements<float>(fout), std::vector<float>(4, 3.0f));
    Tensor emptyOut = shapeOnly({0, 2, 1}, ET::f32);
    EXPECT_TRUE(kernel(emptyOut, f32({1, 1, 1}, {1}), {0, 0}, {1, 1}, true, 0).succeeded);
  }
}

// fin [4, 1, 1] = {10, 11, 12, 13} sampled along the height.
TEST(NhwcResize, NearestIndexInSinglePrecisionRoundedHalfUp) {
  struct Case {
    const char *name;
    long outH;
    double step;
    double offset;
    bool clamp;
    std::vector<float> expected;
  };
  // With step 0.5 the coordinates are 0, 0.5, 1 and 1.5; adding 0.5 and flooring gives rows 0, 1,
  // 1 and 2. Offset -0.6 gives floor(-0.1) = -1, and offset 4 gives row 4, one past the end, so
  // each is tried with clamping and with padding.
  const std::vector<Case> cases = {
      {"halves round up", 4, 0.5, 0, true, {10, 11, 11, 12}},
      {"-0.6 clamps to row 0", 1, 1, -0.6, true, {10}},
      {"-0.6 pads", 1, 1, -0.6, false, {7}},
      {"inH clamps to the last row", 1, 1, 4, true, {13}},
      {"inH pads", 1, 1, 4, false, {7}},
      // The offset rounds to 0.5 in single precision: floor(1.0).
      {"offset in single precision", 1, 1, 0.4999999999, true, {11}},
  };
  const Tensor fin = f32({4, 1, 1}, {10, 11, 12, 13});
  for (const Case &c : cases) {
    Tensor fout = zerosF32({c.outH, 1, 1});
    // The pad value 7 does not occur in the input, so a padded result cannot be mistaken for a
    // sampled one.
    ASSERT_TRUE(nearest(fout, fin, {c.offset, 0}, {c.step, 1}, c.clamp, 7).succeeded) << c.name;
    EXPECT_EQ(readElements<float>(fout), c.expected) << c.name;
  }
}

TEST(NhwcResize, PadValueConvertedToTheElementType) {
  Tensor outF16 = test::makeTensor<half>({1, 1, 1}, ET::f16, {half(0.0)});
  const Tensor finF16 = test::makeTensor<half>({1, 1, 1}, ET::f16, {half(1.0)});
  // The row offset of -5 lies outside the one-pixel input, so the output is the pad value. 1e6 is
  // above the largest finite half, 65504, and becomes infinity, whose bits are 0x7C00.
  ASSERT_TRUE(nearest(outF16, finF16, {-5, 0}, {1, 1}, false, 1e6).succeeded);
  EXPECT_EQ(readElements<half>(outF16)[0].bits, 0x7C00);
  // Directly from double to half: through single precision it would be 1.0.
  ASSERT_TRUE(bilinear(outF16, finF16, {-5, -5}, {1, 1}, false, 1 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40))
                  .succeeded);
  // Halves just above 1 are 2^-10 apart, so 1 + 2^-11 is a tie and the extra 2^-40 tips it
  // upwards. Single precision would drop that 2^-40, and the tie would go to the even neighbour,
  // 1.0.
  EXPECT_EQ(readElements<half>(outF16)[0].bits, 0x3C01);
  Tensor outF32 = zerosF32({1, 1, 1});
  ASSERT_TRUE(nearest(outF32, f32({1, 1, 1}, {1}), {-5, 0}, {1, 1}, false, 0.1).succeeded);
  EXPECT_EQ(readElements<float>(outF32)[0], 0.1f);
}

TEST(NhwcResize, StridedChannelsReachFout) {
  Tensor base = zerosF32({2, 2, 4});
  // The strides are in bytes: 8 between channels means every second float of the base, 16 a pixel
  // and 32 a row. The view shares the storage of the base, so writes through it show up there.
  Tensor fout(std::vector<long>{2, 2, 2}, std::vector<long>{32, 16, 8}, ET::f32, 0, base.storage);
  const Tensor fin = f32({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)}) {
    ASSERT_TRUE(kernel(fout, fin, {0, 0}, {1, 1}, true, 0).succeeded);
    EXPECT_EQ(readElements<float>(fout), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Float 1 lies in the gap between the two channels of the first pixel; a kernel that wrote its
    // channels packed would overwrite it.
    EXPECT_EQ(readElements<float>(base)[1], 0.0f);
  }
  // A fin whose channels are not packed is read through a packed copy.
  const Tensor finBase = f32({2, 2, 4}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0});
  const Tensor stridedFin(std::vector<long>{2, 2, 2}, std::vector<long>{32, 16, 8}, ET::f32, 0, finBase.storage);
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)}) {
    Tensor packed = zerosF32({2, 2, 2});
    ASSERT_TRUE(kernel(packed, stridedFin, {0, 0}, {1, 1}, false, 0).succeeded);
    EXPECT_EQ(readElements<float>(packed), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

// The stride of an axis of extent 1 is never used, whatever it is.
TEST(NhwcResize, StrideOfAnAxisOfExtentOneIsNotAdded) {
  const Tensor fin = f32({1, 1, 2, 2}, {1, 2, 3, 4});
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)}) {
    Tensor base = zerosF32({6});
    // Multiplying this stride by an index above 1, or adding it to a nonzero position, would
    // overflow a long.
    constexpr long huge = std::numeric_limits<long>::max();
    // The byte offset of 4 skips one float, so the four elements land on floats 1 to 4 of the
    // base.
    Tensor fout(std::vector<long>{1, 1, 2, 2}, std::vector<long>{huge, huge, 8, 4}, ET::f32, 4, base.storage);
    ASSERT_TRUE(kernel(fout, fin, {0, 0}, {1, 1}, true, 0).succeeded);
    // Floats 0 and 5 act as guards and must stay zero.
    EXPECT_EQ(readElements<float>(base), (std::vector<float>{0, 1, 2, 3, 4, 0}));
  }
}

// With offset 0 and step 1 each coordinate is a whole number, so a single neighbour has weight 1
// and the others 0. The result can be compared exactly because the values are finite; in pad mode
// the pad value 5 must not leak in through a zero weight.
TEST(NhwcResize, IdentityInBothModes) {
  const std::vector<float> values = {1.5f, -2, 3.25f, 1e30f, -7, 0.125f, 9, 10, -11, 12, 13, 14};
  const Tensor fin = f32({1, 2, 3, 2}, values);
  for (const Resize &kernel : {nearest, bilinear, bicubic(-0.75)})
    for (bool clamp : {true, false}) {
      Tensor fout = zerosF32({1, 2, 3, 2});
      ASSERT_TRUE(kernel(fout, fin, {0, 0}, {1, 1}, clamp, 5).succeeded);
      EXPECT_EQ(readElements<float>(fout), values) << clamp;
    }
}

TEST(NhwcResize, BilinearBlendsAndBorders) {
  struct Case {
    const char *name;
    Tensor fin;
    std::vector<double> offset;
    bool clamp;
    float expected;
  };
  // Offset -0.25 lies between rows -1 and 0 with a lower weight of 0.75: clamped, both rows are 4
  // and the blend is 4; padded with 0, it is 0 + (4 - 0) * 0.75 = 3. In the last case only the top
  // left neighbour, 4, is inside, and halving it along the width and then the height gives 2 and
  // 1.
  const std::vector<Case> cases = {
      {"half way along the width", f32({1, 2, 1}, {1, 2}), {0, 0.5}, true, 1.5f},
      {"row -1 clamps to row 0", f32({2, 1, 1}, {4, 8}), {-0.25, 0}, true, 4},
      {"row -1 pads: 0.75 of the lower row", f32({2, 1, 1}, {4, 8}), {-0.25, 0}, false, 3},
      {"last pixel against three pads", f32({2, 2, 1}, {1, 2, 3, 4}), {1.5, 1.5}, false, 1},
  };
  for (const Case &c : cases) {
    Tensor fout = zerosF32({1, 1, 1});
    ASSERT_TRUE(bilinear(fout, c.fin, c.offset, {1, 1}, c.clamp, 0).succeeded) << c.name;
    EXPECT_EQ(readElements<float>(fout)[0], c.expected) << c.name;
  }
  Tensor fout = zerosF32({1, 1, 1});
  // Output row 0 times a NaN step is still NaN, so the blend is NaN as well; the call must succeed
  // all the same.
  ASSERT_TRUE(bilinear(fout, f32({1, 1, 1}, {1}), {0, 0}, {std::nan(""), 1}, true, 0).succeeded);
  EXPECT_TRUE(std::isnan(readElements<float>(fout)[0]));
}

// Channel ch of fin [1, 4, 4] is 1 at column ch only, so each output channel
// is one weight of the width step (the height weights at t = 0 are 0, 1, 0,
// 0 and the pad rows are 0).
TEST(NhwcResize, BicubicWeightsOfKeys) {
  // The array forms a 4 x 4 identity matrix, with columns as rows of it and channels as its
  // columns.
  std::vector<float> impulses(16, 0);
  for (int ch = 0; ch < 4; ++ch)
    impulses[ch * 4 + ch] = 1;
  const Tensor fin = f32({1, 4, 4}, impulses);
  struct Case {
    double offsetW;
    std::vector<float> expected;
  };
  // Offset 1.5 reads columns 0 to 3 with a fraction of 0.5, which makes the weights symmetric.
  // Offset 1.25 reads the same columns with a fraction of 0.25, which favours column 1. Both sets
  // sum to 1.
  for (const Case &c : std::vector<Case>{{1.5, {-0.09375f, 0.59375f, 0.59375f, -0.09375f}},
                                         {1.25, {-0.10546875f, 0.87890625f, 0.26171875f, -0.03515625f}}}) {
    Tensor fout = zerosF32({1, 1, 4});
    ASSERT_TRUE(bicubic(-0.75)(fout, fin, {0, c.offsetW}, {1, 1}, false, 0).succeeded);
    EXPECT_EQ(readElements<float>(fout), c.expected) << c.offsetW;
  }
  // Every neighbour outside and a zero pad: +0 exactly.
  Tensor fout = zerosF32({1, 1, 4});
  ASSERT_TRUE(bicubic(-0.75)(fout, fin, {-10, -10}, {1, 1}, false, 0).succeeded);
  // The sign bit is tested separately because -0 compares equal to 0.
  for (float value : readElements<float>(fout))
    EXPECT_FALSE(std::signbit(value) || value != 0);
  // An infinite element: itself in place, NaN where its weight is 0.
  Tensor finInf = f32({1, 3, 1}, {0, std::numeric_limits<float>::infinity(), 0});
  Tensor foutInf = zerosF32({1, 3, 1});
  // Pixel 0 reads the infinite column as its right neighbour and pixel 2 as its left one, each
  // with weight 0, and infinity times 0 is NaN. Pixel 1 gives it weight 1 and stays infinite.
  ASSERT_TRUE(bicubic(-0.75)(foutInf, finInf, {0, 0}, {1, 1}, false, 0).succeeded);
  const std::vector<float> out = readElements<float>(foutInf);
  EXPECT_TRUE(std::isnan(out[0]) && std::isinf(out[1]) && std::isnan(out[2]));
}

// Runs a traced call after a plain one: the lines, and the same bytes.
std::string tracedLines(const Resize &kernel, const Tensor &fin, std::vector<long> outShape,
                        const std::vector<double> &offset, const std::vector<double> &step, bool clamp,
                        std::vector<long> point) {
  // The plain run comes before the trace point exists, so it supplies the reference bytes.
  Tensor plain = zerosF32(outShape);
  // EXPECT is used rather than ASSERT because an ASSERT macro returns without a value, which a
  // function returning a string cannot do.
  EXPECT_TRUE(kernel(plain, fin, offset, step, clamp, 0).succeeded);
  // The trace point has to be set before the second run, and the capture is created after the
  // plain run so that the text covers the traced one alone.
  TracePoint tracePoint(point);
  kxtl::test::DefaultLoggerCapture capture;
  Tensor traced = zerosF32(outShape);
  EXPECT_TRUE(kernel(traced, fin, offset, step, clamp, 0).succeeded);
  // Tracing may add output but must not change a single result byte.
  EXPECT_EQ(storageBytes(traced), storageBytes(plain));
  return capture.text();
}

TEST(NhwcResizeTrace, NearestIndexAndElementLines) {
  const Tensor fin = kxtl::test::makeIota<float>({1, 2, 2, 2}, ET::f32);
  // The input counts up from 0, so element [0,1,0,1] holds 1 * 4 + 0 * 2 + 1 = 5. The height index
  // is printed before the width index, and the element line comes last.
  EXPECT_EQ(tracedLines(nearest, fin, {1, 2, 2, 2}, {0, 0}, {1, 1}, true, {0, 1, 0, 1}),
            "info|curIdx = dstIdx(1)*step(1) + offset(0) -> 1\n"
            "info|srcIdx = floor(curIdx + 0.5) = floor(1 + 0.5) -> 1\n"
            "info|curIdx = dstIdx(0)*step(1) + offset(0) -> 0\n"
            "info|srcIdx = floor(curIdx + 0.5) = floor(0 + 0.5) -> 0\n"
            "info|fout[[0,1,0,1]] = input[[0,1,0,1]](5) // 5\n");
  // Pad mode prints the index as computed and the pad value.
  EXPECT_EQ(tracedLines(nearest, fin, {1, 1, 1, 2}, {-0.6, 0}, {1, 1}, false, {0, 0, 0, 0}),
            "info|curIdx = dstIdx(0)*step(1) + offset(-0.6) -> -0.6\n"
            "info|srcIdx = floor(curIdx + 0.5) = floor(-0.6 + 0.5) -> -1\n"
            "info|curIdx = dstIdx(0)*step(1) + offset(0) -> 0\n"
            "info|srcIdx = floor(curIdx + 0.5) = floor(0 + 0.5) -> 0\n"
            "info|fout[[0,0,0,0]] = input[[0,-1,0,0]](0) // 0\n");
  // A pixel without its channel names no element.
  EXPECT_EQ(tracedLines(nearest, fin, {1, 2, 2, 2}, {0, 0}, {1, 1}, true, {0, 1, 0}), "");
}

TEST(NhwcResizeTrace, BilinearLines) {
  // The input has a single row, so the bottom neighbours clamp to row 0 and print the same indices
  // as the top ones. The fin indices leave out the channel, while the final fout line includes it.
  EXPECT_EQ(tracedLines(bilinear, f32({1, 2, 1}, {1, 2}), {1, 1, 1}, {0, 0.5}, {1, 1}, true, {0, 0, 0}),
            "info|tl = fin[[0,0]] // 1\n"
            "info|tr = fin[[0,1]] // 2\n"
            "info|bl = fin[[0,0]] // 1\n"
            "info|br = fin[[0,1]] // 2\n"
            "info|tv = tl(1) + ( tr(2) - tl(1) ) * hDiff(0.5) -> 1.5\n"
            "info|bv = bl(1) + ( br(2) - bl(1) ) * hDiff(0.5) -> 1.5\n"
            "info|rv = tv(1.5) + ( bv(1.5) - tv(1.5) ) * vDiff(0) -> 1.5\n"
            "info|fout[[0,0,0]] = res // 1.5\n");
}

TEST(NhwcResizeTrace, BicubicFiftyLines) {
  // The 3 x 3 input holds 0 to 8 row by row. Output column 1 at offset 0.5 falls on 1.5, so it
  // reads columns 0, 1, 2 and 3, the last clamped to 2.
  const Tensor fin = kxtl::test::makeIota<float>({3, 3, 1}, ET::f32);
  // Row 0 at offset -0.5: rows -2, -1, 0, 1 clamp to 0, 0, 0, 1.
  const std::string text = tracedLines(bicubic(-0.75), fin, {2, 2, 1}, {-0.5, 0.5}, {1, 1}, true, {0, 1, 0});
  std::vector<std::string> lines;
  // The loop cuts the text at each newline and drops the newline itself; text after the last
  // newline would not be collected.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "info|ptsY0 = array(fin[[0,0]], fin[[0,1]], fin[[0,2]], fin[[0,2]]) // array(0, 1, 2, 2)");
  EXPECT_EQ(lines[3], "info|ptsY0 = array(fin[[1,0]], fin[[1,1]], fin[[1,2]], fin[[1,2]]) // array(3, 4, 5, 5)");
  // The fraction is 0.5, so the outermost neighbour is 1.5 away and its weight works out to
  // -0.09375.
  EXPECT_EQ(lines[4], "info|coeff0 = ((-0.75 * (0.5 + 1) - 5.0 * -0.75) * (0.5 + 1) + 8.0 * -0.75) * (0.5 + 1) - "
                      "4.0 * -0.75 -> -0.09375");
  EXPECT_EQ(lines[8], "info|coeff = array(-0.09375, 0.59375, 0.59375, -0.09375)");
  EXPECT_EQ(lines[9], "info|0 += 0 * -0.09375 -> 0");
  // Row 0 blends to 0 * -0.09375 + 1 * 0.59375 + 2 * 0.59375 + 2 * -0.09375 = 1.59375, and row 1
  // to 3 more, 4.59375. Row 0 counts three times with a total weight of 1.09375 and row 1 once
  // with -0.09375, which gives 1.3125.
  EXPECT_EQ(lines[49], "info|fout[[0,1,0]] = res // 1.3125");
}

} // namespace
} // namespace kxtl::native
