// HardMax: 1 at the first largest element of each row along one axis.
#include <limits>
#include <type_traits>

#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "reduce/along_axis.h"

namespace kxtl::native {

namespace {

// Floats compare in binary32 from the most negative finite value, so that a
// NaN never becomes the largest and a row of -inf or NaN marks nothing.
template <typename T>
void hardMaxRow(ude::ArrayRef<T> x, ude::MutableArrayRef<T> y) {
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  if constexpr (std::is_integral_v<T>) {
    T largest = std::numeric_limits<T>::lowest();
    for (std::size_t j = 0; j < n; ++j)
      if (x[j] >= largest)
        largest = x[j];
    bool marked = false;
    for (std::size_t j = 0; j < n; ++j) {
      const bool first = !marked && x[j] == largest;
      y[j] = static_cast<T>(first ? 1 : 0);
      marked = marked || first;
    }
  } else {
    float largest = std::is_same_v<T, half> ? -65504.0f : std::numeric_limits<float>::lowest();
    for (std::size_t j = 0; j < n; ++j)
      if (static_cast<float>(x[j]) > largest)
        largest = static_cast<float>(x[j]);
    bool marked = false;
    for (std::size_t j = 0; j < n; ++j) {
      const bool first = !marked && static_cast<float>(x[j]) == largest;
      y[j] = T(first ? 1.0f : 0.0f);
      marked = marked || first;
    }
  }
}

// The kernel over inputs apart from its outputs: each mark depends on the
// largest element of its whole row.
LogicalResult hardMaxApart(Tensor &fout, const Tensor &fin, long axis) {
  return scanAlongAxis(fout, fin, axis, "hardmax", [](auto x, auto y) { hardMaxRow(x, y); });
}

} // namespace

LogicalResult HardMax(Tensor &fout, const Tensor &fin, long axis) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&hardMaxApart, fout, fin, axis);
}

} // namespace kxtl::native
