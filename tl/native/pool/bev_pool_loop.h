#pragma once
// The typed loop of BevPoolV2; included by the member files only.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "pool/bev_pool.h"

namespace kxtl::native::bev {

template <typename T>
float toSingle(T value) {
  return static_cast<float>(value);
}

// Toward zero, saturating at the limits of the integer type; NaN gives 0.
template <typename Integer>
Integer saturate(float value) {
  if (std::isnan(value))
    return 0;
  // The limits as floats: 2^31 or 2^63, exact powers of two.
  constexpr float upper = -static_cast<float>(std::numeric_limits<Integer>::min());
  if (value >= upper)
    return std::numeric_limits<Integer>::max();
  if (value <= -upper)
    return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(value);
}

// Back from the single-precision sum: the 8- and 16-bit integers keep the
// low bits of the saturated 32-bit value, the wider ones saturate, the
// floats round to nearest.
template <typename T>
T fromSingle(float value) {
  if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, short>)
    return static_cast<T>(static_cast<std::uint32_t>(saturate<int>(value)));
  else if constexpr (std::is_integral_v<T>)
    return saturate<T>(value);
  else
    return static_cast<T>(value);
}

template <typename T, typename I>
void poolIntervals(const BevViews &v, std::vector<float> &sum) {
  Tensor fout = v.fout;
  const auto out = fout.getMutableData<T>();
  // All-zero bytes: +0 for the float types.
  std::fill(out.begin(), out.end(), T{});
  const T *depth = v.depth.getData<T>().data();
  const T *feat = v.feat.getData<T>().data();
  const I *ranksDepth = v.ranksDepth.getData<I>().data();
  const I *ranksFeat = v.ranksFeat.getData<I>().data();
  const I *ranksBev = v.ranksBev.getData<I>().data();
  const I *starts = v.intervalStarts.getData<I>().data();
  const I *lengths = v.intervalLengths.getData<I>().data();
  const long channels = v.channels;
  for (long i = 0; i < v.intervals; ++i) {
    const long start = starts[i];
    const long length = lengths[i];
    const long cell = ranksBev[start];
    if (channels == 0)
      continue;
    std::fill(sum.begin(), sum.begin() + channels, 0.0f);
    for (long p = start; p < start + length; ++p) {
      const float weight = toSingle(depth[ranksDepth[p]]);
      const T *row = feat + static_cast<long>(ranksFeat[p]) * channels;
      // Product and sum are rounded on their own: no fused multiply-add.
      for (long k = 0; k < channels; ++k) {
        const float product = toSingle(row[k]) * weight;
        sum[k] = sum[k] + product;
      }
    }
    T *target = out.data() + cell * channels;
    for (long k = 0; k < channels; ++k)
      target[k] = fromSingle<T>(sum[k]);
  }
}

} // namespace kxtl::native::bev
