/*
 * Checks MaxPoolWithIndicesChannelLast, which writes for each output element the largest tap and
 * that tap's position within the spatial axes of fin, batch and channel left out. withIndices is
 * the shared path: it allocates both outputs, presets the indices, runs the call and returns the
 * results as a Pooled. The tests for strided views, refusals and trace lines call the function
 * directly, since they need the output storage or the log. Together the cases pin a strict
 * comparison that starts at the type's lowest value: a tap that is not greater leaves value and
 * index alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// The two vectors are parallel: entry i of both belongs to the same output element.
struct Pooled {
  std::vector<float> values;
  std::vector<long> indices;
};

// fin [1, 4, 4, 1] holding 0..15 unless given.
Tensor grid(std::vector<float> values = {}) {
  // In the default grid each value equals its spatial position, row * 4 + column, so expected
  // values and indices are the same numbers. An empty vector selects it, so a caller cannot ask
  // for an empty grid.
  if (values.empty())
    for (int i = 0; i < 16; ++i)
      values.push_back(static_cast<float>(i));
  return makeTensor<float>({1, 4, 4, 1}, ET::f32, values);
}

// The call into fresh outputs whose indices start as 77.
Pooled withIndices(const Tensor &fin, const Window &w, const Longs &outShape) {
  // outShape is taken as given and not derived from the window; the case of 2^40 taps asks for a
  // single row.
  Tensor fout = allocateContiguousTensor(outShape, ET::f32);
  Tensor indices = allocateContiguousTensor(outShape, ET::si64);
  // 77 is no position in the fins used here, which have at most 16, so an index that the call
  // leaves unwritten shows up.
  for (long &index : indices.getMutableData<long>())
    index = 77;
  const LogicalResult result =
      MaxPoolWithIndicesChannelLast(fout, indices, fin, w.kernel, w.stride, w.pad, w.dilation, false);
  EXPECT_TRUE(result.succeeded) << result.message;
  return {readElements<float>(fout), readElements<long>(indices)};
}

TEST(MaxPoolWithIndices, MaximaAndTheirSpatialPositions) {
  // The first window covers positions 0, 1, 4 and 5, so its maximum is 5.
  const Pooled strided = withIndices(grid(), {{2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}}, {1, 2, 2, 1});
  EXPECT_EQ(strided.values, (std::vector<float>{5, 7, 13, 15}));
  EXPECT_EQ(strided.indices, (std::vector<long>{5, 7, 13, 15}));
  // The corner window sees only the four taps inside fin.
  const Pooled padded = withIndices(grid(), {{3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}}, {1, 4, 4, 1});
  // With one pad in front, output 0 covers rows and columns -1 to 1, of which positions 0, 1, 4
  // and 5 lie in fin.
  EXPECT_EQ(padded.values[0], 5);
  EXPECT_EQ(padded.indices[0], 5);
  // Equal values: the first tap in row-major order wins.
  const Pooled equal = withIndices(grid(std::vector<float>(16, 2.0f)), {{2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}},
                                   {1, 2, 2, 1});
  // Only a greater tap replaces the current one, so each window reports the position of its top
  // left tap.
  EXPECT_EQ(equal.indices, (std::vector<long>{0, 2, 8, 10}));
  // A NaN never wins.
  const Pooled withNan = withIndices(makeTensor<float>({1, 2, 1}, ET::f32, {nan, 1.0f}), {{2}, {1}, {0, 0}, {1}},
                                     {1, 1, 1});
  // A comparison with NaN is false, so the NaN is passed over although it comes first.
  EXPECT_EQ(withNan.values, (std::vector<float>{1.0f}));
  EXPECT_EQ(withNan.indices, (std::vector<long>{1}));
  // Three spatial axes: the index runs over the whole spatial volume.
  std::vector<float> cube(2 * 2 * 3, 0.0f);
  // Entry [1, 0, 2] of a [2, 2, 3] volume lies at (1 * 2 + 0) * 3 + 2 = 8.
  cube[(1 * 2 + 0) * 3 + 2] = 4.0f;
  const Pooled volume = withIndices(makeTensor<float>({2, 2, 3, 1}, ET::f32, cube), {{2, 2, 3}, {1, 1, 1},
                                    {0, 0, 0, 0, 0, 0}, {1, 1, 1}}, {1, 1, 1, 1});
  EXPECT_EQ(volume.indices, (std::vector<long>{8}));
  // A window of 2^40 taps from the padding walks only those inside fin.
  const Pooled far = withIndices(grid(), {{1L << 40, 1}, {1, 1}, {(1L << 40) - 3, 0, 0, 0}, {1, 1}}, {1, 1, 4, 1});
  // The window starts at row -(2^40 - 3) and ends at row 2, so rows 0 to 2 count and row 2 wins in
  // each column.
  EXPECT_EQ(far.values, (std::vector<float>{8, 9, 10, 11}));
  EXPECT_EQ(far.indices, (std::vector<long>{8, 9, 10, 11}));
}

TEST(MaxPoolWithIndices, UnbeatenElementsReadMinusOne) {
  const float lowest = std::numeric_limits<float>::lowest();
  struct Case {
    const char *name;
    std::vector<float> taps;
    Window window;
  };
  // No tap here is greater than the starting value: the first window lies at position -5, NaN and
  // -inf lose the comparison, and an equal tap does not replace it. So an index of -1 does not
  // prove an empty window; in the third case the value does occur in fin.
  const std::vector<Case> cases = {
      {"window in padding", {3, 4}, {{1}, {1}, {5, 0}, {1}}},
      {"nan and minus infinity", {nan, -inf}, {{2}, {1}, {0, 0}, {1}}},
      {"the lowest value itself", {lowest, lowest}, {{2}, {1}, {0, 0}, {1}}},
  };
  for (const Case &c : cases) {
    const Tensor fin = makeTensor<float>({1, 2, 1}, ET::f32, c.taps);
    const Pooled out = withIndices(fin, c.window, {1, 1, 1});
    EXPECT_EQ(out.values, (std::vector<float>{lowest})) << c.name;
    EXPECT_EQ(out.indices, (std::vector<long>{-1})) << c.name;
  }
  // The integer types start at their minimum.
  const Tensor si8 = makeTensor<signed char>({1, 2, 1}, ET::si8, {-128, -128});
  Tensor fout = allocateContiguousTensor({1, 1, 1}, ET::si8);
  // Preset to 77, so the -1 expected below must have been written by the call.
  Tensor indices = makeTensor<long>({1, 1, 1}, ET::si64, {77});
  ASSERT_TRUE(MaxPoolWithIndicesChannelLast(fout, indices, si8, {2}, {1}, {0, 0}, {1}, false).succeeded);
  EXPECT_EQ(readElements<signed char>(fout), (std::vector<signed char>{-128}));
  EXPECT_EQ(readElements<long>(indices), (std::vector<long>{-1}));
}

TEST(MaxPoolWithIndices, StridedOutputsAreWrittenThroughTheirViews) {
  // Channel 0 holds 1, 3, 2 and channel 1 holds 6, 5, 4. The two windows give 3 and 3 at positions
  // 1 and 1 for channel 0, and 6 and 5 at positions 0 and 1 for channel 1.
  const Tensor fin = makeTensor<half>({1, 3, 2}, ET::f16,
                                      {half(1.0f), half(6.0f), half(3.0f), half(5.0f), half(2.0f), half(4.0f)});
  // fout [1, 2, 2] with a gap after each row; indices with a strided channel axis.
  Tensor foutBuffer = makeTensor<half>({6}, ET::f16, std::vector<half>(6, half(-9.0f)));
  // Strides count bytes: a row uses two halves, 4 of its 6 bytes, so the third half of each row
  // must stay -9.
  Tensor fout = kxtl::test::makeView(foutBuffer, {1, 2, 2}, {12, 6, 2}, 0);
  Tensor indicesBuffer = makeTensor<long>({8}, ET::si64, std::vector<long>(8, 99));
  // A channel step of 16 bytes is two longs, so the indices land on longs 0, 2, 4 and 6 and the
  // 99s between them must stay.
  Tensor indices = kxtl::test::makeView(indicesBuffer, {1, 2, 2}, {64, 32, 16}, 0);
  ASSERT_TRUE(MaxPoolWithIndicesChannelLast(fout, indices, fin, {2}, {1}, {0, 0}, {1}, false).succeeded);
  std::vector<float> values;
  for (half h : readElements<half>(foutBuffer))
    values.push_back(static_cast<float>(h));
  EXPECT_EQ(values, (std::vector<float>{3, 6, -9, 3, 5, -9}));
  EXPECT_EQ(readElements<long>(indicesBuffer), (std::vector<long>{1, 99, 0, 99, 1, 99, 1, 99}));
}

TEST(MaxPoolWithIndices, RefusedCallsInCheckOrderWriteNothing) {
  const Tensor fin = grid();
  const Window ok{{2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}};
  const Tensor out = allocateContiguousTensor({1, 2, 2, 1}, ET::f32);
  const Tensor index = allocateContiguousTensor({1, 2, 2, 1}, ET::si64);
  Tensor untypedFin = grid();
  // Without a type, fin already fails the comparison with the f32 of fout, so the mismatch is
  // reported and not an unknown element type.
  untypedFin.type = ET::invalid;
  struct Case {
    const char *name;
    Tensor fout, indices, fin;
    Window window;
    const char *message;
  };
  // A case that breaks two rules fixes which one is reported: the f16 fout of rank 3 gets the rank
  // message, the f16 fout of three channels the channel message. Axis numbers in the messages
  // count the axes of fin, so the first window entry is axis 1, behind the batch axis.
  const std::vector<Case> cases = {
      {"four axes", out, index, fin, {{1, 1, 1, 1}, {1}, {0}, {1}}, "Invalid dim for this op"},
      {"stride", out, index, fin, {{2, 2}, {2}, {0, 0, 0, 0}, {1, 1}},
       "Invalid stride, size of stride must be the same as dim"},
      {"front pads only", out, index, fin, {{2, 2}, {2, 2}, {0, 0}, {1, 1}},
       "Invalid pad, size of pad must be double of dim"},
      {"dilation", out, index, fin, {{2, 2}, {2, 2}, {0, 0, 0, 0}, {1}},
       "Invalid dilation, size of dilation must be the same as dim"},
      {"rank before type", allocateContiguousTensor({1, 2, 1}, ET::f16), allocateContiguousTensor({1, 2, 1}, ET::si64),
       fin, ok, "Invalid tensor shape, fin and fout must have same rank"},
      {"indices rank", out, allocateContiguousTensor({4, 1}, ET::si64), fin, ok,
       "Invalid tensor shape, fin and fout must have same rank"},
      {"channel before type", allocateContiguousTensor({1, 2, 2, 3}, ET::f16), index, fin, ok,
       "Invalid tensor shape, fin and fout and indices must have same C axis"},
      {"types", allocateContiguousTensor({1, 2, 2, 1}, ET::f16), index, fin, ok,
       "Invalid tensor type, fin and fout must have same element type"},
      {"type without loop", allocateContiguousTensor({1, 2, 2, 1}, ET::si32), index,
       allocateContiguousTensor({1, 4, 4, 1}, ET::si32), ok, "unknown element type: si32"},
      {"untyped fin", out, index, untypedFin, ok, "Invalid tensor type, fin and fout must have same element type"},
      {"indices type", out, allocateContiguousTensor({1, 2, 2, 1}, ET::si32), fin, ok,
       "Invalid tensor type, indices must be int64"},
      {"indices shape", out, allocateContiguousTensor({1, 2, 1, 1}, ET::si64), fin, ok,
       "Invalid tensor shape, indices must have the shape of fout"},
      {"leading axes", allocateContiguousTensor({2, 2, 2, 1}, ET::f32),
       allocateContiguousTensor({2, 2, 2, 1}, ET::si64), fin, ok,
       "Invalid tensor shape, fin and fout must have same leading axes"},
      {"no storage", out, Tensor({1, 2, 2, 1}, {32, 16, 8, 8}, ET::si64, 0, nullptr), fin, ok,
       "Invalid tensor, fin, fout and indices must have data"},
      {"stride 0", out, index, fin, {{2, 2}, {0, 2}, {0, 0, 0, 0}, {1, 1}}, "axis 1 stride must be positive, got 0"},
      {"dilation -1", out, index, fin, {{2, 2}, {2, 2}, {0, 0, 0, 0}, {1, -1}}, "axis 2 dilation must be positive, got -1"},
      {"pads that leave no input", out, index, fin, {{1, 1}, {1, 1}, {-4, 0, 0, 0}, {1, 1}},
       "axis 1 fin size must be positive after pad, got fin size: 4, padBegin: -4, padEnd: 0"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    Tensor indices = c.indices;
    // Taken for each case right before the call, so the comparison does not depend on what the
    // storage held. The "no storage" case passes a tensor built on a null storage, which
    // storageBytes has to accept.
    const auto foutBefore = storageBytes(fout);
    const auto indicesBefore = storageBytes(indices);
    const LogicalResult result = MaxPoolWithIndicesChannelLast(fout, indices, c.fin, c.window.kernel,
                                                               c.window.stride, c.window.pad, c.window.dilation, true);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), foutBefore) << c.name;
    EXPECT_EQ(storageBytes(indices), indicesBefore) << c.name;
  }
}

TEST(MaxPoolWithIndices, TraceLinesOfTheNamedElement) {
  Tensor fout = allocateContiguousTensor({1, 2, 2, 1}, ET::f32);
  Tensor indices = allocateContiguousTensor({1, 2, 2, 1}, ET::si64);
  kxtl::test::DefaultLoggerCapture capture;
  {
    // Names output row 1, column 1, whose window covers rows and columns 2 and 3 of fin. The block
    // ends the life of this point before the next one is set.
    TracePoint point({0, 1, 1, 0});
    ASSERT_TRUE(
        MaxPoolWithIndicesChannelLast(fout, indices, grid(), {2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}, false).succeeded);
  }
  {
    // Three entries for an output of four axes name no element, so this run must add nothing to
    // the log.
    TracePoint point({0, 1, 1});
    ASSERT_TRUE(
        MaxPoolWithIndicesChannelLast(fout, indices, grid(), {2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}, false).succeeded);
  }
  // One line per tap, with the running maximum before and after it; the first tap is compared with
  // the lowest float.
  EXPECT_EQ(capture.text(),
            "info|fout[0,1,1,0] = max(fout, fin[0,2,2,0]) // max(-3.4028235e+38, 10) -> 10, indice = 10\n"
            "info|fout[0,1,1,0] = max(fout, fin[0,2,3,0]) // max(10, 11) -> 11, indice = 11\n"
            "info|fout[0,1,1,0] = max(fout, fin[0,3,2,0]) // max(11, 14) -> 14, indice = 14\n"
            "info|fout[0,1,1,0] = max(fout, fin[0,3,3,0]) // max(14, 15) -> 15, indice = 15\n");
  // An unbeaten element's line shows -1.
  const Tensor fin = makeTensor<signed char>({1, 1, 1}, ET::si8, {-128});
  Tensor out8 = allocateContiguousTensor({1, 1, 1}, ET::si8);
  Tensor index8 = makeTensor<long>({1, 1, 1}, ET::si64, {77});
  kxtl::test::DefaultLoggerCapture second;
  {
    TracePoint point({0, 0, 0});
    ASSERT_TRUE(MaxPoolWithIndicesChannelLast(out8, index8, fin, {1}, {1}, {0, 0}, {1}, false).succeeded);
  }
  // -128 equals the starting value and is not greater, so the value is right while the index stays
  // -1.
  EXPECT_EQ(second.text(), "info|fout[0,0,0] = max(fout, fin[0,0,0]) // max(-128, -128) -> -128, indice = -1\n");
}

TEST(MaxPoolWithIndices, TracedLoopsComputeThePlainValues) {
  const std::vector<float> values = sampleValues(2 * 5 * 4 * 3, 11);
  const Tensor fin = makeTensor<float>({2, 5, 4, 3}, ET::f32, values);
  const auto run = [&](const Longs &tracePoint) {
    Tensor fout = allocateContiguousTensor({2, 3, 3, 3}, ET::f32);
    Tensor indices = allocateContiguousTensor({2, 3, 3, 3}, ET::si64);
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point(tracePoint);
    // fout has three columns although the dilated window, columns c and c + 2, fits only twice
    // into four. The traced element [1, 2, 2, 1] therefore covers rows 3 to 5 and columns 2 and 4,
    // of which only rows 3 and 4 of column 2 lie in fin.
    EXPECT_TRUE(MaxPoolWithIndicesChannelLast(fout, indices, fin, {3, 2}, {2, 1}, {1, 0, 1, 0}, {1, 2}, false)
                    .succeeded);
    return std::make_pair(readElements<float>(fout), readElements<long>(indices));
  };
  // An empty point names no element and so gives the untraced result to compare with.
  EXPECT_EQ(run({}), run({1, 2, 2, 1}));
}

} // namespace
} // namespace kxtl::native::test
