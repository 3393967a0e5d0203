// The sampling kernels' worked values, bit for bit, and what they do at the
// edges: ties, saturated positions, NaN and infinity, pad rounding, integer
// coordinates, strided outputs and batch order.
#include <cmath>
#include <limits>

#include "sample_support.h"

namespace kxtl::native::test {
namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Inputs and expected values are written as f32 whatever types image and coord name; expected is
// compared after the stored result is widened.
struct ValueCase {
  const char *name;
  SampleKind kind;
  bool border, align;
  double pad;
  ET image, coord;
  Longs finShape;
  std::vector<float> fin;
  Longs gridShape;
  std::vector<float> grid;
  std::vector<float> expected;
};

// fin's batch dimensions and channels with the grid's height and width.
Longs outShapeOf(const Longs &finShape, const Longs &gridShape) {
  // Counting from the end lets any number of batch dimensions through. The rank has to be at least
  // 3, or rank - 3 wraps around.
  Longs shape = finShape;
  const std::size_t rank = shape.size();
  shape[rank - 3] = gridShape[rank - 3];
  shape[rank - 2] = gridShape[rank - 2];
  return shape;
}

TEST(SampleValues, WorkedCasesBitForBit) {
  using K = SampleKind;
  // Rows 1 and 2 end in 1, 3 and 5, 9. With aligned corners x = 0.5 maps to (0.5 + 1) / 2 * 3 =
  // 2.25 and y = 0 to 1.5, so the blend is 1.5 above, 6 below and 3.75 in all. Mapped by edges, x
  // becomes ((0.5 + 1) * 4 - 1) / 2 = 2.5, which gives 2, 7 and 4.5.
  const std::vector<float> square4 = {0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 5, 9, 0, 0, 0, 0};
  // f16 values just above 1 are 2^-10 apart, so 1 + 2^-11 is a tie and the 2^-40 lifts it above:
  // one rounding gives 1.0009765625. Going through f32 first would lose the 2^-40, and the tie
  // would then go to the even 1.0.
  const double halfPad = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  // The nearest kernels blend too, with weights 0 or 1, and several rows depend on it. From 1e8 to
  // 1 with weight 1 the result is 1e8 + (1 - 1e8) = 0 in f32, not 1. From 3 to the pad 0.1 it is
  // 0.0999999 and not 0.1f. From -3e38 to 3e38 the difference overflows to infinity, and infinity
  // * 0 is NaN. Picking the neighbour directly would change all of these.
  const std::vector<ValueCase> cases = {
      {"align corners", K::GridBilinear, true, true, 0, ET::f32, ET::f32, {1, 4, 4, 1}, square4, {1, 1, 1, 2}, {0.5f, 0}, {3.75f}},
      {"edge mapping", K::GridBilinear, true, false, 0, ET::f32, ET::f32, {1, 4, 4, 1}, square4, {1, 1, 1, 2}, {0.5f, 0}, {4.5f}},
      {"no fused multiply-add", K::GridBilinear, true, true, 0, ET::f32, ET::f32, {1, 3, 2, 1}, {0, 0, -20, -5, 7, 11},
       {1, 1, 1, 2}, {0.8f, 0}, {-6.5f}},
      {"weight 1 is a blend, grid", K::GridNearest, true, true, 0, ET::f32, ET::f32, {1, 3, 2, 1}, {1e8f, 0, 1, 0, 0, 0},
       {1, 1, 1, 2}, {-1, -0.5f}, {0.0f}},
      {"weight 1 is a blend, warp", K::WarpNearest, true, false, 0, ET::f32, ET::f32, {1, 2, 2, 1}, {1e8f, 0, 1, 0},
       {1, 1, 1, 2}, {0, 0.5f}, {0.0f}},
      {"warp by half a pixel", K::WarpBilinear, true, false, 0, ET::f32, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 2, 2, 2}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 3, 3.5f, 4}},
      {"tie goes up", K::GridNearest, true, true, 0, ET::f32, ET::f32, {1, 1, 6, 1}, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 2},
       {0, 0}, {3}},
      {"left edge selects column 0", K::GridNearest, false, false, 7, ET::f32, ET::f32, {1, 1, 6, 1},
       {10, 11, 12, 13, 14, 15}, {1, 1, 1, 2}, {-1, 0}, {10}},
      {"integer grid", K::GridNearest, false, true, 0, ET::f32, ET::si32, {1, 3, 3, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {1, 1, 3, 2}, {-1, -1, 0, 0, 1, 1}, {0, 4, 8}},
      {"integer move", K::WarpBilinear, true, false, 0, ET::f32, ET::si16, {1, 2, 3, 1}, {0, 1, 2, 3, 4, 5},
       {1, 2, 3, 2}, {1, 0, 1, 0, 1, 0, 0, -1, 0, -1, 0, -1}, {1, 2, 2, 0, 1, 2}},
      {"huge positions are outside", K::GridBilinear, false, false, 0.25, ET::f32, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 1, 2, 2}, {1e30f, 0, -1e30f, 0}, {0.25f, 0.25f}},
      {"huge positions clamp", K::GridNearest, true, false, 0, ET::f32, ET::f32, {1, 1, 3, 1}, {1, 2, 3}, {1, 1, 2, 2},
       {1e30f, 0, -1e30f, 0}, {3, 1}},
      {"huge move clamps", K::WarpNearest, true, false, 0, ET::f32, ET::f32, {1, 1, 3, 1}, {1, 2, 3}, {1, 1, 2, 2},
       {1e30f, 0, -1e30f, 0}, {3, 1}},
      {"NaN grid", K::GridBilinear, true, false, 0, ET::f32, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4}, {1, 1, 1, 2}, {nan, 0},
       {nan}},
      {"infinite move", K::WarpBilinear, false, false, 0, ET::f32, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4}, {1, 1, 1, 2},
       {inf, 0}, {nan}},
      {"f32 pad", K::GridBilinear, false, false, 0.1, ET::f32, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4}, {1, 1, 1, 2},
       {-5, -5}, {0.1f}},
      {"f16 pad rounded once", K::GridBilinear, false, false, halfPad, ET::f16, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 1, 1, 2}, {-5, -5}, {1.0009765625f}},
      {"f16 result rounded once", K::GridBilinear, true, true, 0, ET::f16, ET::f16, {1, 1, 2, 1}, {1, 1.0009765625f},
       {1, 1, 1, 2}, {0, 0}, {1.0f}},
      {"f16 difference held in f32", K::WarpBilinear, true, false, 0, ET::f16, ET::f32, {1, 1, 2, 1}, {65504, -65504},
       {1, 1, 1, 2}, {0.5f, 0}, {0.0f}},
      {"upper pad corner through the blend", K::GridNearest, false, false, 0.1, ET::f32, ET::f32, {1, 1, 1, 1}, {3},
       {1, 1, 1, 2}, {0, 1}, {0.09999990463256836f}},
      {"tie decided on the rounded position", K::WarpNearest, true, false, 0, ET::f32, ET::f32, {1, 3, 1, 1},
       {10, 11, 12}, {1, 2, 1, 2}, {0, 0.49999997f, 0, 0.49999997f}, {10, 12}},
      {"overflowing difference with weight 0", K::WarpNearest, false, false, 0, ET::f32, ET::f32, {1, 1, 2, 1},
       {-3e38f, 3e38f}, {1, 1, 1, 2}, {0, 0}, {nan}},
      {"negative zeros", K::GridBilinear, true, false, 0, ET::f32, ET::f32, {1, 2, 2, 1}, {-0.0f, -0.0f, -0.0f, -0.0f},
       {1, 1, 1, 2}, {0.2f, -0.3f}, {0.0f}},
      {"rank 3", K::WarpNearest, false, false, 0, ET::f32, ET::f32, {2, 2, 1}, {1, 2, 3, 4}, {2, 2, 2},
       {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.name);
    // For f16 images the arithmetic still runs in f32: 65504 - (-65504) = 131008 is too large for
    // f16, yet half of it taken from 65504 gives exactly 0. The mean of 1 and 1.0009765625 is a
    // tie in f16, and storing it rounds to the even 1.0.
    const Tensor fin = tensorOf(c.finShape, c.image, c.fin);
    const Tensor grid = tensorOf(c.gridShape, c.coord, c.grid);
    Tensor fout = allocateContiguousTensor(outShapeOf(c.finShape, c.gridShape), c.image);
    // Ties depend on the f32 position. A move of 0.49999997 keeps row 0 below one half and selects
    // 10, but 1 + 0.49999997 rounds to 1.5, so row 1 goes up to row 2 and selects 12.
    const LogicalResult result = runSample(c.kind, fout, fin, grid, c.border, c.align, c.pad);
    // Stops here on a refusal, since fout then holds no result to compare.
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.message, "");
    const std::vector<float> actual = valuesOf(fout);
    // The loop indexes expected by actual's size, so the sizes have to agree first.
    ASSERT_EQ(actual.size(), c.expected.size());
    // Some rows expect NaN, which plain float equality would never match.
    for (std::size_t i = 0; i < actual.size(); ++i)
      EXPECT_TRUE(sameValue(c.expected[i], actual[i])) << "element " << i << ": " << actual[i];
  }
}

