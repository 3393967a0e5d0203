// The NV12 and mixed-precision region resizes: worked values, padding and
// clamping, the checks, the trace lines; filledTensor.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "log_capture.h"
#include "resize/resize.h"
#include "resize/roi_interp.h"
#include "resize/tests/roi_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using kxtl::test::DefaultLoggerCapture;
using test::readElements;
using test::storageBytes;
using test::TracePoint;
using test::linesOf;
using test::tensorOf;
using test::valuesOf;
using test::zeros;

// y [1, 2, 4, 1], uv [1, 1, 2, 2]; pixel (i, j) of the identity resize is
// Y(i, j), U(i / 2, j / 2), V(i / 2, j / 2).
const std::vector<unsigned char> luma = {10, 20, 30, 40, 50, 60, 70, 80};
// Interleaved pairs, U first: (100, 200) covers luma columns 0 and 1, (0, 255) covers columns 2
// and 3, both for the two luma rows.
const std::vector<unsigned char> chroma = {100, 200, 0, 255};

// Resizes one region of the fixed planes above and returns the output channels in storage order,
// widened to long. planeType only relabels the same plane bytes, and the region is passed as si64.
std::vector<long> runNV12(ET foutType, std::vector<long> region, const std::string &mode, const std::string &padMode,
                          std::vector<long> pad, long outH = 2, long outW = 4, ET planeType = ET::ui8) {
  const Tensor y = tensorOf<unsigned char>(planeType, {1, 2, 4, 1}, luma);
  const Tensor uv = tensorOf<unsigned char>(planeType, {1, 1, 2, 2}, chroma);
  Tensor fout = zeros(foutType, {1, outH, outW, 3});
  const LogicalResult result =
      RoiResizeNV12(fout, y, uv, tensorOf<long>(ET::si64, {1, 4}, region), pad, mode, padMode, {});
  // A non-fatal check, because the fatal gtest assertions cannot be used in a function that
  // returns a value. After a failed call the message is reported and the caller still gets the
  // contents of fout to compare.
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

TEST(RoiResizeNV12, IdentityPaddingAndEmptyRegions) {
  // Six channels repeat per chroma pair: pixels 0 and 1 of a row carry 100, 200 and pixels 2 and 3
  // carry 0, 255.
  const std::vector<long> identity = {10, 100, 200, 20, 100, 200, 30, 0, 255, 40, 0, 255,
                                      50, 100, 200, 60, 100, 200, 70, 0, 255, 80, 0, 255};
  for (const std::string mode : {"bilinear", "nearest"})
    for (const std::string padMode : {"constant", "edge"}) {
      // The region (0, 0, 3, 1) includes both corners, so it is the whole 4 x 2 plane at scale 1.
      // Neighbours past the last row or column have weight 0, which is why the pad values 1 and 2
      // must not show up in either pad mode.
      EXPECT_EQ(runNV12(ET::ui8, {0, 0, 3, 1}, mode, padMode, {1, 2}), identity);
      // Relabelling the planes as si8 changes nothing: 200 and 255 are still read as unsigned
      // samples.
      EXPECT_EQ(runNV12(ET::ui8, {0, 0, 3, 1}, mode, padMode, {1, 2}, 2, 4, ET::si8), identity);
      std::vector<long> signedIdentity;
      for (long value : identity)
        signedIdentity.push_back(static_cast<signed char>(value - 128));
      // A signed output holds each channel minus 128, whatever the channel: luma 10 becomes -118,
      // U 100 becomes -28 and V 200 becomes 72.
      EXPECT_EQ(runNV12(ET::si8, {0, 0, 3, 1}, mode, padMode, {1, 2}), signedIdentity);
    }
  // Wholly outside in constant mode: the pad bytes, cut to 8 bits.
  EXPECT_EQ(runNV12(ET::si8, {10, 10, 11, 11}, "bilinear", "constant", {300, -1, 7}, 1, 1),
            (std::vector<long>{44, -1, -1}));
  // The low 8 bits of 300 are 44, and -1 reads as 255 in ui8. The first value pads luma, the
  // second both chroma channels. The signed case above gives 44 as well, so the offset of -128 is
  // not applied to pad values; its third value, 7, has no effect.
  EXPECT_EQ(runNV12(ET::ui8, {10, 10, 11, 11}, "nearest", "constant", {300, -1}, 1, 1),
            (std::vector<long>{44, 255, 255}));
  // Here x1 is one less than x0, so the region's width is 1 - 2 + 1 = 0. The two output pixels
  // hold zeros, not the pad bytes 44 and 255 that a region outside the plane would give.
  EXPECT_EQ(runNV12(ET::ui8, {2, 0, 1, 1}, "bilinear", "constant", {300, -1}, 1, 2), std::vector<long>(6, 0));
  // Above the plane in clamp mode: padding rather than row -1.
  EXPECT_EQ(runNV12(ET::ui8, {0, -4, 3, -2}, "bilinear", "edge", {6, 9}, 1, 1), (std::vector<long>{6, 9, 9}));
  // Upscale 2 -> 4 columns: the last output column takes column 2 in
  // nearest mode, outside the region: pad in constant mode, column 1 in
  // clamp mode.
  EXPECT_EQ(runNV12(ET::ui8, {0, 0, 1, 0}, "nearest", "constant", {5, 6}, 1, 4),
            (std::vector<long>{10, 100, 200, 20, 100, 200, 20, 100, 200, 5, 6, 6}));
  // The output columns lie at 0, 0.5, 1 and 1.5, and halves go up, which picks columns 0, 1, 1 and
  // 2. Only the last leaves the region, which ends at column 1, so the two pad modes differ in the
  // last pixel alone.
  EXPECT_EQ(runNV12(ET::ui8, {0, 0, 1, 0}, "nearest", "edge", {5, 6}, 1, 4),
            (std::vector<long>{10, 100, 200, 20, 100, 200, 20, 100, 200, 20, 100, 200}));
}

// Every instance, traced at one pixel, writes the bytes of the plain call;
// a traced pixel of a clamped region prints its whole computation.
TEST(RoiResizeNV12, TracedTwinsWriteThePlainBytes) {
  // The loops cover each pairing of mode, pad mode, plane type, output type and region type, 32 in
  // all, because a traced path that differs in just one instance would otherwise go unnoticed.
  for (const std::string mode : {"bilinear", "nearest"})
    for (const std::string padMode : {"constant", "edge"})
      for (ET planeType : {ET::si8, ET::ui8})
        for (ET foutType : {ET::si8, ET::ui8})
          for (ET regionType : {ET::si32, ET::si64}) {
            const Tensor y = tensorOf<unsigned char>(planeType, {2, 2, 4, 1}, {7, 250, 3, 128, 9, 1, 77, 200, 10, 20,
                                                                               30, 40, 50, 60, 70, 80});
            const Tensor uv = tensorOf<unsigned char>(planeType, {2, 1, 2, 2}, {1, 2, 3, 4, 100, 200, 0, 255});
            // Both region types carry the same bounds. The first region starts at column -1 and so
            // reaches left of the plane; the second ends at the plane's last column and row.
            const Tensor region =
                regionType == ET::si32 ? tensorOf<int>(ET::si32, {2, 4}, {-1, 0, 2, 1, 1, 0, 3, 1})
                                       : tensorOf<long>(ET::si64, {2, 4}, {-1, 0, 2, 1, 1, 0, 3, 1});
            Tensor plain = zeros(foutType, {2, 3, 5, 3});
            // The plain run comes before the trace point is set up, so that it gives the reference
            // bytes. Both runs must get the same arguments for the comparison to mean anything.
            ASSERT_TRUE(RoiResizeNV12(plain, y, uv, region, {3, 4}, mode, padMode, {}).succeeded);
            TracePoint point({1, 2, 4});
            DefaultLoggerCapture capture;
            // A fresh zeroed output, so that a pixel the traced run fails to write cannot pass by
            // holding the plain result.
            Tensor traced = zeros(foutType, {2, 3, 5, 3});
            ASSERT_TRUE(RoiResizeNV12(traced, y, uv, region, {3, 4}, mode, padMode, {}).succeeded);
            EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << mode << padMode;
            const std::vector<std::string> lines = linesOf(capture.text());
            // The traced pixel is row 2, column 4 of the second region: column 1 + 4 * 3/5 = 3.4,
            // row 2 * 2/3 = 1.33. Its right and lower neighbours lie outside. Clamping still reads
            // four samples per channel, whereas constant mode converts only the samples it reads,
            // so the count is checked for edge mode alone.
            if (padMode == "edge") {
              // si8: 12 conversions, 12 neighbours, 3 x 4 blend lines, 3
              // results; ui8: 12 neighbours, 3 x 9 blend lines, 3 results.
              EXPECT_EQ(lines.size(), foutType == ET::si8 ? 39u : 42u) << mode;
            }
            // Guards the call of back() below, which is undefined on an empty vector.
            ASSERT_FALSE(lines.empty());
            // Calling rfind with position 0 tests for a prefix. The V result of the traced pixel
            // has to be the last line; its value varies with the case and is left open.
            EXPECT_EQ(lines.back().rfind("info|fout[[1,2,4,2]] = resV // ", 0), 0u) << lines.back();
          }
}

TEST(RoiResizeNV12, TraceOfNeighboursLeftOfThePlane) {
  const Tensor y = tensorOf<unsigned char>(ET::ui8, {1, 2, 4, 1}, luma);
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {1, 1, 2, 2}, chroma);
  // The region is 4 columns by 2 rows, like the output, so the scale is 1 and output pixel (0, 0)
  // sits exactly on column -1. Its left neighbours are pad values and its right ones come from
  // column 0, for example 10 - 128 = -118 for trY.
  const Tensor region = tensorOf<int>(ET::si32, {1, 4}, {-1, 0, 2, 1});
  TracePoint point({0, 0, 0});
  DefaultLoggerCapture capture;
  Tensor fout = zeros(ET::si8, {1, 2, 4, 3});
  ASSERT_TRUE(RoiResizeNV12(fout, y, uv, region, {5, 6}, "bilinear", "constant", {}).succeeded);
  const std::vector<std::string> lines = linesOf(capture.text());
  // Conversions of the samples read only; column -1 in the luma lines, -1 / 2
  // = 0 in the chroma lines, with the pad values.
  const std::vector<std::string> expected = {
      "info|trY += -128 -> -118",       "info|brY += -128 -> -78",       "info|trU += -128 -> -28",
      "info|brU += -128 -> -28",        "info|trV += -128 -> 72",        "info|brV += -128 -> 72",
      "info|tlY = y[[0,0,-1,0]] // 5",  "info|trY = y[[0,0,0,0]] // -118", "info|blY = y[[0,1,-1,0]] // 5",
      "info|brY = y[[0,1,0,0]] // -78", "info|tlU = uv[[0,0,0,0]] // 6",  "info|trU = uv[[0,0,0,0]] // -28",
      "info|blU = uv[[0,0,0,0]] // 6",  "info|brU = uv[[0,0,0,0]] // -28", "info|tlV = uv[[0,0,0,1]] // 6",
      "info|trV = uv[[0,0,0,1]] // 72", "info|blV = uv[[0,0,0,1]] // 6",  "info|brV = uv[[0,0,0,1]] // 72",
  };
  // 6 conversions and 12 neighbours make the 18 lines of the table, followed by 4 blend lines and
  // 1 result per channel: 33 in all. The assertion also keeps the indexing below within range.
  ASSERT_EQ(lines.size(), expected.size() + 3 * 4 + 3);
  // The blend lines, at index 18 to 29, are only counted and not compared.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 18), expected);
  // The right neighbours have weight 0 at column -1, so the result is the left pad value itself: 5
  // for luma and 6 for chroma, without the signed offset.
  EXPECT_EQ(lines[30], "info|fout[[0,0,0,0]] = resY // 5");
  EXPECT_EQ(lines[32], "info|fout[[0,0,0,2]] = resV // 6");
}

