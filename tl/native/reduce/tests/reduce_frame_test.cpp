// The axis-reduction frame: what the callback receives, where its results
// land, and the checks made before it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/reduce.h"
#include "reduce/reduce_frame.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using test::makeTensor;
using test::readElements;

// Each element holds its own flat index, so a value in a result tells which position of fin it
// came from. The values stay small enough for float to hold them exactly.
Tensor iota(std::vector<long> shape) { return kxtl::test::makeIota<float>(shape, ET::f32); }

// Gives fout a known content before a call, so that a write where none should happen shows up.
Tensor filled(std::vector<long> shape, float value) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  for (float &element : tensor.getMutableData<float>())
    element = value;
  return tensor;
}

// What one callback call saw: the two views and the first row of fin.
struct Seen {
  // Stays 0 when the frame refuses its input, which is how the tests tell a refusal before the
  // callback from a failure inside it.
  int calls = 0;
  Tensor fout;
  Tensor fin;
  std::vector<float> firstRow;
};

// Sums each row into fout (c, 0), as a callback must, and records the views.
ReduceBody recordingSum(Seen &seen) {
  // Holds seen by reference, so the Seen object must outlive the returned body. In these tests
  // both belong to the same scope.
  return [&seen](Tensor &fout, const Tensor &fin) {
    ++seen.calls;
    seen.fout = fout;
    seen.fin = fin;
    // The views may be permuted or strided. A dense form lets the loop below reach element i of
    // row r at r * length + i.
    const Tensor finDense = toContiguous(fin);
    Tensor foutDense = toContiguous(fout);
    // The frame puts the reduced extent last, so the last extent is the row length; a rank-0 fin
    // counts as one row of one element.
    const long length = fin.rank > 0 ? fin.shape[fin.rank - 1] : 1;
    // The test on length avoids a division by zero for empty rows. For a {3, 8} view this gives 24
    // / 8 = 3 rows.
    const long rows = length > 0 ? static_cast<long>(finDense.getData<float>().size()) / length : 0;
    for (long r = 0; r < rows; ++r) {
      float sum = 0;
      for (long i = 0; i < length; ++i)
        sum += finDense.getData<float>()[r * length + i];
      foutDense.getMutableData<float>()[r] = sum;
      if (r == 0)
        seen.firstRow.assign(finDense.getData<float>().begin(), finDense.getData<float>().begin() + length);
    }
    // When fout was not dense, the sums so far sit in a separate buffer and must be carried back
    // through fout's own strides. Without this step the strided fout test would find its buffer
    // unchanged.
    fillIfNotSameView(fout, foutDense);
    return LogicalResult::success();
  };
}

// Turns the axis list into the pointer and count that reduceWithBody takes, so the cases can write
// their axes in braces.
LogicalResult frame(Tensor &fout, const Tensor &fin, std::vector<long> axes, bool keepDim, const ReduceBody &body) {
  return reduceWithBody(fout, fin, axes.data(), axes.size(), keepDim, body);
}

// Compares the storage handles and not the contents, so a copy with equal elements does not pass
// for the caller's tensor.
bool sameStorage(const Tensor &a, const Tensor &b) { return a.storage == b.storage; }

// With the reduced axis already last and kept, there is nothing to move: same storage, same
// strides, same shape. The sums are over runs of four, such as 0 + 1 + 2 + 3 = 6 and 4 + 5 + 6 + 7
// = 22.
TEST(ReduceFrame, LastAxisHandsOverTheCallersTensors) {
  const Tensor fin = iota({2, 3, 4});
  Tensor fout = allocateContiguousTensor({2, 3, 1}, ET::f32);
  Seen seen;
  ASSERT_TRUE(frame(fout, fin, {-1}, true, recordingSum(seen)).succeeded);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(sameStorage(seen.fin, fin));
  EXPECT_EQ(seen.fin.getStrides().vec(), fin.getStrides().vec());
  EXPECT_EQ(seen.fout.getShape().vec(), fout.getShape().vec());
  EXPECT_TRUE(sameStorage(seen.fout, fout));
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{6, 22, 38, 54, 70, 86}));
}

