/*
 * Exercises the float detection post-process from refused arguments through box decoding, class
 * choice, ranking and suppression to the results kept per batch item. Tests write their input as
 * readable records per grid position; FloatBranch lays these out as channel-first tensors, and
 * runFloatDetection hands them to the call and collects its three outputs. Zero deltas are used
 * wherever decoding is not the subject, since they make a decoded box equal its anchor and keep
 * expected corners easy to read. Two helpers, decodeFloatBox and suppressFloatBoxes, are also
 * called directly, so that their arithmetic is checked apart from the pipeline.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "detection_float_boxes.h"
#include "kxtl/korvane/detection_float.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::test::makeTensor;
using kxtl::test::readElements;

// A branch of one class channel set: fins [N, 4 + classes, H, W] and
// anchors [N, 4, H, W] filled from per-position records, batch-major.
struct FloatBranch {
  long batch = 1;
  long height = 1;
  long width = 1;
  long classes = 1;
  // Per (n, position): d0..d3, then the class scores.
  std::vector<std::vector<float>> records;
  // Per (n, position): x1, y1, x2, y2.
  std::vector<std::array<float, 4>> anchorBoxes;

  // Moves each record's channel c to index (n * channels + c) * positions + p. With one class and
  // four positions, the score (c = 4) of position 2 in item 0 lands at (0 * 5 + 4) * 4 + 2 = 18.
  // The records must hold batch * height * width entries of at least 4 + classes floats each,
  // because nothing here checks the bounds.
  Tensor fin() const {
    const long channels = 4 + classes;
    const long positions = height * width;
    std::vector<float> values(static_cast<std::size_t>(batch * channels * positions), 0.0f);
    for (long n = 0; n < batch; ++n)
      for (long p = 0; p < positions; ++p)
        for (long c = 0; c < channels; ++c)
          values[static_cast<std::size_t>((n * channels + c) * positions + p)] =
              records[static_cast<std::size_t>(n * positions + p)][static_cast<std::size_t>(c)];
    return makeTensor<float>({batch, channels, height, width}, ElementType::f32, values);
  }
  // Uses the same layout as fin() with a fixed four channels, so position p of item n addresses
  // the same grid cell in both tensors. anchorBoxes needs one entry for each of the batch * height
  // * width positions.
  Tensor anchors() const {
    const long positions = height * width;
    std::vector<float> values(static_cast<std::size_t>(batch * 4 * positions), 0.0f);
    for (long n = 0; n < batch; ++n)
      for (long p = 0; p < positions; ++p)
        for (long c = 0; c < 4; ++c)
          values[static_cast<std::size_t>((n * 4 + c) * positions + p)] =
              anchorBoxes[static_cast<std::size_t>(n * positions + p)][static_cast<std::size_t>(c)];
    return makeTensor<float>({batch, 4, height, width}, ElementType::f32, values);
  }
};

// After a successful call the three lists run in parallel: entry n of each belongs to batch item
// n, and row k of a box tensor goes with score k and class k.
struct FloatDetectionResult {
  LogicalResult result;
  std::vector<Tensor> boxes;
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<std::int64_t>> classes;
};

// Starts from empty output lists, which matters because the call appends to what it is given; only
// then does index n in the result mean batch item n. The outcome is returned unchecked, so callers
// assert on result before they index the lists.
FloatDetectionResult runFloatDetection(const std::vector<FloatBranch> &branches, std::vector<std::int64_t> offsets,
                                       float scoreThreshold, float iouThreshold, std::uint64_t topK,
                                       std::uint64_t keepTopK) {
  std::vector<Tensor> fins;
  std::vector<Tensor> anchors;
  for (const FloatBranch &branch : branches) {
    fins.push_back(branch.fin());
    anchors.push_back(branch.anchors());
  }
  FloatDetectionResult out;
  out.result = DetectionPostProcessFloat(out.boxes, out.scores, out.classes, fins, anchors, offsets, scoreThreshold,
                                         iouThreshold, topK, keepTopK);
  return out;
}

// Positions with zero deltas over their anchor boxes, one class each.
FloatBranch boxesWithScores(const std::vector<std::array<float, 4>> &boxes, const std::vector<float> &scores) {
  // Batch, height and classes keep their default of 1, so the boxes form a single row of the grid
  // and each record is four deltas plus one score. Both lists must have the same length, as the
  // width comes from the boxes alone.
  FloatBranch branch;
  branch.width = static_cast<long>(boxes.size());
  branch.anchorBoxes = boxes;
  for (float score : scores)
    branch.records.push_back({0.0f, 0.0f, 0.0f, 0.0f, score});
  return branch;
}

TEST(DetectionPostProcessFloat, RefusesInOrderAndTouchesNoOutput) {
  // Four positions in one row give fins of [1, 5, 1, 4] and anchors of [1, 4, 1, 4], the valid
  // pair that the refused cases below depart from.
  const FloatBranch good = boxesWithScores({{0, 0, 10, 10}, {0, 0, 4, 4}, {5, 5, 9, 9}, {1, 1, 2, 2}},
                                           {0.9f, 0.8f, 0.7f, 0.6f});
  const Tensor fin = good.fin();
  const Tensor anchor = good.anchors();
  // The shape matches the branch exactly, so the element type is the only thing left to refuse.
  const Tensor halfAnchor = allocateContiguousTensor({1, 4, 1, 4}, ElementType::f16);
  // Six columns: H * 4 * (W / 4) anchors would fall short of the positions.
  const Tensor wideFin = allocateContiguousTensor({2, 5, 1, 6}, ElementType::f32);
  const Tensor wideAnchor = allocateContiguousTensor({2, 4, 1, 6}, ElementType::f32);
  // A batch still unknown in fins and anchors alike.
  Tensor unknownFin = fin, unknownAnchor = anchor;
  // Both tensors get the same unknown extent, so they still agree with each other and the refusal
  // has to come from the extent itself, not from a shape mismatch.
  unknownFin.shape[0] = unknownAnchor.shape[0] = -1;
  // A few bytes broadcast over 2^21 x 2^21 positions.
  Tensor broadFin = fin, broadAnchor = anchor;
  for (Tensor *broad : {&broadFin, &broadAnchor})
    for (int d : {2, 3}) {
      // Two such extents make 2^42 positions, and zero strides map them all to the same few bytes.
      // The element count must therefore be judged from the shape, since the size of the storage
      // gives no hint of it.
      broad->shape[d] = long{1} << 21;
      broad->strides[d] = 0;
    }
  // The best of two classes is class 1, past the largest offset.
  FloatBranch twoClasses = good;
  twoClasses.classes = 2;
  // The added score of 1.0 beats every first-class score (0.9 at most), so class index 1 wins at
  // each position. Added to an offset of 2^63 - 1 it would overflow, which is what the last case
  // expects to be refused.
  for (std::vector<float> &record : twoClasses.records)
    record.push_back(1.0f);
  struct FloatRefusal {
    std::vector<Tensor> fins;
    std::vector<Tensor> anchors;
    std::vector<std::int64_t> offsets;
    std::string message;
  };
  // Several anchor shapes hold as many elements as the right one: [1, 4, 2, 2] and [1, 4, 1, 4]
  // both have 16, [2, 6, 1, 4] and [2, 4, 1, 6] both have 48. A check that compared only element
  // counts would let them through.
  const std::vector<FloatRefusal> cases = {
      {{fin, fin}, {anchor}, {0, 0},
       "Invalid branch number, branch number of fins, anchors and clsOffsets are not same"},
      {{fin}, {anchor}, {0, 0}, "Invalid branch number, branch number of fins, anchors and clsOffsets are not same"},
      {{fin}, {halfAnchor}, {0}, "Invalid tensor element type, not float32"},
      {{}, {}, {}, "fins should hold at least one branch"},
      {{allocateContiguousTensor({1, 5, 4}, ElementType::f32)}, {anchor}, {0},
       "fins[0] should have rank 4 [N, CH, H, W], got rank 3"},
      {{allocateContiguousTensor({1, 4, 1, 4}, ElementType::f32)}, {anchor}, {0},
       "fins need 4 delta channels and at least one class channel, got 4 channels"},
      {{fin, allocateContiguousTensor({1, 6, 1, 4}, ElementType::f32)}, {anchor, anchor}, {0, 0},
       "fins[1] should be [1, 5, H, W] as fins[0], got Tensor<f32,1x6x1x4,96x16x16x4>"},
      {{fin}, {allocateContiguousTensor({1, 4, 2, 2}, ElementType::f32)}, {0},
       "anchors[0] should be [1, 4, 1, 4] as its branch, got Tensor<f32,1x4x2x2,64x16x8x4>"},
      {{wideFin}, {allocateContiguousTensor({2, 6, 1, 4}, ElementType::f32)}, {0},
       "anchors[0] should be [2, 4, 1, 6] as its branch, got Tensor<f32,2x6x1x4,96x16x16x4>"},
      {{unknownFin}, {unknownAnchor}, {0}, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 0 is below 0"},
      {{broadFin}, {broadAnchor}, {0}, "fins has too many elements"},
      {{twoClasses.fin()}, {twoClasses.anchors()}, {std::numeric_limits<std::int64_t>::max()},
       "clsOffsets[0] 9223372036854775807 plus class index 1 does not fit in 64 bits"},
  };
  for (const FloatRefusal &c : cases) {
    // Each output starts with one recognisable entry, so a refused call that cleared, resized or
    // appended to any of them would show up in the comparisons below.
    std::vector<Tensor> boxes(1);
    std::vector<std::vector<float>> scores(1, {0.5f});
    std::vector<std::vector<std::int64_t>> classes(1, {7});
    const LogicalResult result =
        DetectionPostProcessFloat(boxes, scores, classes, c.fins, c.anchors, c.offsets, 0.0f, 0.5f, 4, 4);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(scores, (std::vector<std::vector<float>>{{0.5f}}));
    EXPECT_EQ(classes, (std::vector<std::vector<std::int64_t>>{{7}}));
  }
  // The same six columns with anchors of their own grid are served.
  std::vector<Tensor> boxes;
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<std::int64_t>> classes;
  // With topK 0 no box is kept, so this checks only that the shapes are accepted, not any decoded
  // value.
  EXPECT_TRUE(
      DetectionPostProcessFloat(boxes, scores, classes, {wideFin}, {wideAnchor}, {0}, 0.0f, 0.5f, 0, 0).succeeded);
}

TEST(DetectionPostProcessFloat, DecodesBoxesFromAnchors) {
  // ln 62 in single precision: larger size deltas are clipped to it.
  const std::uint32_t limitBits = 0x4084117Cu;
  float limit;
  // Copying the bits gives exactly this float; a decimal literal or a call to std::log could round
  // to a neighbour and break the exact comparisons below.
  std::memcpy(&limit, &limitBits, sizeof limit);
  // Half the width of a 10-wide anchor at the clipped delta: 10 * 62 / 2, about 310. The boxes are
  // compared for exact equality, so the grouping of these float operations matters: another order
  // could round differently.
  const float clippedHalf = (10.0f * std::exp(limit)) * 0.5f;
  const float infinity = std::numeric_limits<float>::infinity();
  struct DecodeCase {
    std::array<float, 4> deltas;
    std::array<float, 4> box;
  };
  // The anchor is 10 wide and 20 high with its centre at (5, 10). A first delta of 0.5 moves the
  // box by 0.5 * 10 = 5, and a second of 0.25 by 0.25 * 20 = 5. The deltas 10 and limit must give
  // the same box, about -305 to 315 in x. At minus infinity the exponential is 0, so the box
  // shrinks to the centre.
  const std::vector<DecodeCase> cases = {
      {{0, 0, 0, 0}, {0, 0, 10, 20}},
      {{0.5f, 0, 0, 0}, {5, 0, 15, 20}},
      {{0, 0.25f, 0, 0}, {0, 5, 10, 25}},
      {{0, 0, 10, 0}, {5 - clippedHalf, 0, clippedHalf + 5, 20}},
      {{0, 0, limit, 0}, {5 - clippedHalf, 0, clippedHalf + 5, 20}},
      {{0, 0, -infinity, -infinity}, {5, 10, 5, 10}},
  };
  const float anchor[4] = {0, 0, 10, 20};
  for (const DecodeCase &c : cases)
    EXPECT_EQ(decodeFloatBox(anchor, c.deltas.data()), c.box) << c.deltas[0] << " " << c.deltas[1] << " " << c.deltas[2];
  // Ties the bit pattern back to a readable number: twice the half width is 10 * 62 = 620.
  EXPECT_NEAR(2 * clippedHalf, 620.0f, 0.01f);
}

TEST(DetectionPostProcessFloat, PicksTheFirstBestClassWithItsBranchOffset) {
  FloatBranch first;
  first.classes = 3;
  first.anchorBoxes = {{0, 0, 10, 10}};
  // Classes 0 and 2 tie at 0.1 and the lower index wins, so the reported class is 0 + 10 = 10.
  first.records = {{0, 0, 0, 0, 0.1f, 0.05f, 0.1f}};
  FloatBranch second;
  second.classes = 3;
  second.anchorBoxes = {{50, 50, 60, 60}};
  // Classes 1 and 2 tie at 0.7; class 1 wins and becomes 1 + 3 = 4. The score 0.7 also ranks this
  // second branch ahead of the first in the merged output.
  second.records = {{0, 0, 0, 0, 0.2f, 0.7f, 0.7f}};
  const FloatDetectionResult out = runFloatDetection({first, second}, {10, 3}, 0.0f, 0.5f, 2, 2);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.scores, (std::vector<std::vector<float>>{{0.7f, 0.1f}}));
  EXPECT_EQ(out.classes, (std::vector<std::vector<std::int64_t>>{{4, 10}}));
  EXPECT_EQ(readElements<float>(out.boxes[0]), (std::vector<float>{50, 50, 60, 60, 0, 0, 10, 10}));
}

TEST(DetectionPostProcessFloat, RanksThresholdsSuppressesAndKeeps) {
  struct RankCase {
    const char *name;
    std::vector<std::array<float, 4>> boxes;
    std::vector<float> scores;
    float scoreThreshold;
    float iouThreshold;
    std::uint64_t topK;
    std::uint64_t keepTopK;
    std::vector<float> keptScores;
  };
  const std::vector<std::array<float, 4>> apart = {{0, 0, 1, 1}, {10, 10, 11, 11}, {20, 20, 21, 21}};
  // Two 10 by 10 boxes sharing a 10 by 5 strip: the intersection is 50 and the union 100 + 100 -
  // 50 = 150, so the IoU is 1/3. The thresholds 0.3 and 0.34 sit on either side of it.
  const std::vector<std::array<float, 4>> third = {{0, 0, 10, 10}, {0, 5, 10, 15}};
  const std::vector<RankCase> cases = {
      {"threshold drops the third", apart, {0.9f, 0.8f, 0.3f}, 0.5f, 0.5f, 3, 3, {0.9f, 0.8f}},
      {"ranked by score", apart, {0.3f, 0.9f, 0.8f}, 0.0f, 0.5f, 3, 3, {0.9f, 0.8f, 0.3f}},
      {"top two only", apart, {0.3f, 0.9f, 0.8f}, 0.0f, 0.5f, 2, 3, {0.9f, 0.8f}},
      {"topK beyond the positions takes them all", apart, {0.3f, 0.9f, 0.8f}, 0.0f, 0.5f, 100, 100,
       {0.9f, 0.8f, 0.3f}},
      {"topK 0", apart, {0.3f, 0.9f, 0.8f}, 0.0f, 0.5f, 0, 3, {}},
      {"IoU 1/3 above 0.3 suppresses", third, {0.9f, 0.8f}, 0.0f, 0.3f, 2, 2, {0.9f}},
      {"IoU 1/3 below 0.34 keeps", third, {0.9f, 0.8f}, 0.0f, 0.34f, 2, 2, {0.9f, 0.8f}},
      {"keepTopK 1", third, {0.8f, 0.9f}, 0.0f, 0.34f, 2, 1, {0.9f}},
  };
  for (const RankCase &c : cases) {
    const FloatDetectionResult out = runFloatDetection({boxesWithScores(c.boxes, c.scores)}, {0}, c.scoreThreshold,
                                                       c.iouThreshold, c.topK, c.keepTopK);
    ASSERT_TRUE(out.result.succeeded) << c.name << ": " << out.result.message;
    // A batch item gets its entry even when nothing survives, as with topK 0, where the scores are
    // empty and the box tensor has shape [0, 4]. The assertion also guards the [0] indexing that
    // follows.
    ASSERT_EQ(out.scores.size(), 1u) << c.name;
    EXPECT_EQ(out.scores[0], c.keptScores) << c.name;
    EXPECT_EQ(out.classes[0].size(), c.keptScores.size()) << c.name;
    EXPECT_EQ(out.boxes[0].getShape().vec(), (std::vector<long>{static_cast<long>(c.keptScores.size()), 4}))
        << c.name;
  }
}

TEST(DetectionPostProcessFloat, SuppressesAcrossClasses) {
  FloatBranch branch;
  branch.width = 2;
  branch.classes = 2;
  branch.anchorBoxes = {{0, 0, 10, 10}, {0, 5, 10, 15}};
  // The first box is best in class 0 at 0.9 and the second in class 1 at 0.8. Their IoU of 1/3
  // exceeds the 0.3 threshold, so the second is dropped although its class differs; per-class
  // suppression would keep both.
  branch.records = {{0, 0, 0, 0, 0.9f, 0.1f}, {0, 0, 0, 0, 0.1f, 0.8f}};
  const FloatDetectionResult out = runFloatDetection({branch}, {0}, 0.0f, 0.3f, 2, 2);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.classes, (std::vector<std::vector<std::int64_t>>{{0}}));
}

// Two batch items over a grid of six columns: each item decodes its own
// anchors, which a count of H * 4 * (W / 4) anchors would misplace.
TEST(DetectionPostProcessFloat, EachItemReadsItsOwnAnchorsOnAnyGrid) {
  FloatBranch branch;
  branch.batch = 2;
  branch.width = 6;
  for (long n = 0; n < 2; ++n)
    for (long p = 0; p < 6; ++p) {
      // Boxes are 10 wide and start 20 apart, so none overlap within an item and all six survive.
      // Item 1 is shifted by 100, which makes a read from the wrong item's anchors visible in the
      // corners.
      const float x = static_cast<float>(100 * n + 20 * p);
      branch.anchorBoxes.push_back({x, 0, x + 10, 10});
      branch.records.push_back({0, 0, 0, 0, 0.1f * static_cast<float>(p + 1)});
    }
  const FloatDetectionResult out = runFloatDetection({branch}, {0}, 0.0f, 0.5f, 6, 6);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  ASSERT_EQ(out.boxes.size(), 2u);
  for (long n = 0; n < 2; ++n) {
    std::vector<float> expected;
    // Scores rise with p, from 0.1 to about 0.6, so the ranked output lists the positions
    // backwards.
    for (long p = 5; p >= 0; --p) {
      const float x = static_cast<float>(100 * n + 20 * p);
      expected.insert(expected.end(), {x, 0, x + 10, 10});
    }
    EXPECT_EQ(readElements<float>(out.boxes[static_cast<std::size_t>(n)]), expected) << "item " << n;
  }
}

TEST(DetectionPostProcessFloat, AppendsPerBatchItem) {
  FloatBranch branch = boxesWithScores({{0, 0, 1, 1}}, {0.5f});
  // Setting the batch to 2 and pushing one more anchor and record adds item 1, because the lists
  // are batch-major with one position per item.
  branch.batch = 2;
  branch.anchorBoxes.push_back({5, 5, 6, 6});
  branch.records.push_back({0, 0, 0, 0, 0.25f});
  std::vector<Tensor> fins = {branch.fin()};
  std::vector<Tensor> anchors = {branch.anchors()};
  std::vector<Tensor> boxes;
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<std::int64_t>> classes;
  // The output lists are not cleared between the calls, so the second adds its two items after the
  // first two, and boxes[3] is item 1 of the second call.
  for (int call = 0; call < 2; ++call)
    ASSERT_TRUE(DetectionPostProcessFloat(boxes, scores, classes, fins, anchors, {0}, 0.0f, 0.5f, 1, 1).succeeded);
  EXPECT_EQ(boxes.size(), 4u);
  EXPECT_EQ(scores, (std::vector<std::vector<float>>{{0.5f}, {0.25f}, {0.5f}, {0.25f}}));
  EXPECT_EQ(readElements<float>(boxes[3]), (std::vector<float>{5, 5, 6, 6}));

  // A batch of 0 is a valid input that adds nothing: the call succeeds and the list stays at four
  // entries.
  const Tensor noBatchFin = allocateContiguousTensor({0, 5, 1, 4}, ElementType::f32);
  const Tensor noBatchAnchor = allocateContiguousTensor({0, 4, 1, 4}, ElementType::f32);
  ASSERT_TRUE(DetectionPostProcessFloat(boxes, scores, classes, {noBatchFin}, {noBatchAnchor}, {0}, 0.0f, 0.5f, 4, 4)
                  .succeeded);
  EXPECT_EQ(boxes.size(), 4u);
}

// Boxes and ranked orders whose survivors numpy worked out in single
// precision (float_suppression_fixture.py).
TEST(DetectionPostProcessFloat, SuppressionMatchesNumpy) {
  struct NumpySuppressionCase {
    float iouThreshold;
    std::vector<float> boxes;
    std::vector<std::int64_t> order;
    std::vector<std::int64_t> kept;
  };
  const std::vector<NumpySuppressionCase> cases = {
#include "float_suppression_cases.inc"
  };
  // The cases come from an included fixture, so the count is pinned; a shortened fixture would
  // otherwise pass while testing less.
  ASSERT_EQ(cases.size(), 6u);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const NumpySuppressionCase &c = cases[k];
    const Tensor boxes = makeTensor<float>({static_cast<long>(c.boxes.size() / 4), 4}, ElementType::f32, c.boxes);
    // suppressFloatBoxes takes the ranked indices by reference and uses them up, leaving the list
    // empty, so it gets a copy and the shared case stays intact.
    std::vector<std::int64_t> order = c.order;
    EXPECT_EQ(suppressFloatBoxes(boxes, order, c.iouThreshold), c.kept) << "case " << k;
    EXPECT_TRUE(order.empty());
  }
}

} // namespace
} // namespace kxtl::korvane
