#pragma once
// The frame that the three NHWC resizes share: argument checks, the work
// input, the pad vector, the walk over output pixels and the trace point.
// A sampler fills one output pixel's channel vector.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::native::resize {

// Rounded toward minus infinity; beyond the range the nearest bound, NaN 0.
template <typename F>
long floorToLong(F value) {
  if (std::isnan(value))
    return 0;
  const F floored = std::floor(value);
  if (floored >= static_cast<F>(std::numeric_limits<long>::max()))
    return std::numeric_limits<long>::max();
  if (floored <= static_cast<F>(std::numeric_limits<long>::min()))
    return std::numeric_limits<long>::min();
  return static_cast<long>(floored);
}

// a + b without overflow: the 64-bit bound it would pass.
inline long saturatingAdd(long a, long b) {
  long sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
  return sum;
}

// Clamp-mode index: 0 below 0, else at most extent - 1 (extent >= 1).
inline long clampIndex(long index, long extent) { return index < 0 ? 0 : (index < extent - 1 ? index : extent - 1); }

inline bool inside(long index, long extent) { return index >= 0 && index < extent; }

// The value a trace line prints: f16 widened to single precision.
inline float printed(float value) { return value; }
inline float printed(half value) { return static_cast<float>(value); }

// padValue converted to the element type: f16 directly from double.
template <typename T>
T convertPad(double value) {
  if constexpr (std::is_same_v<T, half>)
    return half(value);
  else
    return static_cast<float>(value);
}

// What a sampler sees of one call.
template <typename T>
struct Frame {
  const Tensor &work;
  long rank = 0;
  long inH = 0;
  long inW = 0;
  long channels = 0;
  bool clampToBorder = false;
  const std::vector<double> &offset;
  const std::vector<double> &step;
  std::vector<T> pad;
  ude::ArrayRef<long> tracePoint;

  // The channel vector of source pixel (prefix, y, x), in range.
  const T *pixel(ude::ArrayRef<long> batch, long y, long x) const {
    // The element that work.getSubTensor(batch).getSubTensor(y, x) starts
    // at, found without building the views.
    std::int64_t at = work.offset + y * work.strides[rank - 3] + x * work.strides[rank - 2];
    for (std::size_t i = 0; i < batch.size(); ++i)
      at += batch[i] * work.strides[i];
    return static_cast<const T *>(work.storage->data) + at / static_cast<std::int64_t>(sizeof(T));
  }
  // The source pixel or, in pad mode outside the image, the pad vector. In
  // clamp mode the caller has clamped y and x already.
  const T *neighbour(ude::ArrayRef<long> batch, long y, long x) const {
    if (!clampToBorder && (!inside(y, inH) || !inside(x, inW)))
      return pad.data();
    return pixel(batch, y, x);
  }
  bool traces(ude::ArrayRef<long> pixelCoord, long channel) const {
    const long c[1] = {channel};
    return matchesTracePoint(tracePoint, pixelCoord, ude::ArrayRef<long>(c, 1));
  }
};

// The checks of the three resizes, made by each before it reads and by its
// config on the fout it sized (unchecked: the data left out).
LogicalResult checkNhwcResize(const Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                              const std::vector<double> &step, bool clampToBorder, OperandData data);

// Runs sample(frame, pixelCoord, out) for every output pixel, with Traced
// as a compile-time flag.
template <typename T, typename Sampler>
void walkPixels(Tensor &fout, Frame<T> &frame, Sampler &&sampler) {
  const long pixelRank = frame.rank > 0 ? frame.rank - 1 : 0;
  const std::vector<long> pixelShape(fout.shape, fout.shape + pixelRank);
  const std::vector<long> pixelStrides = getStrides(pixelShape, 1);
  const std::int64_t count = outerWalkCount(fout.getShape(), static_cast<std::size_t>(pixelRank));
  if (fout.hasData() && fout.rank == frame.rank && fout.strides[pixelRank] == static_cast<long>(sizeof(T))) {
    // Dense channel vectors: each pixel's is written in place, found from
    // the coordinate as an odometer.
    std::vector<long> coord(static_cast<std::size_t>(pixelRank), 0);
    std::int64_t at = fout.offset;
    T *const base = static_cast<T *>(fout.storage->data);
    for (std::int64_t i = 0; i < count; ++i) {
      sampler(ude::ArrayRef<long>(coord), base + at / static_cast<std::int64_t>(sizeof(T)));
      // A stride is added only to reach an element that exists: the stride
      // of an axis of extent 1 may be any value.
      for (long axis = pixelRank - 1; axis >= 0; --axis) {
        if (++coord[static_cast<std::size_t>(axis)] < fout.shape[axis]) {
          at += fout.strides[axis];
          break;
        }
        at -= (coord[static_cast<std::size_t>(axis)] - 1) * fout.strides[axis];
        coord[static_cast<std::size_t>(axis)] = 0;
      }
    }
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const std::vector<long> coord = getCoord(i, pixelShape, pixelStrides);
    Tensor target = fout.getSubTensor(coord);
    Tensor out = toContiguous(target);
    T *values = out.getMutableData<T>().data();
    sampler(ude::ArrayRef<long>(coord), values);
    fillIfNotSameView(target, out);
  }
}

// Checks, then runs SamplerFor<T, Traced> for fout's element type.
template <template <typename, bool> class SamplerFor, typename... Extra>
LogicalResult runNhwcResize(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                            const std::vector<double> &step, bool clampToBorder, double padValue,
                            Extra... extra) {
  if (LogicalResult checked = checkNhwcResize(fout, fin, offset, step, clampToBorder, OperandData::checked);
      checked.failed())
    return checked;
  const long rank = fin.rank;
  // Channel values must be packed for a pixel to be read as one block.
  const Tensor work = fin.hasData() && !fin.isContiguous(rank - 1) ? makeContiguousCopy(fin) : fin;
  // Copied once: a log sink may set a new point while the pixels run.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  auto run = [&](auto tag) {
    using T = decltype(tag);
    Frame<T> frame{work, rank, work.shape[rank - 3], work.shape[rank - 2], fout.shape[rank - 1], clampToBorder,
                   offset, step, {}, tracePoint};
    frame.pad.assign(static_cast<std::size_t>(frame.channels > 0 ? frame.channels : 0), convertPad<T>(padValue));
    if (frame.tracePoint.empty())
      walkPixels(fout, frame, SamplerFor<T, false>{frame, extra...});
    else
      walkPixels(fout, frame, SamplerFor<T, true>{frame, extra...});
  };
  if (fout.type == ElementType::f32)
    run(float{});
  else
    run(half{});
  return LogicalResult::success();
}

} // namespace kxtl::native::resize
