// Sort through its entry: axes, views, element types, refusals, the trace
// lines, and the kernel run by name as a host runs it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/sort.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;

struct Outputs {
  Tensor values;
  Tensor indices;
};

// The index type defaults to si32 so that the tests can read the positions back as int; a test
// that passes another type must read with the matching C++ type.
Outputs outputsFor(const Tensor &input, ET indexType = ET::si32) {
  return {allocateContiguousTensor(input.getShape(), input.type), allocateContiguousTensor(input.getShape(), indexType)};
}

// A refusal is recorded with its message and out is still returned, since gtest's ASSERT macros
// cannot be used in a function that returns a value.
Outputs sorted(const Tensor &input, long axis, bool descending, bool stable, ET indexType = ET::si32) {
  Outputs out = outputsFor(input, indexType);
  const LogicalResult result = Sort(out.values, out.indices, input, axis, descending, stable);
  EXPECT_TRUE(result.succeeded) << result.message;
  return out;
}

// The two 3s at positions 0 and 2 are the point of the row: they come out as 0, 2 in both
// directions. A descending sort is therefore not the ascending one reversed, which would give 2,
// 0, 3, 1. The algorithm chosen without stable has to give the same positions.
TEST(SortEntry, RowsOfBothOrdersAndBothAlgorithms) {
  const Tensor input = makeTensor<int>({4}, ET::si32, {3, 1, 3, 2});
  for (bool stable : {false, true}) {
    const Outputs up = sorted(input, 0, false, stable);
    EXPECT_EQ(readElements<int>(up.values), (std::vector<int>{1, 2, 3, 3}));
    EXPECT_EQ(readElements<int>(up.indices), (std::vector<int>{1, 3, 0, 2}));
    const Outputs down = sorted(input, 0, true, stable);
    EXPECT_EQ(readElements<int>(down.values), (std::vector<int>{3, 3, 2, 1}));
    EXPECT_EQ(readElements<int>(down.indices), (std::vector<int>{0, 2, 3, 1}));
  }
}

TEST(SortEntry, AxesCountFromEitherEndAndMoveThroughViews) {
  // [3, 4] along axis 0: each column in order, its row numbers beside.
  const Tensor grid = makeTensor<float>({3, 4}, ET::f32, {5, 0, 9, 1, 2, 8, 9, 0, 7, 4, 3, 2});
  // Column 0 holds 5, 2, 7 and becomes 2, 5, 7 from rows 1, 0, 2; in the row-major lists these are
  // elements 0, 4 and 8. Column 2 holds 9, 9, 3 and covers a tie: its 9s keep rows 0 and 1 in that
  // order behind the 3 from row 2.
  const Outputs columns = sorted(grid, 0, false, false);
  EXPECT_EQ(readElements<float>(columns.values), (std::vector<float>{2, 0, 3, 0, 5, 4, 9, 1, 7, 8, 9, 2}));
  EXPECT_EQ(readElements<int>(columns.indices), (std::vector<int>{1, 0, 2, 1, 0, 2, 0, 0, 2, 1, 1, 2}));

  // -1 and r - 1 agree, and -r and 0.
  const Tensor cube = kxtl::test::makeIota<float>({2, 3, 2}, ET::f32);
  for (auto [axis, same] : std::vector<std::pair<long, long>>{{-1, 2}, {-3, 0}, {-2, 1}}) {
    const Outputs a = sorted(cube, axis, true, false);
    const Outputs b = sorted(cube, same, true, false);
    EXPECT_TRUE(Tensor::equal(a.values, b.values)) << axis;
    EXPECT_TRUE(Tensor::equal(a.indices, b.indices)) << axis;
  }
  // At rank 1 the sole axis is both the first and the last, so 0 and -1 must name the same sort.
  const Tensor line = makeTensor<float>({3}, ET::f32, {2, 0, 1});
  for (long axis : {0L, -1L})
    EXPECT_EQ(readElements<int>(sorted(line, axis, false, true).indices), (std::vector<int>{1, 2, 0})) << axis;
}

// The strides are in bytes: element [i, j] of a view lies at 4 * i + 8 * j, so a row of the output
// is a column of its buffer. Row 0, sorted to 1, 2, 3, lands in buffer elements 0, 2 and 4, and
// row 1 in 1, 3 and 5. Reading both the view and the buffer checks the values and where they were
// stored.
TEST(SortEntry, TransposedOutputsGetTheirPositionsOnly) {
  const Tensor input = makeTensor<float>({2, 3}, ET::f32, {3, 1, 2, 0, 5, 4});
  Tensor valueBuffer = makeTensor<float>({3, 2}, ET::f32, std::vector<float>(6, -1));
  Tensor indexBuffer = makeTensor<int>({3, 2}, ET::si32, std::vector<int>(6, -1));
  Tensor values = kxtl::test::makeView(valueBuffer, {2, 3}, {4, 8}, 0);
  Tensor indices = kxtl::test::makeView(indexBuffer, {2, 3}, {4, 8}, 0);
  ASSERT_TRUE(Sort(values, indices, input, 1, false, false).succeeded);
  EXPECT_EQ(readElements<float>(values), (std::vector<float>{1, 2, 3, 0, 4, 5}));
  EXPECT_EQ(readElements<float>(valueBuffer), (std::vector<float>{1, 0, 2, 4, 3, 5}));
  EXPECT_EQ(readElements<int>(indices), (std::vector<int>{1, 2, 0, 0, 2, 1}));
}

