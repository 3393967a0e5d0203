/*
 * Checks which boxes NonMaxSuppression keeps, in what order it writes their [batch, class, box]
 * rows, and what it leaves behind when it refuses a call. Most tests go through suppress, which
 * builds f32 inputs, fills indices with a marker value and returns both the narrowed rows and the
 * full storage. That pair matters because a successful call shrinks dimension 0 of indices to the
 * rows selected, while the storage keeps its size. The remaining tests call the kernel directly,
 * for other element types and malformed tensors.
 */
#include <gtest/gtest.h>

#include <string>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

using Rows = std::vector<std::vector<long>>;

// suppress fills this in declaration order, with the call's result first, so the order of the
// members matters.
struct Outcome {
  LogicalResult result;
  // The rows of indices after the call, dimension 0 as it then is.
  Rows rows;
  // Every element of the storage, rows beyond the narrowed ones included.
  std::vector<long> all;
};

// boxes [B, N, 4] and scores [B, C, N] as f32.
Outcome suppress(const std::vector<float> &boxes, const std::vector<float> &scores, long batches, long classes,
                 const std::string &boxType, float iou, float score, long maxPerClass, long capacity = 8) {
  // Boxes per batch, from the flat list at four values a box: apart has 12 values, which makes 3
  // boxes for one batch.
  const long n = static_cast<long>(boxes.size()) / (4 * batches);
  const Tensor boxTensor = makeTensor<float>({batches, n, 4}, ET::f32, boxes);
  const Tensor scoreTensor = makeTensor<float>({batches, classes, n}, ET::f32, scores);
  // No expected row contains a 9, so the marker shows which elements a call left alone.
  Tensor indices =
      makeTensor<long>({capacity, 3}, ET::si64, std::vector<long>(static_cast<std::size_t>(capacity * 3), 9));
  // The copy shares the storage but keeps the shape from before the call, so the rows cut off by
  // the narrowing can still be read through it.
  const Tensor whole = indices;
  // The kernel takes indices by reference and changes its shape, so it must be read after this
  // call and not before.
  Outcome outcome{NonMaxSuppression(indices, boxTensor, scoreTensor, boxType, iou, score, maxPerClass), {}, {}};
  const std::vector<long> values = readElements<long>(indices);
  for (std::size_t i = 0; i + 2 < values.size(); i += 3)
    outcome.rows.push_back({values[i], values[i + 1], values[i + 2]});
  outcome.all = readElements<long>(whole);
  return outcome;
}

// Two far-apart unit boxes and a third one.
const std::vector<float> apart = {0, 0, 1, 1, 10, 10, 11, 11, 20, 20, 21, 21};

TEST(NonMaxSuppression, ScoresMustBeClearlyAboveTheThreshold) {
  // The spacing of f32 values just below 1 is 2^-24, so 0.5 + step / 2 is the very next value
  // after 0.5. A plain greater-than would accept it; the kernel asks for a wider margin.
  const float step = 0x1p-23f;
  // 0.5 itself and 0.5 + 2^-24 are not candidates; 0.5 + 2^-23 is.
  const Outcome out = suppress(apart, {0.5f, 0.5f + step / 2, 0.5f + step}, 1, 1, "xyxy", 0.5f, 0.5f, 10);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.rows, (Rows{{0, 0, 2}}));
}

TEST(NonMaxSuppression, HigherScoresFirstAndEqualScoresByIndex) {
  // The boxes do not overlap, so nothing is suppressed and the rows show the order alone: box 1
  // with 0.9, then boxes 0 and 2, tied at 0.7, by index.
  const Outcome ordered = suppress(apart, {0.7f, 0.9f, 0.7f}, 1, 1, "xyxy", 0.5f, 0.1f, 10);
  EXPECT_EQ(ordered.rows, (Rows{{0, 0, 1}, {0, 0, 0}, {0, 0, 2}}));
  // With one box allowed per class, the tie at 0.7 decides which box stays, and the lower index
  // wins.
  const Outcome capped = suppress(apart, {0.7f, 0.2f, 0.7f}, 1, 1, "xyxy", 0.5f, 0.1f, 1);
  EXPECT_EQ(capped.rows, (Rows{{0, 0, 0}}));
}

