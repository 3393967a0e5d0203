/*
 * Checks how one grid cell becomes a detection candidate: box geometry, clipping, class choice and
 * threshold. Each case describes a small score and delta grid in which a single cell is active,
 * runs it through the branch decoding into a fresh store and compares the stored records with
 * numbers worked out by hand. A cell that gives nothing shows up as an empty store.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection_candidates.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::test::makeTensor;

// One anchor over a grid of rows x columns; only cell (h, w) carries the
// given scores and deltas, every other cell scores -128 and gives nothing.
struct OneCellBranch {
  long rows = 2;
  long columns = 3;
  long h = 1;
  long w = 2;
  // The number of scores also sets the number of classes in the grid.
  std::vector<std::int8_t> scores = {10};
  std::vector<std::int8_t> deltas = {0, 0, 0, 0};
  std::int64_t threshold = 0;
  std::int64_t classOffset = 0;
  std::int64_t clip = 0;
  std::int64_t imageHeight = 100;
  std::int64_t imageWidth = 200;
  std::vector<std::int64_t> anchor = {64, 64, 16, 16};
};

// Builds both grids and returns what the store holds after decoding. The threshold must stay above
// -128, because a score equal to it passes and the filler cells would then give boxes as well.
std::vector<DetectionCandidate> decodeOne(const OneCellBranch &branch) {
  const long classes = static_cast<long>(branch.scores.size());
  std::vector<std::int8_t> scoreValues(static_cast<std::size_t>(branch.rows * branch.columns * classes), -128);
  std::vector<std::int8_t> deltaValues(static_cast<std::size_t>(branch.rows * branch.columns * 4), 0);
  // Row-major cell index: the default cell (1, 2) in three columns is 1 * 3 + 2 = 5, the last of
  // six.
  const long cell = branch.h * branch.columns + branch.w;
  std::copy(branch.scores.begin(), branch.scores.end(), scoreValues.begin() + cell * classes);
  std::copy(branch.deltas.begin(), branch.deltas.end(), deltaValues.begin() + cell * 4);
  const Tensor scores = makeTensor<std::int8_t>({1, branch.rows, branch.columns, classes}, ElementType::si8, scoreValues);
  const Tensor deltas = makeTensor<std::int8_t>({1, branch.rows, branch.columns, 4}, ElementType::si8, deltaValues);
  BranchDecoding decoding;
  // Only a pointer is handed over, so branch has to outlive the decoding.
  decoding.anchors = branch.anchor.data();
  decoding.anchorValueCount = 4;
  decoding.scoreThreshold = branch.threshold;
  decoding.classOffset = branch.classOffset;
  decoding.clipToImage = branch.clip;
  decoding.deltaShift = 5;
  decoding.strideY = 8;
  decoding.strideX = 8;
  decoding.imageHeight = branch.imageHeight;
  decoding.imageWidth = branch.imageWidth;
  // The seed has no effect on the result, since a single active cell cannot fill the store.
  CandidateStore store(12345);
  decodeBranchCandidates(store, deltas, scores, decoding, buildExpTable(5));
  return storedCandidates(store);
}

TEST(BranchDecoding, WorkedBoxes) {
  struct DecodedBox {
    std::string name;
    OneCellBranch branch;
    std::vector<int> box;  // x1, y1, x2, y2; empty when the cell gives nothing
  };
  // In quarter pixels the centre is x = 2 * 8 * 4 + 16 = 80 and y = 1 * 8 * 4 + 16 = 48. The size
  // 64 less one pixel (4) leaves 30 to each side: 50 to 110 and 18 to 78.
  OneCellBranch centre;
  OneCellBranch left = centre;
  left.h = 0;
  left.w = 0;
  // With a shift of 5, -64 means -2 box widths: 16 - 2 * 64 = -112, and 30 to each side gives -142
  // to -82.
  left.deltas = {-64, 0, 0, 0};
  OneCellBranch leftClipped = left;
  leftClipped.clip = 1;
  OneCellBranch inverted = centre;
  // exp(-128 / 32) shrinks the width below one pixel, so the right edge falls left of the left
  // edge and the cell gives nothing.
  inverted.deltas = {0, 0, -128, 0};
  OneCellBranch large = centre;
  large.deltas = {0, 0, 127, 127};
  large.clip = 1;
  OneCellBranch saturated = large;
  saturated.clip = 0;
  // Without clipping, a size of 30000 scaled by about 53 leaves the int16 range on each side, so
  // the coordinates must saturate instead of wrapping.
  saturated.anchor = {30000, 30000, 16, 16};
  const std::vector<DecodedBox> cases = {
      {"centred anchor", centre, {50, 18, 110, 78}},
      {"past the left edge", left, {-142, -14, -82, 46}},
      {"past the left edge, clipped", leftClipped, {0, 0, 0, 46}},
      {"negative size", inverted, {}},
      // A 100 x 200 image bounds y by 396 and x by 796.
      {"clipped to the image", large, {0, 0, 796, 396}},
  };
  for (const DecodedBox &c : cases) {
    const std::vector<DetectionCandidate> stored = decodeOne(c.branch);
    if (c.box.empty()) {
      EXPECT_TRUE(stored.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ((std::vector<int>{stored[0].x1, stored[0].y1, stored[0].x2, stored[0].y2}), c.box) << c.name;
  }
  const std::vector<DetectionCandidate> clamped = decodeOne(saturated);
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_EQ((std::vector<int>{clamped[0].x1, clamped[0].y1, clamped[0].x2, clamped[0].y2}),
            (std::vector<int>{-32768, -32768, 32764, 32764}));
}

TEST(BranchDecoding, BestClassAndThreshold) {
  struct ClassChoice {
    std::vector<std::int8_t> scores;
    std::int64_t threshold;
    std::int64_t classOffset;
    int score;  // -1000 when the cell gives nothing
    int classId;
  };
  std::vector<std::int8_t> eleven(11, -3);
  eleven[10] = 20;
  // In order: a tie goes to the lower class and a score equal to the threshold passes; one above
  // the best score drops the cell; a negative best score can pass; class 10 plus offset 250 is
  // 260, which an 8-bit id keeps as 4.
  const std::vector<ClassChoice> cases = {
      {{3, 7, 7, 2}, 7, 0, 7, 1},
      {{3, 7, 7, 2}, 8, 0, -1000, 0},
      {{-5, -9}, -5, 0, -5, 0},
      {eleven, 0, 250, 20, 4},
  };
  for (const ClassChoice &c : cases) {
    OneCellBranch branch;
    branch.scores = c.scores;
    branch.threshold = c.threshold;
    branch.classOffset = c.classOffset;
    const std::vector<DetectionCandidate> stored = decodeOne(branch);
    if (c.score == -1000) {
      EXPECT_TRUE(stored.empty()) << c.threshold;
      continue;
    }
    ASSERT_EQ(stored.size(), 1u) << c.threshold;
    EXPECT_EQ(stored[0].score, c.score);
    EXPECT_EQ(stored[0].classId, c.classId);
  }
}

} // namespace
} // namespace kxtl::korvane
