// Sort: the bitonic network's placing of equal values, pads and NaNs, the
// padded lengths, the sorted axis, trace lines, refusals and rows ordered by
// numpy.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Ints = std::vector<std::int32_t>;

// The finite value that pads ascending f32 rows; descending rows are padded with its negative.
// Being finite, it sorts ahead of an infinity, so an infinity can be pushed out of the n places
// that are written back.
constexpr float kLargest = std::numeric_limits<float>::max();

Tensor ints(std::vector<long> shape, const Ints &values) {
  return kxtl::test::makeTensor<std::int32_t>(shape, ET::si32, values);
}

Ints intsOf(const Tensor &tensor) { return kxtl::test::readElements<std::int32_t>(tensor); }

// Sorts fin with indices 0, 1, ... along the last axis into fresh outputs.
struct Sorted {
  Tensor values;
  Tensor indices;
};
// order gets one entry per element of the last axis but is then given fin's whole shape, so the
// sizes agree only when fin holds a single row. Because the indices start as 0, 1, ..., each one
// that comes back is the element's place in the input, or -1 for a pad.
Sorted sortRow(const Tensor &fin, bool descending) {
  Ints order;
  for (int i = 0; i < static_cast<int>(fin.shape[fin.rank - 1]); ++i)
    order.push_back(i);
  Sorted out{poisoned(fin.type, fin.getShape().vec()), poisoned(ET::si32, fin.getShape().vec())};
  const LogicalResult result = Sort(out.values, out.indices, fin, ints(fin.getShape().vec(), order), -1, descending);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
  // returning Sorted cannot do. After a refusal the message is reported and the caller's
  // comparisons still run.
  EXPECT_TRUE(result.succeeded) << result.message;
  return out;
}

// Equal values do not keep their input order, and the expected indices pin down where the network
// puts them. Ascending {5, 2, 5, 2} takes the twos from places 1 and 3 but the fives from 2 and
// then 0, where a stable sort would give 0 and then 2. Descending {7, 7} comes back swapped. A
// change to the network's stages or comparisons can alter these indices while the values stay
// right.
TEST(Sort, TheNetworkPlacesEqualValues) {
  struct Case {
    Ints row;
    bool descending;
    Ints values;
    Ints indices;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, false, {1, 2, 3}, {1, 2, 0}},
      {{3, 1, 2}, true, {3, 2, 1}, {0, 2, 1}},
      {{7, 7}, false, {7, 7}, {0, 1}},
      {{7, 7}, true, {7, 7}, {1, 0}},
      {{7, 7, 7, 7}, false, {7, 7, 7, 7}, {0, 1, 3, 2}},
      {{7, 7, 7, 7}, true, {7, 7, 7, 7}, {2, 3, 1, 0}},
      {{5, 2, 5, 2}, false, {2, 2, 5, 5}, {1, 3, 2, 0}},
  };
  for (const Case &c : cases) {
    const Sorted out = sortRow(ints({static_cast<long>(c.row.size())}, c.row), c.descending);
    EXPECT_EQ(intsOf(out.values), c.values) << c.row.size() << c.descending;
    EXPECT_EQ(intsOf(out.indices), c.indices) << c.row.size() << c.descending;
  }
}

