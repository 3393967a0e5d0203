// The region resizes into ui8 outputs: the mixed-precision NV12 kernel with
// its luma shifted to one byte, and the Y kernel; worked values, rounding
// ties of the nearest mode, regions at and beyond the plane's edges, and the
// trace lines of one pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/strides.h"
#include "resize/resize.h"
#include "resize/tests/roi_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using kxtl::test::DefaultLoggerCapture;
using test::linesOf;
using test::storageBytes;
using test::TracePoint;
using test::tensorOf;
using test::valuesOf;
using test::zeros;

// One image of planeH x planeW luma samples and its chroma plane of
// ((planeH + 1) / 2) x ((planeW + 1) / 2) U, V pairs.
struct MixedUi8Case {
  // Printed with a failure, so that a mismatch in the table can be traced to its row.
  const char *name;
  long planeH, planeW;
  // Sixteen-bit samples, row by row. Which eight bits reach the output depends on yBits.
  std::vector<unsigned short> luma;
  std::vector<unsigned char> chroma;
  // Left, top, right, bottom with both ends included: {0, 0, 1, 0} covers two columns of one row.
  // A right below left or a bottom below top makes the region empty.
  std::vector<long> region;
  long outH, outW;
  std::string mode, padMode;
  // The first value pads Y, the second both U and V. Each is cut to eight bits, so 300 pads as 44
  // and -1 as 255.
  std::vector<long> pad;
  // A negative value shifts the luma right by 16 + yBits: -8 shifts by 8 and -12 by 4. Zero and
  // the positive value tested leave it unshifted. The low byte of the outcome is kept, so 0x12AB
  // gives 0x12 with -8, 0x2A with -12 and 0xAB with 0.
  long yBits;
  std::vector<long> expected;
};

// Copies raw values into a new contiguous tensor. The bytes passed must match what shape and type
// need, since the copy does not check them against each other.
Tensor planeOf(ET type, std::vector<long> shape, const void *values, long bytes) {
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes. The
  // tensor then has a shape and strides but no storage, as the case of a plane without columns
  // needs.
  if (bytes == 0)
    return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
  Tensor tensor = allocateContiguousTensor(shape, type);
  std::memcpy(tensor.storage->data, values, static_cast<std::size_t>(bytes));
  return tensor;
}

// Builds count rows of four coordinates, so values must hold 4 * count numbers. The si32 form
// narrows them to int; a type other than si32 yields an si64 tensor.
Tensor regionOf(ET type, long count, const std::vector<long> &values) {
  if (type == ET::si32)
    return tensorOf<int>(ET::si32, {count, 4}, std::vector<int>(values.begin(), values.end()));
  return tensorOf<long>(ET::si64, {count, 4}, values);
}

// Runs one case on a batch of one image and returns the output bytes widened to long, in Y, U, V
// order for each pixel.
std::vector<long> runMixedUi8(const MixedUi8Case &c, ET regionType) {
  // Odd sizes round up, so that the last luma row or column still has a chroma sample: five
  // columns need three pairs.
  const long uvH = (c.planeH + 1) / 2, uvW = (c.planeW + 1) / 2;
  const Tensor y = planeOf(ET::ui16, {1, c.planeH, c.planeW, 1}, c.luma.data(),
                           static_cast<long>(c.luma.size() * sizeof(unsigned short)));
  const Tensor uv = planeOf(ET::ui8, {1, uvH, uvW, 2}, c.chroma.data(), static_cast<long>(c.chroma.size()));
  Tensor fout = zeros(ET::ui8, {1, c.outH, c.outW, 3});
  // The output size argument is left empty, so the scale follows from fout's own height and width.
  const LogicalResult result = RoiResizeNV12MixedPrecision(fout, y, uv, regionOf(regionType, 1, c.region), c.yBits,
                                                           c.pad, c.mode, c.padMode, {});
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns a vector.
  EXPECT_TRUE(result.succeeded) << c.name << ": " << result.message;
  return valuesOf(fout);
}