// The reduced axis moves to the end and the kept ones stay in order. This needs no copy, just a
// reordering of shape and strides, and fout gains a trailing axis of extent 1 to match.
TEST(ReduceFrame, OneInnerAxisIsAPermutedViewOfTheCallersStorage) {
  const Tensor fin = iota({2, 3, 4});
  Tensor fout = allocateContiguousTensor({2, 4}, ET::f32);
  Seen seen;
  ASSERT_TRUE(frame(fout, fin, {1}, false, recordingSum(seen)).succeeded);
  EXPECT_EQ(seen.fout.getShape().vec(), (std::vector<long>{2, 4, 1}));
  EXPECT_EQ(seen.fin.getShape().vec(), (std::vector<long>{2, 4, 3}));
  // Strides are in bytes. Dense floats of shape {2, 3, 4} have 48, 16, 4, and moving axis 1 last
  // gives 48, 4, 16.
  EXPECT_EQ(seen.fin.getStrides().vec(), (std::vector<long>{48, 4, 16}));
  EXPECT_TRUE(sameStorage(seen.fin, fin));
  EXPECT_TRUE(sameStorage(seen.fout, fout));
  // Stepping by 16 bytes is four floats, so the first row reads 0, 4, 8 and sums to 12.
  EXPECT_EQ(seen.firstRow, (std::vector<float>{0, 4, 8}));
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{12, 15, 18, 21, 48, 51, 54, 57}));
}

// Reduced axes 0 and 2 merge into one of 2 * 4 = 8 elements, with kept axis 1 before it. The list
// order decides how a row is walked: {0, 2} steps the last axis fastest and reads 0, 1, 2, 3, 12,
// while {2, 0} steps axis 0 fastest and reads 0, 12, 1, 13. A kernel that returns positions
// depends on this order; a sum does not.
TEST(ReduceFrame, SeveralAxesMergeInListOrderFirstListedOutermost) {
  struct Case {
    std::vector<long> axes;
    std::vector<float> firstRow;
  };
  // Rows of fin [2, 3, 4]: element (i0, i1, i2) holds i0 * 12 + i1 * 4 + i2.
  const std::vector<Case> cases = {
      {{0, 2}, {0, 1, 2, 3, 12, 13, 14, 15}},
      {{2, 0}, {0, 12, 1, 13, 2, 14, 3, 15}},
      {{-1, 0}, {0, 12, 1, 13, 2, 14, 3, 15}},
  };
  for (const Case &c : cases) {
    const Tensor fin = iota({2, 3, 4});
    Tensor fout = allocateContiguousTensor({1, 3, 1}, ET::f32);
    Seen seen;
    ASSERT_TRUE(frame(fout, fin, c.axes, true, recordingSum(seen)).succeeded);
    EXPECT_EQ(seen.fin.getShape().vec(), (std::vector<long>{3, 8}));
    EXPECT_EQ(seen.fout.getShape().vec(), (std::vector<long>{3, 1}));
    EXPECT_EQ(seen.firstRow, c.firstRow);
    // The same for each axis order. Row 0 adds to 60, and each later row holds eight elements that
    // are larger by 4, so it grows by 32.
    EXPECT_EQ(readElements<float>(fout), (std::vector<float>{60, 92, 124}));
  }
}

// Covers the way back from a merged reduction into an fout that is not dense.
TEST(ReduceFrame, ResultsReachAStridedFout) {
  const Tensor fin = iota({2, 3, 4});
  // fout [3] viewed with stride 8 over a buffer of six floats.
  Tensor buffer = filled({6}, -1);
  // A stride of 8 bytes skips every other float, so results belong at indices 0, 2 and 4, and the
  // -1 entries between them must survive.
  Tensor fout = kxtl::test::makeView(buffer, {3}, {8}, 0);
  Seen seen;
  ASSERT_TRUE(frame(fout, fin, {0, 2}, false, recordingSum(seen)).succeeded);
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{60, -1, 92, -1, 124, -1}));
}

