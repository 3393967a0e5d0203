// LpNormalize: worked rows for p 1, 2 and 3, the eps bound, special values,
// the axis exchange, the pow warning and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// Normalises one rank 1 tensor over its last axis. The output starts at -7, a value none of the
// callers expects, so an element the kernel failed to write would show up in the comparison.
std::vector<float> normaliseRow(ET type, const std::vector<float> &row, float p, float eps) {
  const long n = static_cast<long>(row.size());
  Tensor fin = floats(type, {n}, row);
  Tensor fout = floats(type, {n}, std::vector<float>(row.size(), -7.0f));
  const LogicalResult result = LpNormalize(fout, fin, p, -1, eps);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

TEST(LpNormalize, WorkedRows) {
  struct Case {
    const char *label;
    std::vector<float> row;
    float p;
    float eps;
    std::vector<float> expected;
  };
  // The sum is 1 + 8 = 9. The norm is kept in double so that the expected quotients are rounded to
  // binary32 once, at the end.
  const double cubeNorm = std::pow(9.0, 1.0 / 3.0);
  // The divisor is the larger of the norm and eps, not their sum: for [1, 1] with eps 10 the
  // result is 1 / 10, while adding the norm of about 1.414 would give about 0.088. An infinite
  // norm turns the finite element into 0 and the infinite one into NaN.
  const std::vector<Case> cases = {
      {"p 2", {3, 4}, 2, 0, {0.6f, 0.8f}},
      {"p 1 keeps signs", {1, -3}, 1, 0, {0.25f, -0.75f}},
      {"p 3", {1, 2}, 3, 0, {static_cast<float>(1 / cubeNorm), static_cast<float>(2 / cubeNorm)}},
      {"zeros over eps", {0, 0}, 2, 0.5f, {0, 0}},
      {"zeros with eps 0", {0, 0}, 2, 0, {nan, nan}},
      {"eps above the norm", {1, 1}, 2, 10, {0.1f, 0.1f}},
      {"NaN", {1, nan}, 2, 0, {nan, nan}},
      {"infinity", {1, inf}, 2, 0, {0, nan}},
  };
  for (const Case &c : cases)
    expectSameFloats(c.expected, normaliseRow(ET::f32, c.row, c.p, c.eps), c.label);
  expectSameFloats({static_cast<float>(half(0.6)), static_cast<float>(half(0.8))}, normaliseRow(ET::f16, {3, 4}, 2, 0),
                   "f16");
  // 0.5 / eps lies just above the f16 midpoint 0.500244140625; through
  // binary32 it would land on the midpoint and round to even, 0.5.
  expectSameFloats({0.50048828125f}, normaliseRow(ET::f16, {0.5f}, 2, std::bit_cast<float>(0x3f7fe003u)),
                   "f16 rounded once");
}

TEST(LpNormalize, PowRangeErrorWarnsPerCall) {
  WarningCapture capture;
  // Each (3e38)^10 overflows; the root of the infinite sum does not warn.
  expectSameFloats({0, 0}, normaliseRow(ET::f32, {3e38f, 3e38f}, 10, 0));
  // There is one warning for each of the two elements. The tenth power is near 5.9e384, beyond the
  // range of a double, and dividing by the infinite norm gives the zeros above.
  EXPECT_EQ(capture.warnings, (std::vector<std::string>(2, "LpNormalize internal pow func call error")));
  // Without this the two earlier warnings would still be in the list and the check for an empty
  // one would fail.
  capture.warnings.clear();
  // The squares are about 9e76, well inside the range of a double, so p 2 has no overflow to
  // report. The returned values are not compared, but the helper still checks that the call
  // succeeded.
  normaliseRow(ET::f32, {3e38f, 3e38f}, 2, 0);
  EXPECT_TRUE(capture.warnings.empty());
}

TEST(LpNormalize, AxisIsExchangedWithTheLast) {
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>((i * 7) % 11) - 5.0f);
  for (long axis : {0L, 1L, -2L}) {
    const long normalised = axis < 0 ? axis + 3 : axis;
    std::vector<long> swap = {0, 1, 2};
    // Swapping two axes is its own inverse, so the same order serves to arrange fin and to read
    // fout back. Axis 0 gives {2, 1, 0}; axes 1 and -2 both give {0, 2, 1}.
    std::swap(swap[static_cast<std::size_t>(normalised)], swap[2]);
    Tensor fin = f32({2, 3, 4}, values);
    Tensor fout = f32({2, 3, 4}, std::vector<float>(24, 0));
    ASSERT_TRUE(LpNormalize(fout, fin, 3, axis, 1e-3f).succeeded);
    const Tensor swappedIn = makeContiguousCopy(fin.permute(swap));
    // This must be a copy with its own storage, since the next call writes to it and fout is still
    // needed for the comparison.
    Tensor swappedOut = makeContiguousCopy(fout.permute(swap));
    ASSERT_TRUE(LpNormalize(swappedOut, swappedIn, 3, -1, 1e-3f).succeeded);
    expectSameFloats(valuesOf(swappedOut), valuesOf(fout.permute(swap)), "axis " + std::to_string(axis));
  }
  // Rank 0 with axis -1: one row of one element.
  Tensor scalarIn = f32({}, {-5});
  // Axis -1 is accepted at rank 0 here, and the lone element is divided by its own magnitude: -5 /
  // 5 = -1.
  Tensor scalarOut = f32({}, {0});
  ASSERT_TRUE(LpNormalize(scalarOut, scalarIn, 2, -1, 0).succeeded);
  EXPECT_EQ(valuesOf(scalarOut), std::vector<float>{-1});
}

TEST(LpNormalize, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    long axis;
    std::string message;
  };
  // Axis -1 is valid even for the fin of rank 0, so that row is answered by the shape check. The
  // integer row uses si8 on both sides, which leaves the element type itself as the reason.
  const std::vector<Case> cases = {
      {"shapes differ", zeros(ET::f32, {2, 3}), zeros(ET::f32, {3, 2}), -1, "input and output shape miss"},
      {"integer fin", zeros(ET::si8, {2, 3}), zeros(ET::si8, {2, 3}), -1, "fin should be float32 or float16"},
      {"types differ", zeros(ET::f16, {2, 3}), zeros(ET::f32, {2, 3}), -1, "input and output type miss"},
      {"axis out of range", zeros(ET::f32, {2, 3}), zeros(ET::f32, {2, 3}), 2, "invalid axis 2, rank 2"},
      {"fout never typed", descriptor({2, 3}, ET::invalid), zeros(ET::f32, {2, 3}), -1,
       "unknown element type: invalid"},
      {"fin of rank 0", zeros(ET::f32, {2, 3}), zeros(ET::f32, {}), -1, "input and output shape miss"},
      {"fin without storage", zeros(ET::f32, {2, 3}), descriptor({2, 3}, ET::f32), -1, "fin has no data"},
  };
  for (const Case &c : cases) {
    expectRefused(c.fout, c.label, c.message, [&](Tensor &fout) { return LpNormalize(fout, c.fin, 2, c.axis, 0); });
  }
}

} // namespace
} // namespace kxtl::native::test