// Only three places are written back, so an element that sorts behind a pad is lost. In ascending
// {1, inf, 2} the 1 and 2 come first and a pad takes the third place from the infinity, bringing
// its index -1 along. With a NaN the ascending row comes back as it stood, while the descending
// row loses the NaN to a pad.
TEST(Sort, InfinitiesLoseTheirPlaceToPadsAndNaNsBreakTheOrder) {
  struct Case {
    std::vector<float> row;
    bool descending;
    std::vector<float> values;
    Ints indices;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {{1, kInf, 2}, false, {1, 2, kLargest}, {0, 2, -1}},
      {{1, -kInf, 2}, true, {2, 1, -kLargest}, {2, 0, -1}},
      {{1, nan, 2}, false, {1, nan, 2}, {0, 1, 2}},
      {{1, nan, 2}, true, {2, 1, -kLargest}, {2, 0, -1}},
  };
  for (const Case &c : cases) {
    const Sorted out = sortRow(fromValues(ET::f32, {static_cast<long>(c.row.size())}, c.row), c.descending);
    // Compared as bits because a NaN never equals itself as a float. The shape {3} is fixed, so a
    // new case needs a row of three elements.
    EXPECT_EQ(bitsOf(out.values), bitsOf(fromValues(ET::f32, {3}, c.values))) << c.descending;
    EXPECT_EQ(intsOf(out.indices), c.indices) << c.descending;
  }
}

// 1024 elements fill N = 1024 without pads; 1025 pad to 2048.
TEST(Sort, RowsPadToAPowerOfTwoOfAtLeast1024) {
  for (long n : {1024L, 1025L}) {
    std::vector<float> row(static_cast<std::size_t>(n));
    // 389 shares no factor with 1024 or 1025, so (i * 389) % n takes each value from 0 to n - 1
    // exactly once. The strict ASSERT_LT below depends on there being no ties.
    for (long i = 0; i < n; ++i)
      row[static_cast<std::size_t>(i)] = static_cast<float>((i * 389) % n);
    // The infinity tells the two lengths apart. At n = 1024 nothing is padded and it ends last
    // with index 5. At n = 1025 there are 1023 pads: the 1024 finite values and one pad fill the
    // row, and the infinity falls off the end.
    row[5] = kInf;
    const Sorted out = sortRow(fromValues(ET::f32, {n}, row), false);
    const std::vector<float> values = kxtl::test::readElements<float>(out.values);
    const Ints indices = intsOf(out.indices);
    for (long i = 0; i + 1 < n; ++i)
      ASSERT_LT(values[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i + 1)]) << n << " " << i;
    EXPECT_EQ(values.back(), n == 1024 ? kInf : kLargest) << n;
    EXPECT_EQ(indices.back(), n == 1024 ? 5 : -1) << n;
  }
  // An empty row sorts only pads and writes nothing.
  Tensor values = poisoned(ET::si32, {2, 0});
  Tensor indices = poisoned(ET::si32, {2, 0});
  EXPECT_TRUE(Sort(values, indices, ints({2, 0}, {}), ints({2, 0}, {}), 1, false).succeeded);
}

TEST(Sort, TheAxisIsMovedLastAndWraps) {
  // [2, 3] along axis 0 sorts each column; axis 2 (= r) is axis 0 too.
  const Tensor fin = ints({2, 3}, {5, 1, 4, 2, 3, 0});
  // The tens digit is the source row and the units digit the source column, less offsets of 1 and
  // 0, so each output index shows where its element came from. The given indices travel with the
  // values: column 0 holds (5, 2) with (10, 20) and sorts to (2, 5) with (20, 10).
  const Tensor finIndices = ints({2, 3}, {10, 11, 12, 20, 21, 22});
  for (long axis : {0L, 2L, -2L}) {
    Tensor values = poisoned(ET::si32, {2, 3});
    Tensor indices = poisoned(ET::si32, {2, 3});
    ASSERT_TRUE(Sort(values, indices, fin, finIndices, axis, false).succeeded) << axis;
    EXPECT_EQ(intsOf(values), (Ints{2, 1, 0, 5, 3, 4})) << axis;
    EXPECT_EQ(intsOf(indices), (Ints{20, 11, 22, 10, 21, 12})) << axis;
  }
  // The trace point reads (column, place) after the move.
  Tensor values = poisoned(ET::si32, {2, 3});
  Tensor indices = poisoned(ET::si32, {2, 3});
  // Column 2 is (4, 0). In descending order its place 1 holds the 0, which came with index 22. The
  // brackets in the printed line name the column but not the place.
  EXPECT_EQ(traceLines({2, 1}, [&] { ASSERT_TRUE(Sort(values, indices, fin, finIndices, 0, true).succeeded); }),
            (std::vector<std::string>{"info|values = values[[2]] // 0", "info|indices = indices[[2]] // 22"}));
  const Tensor floats = fromValues(ET::f32, {1, 3}, {0.5f, -1.25f, 3});
  Tensor floatValues = poisoned(ET::f32, {1, 3});
  Tensor floatIndices = poisoned(ET::si32, {1, 3});
  EXPECT_EQ(traceLines({0, 0}, [&] {
              ASSERT_TRUE(Sort(floatValues, floatIndices, floats, ints({1, 3}, {7, 8, 9}), -1, false).succeeded);
            }),
            (std::vector<std::string>{"info|values = values[[0]] // -1.25", "info|indices = indices[[0]] // 8"}));
}