// fout lacks the reduced axes whatever their order in the list: each is put
// back at its place in fin.
TEST(ReduceFrame, KeepDimFalseTakesTheAxesInAnyOrder) {
  // An empty message means success, and then the callback must have run once; with a message it
  // must not have run.
  struct Case {
    std::vector<long> finShape;
    std::vector<long> foutShape;
    std::vector<long> axes;
    std::string message;
  };
  // The negative pairs name the last two axes in both orders, so {5} has to become {5, 1, 1}
  // either way. In the last case one reduced axis of three should leave rank 2, and an fout of
  // rank 1 is refused.
  const std::vector<Case> cases = {
      {{2, 3, 4}, {3}, {0, 2}, ""},   {{2, 3, 4}, {3}, {2, 0}, ""},   {{5, 6, 7}, {5}, {-1, -2}, ""},
      {{5, 6, 7}, {5}, {-2, -1}, ""}, {{2, 3, 4}, {}, {0, 1, 2}, ""}, {{2, 3, 4}, {2}, {1}, "shape mismatch"},
  };
  for (const Case &c : cases) {
    const Tensor fin = iota(c.finShape);
    Tensor fout = allocateContiguousTensor(c.foutShape, ET::f32);
    Seen seen;
    const LogicalResult result = frame(fout, fin, c.axes, false, recordingSum(seen));
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(seen.calls, c.message.empty() ? 1 : 0);
  }
  // All axes into a rank-0 fout: the sum of all of fin.
  const Tensor fin = iota({2, 3, 4});
  Tensor scalar = allocateContiguousTensor({}, ET::f32);
  Seen seen;
  ASSERT_TRUE(frame(scalar, fin, {0, 1, 2}, false, recordingSum(seen)).succeeded);
  // The elements are 0 to 23, and 23 * 24 / 2 = 276.
  EXPECT_EQ(readElements<float>(scalar), (std::vector<float>{276}));
}

// With no axis to reduce, each element becomes a row of its own through an added trailing axis of
// extent 1. The sum of one element is that element, so fout must equal fin whatever keepDim says.
TEST(ReduceFrame, AnEmptyAxisListReducesNothing) {
  for (bool keepDim : {true, false}) {
    const Tensor fin = iota({2, 3});
    Tensor fout = allocateContiguousTensor({2, 3}, ET::f32);
    Seen seen;
    ASSERT_TRUE(frame(fout, fin, {}, keepDim, recordingSum(seen)).succeeded);
    EXPECT_EQ(seen.fin.getShape().vec(), (std::vector<long>{2, 3, 1}));
    EXPECT_EQ(readElements<float>(fout), readElements<float>(fin));
  }
  // At the highest rank there is no room for another axis.
  const std::vector<long> shape = {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
  const Tensor fin = iota(shape);
  Tensor fout = allocateContiguousTensor(shape, ET::f32);
  Seen seen;
  ASSERT_TRUE(frame(fout, fin, {}, true, recordingSum(seen)).succeeded);
  // Checks the values alone, not the shape of the views, since the frame has to form its rows in
  // another way here.
  EXPECT_EQ(readElements<float>(fout), readElements<float>(fin));
}

// The rank comparison comes first, then the axes, then the extents. keepDim true needs fout at
// fin's rank, and false needs it smaller by the number of axes.
TEST(ReduceFrame, ChecksInOrderBeforeTheCallback) {
  struct Case {
    std::vector<long> finShape;
    std::vector<long> foutShape;
    std::vector<long> axes;
    bool keepDim;
    std::string message;
  };
  // Messages quote an axis as the caller wrote it: in {1, 2, -2} the entry -2 means axis 1 again
  // and is reported as -2. The case {5, 1} against {5, 2} shows that a reduced axis of fout must
  // be 1 even where fin's own extent is 1.
  const std::vector<Case> cases = {
      {{2, 3, 4}, {2, 3}, {1}, true, "shape mismatch"},
      {{2, 3, 4}, {2, 3, 4}, {1}, false, "shape mismatch"},
      {{2, 3, 4}, {2, 1, 4}, {3}, true, "invalid reduce axis 3, finRank 3"},
      {{2, 3, 4}, {2, 1, 4}, {-4}, true, "invalid reduce axis -4, finRank 3"},
      {{2, 3, 4}, {2, 1, 1}, {1, 2, -2}, true, "repeated reduce axis -2"},
      {{2, 3, 4}, {4}, {1, -2}, false, "repeated reduce axis -2"},
      {{}, {}, {0}, true, "invalid reduce axis 0, finRank 0"},
      {{5, 3}, {4, 1}, {1}, true, "non reduced axis should identical to fin"},
      {{5, 3}, {5, 2}, {1}, true, "reduced axis should be 1"},
      {{5, 1}, {5, 2}, {1}, true, "reduced axis should be 1"},
      // Two views of one rank cannot be made.
      {{2, 3, 4}, {}, {0, 1, 2}, true, "shape mismatch"},
  };
  for (const Case &c : cases) {
    const Tensor fin = iota(c.finShape);
    Tensor fout = filled(c.foutShape, 7);
    // Taken before the call, so the check at the end can show that a refused reduction did not
    // write to fout.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    Seen seen;
    EXPECT_EQ(frame(fout, fin, c.axes, c.keepDim, recordingSum(seen)).message, c.message);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(test::storageBytes(fout), before);
  }
}

// The shape with its negative extents (no elements, as the casters pass them)
// made 0.
std::vector<long> emptied(std::vector<long> shape) {
  // Lets real storage be allocated for a shape whose extents could not be used as sizes.
  for (long &extent : shape)
    extent = extent < 0 ? 0 : extent;
  return shape;
}

// A packed output whose bytes are all 0x37, so that the written ones show.
Tensor marked(const std::vector<long> &shape, ET type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  // A tensor without elements may come without a data block, and memset must not be given a null
  // pointer.
  if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0x37, tensor.storage->size);
  return tensor;
}