// The Y and mixed-precision instances, traced at one pixel, write the bytes
// of the plain call.
TEST(RoiResize, TracedTwinsOfYAndMixedWriteThePlainBytes) {
  // The first region begins left of the plane and the second above it, at row -1, so both kinds of
  // outside neighbour occur in one call.
  const std::vector<long> bounds = {-1, 0, 2, 1, 1, -1, 3, 1};
  const std::vector<Tensor> regions = {tensorOf<long>(ET::si64, {2, 4}, bounds),
                                       tensorOf<int>(ET::si32, {2, 4}, std::vector<int>(bounds.begin(), bounds.end()))};
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {2, 1, 2, 2}, {1, 2, 3, 4, 100, 200, 0, 255});
  // With the width -12 used below, samples are shifted right by 16 - 12 = 4, so 65535 becomes
  // 4095. The 8-bit outputs then have to cut such values, and both runs must cut them alike.
  const Tensor y16 = tensorOf<unsigned short>(ET::ui16, {2, 2, 4, 1},
                                              {7, 65535, 3, 128, 9000, 1, 77, 200, 10, 20, 30, 40, 50, 60, 70, 80});
  const std::vector<unsigned char> bytes = {7, 255, 3, 128, 90, 1, 77, 200, 10, 20, 30, 40, 50, 60, 70, 80};
  for (const Tensor &region : regions)
    for (const std::string mode : {"bilinear", "nearest"})
      for (const std::string padMode : {"constant", "edge"}) {
        const std::string what = mode + " " + padMode + " " + getElementTypeName(region.type) + " ";
        for (ET type : {ET::si16, ET::ui16, ET::si8, ET::ui8}) {
          // Plain and traced runs go through one lambda, so they can differ only in the output
          // tensor and in whether a pixel is traced.
          auto run = [&](Tensor &fout) {
            return RoiResizeNV12MixedPrecision(fout, y16, uv, region, -12, {3, 4}, mode, padMode, {});
          };
          Tensor plain = zeros(type, {2, 3, 5, 3});
          ASSERT_TRUE(run(plain).succeeded);
          TracePoint point({1, 2, 4});
          DefaultLoggerCapture capture;
          Tensor traced = zeros(type, {2, 3, 5, 3});
          ASSERT_TRUE(run(traced).succeeded);
          EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << what << getElementTypeName(type);
          // The number of lines depends on the output type and the pad mode, so this only makes
          // sure that the traced path really ran; without it, two plain runs would pass.
          EXPECT_NE(capture.text(), "");
        }
        // The same check for the luma-only kernel: one output channel, one pad value, and 8-bit
        // planes under either label.
        for (ET planeType : {ET::ui8, ET::si8})
          for (ET type : {ET::si8, ET::ui8}) {
            const Tensor y8 = tensorOf<unsigned char>(planeType, {2, 2, 4, 1}, bytes);
            Tensor plain = zeros(type, {2, 3, 5, 1});
            ASSERT_TRUE(RoiResizeY(plain, y8, region, {3}, mode, padMode, {}).succeeded);
            TracePoint point({1, 2, 4});
            DefaultLoggerCapture capture;
            Tensor traced = zeros(type, {2, 3, 5, 1});
            ASSERT_TRUE(RoiResizeY(traced, y8, region, {3}, mode, padMode, {}).succeeded);
            EXPECT_EQ(storageBytes(traced), storageBytes(plain))
                << what << getElementTypeName(planeType) << " to " << getElementTypeName(type);
            EXPECT_NE(capture.text(), "");
          }
      }
}

