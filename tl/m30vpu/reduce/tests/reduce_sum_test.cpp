// ReduceSum and ReduceMean: the count of elements that count, the mean's
// factor, special values, the stores of both output types, trace lines and
// random reductions against numpy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxtl/m30vpu/reduce.h"
#include "kxtl/trace.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

// Results below are compared as bit patterns, not as floats, so -0 differs from +0 and a NaN
// cannot pass for one of these infinities.
constexpr std::uint32_t kF32Inf = 0x7F800000u;
constexpr std::uint32_t kF16Inf = 0x7C00u;

// Row [1, 2, 3] of f16 into each output type.
TEST(ReduceSum, ReduceNumCutsTheRowAndDividesTheMean) {
  struct Case {
    std::int64_t reduceNum;
    ET out;
    // Expected patterns in the type named by out; an f16 pattern sits in the low 16 bits, as
    // bitsOf returns it.
    std::uint32_t sum;
    std::uint32_t mean;
  };
  // The count cuts the sum but cannot stretch it, while the mean divides by the count as given. A
  // count of 2 adds 1 + 2 = 3 and gives 1.5; a count of 4 still adds all three to 6 and gives 6 /
  // 4 = 1.5. With -1 nothing is added, and +0 times -1 is -0, hence 0x80000000.
  const std::vector<Case> cases = {
      {3, ET::f16, 0x4600, 0x4000},
      {3, ET::f32, f32Bits(6), 0x40000000},
      {2, ET::f16, half(3.0f).bits, half(1.5f).bits},
      {2, ET::f32, f32Bits(3), f32Bits(1.5f)},
      {4, ET::f32, f32Bits(6), f32Bits(1.5f)},
      // No element counts; the mean multiplies +0 by +infinity.
      {0, ET::f32, 0, kF32Inf},
      {0, ET::f16, 0, kF16Inf},
      {-1, ET::f32, 0, 0x80000000u},
  };
  const Tensor fin = fromValues(ET::f16, {1, 3}, {1, 2, 3});
  for (const Case &c : cases) {
    // The 0xAB fill matters most where 0 is expected: an element the kernel never wrote cannot
    // look like a zero sum.
    Tensor sum = poisoned(c.out, {1, 1});
    Tensor mean = poisoned(c.out, {1, 1});
    ASSERT_TRUE(ReduceSum(sum, fin, {1}, true, c.reduceNum).succeeded);
    ASSERT_TRUE(ReduceMean(mean, fin, {1}, true, c.reduceNum).succeeded);
    EXPECT_EQ(bitsOf(sum), std::vector<std::uint32_t>{c.sum}) << c.reduceNum;
    EXPECT_EQ(bitsOf(mean), std::vector<std::uint32_t>{c.mean}) << c.reduceNum;
  }
}

