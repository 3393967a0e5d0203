// Max pooling and the window sums against numpy's sliding windows, over
// random si8 and si16 images in pad and edge mode.
#include <gtest/gtest.h>

#include "kxtl/m25/dsu.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;

// Compares max pooling and the window sums with tables of expected results, one PoolWindowCase per
// table entry. The struct has to be declared before the fixture is included, since the included
// table is made of it. Values are kept as long throughout: image narrows them to the si8 or si16
// tensor a case asks for, and longsOf widens results again, so one comparison serves each element
// type. The second test repeats a third of the cases with a trace point set.
struct PoolWindowCase {
  int bits;
  bool edge;
  std::vector<long> finShape, foutShape, kernel, stride, pad;
  long padValue;
  std::vector<long> fin, maxima, sums;
};

#include "fixtures/pool_window_fixture.inc"

// Any bits value other than 8 gives si16. An empty list of values is used to make an output tensor
// of the given shape.
Tensor image(const PoolWindowCase &c, const std::vector<long> &shape, const std::vector<long> &values) {
  if (c.bits == 8)
    return si8(shape, std::vector<int>(values.begin(), values.end()));
  return si16(shape, std::vector<int>(values.begin(), values.end()));
}

// Types other than si8 and si16 are read as si32, which is what the sums use.
std::vector<long> longsOf(const Tensor &tensor) {
  std::vector<long> values;
  if (tensor.type == ElementType::si8)
    for (auto v : valuesOf<std::int8_t>(tensor))
      values.push_back(v);
  else if (tensor.type == ElementType::si16)
    for (auto v : valuesOf<std::int16_t>(tensor))
      values.push_back(v);
  else
    for (auto v : valuesOf<std::int32_t>(tensor))
      values.push_back(v);
  return values;
}

TEST(DsuPoolNumpy, MaximaAndSumsMatchSlidingWindows) {
  for (std::size_t i = 0; i < std::size(poolWindowCases); ++i) {
    const PoolWindowCase &c = poolWindowCases[i];
    const Tensor fin = image(c, c.finShape, c.fin);
    Tensor maxima = image(c, c.foutShape, {});
    ASSERT_TRUE(
        kxtl::m25::intrinsic::DsuEltMaxPool(maxima, fin, c.kernel, c.stride, c.pad, c.padValue, c.edge).succeeded);
    EXPECT_EQ(longsOf(maxima), c.maxima) << "case " << i;
    // A fresh psum for each case matters, since the sums are added onto what it holds.
    Tensor sums = si32(c.foutShape, {});
    ASSERT_TRUE(
        kxtl::m25::intrinsic::DsuEltAvgPoolAcc(sums, fin, c.kernel, c.stride, c.pad, c.padValue, c.edge).succeeded);
    EXPECT_EQ(longsOf(sums), c.sums) << "case " << i;
  }
}

// Tracing an element changes nothing that the plain loops store.
TEST(DsuPoolNumpy, TracedEqualsUntraced) {
  for (std::size_t i = 0; i < std::size(poolWindowCases); i += 3) {
    const PoolWindowCase &c = poolWindowCases[i];
    const Tensor fin = image(c, c.finShape, c.fin);
    Tensor maxima = image(c, c.foutShape, {});
    Tensor sums = si32(c.foutShape, {});
    // Set before both calls, so the lines of the two kernels collect in one trace.
    TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(
        kxtl::m25::intrinsic::DsuEltMaxPool(maxima, fin, c.kernel, c.stride, c.pad, c.padValue, c.edge).succeeded);
    ASSERT_TRUE(
        kxtl::m25::intrinsic::DsuEltAvgPoolAcc(sums, fin, c.kernel, c.stride, c.pad, c.padValue, c.edge).succeeded);
    EXPECT_EQ(longsOf(maxima), c.maxima) << "case " << i;
    EXPECT_EQ(longsOf(sums), c.sums) << "case " << i;
    // Each kernel writes one line per tap, inside the input or not, so a 2x2 window gives 2 * 2 *
    // 2 = 8 lines.
    EXPECT_EQ(trace.lines().size(), static_cast<std::size_t>(2 * c.kernel[0] * c.kernel[1])) << "case " << i;
  }
}

} // namespace