// Y, U, V of every output pixel, row by row.
TEST(RoiResizeNV12MixedToUi8, WorkedValues) {
  // 65280 is 0xFF00, which a shift by 8 turns into 255, so the two columns are the ends of the
  // byte range.
  const std::vector<unsigned short> twoLuma = {0, 65280};
  const std::vector<unsigned char> oneChroma = {90, 210};
  // 4 x 4 luma (r * 4 + c) << 8, chroma 2 x 2 of (U, V) = (10 + k, 20 + k).
  std::vector<unsigned short> grid;
  // The sample's index sits in the high byte, so with yBits -8 each output luma names the sample
  // it was taken from.
  for (unsigned short k = 0; k < 16; ++k)
    grid.push_back(static_cast<unsigned short>(k << 8));
  const std::vector<unsigned char> gridChroma = {10, 20, 11, 21, 12, 22, 13, 23};
  // In the first two cases two columns become three, a step of 2 * 65536 / 3 = 43691 in units of
  // 1/65536. Output column 1 lies 0.667 of the way from 0 to 255, which gives 170. Column 2 lies
  // at 87382, that is 21846 past column 1: edge mode blends 255 with itself, while constant mode
  // blends it with pad 0 to 170. Chroma follows the same fractions: 90 * 2/3 + 7 / 3 rounds to 62
  // and 210 * 2/3 + 7 / 3 to 142.
  const std::vector<MixedUi8Case> cases = {
      {"edge: the region's last column repeats", 1, 2, twoLuma, oneChroma, {0, 0, 1, 0}, 1, 3, "bilinear", "edge",
       {0, 7}, -8, {0, 90, 210, 170, 90, 210, 255, 90, 210}},
      {"constant: the pad blends into the last column", 1, 2, twoLuma, oneChroma, {0, 0, 1, 0}, 1, 3, "bilinear",
       "constant", {0, 7}, -8, {0, 90, 210, 170, 90, 210, 170, 62, 142}},
      {"yBits -8 takes the high byte", 1, 2, {0x12AB, 0x34CD}, oneChroma, {0, 0, 1, 0}, 1, 2, "bilinear", "edge",
       {0, 0}, -8, {0x12, 90, 210, 0x34, 90, 210}},
      {"yBits -12 shifts by 4", 1, 2, {0x12AB, 0x34CD}, oneChroma, {0, 0, 1, 0}, 1, 2, "nearest", "edge", {0, 0},
       -12, {0x2A, 90, 210, 0x4C, 90, 210}},
      {"yBits 0 takes the low byte", 1, 2, {0x12AB, 0x34CD}, oneChroma, {0, 0, 1, 0}, 1, 2, "bilinear", "edge",
       {0, 0}, 0, {0xAB, 90, 210, 0xCD, 90, 210}},
      {"positive yBits leaves it unshifted", 1, 2, {0x12AB, 0x34CD}, oneChroma, {0, 0, 1, 0}, 1, 2, "bilinear",
       "edge", {0, 0}, 10, {0xAB, 90, 210, 0xCD, 90, 210}},
      {"4 x 4 to 2 x 2 takes offsets 0 and 2", 4, 4, grid, gridChroma, {0, 0, 3, 3}, 2, 2, "bilinear", "constant",
       {0, 0}, -8, {0, 10, 20, 2, 11, 21, 8, 12, 22, 10, 13, 23}},
      {"1 x 1 takes top, left", 4, 4, grid, gridChroma, {1, 1, 3, 3}, 1, 1, "bilinear", "constant", {0, 0}, -8,
       {5, 10, 20}},
      // Step 32768: fractions of exactly one half go right, the last one
      // beyond the region to the pad.
      {"nearest at 32768 across", 1, 3, {0x0100, 0x0200, 0x0300}, {40, 50, 41, 51}, {0, 0, 2, 0}, 1, 6, "nearest",
       "constant", {99, 7}, -8, {1, 40, 50, 2, 40, 50, 2, 40, 50, 3, 41, 51, 3, 41, 51, 99, 7, 7}},
      {"nearest at 32768 down", 3, 1, {0x0100, 0x0200, 0x0300}, {40, 50, 41, 51}, {0, 0, 0, 2}, 6, 1, "nearest",
       "constant", {99, 7}, -8, {1, 40, 50, 2, 40, 50, 2, 40, 50, 3, 41, 51, 3, 41, 51, 99, 7, 7}},
      // Step 54613: column 3 sits at 163839, a fraction of 32767.
      {"nearest at 32767 stays left", 1, 5, {0x0100, 0x0200, 0x0300, 0x0400, 0x0500}, {40, 50, 41, 51, 42, 52},
       {0, 0, 4, 0}, 1, 6, "nearest", "constant", {99, 7}, -8,
       {1, 40, 50, 2, 40, 50, 3, 41, 51, 3, 41, 51, 4, 41, 51, 5, 42, 52}},
      {"bilinear one half", 1, 3, {0x0100, 0x0400, 0x0300}, {40, 50, 41, 51}, {0, 0, 1, 0}, 1, 4, "bilinear",
       "constant", {0, 0}, -8, {1, 40, 50, 3, 40, 50, 4, 40, 50, 2, 20, 25}},
      {"negative left, constant", 1, 2, {0x0A00, 0x1400}, oneChroma, {-1, 0, 1, 0}, 1, 3, "bilinear", "constant",
       {99, 7}, -8, {99, 7, 7, 10, 90, 210, 20, 90, 210}},
      {"negative left, edge", 1, 2, {0x0A00, 0x1400}, oneChroma, {-1, 0, 1, 0}, 1, 3, "bilinear", "edge", {99, 7},
       -8, {10, 90, 210, 10, 90, 210, 20, 90, 210}},
      {"wholly below, constant", 1, 2, twoLuma, oneChroma, {0, 3, 1, 4}, 1, 2, "nearest", "constant", {300, -1}, -8,
       {44, 255, 255, 44, 255, 255}},
      {"wholly below, edge: the last row", 1, 2, twoLuma, oneChroma, {0, 3, 1, 4}, 1, 2, "nearest", "edge",
       {300, -1}, -8, {0, 90, 210, 255, 90, 210}},
      // No row or column to clamp to: the pad values, never index -1.
      {"wholly left, edge", 1, 2, twoLuma, oneChroma, {-3, 0, -2, 0}, 1, 2, "bilinear", "edge", {300, -1}, -8,
       {44, 255, 255, 44, 255, 255}},
      {"wholly above, edge", 1, 2, twoLuma, oneChroma, {0, -3, 1, -2}, 1, 2, "nearest", "replicate", {5, 6}, -8,
       {5, 6, 6, 5, 6, 6}},
      {"plane without columns, edge", 1, 0, {}, {}, {0, 0, 1, 0}, 1, 2, "bilinear", "edge", {5, 6}, -8,
       {5, 6, 6, 5, 6, 6}},
      {"empty region", 1, 2, twoLuma, oneChroma, {1, 0, 0, 0}, 1, 2, "bilinear", "constant", {5, 6}, -8,
       {0, 0, 0, 0, 0, 0}},
      {"empty region, edge", 1, 2, twoLuma, oneChroma, {0, 1, 1, 0}, 1, 1, "nearest", "edge", {5, 6}, -8, {0, 0, 0}},
  };
  // Both region types must give the same pixels, so each case has one expected list for the two
  // runs.
  for (const MixedUi8Case &c : cases)
    for (ET regionType : {ET::si32, ET::si64})
      EXPECT_EQ(runMixedUi8(c, regionType), c.expected) << c.name << " (" << getElementTypeName(regionType) << ")";
}

