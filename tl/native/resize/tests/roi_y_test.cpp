// The fixed-point blend of the region resizes and the Y-plane kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "resize/resize.h"
#include "resize/roi_interp.h"
#include "resize/tests/roi_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using kxtl::test::DefaultLoggerCapture;
using test::TracePoint;
using test::tensorOf;
using test::valuesOf;
using test::zeros;

// Checks the blend against values worked out by hand, for signed and unsigned samples of 8 and 16
// bits.
TEST(RoiBilinearInterp, RoundedBlendOfEveryForm) {
  struct Case {
    const char *name;
    // Selects the sample type the template is called with. The corners themselves are held as
    // long, so that one table serves all four types.
    ET form;
    long tl, tr, bl, br;
    // Distances from the left and top corners, in units of 1 / 2^fracBits. The full unit is
    // allowed and selects the right or bottom corner alone, as the corner cases with 256 show.
    std::int32_t hDiff, vDiff;
    std::uint32_t fracBits;
    long expected;
  };
  // In "worked", the top pair gives 15 and the bottom pair 35 at one half, and halfway between
  // them is 25. In "106.25", the top is 125 at 64/256 and the bottom 100, and 125 * 0.25 + 100 *
  // 0.75 = 106.25. Ties go upward, not away from zero: 0.5 becomes 1, but -0.5 becomes 0. With no
  // fraction bits the unit is 1, so hDiff 1 takes the right corner whole.
  const std::vector<Case> cases = {
      {"worked", ET::si8, 10, 20, 30, 40, 128, 128, 8, 25},
      {"equal ui8", ET::ui8, 200, 200, 200, 200, 77, 200, 8, 200},
      {"equal ui16", ET::ui16, 65535, 65535, 65535, 65535, 1000, 40000, 16, 65535},
      {"top left", ET::si8, 1, 2, 3, 4, 0, 0, 8, 1},
      {"top right", ET::si8, 1, 2, 3, 4, 256, 0, 8, 2},
      {"bottom left", ET::si8, 1, 2, 3, 4, 0, 256, 8, 3},
      {"bottom right", ET::si8, 1, 2, 3, 4, 256, 256, 8, 4},
      {"tie rounds up", ET::si8, 0, 1, 0, 1, 128, 0, 8, 1},
      {"negative tie rounds up", ET::si8, 0, -1, 0, -1, 128, 0, 8, 0},
      {"127.5", ET::ui8, 0, 255, 0, 255, 128, 0, 8, 128},
      {"127.5 with 16 bits", ET::ui8, 0, 255, 0, 255, 32768, 0, 16, 128},
      {"ui8 with 16 bits", ET::ui8, 10, 10, 10, 10, 12345, 54321, 16, 10},
      {"106.25", ET::ui8, 100, 200, 50, 250, 64, 192, 8, 106},
      {"no fraction bits", ET::si8, 5, 9, 7, 3, 1, 0, 0, 9},
      {"si16 -0.5", ET::si16, -32768, 32767, -32768, 32767, 32768, 0, 16, 0},
  };
  for (const Case &c : cases) {
    long result = 0;
    // The template argument must be known at compile time, so the form read from the table is
    // turned into one of four calls.
    switch (c.form) {
    case ET::si8:
      result = roiBilinearInterp<std::int8_t>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, c.fracBits);
      break;
    case ET::ui8:
      result = roiBilinearInterp<std::uint8_t>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, c.fracBits);
      break;
    case ET::si16:
      result = roiBilinearInterp<std::int16_t>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, c.fracBits);
      break;
    // Stands for ui16, the one form left in the table. A new form needs its own label, or it would
    // be run as ui16.
    default:
      result = roiBilinearInterp<std::uint16_t>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, c.fracBits);
    }
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(RoiBilinearInterp, TracedStepsPrintTheirLines) {
  DefaultLoggerCapture capture;
  // The second member turns printing on. It is set directly here, so no trace point or kernel run
  // is needed.
  TraceState state{{}, true};
  // A signed sample is blended as it is, so this call prints four lines.
  EXPECT_EQ(roiBilinearInterpTraced<std::int8_t>(10, 20, 30, 40, 128, 128, 8, state), 25);
  // An unsigned sample is first moved down by 128 and the result moved back up, which adds four
  // lines before the blend and one after it.
  EXPECT_EQ(roiBilinearInterpTraced<std::uint8_t>(200, 200, 200, 200, 0, 0, 8, state), 200);
  // The first argument is what is taken away: 200 - 128 = 72.
  EXPECT_EQ(roiTracedSubtract<std::uint8_t>(128, state, 200, "tl"), 72);
  const std::int64_t shift = 8;
  const std::int64_t offset = -128;
  // The shift comes first, then the offset: 1000 >> 8 = 3 and 3 - 128 = -125. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((roiTracedShiftAdd{shift, state, offset}(1000, "tlY")), -125);
  // Both ends and the middle of the byte range, which land on both ends and the middle of the
  // signed range.
  for (auto [byte, expected] : {std::pair{0, -128}, {128, 0}, {255, 127}})
    EXPECT_EQ(roiTracedOffset(state, static_cast<std::uint8_t>(byte), "tlU"), expected);
  // -100 - 128 = -228 does not fit eight bits and wraps to 28. That is also what byte 156, the
  // same bits read unsigned, gives: 156 - 128.
  EXPECT_EQ(roiTracedOffset(state, static_cast<std::int8_t>(-100), "tlU"), 28);
  EXPECT_EQ(capture.text(), "info|tv = tl(10) * mask(256) + ( tr(20) - tl(10) ) * hDiff(128) -> 3840\n"
                            "info|bv = bl(30) * mask(256) + ( br(40) - bl(30) ) * hDiff(128) -> 8960\n"
                            "info|rv = tv(3840) * mask(256) + ( bv(8960) - tv(3840) ) * vDiff(128) -> 1638400\n"
                            "info|res = rv >>~ 16 -> 25\n"
                            "info| tl = tl(200) - 128 -> 72\n"
                            "info| tr = tr(200) - 128 -> 72\n"
                            "info| bl = bl(200) - 128 -> 72\n"
                            "info| br = br(200) - 128 -> 72\n"
                            "info|tv = tl(72) * mask(256) + ( tr(72) - tl(72) ) * hDiff(0) -> 18432\n"
                            "info|bv = bl(72) * mask(256) + ( br(72) - bl(72) ) * hDiff(0) -> 18432\n"
                            "info|rv = tv(18432) * mask(256) + ( bv(18432) - tv(18432) ) * vDiff(0) -> 4718592\n"
                            "info|res = rv >>~ 16 -> 72\n"
                            "info|res = res(72) + 128 -> 200\n"
                            "info| tl = tl(200) - 128 -> 72\n"
                            "info|y = 1000 >> 8 -> 3\n"
                            "info|tlY += -128 -> -125\n"
                            "info|tlU += -128 -> -128\n"
                            "info|tlU += -128 -> 0\n"
                            "info|tlU += -128 -> 127\n"
                            "info|tlU += -128 -> 28\n");
  // With tracing off the same function must still return the blend, here 32767.5 rounded up, and
  // print nothing.
  state.traced = false;
  // A new capture, so the lines collected above do not count against the empty text expected.
  DefaultLoggerCapture quiet;
  EXPECT_EQ(roiBilinearInterpTraced<std::uint16_t>(0, 65535, 0, 65535, 32768, 0, 16, state), 32768);
  EXPECT_EQ(quiet.text(), "");
}

