// The cumulative sums: the f32 running sum and its f16 stores, the merged
// axes, partial and total sums, empty rows, trace lines, refusals, random
// sums against numpy and the four run by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "host_run.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/trace.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Bits = std::vector<std::uint32_t>;

// The kernel of each form, with fout, totalSum (unused without a total) and
// partialSum (unused without one).
enum class Form { plain, partial, total, partialAndTotal };

// Hands each form only the operands its kernel takes, so a test can pass any tensor in place of
// one the form lacks. Both booleans go to the kernel unchanged.
LogicalResult cumSum(Form form, Tensor &fout, Tensor &total, const Tensor &fin, const Tensor &partial,
                     const std::vector<long> &axes, bool first = false, bool second = false) {
  switch (form) {
  case Form::plain:
    return CumSum(fout, fin, axes, first, second);
  case Form::partial:
    return CumSumWithPartialSum(fout, fin, partial, axes, first, second);
  case Form::total:
    return CumSumWithTotalSum(fout, total, fin, axes, first, second);
  case Form::partialAndTotal:
    return CumSumWithPartialSumAndTotalSum(fout, total, fin, partial, axes, first, second);
  }
  return LogicalResult::failure("unreachable");
}

// The running sum stays in f32 and each f16 store rounds it separately. Were the sum itself held
// in f16, 2048 + 1 would round back to 2048 and every later element would stay there.
TEST(CumSum, HalfOutputsRoundTheSingleSumOnce) {
  const long n = 2056;
  const Tensor ones = fromValues(ET::f16, {n}, std::vector<float>(static_cast<std::size_t>(n), 1));
  Tensor fout = poisoned(ET::f16, {n});
  Tensor unused;
  ASSERT_TRUE(cumSum(Form::plain, fout, unused, ones, unused, {}).succeeded);
  const Bits bits = bitsOf(fout);
  EXPECT_EQ(bits[0], half(1.0f).bits);
  EXPECT_EQ(bits[2047], half(2048.0f).bits);
  // From 2048 on, f16 values are 2 apart. Element 2048 holds the sum 2049, a tie that goes to the
  // even significand, 2048. Then 2050 is exact, 2051 ties up to 2052, 2052 is exact, 2053 ties
  // down to 2052 and 2054 is exact.
  const std::vector<float> after = {2048, 2050, 2052, 2052, 2052, 2054};
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(bits[2048 + i], half(after[i]).bits) << i;
}

// Element 0 is stored with its input bits, but the running sum that starts from it takes a NaN as
// the infinity of its sign and a subnormal as zero. So a row can store 0x7E01 first and 0x7C00
// next.
TEST(CumSum, SpecialValues) {
  struct Case {
    const char *label;
    ET type;
    Bits row;
    Bits out;
  };
  // In the first case 0xFE00 has its sign bit set, so it adds minus infinity, which the later 1
  // leaves unchanged. In the subnormal case 0x80000001 enters the sum as -0 and 0x00000002 as +0,
  // giving 0x00000000; unflushed, the sum would be 0x00000001.
  const std::vector<Case> cases = {
      {"f16 NaN at k >= 1 adds its infinity", ET::f16, {0x3C00, 0xFE00, 0x3C00}, {0x3C00, 0xFC00, 0xFC00}},
      {"f16 NaN at 0 is copied", ET::f16, {0x7E01, 0x3C00}, {0x7E01, 0x7C00}},
      {"f32 NaN at k >= 1", ET::f32, {f32Bits(1), 0x7FC00000}, {f32Bits(1), 0x7F800000}},
      {"f32 subnormals are flushed, element 0 copied",
       ET::f32,
       {0x80000001, 0x00000002, f32Bits(2), 0x00400000},
       {0x80000001, 0x00000000, f32Bits(2), f32Bits(2)}},
      {"f32 row of one copies its bits", ET::f32, {0x00000003}, {0x00000003}},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromBits(c.type, {static_cast<long>(c.row.size())}, c.row);
    Tensor fout = poisoned(c.type, {static_cast<long>(c.row.size())});
    Tensor unused;
    ASSERT_TRUE(cumSum(Form::plain, fout, unused, fin, unused, {0}).succeeded) << c.label;
    // Bits are compared, not floats: a NaN is unequal to itself and -0 equals +0, so a float
    // comparison would reject right results and accept wrong ones.
    EXPECT_EQ(bitsOf(fout), c.out) << c.label;
  }
}