// Region k comes from image k and goes to output block k.
TEST(RoiResizeNV12MixedToUi8, OuterCoordinatesPairImagesRegionsAndBlocks) {
  // Two images of one row and two columns, all four luma samples different, so that a mixed-up
  // image or column changes the result.
  const Tensor y = tensorOf<unsigned short>(ET::ui16, {2, 1, 2, 1}, {0x0100, 0x0200, 0x0300, 0x0400});
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {2, 1, 1, 2}, {10, 20, 30, 40});
  // Image 0 is cut to its column 1 and image 1 to its column 0, which gives luma 2 and 3. Swapped
  // regions would give 1 and 4.
  const Tensor region = regionOf(ET::si64, 2, {1, 0, 1, 0, 0, 0, 0, 0});
  Tensor fout = zeros(ET::ui8, {2, 1, 1, 3});
  // The size argument {4, 4} differs from fout's 1 x 1 blocks, and the call must still succeed and
  // fill just those. ASSERT ends the test here, since the values mean nothing after a failure.
  ASSERT_TRUE(RoiResizeNV12MixedPrecision(fout, y, uv, region, -8, {0, 0}, "nearest", "constant", {4, 4}).succeeded);
  EXPECT_EQ(valuesOf(fout), (std::vector<long>{2, 10, 20, 3, 30, 40}));
  // No output rows: nothing to write, and success.
  Tensor none(std::vector<long>{2, 0, 1, 3}, std::vector<long>{0, 3, 3, 1}, ET::ui8, 0, nullptr);
  EXPECT_TRUE(RoiResizeNV12MixedPrecision(none, y, uv, region, -8, {0, 0}, "bilinear", "edge", {}).succeeded);
}