TEST(SortEntry, EdgesOfShapeAndType) {
  // An axis of size 1: the input itself, positions 0.
  const Tensor column = makeTensor<short>({3, 1}, ET::si16, {4, -2, 7});
  const Outputs single = sorted(column, 1, true, true, ET::si8);
  EXPECT_EQ(readElements<short>(single.values), (std::vector<short>{4, -2, 7}));
  EXPECT_EQ(readElements<signed char>(single.indices), (std::vector<signed char>{0, 0, 0}));

  // A dimension of 0: success, nothing to write.
  const Tensor empty = allocateContiguousTensor({2, 0}, ET::f32);
  Outputs none = outputsFor(empty);
  EXPECT_TRUE(Sort(none.values, none.indices, empty, 1, false, false).succeeded);

  // si8 values compare signed; f16 zeros keep signs and NaN keeps its bits.
  const Outputs bytes = sorted(makeTensor<signed char>({2}, ET::si8, {127, -128}), 0, false, false, ET::si64);
  // Compared as unsigned bytes, -128 would count as 128 and stay behind 127, leaving the positions
  // at 0, 1 instead of 1, 0.
  EXPECT_EQ(readElements<signed char>(bytes.values), (std::vector<signed char>{-128, 127}));
  EXPECT_EQ(readElements<long>(bytes.indices), (std::vector<long>{1, 0}));
  // The row is -0, +0 and a NaN with payload bits. The zeros are equal, so position decides
  // between them in both directions, and the NaN in last place stays last even when descending,
  // unlike in TopK, where the largest order puts it first.
  for (bool descending : {false, true}) {
    const Tensor halves = makeTensor<std::uint16_t>({3}, ET::f16, {0x8000, 0x0000, 0x7E12});
    const Outputs out = sorted(halves, 0, descending, false, ET::si16);
    // The results are read as raw bits because float comparison could not tell -0 from +0 and
    // would find a NaN unequal to itself.
    const std::vector<std::uint16_t> bits = readElements<std::uint16_t>(out.values);
    EXPECT_EQ(bits[0], 0x8000) << descending;
    EXPECT_EQ(bits[1], 0x0000) << descending;
    EXPECT_EQ(readElements<short>(out.indices)[1], 1) << descending;
    EXPECT_EQ(bits[2], 0x7E12) << descending;
  }

  // Rank 0: the value itself at position 0.
  const Tensor scalar = makeTensor<float>({}, ET::f32, {2.5f});
  // Axis 0 is accepted here although a scalar has no axes; the value counts as a row of one
  // element.
  Outputs one = outputsFor(scalar);
  ASSERT_TRUE(Sort(one.values, one.indices, scalar, 0, false, false).succeeded);
  EXPECT_EQ(readElements<float>(one.values), (std::vector<float>{2.5f}));
  EXPECT_EQ(readElements<int>(one.indices), (std::vector<int>{0}));
}

TEST(SortEntry, RefusalsLeaveTheOutputsAlone) {
  struct Case {
    const char *name;
    std::vector<long> valuesShape;
    ET valuesType;
    ET indexType;
    ET inputType;
    long axis;
    const char *message;
  };
  // Each row departs from a valid call in one respect, so its message belongs to one check. The
  // f64 row gives input and values the same type to get past the type comparison. For LONG_MAX,
  // adding the rank before the range check would overflow.
  const std::vector<Case> cases = {
      {"values of another shape", {2, 2}, ET::f32, ET::si32, ET::f32, 0,
       "values and indices must have the input's shape"},
      {"values of another type", {2, 3}, ET::si32, ET::si32, ET::f32, 0, "values must have the input's element type"},
      {"f64 values", {2, 3}, ET::f64, ET::si32, ET::f64, 0, "unknown element type: f64"},
      {"ui32 indices", {2, 3}, ET::si32, ET::ui32, ET::si32, 0, "unknown element type: ui32"},
      {"axis below -r", {2, 3}, ET::f32, ET::si32, ET::f32, -3, "axis -3 out of range for rank 2"},
      // One past the axes is no wrap around to axis 0.
      {"axis r", {2, 3}, ET::f32, ET::si32, ET::f32, 2, "axis 2 out of range for rank 2"},
      {"axis INT64_MAX", {2, 3}, ET::f32, ET::si32, ET::f32, LONG_MAX,
       "axis 9223372036854775807 out of range for rank 2"},
  };
  for (const Case &c : cases) {
    // The input is zeroed and the outputs are filled with 0x5A, so that even a write of sorted
    // zeros or of position 0 would change the bytes. The pattern must be in place before the
    // snapshot is taken.
    Tensor input = allocateContiguousTensor({2, 3}, c.inputType);
    std::memset(input.storage->data, 0, input.storage->size);
    Tensor values = allocateContiguousTensor(c.valuesShape, c.valuesType);
    Tensor indices = allocateContiguousTensor({2, 3}, c.indexType);
    std::memset(values.storage->data, 0x5A, values.storage->size);
    std::memset(indices.storage->data, 0x5A, indices.storage->size);
    const auto before = test::storageBytes(values);
    const LogicalResult result = Sort(values, indices, input, c.axis, false, false);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(test::storageBytes(values), before) << c.name;
  }
}