// [2, 3, 2] over axes 2, 1: element (i, j, k) sums (i, j', k') for k' < k,
// and for k' = k with j' <= j.
TEST(CumSum, AxesMergeInListOrder) {
  // Distinct powers of two give each subset its own sum, at most 4095 and so exact in f32: an
  // element wrongly added or left out shows in the result.
  std::vector<float> values;
  for (int i = 0; i < 12; ++i)
    values.push_back(static_cast<float>(1 << i));
  const Tensor fin = fromValues(ET::f32, {2, 3, 2}, values);
  std::vector<float> expected(12);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k) {
        // The expected sum follows the rule above directly, without merging axes. For (0, 1, 1) it
        // takes 1 + 4 + 16 from k' = 0 and 2 + 8 from k' = 1, giving 31.
        float sum = 0;
        for (int jj = 0; jj < 3; ++jj)
          for (int kk = 0; kk < 2; ++kk)
            if (kk < k || (kk == k && jj <= j))
              sum += values[static_cast<std::size_t>(i * 6 + jj * 2 + kk)];
        expected[static_cast<std::size_t>(i * 6 + j * 2 + k)] = sum;
      }
  Tensor unused;
  // On rank 3, -1 and -2 name axes 2 and 1, so both lists merge in the same order, with axis 1 the
  // fastest.
  for (const std::vector<long> &axes : {std::vector<long>{2, 1}, std::vector<long>{-1, -2}}) {
    Tensor fout = poisoned(ET::f32, {2, 3, 2});
    ASSERT_TRUE(cumSum(Form::plain, fout, unused, fin, unused, axes).succeeded);
    EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f32, {12}, expected)));
  }
  // No axes, [-1] and [rank - 1] all sum the last axis; the booleans change nothing.
  Tensor reference = poisoned(ET::f32, {2, 3, 2});
  ASSERT_TRUE(cumSum(Form::plain, reference, unused, fin, unused, {}).succeeded);
  for (const std::vector<long> &axes : {std::vector<long>{-1}, std::vector<long>{2}})
    for (bool first : {false, true})
      for (bool second : {false, true}) {
        Tensor fout = poisoned(ET::f32, {2, 3, 2});
        ASSERT_TRUE(cumSum(Form::plain, fout, unused, fin, unused, axes, first, second).succeeded);
        EXPECT_EQ(bitsOf(fout), bitsOf(reference));
      }
}