// The traced pixel [0, 0, 2] of the constant case above: one luma corner
// read, three padded at their own coordinates, the chroma corners at half
// of them.
TEST(RoiResizeNV12MixedToUi8, TraceOfAPaddedPixel) {
  const MixedUi8Case c = {"traced", 1, 2, {0, 65280}, {90, 210}, {0, 0, 1, 0}, 1, 3, "bilinear", "constant",
                          {0, 7}, -8, {0, 90, 210, 170, 90, 210, 170, 62, 142}};
  // Block, row and column of the output pixel whose steps are logged. The other pixels are
  // computed without printing.
  TracePoint point({0, 0, 2});
  // The capture has to exist before the kernel runs, or the lines would not be collected.
  DefaultLoggerCapture capture;
  // The whole output is compared again, so tracing one pixel must not change its value or its
  // neighbours'.
  EXPECT_EQ(runMixedUi8(c, ET::si32), c.expected);
  // The shift line appears once because just one luma corner is read from the plane. Corner blU
  // names the same chroma position as tlU and yet holds 7: whether a chroma corner is padded is
  // decided by its luma coordinates, and luma row 1 is outside the region. For Y, tv = 127 * 65536
  // - 255 * 21846 = 2752342. With vDiff 0, rv is tv * 65536, and the rounded shift by 32 gives 42,
  // so 170 after adding 128 back.
  EXPECT_EQ(capture.text(),
            "info|y = 65280 >> 8 -> 255\n"
            "info|tlY = y[[0,0,1,0]] // 255\n"
            "info|trY = y[[0,0,2,0]] // 0\n"
            "info|blY = y[[0,1,1,0]] // 0\n"
            "info|brY = y[[0,1,2,0]] // 0\n"
            "info|tlU = uv[[0,0,0,0]] // 90\n"
            "info|trU = uv[[0,0,1,0]] // 7\n"
            "info|blU = uv[[0,0,0,0]] // 7\n"
            "info|brU = uv[[0,0,1,0]] // 7\n"
            "info|tlV = uv[[0,0,0,1]] // 210\n"
            "info|trV = uv[[0,0,1,1]] // 7\n"
            "info|blV = uv[[0,0,0,1]] // 7\n"
            "info|brV = uv[[0,0,1,1]] // 7\n"
            "info| tl = tl(255) - 128 -> 127\n"
            "info| tr = tr(0) - 128 -> -128\n"
            "info| bl = bl(0) - 128 -> -128\n"
            "info| br = br(0) - 128 -> -128\n"
            "info|tv = tl(127) * mask(65536) + ( tr(-128) - tl(127) ) * hDiff(21846) -> 2752342\n"
            "info|bv = bl(-128) * mask(65536) + ( br(-128) - bl(-128) ) * hDiff(21846) -> -8388608\n"
            "info|rv = tv(2752342) * mask(65536) + ( bv(-8388608) - tv(2752342) ) * vDiff(0) -> 180377485312\n"
            "info|res = rv >>~ 32 -> 42\n"
            "info|res = res(42) + 128 -> 170\n"
            "info| tl = tl(90) - 128 -> -38\n"
            "info| tr = tr(7) - 128 -> -121\n"
            "info| bl = bl(7) - 128 -> -121\n"
            "info| br = br(7) - 128 -> -121\n"
            "info|tv = tl(-38) * mask(65536) + ( tr(-121) - tl(-38) ) * hDiff(21846) -> -4303586\n"
            "info|bv = bl(-121) * mask(65536) + ( br(-121) - bl(-121) ) * hDiff(21846) -> -7929856\n"
            "info|rv = tv(-4303586) * mask(65536) + ( bv(-7929856) - tv(-4303586) ) * vDiff(0) -> -282039812096\n"
            "info|res = rv >>~ 32 -> -66\n"
            "info|res = res(-66) + 128 -> 62\n"
            "info| tl = tl(210) - 128 -> 82\n"
            "info| tr = tr(7) - 128 -> -121\n"
            "info| bl = bl(7) - 128 -> -121\n"
            "info| br = br(7) - 128 -> -121\n"
            "info|tv = tl(82) * mask(65536) + ( tr(-121) - tl(82) ) * hDiff(21846) -> 939214\n"
            "info|bv = bl(-121) * mask(65536) + ( br(-121) - bl(-121) ) * hDiff(21846) -> -7929856\n"
            "info|rv = tv(939214) * mask(65536) + ( bv(-7929856) - tv(939214) ) * vDiff(0) -> 61552328704\n"
            "info|res = rv >>~ 32 -> 14\n"
            "info|res = res(14) + 128 -> 142\n"
            "info|fout[[0,0,2,0]] = resY // 170\n"
            "info|fout[[0,0,2,1]] = resU // 62\n"
            "info|fout[[0,0,2,2]] = resV // 142\n");
}

