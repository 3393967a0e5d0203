// TopK through its entry: the worked rows, the total order on NaN and
// signed zeros, dimensions moved through views, every type pair, refusals
// in check order, the trace lines, and the kernel run by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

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

struct TopKOutputs {
  Tensor values;
  Tensor indices;
};

// Folds dim the way the tests expect TopK to: at rank 3, -1 becomes 2, 3 becomes 0 and 5 becomes
// 2. The shape must have at least one dimension, since the rank is a divisor, and dim must not be
// below -rank, or the subscript would leave the vector.
std::vector<long> withK(std::vector<long> shape, long k, long dim) {
  const long rank = static_cast<long>(shape.size());
  shape[static_cast<std::size_t>(dim < 0 ? dim + rank : dim % rank)] = k;
  return shape;
}

// For calls that must succeed; the refusal tests call TopK directly. The output shape is the
// input's with k at dim, and sorted is fixed to true, the one mode that TopK accepts.
TopKOutputs topK(const Tensor &input, long k, long dim, bool largest, ET indexType = ET::si32) {
  const std::vector<long> shape = withK(input.getShape().vec(), k, dim);
  TopKOutputs out{allocateContiguousTensor(shape, input.type), allocateContiguousTensor(shape, indexType)};
  const LogicalResult result = TopK(out.values, out.indices, input, k, dim, largest, true);
  EXPECT_TRUE(result.succeeded) << result.message;
  return out;
}