// Two batch dimensions are walked in row-major order, each image from its
// own part of fin and grid.
TEST(SampleValues, BatchImagesUseTheirOwnInput) {
  // Each of the 2 * 3 images is one pixel that holds its own batch number, so reading another
  // image's part of fin gives a wrong number.
  const Tensor fin = makeTensor<float>({2, 3, 1, 1, 1}, ET::f32, {0, 1, 2, 3, 4, 5});
  const Tensor move = makeTensor<float>({2, 3, 1, 1, 2}, ET::f32, std::vector<float>(12, 0.0f));
  // Only the warps are used: their coordinates are moves, so an all-zero input leaves each pixel
  // in place.
  for (SampleKind kind : {SampleKind::WarpBilinear, SampleKind::WarpNearest}) {
    Tensor fout = allocateContiguousTensor({2, 3, 1, 1, 1}, ET::f32);
    ASSERT_TRUE(runSample(kind, fout, fin, move, true, false, 0).succeeded);
    EXPECT_EQ(readElements<float>(fout), (std::vector<float>{0, 1, 2, 3, 4, 5})) << kindName(kind);
  }
}

// A fout whose channels are not adjacent gets the values of a dense one,
// and the elements between its channels stay as they were.
TEST(SampleValues, StridedOutputMatchesDenseOutput) {
  // Channel 1 is the negative of channel 0, so a mix-up of channels flips a sign.
  const Tensor fin = makeTensor<float>({1, 2, 2, 2}, ET::f32, {1, -1, 2, -2, 3, -3, 4, -4});
  const Tensor grid = makeTensor<float>({1, 1, 2, 2}, ET::f32, {0.3f, -0.2f, -0.7f, 0.9f});
  for (SampleKind kind : allKinds()) {
    SCOPED_TRACE(kindName(kind));
    Tensor dense = allocateContiguousTensor({1, 1, 2, 2}, ET::f32);
    ASSERT_TRUE(runSample(kind, dense, fin, grid, false, true, 0.5).succeeded);
    Tensor wide = makeTensor<float>({1, 1, 2, 4}, ET::f32, std::vector<float>(8, 99.0f));
    // Strides are in bytes: 8 steps over every second float, 16 over a pixel of four floats, 32
    // over a row of two pixels. The view covers elements 0, 2, 4 and 6 of wide.
    Tensor strided = makeView(wide, {1, 1, 2, 2}, {32, 32, 16, 8}, 0);
    ASSERT_TRUE(runSample(kind, strided, fin, grid, false, true, 0.5).succeeded);
    const std::vector<float> expected = readElements<float>(dense);
    const std::vector<float> all = readElements<float>(wide);
    EXPECT_EQ(readElements<float>(strided), expected);
    // The odd elements lie between the view's channels and must still hold the filler.
    EXPECT_EQ((std::vector<float>{all[1], all[3], all[5], all[7]}), std::vector<float>(4, 99.0f));
  }
}