// Edge mode at the region's right edge inside the plane: column 3 exists
// but x1 = 3 is clamped to column 2, so only the rows blend.
TEST(RoiResizeNV12MixedToUi8, TraceOfAClampedPixel) {
  // Column 3 holds 0xFF00 and 0xFFFF, far from column 2's values, so a read past the region's
  // right edge would show in the result.
  const Tensor y = tensorOf<unsigned short>(ET::ui16, {1, 2, 4, 1},
                                            {0x0100, 0x0200, 0x1000, 0xFF00, 0x0300, 0x0400, 0x8000, 0xFFFF});
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {1, 1, 2, 2}, {10, 20, 30, 40});
  // Columns 1 to 2 and rows 0 to 1: a 2 x 2 region, with luma columns on both sides of it.
  const Tensor region = regionOf(ET::si32, 1, {1, 0, 2, 1});
  // Output row 1 lies at 43691, between the two rows. Output column 2 lies at 87382, which is
  // region column 1 plus a fraction; with left = 1 that makes x0 = 2 and x1 = 3.
  TracePoint point({0, 1, 2});
  DefaultLoggerCapture capture;
  Tensor fout = zeros(ET::ui8, {1, 3, 3, 3});
  ASSERT_TRUE(RoiResizeNV12MixedPrecision(fout, y, uv, region, -8, {0, 0}, "bilinear", "edge", {}).succeeded);
  const std::vector<std::string> lines = linesOf(capture.text());
  // Four shift lines, since with clamping each corner is a real sample, even where two corners are
  // the same one. The padded pixel above had one.
  const std::vector<std::string> samples = {
      "info|y = 4096 >> 8 -> 16",           "info|y = 4096 >> 8 -> 16",           "info|y = 32768 >> 8 -> 128",
      "info|y = 32768 >> 8 -> 128",         "info|tlY = y[[0,0,2,0]] // 16",      "info|trY = y[[0,0,2,0]] // 16",
      "info|blY = y[[0,1,2,0]] // 128",     "info|brY = y[[0,1,2,0]] // 128",     "info|tlU = uv[[0,0,1,0]] // 30",
      "info|trU = uv[[0,0,1,0]] // 30",     "info|blU = uv[[0,0,1,0]] // 30",     "info|brU = uv[[0,0,1,0]] // 30",
      "info|tlV = uv[[0,0,1,1]] // 40",     "info|trV = uv[[0,0,1,1]] // 40",     "info|blV = uv[[0,0,1,1]] // 40",
      "info|brV = uv[[0,0,1,1]] // 40",
  };
  // Sixteen sample lines, then nine blend lines for each of Y, U and V, then three result lines.
  // The nine are four offsets by -128, tv, bv, rv, the rounded shift and the offset back. The
  // later indexes rest on this count.
  ASSERT_EQ(lines.size(), samples.size() + 3 * 9 + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 16), samples);
  // Step 43691: 16 * 21845 / 65536 + 128 * 43691 / 65536 = 90.67.
  EXPECT_EQ(lines[22], "info|rv = tv(-7340032) * mask(65536) + ( bv(0) - tv(-7340032) ) * vDiff(43691) -> "
                       "-160342999040");
  // rv / 2^32 is about -37.33 and rounds to -37. Adding 128 gives 91, the rounding of 90.67.
  EXPECT_EQ(lines[23], "info|res = rv >>~ 32 -> -37");
  EXPECT_EQ(lines[24], "info|res = res(-37) + 128 -> 91");
  // Counted from the end: the three channels are written after the last blend.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"info|fout[[0,1,2,0]] = resY // 91", "info|fout[[0,1,2,1]] = resU // 30",
                                      "info|fout[[0,1,2,2]] = resV // 40"}));
}

