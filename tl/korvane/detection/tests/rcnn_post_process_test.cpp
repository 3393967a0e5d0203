/*
 * Tests RcnnPostProcess, which turns proposal boxes, class scores and box deltas into detection
 * rows of x1, y1, x2, y2, score and class, once as si16 and once as f32. RcnnCall holds one full
 * set of arguments and hands the same set to the config, which gives the outputs their type and
 * shape, and to the kernel, which fills them. runRcnn chains the two: config, allocation from the
 * shape it gave, kernel, read back. Tests of refusals call config or run directly, so that they
 * can bring their own outputs and see that these keep their contents. The last test goes through
 * the host's kernel lookup by name instead of the C++ functions.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/rcnn_post_process.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::test::makeTensor;
using kxtl::test::readElements;

using QuarterBox = std::array<std::int16_t, 4>;

// Proposal boxes (quarter pixels) with their score rows and, optionally,
// their delta rows (zero when left out).
struct RcnnCall {
  // si16 [1, boxes, 6]: four quarter-pixel coordinates, then two columns the constructor fills
  // with zeros.
  Tensor bbox;
  // f32 [boxes, 1, 1, num_class + 1]: raw scores before the softmax, with the background in column
  // 0.
  Tensor score;
  // f32 [boxes, 1, 1, 4 * (num_class + 1)]: four deltas for each class, background included, so
  // those of class c start at 4 * c.
  Tensor delta;
  long image_h = 100;
  long image_w = 100;
  // Boxes of one class are suppressed when their IoU is strictly above this; an equal IoU keeps
  // both.
  float nms_threshold = 0.5f;
  // Compared with the softmax probability, not the raw score; a probability equal to the threshold
  // passes.
  float score_threshold = 0.5f;
  // Counts foreground classes only, which is why the score and delta rows are sized by num_class +
  // 1.
  long num_class = 1;
  // A positive value fixes the number of output rows, padded with -1 where boxes run out. The
  // value -1 asks for as many rows as boxes are kept; 0 and -2 are refused.
  long top_n = 3;
  // Each delta is used as delta * deviation + mean, so these defaults leave the deltas unchanged.
  // Both lists must hold exactly four values.
  std::vector<float> mean = {0, 0, 0, 0};
  std::vector<float> deviation = {1, 1, 1, 1};
  bool image_size_fixed = true;

  // Builds a valid call from plain rows. Score rows are expected to be equally long, since the
  // first one alone decides num_class and the tensor shapes; tests that need an invalid call
  // change the fields afterwards.
  RcnnCall(const std::vector<QuarterBox> &boxes, const std::vector<std::vector<float>> &scores,
           std::vector<std::vector<float>> deltas = {}) {
    const long count = static_cast<long>(boxes.size());
    // The first score column is the background: a row {0, 2, 0} gives num_class 2.
    num_class = scores.empty() ? 1 : static_cast<long>(scores[0].size()) - 1;
    std::vector<std::int16_t> rows;
    for (const QuarterBox &box : boxes)
      rows.insert(rows.end(), {box[0], box[1], box[2], box[3], 0, 0});
    std::vector<float> scoreValues;
    for (const std::vector<float> &row : scores)
      scoreValues.insert(scoreValues.end(), row.begin(), row.end());
    // Zero deltas keep each box where its proposal was, so tests of scoring and selection can
    // expect the input coordinates back. With one class a row holds 4 * 2 = 8 zeros.
    if (deltas.empty())
      deltas.assign(boxes.size(), std::vector<float>(static_cast<std::size_t>(4 * (num_class + 1)), 0.0f));
    std::vector<float> deltaValues;
    for (const std::vector<float> &row : deltas)
      deltaValues.insert(deltaValues.end(), row.begin(), row.end());
    bbox = makeTensor<std::int16_t>({1, count, 6}, ElementType::si16, rows);
    score = makeTensor<float>({count, 1, 1, num_class + 1}, ElementType::f32, scoreValues);
    delta = makeTensor<float>({count, 1, 1, 4 * (num_class + 1)}, ElementType::f32, deltaValues);
  }

  // Passes the fields in the operator's argument order. The config looks at the arguments and sets
  // the type and shape of both outputs; a refusal leaves the outputs at rank 0.
  LogicalResult config(Tensor &fixedOut, Tensor &floatOut) const {
    return RcnnPostProcessConfig(fixedOut, floatOut, bbox, score, delta, image_h, image_w, nms_threshold,
                                 score_threshold, num_class, top_n, mean, deviation, image_size_fixed);
  }
  // Takes the same arguments as config, but needs outputs that already have storage. With top_n -1
  // it also changes the outputs' shape to the rows kept.
  LogicalResult run(Tensor &fixedOut, Tensor &floatOut) const {
    return RcnnPostProcess(fixedOut, floatOut, bbox, score, delta, image_h, image_w, nms_threshold, score_threshold,
                           num_class, top_n, mean, deviation, image_size_fixed);
  }
};

// What one runRcnn call gave. When the config refuses, only result is set and the vectors stay
// empty.
struct RcnnRows {
  LogicalResult result;
  std::vector<std::int16_t> fixedRows;
  std::vector<float> floatRows;
  std::vector<long> shape;
};

// Config, outputs of the bound it gives, kernel.
RcnnRows runRcnn(const RcnnCall &call) {
  RcnnRows out;
  Tensor fixedOut;
  Tensor floatOut;
  // A refusal by the config ends the run here, so result carries the config's message and the
  // kernel is not called.
  out.result = call.config(fixedOut, floatOut);
  if (out.result.failed())
    return out;
  // A negative extent marks a dynamic dimension whose magnitude is its upper bound: {1, -2, 6} is
  // allocated as {1, 2, 6}. The extent must have a magnitude in a long, so the lowest long cannot
  // go through this helper.
  std::vector<long> bound = fixedOut.getShape().vec();
  for (long &size : bound)
    size = size < 0 ? -size : size;
  fixedOut = allocateContiguousTensor(bound, ElementType::si16);
  floatOut = allocateContiguousTensor(bound, ElementType::f32);
  out.result = call.run(fixedOut, floatOut);
  // Read after the kernel, as it trims a dynamic row count: a bound of 3 rows with 2 boxes kept
  // ends as {1, 2, 6}. Read before, the shape would still be the bound.
  out.shape = fixedOut.getShape().vec();
  EXPECT_EQ(floatOut.getShape().vec(), out.shape);
  // Follows the trimmed shape, so rows beyond the kept ones are not returned. If the kernel failed
  // these values mean nothing; callers assert on result first.
  out.fixedRows = readElements<std::int16_t>(fixedOut);
  out.floatRows = readElements<float>(floatOut);
  return out;
}

// The si16 rows the kernel writes when fewer boxes are kept than top_n asks for: six times -1 per
// row, the class column included.
std::vector<std::int16_t> fixedPadding(std::size_t rows) { return std::vector<std::int16_t>(6 * rows, -1); }

// Config and kernel must give the same message for the same bad argument, and neither may touch
// its outputs. The cases fix the order too: image_size_fixed, class number, ranks of bbox, score
// and delta, sizes of mean and deviation, bbox channel, image size, bbox shape[0], score shape,
// delta shape, top_n.
TEST(RcnnPostProcess, RefusesInCheckOrder) {
  struct RcnnRefusal {
    std::string message;
    void (*change)(RcnnCall &);
  };
  // Many cases also break the check that comes next, so that swapping two checks changes the
  // message. The first one, for example, sets num_class to 300 as well and must still be refused
  // for image_size_fixed.
  const std::vector<RcnnRefusal> cases = {
      {"image_size_fixed must be true.", [](RcnnCall &c) { c.image_size_fixed = false; c.num_class = 300; }},
      {"class number can not be larger than 255, given 300",
       [](RcnnCall &c) { c.num_class = 300; c.bbox = allocateContiguousTensor({2, 6}, ElementType::si16); }},
      {"class number must be at least 1, given 0",
       [](RcnnCall &c) { c.num_class = 0; c.bbox = allocateContiguousTensor({2, 6}, ElementType::si16); }},
      {"class number must be at least 1, given -4", [](RcnnCall &c) { c.num_class = -4; }},
      {"RCNN POST PROCESS bbox tensor rank must be 3, but got 2.",
       [](RcnnCall &c) {
         // Both ranks are wrong here, and the bbox is the one reported.
         c.bbox = allocateContiguousTensor({2, 6}, ElementType::si16);
         c.score = allocateContiguousTensor({2, 2}, ElementType::f32);
       }},
      {"RCNN POST PROCESS score tensor rank must be 4, but got 2.",
       [](RcnnCall &c) {
         c.score = allocateContiguousTensor({2, 2}, ElementType::f32);
         c.delta = allocateContiguousTensor({2, 8}, ElementType::f32);
       }},
      {"RCNN POST PROCESS delta tensor rank must be 4, but got 2.",
       [](RcnnCall &c) { c.delta = allocateContiguousTensor({2, 8}, ElementType::f32); c.mean.pop_back(); }},
      {"RCNN POST PROCESS bbox_delta_mean size must be 4, but got 3.",
       [](RcnnCall &c) { c.mean.pop_back(); c.deviation.push_back(1); }},
      {"RCNN POST PROCESS bbox_delta_std size must be 4, but got 5.",
       [](RcnnCall &c) { c.deviation.push_back(1); c.bbox = allocateContiguousTensor({1, 2, 5}, ElementType::si16); }},
      {"RCNN POST PROCESS bbox_data c channel must be 6, but got 5.",
       [](RcnnCall &c) { c.bbox = allocateContiguousTensor({1, 2, 5}, ElementType::si16); c.image_h = 0; }},
      {"RCNN POST PROCESS image size invalidate, given h 0, w 100.",
       [](RcnnCall &c) { c.image_h = 0; c.bbox = allocateContiguousTensor({2, 2, 6}, ElementType::si16); }},
      {"RCNN POST PROCESS image size invalidate, given h 100, w -3.", [](RcnnCall &c) { c.image_w = -3; }},
      {"bbox tensor shape[0] must be 1",
       [](RcnnCall &c) {
         // The score's last extent 3 does not fit num_class 1 either, but the batch extent of the
         // bbox is checked first.
         c.bbox = allocateContiguousTensor({2, 2, 6}, ElementType::si16);
         c.score = allocateContiguousTensor({2, 1, 1, 3}, ElementType::f32);
       }},
      {"score tensor invalidate, tensor shape must be [box_num, 1, 1, (1 + num_class(1))], given [2, 1, 1, 3].",
       [](RcnnCall &c) {
         // Score and delta are both misshapen; a last extent of 3 instead of 2 is reported before
         // 7 instead of 8.
         c.score = allocateContiguousTensor({2, 1, 1, 3}, ElementType::f32);
         c.delta = allocateContiguousTensor({2, 1, 1, 7}, ElementType::f32);
       }},
      {"score tensor invalidate, tensor shape must be [box_num, 1, 1, (1 + num_class(1))], given [3, 1, 1, 2].",
       [](RcnnCall &c) { c.score = allocateContiguousTensor({3, 1, 1, 2}, ElementType::f32); }},
      {"delta tensor invalidate, tensor shape must be [box_num, 1, 1, 4 * (1 + num_class(1))], given [2, 1, 1, 7].",
       [](RcnnCall &c) { c.delta = allocateContiguousTensor({2, 1, 1, 7}, ElementType::f32); c.top_n = 0; }},
      {"top_n must be large than 0", [](RcnnCall &c) { c.top_n = 0; }},
      {"top_n must be large than 0", [](RcnnCall &c) { c.top_n = -2; }},
  };
  for (const RcnnRefusal &refusal : cases) {
    // A fresh valid call for each case, so that changes do not pile up. Two boxes and one class
    // explain the expected extents in the messages, such as [2, 1, 1, 3].
    RcnnCall call({{0, 0, 36, 36}, {4, 4, 40, 40}}, {{0, 1}, {0, 1}});
    refusal.change(call);
    Tensor fixedShape;
    Tensor floatShape;
    const LogicalResult config = call.config(fixedShape, floatShape);
    EXPECT_EQ(config.message, refusal.message);
    EXPECT_FALSE(config.succeeded);
    // The output shape must still be that of a default tensor: a refused config sets nothing.
    EXPECT_EQ(fixedShape.rank, 0) << refusal.message;
    // One row is too few for the default top_n of 3, so these outputs would be refused themselves.
    // Getting the argument's message shows that the arguments are checked before the outputs. The
    // sevens reveal any write.
    Tensor fixedOut = makeTensor<std::int16_t>({1, 1, 6}, ElementType::si16, {7, 7, 7, 7, 7, 7});
    Tensor floatOut = makeTensor<float>({1, 1, 6}, ElementType::f32, {7, 7, 7, 7, 7, 7});
    const LogicalResult kernel = call.run(fixedOut, floatOut);
    EXPECT_EQ(kernel.message, refusal.message);
    EXPECT_EQ(readElements<std::int16_t>(fixedOut), (std::vector<std::int16_t>(6, 7))) << refusal.message;
  }
}

TEST(RcnnPostProcess, ConfigShapesBothOutputs) {
  // Two boxes with top_n 3: a positive top_n sets the row count even when there are fewer boxes.
  RcnnCall call({{0, 0, 36, 36}, {4, 4, 40, 40}}, {{0, 1}, {0, 1}});
  Tensor fixedOut;
  Tensor floatOut;
  ASSERT_TRUE(call.config(fixedOut, floatOut).succeeded);
  EXPECT_EQ(fixedOut.getShape().vec(), (std::vector<long>{1, 3, 6}));
  EXPECT_EQ(floatOut.getShape().vec(), (std::vector<long>{1, 3, 6}));
  EXPECT_EQ(fixedOut.type, ElementType::si16);
  EXPECT_EQ(floatOut.type, ElementType::f32);
  // Now the row count depends on the boxes kept, at most all two of them, which the config writes
  // as -2.
  call.top_n = -1;
  ASSERT_TRUE(call.config(fixedOut, floatOut).succeeded);
  EXPECT_EQ(fixedOut.getShape().vec(), (std::vector<long>{1, -2, 6}));
  EXPECT_EQ(floatOut.getShape().vec(), (std::vector<long>{1, -2, 6}));

  // A box count of INT64_MIN has no magnitude in 64 bits: its bound is held
  // at the largest, which no output can hold, and the kernel reads nothing.
  const long lowest = std::numeric_limits<long>::min();
  // The views change only the extents. Strides are in bytes: a box row is 6 * 2 = 12, a score row
  // 2 * 4 = 8 and a delta row 8 * 4 = 32. All three get the same box count, so the shape checks
  // between them still pass.
  call.bbox = kxtl::test::makeView(call.bbox, {1, lowest, 6}, {24, 12, 2}, 0);
  call.score = kxtl::test::makeView(call.score, {lowest, 1, 1, 2}, {8, 8, 8, 4}, 0);
  call.delta = kxtl::test::makeView(call.delta, {lowest, 1, 1, 8}, {32, 32, 32, 4}, 0);
  ASSERT_TRUE(call.config(fixedOut, floatOut).succeeded);
  EXPECT_EQ(fixedOut.getShape().vec(), (std::vector<long>{1, -std::numeric_limits<long>::max(), 6}));
  Tensor fixedRows = allocateContiguousTensor({1, 2, 6}, ElementType::si16);
  Tensor floatRows = allocateContiguousTensor({1, 2, 6}, ElementType::f32);
  // Unlike the config, the kernel refuses a negative extent on an input, before it looks at any
  // box. The bbox is parameter 0, so it is the one named.
  EXPECT_EQ(call.run(fixedRows, floatRows).message, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0");
}

// One proposal (0, 0, 9, 9) in pixels, 10 x 10, scored 0.5 for class 1 on a
// 10 x 10 image: the regression of class 1 moves it, the clip bounds it.
TEST(RcnnPostProcess, DecodesTheChosenClassAndPads) {
  // One class's deltas with their normalisation, and the row expected from them in quarter pixels
  // and in pixels.
  struct DecodeCase {
    std::vector<float> classDeltas;
    std::vector<float> mean;
    std::vector<float> deviation;
    std::vector<std::int16_t> fixedRow;
    std::vector<float> floatRow;
  };
  // Width is x2 - x1 + 1 = 10. A delta of 0.1 shifts x by 0.1 * 10 = 1, so 0..9 becomes 1..10 and
  // is clipped to 1..9, or 4..36 in quarters. Cases two to four reach that 0.1 by delta, deviation
  // and mean in turn. Deltas of -1 shift by 10 to -10..-1, which the clip turns into 0..0. The
  // score 0.5 is stored as 0.5 * 128 = 64.
  const std::vector<DecodeCase> cases = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 36, 36, 64, 1}, {0, 0, 9, 9, 0.5f, 1}},
      {{0.1f, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {4, 0, 36, 36, 64, 1}, {1, 0, 9, 9, 0.5f, 1}},
      {{1, 0, 0, 0}, {0, 0, 0, 0}, {0.1f, 1, 1, 1}, {4, 0, 36, 36, 64, 1}, {1, 0, 9, 9, 0.5f, 1}},
      {{0, 0, 0, 0}, {0.1f, 0, 0, 0}, {1, 1, 1, 1}, {4, 0, 36, 36, 64, 1}, {1, 0, 9, 9, 0.5f, 1}},
      {{-1, -1, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0, 64, 1}, {0, 0, 0, 0, 0.5f, 1}},
      {{0, 0.5f, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 20, 36, 36, 64, 1}, {0, 5, 9, 9, 0.5f, 1}},
  };
  for (const DecodeCase &c : cases) {
    // The background's deltas come first and are large: read by mistake for class 1, they would
    // move the box by 5 * 10 = 50 pixels, right out of the image.
    std::vector<float> deltas = {5, 5, 5, 5};
    deltas.insert(deltas.end(), c.classDeltas.begin(), c.classDeltas.end());
    // Equal raw scores give a softmax of 0.5 for each of the two classes, just enough for the
    // default threshold of 0.5.
    RcnnCall call({{0, 0, 36, 36}}, {{0, 0}}, {deltas});
    call.image_h = 10;
    call.image_w = 10;
    call.mean = c.mean;
    call.deviation = c.deviation;
    const RcnnRows out = runRcnn(call);
    ASSERT_TRUE(out.result.succeeded) << out.result.message;
    std::vector<std::int16_t> fixedRows = c.fixedRow;
    const std::vector<std::int16_t> padding = fixedPadding(2);
    fixedRows.insert(fixedRows.end(), padding.begin(), padding.end());
    EXPECT_EQ(out.fixedRows, fixedRows);
    std::vector<float> floatRows = c.floatRow;
    // Three rows of six, as top_n is 3: one detection, then two rows of -1.
    floatRows.resize(18, -1.0f);
    EXPECT_EQ(out.floatRows, floatRows);
    EXPECT_EQ(out.shape, (std::vector<long>{1, 3, 6}));
  }
}

// Past 8191.75 pixels the quarter-pixel column holds the si16 maximum
// rather than a wrapped or undefined value; the float row keeps the pixels.
TEST(RcnnPostProcess, SaturatesFixedPointCoordinatesPastTheSi16Range) {
  std::vector<float> deltas(8, 0.0f);
  // Index 4 is the x shift of class 1, after the four background deltas.
  deltas[4] = 10.0f;
  // In pixels the box is 8000..8100, 101 wide, so a delta of 10 shifts it by 1010 to 9010..9110.
  // Times four that is 36040 and 36440, both above 32767. The image width must be raised to 20000,
  // or the clip would bound x first.
  RcnnCall call({{32000, 0, 32400, 36}}, {{0, 0}}, {deltas});
  call.image_w = 20000;
  call.top_n = 1;
  const RcnnRows out = runRcnn(call);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.fixedRows, (std::vector<std::int16_t>{32767, 0, 32767, 36, 64, 1}));
  EXPECT_EQ(out.floatRows, (std::vector<float>{9010, 0, 9110, 9, 0.5f, 1}));
}

TEST(RcnnPostProcess, ChoosesAForegroundClassBySoftmax) {
  struct ClassCase {
    std::vector<float> scores;
    float score_threshold;
    std::int16_t fixedScore;
    std::int16_t classId;
  };
  // The fixed score is the probability times 128 with the fraction dropped. For {0, 1, 3, 3} class
  // 2 has about 0.4576, giving 58.58 and so 58; for {5, 1, 1} class 1 has about 0.0177, giving 2.
  // In the last case the threshold lies just above 0.5, no box is kept, and the row is padding.
  const std::vector<ClassCase> cases = {
      // A probability of 1 saturates at 127 instead of wrapping to -128.
      {{-100, 100}, 0.5f, 127, 1},
      {{0, 0}, 0.5f, 64, 1},
      // The lower class wins equal scores; the background is never chosen.
      {{5, 1, 1}, 0.0f, 2, 1},
      {{0, 1, 3, 3}, 0.0f, 58, 2},
      {{0, 0}, 0.5000001f, -1, -1},
  };
  for (const ClassCase &c : cases) {
    // Zero deltas are built to the length of the score row, so cases with two or three classes
    // need nothing more.
    RcnnCall call({{0, 0, 36, 36}}, {c.scores});
    call.score_threshold = c.score_threshold;
    call.top_n = 1;
    const RcnnRows out = runRcnn(call);
    ASSERT_TRUE(out.result.succeeded) << out.result.message;
    ASSERT_EQ(out.fixedRows.size(), 6u);
    EXPECT_EQ(out.fixedRows[4], c.fixedScore) << c.scores[1];
    EXPECT_EQ(out.fixedRows[5], c.classId) << c.scores[1];
    EXPECT_EQ(out.floatRows[5], static_cast<float>(c.classId));
  }
}

TEST(RcnnPostProcess, OrdersAndSuppressesWithinAClass) {
  struct SelectionCase {
    const char *name;
    std::vector<QuarterBox> boxes;
    std::vector<std::vector<float>> scores;
    float nms_threshold;
    long top_n;
    // The boxes' x1 in quarter pixels, in output order.
    std::vector<std::int16_t> x1s;
  };
  // (0, 0, 9, 9) and (0, 5, 9, 14) overlap by 50 of 150.
  const QuarterBox upper = {0, 0, 36, 36};
  // Ten columns by five shared rows make the overlap of 50, and 100 + 100 - 50 the union of 150:
  // an IoU of one third, which the thresholds 0.33 and 50 / 150 below sit just under and exactly
  // on.
  const QuarterBox lower = {0, 20, 36, 56};
  // Shares no pixel with the other two, so it is kept whatever the IoU threshold, and its x1 of
  // 200 makes it recognisable in the output order.
  const QuarterBox apart = {200, 200, 236, 236};
  // All four coordinates are negative, yet in the right order, so this is not a reversed box. It
  // ends the list of proposals: neither it nor any box after it is used, even with a higher score.
  const QuarterBox end = {-4, -4, -1, -1};
  // In the chain case the middle box overlaps both others by one third, above 0.3, while the outer
  // two share no row of pixels. The first removes the middle one, and the third is then kept
  // because only kept boxes suppress.
  const std::vector<SelectionCase> cases = {
      {"higher probability first", {apart, upper}, {{0, 1}, {0, 2}}, 0.5f, 3, {0, 200}},
      {"equal probabilities by box index", {apart, upper, lower}, {{0, 1}, {0, 1}, {0, 1}}, 0.9f, 3, {200, 0, 0}},
      {"IoU above the threshold suppresses", {upper, lower}, {{0, 2}, {0, 1}}, 0.33f, 3, {0}},
      {"IoU equal to the threshold keeps", {upper, lower}, {{0, 2}, {0, 1}}, 50.0f / 150.0f, 3, {0, 0}},
      {"other classes never suppress", {upper, upper}, {{0, 2, 0}, {0, 0, 2}}, 0.1f, 3, {0, 0}},
      {"a suppressed box suppresses nothing",
       {upper, lower, {0, 40, 36, 76}},
       {{0, 3}, {0, 2}, {0, 1}},
       0.3f,
       3,
       {0, 0}},
      {"selection stops at top_n", {upper, apart, {400, 400, 436, 436}}, {{0, 3}, {0, 2}, {0, 1}}, 0.5f, 2, {0, 200}},
      {"an all-negative box ends the scan", {upper, end, apart}, {{0, 1}, {0, 5}, {0, 5}}, 0.5f, 3, {0}},
      {"a box reversed in x alone is decoded", {{36, 0, 0, 36}}, {{0, 1}}, 0.5f, 3, {36}},
  };
  for (const SelectionCase &c : cases) {
    RcnnCall call(c.boxes, c.scores);
    // Lets every probability through, so that only the order, the suppression and top_n decide
    // which boxes come out.
    call.score_threshold = 0.0f;
    call.nms_threshold = c.nms_threshold;
    call.top_n = c.top_n;
    const RcnnRows out = runRcnn(call);
    ASSERT_TRUE(out.result.succeeded) << c.name << ": " << out.result.message;
    std::vector<std::int16_t> x1s;
    // Padding rows are told apart by their class of -1; what is left are the x1 values in the
    // order of selection.
    for (std::size_t row = 0; row < out.fixedRows.size() / 6; ++row)
      if (out.fixedRows[6 * row + 5] != -1)
        x1s.push_back(out.fixedRows[6 * row]);
    EXPECT_EQ(x1s, c.x1s) << c.name;
  }
}

TEST(RcnnPostProcess, ReversedBoxFailsAndWritesNothing) {
  // The second box is reversed in both x and y, which fails the whole call; a box reversed in x
  // alone is still decoded. The first box is valid, so a kernel that wrote rows as it went would
  // leave its row behind.
  RcnnCall call({{0, 0, 36, 36}, {40, 40, 4, 4}}, {{0, 1}, {0, 1}});
  Tensor fixedOut = makeTensor<std::int16_t>({1, 3, 6}, ElementType::si16, std::vector<std::int16_t>(18, 7));
  Tensor floatOut = makeTensor<float>({1, 3, 6}, ElementType::f32, std::vector<float>(18, 7));
  const LogicalResult result = call.run(fixedOut, floatOut);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "SoftmaxProcess run error.");
  EXPECT_EQ(readElements<std::int16_t>(fixedOut), std::vector<std::int16_t>(18, 7));
  EXPECT_EQ(readElements<float>(floatOut), std::vector<float>(18, 7));
}

// Without its config a kernel call may bring outputs too small or of
// another type, or inputs of other types: it refuses them and writes nothing.
TEST(RcnnPostProcess, RefusesOperandsItCannotReadOrWrite) {
  struct OperandRefusal {
    std::vector<long> fixedShape;
    ElementType fixedType;
    std::vector<long> floatShape;
    ElementType floatType;
    bool si8Boxes;
    std::string message;
  };
  // The call has top_n 3, so the outputs must be exactly [1, 3, 6]. The last case has the right 18
  // elements but rank 2 and is refused all the same. The strides in the messages are in bytes.
  const std::vector<OperandRefusal> cases = {
      {{1, 3, 6}, ElementType::si16, {1, 3, 6}, ElementType::f32, true,
       "RcnnPostProcess reads bbox as si16 and score and delta as f32"},
      {{1, 2, 6}, ElementType::si16, {1, 3, 6}, ElementType::f32, false,
       "fout_fixed should be si16 [1, 3, 6] with storage, got Tensor<si16,1x2x6,24x12x2>"},
      {{1, 3, 6}, ElementType::f32, {1, 3, 6}, ElementType::f32, false,
       "fout_fixed should be si16 [1, 3, 6] with storage, got Tensor<f32,1x3x6,72x24x4>"},
      {{1, 3, 6}, ElementType::si16, {1, 3, 5}, ElementType::f32, false,
       "fout_float should be f32 [1, 3, 6] with storage, got Tensor<f32,1x3x5,60x20x4>"},
      {{1, 3, 6}, ElementType::si16, {3, 6}, ElementType::f32, false,
       "fout_float should be f32 [1, 3, 6] with storage, got Tensor<f32,3x6,24x4>"},
  };
  for (const OperandRefusal &c : cases) {
    RcnnCall call({{0, 0, 36, 36}}, {{0, 1}});
    // Only the element type is wrong here; shape and outputs are as the kernel wants them.
    if (c.si8Boxes)
      call.bbox = allocateContiguousTensor({1, 1, 6}, ElementType::si8);
    Tensor fixedOut = allocateContiguousTensor(c.fixedShape, c.fixedType);
    Tensor floatOut = allocateContiguousTensor(c.floatShape, c.floatType);
    // The whole storage of both outputs is filled with a known byte and compared afterwards, so a
    // write to either one shows, even when the other is the one refused.
    const std::vector<unsigned char> fixedBytes(fixedOut.storage->size, 0x5A);
    const std::vector<unsigned char> floatBytes(floatOut.storage->size, 0x5A);
    std::memcpy(fixedOut.storage->data, fixedBytes.data(), fixedBytes.size());
    std::memcpy(floatOut.storage->data, floatBytes.data(), floatBytes.size());
    const LogicalResult result = call.run(fixedOut, floatOut);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(std::memcmp(fixedOut.storage->data, fixedBytes.data(), fixedBytes.size()), 0) << c.message;
    EXPECT_EQ(std::memcmp(floatOut.storage->data, floatBytes.data(), floatBytes.size()), 0) << c.message;
  }
}

// The config gives the outputs the inputs' types, and refuses those its
// kernel reads no other way than si16 boxes and f32 scores and deltas.
TEST(RcnnPostProcess, ConfigRefusesTypesItsKernelCannotRead) {
  const std::string message = "RcnnPostProcess reads bbox as si16 and score and delta as f32";
  // Each change keeps the shape right for one box and one class, so the type is the only reason
  // left to refuse.
  const std::vector<void (*)(RcnnCall &)> changes = {
      [](RcnnCall &c) { c.bbox = allocateContiguousTensor({1, 1, 6}, ElementType::si8); },
      [](RcnnCall &c) { c.score = allocateContiguousTensor({1, 1, 1, 2}, ElementType::f64); },
      [](RcnnCall &c) { c.delta = allocateContiguousTensor({1, 1, 1, 8}, ElementType::f16); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    RcnnCall call({{0, 0, 36, 36}}, {{0, 1}});
    changes[i](call);
    Tensor fixedOut;
    Tensor floatOut;
    const LogicalResult result = call.config(fixedOut, floatOut);
    EXPECT_FALSE(result.succeeded) << i;
    EXPECT_EQ(result.message, message) << i;
    // Rank 0 on both outputs shows that the types are checked before either shape is set.
    EXPECT_EQ(fixedOut.rank, 0) << i;
    EXPECT_EQ(floatOut.rank, 0) << i;
  }
}

// Outputs are written to the bounds of their dynamic dimensions: a bound
// past the storage, or one with no 64-bit magnitude, is refused with nothing
// written.
TEST(RcnnPostProcess, RefusesBoundsOutsideTheStorage) {
  struct BoundRefusal {
    std::string message;
    void (*change)(Tensor &fixedOut, Tensor &floatOut);
  };
  // A dynamic extent's room past the bytes: refused as the records'
  // conversion refuses it, naming the extent.
  const std::string prefix = "(Impl invoke) The output params: ";
  // Each view has a stride of 36 or 72 bytes on axis 0, the full size of its storage. An extent of
  // -1 stands for a bound of one, which would just fit from the start; beginning one row further
  // in, at 12 or 24, it runs past the end. The lowest long does not fit at any offset.
  const std::vector<BoundRefusal> cases = {
      {prefix + "The 0-th parameter fails to convert. The tensor's 36 bytes do not hold the room its dynamic extent -1 "
                "at axis 0 gives",
       [](Tensor &fixedOut, Tensor &) {
         fixedOut = kxtl::test::makeView(fixedOut, {-1, 3, 6}, {36, 12, 2}, 12);
       }},
      {prefix + "The 1-th parameter fails to convert. The tensor's 72 bytes do not hold the room its dynamic extent -1 "
                "at axis 0 gives",
       [](Tensor &, Tensor &floatOut) {
         floatOut = kxtl::test::makeView(floatOut, {-1, 3, 6}, {72, 24, 4}, 24);
       }},
      {prefix + "The 0-th parameter fails to convert. The tensor's 36 bytes do not hold the room its dynamic extent "
                "-9223372036854775808 at axis 0 gives",
       [](Tensor &fixedOut, Tensor &) {
         fixedOut = kxtl::test::makeView(fixedOut, {std::numeric_limits<long>::min(), 3, 6}, {36, 12, 2}, 0);
       }},
      {prefix + "The 1-th parameter fails to convert. The tensor's 72 bytes do not hold the room its dynamic extent "
                "-9223372036854775808 at axis 1 gives",
       [](Tensor &, Tensor &floatOut) {
         floatOut = kxtl::test::makeView(floatOut, {1, std::numeric_limits<long>::min(), 6}, {72, 24, 4}, 0);
       }},
  };
  for (const BoundRefusal &c : cases) {
    RcnnCall call({{0, 0, 36, 36}}, {{0, 1}});
    Tensor fixedOut = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
    Tensor floatOut = allocateContiguousTensor({1, 3, 6}, ElementType::f32);
    // The view is made before the fill below, and the fill and the comparison go through its
    // storage, so they cover bytes outside the view as well.
    c.change(fixedOut, floatOut);
    const std::vector<unsigned char> fixedBytes(fixedOut.storage->size, 0x5A);
    const std::vector<unsigned char> floatBytes(floatOut.storage->size, 0x5A);
    std::memcpy(fixedOut.storage->data, fixedBytes.data(), fixedBytes.size());
    std::memcpy(floatOut.storage->data, floatBytes.data(), floatBytes.size());
    const LogicalResult result = call.run(fixedOut, floatOut);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(std::memcmp(fixedOut.storage->data, fixedBytes.data(), fixedBytes.size()), 0) << c.message;
    EXPECT_EQ(std::memcmp(floatOut.storage->data, floatBytes.data(), floatBytes.size()), 0) << c.message;
  }
}

TEST(RcnnPostProcess, DynamicRowsTrimToTheKeptBoxes) {
  // The third box scores 1 / (1 + e), about 0.27, for class 1 and falls below the threshold of
  // 0.5. The other two have about 0.731, and 0.731 * 128 = 93.57 is stored as 93. Being equal,
  // they come out in box order.
  RcnnCall call({{0, 0, 36, 36}, {200, 200, 236, 236}, {0, 0, 36, 36}}, {{0, 1}, {0, 1}, {1, 0}});
  call.top_n = -1;
  const RcnnRows out = runRcnn(call);
  ASSERT_TRUE(out.result.succeeded) << out.result.message;
  EXPECT_EQ(out.shape, (std::vector<long>{1, 2, 6}));
  EXPECT_EQ(out.fixedRows, (std::vector<std::int16_t>{0, 0, 36, 36, 93, 1, 200, 200, 236, 236, 93, 1}));

  // Above every probability here, so nothing is kept: the run still succeeds, and the row extent
  // becomes 0 instead of showing padding.
  call.score_threshold = 0.99f;
  const RcnnRows none = runRcnn(call);
  ASSERT_TRUE(none.result.succeeded) << none.result.message;
  EXPECT_EQ(none.shape, (std::vector<long>{1, 0, 6}));
}

// Outputs whose rows lie 8 elements apart get their six values, and the
// two elements between rows stay as they were.
TEST(RcnnPostProcess, WritesThroughStridedOutputs) {
  RcnnCall call({{0, 0, 36, 36}}, {{0, 0}});
  call.top_n = 2;
  const Tensor fixedBase = makeTensor<std::int16_t>({1, 2, 8}, ElementType::si16, std::vector<std::int16_t>(16, 9));
  const Tensor floatBase = makeTensor<float>({1, 2, 8}, ElementType::f32, std::vector<float>(16, 9));
  // A row stride of 16 bytes is eight si16 elements, of which the view covers six. Elements 6, 7,
  // 14 and 15 of the base lie between the rows and must keep their 9, also after the padding row.
  Tensor fixedOut = kxtl::test::makeView(fixedBase, {1, 2, 6}, {32, 16, 2}, 0);
  Tensor floatOut = kxtl::test::makeView(floatBase, {1, 2, 6}, {64, 32, 4}, 0);
  ASSERT_TRUE(call.run(fixedOut, floatOut).succeeded);
  EXPECT_EQ(readElements<std::int16_t>(fixedBase),
            (std::vector<std::int16_t>{0, 0, 36, 36, 64, 1, 9, 9, -1, -1, -1, -1, -1, -1, 9, 9}));
  EXPECT_EQ(readElements<float>(floatBase),
            (std::vector<float>{0, 0, 9, 9, 0.5f, 1, 9, 9, -1, -1, -1, -1, -1, -1, 9, 9}));
}

TEST(RcnnPostProcess, RunsByNameWithBothOutputs) {
  using host::HostArray;
  HostArray bbox = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 6}, {0, 0, 36, 36, 0, 0});
  HostArray score = HostArray::of<float>(ElementType::f32, {1, 1, 1, 2}, {0, 0});
  HostArray delta = HostArray::of<float>(ElementType::f32, {1, 1, 1, 8}, std::vector<float>(8, 0.0f));
  const std::vector<float> mean = {0, 0, 0, 0};
  const std::vector<float> deviation = {1, 1, 1, 1};
  // The order must match that of RcnnPostProcessConfig: the three tensors, image height and width,
  // NMS and score thresholds, num_class, top_n, mean, deviation and image_size_fixed. A top_n of 2
  // with one box gives one detection and one padding row.
  std::vector<host::Value> inputs = {bbox.value(),
                                     score.value(),
                                     delta.value(),
                                     host::int64(100),
                                     host::int64(100),
                                     host::float32(0.5f),
                                     host::float32(0.5f),
                                     host::int64(1),
                                     host::int64(2),
                                     host::array(ude::TypeTag::FloatArray, mean),
                                     host::array(ude::TypeTag::FloatArray, deviation),
                                     host::boolean(true)};
  // Pointers into inputs are taken only once the vector is complete; adding a value later could
  // move the elements and leave them dangling.
  std::vector<host::Value *> pointers;
  for (host::Value &input : inputs)
    pointers.push_back(&input);
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "korvane::RcnnPostProcess");
  ASSERT_NE(kernel, nullptr);
  HostArray fixedOut;
  HostArray floatOut;
  // The config starts from descriptors with no type, rank or data. They are built on the shape and
  // strides arrays of fixedOut and floatOut, so the sizes need no copying back later.
  host::Value fixedValue = host::descriptor(ElementType::invalid, 0, fixedOut.shape, fixedOut.strides, nullptr, 0);
  host::Value floatValue = host::descriptor(ElementType::invalid, 0, floatOut.shape, floatOut.strides, nullptr, 0);
  const host::Result config = host::invokeConfig(*kernel, {&fixedValue, &floatValue}, pointers);
  ASSERT_TRUE(config.success) << config.message;
  // Between config and kernel each output takes over the type and rank from its descriptor, gets
  // its storage, and has the descriptor rebuilt. Without that last step the kernel would still see
  // the null data pointer.
  for (auto [array, value] : {std::pair{&fixedOut, &fixedValue}, std::pair{&floatOut, &floatValue}}) {
    array->type = static_cast<ElementType>(value->payload[ude::descriptor::elementType]);
    array->rank = static_cast<std::int64_t>(value->payload[ude::descriptor::rank]);
    array->allocate();
    *value = array->value();
  }
  EXPECT_EQ(fixedOut.type, ElementType::si16);
  EXPECT_EQ(floatOut.type, ElementType::f32);
  const host::Result impl = host::invokeImpl(*kernel, {&fixedValue, &floatValue}, pointers);
  ASSERT_TRUE(impl.success) << impl.message;
  EXPECT_EQ(fixedOut.elements<std::int16_t>(), (std::vector<std::int16_t>{0, 0, 36, 36, 64, 1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(floatOut.elements<float>(), (std::vector<float>{0, 0, 9, 9, 0.5f, 1, -1, -1, -1, -1, -1, -1}));
}

} // namespace
} // namespace kxtl::korvane
