// The range of a float tensor, whole or per channel, for choosing its
// quantization scales.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/negative_extent.h"
#include "kxtl/rank_check.h"
#include "kxtl/contiguous.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/strides.h"
#include "quant_common.h"

namespace kxtl::quant {

namespace {

// Values within this absolute distance count as one: the later one wins.
constexpr float kEpsilon = 1.1920929e-07f; // 2^-23

// Where the accumulators begin, by element type. The maximum starts just above zero, so a tensor
// holding only -1 and -2 reports this start as its maximum; the minimum starts at the largest
// finite value, so finite data pulls it down.
template <class T> struct CalibrationStart;
template <> struct CalibrationStart<float> {
  static constexpr float max = 1.1754944e-38f; // the smallest positive normal
  static constexpr float min = 3.4028235e38f;  // the largest finite value
};
template <> struct CalibrationStart<half> {
  static constexpr float max = 6.1035156e-05f; // 2^-14
  static constexpr float min = 65504.0f;
};

MaxCalibrateResult refused(std::string message) { return {Tensor(), Tensor(), false, std::move(message)}; }

template <class T> Tensor scalarOf(float value) {
  Tensor result = allocateContiguousTensor({}, elementTypeOf<T>);
  result.getMutableData<T>()[0] = static_cast<T>(value);
  return result;
}

// Comparisons in f32; an f16 value is widened exactly, so the accumulators
// hold the visited values themselves.
template <class T> MaxCalibrateResult calibrateWhole(const Tensor &t, bool symmetric) {
  float max = CalibrationStart<T>::max;
  float min = CalibrationStart<T>::min;
  // Needs a rank of at least 1, which MaxCalibrate ensures by returning early for scalars. A
  // rank-1 tensor leaves this empty, and rows then stays 1.
  std::vector<long> leading(t.shape, t.shape + t.rank - 1);
  const std::vector<long> strides = getStrides(leading, 1);
  long rows = 1;
  for (long size : leading)
    rows *= size;
  const long length = t.shape[t.rank - 1];
  // A last extent of 0 is skipped here and a leading extent of 0 makes rows 0; either way the
  // start values are what remains.
  if (length > 0)
    for (long index = 0; index < rows; ++index) {
      const std::vector<long> coord = getCoord(index, leading, strides);
      // Made contiguous so that a strided row can be read by plain index; row stays alive while
      // values is read.
      const Tensor row = toContiguous(t.getSubTensor(ude::ArrayRef<long>(coord)));
      const auto values = row.getData<T>();
      for (long i = 0; i < length; ++i) {
        const float x = static_cast<float>(values[static_cast<std::size_t>(i)]);
        // The tolerance makes the result depend on visiting order: with max at 1, a following 1 -
        // 2^-23 / 2 replaces it although it is smaller.
        max = std::fabs(max - x) < kEpsilon ? x : (x < max ? max : x);
        min = std::fabs(min - x) < kEpsilon ? x : (min < x ? min : x);
      }
    }
  // Values -1 and 0.5 give m = 1, so the range becomes -1 to 1 - 2^-23. For a large m the step
  // vanishes in f32: with round-to-nearest, 8 - 2^-23 is 8 again.
  if (symmetric) {
    const float m = std::fabs(max) > std::fabs(min) ? std::fabs(max) : std::fabs(min);
    min = -m;
    max = m - kEpsilon;
  }
  return {scalarOf<T>(max), scalarOf<T>(min), true, {}};
}

// A channel's rank-0 result into element c of an f32 tensor, widened.
void storeChannel(Tensor &channels, long c, const Tensor &value) {
  // Slices keep t's type, and the caller has already refused types other than the listed ones.
  const float widened = value.type == ElementType::f16 ? static_cast<float>(value.getData<half>()[0])
                                                       : value.getData<float>()[0];
  channels.getMutableData<float>()[static_cast<std::size_t>(c)] = widened;
}

bool isEmpty(const Tensor &t) { return findNonPositiveDim(t.getShape()) != t.getShape().end(); }

} // namespace

// With an axis, the function calls itself without one on each slice and gathers the results in two
// f32 tensors. Without an axis, it folds the whole tensor into two rank-0 results of t's own type.
MaxCalibrateResult MaxCalibrate(const Tensor &t, std::optional<long> axis, bool symmetric) {
  // What a record's conversion refuses, before a shape is read; an extent
  // below 0 holds no range to give.
  if (LogicalResult checked = refuseRanksNoTensorHas({}, {{0, t}}); checked.failed())
    return refused(checked.message);
  if (std::optional<std::string> negative = negativeExtentText(t, "t"))
    return refused(*negative);
  if (axis) {
    const long rank = t.rank;
    // For rank 3, axis -1 becomes 2. A scalar has no valid axis, so giving one is refused here.
    const long a = *axis < 0 ? *axis + rank : *axis;
    if (a < 0 || a >= rank)
      return refused(fmt::format("Axis {} out of range for a tensor of rank {}", *axis, rank));
    if (!isListed(QuantFloatTypes{}, t.type))
      return refused(std::string("unknown element type: ") + getElementTypeName(t.type));
    if (!isEmpty(t) && (!t.hasData() || t.storage->data == nullptr))
      return refused("tensor must have storage");
    const long n = t.shape[a];
    Tensor max = allocateContiguousTensor(ude::ArrayRef<long>(n), ElementType::f32);
    Tensor min = allocateContiguousTensor(ude::ArrayRef<long>(n), ElementType::f32);
    for (long c = 0; c < n; ++c) {
      const MaxCalibrateResult channel = MaxCalibrate(getSubTensorAlongDim(t, a, c), std::nullopt, symmetric);
      // One refused channel refuses the whole call, and the channels gathered so far are dropped.
      if (!channel.present)
        return refused(channel.message);
      storeChannel(max, c, channel.first);
      storeChannel(min, c, channel.second);
    }
    return {max, min, true, {}};
  }
  // A scalar is its own maximum and minimum, and is returned before the symmetric step. Slices of
  // a rank-1 tensor end here too, one per element.
  if (t.rank == 0)
    return {t, t, true, {}};
  if (!isListed(QuantFloatTypes{}, t.type))
    return refused(std::string("unknown element type: ") + getElementTypeName(t.type));
  if (!isEmpty(t) && (!t.hasData() || t.storage->data == nullptr))
    return refused("tensor must have storage");
  if (t.type == ElementType::f16)
    return calibrateWhole<half>(t, symmetric);
  return calibrateWhole<float>(t, symmetric);
}

} // namespace kxtl::quant
