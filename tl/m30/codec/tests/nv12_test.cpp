// NV12 to YUV444 of the current unit: numpy's pictures over ranks 3 to 5,
// the rank rule and the leading extents of y.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/m30/codec.h"
#include "nv12_case.h"

namespace {

using namespace m25test;
using codectest::Nv12Case;
using codectest::ui8;
using kxtl::m30::intrinsic::Nv12ToYuv444;

#include "fixtures/nv12_fixture.inc"

TEST(M30Nv12, PicturesMatchNumpyAtEveryRank) {
  for (const Nv12Case &c : nv12Cases)
    codectest::expectNumpyPicture(c, Nv12ToYuv444);
}

// The picture takes three elements for each element of y, so one that starts an element after a
// plane soon covers samples not yet read.
TEST(M30Nv12, APictureAnElementAfterAPlaneGivesWhatSeparateBuffersGive) {
  for (const Nv12Case &c : nv12Cases)
    codectest::expectPictureAnElementAfterEachPlane(c, Nv12ToYuv444);
}

TEST(M30Nv12, RankRuleAndLeadingExtents) {
  const std::string rank = "invalid rank. Yuv, Y and Uv tensor should have same rank";
  const std::string yShape = "invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}";
  struct Case {
    std::string message;
    Tensor yuv, y, uv;
  };
  // In the yShape rows uv fits yuv, so y alone is at fault: three picture rows go with two uv
  // rows, as halves round up. The last row has a fitting y but one uv picture for a batch of two.
  const std::vector<Case> cases = {
      {rank, ui8({1, 2, 2, 3}, {}), ui8({2, 2, 1}, {}), ui8({1, 1, 1, 2}, {})},
      {rank, ui8({1, 2, 2, 3}, {}), ui8({1, 2, 2, 1}, {}), ui8({1, 1, 2}, {})},
      // Rank 1 or 2 holds no picture.
      {rank, ui8({2, 3}, {}), ui8({2, 1}, {}), ui8({1, 2}, {})},
      {rank, ui8({3}, {}), ui8({1}, {}), ui8({2}, {})},
      // y's batch and picture extents are those of yuv.
      {yShape, ui8({2, 2, 2, 3}, {}), ui8({1, 2, 2, 1}, {}), ui8({2, 1, 1, 2}, {})},
      {yShape, ui8({1, 3, 2, 3}, {}), ui8({1, 2, 2, 1}, {}), ui8({1, 2, 1, 2}, {})},
      {"invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}", ui8({2, 2, 2, 3}, {}),
       ui8({2, 2, 2, 1}, {}), ui8({1, 1, 1, 2}, {})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The kernel takes its output by non-const reference, so the const case is copied first.
    Tensor yuv = c.yuv;
    EXPECT_EQ(Nv12ToYuv444(yuv, c.y, c.uv).message, c.message);
  }
  // The older unit refuses rank 4; this one converts it.
  Tensor yuv = ui8({1, 1, 1, 3}, {});
  // Even a picture of one pixel needs one u, v pair.
  ASSERT_TRUE(Nv12ToYuv444(yuv, ui8({1, 1, 1, 1}, {5}), ui8({1, 1, 1, 2}, {6, 7})).succeeded);
  EXPECT_EQ(valuesOf<std::uint8_t>(yuv), (std::vector<std::uint8_t>{5, 6, 7}));
}

TEST(M30Nv12Trace, TheTracePointCarriesTheBatch) {
  const Tensor y = ui8({2, 1, 2, 1}, {0, 0, 0, 9});
  const Tensor uv = ui8({2, 1, 1, 2}, {0, 0, 3, 4});
  Tensor yuv = ui8({2, 1, 2, 3}, {});
  // The point is batch 1, row 0, column 1, channel 1. Column 1 halves to uv column 0, and all
  // three channels are traced though the point names one. Batch 0 is all zeros, so a lost batch
  // index would show.
  TraceAt trace({1, 0, 1, 1});
  ASSERT_TRUE(Nv12ToYuv444(yuv, y, uv).succeeded);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"y = y[1,0,1,0] -> 9", "u = u[1,0,0,0] -> 3",
                                                     "v = v[1,0,0,1] -> 4", "yuv[1,0,1,0] = y -> 9",
                                                     "yuv[1,0,1,1] = u -> 3", "yuv[1,0,1,2] = v -> 4"}));
}

} // namespace