TEST(NonMaxSuppression, OverlapMustBeClearlyAboveTheIouThreshold) {
  // Intersection 1 and union 3: the IoU is 1 / 3 in single precision.
  const std::vector<float> overlapping = {0, 0, 2, 1, 1, 0, 3, 1};
  struct Case {
    const char *name;
    std::vector<float> boxes;
    std::string boxType;
    float iou;
    Rows expected;
  };
  // The swapped, yxyx and first xywh rows describe the same two boxes as overlapping, so they must
  // give the same answer. Swapped corners are put in order, but a negative width is not: two
  // identical such boxes count as not overlapping even at a threshold of 0.
  const std::vector<Case> cases = {
      {"iou equal to the threshold", overlapping, "xyxy", 1.0f / 3.0f, {{0, 0, 0}, {0, 0, 1}}},
      {"iou clearly above", overlapping, "xyxy", 0.3f, {{0, 0, 0}}},
      {"corners swapped", {2, 1, 0, 0, 3, 0, 1, 1}, "xyxy", 0.3f, {{0, 0, 0}}},
      {"yxyx", {0, 0, 1, 2, 0, 1, 1, 3}, "yxyx", 0.3f, {{0, 0, 0}}},
      {"xywh", {1, 0.5f, 2, 1, 2, 0.5f, 2, 1}, "xywh", 0.3f, {{0, 0, 0}}},
      {"xywh negative width", {1, 0.5f, -2, 1, 1, 0.5f, -2, 1}, "xywh", 0.0f, {{0, 0, 0}, {0, 0, 1}}},
      {"touching boxes", {0, 0, 1, 1, 1, 0, 2, 1}, "xyxy", 0.0f, {{0, 0, 0}, {0, 0, 1}}},
      {"zero width", {0, 0, 0, 1, 0, 0, 0, 1}, "xyxy", 0.0f, {{0, 0, 0}, {0, 0, 1}}},
  };
  for (const Case &c : cases) {
    // Box 0 has the higher score and is taken first in every case, so the result depends just on
    // whether box 1 survives it.
    const Outcome out = suppress(c.boxes, {0.9f, 0.8f}, 1, 1, c.boxType, c.iou, 0.1f, 10);
    ASSERT_TRUE(out.result.succeeded) << c.name << ": " << out.result.message;
    EXPECT_EQ(out.rows, c.expected) << c.name;
  }
}

TEST(NonMaxSuppression, RowsGroupedByBatchThenClassAndNarrowed) {
  // B = 2, C = 3, N = 2; class c of batch b keeps box (b + c) % 2 only.
  std::vector<float> scores;
  // Scores are laid out [B, C, N], so the box index must run fastest.
  for (int b = 0; b < 2; ++b)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 2; ++i)
        scores.push_back((b + c) % 2 == i ? 0.9f : 0.0f);
  // Both batches get the same two distant boxes, so the scores alone decide the rows.
  const std::vector<float> boxes = {0, 0, 1, 1, 5, 5, 6, 6, 0, 0, 1, 1, 5, 5, 6, 6};
  const Outcome out = suppress(boxes, scores, 2, 3, "xyxy", 0.5f, 0.1f, 10, 12);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.rows, (Rows{{0, 0, 0}, {0, 1, 1}, {0, 2, 0}, {1, 0, 1}, {1, 1, 0}, {1, 2, 1}}));
  // The rows past the narrowed dimension hold 0.
  EXPECT_EQ(std::vector<long>(out.all.begin() + 18, out.all.end()), std::vector<long>(18, 0));
}

TEST(NonMaxSuppression, IntegerBoxesSelectAsFloatOnes) {
  // Boxes 0 and 1 share 3 x 3 = 9 of a union of 16 + 16 - 9 = 23, an IoU of about 0.39, above 0.3.
  // Box 1 scores higher, so box 0 is dropped and box 2 stays.
  const std::vector<float> boxes = {0, 0, 4, 4, 1, 1, 5, 5, 8, 8, 9, 9};
  const std::vector<float> scores = {3, 5, 4};
  const Outcome expected = suppress(boxes, scores, 1, 1, "xyxy", 0.3f, 1.0f, 10);
  // The coordinates and scores are small whole numbers, so the conversion to si8 loses nothing.
  std::vector<signed char> narrowBoxes(boxes.begin(), boxes.end());
  std::vector<signed char> narrowScores(scores.begin(), scores.end());
  Tensor indices = allocateContiguousTensor({4, 3}, ET::si64);
  ASSERT_TRUE(NonMaxSuppression(indices, makeTensor<signed char>({1, 3, 4}, ET::si8, narrowBoxes),
                                makeTensor<signed char>({1, 1, 3}, ET::si8, narrowScores), "xyxy", 0.3f, 1.0f, 10)
                  .succeeded);
  std::vector<long> flat;
  for (const auto &row : expected.rows)
    flat.insert(flat.end(), row.begin(), row.end());
  // indices started with 4 rows, so equality with the 6 values of flat also proves the narrowing
  // to 2 rows.
  EXPECT_EQ(readElements<long>(indices), flat);
  EXPECT_EQ(flat, (std::vector<long>{0, 0, 1, 0, 0, 2}));
}