// One output pixel for a given luma width: expected holds its Y, U and V.
struct MixedCase {
  long yBitWidth;
  ET foutType;
  std::vector<long> expected;
};

TEST(RoiResizeNV12MixedPrecision, LumaShiftAndOffsetFromTheBitWidth) {
  // A negative width -b shifts luma right by 16 - b; a positive width does not shift. Signed
  // outputs then subtract 2^(b - 1), unsigned ones nothing. For -10 that is 1000 >> 6 = 15 and 15
  // - 512 = -497; for 8 it is 1000 - 128 = 872. Width 0 changes nothing. The result is cut to the
  // output's width, so 872 becomes 104 in si8 and 1000 becomes 232 in ui8.
  const std::vector<MixedCase> cases = {
      {16, ET::si16, {-31768, -128, 127}}, {8, ET::si16, {872, -128, 127}},    {-8, ET::si16, {-125, -128, 127}},
      {-10, ET::si16, {-497, -128, 127}},  {-16, ET::si16, {-31768, -128, 127}}, {0, ET::si16, {1000, -128, 127}},
      {1, ET::si16, {999, -128, 127}},     {-1, ET::si16, {-1, -128, 127}},    {16, ET::ui16, {1000, 0, 255}},
      {-8, ET::ui16, {3, 0, 255}},         {-10, ET::ui16, {15, 0, 255}},      {-8, ET::si8, {-125, -128, 127}},
      {8, ET::si8, {104, -128, 127}},      {-8, ET::ui8, {3, 0, 255}},         {16, ET::ui8, {232, 0, 255}},
  };
  const Tensor y = tensorOf<unsigned short>(ET::ui16, {1, 1, 1, 1}, {1000});
  // The two ends of the chroma range: 0 and 255 become -128 and 127 in signed outputs, also in
  // si16, and do not depend on the luma width.
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {1, 1, 1, 2}, {0, 255});
  const Tensor region = tensorOf<int>(ET::si32, {1, 4}, {0, 0, 0, 0});
  // With a single sample and edge clamping, all four neighbours are the same value, so both modes
  // must give the converted sample itself.
  for (const MixedCase &c : cases)
    for (const std::string mode : {"bilinear", "nearest"}) {
      Tensor fout = zeros(c.foutType, {1, 1, 1, 3});
      ASSERT_TRUE(RoiResizeNV12MixedPrecision(fout, y, uv, region, c.yBitWidth, {0, 0}, mode, "edge", {}).succeeded);
      EXPECT_EQ(valuesOf(fout), c.expected) << c.yBitWidth << " " << getElementTypeName(c.foutType);
    }
  // Pad values cut to the output's width.
  const Tensor outside = tensorOf<int>(ET::si32, {1, 4}, {5, 5, 6, 6});
  // 70000 is 65536 + 4464, so 16 bits keep 4464 and 8 bits keep 112. Width 16 would move a signed
  // luma sample by -32768; the pad value is not moved.
  const std::vector<std::pair<ET, std::vector<long>>> pads = {{ET::si16, {4464, -1, -1}},
                                                              {ET::ui16, {4464, 65535, 65535}},
                                                              {ET::si8, {112, -1, -1}},
                                                              {ET::ui8, {112, 255, 255}}};
  for (const auto &[type, expected] : pads) {
    Tensor fout = zeros(type, {1, 1, 1, 3});
    ASSERT_TRUE(RoiResizeNV12MixedPrecision(fout, y, uv, outside, 16, {70000, -1}, "bilinear", "constant", {})
                    .succeeded);
    EXPECT_EQ(valuesOf(fout), expected) << getElementTypeName(type);
  }
}