// Row 0 of the plane begins 100, 200; row 1 and column 2 lie outside the
// region (0, 0, 1, 0) although the plane goes on.
const std::vector<unsigned char> plane = {100, 200, 50, 7, 8, 9};

// One run of the Y kernel on the small plane above. The output has a single row, so only its width
// is given.
struct YCase {
  const char *name;
  std::vector<long> region;
  long outW;
  std::string mode;
  std::string padMode;
  // Decides the range of the result: an si8 output holds the plane's byte less 128, so byte 100
  // becomes -28.
  ET foutType;
  // Given in the output's own range and not shifted by 128: for an si8 output, pad 0 stands level
  // with plane byte 128.
  long padY;
  std::vector<long> expected;
};

// The defaults are the plain form, a ui8 plane and an si32 region; the table test repeats each
// case with the other two types.
std::vector<long> runY(const YCase &c, ET planeType = ET::ui8, ET regionType = ET::si32) {
  const Tensor y = tensorOf<unsigned char>(planeType, {1, 2, 3, 1}, plane);
  const Tensor region = regionType == ET::si32
                            ? tensorOf<int>(ET::si32, {1, 4}, std::vector<int>(c.region.begin(), c.region.end()))
                            : tensorOf<long>(ET::si64, {1, 4}, c.region);
  Tensor fout = zeros(c.foutType, {1, 1, c.outW, 1});
  // Two pad entries are passed, but the results show the first one alone. A 5 in the output would
  // mean the wrong entry was taken.
  const LogicalResult result = RoiResizeY(fout, y, region, {c.padY, 5}, c.mode, c.padMode, {});
  EXPECT_TRUE(result.succeeded) << c.name << ": " << result.message;
  return valuesOf(fout);
}