TEST(CumSum, PartialAndTotalSums) {
  // Axis 0 of [3, 2]: one row per column; psum per column.
  const Tensor fin = fromValues(ET::f16, {3, 2}, {1, 10, 2, 20, 3, 30});
  const Tensor partial = fromValues(ET::f32, {1, 2}, {100, 1000});
  struct Case {
    Form form;
    Bits out;
    Bits total;
  };
  // The partial sum is part of each element and of the total: column 0 gives 100 + 1 = 101, then
  // 103 and 106, and its total is 106, not 6. Totals are f32 even though the outputs are f16.
  const std::vector<Case> cases = {
      {Form::plain, bitsOf(fromValues(ET::f16, {6}, {1, 10, 3, 30, 6, 60})), {}},
      {Form::total, bitsOf(fromValues(ET::f16, {6}, {1, 10, 3, 30, 6, 60})), bitsOf(fromValues(ET::f32, {2}, {6, 60}))},
      {Form::partial, bitsOf(fromValues(ET::f16, {6}, {101, 1010, 103, 1030, 106, 1060})), {}},
      {Form::partialAndTotal, bitsOf(fromValues(ET::f16, {6}, {101, 1010, 103, 1030, 106, 1060})),
       bitsOf(fromValues(ET::f32, {2}, {106, 1060}))},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(ET::f16, {3, 2});
    Tensor total = poisoned(ET::f32, {1, 2});
    // The partial sum is an input that all the cases share, so a kernel that wrote to it would
    // also upset the cases after it.
    const std::vector<unsigned char> partialBefore = storageBytes(partial);
    ASSERT_TRUE(cumSum(c.form, fout, total, fin, partial, {0}).succeeded);
    EXPECT_EQ(bitsOf(fout), c.out);
    if (!c.total.empty()) {
      EXPECT_EQ(bitsOf(total), c.total);
    }
    EXPECT_EQ(storageBytes(partial), partialBefore);
  }
  // A total passed on as the next call's partial sum continues the sum.
  const Tensor row = fromValues(ET::f32, {6}, {1e8f, 1, -1e8f, 3, 0.25f, 7});
  Tensor whole = poisoned(ET::f32, {6});
  Tensor wholeTotal = poisoned(ET::f32, {1});
  ASSERT_TRUE(cumSum(Form::total, whole, wholeTotal, row, row, {0}).succeeded);
  Tensor firstHalf = poisoned(ET::f32, {3});
  Tensor secondHalf = poisoned(ET::f32, {3});
  Tensor carried = poisoned(ET::f32, {1});
  Tensor lastTotal = poisoned(ET::f32, {1});
  ASSERT_TRUE(cumSum(Form::total, firstHalf, carried, fromValues(ET::f32, {3}, {1e8f, 1, -1e8f}), row, {0}).succeeded);
  ASSERT_TRUE(
      cumSum(Form::partialAndTotal, secondHalf, lastTotal, fromValues(ET::f32, {3}, {3, 0.25f, 7}), carried, {0})
          .succeeded);
  Bits joined = bitsOf(firstHalf);
  for (std::uint32_t bits : bitsOf(secondHalf))
    joined.push_back(bits);
  // Equality is to the bit: the carried total is f32 like the running sum, so handing it on adds
  // no rounding.
  EXPECT_EQ(joined, bitsOf(whole));
  EXPECT_EQ(bitsOf(lastTotal), bitsOf(wholeTotal));
}

// A row of no elements still has a total: +0 without a partial sum, otherwise the partial sum
// itself.
TEST(CumSum, EmptyRowsWriteNoElementButTheirTotal) {
  const Tensor fin = fromBits(ET::f32, {2, 0}, {});
  Tensor fout = poisoned(ET::f32, {2, 0});
  Tensor total = poisoned(ET::f32, {2, 1});
  ASSERT_TRUE(cumSum(Form::total, fout, total, fin, fin, {1}).succeeded);
  EXPECT_EQ(bitsOf(total), (Bits{0, 0}));
  const Tensor partial = fromBits(ET::f32, {2, 1}, {f32Bits(5), 0x80000001});
  ASSERT_TRUE(cumSum(Form::partialAndTotal, fout, total, fin, partial, {1}).succeeded);
  // The partial sum arrives with its subnormal flushed, 0x80000001 becoming -0. The sign would be
  // lost if the partial sum were added to a zero start, since -0 + 0 is +0.
  EXPECT_EQ(bitsOf(total), (Bits{f32Bits(5), 0x80000000}));
  Tensor unused;
  Tensor halfOut = poisoned(ET::f16, {2, 0});
  EXPECT_TRUE(cumSum(Form::partial, halfOut, unused, fromBits(ET::f16, {2, 0}, {}), partial, {-1}).succeeded);
}

