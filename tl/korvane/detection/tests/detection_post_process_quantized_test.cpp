/*
 * Exercises the int8 detection post-process, which turns channel-last branches into int16 rows of
 * four coordinates, a score and a class. QuantizedCall holds one valid argument set; a test
 * changes a few fields and passes the same values to the config step, which settles only shape and
 * type, and to the kernel, which fills the rows. Refusals are expected to carry the same message
 * from both steps and to leave the output alone. The remaining tests cover padding, row counts
 * known only after the run, image sizes derived from strides, and the three-input form against the
 * list form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::test::makeTensor;
using kxtl::test::readElements;

// All arguments of one call; the defaults describe one branch [1, 2, 3, 5]
// with one anchor and one class.
struct QuantizedCall {
  std::vector<Tensor> inputs;
  std::vector<std::int64_t> anchors = {64, 64, 16, 16};
  std::vector<std::int64_t> anchorNums = {1};
  std::int64_t scoreThreshold = 0;
  std::int64_t nmsThreshold = 128;
  std::int64_t nmsMargin = 0;
  std::vector<std::int64_t> classIdxOffset = {0};
  std::int64_t seed = 12345;
  std::vector<std::int64_t> clipToImage = {0};
  std::vector<std::int64_t> imageStrides = {8, 8};
  std::vector<std::int64_t> imageSize = {100, 200};
  std::int64_t deltaShift = 5;
  std::int64_t maxBoxNum = 3;

  // Needs no output storage: it gives an empty Tensor its shape and element type, here [1,
  // maxBoxNum, 6] of si16 for a batch of 1.
  LogicalResult config(Tensor &fout) const {
    return DetectionPostProcessQuantizedConfig(fout, inputs, anchors, anchorNums, scoreThreshold, nmsThreshold,
                                               nmsMargin, classIdxOffset, seed, clipToImage, imageStrides, imageSize,
                                               deltaShift, maxBoxNum);
  }
  // Passes the same fields as config(), so any difference between the two outcomes comes from the
  // callee and not from the arguments. fout must already be allocated.
  LogicalResult run(Tensor &fout) const {
    return DetectionPostProcessQuantized(fout, inputs, anchors, anchorNums, scoreThreshold, nmsThreshold, nmsMargin,
                                         classIdxOffset, seed, clipToImage, imageStrides, imageSize, deltaShift,
                                         maxBoxNum);
  }
};

// One branch [1, 2, 3, 5]: every cell scores -128 but (1, 2), which scores 10
// with zero deltas.
Tensor oneCellBranch() {
  std::vector<std::int8_t> values(2 * 3 * 5, 0);
  // Each cell holds five values, four deltas and then one score, so the score of a cell sits at
  // cell * 5 + 4. Cells count along the three columns first, which makes (1, 2) cell 1 * 3 + 2 =
  // 5.
  for (int cell = 0; cell < 6; ++cell)
    values[static_cast<std::size_t>(cell * 5 + 4)] = -128;
  values[5 * 5 + 4] = 10;
  return makeTensor<std::int8_t>({1, 2, 3, 5}, ElementType::si8, values);
}

TEST(DetectionPostProcessQuantized, DecodesRanksAndPads) {
  QuantizedCall call;
  call.inputs = {oneCellBranch()};
  Tensor shaped;
  ASSERT_TRUE(call.config(shaped).succeeded);
  EXPECT_EQ(shaped.getShape().vec(), (std::vector<long>{1, 3, 6}));
  EXPECT_EQ(shaped.type, ElementType::si16);
  Tensor fout = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
  const LogicalResult result = call.run(fout);
  ASSERT_TRUE(result.succeeded) << result.message;
  // The box numbers fit a centre of 2 * 8 * 4 + 16 = 80 in x and 1 * 8 * 4 + 16 = 48 in y, with 30
  // to each side: 50 to 110 and 18 to 78. Score 10 and class 0 follow. The other cells miss the
  // score threshold, so the two unused rows hold -1 coordinates with zero score and class.
  EXPECT_EQ(readElements<std::int16_t>(fout),
            (std::vector<std::int16_t>{50, 18, 110, 78, 10, 0, -1, -1, -1, -1, 0, 0, -1, -1, -1, -1, 0, 0}));
}

TEST(DetectionPostProcessQuantized, ChecksInOrder) {
  struct RefusedCall {
    std::string message;
    // A plain function pointer is enough because the lambdas capture nothing; each one edits a
    // fresh valid call.
    void (*change)(QuantizedCall &);
  };
  // Many changes break two rules at once, the one named in the message and one checked later, so
  // the message proves the order. For example, the first case also sets seed 0, yet the element
  // type must be reported. Reordering the checks in the callee breaks these cases even if each
  // check still works.
  const std::vector<RefusedCall> cases = {
      {"Invalid element type, must be int8",
       [](QuantizedCall &c) { c.inputs[0] = allocateContiguousTensor({1, 2, 3, 5}, ElementType::ui8); c.seed = 0; }},
      {"Invalid seed value, must be between 1 and 65535", [](QuantizedCall &c) { c.seed = 65536; c.anchors.pop_back(); }},
      {"Anchor element numbers must be multiply of 4", [](QuantizedCall &c) { c.anchors.pop_back(); c.anchorNums = {}; }},
      {"Number of Anchor table is not equal to number of inputs (branch)",
       [](QuantizedCall &c) { c.anchorNums = {1, 1}; c.classIdxOffset = {}; }},
      {"Number of ClassIdxOffset is not equal to number of inputs (branch)",
       [](QuantizedCall &c) { c.classIdxOffset = {}; c.imageStrides = {8}; }},
      {"Number of imageStrides is not equal to number of inputs (branch)",
       [](QuantizedCall &c) { c.imageStrides = {8}; c.anchors.assign(512, 1); }},
      {"Anchor number exceeds maximum 128 limit", [](QuantizedCall &c) { c.anchors.assign(512, 1); c.imageSize = {1}; }},
      {"The size of imageSize vector should be 2 (image height and width).",
       [](QuantizedCall &c) { c.imageSize = {1}; c.maxBoxNum = 0; }},
      {"inputs must have rank larger than 3, got 2",
       [](QuantizedCall &c) { c.inputs[0] = allocateContiguousTensor({6, 5}, ElementType::si8); c.maxBoxNum = 0; }},
      {"maxBoxNum should be in range [1, 4096]., given 4097", [](QuantizedCall &c) { c.maxBoxNum = 4097; c.anchorNums = {0}; }},
      {"input c dim must be the multiply of anchor box number, got c dim 5, box number 0",
       [](QuantizedCall &c) { c.anchorNums = {0}; }},
      {"input c dim must be the multiply of anchor box number, got c dim 254, box number 3",
       [](QuantizedCall &c) { c.inputs[0] = allocateContiguousTensor({1, 20, 20, 254}, ElementType::si8); c.anchorNums = {3}; }},
      {"c dim must have class larger than 0, got 0",
       [](QuantizedCall &c) { c.inputs[0] = allocateContiguousTensor({1, 20, 20, 12}, ElementType::si8); c.anchorNums = {3}; }},
      {"c dim must have class larger than 0, got -9223372036854775812",
       [](QuantizedCall &c) {
         // One anchor with four deltas leaves -2^63 - 4 classes, below the signed 64-bit range.
         // The expected message prints that exact value, so the subtraction must not wrap.
         c.inputs[0] = allocateContiguousTensor({1, 2, 3, std::numeric_limits<long>::min()}, ElementType::si8);
       }},
      {"anchors hold 4 values, the branches need 14400000000000000000",
       [](QuantizedCall &c) {
         // Two branches whose anchor counts sum past 64 bits once counted as
         // values, each over one byte repeated (a view that fits its bytes).
         const Tensor wide = kxtl::test::makeView(c.inputs[0], {1, 1, 1, 9000000000000000000}, {1, 1, 1, 0}, 0);
         // Each branch has 9 * 10^18 / (1.8 * 10^18) = 5 channels per anchor, so the earlier
         // channel checks pass. The anchors then need 2 * 1.8 * 10^18 * 4 = 1.44 * 10^19 values,
         // more than a signed 64-bit integer can hold.
         c.inputs = {wide, wide};
         c.anchorNums = {1800000000000000000, 1800000000000000000};
         c.classIdxOffset = {0, 0};
         c.imageStrides = {8, 8, 8, 8};
       }},
      {"anchors hold 4 values, the branches need 8",
       [](QuantizedCall &c) { c.inputs[0] = allocateContiguousTensor({1, 2, 3, 10}, ElementType::si8); c.anchorNums = {2}; c.clipToImage = {}; }},
      {"Number of clipToImage is not equal to number of inputs (branch)", [](QuantizedCall &c) { c.clipToImage = {}; }},
  };
  for (const RefusedCall &refused : cases) {
    QuantizedCall call;
    call.inputs = {oneCellBranch()};
    refused.change(call);
    Tensor shaped;
    const LogicalResult configured = call.config(shaped);
    EXPECT_FALSE(configured.succeeded) << refused.message;
    EXPECT_EQ(configured.message, refused.message);
    // A default Tensor has rank 0, so this shows that the refused config did not write a shape.
    EXPECT_EQ(shaped.rank, 0) << refused.message;
    Tensor fout = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
    // Fills the output with a known byte, so that each of the 1 * 3 * 6 = 18 int16 values reads
    // 0x3333 unless the refused kernel wrote to it.
    std::fill_n(static_cast<unsigned char *>(fout.storage->data), fout.storage->size, 0x33);
    const LogicalResult ran = call.run(fout);
    EXPECT_EQ(ran.message, refused.message);
    EXPECT_EQ(readElements<std::int16_t>(fout), std::vector<std::int16_t>(18, 0x3333)) << refused.message;
  }
}

TEST(DetectionPostProcessQuantized, ArgumentBoundsThatPass) {
  struct AcceptedCall {
    std::string name;
    void (*change)(QuantizedCall &);
    std::vector<long> shape;
  };
  // These values sit just inside the limits tested above: 508 values are 127 anchors, while 512
  // were refused. Three strides still count as one pair for one branch. A rank 3 branch gives a
  // result without a batch axis. A maxBoxNum of 4096 yields -4096 rows, a negative extent standing
  // for a count not settled until the kernel runs.
  const std::vector<AcceptedCall> cases = {
      {"127 anchors", [](QuantizedCall &c) { c.anchors.assign(508, 1); }, {1, 3, 6}},
      {"seed 1", [](QuantizedCall &c) { c.seed = 1; }, {1, 3, 6}},
      {"seed 65535", [](QuantizedCall &c) { c.seed = 65535; }, {1, 3, 6}},
      {"an odd imageStrides value left over", [](QuantizedCall &c) { c.imageStrides = {8, 8, 3}; }, {1, 3, 6}},
      {"rank 3 branch",
       [](QuantizedCall &c) { c.inputs[0] = makeTensor<std::int8_t>({2, 3, 5}, ElementType::si8, std::vector<std::int8_t>(30)); },
       {3, 6}},
      {"dynamic rows", [](QuantizedCall &c) { c.maxBoxNum = 4096; }, {1, -4096, 6}},
  };
  for (const AcceptedCall &accepted : cases) {
    QuantizedCall call;
    call.inputs = {oneCellBranch()};
    accepted.change(call);
    Tensor shaped;
    const LogicalResult configured = call.config(shaped);
    ASSERT_TRUE(configured.succeeded) << accepted.name << ": " << configured.message;
    EXPECT_EQ(shaped.getShape().vec(), accepted.shape) << accepted.name;
  }
}

// A branch of an empty extent has no cell for the kernel to read: the
// config refuses it as the kernel does, the output untouched; an extent not
// known yet is the kernel's to judge once known.
TEST(DetectionPostProcessQuantized, ConfigRefusesABranchWithoutCells) {
  struct Branches {
    const char *label;
    std::vector<std::vector<long>> shapes;
    bool refused;
  };
  const std::vector<Branches> cases = {
      {"batch 0", {{0, 2, 3, 5}}, true}, {"height 0", {{1, 0, 3, 5}}, true},
      {"width 0", {{1, 2, 0, 5}}, true}, {"second branch empty", {{1, 2, 3, 5}, {1, 0, 3, 5}}, true},
      {"cells", {{1, 2, 3, 5}}, false},  {"height not known yet", {{1, -2, 3, 5}}, false},
  };
  for (const Branches &c : cases) {
    QuantizedCall call;
    for (const std::vector<long> &shape : c.shapes)
      call.inputs.push_back(Tensor(shape, getStrides(shape, 1), ElementType::si8, 0, nullptr));
    const std::size_t branches = c.shapes.size();
    // Sizes each per-branch list for the number of branches, so the two-branch case reaches the
    // empty-extent check instead of failing on a list length.
    call.anchors.assign(4 * branches, 16);
    call.anchorNums.assign(branches, 1);
    call.classIdxOffset.assign(branches, 0);
    call.clipToImage.assign(branches, 0);
    call.imageStrides.assign(2 * branches, 8);
    Tensor shaped;
    const LogicalResult configured = call.config(shaped);
    EXPECT_EQ(configured.message, c.refused ? "inputs should hold data" : "") << c.label;
    EXPECT_EQ(shaped.rank, c.refused ? 0 : 3) << c.label;
    // The accepted cases stop here: their tensors have no storage to run on, and one has a height
    // that is still unknown.
    if (!c.refused)
      continue;
    Tensor fout = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
    // The kernel gets allocated tensors of the same shapes, so its refusal comes from the empty
    // extent and not from a null storage pointer.
    std::vector<Tensor> held;
    for (const std::vector<long> &shape : c.shapes)
      held.push_back(allocateContiguousTensor(shape, ElementType::si8));
    call.inputs = held;
    EXPECT_EQ(call.run(fout).message, "inputs should hold data") << c.label << " (the kernel)";
  }
}

// An image size derived from a stride near the 64-bit end wraps like the
// decoding that reads it, instead of overflowing.
TEST(DetectionPostProcessQuantized, DerivedImageSizeFromAHugeStrideWraps) {
  QuantizedCall call;
  call.inputs = {oneCellBranch()};
  // The -1 asks for the image size to be derived from grid and stride. Two rows or three columns
  // times 2^63 - 1 both leave the signed 64-bit range, so the product has to wrap by unsigned
  // arithmetic; signed overflow would be undefined behaviour.
  call.imageSize = {-1, 200};
  call.imageStrides = {std::numeric_limits<std::int64_t>::max(), 8};
  // Clipping is switched on so that the derived size is really put to use.
  call.clipToImage = {1};
  Tensor fout = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
  const LogicalResult result = call.run(fout);
  // Only completion is checked, as the wrapped size gives no meaningful corner to compare.
  ASSERT_TRUE(result.succeeded) << result.message;
}

TEST(DetectionPostProcessQuantized, DerivedImageSizeClipsAndDynamicRowsCount) {
  QuantizedCall call;
  // A cell at (0, 0) pushed far right: clipped by the derived width 8 * 3 = 24 pixels.
  std::vector<std::int8_t> values(30, 0);
  for (int cell = 0; cell < 6; ++cell)
    values[static_cast<std::size_t>(cell * 5 + 4)] = -128;
  // The largest int8 value as the first delta of cell (0, 0) pushes the box right; values[4] then
  // gives that cell the only score above the threshold.
  values[0] = 127;
  values[4] = 5;
  call.inputs = {makeTensor<std::int8_t>({1, 2, 3, 5}, ElementType::si8, values)};
  call.clipToImage = {1};
  // With -1 in the first slot the 480 beside it is not used: a width of 480 would allow x up to
  // (480 - 1) * 4 = 1916 instead of 92.
  call.imageSize = {-1, 480};
  call.maxBoxNum = 4096;
  // The buffer must have room for all 4096 rows, because the number found is not known beforehand.
  // The kernel then shrinks the shape to the rows it filled, here one, so readElements returns six
  // values.
  Tensor fout = allocateContiguousTensor({1, 4096, 6}, ElementType::si16);
  ASSERT_TRUE(call.run(fout).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{1, 1, 6}));
  const std::vector<std::int16_t> row = readElements<std::int16_t>(fout);
  ASSERT_EQ(row.size(), 6u);
  // x is bounded by (24 - 1) * 4 = 92, y by (16 - 1) * 4 = 60.
  EXPECT_EQ(row[2], 92);
  EXPECT_LE(row[3], 60);
}

} // namespace
} // namespace kxtl::korvane

namespace kxtl::korvane {
namespace {

// Both forms get identical arguments, the seed of 77 included, so their shapes and rows can be
// compared directly.
TEST(DetectionPostProcessQuantized, FixedArityFormsEqualTheListForm) {
  // Three branches, each with a box at a different cell and score.
  std::vector<Tensor> branches;
  for (int b = 0; b < 3; ++b) {
    std::vector<std::int8_t> values(30, 0);
    for (int cell = 0; cell < 6; ++cell)
      values[static_cast<std::size_t>(cell * 5 + 4)] = static_cast<std::int8_t>(cell == b + 2 ? 20 + b : -128);
    branches.push_back(kxtl::test::makeTensor<std::int8_t>({1, 2, 3, 5}, ElementType::si8, values));
  }
  const std::vector<std::int64_t> anchors = {64, 64, 16, 16, 32, 32, 8, 8, 48, 48, 4, 4};
  const std::vector<std::int64_t> ones = {1, 1, 1};
  const std::vector<std::int64_t> offsets = {0, 10, 20};
  const std::vector<std::int64_t> clips = {0, 1, 0};
  const std::vector<std::int64_t> strides = {8, 8, 16, 16, 4, 4};
  const std::vector<std::int64_t> size = {100, 200};
  Tensor listShape;
  // Four rows are asked for but only three boxes exist, so the last row must be padding.
  ASSERT_TRUE(DetectionPostProcessQuantizedConfig(listShape, branches, anchors, ones, 0, 128, 0, offsets, 77, clips,
                                                  strides, size, 5, 4).succeeded);
  Tensor formShape;
  ASSERT_TRUE(DppQuantized3Config(formShape, branches[0], branches[1], branches[2], anchors, ones, 0, 128, 0, offsets,
                                  77, clips, strides, size, 5, 4).succeeded);
  EXPECT_EQ(formShape.getShape().vec(), listShape.getShape().vec());
  Tensor listOut = allocateContiguousTensor({1, 4, 6}, ElementType::si16);
  Tensor formOut = allocateContiguousTensor({1, 4, 6}, ElementType::si16);
  ASSERT_TRUE(DetectionPostProcessQuantized(listOut, branches, anchors, ones, 0, 128, 0, offsets, 77, clips, strides,
                                            size, 5, 4).succeeded);
  ASSERT_TRUE(DppQuantized3(formOut, branches[0], branches[1], branches[2], anchors, ones, 0, 128, 0, offsets, 77,
                            clips, strides, size, 5, 4).succeeded);
  const std::vector<std::int16_t> rows = kxtl::test::readElements<std::int16_t>(listOut);
  EXPECT_EQ(kxtl::test::readElements<std::int16_t>(formOut), rows);
  // Ranked by score: branch 2 (22, class 20), branch 1 (21, class 10), branch 0 (20, class 0), then padding.
  EXPECT_EQ((std::vector<int>{rows[4], rows[5], rows[10], rows[11], rows[16], rows[17], rows[18]}),
            (std::vector<int>{22, 20, 21, 10, 20, 0, -1}));
}

} // namespace
} // namespace kxtl::korvane