TEST(ReduceSum, SpecialValuesAndRounding) {
  struct Case {
    const char *label;
    ET in;
    std::vector<std::uint32_t> row;
    ET out;
    std::uint32_t sum;
  };
  // Near 1e8 neighbouring f32 values are 8 apart, so 1e8 + 1 stays 1e8 and adding -1e8 leaves 0,
  // not 1. A NaN counts as the infinity of its own sign, so 0xFE00 gives -infinity. Infinity plus
  // -infinity stays +infinity here, where IEEE addition gives NaN. Two f16 subnormals of 2^-24
  // make 2^-23, which is 0x34000000. 65504 + 16 = 65520 is exact in f32 but halfway between 65504
  // and 65536, so the f16 store rounds it to infinity.
  const std::vector<Case> cases = {
      {"in order, rounded each time", ET::f32, {f32Bits(1e8f), f32Bits(1), f32Bits(-1e8f)}, ET::f32, 0},
      {"f16 NaN adds its infinity", ET::f16, {0x3C00, 0xFE00}, ET::f16, 0xFC00},
      {"f32 NaN adds its infinity", ET::f32, {0x7FC00000, f32Bits(1)}, ET::f32, kF32Inf},
      {"f32 subnormal adds zero", ET::f32, {0x00400000, 0x80000001}, ET::f32, 0},
      {"opposite infinities", ET::f32, {kF32Inf, 0xFF800000u}, ET::f32, kF32Inf},
      {"f16 subnormals widen exactly", ET::f16, {0x0001, 0x0001}, ET::f32, 0x34000000},
      {"f16 store rounds to infinity", ET::f16, {0x7BFF, 0x4C00}, ET::f16, kF16Inf},
      {"f16 in, f32 out without a round trip", ET::f16, {0x7BFF, 0x4C00}, ET::f32, f32Bits(65520)},
      {"a +0 start absorbs -0", ET::f32, {0x80000000, 0x80000000}, ET::f32, 0},
      {"f16 store of a tiny sum", ET::f32, {0x33800001}, ET::f16, 0x0001},
  };
  for (const Case &c : cases) {
    // Each row becomes a rank 1 tensor reduced to one element. The count of 10 passed below is
    // above the longest row, so it never cuts one short.
    const Tensor fin = fromBits(c.in, {static_cast<long>(c.row.size())}, c.row);
    Tensor fout = poisoned(c.out, {1});
    ASSERT_TRUE(ReduceSum(fout, fin, {0}, true, 10).succeeded) << c.label;
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{c.sum}) << c.label;
  }
}

TEST(ReduceSum, AnEmptyReduceAxisStoresZeroTimesTheFactor) {
  const Tensor fin = fromBits(ET::f32, {2, 0}, {});
  Tensor sum = poisoned(ET::f32, {2, 1});
  ASSERT_TRUE(ReduceSum(sum, fin, {1}, true, 3).succeeded);
  EXPECT_EQ(bitsOf(sum), (std::vector<std::uint32_t>{0, 0}));
  Tensor mean = poisoned(ET::f16, {2, 1});
  // Axis -1 names the same empty axis 1. The count 0 makes the factor +infinity, so both rows
  // store infinity although nothing was added.
  ASSERT_TRUE(ReduceMean(mean, fin, {-1}, true, 0).succeeded);
  EXPECT_EQ(bitsOf(mean), (std::vector<std::uint32_t>{kF16Inf, kF16Inf}));
  // No rows at all.
  Tensor none = poisoned(ET::f32, {0, 1});
  EXPECT_TRUE(ReduceSum(none, fromBits(ET::f32, {0, 3}, {}), {1}, true, 3).succeeded);
}

// The third line shows the stored element while +0 is what was added.
TEST(ReduceSum, TracedRowPrintsOneLinePerAddition) {
  const Tensor fin = fromValues(ET::f16, {3}, {1, 2, 3});
  Tensor fout = poisoned(ET::f16, {1});
  // The point {0} is an index into fout, not fin, so every addition into that element is logged. A
  // failing ASSERT_TRUE returns from the lambda only; the comparisons below still run.
  const std::vector<std::string> lines =
      traceLines({0}, [&] { ASSERT_TRUE(ReduceSum(fout, fin, {0}, true, 2).succeeded); });
  EXPECT_EQ(lines, (std::vector<std::string>{"info|fout[0] += fin[0] // 0 += 1 -> 1",
                                             "info|fout[0] += fin[1] // 1 += 2 -> 3",
                                             "info|fout[0] += fin[2] // 3 += 3 -> 3"}));
  // Tracing must not change the result: the count 2 still gives 1 + 2 = 3, not 6.
  EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{half(3.0f).bits});
  // Trace points of another length or another row select nothing.
  for (const std::vector<long> &point : {std::vector<long>{1}, std::vector<long>{0, 0}})
    EXPECT_TRUE(traceLines(point, [&] { ASSERT_TRUE(ReduceSum(fout, fin, {0}, true, 2).succeeded); }).empty());
}