TEST(CumSum, TracedRowsLogEveryElementAndTheTotal) {
  const Tensor half3 = fromValues(ET::f16, {3}, {1, 2, 3});
  const Tensor float3 = fromValues(ET::f32, {3}, {1, 2, 3});
  const Tensor partial = fromValues(ET::f32, {1}, {10});
  struct Case {
    Form form;
    const Tensor *fin;
    std::vector<std::string> lines;
  };
  // The plain form has neither the ### prefix nor a total line. An f16 output adds the stored
  // value as f16out, and a partial sum turns element 0 from a copy into an addition, 11 = 10 + 1.
  // The form with only a partial sum logs a totalsum line too, though it returns no total. The
  // text is compared in full, so any change of wording in the kernels must be made here as well.
  const std::vector<Case> cases = {
      {Form::plain, &half3, {"info|fout[0] = 1", "info|fout[1] = f32Sum + vi // 3 = 1 + 2, f16out: 3",
                             "info|fout[2] = f32Sum + vi // 6 = 3 + 3, f16out: 6"}},
      {Form::plain, &float3, {"info|fout[0] = 1", "info|fout[1] // 3 = 1 + 2", "info|fout[2] // 6 = 3 + 3"}},
      {Form::total, &float3, {"info|###fout[0] = 1", "info|###fout[1] // 3 = 1 + 2", "info|###fout[2] // 6 = 3 + 3",
                              "info|totalsum[0] = 6"}},
      {Form::total, &half3, {"info|###fout[0] = 1", "info|###fout[1] = f32Sum + vi // 3 = 1 + 2, f16out: 3",
                             "info|###fout[2] = f32Sum + vi // 6 = 3 + 3, f16out: 6", "info|totalsum[0] = 6"}},
      {Form::partial, &float3, {"info|###fout[0] = partitalSum + vi // 11 = 10 + 1", "info|###fout[1] // 13 = 11 + 2",
                                "info|###fout[2] // 16 = 13 + 3", "info|totalsum[0] = 16"}},
      {Form::partialAndTotal, &half3, {"info|###fout[0] = partitalSum + vi // 11 = 10 + 1",
                                       "info|###fout[1] = f32Sum + vi // 13 = 11 + 2, f16out: 13",
                                       "info|###fout[2] = f32Sum + vi // 16 = 13 + 3, f16out: 16",
                                       "info|totalsum[0] = 16"}},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(c.fin->type, {3});
    Tensor total = poisoned(ET::f32, {1});
    EXPECT_EQ(traceLines({0}, [&] { ASSERT_TRUE(cumSum(c.form, fout, total, *c.fin, partial, {0}).succeeded); }),
              c.lines);
    // A last coordinate other than 0 logs nothing.
    EXPECT_TRUE(
        traceLines({1}, [&] { ASSERT_TRUE(cumSum(c.form, fout, total, *c.fin, partial, {0}).succeeded); }).empty());
  }
  // Coordinates are the moved ones: [3, 2] over axis 0 names (column, 0).
  const Tensor columns = fromValues(ET::f32, {3, 2}, {1, 10, 2, 20, 3, 30});
  Tensor fout = poisoned(ET::f32, {3, 2});
  Tensor unused;
  // The point {1, 0} picks the second column and logs its whole row, with sums 10, 30 and 60. In
  // fout these elements sit at [0,1], [1,1] and [2,1]; the trace puts the summed axis last.
  const std::vector<std::string> lines =
      traceLines({1, 0}, [&] { ASSERT_TRUE(cumSum(Form::plain, fout, unused, columns, unused, {0}).succeeded); });
  EXPECT_EQ(lines, (std::vector<std::string>{"info|fout[1,0] = 10", "info|fout[1,1] // 30 = 10 + 20",
                                             "info|fout[1,2] // 60 = 30 + 30"}));
}