// The rows of the worked examples, in f32.
TEST(TopKEntry, WorkedRows) {
  struct Case {
    const char *name;
    std::vector<long> shape;
    std::vector<float> input;
    long k;
    long dim;
    bool largest;
    std::vector<float> values;
    std::vector<int> indices;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Equal values are taken by position whichever end is selected: the 7s of 5, 7, 7, 1 come out as
  // 1, 2, and a row of 2s gives 0, 1, 2 for both largest and smallest. Along dim 0 the columns
  // compete, so 1 over 4 yields 4 from row 1, while 9 over 2 yields 9 from row 0.
  const std::vector<Case> cases = {
      {"largest two", {4}, {5, 7, 7, 1}, 2, 0, true, {7, 7}, {1, 2}},
      {"smallest two", {4}, {5, 7, 7, 1}, 2, 0, false, {1, 5}, {3, 0}},
      {"equal row largest", {3}, {2, 2, 2}, 3, 0, true, {2, 2, 2}, {0, 1, 2}},
      {"equal row smallest", {3}, {2, 2, 2}, 3, 0, false, {2, 2, 2}, {0, 1, 2}},
      {"whole row stable", {5}, {3, 1, 3, 1, 2}, 5, -1, false, {1, 1, 2, 3, 3}, {1, 3, 4, 0, 2}},
      {"along dim 0", {2, 3}, {1, 9, 3, 4, 2, 8}, 1, 0, true, {4, 9, 8}, {1, 0, 1}},
      // NaN lies above +inf and equals every NaN: ties by position.
      {"NaN first when largest", {5}, {1, nan, inf, -inf, nan}, 3, 0, true, {nan, nan, inf}, {1, 4, 2}},
      {"NaN last when smallest", {5}, {1, nan, inf, -inf, nan}, 5, 0, false, {-inf, 1, inf, nan, nan},
       {3, 0, 2, 1, 4}},
      {"k of zero", {2, 3}, {1, 2, 3, 4, 5, 6}, 0, 1, true, {}, {}},
  };
  for (const Case &c : cases) {
    const TopKOutputs out = topK(makeTensor<float>(c.shape, ET::f32, c.input), c.k, c.dim, c.largest);
    const std::vector<float> values = readElements<float>(out.values);
    // The sizes must agree before the loop, which indexes both lists by the length of one. For k
    // of 0 both are empty and the loop does not run. Values go through sameValue because an
    // expected NaN would never compare equal under ==.
    ASSERT_EQ(values.size(), c.values.size()) << c.name;
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(test::sameValue(c.values[i], values[i])) << c.name << " " << i << ": " << values[i];
    EXPECT_EQ(readElements<int>(out.indices), c.indices) << c.name;
  }
}

TEST(TopKEntry, SignedZerosAreEqualAndKeepTheirBits) {
  // f16 -0.0 at position 3, +0.0 at position 1: position 1 first in both
  // orders, each value copied bit for bit.
  const Tensor halves = makeTensor<std::uint16_t>({4}, ET::f16, {0x3C00, 0x0000, 0xBC00, 0x8000});
  // 0x3C00 is 1.0 and 0xBC00 is -1.0, so the smallest three are -1, +0, -0 from positions 2, 1, 3.
  // This direction is the telling one: an order that put -0 below +0 would give 3 before 1. For
  // the largest three, such an order and the tie rule give the same result.
  const TopKOutputs smallest = topK(halves, 3, 0, false, ET::si8);
  EXPECT_EQ(readElements<std::uint16_t>(smallest.values), (std::vector<std::uint16_t>{0xBC00, 0x0000, 0x8000}));
  EXPECT_EQ(readElements<signed char>(smallest.indices), (std::vector<signed char>{2, 1, 3}));
  const TopKOutputs largest = topK(halves, 3, 0, true, ET::si8);
  EXPECT_EQ(readElements<std::uint16_t>(largest.values), (std::vector<std::uint16_t>{0x3C00, 0x0000, 0x8000}));
  EXPECT_EQ(readElements<signed char>(largest.indices), (std::vector<signed char>{0, 1, 3}));
}

// Each of the 24 type pairs gives the same positions for the same values.
TEST(TopKEntry, EveryTypePairAgrees) {
  // The values are small enough for si8 and exact in f16, so no conversion changes their order.
  // The two 7s at positions 2 and 4 keep a tie in every combination.
  const std::vector<int> row = {5, -7, 7, 1, 7, 0};
  for (ET valueType : {ET::si8, ET::si16, ET::si32, ET::si64, ET::f16, ET::f32}) {
    for (ET indexType : {ET::si8, ET::si16, ET::si32, ET::si64}) {
      Tensor input = allocateContiguousTensor({6}, valueType);
      for (std::size_t i = 0; i < row.size(); ++i) {
        // The value type is known at run time here, so the elements are written straight into the
        // contiguous storage through a pointer of the matching type. The default branch serves
        // f32, the one type of the outer loop without a case of its own.
        auto *bytes = static_cast<unsigned char *>(input.storage->data);
        const double value = row[i];
        switch (valueType) {
        case ET::si8: bytes[i] = static_cast<unsigned char>(static_cast<signed char>(row[i])); break;
        case ET::si16: reinterpret_cast<short *>(bytes)[i] = static_cast<short>(row[i]); break;
        case ET::si32: reinterpret_cast<int *>(bytes)[i] = row[i]; break;
        case ET::si64: reinterpret_cast<long *>(bytes)[i] = row[i]; break;
        case ET::f16: reinterpret_cast<half *>(bytes)[i] = half(value); break;
        default: reinterpret_cast<float *>(bytes)[i] = static_cast<float>(value); break;
        }
      }
      const TopKOutputs largest = topK(input, 4, 0, true, indexType);
      const TopKOutputs smallest = topK(input, 4, 0, false, indexType);
      // The four largest are 7, 7, 5, 1 at positions 2, 4, 0, 3, and the four smallest are -7, 0,
      // 1, 5 at 1, 5, 3, 0.
      const Tensor expectLargest = makeTensor<long>({4}, ET::si64, {2, 4, 0, 3});
      const Tensor expectSmallest = makeTensor<long>({4}, ET::si64, {1, 5, 3, 0});
      const std::string name = std::string(getElementTypeName(valueType)) + "/" + getElementTypeName(indexType);
      // Widens positions of any index width to long so that one expectation serves all four types.
      // The bytes are copied to the low end of a zeroed long, which gives the right number on a
      // little-endian host for positions that are not negative. It relies on contiguous indices
      // and on the k of 4 used above.
      auto positions = [](const Tensor &indices) {
        std::vector<long> out;
        const auto *bytes = static_cast<const unsigned char *>(indices.storage->data);
        const long width = indices.getElementByteWidth();
        for (long i = 0; i < 4; ++i) {
          long value = 0;
          std::memcpy(&value, bytes + i * width, static_cast<std::size_t>(width));
          out.push_back(value);
        }
        return out;
      };
      EXPECT_EQ(positions(largest.indices), readElements<long>(expectLargest)) << name;
      EXPECT_EQ(positions(smallest.indices), readElements<long>(expectSmallest)) << name;
    }
  }
}

// Dimensions at or above the rank wrap around here, whereas Sort refuses an axis equal to the
// rank. Both runs of a pair must agree in values and in indices, since the data has many ties that
// a wrong dimension would resolve differently.
TEST(TopKEntry, DimensionsWrapAndMoveThroughViews) {
  std::vector<float> data(24);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<float>((i * 7) % 5);
  const Tensor input = makeTensor<float>({2, 3, 4}, ET::f32, data);
  // dim 3 on rank 3 selects along dimension 0; -1 and 2 are one dimension.
  for (auto [dim, same] : std::vector<std::pair<long, long>>{{3, 0}, {-1, 2}, {-3, 0}, {5, 2}}) {
    const TopKOutputs wrapped = topK(input, 1, dim, true);
    const TopKOutputs plain = topK(input, 1, same, true);
    EXPECT_TRUE(Tensor::equal(wrapped.values, plain.values)) << dim;
    EXPECT_TRUE(Tensor::equal(wrapped.indices, plain.indices)) << dim;
  }
  // Along dimension 1, against the rows read by hand.
  const TopKOutputs middle = topK(input, 2, 1, false);
  const std::vector<float> values = readElements<float>(middle.values);
  const std::vector<int> indices = readElements<int>(middle.indices);
  for (long b = 0; b < 2; ++b)
    for (long w = 0; w < 4; ++w) {
      // The reference orders the three candidates h of one column by a stable sort, so that equal
      // values keep the lower h first, as TopK must. For b = 0 and w = 0 the candidates are 0, 3,
      // 1, which gives the order 0, 2, 1; the two smallest are then 0 and 1 from h = 0 and 2.
      std::vector<int> order = {0, 1, 2};
      auto at = [&](int h) { return data[static_cast<std::size_t>(b * 12 + h * 4 + w)]; };
      std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return at(x) < at(y); });
      for (long j = 0; j < 2; ++j) {
        // Dimension 1 shrinks from 3 to 2 in the output, so a step in b is 2 * 4 = 8 elements
        // here, against 3 * 4 = 12 in the input.
        const std::size_t out = static_cast<std::size_t>(b * 8 + j * 4 + w);
        EXPECT_EQ(indices[out], order[static_cast<std::size_t>(j)]) << b << w << j;
        EXPECT_EQ(values[out], at(order[static_cast<std::size_t>(j)])) << b << w << j;
      }
    }
}