// One reduction with its expected results, where fin, sum and mean hold f32 patterns in row-major
// order. The fixture's initialisers depend on the order of these fields, so a field moved here
// must move there too.
struct SumNumpyCase {
  std::vector<long> shape;
  std::vector<long> axes;
  std::int64_t reduceNum;
  std::vector<std::uint32_t> fin;
  std::vector<std::uint32_t> sum;
  std::vector<std::uint32_t> mean;
  // numpy's shape without the reduced axes.
  std::vector<long> dropped;
};

#include "fixtures/sum_fixture.inc"

TEST(ReduceSum, RandomReductionsMatchNumpyInTheFramesOrder) {
  const std::vector<SumNumpyCase> cases = {KXTL_M30VPU_SUM_CASES};
  // The comparisons run only inside the loop, so a fixture with too few cases would otherwise pass
  // while checking less.
  ASSERT_EQ(cases.size(), 40u);
  for (const SumNumpyCase &c : cases) {
    const Tensor fin = fromBits(ET::f32, c.shape, c.fin);
    std::vector<long> outShape = c.shape;
    // The keepDim form keeps the rank and gives each reduced axis extent 1. A negative axis counts
    // from the end: -1 in a rank 3 shape becomes 2.
    for (long axis : c.axes)
      outShape[static_cast<std::size_t>(axis < 0 ? axis + static_cast<long>(c.shape.size()) : axis)] = 1;
    Tensor sum = poisoned(ET::f32, outShape);
    Tensor mean = poisoned(ET::f32, outShape);
    ASSERT_TRUE(ReduceSum(sum, fin, c.axes, true, c.reduceNum).succeeded);
    ASSERT_TRUE(ReduceMean(mean, fin, c.axes, true, c.reduceNum).succeeded);
    EXPECT_EQ(bitsOf(sum), c.sum) << kxtl::formatDims(c.shape) << kxtl::formatDims(c.axes);
    EXPECT_EQ(bitsOf(mean), c.mean) << kxtl::formatDims(c.shape) << kxtl::formatDims(c.axes);
  }
}

// keepDim false: the Config gives numpy's shape without the reduced axes,
// and the kernels fill it with the bytes of the keepDim form.
TEST(ReduceSum, KeepDimFalseFillsNumpysReducedShape) {
  const std::vector<SumNumpyCase> cases = {KXTL_M30VPU_SUM_CASES};
  for (const SumNumpyCase &c : cases) {
    SCOPED_TRACE(kxtl::formatDims(c.shape) + kxtl::formatDims(c.axes));
    const Tensor fin = fromBits(ET::f32, c.shape, c.fin);
    for (const bool mean : {false, true}) {
      // Starts with no type or shape set here, so what is checked below comes from the Config.
      Tensor sized;
      const LogicalResult configured = mean ? ReduceMeanConfig(sized, fin, c.axes, false, c.reduceNum)
                                            : ReduceSumConfig(sized, fin, c.axes, false, c.reduceNum);
      ASSERT_TRUE(configured.succeeded) << configured.message;
      EXPECT_EQ(sized.getShape().vec(), c.dropped);
      EXPECT_EQ(sized.type, ET::f32);
      Tensor fout = poisoned(ET::f32, c.dropped);
      // The kernels ignore keepDim: the output's rank tells its form.
      for (const bool keepDim : {false, true}) {
        const LogicalResult run = mean ? ReduceMean(fout, fin, c.axes, keepDim, c.reduceNum)
                                       : ReduceSum(fout, fin, c.axes, keepDim, c.reduceNum);
        ASSERT_TRUE(run.succeeded) << run.message;
        // Dropping extents of 1 leaves the row-major order alone, so the patterns expected of the
        // keepDim form serve here unchanged.
        EXPECT_EQ(bitsOf(fout), mean ? c.mean : c.sum);
      }
    }
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