// A descriptor's shape over storage for the emptied one: a host's negative
// extents reach a kernel so.
Tensor withShape(Tensor tensor, const std::vector<long> &shape) {
  // Rewrites the shape entries alone; storage and strides stay as they were allocated for the
  // emptied shape.
  for (std::size_t i = 0; i < shape.size(); ++i)
    tensor.shape[i] = shape[i];
  return tensor;
}

// A negative extent of fin, on a reduced axis or a kept one, holds no
// elements: refused, where the reduction's identity would be a result made
// of nothing, and fout is left as it was.
TEST(ReduceFrame, NegativeExtentsAreRefused) {
  using Kernel = LogicalResult (*)(Tensor &, const Tensor &, const std::vector<long> &, bool);
  struct Case {
    const char *name;
    Kernel kernel;
    std::vector<long> finShape;
    std::vector<long> axes;
    bool keepDim;
    std::vector<long> foutShape;
    ET foutType;
  };
  // The most negative long is the hardest case: it cannot be negated without overflow, and a
  // product of extents can wrap around.
  const long min = std::numeric_limits<long>::min();
  const std::vector<Case> cases = {
      {"max", ReduceMax, {2, min, 3}, {1, 2}, false, {2}, ET::f32},
      {"min", ReduceMin, {2, 3, min}, {-1, -2}, false, {2}, ET::f32},
      {"all", ReduceAll, {2, min, 3}, {1, 2}, true, {2, 1, 1}, ET::bool8},
      {"sum square", ReduceSumSquare, {2, 3, min}, {1, 2}, false, {2}, ET::f32},
      // No axis at the highest rank merges the first two.
      {"max none at the highest rank", ReduceMax, {min, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2}, {}, true,
       {min, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2}, ET::f32},
  };
  for (const Case &c : cases) {
    const Tensor fin = allocateContiguousTensor(emptied(c.finShape), ET::f32);
    // Allocated and marked under the emptied shape. The call then goes through a descriptor with
    // the original extents, and the marks are read back through this one.
    Tensor fout = marked(emptied(c.foutShape), c.foutType);
    const std::vector<unsigned char> before = test::storageBytes(fout);
    Tensor extreme = withShape(fout, c.foutShape);
    const LogicalResult result = c.kernel(extreme, withShape(fin, c.finShape), c.axes, c.keepDim);
    // Finds the axis that the message must name from the case itself: 1 for {2, min, 3}, 2 for {2,
    // 3, min} and 0 for the highest rank.
    const long axis = std::find(c.finShape.begin(), c.finShape.end(), min) - c.finShape.begin();
    EXPECT_FALSE(result.succeeded) << c.name;
    // Compares the tail alone, which leaves each kernel free to put its own words before it.
    EXPECT_TRUE(result.message.ends_with(fmt::format("extent {} at axis {} is below 0", min, axis)))
        << c.name << ": " << result.message;
    EXPECT_EQ(test::storageBytes(fout), before) << c.name;
  }
}