TEST(RoiResizeNV12MixedPrecision, TracedLumaConversions) {
  const Tensor y = tensorOf<unsigned short>(ET::ui16, {1, 1, 1, 1}, {1000});
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {1, 1, 1, 2}, {0, 255});
  const Tensor region = tensorOf<int>(ET::si32, {1, 4}, {0, 0, 0, 0});
  TracePoint point({0, 0, 0});
  for (ET type : {ET::ui16, ET::ui8, ET::si16, ET::si8}) {
    // A new capture for each type, so that the line indexes below count from this call alone.
    DefaultLoggerCapture capture;
    Tensor fout = zeros(type, {1, 1, 1, 3});
    ASSERT_TRUE(RoiResizeNV12MixedPrecision(fout, y, uv, region, -10, {0, 0}, "nearest", "edge", {}).succeeded);
    const std::vector<std::string> lines = linesOf(capture.text());
    ASSERT_GE(lines.size(), 5u);
    // Width -10 gives the shift 16 - 10 = 6, and 1000 / 64 is 15 after dropping the fraction. The
    // shift is traced before any offset.
    EXPECT_EQ(lines[0], "info|y = 1000 >> 6 -> 15") << getElementTypeName(type);
    if (type == ET::si16 || type == ET::si8) {
      // The offset is -2^9 = -512. Four luma samples take two lines each and eight chroma samples
      // one each, which fills index 0 to 15 and puts the first neighbour line at 16. In si8, -497
      // + 512 leaves 15.
      EXPECT_EQ(lines[1], "info|tlY += -512 -> -497");
      // Two lines per luma sample, one per chroma sample.
      // -497 cut to the output's width.
      EXPECT_EQ(lines[16], type == ET::si16 ? "info|tlY = y[[0,0,0,0]] // -497" : "info|tlY = y[[0,0,0,0]] // 15");
    } else {
      // Unsigned outputs have no offset line, so the shift of the second luma sample follows
      // directly. Four shifts fill index 0 to 3, chroma needs no conversion, and the first
      // neighbour is at index 4.
      EXPECT_EQ(lines[1], "info|y = 1000 >> 6 -> 15");
      EXPECT_EQ(lines[4], "info|tlY = y[[0,0,0,0]] // 15");
    }
    EXPECT_EQ(lines.back(), type == ET::si16 || type == ET::si8 ? "info|fout[[0,0,0,2]] = resV // 127"
                                                                : "info|fout[[0,0,0,2]] = resV // 255");
  }
}

