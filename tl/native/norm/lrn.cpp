// LRN: local response normalisation across the last axis, the window sums
// taken from per-row running sums of squares.
#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/native/norm.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

template <typename T>
void lrnRows(Tensor &fout, const Tensor &fin, long size, float alpha, float beta, float bias) {
  const long reach = static_cast<long>(std::floor(static_cast<double>(size) * 0.5));
  const float scale = alpha / static_cast<float>(size);
  std::vector<float> running;
  norm::forEachRowPair<T, T>(fout, fin, [&](ude::ArrayRef<long>, auto out, auto in) {
    const long n = static_cast<long>(out.size());
    if (n == 0)
      return;
    running.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    for (long t = 1; t <= n; ++t) {
      const float x = static_cast<float>(in[t - 1]);
      running[t] = running[t - 1] + x * x;
    }
    // The window of channel i is i - reach .. i + reach - 1, clipped to the row.
    for (long i = 0; i < n; ++i) {
      const long hi = std::min(i + reach - 1, n - 1);
      const long lo = std::max(i - reach, 0L);
      const float sum = running[hi + 1] - running[lo];
      const float d = std::pow(sum * scale + bias, beta);
      out[i] = static_cast<T>(static_cast<float>(in[i]) / d);
    }
  });
}

// The kernel over inputs apart from its outputs: each channel reads the
// running sums of its whole row, so an output over fin's bytes would change
// the squares still to be read.
LogicalResult lrnApart(Tensor &fout, const Tensor &fin, long size, float alpha, float beta, float bias) {
  if (LogicalResult checked = norm::checkNormOperands(fout, fin); checked.failed())
    return checked;
  // A window of no channels at all would reach outside the running sums.
  if (size < 1)
    return LogicalResult::failure(fmt::format("size must be at least 1, got {}", size));
  if (fout.type == ElementType::invalid)
    return unknownElementType(fout.type);
  if (LogicalResult checked = norm::checkRowOperands(fout, fin, "input and output shape miss"); checked.failed())
    return checked;
  if (fout.type == ElementType::f32)
    lrnRows<float>(fout, fin, size, alpha, beta, bias);
  else
    lrnRows<half>(fout, fin, size, alpha, beta, bias);
  return LogicalResult::success();
}

} // namespace

LogicalResult LRN(Tensor &fout, const Tensor &fin, long size, float alpha, float beta, float bias) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&lrnApart, fout, fin, size, alpha, beta, bias);
}

} // namespace kxtl::native
