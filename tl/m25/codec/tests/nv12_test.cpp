// NV12 to YUV444 of the older unit: numpy's pictures, the shared chroma
// samples, the refusals in check order, strided output and the traced
// pixel's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/m25/codec.h"
#include "nv12_case.h"

namespace {

using namespace m25test;
using codectest::Nv12Case;
using codectest::ui8;
using kxtl::LogicalResult;
using kxtl::m25::intrinsic::Nv12ToYuv444;

#include "fixtures/nv12_fixture.inc"

// The fixture's cases go through a shared helper that takes the conversion as an argument, so
// adding a case to the fixture needs no change here.
TEST(M25Nv12, PicturesMatchNumpy) {
  for (const Nv12Case &c : nv12Cases)
    codectest::expectNumpyPicture(c, Nv12ToYuv444);
}

TEST(M25Nv12, APictureAnElementAfterAPlaneGivesWhatSeparateBuffersGive) {
  for (const Nv12Case &c : nv12Cases)
    codectest::expectPictureAnElementAfterEachPlane(c, Nv12ToYuv444);
}

// Pixel [h,w] takes the chroma sample [h/2, w/2] with integer division. For the 3 by 3 picture,
// pixel [1,1] reads uv[0,0] = 10, 11, while the corner [2,2] reads uv[1,1] = 40, 41, a sample that
// no other pixel uses. An odd extent therefore needs its half rounded up: 3 rows need 2 chroma
// rows.
TEST(M25Nv12, ChromaServesTwoByTwoPixelsAndOddEdgesAlone) {
  const Tensor y = ui8({3, 3, 1}, {0, 127, 128, 255, 1, 2, 3, 4, 5});
  const Tensor uv = ui8({2, 2, 2}, {10, 11, 20, 21, 30, 31, 40, 41});
  Tensor yuv = ui8({3, 3, 3}, {});
  ASSERT_TRUE(Nv12ToYuv444(yuv, y, uv).succeeded);
  const std::vector<std::uint8_t> plain = valuesOf<std::uint8_t>(yuv);
  EXPECT_EQ(plain, (std::vector<std::uint8_t>{0,  10, 11, 127, 10, 11, 128, 20, 21, 255, 10, 11, 1, 10,
                                              11, 2,  20, 21, 3,   30, 31, 4,   30, 31, 5,   40, 41}));
  // The element type of the output selects the centred form: with si8 every channel is moved down
  // by 128, so luma 0 becomes -128 and chroma 10 becomes -118.
  Tensor centred = si8({3, 3, 3}, {});
  ASSERT_TRUE(Nv12ToYuv444(centred, y, uv).succeeded);
  const std::vector<std::int8_t> values = valuesOf<std::int8_t>(centred);
  // Twelve values are the first four pixels. Their luma 0, 127, 128 and 255 covers both ends of
  // the range and both sides of the sign change: -128, -1, 0 and 127.
  EXPECT_EQ(std::vector<std::int8_t>(values.begin(), values.begin() + 12),
            (std::vector<std::int8_t>{-128, -118, -117, -1, -118, -117, 0, -108, -107, 127, -118, -117}));
}

TEST(M25Nv12, StridedOutputRowsReceiveThePicture) {
  // A 2 by 2 picture needs one chroma sample only, so all four pixels carry 50, 60 and differ in
  // luma alone.
  const Tensor y = ui8({2, 2, 1}, {1, 2, 3, 4});
  const Tensor uv = ui8({1, 1, 2}, {50, 60});
  Tensor dense = ui8({2, 2, 3}, {});
  ASSERT_TRUE(Nv12ToYuv444(dense, y, uv).succeeded);
  // The output has gaps between its elements, so a conversion that wrote its rows densely would
  // put values where the strides do not look. Comparing values rather than bytes leaves the
  // differing layouts out of the result.
  Tensor strided = codectest::sparseCopy<std::uint8_t>(ui8({2, 2, 3}, {}));
  ASSERT_TRUE(Nv12ToYuv444(strided, y, uv).succeeded);
  EXPECT_EQ(valuesOf<std::uint8_t>(strided), valuesOf<std::uint8_t>(dense));
}

// The tensors stand in the order of the call's arguments, and the case list fills them by
// position, so reordering the fields would silently swap operands.
struct Nv12Refusal {
  std::string message;
  Tensor yuv, y, uv;
};

TEST(M25Nv12, RefusalsInCheckOrderWriteNothing) {
  // The 27 nines fill the 3 by 3 by 3 output, so a pixel written before a refusal would change the
  // bytes compared below.
  const Tensor yuv = ui8({3, 3, 3}, std::vector<unsigned>(27, 9));
  const Tensor y = ui8({3, 3, 1}, {});
  const Tensor uv = ui8({2, 2, 2}, {});
  const std::string rank = "invalid rank. Yuv, Y and Uv tensor should have same rank";
  // The first case gives all three tensors the same rank, 4, and still gets the rank message:
  // equal ranks are not enough. From the second case on the tensors have rank 3 and mostly one
  // operand departs from the valid yuv, y and uv, which ties each message to one check.
  const std::vector<Nv12Refusal> cases = {
      {rank, ui8({1, 3, 3, 3}, {}), ui8({1, 3, 3, 1}, {}), ui8({1, 2, 2, 2}, {})},
      {"invalid size of direction C. The size of direction C of tensor Yuv should be 3", ui8({3, 3, 4}, {}), y, uv},
      {"invalid size of direction C. The size of direction C of tensor Y should be 1", yuv, ui8({3, 3, 2}, {}), uv},
      {"invalid size of direction C. The size of direction C of tensor UV should be 2", yuv, y, ui8({2, 2, 3}, {})},
      {"invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}", yuv, y, ui8({1, 1, 2}, {})},
      // Every luma sample read lies in y.
      {"invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}", yuv, ui8({2, 3, 1}, {}), uv},
      {"invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}", yuv, ui8({3, 2, 1}, {}), uv},
      {"invalid ElementType. The ElementType of tensor Y and Uv should be ui8", yuv, si8({3, 3, 1}, {}), uv},
      {"invalid ElementType. The ElementType of tensor Y and Uv should be ui8", yuv, y,
       Tensor({2, 2, 2}, {4, 2, 1}, ElementType::invalid, 0, uv.storage)},
      {"unknown element type: si16", si16({3, 3, 3}, {}), y, uv},
      {"y has no storage for its elements", yuv, Tensor({3, 3, 1}, {3, 1, 1}, ElementType::ui8, 0, nullptr), uv},
  };
  for (const Nv12Refusal &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor out = c.yuv;
    // Bytes are compared instead of typed values because the outputs differ in element type: one
    // case passes an si16 yuv.
    const std::vector<std::uint8_t> before = codectest::bytesOf(out);
    const LogicalResult result = Nv12ToYuv444(out, c.y, c.uv);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(codectest::bytesOf(out), before);
  }
}

// The traced pixel is row 1, column 2: its luma is 200, and its chroma comes from uv[1/2, 2/2] =
// uv[0,1], which holds 7 and 128.
TEST(M25Nv12Trace, AnyChannelOfThePixelTracesItOnce) {
  const Tensor y = ui8({3, 3, 1}, {0, 0, 0, 0, 0, 200, 0, 0, 0});
  const Tensor uv = ui8({2, 2, 2}, {0, 0, 7, 128, 0, 0, 0, 0});
  // The centring is logged as an addition of 128 that wraps in 8 bits: 200 + 128 = 328 leaves 72,
  // 7 + 128 = 135 reads as -121, and 128 + 128 = 256 leaves 0.
  const std::vector<std::string> signedLines = {
      "y = y[1,2,0] -> 200", "u = u[0,1,0] -> 7",  "v = v[0,1,1] -> 128",   "y += 128 -> 72",
      "u += 128 -> -121",    "v += 128 -> 0",      "yuv[1,2,0] = y -> 72",  "yuv[1,2,1] = u -> -121",
      "yuv[1,2,2] = v -> 0"};
  // The ui8 output has no centring step, so the three "+= 128" lines are absent and the values are
  // stored as read.
  const std::vector<std::string> plainLines = {"y = y[1,2,0] -> 200",    "u = u[0,1,0] -> 7",
                                               "v = v[0,1,1] -> 128",    "yuv[1,2,0] = y -> 200",
                                               "yuv[1,2,1] = u -> 7",    "yuv[1,2,2] = v -> 128"};
  // Channels 0 and 2 of one pixel must give the same lines, which shows that the trace works per
  // pixel and not per channel.
  for (const std::vector<long> &point : {std::vector<long>{1, 2, 0}, std::vector<long>{1, 2, 2}}) {
    Tensor centred = si8({3, 3, 3}, {});
    Tensor plain = ui8({3, 3, 3}, {});
    Tensor untraced = si8({3, 3, 3}, {});
    ASSERT_TRUE(Nv12ToYuv444(untraced, y, uv).succeeded);
    {
      // The inner block ends the first trace before the second begins, so the lines of the signed
      // call cannot mix with those of the plain one.
      TraceAt trace(point);
      ASSERT_TRUE(Nv12ToYuv444(centred, y, uv).succeeded);
      EXPECT_EQ(trace.lines(), signedLines);
    }
    TraceAt trace(point);
    ASSERT_TRUE(Nv12ToYuv444(plain, y, uv).succeeded);
    EXPECT_EQ(trace.lines(), plainLines);
    EXPECT_EQ(valuesOf<std::int8_t>(centred), valuesOf<std::int8_t>(untraced));
  }
  // A point of two coordinates lacks the channel. It names no element of the rank 3 output, so
  // nothing is logged.
  TraceAt elsewhere({1, 2});
  Tensor out = si8({3, 3, 3}, {});
  ASSERT_TRUE(Nv12ToYuv444(out, y, uv).succeeded);
  EXPECT_TRUE(elsewhere.lines().empty());
}

} // namespace