TEST(CumSum, RefusalsInCheckOrderWriteNothing) {
  using native::test::descriptor;
  const Tensor fin = fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor partial = fromValues(ET::f32, {2, 1}, {0, 0});
  struct Case {
    const char *label;
    Form form;
    Tensor fin;
    Tensor fout;
    Tensor partial;
    Tensor total;
    std::vector<long> axes;
    std::string message;
  };
  // A repeated axis is reported as written, -1, though it is dimension 1 a second time. A partial
  // sum of shape [2] is refused because the summed axis must be kept with extent 1. A total of
  // [2,1] fits a sum over axis 1 but not one over axis 0, which needs [1,3].
  const std::vector<Case> cases = {
      {"rank", Form::plain, fin, poisoned(ET::f32, {6}), Tensor(), Tensor(), {1}, "shape mismatch"},
      {"axis range", Form::plain, fin, poisoned(ET::f32, {2, 3}), Tensor(), Tensor(), {2}, "invalid axis 2, finRank 2"},
      {"axis repeated", Form::plain, fin, poisoned(ET::f32, {2, 3}), Tensor(), Tensor(), {1, -1}, "repeated axis -1"},
      {"extent", Form::plain, fin, poisoned(ET::f32, {2, 2}), Tensor(), Tensor(), {1},
       "fout axis should identical to fin"},
      {"fin type", Form::plain, fromBits(ET::f32, {2, 3}, {0, 0, 0, 0, 0, 0}).reinterpret(ET::si32),
       poisoned(ET::si32, {2, 3}), Tensor(), Tensor(), {1}, "unknown element type: si32"},
      {"fout type", Form::plain, fin, poisoned(ET::f16, {2, 3}), Tensor(), Tensor(), {1},
       "fout type f16 should be the type of fin f32"},
      {"partial type", Form::partial, fin, poisoned(ET::f32, {2, 3}), fromValues(ET::f16, {2, 1}, {0, 0}), Tensor(),
       {1}, "partialSum should be f32, not f16"},
      {"partial shape", Form::partialAndTotal, fin, poisoned(ET::f32, {2, 3}), fromValues(ET::f32, {2}, {0, 0}),
       poisoned(ET::f32, {2, 1}), {1}, "partialSum shape [2] should be [2,1]"},
      {"partial data", Form::partial, fin, poisoned(ET::f32, {2, 3}), descriptor({2, 1}, ET::f32), Tensor(), {1},
       "partialSum has no data"},
      {"total type", Form::total, fin, poisoned(ET::f32, {2, 3}), Tensor(), poisoned(ET::si32, {2, 1}), {1},
       "totalSum should be f32, not si32"},
      {"total shape", Form::partialAndTotal, fin, poisoned(ET::f32, {2, 3}), partial, poisoned(ET::f32, {1, 3}), {1},
       "totalSum shape [1,3] should be [2,1]"},
      {"total shape, other axis", Form::total, fin, poisoned(ET::f32, {2, 3}), Tensor(), poisoned(ET::f32, {2, 1}),
       {0}, "totalSum shape [2,1] should be [1,3]"},
      {"fin data", Form::plain, descriptor({2, 3}, ET::f32), poisoned(ET::f32, {2, 3}), Tensor(), Tensor(), {1},
       "fin has no data"},
      {"fout data", Form::plain, fin, descriptor({2, 3}, ET::f32), Tensor(), Tensor(), {1}, "fout has no data"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    Tensor total = c.total;
    const std::vector<unsigned char> foutBefore = storageBytes(fout);
    const std::vector<unsigned char> totalBefore = storageBytes(total);
    // The whole message is compared, so a refusal for some other reason does not pass the case.
    EXPECT_EQ(cumSum(c.form, fout, total, c.fin, c.partial, c.axes).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), foutBefore) << c.label;
    EXPECT_EQ(storageBytes(total), totalBefore) << c.label;
  }
}

struct CumSumNumpyCase {
  // Gives the type of the bits in fin and out; those in total are f32 either way.
  bool f16;
  std::vector<long> shape;
  // Must be non-negative, since the test indexes the total's shape with them directly. An empty
  // list means the last axis.
  std::vector<long> axes;
  Bits fin;
  Bits out;
  Bits total;
};

#include "fixtures/cumsum_fixture.inc"