TEST(NonMaxSuppression, RefusedCalls) {
  const Tensor boxes = makeTensor<float>({1, 3, 4}, ET::f32, apart);
  const Tensor scores = makeTensor<float>({1, 1, 3}, ET::f32, {0.9f, 0.8f, 0.7f});
  // Each row departs from a valid call in one argument, so the message can be tied to that
  // argument.
  struct Case {
    const char *name;
    Tensor indices, boxes, scores;
    std::string boxType;
    long maxPerClass;
    const char *message;
  };
  const auto indices = [](Longs shape, ET type) { return allocateContiguousTensor(shape, type); };
  const std::vector<Case> cases = {
      {"indices type", indices({8, 3}, ET::si32), boxes, scores, "xyxy", 1, "indices should be int64"},
      {"indices rank", indices({24}, ET::si64), boxes, scores, "xyxy", 1, "invalid rank. indices should have rank 2"},
      {"indices columns", indices({8, 2}, ET::si64), boxes, scores, "xyxy", 1,
       "invalid tensor shape. The most inner dimension in indices should be 3"},
      {"boxes rank", indices({8, 3}, ET::si64), allocateContiguousTensor({3, 4}, ET::f32), scores, "xyxy", 1,
       "invalid rank. boxes and scores should have rank 3"},
      {"batches", indices({8, 3}, ET::si64), allocateContiguousTensor({2, 3, 4}, ET::f32), scores, "xyxy", 1,
       "invalid tensor shape. boxes and scores should have same batches"},
      {"spatial", indices({8, 3}, ET::si64), allocateContiguousTensor({1, 2, 4}, ET::f32), scores, "xyxy", 1,
       "invalid tensor shape. boxes and scores should have same spatial dimension"},
      {"box data", indices({8, 3}, ET::si64), allocateContiguousTensor({1, 3, 5}, ET::f32), scores, "xyxy", 1,
       "invalid tensor shape. The most inner dimension in boxes must have 4 data"},
      {"upper case", indices({8, 3}, ET::si64), boxes, scores, "XYXY", 1,
       "invalid box type. The box type only support [x1, y1, x2, y2], [y1, x1, y2, x2] and [x_center, y_center, "
       "width, height]"},
      {"trailing blank", indices({8, 3}, ET::si64), boxes, scores, "xyxy ", 1,
       "invalid box type. The box type only support [x1, y1, x2, y2], [y1, x1, y2, x2] and [x_center, y_center, "
       "width, height]"},
      {"cap 0", indices({8, 3}, ET::si64), boxes, scores, "xyxy", 0,
       "invalid maxOutputBoxesPerClass. maxOutputBoxesPerClass should greater than 0"},
      {"scores of another type", indices({8, 3}, ET::si64), boxes, allocateContiguousTensor({1, 1, 3}, ET::f16),
       "xyxy", 1, "invalid tensor type. scores should have the element type of boxes"},
      {"untyped indices", Tensor(), boxes, scores, "xyxy", 1,
       "indices should be an int64 tensor of shape [rows, 3] with data"},
  };
  for (const Case &c : cases) {
    // A copy of the tensor shares its storage with the table's entry; the bytes are saved first to
    // show that a refusal writes nothing.
    Tensor out = c.indices;
    const auto before = storageBytes(out);
    const LogicalResult result = NonMaxSuppression(out, c.boxes, c.scores, c.boxType, 0.5f, 0.1f, c.maxPerClass);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(out), before) << c.name;
  }
}

TEST(NonMaxSuppression, FailuresAfterThePreparation) {
  // No score above the threshold: refused, indices as given, shape kept.
  const Outcome none = suppress(apart, {0.1f, 0.05f, 0.0f}, 1, 1, "xyxy", 0.5f, 0.1f, 10, 2);
  EXPECT_EQ(none.result.message, "select box num is zero, please check inputs");
  EXPECT_EQ(none.rows.size(), 2u);
  // Unlike a successful call, this one does not clear the unused rows: the markers are all still
  // there.
  EXPECT_EQ(none.all, std::vector<long>(6, 9));
  // More selected boxes than rows: refused instead of written past the end.
  const Outcome full = suppress(apart, {0.9f, 0.8f, 0.7f}, 1, 1, "xyxy", 0.5f, 0.1f, 10, 2);
  EXPECT_FALSE(full.result.succeeded);
  EXPECT_EQ(full.result.message, "indices has 2 rows, too few for the selected boxes");
  // A box type without a loop: indices as given.
  Tensor indices = makeTensor<long>({2, 3}, ET::si64, std::vector<long>(6, 9));
  // Boxes and scores are both f64, so the check that their types match passes and the element type
  // itself is what gets refused.
  const LogicalResult f64 = NonMaxSuppression(indices, allocateContiguousTensor({1, 3, 4}, ET::f64),
                                              allocateContiguousTensor({1, 1, 3}, ET::f64), "xyxy", 0.5f, 0.1f, 1);
  EXPECT_EQ(f64.message, "unknown element type: f64");
  EXPECT_EQ(readElements<long>(indices), std::vector<long>(6, 9));
}

TEST(NonMaxSuppression, TracePointChangesNothing) {
  const Outcome plain = suppress(apart, {0.9f, 0.8f, 0.7f}, 1, 1, "xyxy", 0.5f, 0.1f, 10);
  kxtl::test::DefaultLoggerCapture capture;
  // The point would name an element of the first row, yet the kernel logs nothing for it, and the
  // full storage must match the run without a trace point.
  TracePoint point({0, 0, 0});
  const Outcome traced = suppress(apart, {0.9f, 0.8f, 0.7f}, 1, 1, "xyxy", 0.5f, 0.1f, 10);
  EXPECT_EQ(traced.all, plain.all);
  EXPECT_EQ(capture.text(), "");
}

} // namespace
} // namespace kxtl::native::test
