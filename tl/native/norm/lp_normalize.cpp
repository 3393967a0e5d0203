// LpNormalize: each row divided by its Lp norm, or by eps when eps is
// larger, in binary64; p 1 and 2 make no pow call per element.
#include <cerrno>
#include <cfenv>
#include <cmath>

#include "common/binary_checks.h"
#include "kxtl/context.h"
#include "kxtl/native/norm.h"
#include "kxtl/operand_separation.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

// errno is zeroed first because the maths library sets it on an error but does not clear it on
// success, so a nonzero value afterwards belongs to this pow. The warning changes nothing: the
// result is returned even when infinite or NaN.
double checkedPow(double base, double exponent) {
  std::feclearexcept(FE_ALL_EXCEPT);
  errno = 0;
  const double result = std::pow(base, exponent);
  if (errno != 0)
    Context::get().warn("LpNormalize internal pow func call error");
  return result;
}

template <typename T>
void lpNormalizeRow(ude::MutableArrayRef<T> out, ude::ArrayRef<T> in, double p, double eps) {
  // p was widened from binary32, whose neighbours of 1 and 2 lie at least 2^-24 away, so this
  // tolerance matches exactly 1 and 2; p = 1.0000001f still goes through pow.
  const double closeness = 0x1p-52;
  const bool one = std::fabs(p - 1.0) < closeness;
  const bool two = !one && std::fabs(p - 2.0) < closeness;
  double sum = 0.0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double x = static_cast<double>(static_cast<float>(in[i]));
    if (one)
      sum = sum + std::fabs(x);
    else if (two)
      sum = sum + x * x;
    else
      sum = sum + checkedPow(std::fabs(x), p);
  }
  // The root goes through pow for p 1 and 2 as well. The row {3, 4} with p 2 sums to 25, has norm
  // 5 and, for a smaller eps, becomes {0.6, 0.8}.
  const double normValue = checkedPow(sum, 1.0 / p);
  // Ordered: a NaN norm stays the denominator.
  const double denominator = eps > normValue ? eps : normValue;
  for (std::size_t j = 0; j < out.size(); ++j)
    out[j] = static_cast<T>(static_cast<double>(static_cast<float>(in[j])) / denominator);
}

LogicalResult lpNormalizeImpl(Tensor &fout, const Tensor &fin, float p, long axis, float eps) {
  if (LogicalResult checked = norm::checkNormOperands(fout, fin); checked.failed())
    return checked;
  if (LogicalResult checked = norm::normaliseAxis(axis, fin.rank); checked.failed())
    return checked;
  // checkNormOperands lets an untyped fout pass, so it is refused here. After this fout has fin's
  // type, f32 or f16, which is why the last branch below can take half untested.
  if (fout.type == ElementType::invalid)
    return unknownElementType(fout.type);
  if (LogicalResult checked = norm::checkRowOperands(fout, fin, "input and output shape miss"); checked.failed())
    return checked;
  // normaliseAxis has counted axis from the front, so -1 on rank 3 arrives as 2 and skips the
  // exchange. Otherwise the inner call gets the last axis, so the recursion is one level deep.
  if (fin.rank > 0 && axis != fin.rank - 1) {
    const std::vector<long> permutation = norm::swapWithLast(fin.rank, axis);
    Tensor foutView = fout.permute(permutation);
    return lpNormalizeImpl(foutView, fin.permute(permutation), p, fin.rank - 1, eps);
  }
  const double order = static_cast<double>(p);
  const double bound = static_cast<double>(eps);
  if (fout.type == ElementType::f32)
    norm::forEachRowPair<float, float>(
        fout, fin, [&](ude::ArrayRef<long>, auto out, auto in) { lpNormalizeRow<float>(out, in, order, bound); });
  else
    norm::forEachRowPair<half, half>(
        fout, fin, [&](ude::ArrayRef<long>, auto out, auto in) { lpNormalizeRow<half>(out, in, order, bound); });
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult lpNormalizeApart(Tensor &, const Tensor &, float, long, float);

LogicalResult LpNormalize(Tensor &fout, const Tensor &fin, float p, long axis, float eps) {
  return callBesideOutputs<InputReading::elements>(&lpNormalizeApart, fout, fin, p, axis, eps);
}

static LogicalResult lpNormalizeApart(Tensor &fout, const Tensor &fin, float p, long axis, float eps) {
  return lpNormalizeImpl(fout, fin, p, axis, eps);
}

} // namespace kxtl::native