// The channels of fin and the coordinate pair of the grid are read as
// adjacent elements: strided views of both are read through their strides.
TEST(SampleValues, StridedInputAndGridAreReadThroughTheirStrides) {
  const Tensor fin = makeTensor<float>({1, 2, 2, 2}, ET::f32, {1, -1, 2, -2, 3, -3, 4, -4});
  const Tensor grid = makeTensor<float>({1, 1, 2, 2}, ET::f32, {0.3f, -0.2f, -0.7f, 0.9f});
  // The same values with every element followed by a filler.
  const Tensor wideFin = makeTensor<float>({1, 2, 2, 4}, ET::f32, {1, 50, -1, 50, 2, 50, -2, 50, 3, 50, -3, 50, 4, 50, -4, 50});
  const Tensor wideGrid = makeTensor<float>({1, 1, 2, 4}, ET::f32, {0.3f, 50, -0.2f, 50, -0.7f, 50, 0.9f, 50});
  // Bytes again: 8 skips a filler, 16 is a wide pixel, 32 a row and 64 the image. A kernel that
  // took the next float as channel 1 would read 50.
  const Tensor stridedFin = makeView(wideFin, {1, 2, 2, 2}, {64, 32, 16, 8}, 0);
  // The second coordinate of a pair is 8 bytes after the first; the float right after the first is
  // filler.
  const Tensor stridedGrid = makeView(wideGrid, {1, 1, 2, 2}, {32, 32, 16, 8}, 0);
  for (SampleKind kind : allKinds()) {
    SCOPED_TRACE(kindName(kind));
    Tensor expected = allocateContiguousTensor({1, 1, 2, 2}, ET::f32);
    ASSERT_TRUE(runSample(kind, expected, fin, grid, true, false, 0).succeeded);
    Tensor actual = allocateContiguousTensor({1, 1, 2, 2}, ET::f32);
    ASSERT_TRUE(runSample(kind, actual, stridedFin, stridedGrid, true, false, 0).succeeded);
    // Both outputs are dense, so a difference can only come from how the inputs were read.
    EXPECT_EQ(readElements<float>(actual), readElements<float>(expected));
  }
}