// The Y kernel: an si8 plane's bytes taken unsigned, edge mode clamping
// the lower row onto the region's only one, nearest snapping one half up.
TEST(RoiResizeYToUi8, TraceOfANearestPixel) {
  // Row 0 read as unsigned bytes is 255, 127, 128. The region takes in the first two columns only,
  // so neither 128 nor row 1 may appear.
  const Tensor y = tensorOf<signed char>(ET::si8, {1, 2, 3, 1}, {-1, 127, -128, 1, 2, 3});
  TracePoint point({0, 0, 1});
  DefaultLoggerCapture capture;
  Tensor fout = zeros(ET::ui8, {1, 1, 4, 1});
  // The pad list has one entry, enough for a kernel with one channel. Edge mode finds a row and a
  // column to clamp to here, so 9 does not show up.
  ASSERT_TRUE(RoiResizeY(fout, y, regionOf(ET::si64, 1, {0, 0, 1, 0}), {9}, "nearest", "edge", {}).succeeded);
  // Two columns become four, a step of 128 in units of 1/256. Column 1 sits at exactly one half
  // and goes right to 127. Column 3 sits at 384, also one half, and its right neighbour is clamped
  // back to column 1.
  EXPECT_EQ(valuesOf(fout), (std::vector<long>{255, 127, 127, 127}));
  // Nearest mode runs through the same blend with its fraction snapped to 0 or to the full 256.
  // With hDiff 256, tv = 127 * 256 - 128 * 256 = -256, which is the right corner alone.
  EXPECT_EQ(capture.text(), "info|tlY = y[[0,0,0,0]] // 255\n"
                            "info|trY = y[[0,0,1,0]] // 127\n"
                            "info|blY = y[[0,0,0,0]] // 255\n"
                            "info|brY = y[[0,0,1,0]] // 127\n"
                            "info| tl = tl(255) - 128 -> 127\n"
                            "info| tr = tr(127) - 128 -> -1\n"
                            "info| bl = bl(255) - 128 -> 127\n"
                            "info| br = br(127) - 128 -> -1\n"
                            "info|tv = tl(127) * mask(256) + ( tr(-1) - tl(127) ) * hDiff(256) -> -256\n"
                            "info|bv = bl(127) * mask(256) + ( br(-1) - bl(127) ) * hDiff(256) -> -256\n"
                            "info|rv = tv(-256) * mask(256) + ( bv(-256) - tv(-256) ) * vDiff(0) -> -65536\n"
                            "info|res = rv >>~ 16 -> -1\n"
                            "info|res = res(-1) + 128 -> 127\n"
                            "info|fout[[0,0,1,0]] = resY // 127\n");
}