TEST(Sort, RefusalsInCheckOrderWriteNothing) {
  using native::test::descriptor;
  const Tensor fin = ints({2, 3}, {1, 2, 3, 4, 5, 6});
  struct Case {
    const char *label;
    Tensor fin;
    Tensor finIndices;
    Tensor values;
    Tensor indices;
    long axis;
    std::string message;
  };
  // Some cases break more than one rule, and the expected message then fixes which check answers.
  // The si16 values also differ from fin's si32, yet they are refused as an unknown element type
  // before the two types are compared.
  const std::vector<Case> cases = {
      {"rank 0", ints({}, {1}), ints({}, {0}), poisoned(ET::si32, {}), poisoned(ET::si32, {}), 0,
       "sort needs fin of rank 1 or more, not 0"},
      {"axis below -r", fin, fin, poisoned(ET::si32, {2, 3}), poisoned(ET::si32, {2, 3}), -3,
       "invalid sort axis -3, finRank 2"},
      {"fin without data", descriptor({2, 3}, ET::si32), fin, poisoned(ET::si32, {2, 3}), poisoned(ET::si32, {2, 3}),
       1, "fin has no data"},
      {"finIndices shape", fin, ints({3, 2}, {0, 1, 2, 3, 4, 5}), poisoned(ET::si32, {2, 3}),
       poisoned(ET::si32, {2, 3}), 1, "finIndices shape [3,2] should be the shape of fin [2,3]"},
      {"values shape", fin, fin, poisoned(ET::si32, {2, 2}), poisoned(ET::si32, {2, 3}), 1,
       "values shape [2,2] should be the shape of fin [2,3]"},
      {"indices shape", fin, fin, poisoned(ET::si32, {2, 3}), poisoned(ET::si32, {2}), 1,
       "indices shape [2] should be the shape of fin [2,3]"},
      {"indices without data", fin, fin, poisoned(ET::si32, {2, 3}), descriptor({2, 3}, ET::si32), 1,
       "indices has no data"},
      {"values type", fin, fin, poisoned(ET::si16, {2, 3}), poisoned(ET::si32, {2, 3}), 1,
       "unknown element type: si16"},
      {"indices type", fin, fin, poisoned(ET::si32, {2, 3}), poisoned(ET::si16, {2, 3}), 1,
       "unknown element type: si16"},
      {"fin type", fromValues(ET::f16, {2, 3}, {1, 2, 3, 4, 5, 6}), fin, poisoned(ET::f32, {2, 3}),
       poisoned(ET::si32, {2, 3}), 1, "fin type f16 should be the type of values f32"},
      {"finIndices type", fin, fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6}), poisoned(ET::si32, {2, 3}),
       poisoned(ET::si32, {2, 3}), 1, "finIndices type f32 should be si32"},
  };
  for (const Case &c : cases) {
    Tensor values = c.values;
    Tensor indices = c.indices;
    const std::vector<unsigned char> valuesBefore = storageBytes(values);
    const std::vector<unsigned char> indicesBefore = storageBytes(indices);
    EXPECT_EQ(Sort(values, indices, c.fin, c.finIndices, c.axis, false).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(values), valuesBefore) << c.label;
    EXPECT_EQ(storageBytes(indices), indicesBefore) << c.label;
  }
  // The Config copies fin's and finIndices' types and makes the kernel's
  // checks on them: Sort writes si32 indices alone.
  Tensor values, indices;
  EXPECT_EQ(SortConfig(values, indices, descriptor({4, 2}, ET::f32), descriptor({4, 2}, ET::si16), 0, false).message,
            "unknown element type: si16");
  // The refused call has not given values a shape, so a caller cannot mistake it for a sized
  // output.
  EXPECT_EQ(values.rank, 0);
  ASSERT_TRUE(SortConfig(values, indices, descriptor({4, 2}, ET::f32), descriptor({4, 2}, ET::si32), 0, false)
                  .succeeded);
  EXPECT_EQ(values.type, ET::f32);
  EXPECT_EQ(indices.type, ET::si32);
  EXPECT_EQ(indices.getShape().vec(), (std::vector<long>{4, 2}));
  EXPECT_EQ(SortConfig(values, indices, descriptor({4, 2}, ET::f32), descriptor({4, 3}, ET::si32), 0, false).message,
            "finIndices shape [4,3] should be the shape of fin [4,2]");
  EXPECT_EQ(SortConfig(values, indices, descriptor({4, 2}, ET::si8), descriptor({4, 2}, ET::si32), 0, false).message,
            "unknown element type: si8");
}

