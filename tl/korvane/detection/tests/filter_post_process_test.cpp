/*
 * Checks that FilterPostProcess turns packed detection branches into rows of four box coordinates,
 * score and class, ranked by score and padded up to maxBoxNum, and that its config predicts shape
 * and refusals. FppCall bundles the arguments of one call, so a test changes just the fields it is
 * about and then goes through config, run or rows. Branch buffers are built byte by byte, with the
 * expected rows written out as numbers. Refusal tests apply small mutations to a valid call and
 * compare message and output. The last tests hold the fixed-arity and registered forms to the
 * results of the list form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection.h"
#include "packed_filter_fixture.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::korvane::test::PackedBytes;
using kxtl::korvane::test::packedFiller;
using kxtl::test::readElements;

// Positions in filterParams.
constexpr std::size_t fppTestThreshold = 0;
// The positions follow the order listed at FppCall::filterParams; margin (2) and deltaShift (4)
// are not varied here and have no constant.
constexpr std::size_t fppTestNmsThreshold = 1;
constexpr std::size_t fppTestSeed = 3;
constexpr std::size_t fppTestDataOffset = 5;
constexpr std::size_t fppTestMaxBoxNum = 6;
// The last position, so popping one value from filterParams removes this entry.
constexpr std::size_t fppTestInputRank = 7;

// What an unused output row holds: -1 for the four coordinates, 0 for score and class.
const std::vector<std::int16_t> fppPaddingRow = {-1, -1, -1, -1, 0, 0};

// One item of one anchor in a branch of 16-byte alignment: the item at
// byte 16, h and w at 20 and 22, the deltas at 24 and the scores from 28
// (with two classes, 6 channel bytes and a 32-byte buffer).
PackedBytes oneItemBranch(std::int16_t h, std::int16_t w, const std::vector<std::int8_t> &deltas,
                          const std::vector<std::int8_t> &scores) {
  // Rounds the 8 leading bytes, 4 deltas and the scores up to a multiple of 16. Two scores give 14
  // and so 16 bytes; eleven give 23 and so 32.
  const std::size_t rowBytes = (8 + 4 + scores.size() + 15) / 16 * 16;
  PackedBytes packed(16 + rowBytes, 1);
  // The item's first four bytes, its max index and max value, are left as filler: the expected
  // rows do not depend on them.
  packed.put16(20, h);
  packed.put16(22, w);
  packed.put8s(24, deltas);
  packed.put8s(28, scores);
  return packed;
}

// All arguments of one call; the defaults describe one such branch with
// anchor (64, 64, 16, 16).
struct FppCall {
  std::vector<Tensor> inputs = {oneItemBranch(1, 2, {0, 0, 0, 0}, {4, 1}).tensor()};
  // Four values per anchor, in one table that the branches consume in turn, anchorNums[i] anchors
  // for branch i.
  std::vector<std::int64_t> anchors = {64, 64, 16, 16};
  std::vector<std::int64_t> anchorNums = {1};
  std::vector<std::int64_t> classIdxOffset = {0};
  std::vector<std::int64_t> clipToImage = {0};
  // Two values per branch, unlike the lists that hold one.
  std::vector<std::int64_t> imageStrides = {8, 8};
  std::vector<std::int64_t> imageSize = {100, 100};
  // Channel bytes of one item over all anchors of the branch: each anchor takes 4 deltas plus one
  // score per class, here 4 + 2 = 6.
  std::vector<std::int64_t> channelNums = {6};
  // threshold, nms threshold, margin, seed, deltaShift, dataOffset, maxBoxNum, inputRank
  std::vector<std::int64_t> filterParams = {0, 128, 0, 12345, 5, 0, 3, 4};

  // Shares its argument list with run, so a mutated call reaches both functions in the same state.
  LogicalResult config(Tensor &fout) const {
    return FilterPostProcessConfig(fout, inputs, anchors, anchorNums, classIdxOffset, clipToImage, imageStrides,
                                   imageSize, channelNums, filterParams);
  }
  LogicalResult run(Tensor &fout) const {
    return FilterPostProcess(fout, inputs, anchors, anchorNums, classIdxOffset, clipToImage, imageStrides, imageSize,
                             channelNums, filterParams);
  }
  // The rows of a run into a fresh [1, maxBoxNum, 6] output.
  std::vector<std::int16_t> rows() const {
    // This shape fits inputRank 4; a test that changes the rank has to allocate its own output.
    Tensor fout = allocateContiguousTensor({1, filterParams[fppTestMaxBoxNum], 6}, ElementType::si16);
    const LogicalResult result = run(fout);
    EXPECT_TRUE(result.succeeded) << result.message;
    return readElements<std::int16_t>(fout);
  }
};

std::vector<std::int16_t> joinFppRows(const std::vector<std::vector<std::int16_t>> &rows) {
  std::vector<std::int16_t> joined;
  for (const auto &row : rows)
    joined.insert(joined.end(), row.begin(), row.end());
  return joined;
}

// A refused run reports message and leaves its output as it was.
void expectRefusedRun(const FppCall &call, const std::string &message) {
  Tensor fout = allocateContiguousTensor({1, 3, 6}, ElementType::si16);
  std::fill_n(static_cast<unsigned char *>(fout.storage->data), fout.storage->size, 0x33);
  const LogicalResult ran = call.run(fout);
  EXPECT_FALSE(ran.succeeded) << message;
  EXPECT_EQ(ran.message, message);
  EXPECT_EQ(readElements<std::int16_t>(fout), std::vector<std::int16_t>(18, 0x3333)) << message;
}

// The output has one dimension fewer than inputRank: boxes and 6 values at the end, ones in front,
// so rank 12 gives 9 ones. At 4096 boxes the extent turns negative, a bound instead of a fixed
// size.
TEST(FilterPostProcess, ConfigShapesTheOutput) {
  struct Shaping {
    std::int64_t maxBoxNum;
    std::int64_t inputRank;
    std::vector<long> shape;
  };
  for (const Shaping &shaping : std::vector<Shaping>{{100, 4, {1, 100, 6}},
                                                     {4096, 4, {1, -4096, 6}},
                                                     {7, 3, {7, 6}},
                                                     {1, 12, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6}}}) {
    FppCall call;
    call.filterParams[fppTestMaxBoxNum] = shaping.maxBoxNum;
    call.filterParams[fppTestInputRank] = shaping.inputRank;
    Tensor fout;
    ASSERT_TRUE(call.config(fout).succeeded) << shaping.inputRank;
    EXPECT_EQ(fout.getShape().vec(), shaping.shape);
    EXPECT_EQ(fout.type, ElementType::si16);
  }
}

// The zero-delta row fits a centre of 4 * stride * cell + anchor offset: 4 * 8 * 2 + 16 = 80
// across and 4 * 8 * 1 + 16 = 48 down. The sides lie 64 / 2 - 2 = 30 away, which gives 50, 18,
// 110, 78.
TEST(FilterPostProcess, DecodesWorkedBoxes) {
  struct WorkedBox {
    std::string name;
    std::int64_t clip;
    std::int16_t h, w;
    std::vector<std::int8_t> deltas;
    std::vector<std::int16_t> row;
  };
  // With deltaShift 5 a delta of -64 means -64 / 32 = -2 anchor widths, which moves the centre
  // from 16 to 16 - 128 = -112 and the sides to -142 and -82. Clipping brings both to 0, and the
  // row is still kept although its width is gone, while a box that is empty from its deltas is
  // dropped.
  const std::vector<WorkedBox> cases = {
      {"zero deltas", 0, 1, 2, {0, 0, 0, 0}, {50, 18, 110, 78, 4, 0}},
      {"pushed left, saturated", 0, 0, 0, {-64, 0, 0, 0}, {-142, -14, -82, 46, 4, 0}},
      {"pushed left, clipped", 1, 0, 0, {-64, 0, 0, 0}, {0, 0, 0, 46, 4, 0}},
      // exp(-128 / 32) shrinks the box below nothing: no candidate.
      {"empty width", 0, 1, 2, {0, 0, -128, 0}, fppPaddingRow},
  };
  for (const WorkedBox &worked : cases) {
    FppCall call;
    call.inputs = {oneItemBranch(worked.h, worked.w, worked.deltas, {4, 1}).tensor()};
    call.clipToImage = {worked.clip};
    // One row more than there are items, so every case also shows the padding.
    call.filterParams[fppTestMaxBoxNum] = 2;
    EXPECT_EQ(call.rows(), joinFppRows({worked.row, fppPaddingRow})) << worked.name;
  }
}

// The first of equal scores wins, and a score equal to the threshold passes, also a negative one.
// A rejected item shows as the 0, 0 of a padding row.
TEST(FilterPostProcess, BestClassAndThreshold) {
  struct ClassChoice {
    std::vector<std::int8_t> scores;
    std::int64_t threshold;
    std::int64_t classOffset;
    std::vector<std::int16_t> scoreAndClass;
  };
  // The best class is 10 and the offset 250, but the row reports 260 - 256 = 4: the class is kept
  // in 8 bits.
  std::vector<std::int8_t> eleven(11, 0);
  eleven[10] = 3;
  const std::vector<ClassChoice> cases = {
      {{5, 9, 9}, 9, 0, {9, 1}},
      {{5, 9, 9}, 10, 0, {0, 0}},
      {eleven, 0, 250, {3, 4}},
      {{-3}, -3, 0, {-3, 0}},
  };
  for (const ClassChoice &choice : cases) {
    FppCall call;
    call.inputs = {oneItemBranch(1, 2, {0, 0, 0, 0}, choice.scores).tensor()};
    // Must follow the number of scores, as the kernel derives the classes per anchor from the
    // channel count.
    call.channelNums = {4 + static_cast<std::int64_t>(choice.scores.size())};
    call.classIdxOffset = {choice.classOffset};
    call.filterParams[fppTestThreshold] = choice.threshold;
    call.filterParams[fppTestMaxBoxNum] = 1;
    const std::vector<std::int16_t> row = call.rows();
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ((std::vector<std::int16_t>{row[4], row[5]}), choice.scoreAndClass) << int{choice.scores[0]};
  }
}

// Two anchors of 6 channel bytes each, two items. Anchor 0 scores -128
// everywhere; anchor 1's deltas are zero and its scores are (3, 7) for the
// item at (0, 0) and (9, 2) for the item at (1, 2).
PackedBytes twoAnchorBranch(std::size_t firstItem, std::size_t rowBytes, std::size_t anchor1Block) {
  PackedBytes packed(firstItem + 2 * rowBytes, 2);
  const std::int16_t cells[2][2] = {{0, 0}, {1, 2}};
  const std::vector<std::int8_t> scores[2] = {{3, 7}, {9, 2}};
  for (std::size_t r = 0; r < 2; ++r) {
    const std::size_t item = firstItem + r * rowBytes;
    packed.put16(item + 4, cells[r][0]);
    packed.put16(item + 6, cells[r][1]);
    // The two bytes before anchor 1's block are anchor 0's scores. At -128 they stay below the
    // threshold of 0, so the filler in anchor 0's deltas never shows in a row.
    packed.put8s(item + anchor1Block - 2, {-128, -128});
    packed.put8s(item + anchor1Block, {0, 0, 0, 0});
    packed.put8s(item + anchor1Block + 4, scores[r]);
  }
  return packed;
}

// Both layouts hold the same items, so the rows must match. An offset of 0 goes with a 16-byte
// header and 32-byte rows, an offset of 4 with 64 bytes for each.
TEST(FilterPostProcess, ReadsItemRowsWhereTheLayoutPutsThem) {
  struct RowLayout {
    std::int64_t dataOffset;
    std::size_t firstItem;
    std::size_t rowBytes;
    std::size_t anchor1Block;
  };
  for (const RowLayout &layout : std::vector<RowLayout>{{0, 16, 32, 14}, {4, 64, 64, 18}}) {
    FppCall call;
    call.inputs = {twoAnchorBranch(layout.firstItem, layout.rowBytes, layout.anchor1Block).tensor()};
    call.anchors = {32, 32, 0, 0, 64, 64, 16, 16};
    call.anchorNums = {2};
    call.channelNums = {12};
    call.filterParams[fppTestDataOffset] = layout.dataOffset;
    // The item at (1, 2) is stored second but comes first with 9 against 7. Its best class is 0
    // and that of the other item is 1.
    EXPECT_EQ(call.rows(), joinFppRows({{50, 18, 110, 78, 9, 0}, {-14, -14, 46, 46, 7, 1}, fppPaddingRow}))
        << "dataOffset " << layout.dataOffset;
  }
}

// All four candidates score 5, so only the tie order decides: both items of anchor 0, then both of
// anchor 1. The sizes tell the anchors apart, as 32 gives half sides of 14 and 64 gives 30.
TEST(FilterPostProcess, EqualScoresRankByAnchorThenItem) {
  PackedBytes packed(16 + 2 * 32, 2);
  const std::int16_t cells[2][2] = {{0, 0}, {1, 2}};
  for (std::size_t r = 0; r < 2; ++r) {
    const std::size_t item = 16 + r * 32;
    packed.put16(item + 4, cells[r][0]);
    packed.put16(item + 6, cells[r][1]);
    // Two blocks of four zero deltas and two equal scores, one block per anchor; the equal scores
    // also make class 0 win.
    packed.put8s(item + 8, {0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 5, 5});
  }
  FppCall call;
  call.inputs = {packed.tensor()};
  call.anchors = {32, 32, 0, 0, 64, 64, 16, 16};
  call.anchorNums = {2};
  call.channelNums = {12};
  // Above 256 nothing is ever suppressed.
  call.filterParams[fppTestNmsThreshold] = 1000;
  call.filterParams[fppTestMaxBoxNum] = 4;
  EXPECT_EQ(call.rows(), joinFppRows({{-14, -14, 14, 14, 5, 0},
                                   {50, 18, 78, 46, 5, 0},
                                   {-14, -14, 46, 46, 5, 0},
                                   {50, 18, 110, 78, 5, 0}}));
}

// The third branch must use the second anchor, 64 wide. If the branch without items did not move
// on in the anchor table, the box would come from the 32-wide anchor and read 50, 18, 78, 46.
TEST(FilterPostProcess, BranchesWithoutItemsOrAnchorsGiveNothing) {
  FppCall call;
  // No items; its anchor still counts for the branches after it.
  const PackedBytes empty(16, 0);
  // Items but no anchors (and no channels to divide among them).
  PackedBytes anchorless(32, 1);
  anchorless.put16(20, 0);
  anchorless.put16(22, 0);
  call.inputs = {empty.tensor(), anchorless.tensor(), oneItemBranch(1, 2, {0, 0, 0, 0}, {4, 1}).tensor()};
  call.anchors = {32, 32, 0, 0, 64, 64, 16, 16};
  call.anchorNums = {1, 0, 1};
  call.classIdxOffset = {0, 0, 0};
  call.clipToImage = {0, 0, 0};
  call.imageStrides = {8, 8, 8, 8, 8, 8};
  call.channelNums = {6, 0, 6};
  call.filterParams[fppTestMaxBoxNum] = 2;
  EXPECT_EQ(call.rows(), joinFppRows({{50, 18, 110, 78, 4, 0}, fppPaddingRow}));
}

// An empty list of branches is valid. At 3 boxes the extent is fixed and the output is filled with
// padding; at 4096 it is dynamic, so it shrinks to 0 rows instead.
TEST(FilterPostProcess, NoBranchesPadsOrEmptiesTheOutput) {
  FppCall call;
  call.inputs = {};
  call.anchors = {};
  call.anchorNums = {};
  call.classIdxOffset = {};
  call.clipToImage = {};
  call.imageStrides = {};
  call.channelNums = {};
  Tensor shaped;
  ASSERT_TRUE(call.config(shaped).succeeded);
  EXPECT_EQ(call.rows(), joinFppRows({fppPaddingRow, fppPaddingRow, fppPaddingRow}));

  call.filterParams[fppTestMaxBoxNum] = 4096;
  Tensor fout = allocateContiguousTensor({1, 4096, 6}, ElementType::si16);
  ASSERT_TRUE(call.run(fout).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{1, 0, 6}));
}

TEST(FilterPostProcess, ChecksInOrder) {
  // Case i applies faults i and after (the later ones first, so that fault
  // i stands) and expects fault i's message from the config and the kernel.
  struct Fault {
    // The kernel reports the same message unless kernelMessage is filled in. It differs in the
    // first two cases because the kernel tests the element type ahead of the parameter count and
    // with its own wording.
    std::string configMessage;
    void (*apply)(FppCall &);
    std::string kernelMessage;
  };
  // The order of the rows is the order of the checks. Popping filterParams has to stay first in
  // the table, thus applied last, because other faults write to positions up to 7. The 512 values
  // make 128 anchors, which is already refused.
  const std::vector<Fault> faults = {
      {"FilterPostProcess input param size error.", [](FppCall &c) { c.filterParams.pop_back(); },
       "Invalid element type, must be int8"},
      {"Invalid element type, should be int8 or int16",
       [](FppCall &c) { c.inputs[0] = allocateContiguousTensor({32}, ElementType::ui8); },
       "Invalid element type, must be int8"},
      {"Invalid seed value, must be between 1 and 65535", [](FppCall &c) { c.filterParams[fppTestSeed] = 0; }, ""},
      {"Anchor element numbers must be multiply of 4", [](FppCall &c) { c.anchors.pop_back(); }, ""},
      {"Number of Anchor table is not equal to number of inputs (branch)", [](FppCall &c) { c.anchorNums = {1, 1}; }, ""},
      {"Number of ClassIdxOffset is not equal to number of inputs (branch)", [](FppCall &c) { c.classIdxOffset = {}; }, ""},
      {"Number of imageStrides is not equal to number of inputs (branch)", [](FppCall &c) { c.imageStrides = {8}; }, ""},
      {"Anchor number exceeds maximum 128 limit", [](FppCall &c) { c.anchors.assign(512, 1); }, ""},
      {"Image size must be set in FilterPostprocess.", [](FppCall &c) { c.imageSize = {-1, 480}; }, ""},
      {"inputRank should be in range [3, 12], given 2", [](FppCall &c) { c.filterParams[fppTestInputRank] = 2; }, ""},
      {"maxBoxNum should be in range [1, 4096]., given 0", [](FppCall &c) { c.filterParams[fppTestMaxBoxNum] = 0; }, ""},
      {"dataOffset should not be negative, given -1", [](FppCall &c) { c.filterParams[fppTestDataOffset] = -1; }, ""},
      {"Number of clipToImage is not equal to number of inputs (branch)", [](FppCall &c) { c.clipToImage = {}; }, ""},
      {"Number of channelNums is not equal to number of inputs (branch)", [](FppCall &c) { c.channelNums = {}; }, ""},
      {"branch 0 has a negative anchor number -1", [](FppCall &c) { c.anchorNums = {-1}; }, ""},
      {"anchors hold 4 values, too few for the anchors of branch 0",
       [](FppCall &c) { c.anchors = {64, 64, 16, 16}; c.anchorNums = {2}; }, ""},
      {"branch 0 has 9 channels for 2 anchors, at least 5 per anchor needed",
       [](FppCall &c) { c.anchors.assign(8, 16); c.anchorNums = {2}; c.channelNums = {9}; }, ""},
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    FppCall call;
    // j > i is tested before the decrement, so the loop covers the last index down to i without
    // wrapping at 0.
    for (std::size_t j = faults.size(); j-- > i;)
      faults[j].apply(call);
    const std::string &expected = faults[i].configMessage;
    Tensor shaped;
    const LogicalResult configured = call.config(shaped);
    EXPECT_EQ(configured.message, expected);
    EXPECT_FALSE(configured.succeeded) << expected;
    // Rank 0 is that of a default Tensor, so the refused config has not set a shape.
    EXPECT_EQ(shaped.rank, 0) << expected;
    expectRefusedRun(call, faults[i].kernelMessage.empty() ? expected : faults[i].kernelMessage);
  }
}

// One fault at a time, on both sides of each limit. 508 anchor values are 127 anchors and pass,
// and a third stride for a single branch is tolerated.
TEST(FilterPostProcess, BoundsThatTheConfigChecks) {
  struct Bound {
    void (*apply)(FppCall &);
    std::string message;
  };
  const std::vector<Bound> bounds = {
      {[](FppCall &c) { c.filterParams[fppTestSeed] = 65536; }, "Invalid seed value, must be between 1 and 65535"},
      {[](FppCall &c) { c.filterParams[fppTestSeed] = 1; }, ""},
      {[](FppCall &c) { c.filterParams[fppTestSeed] = 65535; }, ""},
      {[](FppCall &c) { c.anchors.assign(508, 1); }, ""},
      {[](FppCall &c) { c.anchors.assign(510, 1); }, "Anchor element numbers must be multiply of 4"},
      {[](FppCall &c) { c.imageStrides = {8, 8, 3}; }, ""},
      {[](FppCall &c) { c.imageSize = {100}; }, "Image size must be set in FilterPostprocess."},
      {[](FppCall &c) { c.imageSize = {100, -1}; }, "Image size must be set in FilterPostprocess."},
      {[](FppCall &c) { c.filterParams[fppTestInputRank] = 13; }, "inputRank should be in range [3, 12], given 13"},
      {[](FppCall &c) { c.filterParams[fppTestMaxBoxNum] = 4097; }, "maxBoxNum should be in range [1, 4096]., given 4097"},
      // Its own rule admits si16 branches, which its kernel cannot read.
      {[](FppCall &c) { c.inputs[0] = allocateContiguousTensor({16}, ElementType::si16); },
       "Invalid element type, must be int8"},
      // A branch of an extent not known yet may hold up to its bound.
      {[](FppCall &c) { c.inputs[0] = Tensor({-16}, {1}, ElementType::si8, 0, nullptr); }, ""},
      {[](FppCall &c) { c.inputs[0] = Tensor({-15}, {1}, ElementType::si8, 0, nullptr); },
       "fin0 holds 15 bytes, fewer than its 16-byte header"},
      {[](FppCall &c) { c.inputs[0] = Tensor({2, 0, 16}, {32, 16, 1}, ElementType::si8, 0, nullptr); },
       "fin0 holds 0 bytes, fewer than its 16-byte header"},
      {[](FppCall &c) {
         c.filterParams[fppTestDataOffset] = 4;
         // The bytes held are the span from first to last element, gaps included: 3 * 8 + 3 * 1 +
         // 1 = 28, not the 16 elements. With a dataOffset of 4 the header takes 64.
         c.inputs[0] = Tensor({4, 4}, {8, 1}, ElementType::si8, 0, nullptr);
       },
       "fin0 holds 28 bytes, fewer than its 64-byte header"},
  };
  for (const Bound &bound : bounds) {
    FppCall call;
    bound.apply(call);
    Tensor shaped;
    const LogicalResult configured = call.config(shaped);
    EXPECT_EQ(configured.succeeded, bound.message.empty()) << bound.message;
    EXPECT_EQ(configured.message, bound.message);
  }
}

// What the shapes show, the config refuses as its kernel does; what only
// the header's count shows, the kernel alone.
TEST(FilterPostProcess, KernelRefusesWhatTheBuffersCannotHold) {
  struct Refusal {
    std::string message;
    // True when shape and arguments are enough to see the fault. False when the config must
    // succeed and only the run refuses.
    bool configToo;
    void (*apply)(FppCall &);
  };
  // The header's count is read as an unsigned 32-bit number, so four bytes of -1 mean 4294967295
  // items. That count and the largest int64 channel number must both be refused as too large, not
  // wrap round to a size that fits.
  const std::vector<Refusal> refusals = {
      {"Invalid element type, must be int8", true,
       [](FppCall &c) { c.inputs[0] = allocateContiguousTensor({16}, ElementType::si16); }},
      {"Storage offset of filter's output should be 0", true,
       [](FppCall &c) { c.inputs[0] = kxtl::test::makeView(c.inputs[0], {31}, {1}, 1); }},
      {"fin0 holds 8 bytes, fewer than its 16-byte header", true,
       [](FppCall &c) { c.inputs[0] = PackedBytes(8, 0).tensor(); }},
      {"fin0 holds 0 bytes, fewer than its 16-byte header", true,
       [](FppCall &c) { c.inputs[0] = allocateContiguousTensor({0}, ElementType::si8); }},
      // Every element of a stride-0 view is the same byte.
      {"fin0 holds 1 bytes, fewer than its 16-byte header", true,
       [](FppCall &c) { c.inputs[0] = kxtl::test::makeView(c.inputs[0], {1L << 40}, {0}, 0); }},
      {"fin0 holds 32 bytes, fewer than its 64-byte header", true,
       [](FppCall &c) { c.filterParams[fppTestDataOffset] = 4; }},
      {"fin0 holds 32 bytes, too few for 2 items of 6 channel bytes", false,
       [](FppCall &c) { c.inputs[0].getMutableData<std::int8_t>()[0] = 2; }},
      {"fin0 holds 32 bytes, too few for 4294967295 items of 6 channel bytes", false,
       [](FppCall &c) { std::fill_n(c.inputs[0].getMutableData<std::int8_t>().data(), 4, -1); }},
      {"fin0 holds 32 bytes, too few for 1 items of 9223372036854775807 channel bytes", false,
       [](FppCall &c) { c.channelNums = {std::numeric_limits<std::int64_t>::max()}; }},
      // A later branch fails after the first has given its candidates.
      {"Storage offset of filter's output should be 0", true,
       [](FppCall &c) {
         // The second branch starts at byte 1 of the first one's storage. The lists below grow to
         // two entries as well, or a size check would fail ahead of the offset check.
         c.inputs.push_back(kxtl::test::makeView(c.inputs[0], {31}, {1}, 1));
         c.anchors = {64, 64, 16, 16, 64, 64, 16, 16};
         c.anchorNums = {1, 1};
         c.classIdxOffset = {0, 0};
         c.clipToImage = {0, 0};
         c.imageStrides = {8, 8, 8, 8};
         c.channelNums = {6, 6};
       }},
  };
  for (const Refusal &refusal : refusals) {
    FppCall call;
    refusal.apply(call);
    Tensor shaped;
    EXPECT_EQ(call.config(shaped).message, refusal.configToo ? refusal.message : "") << refusal.message;
    // Rank 3 is the [1, 3, 6] output of a config that accepted the call.
    EXPECT_EQ(shaped.rank, refusal.configToo ? 0 : 3) << refusal.message;
    expectRefusedRun(call, refusal.message);
  }
}

// FPP3 takes its three branches as separate arguments and must give the same shape, type and rows
// as the list. The branches differ in score, class offset, stride and clipping, so swapping two of
// them would change the result.
TEST(FilterPostProcess, FixedArityFormsEqualTheListForm) {
  FppCall call;
  call.inputs = {oneItemBranch(1, 2, {0, 0, 0, 0}, {4, 1}).tensor(), oneItemBranch(0, 0, {-64, 0, 0, 0}, {2, 9}).tensor(),
                 oneItemBranch(3, 1, {5, -5, 3, 2}, {7, 6}).tensor()};
  call.anchors = {64, 64, 16, 16, 32, 32, 8, 8, 48, 48, 4, 4};
  call.anchorNums = {1, 1, 1};
  call.classIdxOffset = {0, 10, 20};
  call.clipToImage = {0, 1, 0};
  call.imageStrides = {8, 8, 16, 16, 4, 4};
  call.channelNums = {6, 6, 6};
  call.filterParams[fppTestMaxBoxNum] = 4;
  const auto &c = call;
  Tensor listShape;
  Tensor formShape;
  ASSERT_TRUE(call.config(listShape).succeeded);
  ASSERT_TRUE(FPP3Config(formShape, c.inputs[0], c.inputs[1], c.inputs[2], c.anchors, c.anchorNums, c.classIdxOffset,
                         c.clipToImage, c.imageStrides, c.imageSize, c.channelNums, c.filterParams).succeeded);
  EXPECT_EQ(formShape.getShape().vec(), listShape.getShape().vec());
  EXPECT_EQ(formShape.type, listShape.type);
  Tensor formOut = allocateContiguousTensor({1, 4, 6}, ElementType::si16);
  ASSERT_TRUE(FPP3(formOut, c.inputs[0], c.inputs[1], c.inputs[2], c.anchors, c.anchorNums, c.classIdxOffset,
                   c.clipToImage, c.imageStrides, c.imageSize, c.channelNums, c.filterParams).succeeded);
  const std::vector<std::int16_t> rows = call.rows();
  EXPECT_EQ(readElements<std::int16_t>(formOut), rows);
  // Ranked by score: branch 1 (9, class 11), branch 2 (7, class 20), branch 0 (4, class 0), then padding.
  EXPECT_EQ((std::vector<int>{rows[4], rows[5], rows[10], rows[11], rows[16], rows[17], rows[18]}),
            (std::vector<int>{9, 11, 7, 20, 4, 0, -1}));
}

// The kernel reads its input's bytes as they lie, gaps between its
// elements included: an output over those bytes has the kernel read a copy
// of the whole span, not of the elements packed together.
TEST(FilterPostProcess, AnOutputOverAStridedInputGivesTheRowsOfOneApart) {
  const FppCall call;
  // The reference rows, from an output with storage of its own.
  const std::vector<std::int16_t> apart = call.rows();
  const std::vector<std::uint8_t> bytes = oneItemBranch(1, 2, {0, 0, 0, 0}, {4, 1}).bytes;
  // 3 rows of 6 int16 values, 36 bytes when packed.
  const long outBytes = 3 * 6 * 2;
  struct Placing {
    const char *name;
    long inputStride;
    long outputOffset;
    std::vector<long> outputStrides;
  };
  // Every second byte an element, the output packed after the branch's bytes
  // and over elements; every fourth byte an element, the output's values
  // in the gaps between them.
  for (const Placing &placing : std::vector<Placing>{{"over elements", 2, 32, {36, 12, 2}},
                                                     {"in the gaps", 4, 34, {72, 24, 4}}}) {
    SCOPED_TRACE(placing.name);
    // The branch takes bytes 0 to 31 and the output follows: 32 + 36 = 68 bytes when packed, 32 +
    // 72 = 104 when spread out.
    const long size = 32 + placing.outputStrides[0];
    Tensor buffer = allocateContiguousTensor({size}, ElementType::ui8);
    auto *data = static_cast<std::uint8_t *>(buffer.storage->data);
    std::fill_n(data, size, packedFiller);
    // The branch's bytes lie side by side although the input tensor calls only every second or
    // fourth one an element. A copy of the elements alone would lose most of the header and the
    // item.
    std::copy(bytes.begin(), bytes.end(), data);
    FppCall over = call;
    // As many elements as the buffer has room for: 67 / 2 + 1 = 34 at stride 2 and 103 / 4 + 1 =
    // 26 at stride 4. This makes the input span reach over the output.
    over.inputs = {Tensor({(size - 1) / placing.inputStride + 1}, {placing.inputStride}, ElementType::si8, 0,
                          buffer.storage)};
    Tensor fout({1, 3, 6}, placing.outputStrides, ElementType::si16, placing.outputOffset, buffer.storage);
    // Guards the test's own numbers: the last of the 18 values must end inside the buffer. In the
    // gaps it ends at 34 + 17 * 4 + 2 = 104, exactly the size.
    ASSERT_LE(placing.outputOffset + (outBytes / 2 - 1) * placing.outputStrides[2] + 2, size);
    const LogicalResult ran = over.run(fout);
    ASSERT_TRUE(ran.succeeded) << ran.message;
    EXPECT_EQ(readElements<std::int16_t>(fout), apart);
  }
}

// Both registered names share the eight integer lists and differ in how the branch arrives: as a
// plain tensor for FPP1, as a tensor list of one for FilterPostProcess.
TEST(RegisteredDetectionKernels, FilterPostProcessFormsByName) {
  const FppCall call;
  std::vector<std::uint8_t> bytes = oneItemBranch(1, 2, {0, 0, 0, 0}, {4, 1}).bytes;
  host::HostArray branch = host::HostArray::of<std::uint8_t>(ElementType::si8, {32}, bytes);
  std::vector<host::Value> lists;
  // The order is that of the kernel's parameters, since the host values are matched by position.
  for (const std::vector<std::int64_t> *list : {&call.anchors, &call.anchorNums, &call.classIdxOffset,
                                                &call.clipToImage, &call.imageStrides, &call.imageSize,
                                                &call.channelNums, &call.filterParams})
    lists.push_back(host::array(ude::TypeTag::Int64Array, *list));
  // One decoded box and two rows of padding, because the default maxBoxNum is 3.
  const std::vector<std::int16_t> expected = joinFppRows({{50, 18, 110, 78, 4, 0}, fppPaddingRow, fppPaddingRow});

  std::vector<host::Value> single = {branch.value()};
  single.insert(single.end(), lists.begin(), lists.end());
  EXPECT_EQ(host::runRegistered("korvane::FPP1", single).elements<std::int16_t>(), expected);

  const std::vector<host::Value> records = {branch.value()};
  std::vector<host::Value> listed = {host::tensorList(records.data(), records.size())};
  listed.insert(listed.end(), lists.begin(), lists.end());
  EXPECT_EQ(host::runRegistered("korvane::FilterPostProcess", listed).elements<std::int16_t>(), expected);
}

} // namespace
} // namespace kxtl::korvane