// Checks which samples a region reaches in a 4 x 4 plane, with pad 300 cut to 44.
TEST(RoiResizeYToUi8, GeometryOfTheRegion) {
  struct YUi8Case {
    const char *name;
    std::vector<long> region;
    long outH, outW;
    std::string mode, padMode;
    // Luma only, row by row.
    std::vector<long> expected;
  };
  // 4 x 4 plane of samples 10 * r + c; as si8 the same bytes.
  std::vector<unsigned char> grid;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      grid.push_back(static_cast<unsigned char>(10 * r + c));
  // A value above 127 in the last corner: the identity cases pass for the si8 plane only if its
  // bytes are read unsigned, since this one would otherwise be -56.
  grid[15] = 200;
  // For the bottom edge cases two rows become four, a step of one half. Row 3 lies at 1.5, halfway
  // between sample 10 and what follows it: pad 44 gives 27, the repeated row gives 10. Plane row
  // 2, with its sample 20, is outside the region and must not be blended in.
  const std::vector<YUi8Case> cases = {
      {"identity copies the region", {1, 1, 3, 3}, 3, 3, "bilinear", "constant", {11, 12, 13, 21, 22, 23, 31, 32, 200}},
      {"identity, nearest and edge alike", {1, 1, 3, 3}, 3, 3, "nearest", "edge",
       {11, 12, 13, 21, 22, 23, 31, 32, 200}},
      {"4 x 4 to 2 x 2 takes offsets 0 and 2", {0, 0, 3, 3}, 2, 2, "bilinear", "edge", {0, 2, 20, 22}},
      {"1 x 1 takes top, left", {2, 1, 3, 3}, 1, 1, "bilinear", "constant", {12}},
      // Rows 0 and 1 of a two-row region up to four rows: the last row
      // blends row 1 with the pad (constant) or repeats it (edge), although
      // the plane goes on below.
      {"bottom edge inside the plane, constant", {0, 0, 0, 1}, 4, 1, "bilinear", "constant", {0, 5, 10, 27}},
      {"bottom edge inside the plane, edge", {0, 0, 0, 1}, 4, 1, "bilinear", "edge", {0, 5, 10, 10}},
      {"wholly right, constant", {4, 0, 5, 1}, 1, 2, "bilinear", "constant", {44, 44}},
      {"wholly right, edge: the last column", {4, 0, 5, 1}, 1, 2, "bilinear", "edge", {3, 3}},
      {"right below zero, edge", {-5, 0, -1, 1}, 1, 2, "nearest", "edge", {44, 44}},
      {"empty region", {0, 3, 3, 2}, 1, 2, "bilinear", "edge", {0, 0}},
  };
  for (ET planeType : {ET::ui8, ET::si8})
    for (const YUi8Case &c : cases)
      for (ET regionType : {ET::si32, ET::si64}) {
        // The bytes are the same under either element type; the type tag is all that changes.
        const Tensor y = tensorOf<unsigned char>(planeType, {1, 4, 4, 1}, grid);
        // A fresh output for each run, so no value of the run before can hide a missing write.
        Tensor fout = zeros(ET::ui8, {1, c.outH, c.outW, 1});
        const LogicalResult result =
            RoiResizeY(fout, y, regionOf(regionType, 1, c.region), {300}, c.mode, c.padMode, {});
        ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
        EXPECT_EQ(valuesOf(fout), c.expected) << c.name;
      }
  // Region k from image k into block k; only channel 0 of a wider output.
  const Tensor y = tensorOf<unsigned char>(ET::si8, {2, 1, 2, 1}, {1, 0x80, 3, 4});
  // Two channels per pixel, zeroed first, so that a write to channel 1 would be seen.
  Tensor fout = zeros(ET::ui8, {2, 1, 1, 2});
  // The output size is the config's: fout's shape holds here.
  ASSERT_TRUE(RoiResizeY(fout, y, regionOf(ET::si32, 2, {1, 0, 1, 0, 0, 0, 0, 0}), {0}, "bilinear", "edge", {7, 9})
                  .succeeded);
  // Image 0 gives its column 1, byte 0x80 read as 128, and image 1 its column 0. The zeros between
  // them are channel 1, left untouched.
  EXPECT_EQ(valuesOf(fout), (std::vector<long>{128, 0, 3, 0}));
}

} // namespace
} // namespace kxtl::native