// Each row of the table makes one call that must fail, with an exact message and without touching
// the output. When a check is added or moved in a kernel, the rows with more than one bad argument
// show whether the order of checks has changed.
TEST(RoiResize, ChecksBeforeAnyWrite) {
  using Kernel = std::function<LogicalResult(Tensor &)>;
  const Tensor y = tensorOf<unsigned char>(ET::ui8, {1, 4, 4, 1}, std::vector<unsigned char>(16, 1));
  const Tensor uv = tensorOf<unsigned char>(ET::ui8, {1, 2, 2, 2}, std::vector<unsigned char>(8, 1));
  const Tensor y16 = tensorOf<unsigned short>(ET::ui16, {1, 4, 4, 1}, std::vector<unsigned short>(16, 1));
  const Tensor region = tensorOf<int>(ET::si32, {1, 4}, {0, 0, 3, 3});
  const Tensor f32 = allocateContiguousTensor({1, 4, 4, 1}, ET::f32);
  // Room for 8 values of 4 bytes, so that a view can take every second one: 4 values spaced 8
  // bytes apart span the same 32 bytes.
  Tensor regionBase = tensorOf<int>(ET::si32, {1, 8}, std::vector<int>(8, 0));
  // Strides are in bytes. A dense si32 region has an inner stride of 4; the 8 here is the only
  // thing wrong with this tensor.
  const Tensor stridedRegion(std::vector<long>{1, 4}, std::vector<long>{32, 8}, ET::si32, 0, regionBase.storage);
  struct Case {
    const char *name;
    std::vector<long> foutShape;
    ET foutType;
    Kernel kernel;
    std::string message;
  };
  const std::vector<long> pad = {0, 0};
  // These helpers return a kernel that runs later, in the loop over the cases. The inner lambda
  // captures by copy because the tensors built inside the table, and the helpers' own parameters,
  // are gone by then.
  auto nv12 = [&](const Tensor &yy, const Tensor &uu, const Tensor &rr, std::vector<long> p, std::string mode) {
    return [=](Tensor &fout) { return RoiResizeNV12(fout, yy, uu, rr, p, mode, "constant", {}); };
  };
  // Uses the valid region and width 8, so only planes, pad and mode can be at fault.
  auto mixed = [&](const Tensor &yy, const Tensor &uu, std::vector<long> p, std::string mode) {
    return [=](Tensor &fout) { return RoiResizeNV12MixedPrecision(fout, yy, uu, region, 8, p, mode, "constant", {}); };
  };
  auto yOnly = [&](const Tensor &yy, const Tensor &rr, std::vector<long> p, std::string mode) {
    return [=](Tensor &fout) { return RoiResizeY(fout, yy, rr, p, mode, "constant", {}); };
  };
  // The counterpart of mixed that also takes the region, and runs nearest with edge clamping, so
  // the checks are seen to hold outside bilinear and constant mode too.
  auto mixedOver = [&](const Tensor &yy, const Tensor &uu, const Tensor &rr, std::vector<long> p) {
    return [=](Tensor &fout) { return RoiResizeNV12MixedPrecision(fout, yy, uu, rr, -8, p, "nearest", "edge", {}); };
  };
  // Two images, planes and regions for outputs of two blocks.
  const Tensor y2 = tensorOf<unsigned char>(ET::ui8, {2, 4, 4, 1}, std::vector<unsigned char>(32, 1));
  const Tensor uv2 = tensorOf<unsigned char>(ET::ui8, {2, 2, 2, 2}, std::vector<unsigned char>(16, 1));
  const Tensor y16x2 = tensorOf<unsigned short>(ET::ui16, {2, 4, 4, 1}, std::vector<unsigned short>(32, 1));
  const Tensor region2 = tensorOf<int>(ET::si32, {2, 4}, std::vector<int>(8, 0));
  const Tensor f32Region = tensorOf<float>(ET::f32, {1, 4}, {0, 0, 1, 1});
  const std::string bad; // an unknown mode fails with an empty message
  // Rows with several bad arguments fix which check comes first. For the luma kernel, f32 planes
  // with a si16 output and an f32 region report the plane; with good planes the output is
  // reported, and with a good output the region. An unknown mode precedes them all and leaves the
  // message empty, even for a change of case or a trailing space.
  const std::vector<Case> cases = {
      {"nv12 mode", {1, 2, 2, 3}, ET::ui8, nv12(y, uv, region, pad, "cubic"), bad},
      {"mixed mode", {1, 2, 2, 3}, ET::si16, mixed(y16, uv, pad, "cubic"), bad},
      {"y mode", {1, 2, 2, 1}, ET::ui8, yOnly(y, region, pad, "cubic"), bad},
      {"fout rank", {2, 3}, ET::ui8, nv12(y, uv, region, pad, "nearest"), "fout rank should be at least 3, got 2"},
      {"plane type first", {1, 2, 2, 3}, ET::si16, nv12(f32, uv, region, pad, "nearest"),
       "unknown element type: f32"},
      {"fout type", {1, 2, 2, 3}, ET::si16, nv12(y, uv, region, pad, "nearest"), "unknown element type: si16"},
      {"region type", {1, 2, 2, 3}, ET::ui8,
       nv12(y, uv, tensorOf<unsigned>(ET::ui32, {1, 4}, {0, 0, 1, 1}), pad, "nearest"),
       "unknown element type: ui32"},
      {"uv of another type", {1, 2, 2, 3}, ET::ui8,
       nv12(y, tensorOf<signed char>(ET::si8, {1, 2, 2, 2}, std::vector<signed char>(8, 1)), region, pad,
            "bilinear"),
       "uv element type si8 must be y's ui8"},
      {"two pad values", {1, 2, 2, 3}, ET::ui8, nv12(y, uv, region, {1}, "bilinear"),
       "padValue should hold 2 values, got 1"},
      {"one pad value", {1, 2, 2, 1}, ET::ui8, yOnly(y, region, {}, "bilinear"),
       "padValue should hold 1 values, got 0"},
      {"three channels", {1, 2, 2, 2}, ET::ui8, nv12(y, uv, region, pad, "bilinear"),
       "fout should have at least 3 channels, got 2"},
      {"outer extents", {2, 2, 2, 3}, ET::ui8,
       nv12(y, uv, tensorOf<int>(ET::si32, {2, 4}, std::vector<int>(8, 0)), pad, "bilinear"),
       "y dim 0: 1 is smaller than fout's 2"},
      {"four region values", {1, 2, 2, 1}, ET::ui8,
       yOnly(y, tensorOf<int>(ET::si32, {1, 3}, {0, 0, 1}), pad, "bilinear"),
       "roi should hold 4 values per region, got 3"},
      {"dense region", {1, 2, 2, 1}, ET::ui8, yOnly(y, stridedRegion, pad, "bilinear"),
       "roi values of a region must be stored densely"},
      {"chroma cover", {1, 2, 2, 3}, ET::ui8,
       nv12(y, tensorOf<unsigned char>(ET::ui8, {1, 1, 2, 2}, std::vector<unsigned char>(4, 1)), region, pad,
            "bilinear"),
       "uv (1 x 2) does not cover the chroma of a 4 x 4 y plane"},
      {"y without data", {1, 2, 2, 1}, ET::ui8,
       yOnly(Tensor(std::vector<long>{1, 4, 4, 1}, std::vector<long>{16, 4, 1, 1}, ET::ui8, 0, nullptr), region, pad,
             "bilinear"),
       "y has no data"},
      {"mixed y type", {1, 2, 2, 3}, ET::si16, mixed(y, uv, pad, "bilinear"),
       "invalid ElementType. The ElementType of tensor Y should be ui16"},
      {"mixed uv type", {1, 2, 2, 3}, ET::si16, mixed(y16, y16, pad, "bilinear"),
       "invalid ElementType. The ElementType of tensor UV should be ui8"},
      {"mixed fout type", {1, 2, 2, 3}, ET::si32, mixed(y16, uv, pad, "bilinear"), "unknown element type: si32"},
      {"mixed region type", {1, 2, 2, 3}, ET::ui8, mixedOver(y16, uv, f32Region, pad), "unknown element type: f32"},
      {"mixed two pad values", {1, 2, 2, 3}, ET::ui8, mixedOver(y16, uv, region, {4}),
       "padValue should hold 2 values, got 1"},
      {"mixed chroma cover", {1, 2, 2, 3}, ET::ui8,
       mixedOver(y16, tensorOf<unsigned char>(ET::ui8, {1, 2, 1, 2}, std::vector<unsigned char>(4, 1)), region, pad),
       "uv (2 x 1) does not cover the chroma of a 4 x 4 y plane"},
      {"mixed uv outer extents", {2, 2, 2, 3}, ET::ui8, mixedOver(y16x2, uv, region2, pad),
       "uv dim 0: 1 is smaller than fout's 2"},
      {"mixed roi outer extents", {2, 2, 2, 3}, ET::ui8, mixedOver(y16x2, uv2, region, pad),
       "roi dim 0: 1 is smaller than fout's 2"},
      {"nv12 roi outer extents", {2, 2, 2, 3}, ET::ui8, nv12(y2, uv2, region, pad, "bilinear"),
       "roi dim 0: 1 is smaller than fout's 2"},
      {"y outer extents", {2, 2, 2, 1}, ET::ui8, yOnly(y, region2, pad, "nearest"),
       "y dim 0: 1 is smaller than fout's 2"},
      {"y roi outer extents", {2, 2, 2, 1}, ET::ui8, yOnly(y2, region, pad, "nearest"),
       "roi dim 0: 1 is smaller than fout's 2"},
      {"y plane type first", {1, 2, 2, 1}, ET::si16, yOnly(f32, f32Region, pad, "bilinear"),
       "unknown element type: f32"},
      {"y fout type", {1, 2, 2, 1}, ET::si16, yOnly(y, f32Region, pad, "bilinear"), "unknown element type: si16"},
      {"y region type", {1, 2, 2, 1}, ET::ui8, yOnly(y, f32Region, pad, "bilinear"), "unknown element type: f32"},
      // The mode is looked at before any element type.
      {"y mode before types", {1, 2, 2, 1}, ET::si16, yOnly(f32, f32Region, pad, "Bilinear"),
       ""},
      {"mixed mode before types", {1, 2, 2, 3}, ET::si32, mixed(y, uv, pad, "nearest "),
       ""},
  };
  for (const Case &c : cases) {
    Tensor fout = zeros(c.foutType, c.foutShape);
    // Fills the whole storage with a nonzero pattern, since an early write of zeros would go
    // unseen in a zeroed output.
    for (unsigned char &byte : ude::MutableArrayRef<unsigned char>(static_cast<unsigned char *>(fout.storage->data),
                                                                   fout.storage->size))
      byte = 0x5A;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = c.kernel(fout);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A rejected call must leave every byte as it was, so the checks have to be finished before
    // the first pixel is written.
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(FilledTensor, DenseTensorsOfOneValue) {
  // An empty shape is one element, not none: rank 0 with 4 bytes of storage.
  const Tensor scalar = filledTensor<ET::f32>({}, 2.5f);
  EXPECT_EQ(scalar.rank, 0);
  EXPECT_EQ(scalar.storage->size, 4u);
  EXPECT_EQ(scalar.getData<float>()[0], 2.5f);
  const Tensor row = filledTensor<ET::f32>(std::vector<long>{3}, 1.5f);
  EXPECT_EQ(row.strides[0], 4);
  EXPECT_EQ(row.storage->size, 12u);
  EXPECT_EQ(readElements<float>(row), std::vector<float>(3, 1.5f));
  // Strides are in bytes: 2 for the inner dimension and 3 * 2 = 6 for the outer. The elements are
  // compared by their bits, which avoids any conversion of the half type.
  const Tensor halves = filledTensor<ET::f16>(std::vector<long>{2, 3}, half::fromBits(0x3C00));
  EXPECT_EQ(halves.type, ET::f16);
  EXPECT_EQ(halves.getStrides().vec(), (std::vector<long>{6, 2}));
  EXPECT_EQ(halves.storage->size, 12u);
  for (half value : readElements<half>(halves))
    EXPECT_EQ(value.bits, 0x3C00);
  // A zero extent gives a tensor without data that still has its strides: 4, then 3 * 4 = 12, then
  // 0 * 12 = 0.
  const Tensor empty = filledTensor<ET::f32>(std::vector<long>{2, 0, 3}, 1.0f);
  EXPECT_EQ(empty.getStrides().vec(), (std::vector<long>{0, 12, 4}));
  EXPECT_FALSE(empty.hasData());
}

TEST(FilledTensor, FailedAllocationIsReported) {
  host::LogCapture log;
  // Beyond the largest storage, and beyond 64 bits.
  const Tensor huge = filledTensor<ET::f16>(std::vector<long>{(long{1} << 62) - 1}, half(1.0));
  // A failed allocation does not throw or abort: the caller gets a tensor with rank and type set
  // but no data, and has to test hasData() before reading.
  EXPECT_FALSE(huge.hasData());
  EXPECT_EQ(huge.rank, 1);
  EXPECT_EQ(huge.type, ET::f16);
  EXPECT_TRUE(log.has(LogLevel::error,
                      "cannot allocate the storage of a filled f16 tensor of shape [4611686018427387903]"));
  // 2^62 elements of 4 bytes make 2^64 bytes, which would wrap to 0 in 64 bits and look like a
  // tiny request. The case above needs 2^63 - 2 bytes, which still fits a signed 64-bit count.
  const Tensor wider = filledTensor<ET::f32>(std::vector<long>{long{1} << 62}, 1.0f);
  EXPECT_FALSE(wider.hasData());
  EXPECT_TRUE(log.has(LogLevel::error,
                      "cannot allocate the storage of a filled f32 tensor of shape [4611686018427387904]"));
  // INT64_MIN has no last position to reach.
  const Tensor negative = filledTensor<ET::f32>(std::vector<long>{std::numeric_limits<long>::min()}, 1.0f);
  EXPECT_FALSE(negative.hasData());
  // The message prints the extent as it was passed, sign included.
  EXPECT_TRUE(log.has(LogLevel::error,
                      "cannot allocate the storage of a filled f32 tensor of shape [-9223372036854775808]"));
}

} // namespace
} // namespace kxtl::native