TEST(SortEntry, TraceLinesOfTheNamedElement) {
  const Tensor halves = makeTensor<half>({2}, ET::f16, {half(1.0), half(0.5)});
  {
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint point({1});
    sorted(halves, 0, false, false);
    EXPECT_EQ(capture.text(), "info|values = values[[]] // 1\ninfo|indices = indices[[]] // 0\n");
  }
  std::vector<float> data;
  for (int i = 0; i < 30; ++i)
    data.push_back(static_cast<float>((i * 7) % 11));
  const Tensor input = makeTensor<float>({2, 3, 5}, ET::f32, data);
  // This run has no trace point set and serves as the reference: tracing must not change a result,
  // whether or not the point matches.
  const Outputs plain = sorted(input, -1, true, true);
  for (const std::vector<long> &point : std::vector<std::vector<long>>{{1, 0, 3}, {1, 0}, {1, 0, 3, 0}, {1, 0, 7}}) {
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint trace(point);
    const Outputs traced = sorted(input, -1, true, true);
    EXPECT_TRUE(Tensor::equal(traced.values, plain.values));
    EXPECT_TRUE(Tensor::equal(traced.indices, plain.indices));
    // One point of the four names an element. The others have one coordinate too few, one too
    // many, or a position of 7 in a row of 5, and must print nothing. The size is tested first so
    // that point[2] is not read from the two-coordinate point.
    if (point.size() == 3 && point[2] == 3) {
      // Element [1, 0, 3] of shape [2, 3, 5] is at 1 * 15 + 0 * 5 + 3 = 18. The input row there is
      // 6, 2, 9, 5, 1; descending it is 9, 6, 5, 2, 1, so the traced value is 2 and its index 1.
      const float value = readElements<float>(plain.values)[15 + 3];
      const int index = readElements<int>(plain.indices)[15 + 3];
      EXPECT_EQ(capture.text(), "info|values = values[[1,0]] // " + fmt::format("{}", value) +
                                    "\ninfo|indices = indices[[1,0]] // " + std::to_string(index) + "\n");
    } else {
      EXPECT_EQ(capture.text(), "") << point.size();
    }
  }
}

// The run has two stages: config settles the type and shape of the outputs, then impl fills them.
// The same input values are passed to both, and they must outlive both calls because the list
// holds pointers to them.
TEST(SortEntry, RunsByName) {
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), "native::Sort");
  ASSERT_NE(kernel, nullptr);
  host::HostArray input = host::HostArray::of<float>(ET::f32, {2, 2}, {4, 3, 1, 2});
  host::HostArray outputs[2];
  // The outputs start with an invalid type, rank 0 and no data, since nothing is known about them
  // before config has run.
  host::Value values[2];
  for (int i = 0; i < 2; ++i)
    values[i] = host::descriptor(ET::invalid, 0, outputs[i].shape, outputs[i].strides, nullptr, 0);
  host::Value in = input.value(), axis = host::int64(1), descending = host::boolean(false), stable = host::boolean(true);
  const std::vector<host::Value *> inputs = {&in, &axis, &descending, &stable};
  const host::Result config = host::invokeConfig(*kernel, {&values[0], &values[1]}, inputs);
  ASSERT_TRUE(config.success) << config.message;
  // Type and rank are copied back from the descriptor before allocate, which needs them for the
  // size. The descriptor is then built anew, because the one given to config carries a null data
  // pointer.
  for (int i = 0; i < 2; ++i) {
    outputs[i].type = static_cast<ET>(values[i].payload[ude::descriptor::elementType]);
    outputs[i].rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
    outputs[i].allocate();
    values[i] = outputs[i].value();
  }
  const host::Result run = host::invokeImpl(*kernel, {&values[0], &values[1]}, inputs);
  ASSERT_TRUE(run.success) << run.message;
  EXPECT_EQ(outputs[0].elements<float>(), (std::vector<float>{3, 4, 1, 2}));
  // The config picks the narrowest index type for an axis of 2.
  ASSERT_EQ(outputs[1].type, ET::si8) << getElementTypeName(outputs[1].type);
  // Row 4, 3 gives positions 1, 0 and row 1, 2 gives 0, 1. The type is asserted first because
  // reading si8 storage as a wider type would misread it.
  EXPECT_EQ(outputs[1].elements<signed char>(), (std::vector<signed char>{1, 0, 0, 1}));
}

} // namespace
} // namespace kxtl::native
