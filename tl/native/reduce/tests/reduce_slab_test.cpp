// The untraced reductions go along many rows at once (dense rows side by
// side, rows across fin's memory line by line); the traced twins walk one row
// at a time. With a trace point that names no element both must store the
// same bits, for every layout the frame hands over.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/native/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<long> &, bool)>;
using test::Number;

// Values with repeats, both zeros and, for the floats, NaN and infinities:
// the ties and the values no comparison lets win.
std::vector<Number> values(std::size_t count, bool floating, unsigned seed) {
  const std::vector<Number> pool = floating ? std::vector<Number>{0.0L, -0.0L, 1.5L, -2.0L, 3.0L, test::nan,
                                                                  -test::inf, 7.0L, 7.0L, -0.0L, 0.25L, -5.0L}
                                            : std::vector<Number>{0, 1, -1, 7, 7, -8, 3, 0, 5, -2, 100, -100};
  std::vector<Number> result(count);
  std::uint32_t state = seed;
  for (Number &value : result) {
    state = state * 1664525u + 1013904223u;
    value = pool[(state >> 8) % pool.size()];
  }
  return result;
}

struct Layout {
  const char *label;
  std::vector<long> shape;
  std::vector<long> axes;
  // Reduce a transposed view of fin (its last two axes exchanged).
  bool transposed;
};

TEST(ReduceSlab, UntracedRowsStoreWhatTheTracedWalkStores) {
  const std::vector<std::pair<const char *, Kernel>> kernels = {
      {"ReduceSum", ReduceSum}, {"ReduceMax", ReduceMax}, {"ReduceMin", ReduceMin}};
  const std::vector<Layout> layouts = {
      {"last axis of [37, 21]", {37, 21}, {1}, false},
      {"first axis of [37, 21]", {37, 21}, {0}, false},
      {"first axis, rows past one block", {9, 1100}, {0}, false},
      {"middle axis of [3, 5, 19]", {3, 5, 19}, {1}, false},
      {"first and last of [3, 5, 19]", {3, 5, 19}, {0, 2}, false},
      {"last axis of a transposed view", {21, 37}, {1}, true},
      {"row of one", {40, 1}, {1}, false},
  };
  for (const ET type : {ET::f32, ET::f16, ET::si8}) {
    const bool floating = type != ET::si8;
    for (const auto &[name, kernel] : kernels) {
      if (type == ET::si8 && std::string(name) == "ReduceSum")
        continue; // its fout types are the same for every fin: f32 is enough
      for (const Layout &layout : layouts) {
        long count = 1;
        for (long extent : layout.shape)
          count *= extent;
        const Tensor stored = test::tensorOf(type, layout.shape, values(static_cast<std::size_t>(count), floating, 7));
        const Tensor fin = layout.transposed ? stored.permute(std::vector<long>{1, 0}) : stored;
        std::vector<long> outShape;
        for (long axis = 0; axis < fin.rank; ++axis) {
          bool reduced = false;
          for (long listed : layout.axes)
            reduced = reduced || listed == axis;
          if (!reduced)
            outShape.push_back(fin.shape[axis]);
        }
        const ET outType = std::string(name) == "ReduceSum" ? ET::f32 : type;
        Tensor plain = allocateContiguousTensor(outShape, outType);
        Tensor traced = allocateContiguousTensor(outShape, outType);
        const std::string label = std::string(name) + " " + getElementTypeName(type) + ", " + layout.label;
        ASSERT_TRUE(kernel(plain, fin, layout.axes, false).succeeded) << label;
        {
          test::TracePoint nowhere(std::vector<long>{1000000});
          ASSERT_TRUE(kernel(traced, fin, layout.axes, false).succeeded) << label;
        }
        EXPECT_EQ(test::toBits(plain), test::toBits(traced)) << label;
      }
    }
  }
}

// A zero extreme is the row's first zero, sign and all, wherever the lanes
// met the other zero first.
TEST(ReduceSlab, ZeroExtremeKeepsTheFirstZerosSign) {
  for (const bool negativeFirst : {true, false}) {
    std::vector<Number> row(40, -1.0L);
    row[13] = negativeFirst ? -0.0L : 0.0L; // lane 5
    row[16] = negativeFirst ? 0.0L : -0.0L; // lane 0, met first by the lanes
    row[30] = test::nan;
    const Tensor fin = test::tensorOf(ET::f32, {1, 40}, row);
    Tensor fout = allocateContiguousTensor(std::vector<long>{1}, ET::f32);
    ASSERT_TRUE(ReduceMax(fout, fin, {1}, false).succeeded);
    EXPECT_EQ(test::toBits(fout), (std::vector<std::uint64_t>{negativeFirst ? 0x80000000u : 0u}));
  }
}

} // namespace
} // namespace kxtl::native