// One row from the fixture with its expected order. The values are raw 32-bit patterns, so the
// same field serves both element types, and f32 selects how they are read.
struct SortNumpyCase {
  bool f32;
  bool descending;
  long n;
  std::vector<std::uint32_t> values;
  Ints indices;
  std::vector<std::uint32_t> sortedValues;
  Ints sortedIndices;
};

#include "fixtures/order_fixture.inc"

// Distinct values have only one right order, so the network's own placing of ties cannot cause a
// difference from numpy here.
TEST(Sort, DistinctRowsMatchNumpy) {
  const std::vector<SortNumpyCase> cases = {KXTL_M30VPU_SORT_CASES};
  for (const SortNumpyCase &c : cases) {
    const ET type = c.f32 ? ET::f32 : ET::si32;
    // The patterns are loaded as f32 and then relabelled, which leaves the bits alone for si32
    // rows. The comparison below relabels the output as f32 again for the same reason.
    const Tensor fin = fromBits(ET::f32, {c.n}, c.values).reinterpret(type);
    Tensor values = poisoned(type, {c.n});
    Tensor indices = poisoned(ET::si32, {c.n});
    ASSERT_TRUE(Sort(values, indices, fin, ints({c.n}, c.indices), 0, c.descending).succeeded);
    EXPECT_EQ(bitsOf(values.reinterpret(ET::f32)), c.sortedValues) << c.n << c.f32 << c.descending;
    EXPECT_EQ(intsOf(indices), c.sortedIndices) << c.n << c.f32 << c.descending;
    // Traced and untraced agree.
    Tensor tracedValues = poisoned(type, {c.n});
    Tensor tracedIndices = poisoned(ET::si32, {c.n});
    // The returned lines are dropped. The call is made only to run Sort with a trace point set,
    // here the row's last place, and to compare its outputs with the same expected rows.
    traceLines({c.n - 1}, [&] {
      ASSERT_TRUE(Sort(tracedValues, tracedIndices, fin, ints({c.n}, c.indices), 0, c.descending).succeeded);
    });
    EXPECT_EQ(bitsOf(tracedValues.reinterpret(ET::f32)), c.sortedValues);
    EXPECT_EQ(intsOf(tracedIndices), c.sortedIndices);
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
