// CumSum: running sums along one axis, in the four orders of its two flags.
#include <type_traits>

#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "reduce/along_axis.h"

namespace kxtl::native {

namespace {

// The running sum: integers wrap in their own width, f32 rounds every sum,
// f16 keeps a binary32 sum apart from its rounded outputs.
template <typename T>
using RunningSum = std::conditional_t<std::is_same_v<T, half>, float, T>;

template <typename T>
RunningSum<T> add(RunningSum<T> sum, T element) {
  if constexpr (std::is_floating_point_v<RunningSum<T>>) {
    return sum + static_cast<float>(element);
  } else {
    using Unsigned = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<Unsigned>(static_cast<Unsigned>(sum) + static_cast<Unsigned>(element)));
  }
}

template <bool Exclusive, bool Reverse, typename T>
void cumSumLoop(ude::ArrayRef<T> x, ude::MutableArrayRef<T> y) {
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  if (n == 0)
    return;
  // Position of the step-th element in the order of the scan.
  const auto at = [n](std::size_t step) { return Reverse ? n - 1 - step : step; };
  // The first element is copied as it is (-0.0 and NaN payloads kept).
  RunningSum<T> sum = Exclusive ? RunningSum<T>(0) : static_cast<RunningSum<T>>(x[at(0)]);
  y[at(0)] = Exclusive ? T(0) : x[at(0)];
  for (std::size_t step = 1; step < n; ++step) {
    sum = add<T>(sum, x[at(Exclusive ? step - 1 : step)]);
    y[at(step)] = static_cast<T>(sum);
  }
}

template <bool Exclusive, bool Reverse>
LogicalResult cumSumWith(Tensor &fout, const Tensor &fin, long axis) {
  return scanAlongAxis(fout, fin, axis, "cumsum",
                       [](auto x, auto y) { cumSumLoop<Exclusive, Reverse>(x, y); });
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult cumSumApart(Tensor &, const Tensor &, long, bool, bool);

LogicalResult CumSum(Tensor &fout, const Tensor &fin, long axis, bool exclusive, bool reverse) {
  return callBesideOutputs<InputReading::elements>(&cumSumApart, fout, fin, axis, exclusive, reverse);
}

static LogicalResult cumSumApart(Tensor &fout, const Tensor &fin, long axis, bool exclusive, bool reverse) {
  if (exclusive)
    return reverse ? cumSumWith<true, true>(fout, fin, axis) : cumSumWith<true, false>(fout, fin, axis);
  return reverse ? cumSumWith<false, true>(fout, fin, axis) : cumSumWith<false, false>(fout, fin, axis);
}

} // namespace kxtl::native