TEST(ReduceFrame, OpenAndUndescribedExtents) {
  // fout's -1 matches any extent of fin; fin's -1 holds nothing to reduce.
  Tensor open = descriptor({-1, 1}, ET::f32);
  Seen seen;
  // The body just reports success because these descriptors stand for shapes and carry no elements
  // to sum. What is tested is that the frame's checks let the call through.
  EXPECT_TRUE(frame(open, descriptor({5, 3}, ET::f32), {1}, true, [](Tensor &, const Tensor &) {
                return LogicalResult::success();
              }).succeeded);
  Tensor known = descriptor({4, 1}, ET::f32);
  // The open extent is accepted in fout but refused in fin, although 4 and -1 alone could be taken
  // as a match.
  EXPECT_EQ(frame(known, descriptor({-1, 3}, ET::f32), {1}, true, recordingSum(seen)).message,
            "fin extent -1 at axis 0 is below 0");
  // An undescribed fout is not tested for extent 1.
  Tensor undescribed = descriptor({5, 3}, ET::invalid);
  // The reduced axis of this fout is 3, which an fout with a known type would be refused for.
  EXPECT_TRUE(frame(undescribed, descriptor({5, 3}, ET::f32), {1}, true, [](Tensor &, const Tensor &) {
                return LogicalResult::success();
              }).succeeded);
}

// The frame must hand on the callback's own message without a prefix or other change. The axes {0,
// 2} take the merged path, and fout keeps its ones because the callback wrote nothing.
TEST(ReduceFrame, ACallbackFailurePassesUnchanged) {
  const Tensor fin = iota({2, 3, 4});
  Tensor fout = filled({3}, 1);
  const auto refuse = [](Tensor &, const Tensor &) { return LogicalResult::failure("callback says no"); };
  const LogicalResult result = frame(fout, fin, {0, 2}, false, refuse);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "callback says no");
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{1, 1, 1}));
}

// Stores a value that no reduction of the test's fin would give: its sum is 0 + 1 + 2 + 3 = 6 and
// its largest element is 3. Finding 42 therefore shows that this function ran on the caller's
// storage.
LogicalResult plainCallback(Tensor &fout, const Tensor &) {
  fout.getMutableData<float>()[0] = 42;
  return LogicalResult::success();
}

TEST(ReduceFrame, APlainFunctionCallback) {
  const Tensor fin = iota({1, 4});
  Tensor fout = allocateContiguousTensor({1}, ET::f32);
  const long axes[] = {1};
  // This entry point takes the axes as pointer and count directly, together with a function that
  // captures nothing.
  ASSERT_TRUE(reduceWithCallback(fout, fin, axes, 1, false, plainCallback).succeeded);
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{42}));
}

// The extent comes from x when x has a type, has the axis and knows its extent; otherwise it comes
// from y, and it is -1 when neither gives one.
TEST(CommonDim, ExtentAndAgreement) {
  struct Case {
    // A negative axis counts from the end of each tensor separately, so -1 pairs the 3 of {3} with
    // the 3 of {7, 3}.
    long axis;
    Tensor x;
    Tensor y;
    long extent;
    bool agree;
  };
  // The two sides are not treated alike. An extent of -1 in x agrees with y's 5, while 4 in x
  // against -1 in y does not agree. A tensor of invalid type agrees with anything, on either side.
  // The element types themselves may differ, as f32 and si8 do in the first case.
  const std::vector<Case> cases = {
      {0, descriptor({4}, ET::f32), descriptor({4}, ET::si8), 4, true},
      {0, descriptor({4}, ET::f32), descriptor({5}, ET::f32), 4, false},
      {0, descriptor({-1}, ET::f32), descriptor({5}, ET::f32), 5, true},
      {0, descriptor({4}, ET::f32), descriptor({-1}, ET::f32), 4, false},
      {0, descriptor({4}, ET::invalid), descriptor({5}, ET::f32), 5, true},
      {0, descriptor({4}, ET::invalid), descriptor({5}, ET::invalid), -1, true},
      {0, descriptor({4}, ET::f32), descriptor({5}, ET::invalid), 4, true},
      {0, descriptor({}, ET::f32), descriptor({5}, ET::f32), 5, true},
      {-1, descriptor({2, 3}, ET::f32), descriptor({7, 3}, ET::f32), 3, true},
      {-1, descriptor({3}, ET::f32), descriptor({7, 3}, ET::f32), 3, true},
      {-1, descriptor({-1}, ET::f32), descriptor({7, 6}, ET::f32), 6, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [extent, agree] = commonDim(cases[i].axis, cases[i].x, cases[i].y);
    EXPECT_EQ(extent, cases[i].extent) << "case " << i;
    EXPECT_EQ(agree, cases[i].agree) << "case " << i;
  }
}

} // namespace
} // namespace kxtl::native