TEST(CumSum, RandomSumsMatchNumpyAndTracedAgrees) {
  const std::vector<CumSumNumpyCase> cases = {KXTL_M30VPU_CUM_SUM_CASES};
  for (const CumSumNumpyCase &c : cases) {
    const ET type = c.f16 ? ET::f16 : ET::f32;
    const Tensor fin = fromBits(type, c.shape, c.fin);
    // The total has fin's shape with 1 on each summed axis: [2, 3, 4] over {2, 0} gives [1, 3, 1].
    std::vector<long> totalShape = c.shape;
    if (c.axes.empty())
      totalShape.back() = 1;
    for (long axis : c.axes)
      totalShape[static_cast<std::size_t>(axis)] = 1;
    Tensor fout = poisoned(type, c.shape);
    Tensor plain = poisoned(type, c.shape);
    Tensor total = poisoned(ET::f32, totalShape);
    Tensor unused;
    ASSERT_TRUE(cumSum(Form::plain, plain, unused, fin, unused, c.axes).succeeded);
    EXPECT_EQ(bitsOf(plain), c.out) << formatDims(c.shape) << formatDims(c.axes);
    // One coordinate for each dimension left once the summed axes are merged: rank 3 over two axes
    // gives 3 - 1 = 2. An empty list needs its own case because size() - 1 would wrap around. The
    // zeros select the first row.
    std::vector<long> point(totalShape.size() - (c.axes.empty() ? 0 : c.axes.size() - 1), 0);
    // The returned lines are dropped: the point is set only to have the sums made with tracing on,
    // which must not change an output.
    traceLines(point, [&] { ASSERT_TRUE(cumSum(Form::total, fout, total, fin, unused, c.axes).succeeded); });
    EXPECT_EQ(bitsOf(fout), c.out) << formatDims(c.shape) << formatDims(c.axes);
    EXPECT_EQ(bitsOf(total), c.total) << formatDims(c.shape) << formatDims(c.axes);
  }
}

// The four are registered without a Config: found by name and run into
// outputs the host allocated.
TEST(CumSum, RunByNameWithoutAConfig) {
  using host::HostArray;
  const std::vector<long> axes = {1};
  struct Case {
    const char *name;
    bool partial;
    bool total;
    std::vector<float> out;
    std::vector<float> totals;
  };
  // The second row starts from -10: -10 + 4 = -6, then -1 and 5, and that last sum is also its
  // total.
  const std::vector<Case> cases = {
      {"m30vpu::CumSum", false, false, {1, 3, 6, 4, 9, 15}, {}},
      {"m30vpu::CumSumWithPartialSum", true, false, {11, 13, 16, -6, -1, 5}, {}},
      {"m30vpu::CumSumWithTotalSum", false, true, {1, 3, 6, 4, 9, 15}, {6, 15}},
      {"m30vpu::CumSumWithPartialSumAndTotalSum", true, true, {11, 13, 16, -6, -1, 5}, {16, 5}},
  };
  for (const Case &c : cases) {
    const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), c.name);
    ASSERT_NE(kernel, nullptr) << c.name;
    EXPECT_EQ(kernel->config, nullptr) << c.name;
    HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
    HostArray partial = HostArray::of<float>(ET::f32, {2, 1}, {10, -10});
    HostArray fout = HostArray::of<float>(ET::f32, {2, 3}, std::vector<float>(6, -1));
    HostArray total = HostArray::of<float>(ET::f32, {2, 1}, {-1, -1});
    host::Value foutValue = fout.value();
    host::Value totalValue = total.value();
    host::Value finValue = fin.value();
    host::Value partialValue = partial.value();
    host::Value axesValue = host::array(host::TypeTag::Int64Array, axes);
    host::Value flag = host::boolean(false);
    // The lists carry no names, so their order must be that of the C++ signature: fout, totalSum,
    // then fin, partialSum, the axes and the two booleans. An operand the form lacks is left out,
    // not filled with a placeholder as in cumSum. The entries point at the locals above, which
    // must outlive the call.
    std::vector<host::Value *> outputs = {&foutValue};
    if (c.total)
      outputs.push_back(&totalValue);
    std::vector<host::Value *> inputs = {&finValue};
    if (c.partial)
      inputs.push_back(&partialValue);
    inputs.insert(inputs.end(), {&axesValue, &flag, &flag});
    const host::Result result = host::invokeImpl(*kernel, outputs, inputs);
    ASSERT_TRUE(result.success) << c.name << ": " << result.message;
    EXPECT_EQ(fout.elements<float>(), c.out) << c.name;
    if (c.total) {
      EXPECT_EQ(total.elements<float>(), c.totals) << c.name;
    }
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