TEST(RoiResizeY, WorkedValuesInEveryMode) {
  // Two columns become four, so the outputs lie at 0, 0.5, 1 and 1.5. The last is halfway between
  // 200 and what follows: pad 0 gives 100, pad 255 gives 227.5 and so 228, clamping gives 200.
  // Nearest mode sends both halves to the right. Only the exact word "constant" pads; "edge", an
  // empty string and "Constant" with a capital all clamp. Clamped from below and right, the region
  // ends at the plane's last sample, 9.
  const std::vector<YCase> cases = {
      {"bilinear constant", {0, 0, 1, 0}, 4, "bilinear", "constant", ET::ui8, 0, {100, 150, 200, 100}},
      {"bilinear clamp", {0, 0, 1, 0}, 4, "bilinear", "edge", ET::ui8, 0, {100, 150, 200, 200}},
      {"nearest constant", {0, 0, 1, 0}, 4, "nearest", "constant", ET::ui8, 0, {100, 200, 200, 0}},
      {"nearest clamp", {0, 0, 1, 0}, 4, "nearest", "", ET::ui8, 0, {100, 200, 200, 200}},
      {"pad 0xff", {0, 0, 1, 0}, 4, "bilinear", "constant", ET::ui8, 0xff, {100, 150, 200, 228}},
      {"si8 pad 0 is byte 128", {0, 0, 1, 0}, 4, "bilinear", "constant", ET::si8, 0, {-28, 22, 72, 36}},
      {"left -1 constant", {-1, 0, 1, 0}, 3, "bilinear", "constant", ET::ui8, 9, {9, 100, 200}},
      {"left -1 clamp", {-1, 0, 1, 0}, 3, "bilinear", "Constant", ET::ui8, 9, {100, 100, 200}},
      {"right of and below, constant", {5, 5, 6, 6}, 2, "bilinear", "constant", ET::ui8, 33, {33, 33}},
      {"right of and below, clamp", {5, 5, 6, 6}, 2, "bilinear", "edge", ET::ui8, 33, {9, 9}},
      // No row or column to clamp to: padding, never index -1.
      {"left of the plane, clamp", {-3, 0, -2, 0}, 2, "bilinear", "edge", ET::ui8, 33, {33, 33}},
      {"above the plane, clamp", {0, -3, 1, -2}, 2, "nearest", "edge", ET::si8, -3, {-3, -3}},
      {"empty region", {1, 0, 0, 0}, 2, "bilinear", "constant", ET::ui8, 33, {0, 0}},
      {"padY cut to 8 bits", {5, 5, 6, 6}, 1, "bilinear", "constant", ET::si8, 300, {44}},
  };
  for (const YCase &c : cases) {
    EXPECT_EQ(runY(c), c.expected) << c.name;
    // Plane byte 200 is -56 as si8, so equal results show that the plane's bytes are read unsigned
    // under both types.
    EXPECT_EQ(runY(c, ET::si8, ET::si64), c.expected) << c.name << " (si8 plane, si64 region)";
  }
}