// An empty batch, an empty image or no channels: nothing is written and the
// call succeeds.
TEST(SampleValues, EmptyOutputsWriteNothing) {
  // Each row holds the shapes of fin, grid and fout: no images, no output rows, no channels.
  const Longs shapes[][3] = {
      {{0, 2, 2, 1}, {0, 2, 2, 2}, {0, 2, 2, 1}},
      {{1, 2, 2, 1}, {1, 0, 2, 2}, {1, 0, 2, 1}},
      {{1, 2, 2, 0}, {1, 2, 2, 2}, {1, 2, 2, 0}},
  };
  for (const auto &shape : shapes) {
    for (SampleKind kind : allKinds()) {
      const Tensor fin = allocateContiguousTensor(shape[0], ET::f32);
      const Tensor grid = allocateContiguousTensor(shape[1], ET::f32);
      // fout has no storage on purpose: with no element to write, the call has to succeed without
      // the refusal for missing data.
      Tensor fout = descriptor(shape[2], ET::f32);
      const LogicalResult result = runSample(kind, fout, fin, grid, true, false, 0);
      EXPECT_TRUE(result.succeeded) << kindName(kind) << ": " << result.message;
    }
  }
}

// Without rows or columns in fin every neighbour takes the pad value.
TEST(SampleValues, EmptyInputTakesThePadWithoutBorderPadding) {
  for (SampleKind kind : allKinds()) {
    // fin has no rows and no storage. With border padding the same shape is refused, as there is
    // no edge pixel to clamp to.
    const Tensor fin = descriptor({1, 0, 3, 2}, ET::f32);
    const Tensor grid = makeTensor<float>({1, 1, 1, 2}, ET::f32, {0, 0});
    Tensor fout = allocateContiguousTensor({1, 1, 1, 2}, ET::f32);
    // 2.5 is exact in f32 and all four corners hold it, so every difference is 0 and the blend
    // returns it unchanged.
    ASSERT_TRUE(runSample(kind, fout, fin, grid, false, false, 2.5).succeeded) << kindName(kind);
    EXPECT_EQ(readElements<float>(fout), (std::vector<float>{2.5f, 2.5f})) << kindName(kind);
  }
}

} // namespace
} // namespace kxtl::native::test