// The ONNX TopK cases, and random rows with many ties against a stable
// argsort of the negated (or plain) row.
TEST(TopKEntry, OnnxCasesAndStableArgsort) {
  // The rows are 0 to 3, 4 to 7 and 8 to 11, each ascending, so the largest three sit at positions
  // 3, 2, 1 in every row.
  std::vector<float> ramp(12);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  const Tensor x = makeTensor<float>({3, 4}, ET::f32, ramp);
  for (long axis : {1L, -1L}) {
    const TopKOutputs out = topK(x, 3, axis, true, ET::si64);
    EXPECT_EQ(readElements<float>(out.values), (std::vector<float>{3, 2, 1, 7, 6, 5, 11, 10, 9}));
    EXPECT_EQ(readElements<long>(out.indices), (std::vector<long>{3, 2, 1, 3, 2, 1, 3, 2, 1}));
  }
  // The last row descends while the others ascend, so its smallest three are 8, 9, 10 from
  // positions 3, 2, 1, and a result that just copied the first k elements would fail.
  const Tensor y = makeTensor<float>({3, 4}, ET::f32, {0, 1, 2, 3, 4, 5, 6, 7, 11, 10, 9, 8});
  const TopKOutputs smallest = topK(y, 3, 1, false, ET::si64);
  EXPECT_EQ(readElements<float>(smallest.values), (std::vector<float>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
  EXPECT_EQ(readElements<long>(smallest.indices), (std::vector<long>{0, 1, 2, 0, 1, 2, 3, 2, 1}));

  // The fixed seed makes the 20 rounds the same in every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(110);
  for (int round = 0; round < 20; ++round) {
    // n runs from 1 to 40 and k from 0 to n inclusive, so both the empty selection and the whole
    // row are possible.
    const long n = 1 + static_cast<long>(random() % 40);
    const long k = static_cast<long>(random() % static_cast<unsigned>(n + 1));
    std::vector<int> row(static_cast<std::size_t>(n));
    // Five distinct values, -2 to 2, make a tie certain in any row longer than 5. The cast to int
    // comes before the subtraction, as the generator's result is unsigned and would wrap around
    // below 0.
    for (int &value : row)
      value = static_cast<int>(random() % 5) - 2;
    for (bool largest : {true, false}) {
      const TopKOutputs out = topK(makeTensor<int>({n}, ET::si32, row), k, 0, largest, ET::si16);
      std::vector<short> order(static_cast<std::size_t>(n));
      std::iota(order.begin(), order.end(), static_cast<short>(0));
      // The largest order compares with > instead of reversing an ascending result: a reversal
      // would also reverse equal values, while the stable sort leaves them by position in both
      // directions.
      std::stable_sort(order.begin(), order.end(), [&](short a, short b) {
        return largest ? row[static_cast<std::size_t>(a)] > row[static_cast<std::size_t>(b)]
                       : row[static_cast<std::size_t>(a)] < row[static_cast<std::size_t>(b)];
      });
      // The first k entries of the full order are what TopK must return, in that sequence.
      order.resize(static_cast<std::size_t>(k));
      EXPECT_EQ(readElements<short>(out.indices), order) << round << " " << largest;
    }
  }
}

TEST(TopKEntry, StridedOutputsKeepTheStorageBetween) {
  const Tensor input = makeTensor<float>({2, 3}, ET::f32, {3, 1, 2, 6, 5, 4});
  Tensor valuesBase = allocateContiguousTensor({2, 4}, ET::f32);
  Tensor indicesBase = allocateContiguousTensor({2, 4}, ET::si32);
  // Filled with 0x7F bytes, a float is a large finite number, which equals itself. The gaps can
  // therefore be checked with ==, which a NaN pattern would not allow.
  std::memset(valuesBase.storage->data, 0x7F, valuesBase.storage->size);
  std::memset(indicesBase.storage->data, 0x7F, indicesBase.storage->size);
  // Every other element of each row.
  Tensor values = kxtl::test::makeView(valuesBase, {2, 2}, {16, 8}, 0);
  Tensor indices = kxtl::test::makeView(indicesBase, {2, 2}, {16, 8}, 0);
  // The views step 16 bytes per row and 8 per element, so a row's two results land in elements 0
  // and 2 of its four. Row 3, 1, 2 stores 3 and 2 there with positions 0 and 2; elements 1 and 3
  // must keep the fill.
  ASSERT_TRUE(TopK(values, indices, input, 2, 1, true, true).succeeded);
  const std::vector<float> stored = readElements<float>(valuesBase);
  const std::vector<int> positions = readElements<int>(indicesBase);
  float untouched = 0;
  std::memset(&untouched, 0x7F, sizeof untouched);
  EXPECT_EQ(stored, (std::vector<float>{3, untouched, 2, untouched, 6, untouched, 5, untouched}));
  EXPECT_EQ(positions, (std::vector<int>{0, 0x7F7F7F7F, 2, 0x7F7F7F7F, 0, 0x7F7F7F7F, 1, 0x7F7F7F7F}));
}

TEST(TopKEntry, RefusalsInCheckOrderLeaveTheOutputsAlone) {
  struct Case {
    const char *name;
    std::vector<long> inputShape;
    std::vector<long> outputShape;
    ET valuesType;
    ET indexType;
    ET inputType;
    long k;
    long dim;
    bool sorted;
    bool withData;
    const char *message;
  };
  // The first row breaks several rules at once, with its types, its k of 9 and its dim of -7, and
  // still expects the message about sorted, so that check has to come first. In the row with k
  // above n the outputs do have 4 at dim, which leaves the range of k as the sole reason to
  // refuse.
  const std::vector<Case> cases = {
      {"not sorted", {2, 3}, {2, 5}, ET::f64, ET::ui8, ET::f32, 9, -7, false, true, "only support sorted=True mode."},
      {"rank 0", {}, {}, ET::f32, ET::si32, ET::f32, 1, 0, true, true, "input must have rank 1 or more"},
      {"dim below -r", {2, 3}, {2, 2}, ET::f32, ET::si32, ET::f32, 2, -3, true, true, "dim -3 out of range for rank 2"},
      {"f64 values", {2, 3}, {2, 2}, ET::f64, ET::si32, ET::f64, 2, 1, true, true, "unknown element type: f64"},
      {"ui8 indices", {2, 3}, {2, 2}, ET::f32, ET::ui8, ET::f32, 2, 1, true, true, "unknown element type: ui8"},
      {"input of another type", {2, 3}, {2, 2}, ET::f32, ET::si32, ET::si32, 2, 1, true, true,
       "input must have the element type of values"},
      {"k below 0", {2, 3}, {2, 2}, ET::f32, ET::si32, ET::f32, -1, 1, true, true, "k -1 out of range [0, 3]"},
      {"k above n", {2, 3}, {2, 4}, ET::f32, ET::si32, ET::f32, 4, 1, true, true, "k 4 out of range [0, 3]"},
      {"outputs of another shape", {2, 3}, {2, 3}, ET::f32, ET::si32, ET::f32, 2, 1, true, true,
       "values and indices must have the input's shape with k at dim"},
      {"no data", {2, 3}, {2, 2}, ET::f32, ET::si32, ET::f32, 2, 1, true, false,
       "values, indices and input must have data"},
  };
  for (const Case &c : cases) {
    Tensor input = allocateContiguousTensor(c.inputShape, c.inputType);
    std::memset(input.storage->data, 0, input.storage->size);
    // The input is replaced by one with the same shape, strides and type but without storage, so
    // that everything except the data passes. This has to follow the memset, which writes through
    // the storage.
    if (!c.withData)
      input = Tensor(input.getShape(), input.getStrides(), input.type, 0, nullptr);
    Tensor values = allocateContiguousTensor(c.outputShape, c.valuesType);
    Tensor indices = allocateContiguousTensor(c.outputShape, c.indexType);
    // The 0x5A fill differs from the zeroed input and from position 0, so a partial write before
    // the refusal would show in the snapshots taken below.
    std::memset(values.storage->data, 0x5A, values.storage->size);
    std::memset(indices.storage->data, 0x5A, indices.storage->size);
    const auto valuesBefore = test::storageBytes(values);
    const auto indicesBefore = test::storageBytes(indices);
    const LogicalResult result = TopK(values, indices, input, c.k, c.dim, true, c.sorted);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(test::storageBytes(values), valuesBefore) << c.name;
    EXPECT_EQ(test::storageBytes(indices), indicesBefore) << c.name;
  }
  // A dimension of 0 leaves no rows: success, nothing written.
  const Tensor empty = allocateContiguousTensor({0, 3}, ET::f32);
  // With no rows, k of 2 is still within [0, 3] and the outputs carry it at dim, so the call is
  // valid and merely has nothing to select.
  TopKOutputs none{allocateContiguousTensor({0, 2}, ET::f32), allocateContiguousTensor({0, 2}, ET::si32)};
  EXPECT_TRUE(TopK(none.values, none.indices, empty, 2, 1, true, true).succeeded);
}

TEST(TopKEntry, TraceLinesOfTheNamedElement) {
  {
    // Rank 1: the row's coordinate is empty.
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint point({1});
    // The halves are 1.5, 1.0 and 2.0. The largest two are 2.0 and 1.5, so point 1 names 1.5,
    // which came from position 0.
    topK(makeTensor<std::uint16_t>({3}, ET::f16, {0x3E00, 0x3C00, 0x4000}), 2, 0, true, ET::si8);
    EXPECT_EQ(capture.text(), "info|values = values[[]] // 1.5\ninfo|indices = indices[[]] // 0\n");
  }
  {
    // Along dimension 0 the point is matched, and the row printed, in the
    // permuted order.
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint point({2, 0});
    // The selected dimension moves to the end, so point {2, 0} means column 2, first result,
    // although that element is [0, 2] in the output's own shape [1, 3]. Column 2 holds -3 and -8,
    // and the smallest is -8 from row 1.
    topK(makeTensor<signed char>({2, 3}, ET::si8, {1, 9, -3, 4, 2, -8}), 1, 0, false, ET::si8);
    EXPECT_EQ(capture.text(), "info|values = values[[2]] // -8\ninfo|indices = indices[[2]] // 1\n");
  }
  const Tensor input = makeTensor<float>({2, 5}, ET::f32, {4, 8, 1, 0.5f, 3, 9, 2, 7, 7, 6});
  const TopKOutputs plain = topK(input, 3, 1, true);
  // Row 1 is 9, 2, 7, 7, 6 and gives 9, 7, 7 from positions 0, 2, 3, so point {1, 2} reports the
  // second 7 with index 3. Point {1, 3} would be inside the input row of 5 but is past the k of 3,
  // and prints nothing, as do points with the wrong number of coordinates.
  for (const std::vector<long> &point : std::vector<std::vector<long>>{{1, 2}, {1}, {1, 2, 0}, {1, 3}}) {
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint trace(point);
    const TopKOutputs traced = topK(input, 3, 1, true);
    EXPECT_TRUE(Tensor::equal(traced.values, plain.values));
    EXPECT_TRUE(Tensor::equal(traced.indices, plain.indices));
    if (point == std::vector<long>{1, 2})
      EXPECT_EQ(capture.text(), "info|values = values[[1]] // 7\ninfo|indices = indices[[1]] // 3\n");
    else
      EXPECT_EQ(capture.text(), "") << point.size();
  }
}

TEST(TopKEntry, RunsByName) {
  host::HostArray input = host::HostArray::of<float>(ET::f32, {2, 3}, {4, 3, 5, 1, 2, 0});
  // The arguments after the input are k, dim, largest and sorted. The invalid output types leave
  // the choice of type to the config, and dim -1 checks that a negative dimension also works on
  // this route.
  const std::vector<host::HostArray> outputs =
      host::runRegisteredOutputs("native::TopK",
                                 {input.value(), host::int64(2), host::int64(-1), host::boolean(true),
                                  host::boolean(true)},
                                 {ET::invalid, ET::invalid});
  // The count is asserted before the two outputs are indexed. Row 4, 3, 5 gives 5 and 4 from
  // positions 2 and 0, and row 1, 2, 0 gives 2 and 1 from positions 1 and 0.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].elements<float>(), (std::vector<float>{5, 4, 2, 1}));
  // The config picks the narrowest index type for a row of 3.
  ASSERT_EQ(outputs[1].type, ET::si8) << getElementTypeName(outputs[1].type);
  EXPECT_EQ(outputs[1].elements<signed char>(), (std::vector<signed char>{2, 0, 1, 0}));
}

} // namespace
} // namespace kxtl::native