TEST(RoiResizeY, TraceOfOneElement) {
  const YCase c{"traced", {0, 0, 1, 0}, 4, "bilinear", "constant", ET::si8, 0, {-28, 22, 72, 36}};
  // Output column 1, which lies exactly halfway between samples 100 and 200.
  TracePoint point({0, 0, 1});
  {
    // Each part has its own scope and capture, so its expected text starts from nothing.
    DefaultLoggerCapture capture;
    EXPECT_EQ(runY(c), c.expected);
    // Only the two corners read from the plane are moved by -128; the padded ones already hold an
    // output value. Then tv = -28 * 256 + 100 * 128 = 5632, which is 22 * 256. The lower corners
    // are padded but have no weight, since vDiff is 0.
    EXPECT_EQ(capture.text(), "info|tlY += -128 -> -28\n"
                              "info|trY += -128 -> 72\n"
                              "info|tlY = y[[0,0,0,0]] // -28\n"
                              "info|trY = y[[0,0,1,0]] // 72\n"
                              "info|blY = y[[0,1,0,0]] // 0\n"
                              "info|brY = y[[0,1,1,0]] // 0\n"
                              "info|tv = tl(-28) * mask(256) + ( tr(72) - tl(-28) ) * hDiff(128) -> 5632\n"
                              "info|bv = bl(0) * mask(256) + ( br(0) - bl(0) ) * hDiff(128) -> 0\n"
                              "info|rv = tv(5632) * mask(256) + ( bv(0) - tv(5632) ) * vDiff(0) -> 1441792\n"
                              "info|res = rv >>~ 16 -> 22\n"
                              "info|fout[[0,0,1,0]] = resY // 22\n");
  }
  {
    DefaultLoggerCapture capture;
    YCase unsignedCase = c;
    // With a ui8 output the samples are loaded as they are, and the offset of 128 moves into the
    // blend, around the same tv and rv. The pad takes part in it too, so its 0 becomes -128 there.
    unsignedCase.foutType = ET::ui8;
    EXPECT_EQ(runY(unsignedCase), (std::vector<long>{100, 150, 200, 100}));
    EXPECT_EQ(capture.text(), "info|tlY = y[[0,0,0,0]] // 100\n"
                              "info|trY = y[[0,0,1,0]] // 200\n"
                              "info|blY = y[[0,1,0,0]] // 0\n"
                              "info|brY = y[[0,1,1,0]] // 0\n"
                              "info| tl = tl(100) - 128 -> -28\n"
                              "info| tr = tr(200) - 128 -> 72\n"
                              "info| bl = bl(0) - 128 -> -128\n"
                              "info| br = br(0) - 128 -> -128\n"
                              "info|tv = tl(-28) * mask(256) + ( tr(72) - tl(-28) ) * hDiff(128) -> 5632\n"
                              "info|bv = bl(-128) * mask(256) + ( br(-128) - bl(-128) ) * hDiff(128) -> -32768\n"
                              "info|rv = tv(5632) * mask(256) + ( bv(-32768) - tv(5632) ) * vDiff(0) -> 1441792\n"
                              "info|res = rv >>~ 16 -> 22\n"
                              "info|res = res(22) + 128 -> 150\n"
                              "info|fout[[0,0,1,0]] = resY // 150\n");
  }
  {
    // An element of an empty region: its result line alone.
    DefaultLoggerCapture capture;
    YCase empty = c;
    // Right 0 lies before left 1, so the region has no columns.
    empty.region = {1, 0, 0, 0};
    // The result is 0 in the si8 output as well, neither the pad shifted by 128 nor a plane
    // sample.
    EXPECT_EQ(runY(empty), (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(capture.text(), "info|fout[[0,0,1,0]] = resY // 0\n");
  }
}

} // namespace
} // namespace kxtl::native
