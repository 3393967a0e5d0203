#pragma once
// The per-image sampler of the grid-sample and warp kernels and the batch
// loop around it, as templates. Only the family's instance files include
// this header: they compile the instances that the entries dispatch to.

#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "common/element_types.h"
#include "grid/sample2d.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::native {

// Trace lines of the samplers, out of line so that the instances stay small.
void logSampleCorner(const char *name, ude::ArrayRef<long> batch, long row, long column, long channel, float value);
void logSampleResult(ude::ArrayRef<long> batch, long row, long column, long channel, float value);

// The two neighbour indices along one axis and the weight of the second.
struct SampleAxis {
  // Indices as the neighbours are read: clamped into the image with border
  // padding, as computed otherwise (then possibly outside).
  long index0;
  long index1;
  bool inside0;
  bool inside1;
  float weight;
};

template <bool BorderPadding, bool Nearest>
SampleAxis sampleAxis(float position, long size) {
  const float floorValue = std::floor(position);
  long index0;
  long index1;
  bool saturated = false;
  if (std::isnan(floorValue)) {
    index0 = 0;
    index1 = 1;
  } else if (floorValue >= 0x1p63f || floorValue < -0x1p63f) {
    // No neighbour pair exists beyond the 64-bit range: both indices stay at
    // the limit and count as outside, so index + 1 never overflows.
    index0 = index1 = floorValue > 0 ? LONG_MAX : LONG_MIN;
    saturated = true;
  } else {
    index0 = static_cast<long>(floorValue);
    index1 = index0 + 1;
  }
  SampleAxis axis{};
  if constexpr (BorderPadding) {
    // The entry refuses an empty image with border padding.
    axis.index0 = index0 < 0 ? 0 : (index0 < size - 1 ? index0 : size - 1);
    axis.index1 = index1 < 0 ? 0 : (index1 < size - 1 ? index1 : size - 1);
    axis.inside0 = axis.inside1 = true;
  } else {
    axis.index0 = index0;
    axis.index1 = index1;
    axis.inside0 = !saturated && index0 >= 0 && index0 < size;
    axis.inside1 = !saturated && index1 >= 0 && index1 < size;
  }
  if constexpr (Nearest) {
    // The fraction of an f32 is exact in double; a half or more (and NaN)
    // goes to the second neighbour.
    const double fraction = static_cast<double>(position) - static_cast<double>(floorValue);
    axis.weight = fraction < 0.5 && std::fabs(fraction - 0.5) >= 0x1p-52 ? 0.0f : 1.0f;
  } else {
    axis.weight = position - floorValue;
  }
  return axis;
}

template <ElementType G>
float coordinateToF32(ElementOf<G> value) {
  return static_cast<float>(value);
}

// The source position along an axis of the given size, from the grid value
// or the move offset g at output index `at`.
template <SampleKind K, bool AlignCorners>
float sourcePosition(float g, long at, long size) {
  if constexpr (isWarp(K))
    return static_cast<float>(at) + g;
  else if constexpr (AlignCorners)
    // size - 1 rounded to float; the float nearest to LONG_MIN - 1 is
    // LONG_MIN's, and the subtraction itself would overflow there.
    return ((g + 1.0f) * (size == LONG_MIN ? static_cast<float>(size) : static_cast<float>(size - 1))) * 0.5f;
  else
    return ((g + 1.0f) * static_cast<float>(size) - 1.0f) * 0.5f;
}

template <typename Data>
const Data *elementAt(const char *base, const Tensor &image, long row, long column) {
  return reinterpret_cast<const Data *>(base + row * image.strides[0] + column * image.strides[1]);
}

template <SampleKind K, bool BorderPadding, bool AlignCorners, ElementType T, ElementType G, bool Traced>
void sampleImage(const SampleContext &context, TraceState &trace, ude::ArrayRef<long> batch) {
  using Data = ElementOf<T>;
  using Coord = ElementOf<G>;
  const long channels = context.fout.shape[context.fout.rank - 1];
  if (context.foutH <= 0 || context.foutW <= 0 || channels <= 0)
    return;
  const Tensor moveImage = context.move.getSubTensor(batch);
  const Tensor finImage = context.fin.getSubTensor(batch);
  const Tensor outImage = context.fout.getSubTensor(batch);
  const auto *moveBase = reinterpret_cast<const char *>(moveImage.getData<OpaqueType<sizeof(Coord)>>().data());
  // Empty only when the image has no pixel, and then no neighbour is inside.
  const auto *finBase = reinterpret_cast<const char *>(finImage.getData<OpaqueType<sizeof(Data)>>().data());
  const Data *pad = context.padTensor.getData<Data>().data();
  const bool denseOut = outImage.isContiguous(-1);
  auto *outBase = reinterpret_cast<char *>(outImage.getMutableData<OpaqueType<sizeof(Data)>>().data());
  for (long i = 0; i < context.foutH; ++i) {
    for (long j = 0; j < context.foutW; ++j) {
      const Coord *pair = elementAt<Coord>(moveBase, moveImage, i, j);
      const float gx = coordinateToF32<G>(pair[0]);
      const float gy = coordinateToF32<G>(pair[1]);
      const SampleAxis y = sampleAxis<BorderPadding, isNearest(K)>(
          sourcePosition<K, AlignCorners>(gy, i, context.finH), context.finH);
      const SampleAxis x = sampleAxis<BorderPadding, isNearest(K)>(
          sourcePosition<K, AlignCorners>(gx, j, context.finW), context.finW);
      auto corner = [&](long row, bool rowInside, long column, bool columnInside) {
        return rowInside && columnInside ? elementAt<Data>(finBase, finImage, row, column) : pad;
      };
      const Data *tl = corner(y.index0, y.inside0, x.index0, x.inside0);
      const Data *tr = corner(y.index0, y.inside0, x.index1, x.inside1);
      const Data *bl = corner(y.index1, y.inside1, x.index0, x.inside0);
      const Data *br = corner(y.index1, y.inside1, x.index1, x.inside1);

      Tensor pixel;
      Tensor staging;
      Data *out;
      if (denseOut) {
        out = reinterpret_cast<Data *>(outBase + i * outImage.strides[0] + j * outImage.strides[1]);
      } else {
        pixel = outImage.getSubTensor(i, j);
        staging = toContiguous(pixel);
        out = staging.getMutableData<Data>().data();
      }
      for (long k = 0; k < channels; ++k) {
        const float tlValue = static_cast<float>(tl[k]);
        const float trValue = static_cast<float>(tr[k]);
        const float blValue = static_cast<float>(bl[k]);
        const float brValue = static_cast<float>(br[k]);
        float result;
        if constexpr (Traced) {
          const std::array<long, 3> here = {i, j, k};
          trace.matched = matchesTracePoint(trace.point, batch, ude::ArrayRef<long>(here.data(), here.size()));
          if (trace.matched)
            logSampleCorner("tl", batch, y.index0, x.index0, k, tlValue);
          if (trace.matched)
            logSampleCorner("tr", batch, y.index0, x.index1, k, trValue);
          if (trace.matched)
            logSampleCorner("bl", batch, y.index1, x.index0, k, blValue);
          if (trace.matched)
            logSampleCorner("br", batch, y.index1, x.index1, k, brValue);
          result = bilinearInterpF32(trace, tlValue, trValue, blValue, brValue, x.weight, y.weight);
        } else {
          result = blendF32(tlValue, trValue, blValue, brValue, x.weight, y.weight);
        }
        out[k] = static_cast<Data>(result);
        if constexpr (Traced) {
          if (trace.matched)
            logSampleResult(batch, i, j, k, result);
        }
      }
      if (!denseOut)
        fillIfNotSameView(pixel, staging);
    }
  }
}

template <SampleKind K, bool BorderPadding, bool AlignCorners, ElementType T, ElementType G>
void sampleBatchLoop(const SampleContext &context) {
  // A copy of its own: another thread may set a new trace point meanwhile.
  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  const std::vector<long> tracePoint(point.begin(), point.end());
  TraceState trace{ude::ArrayRef<long>(tracePoint.data(), tracePoint.size()), false};
  const Tensor &fout = context.fout;
  const ude::ArrayRef<long> leading(fout.shape, static_cast<std::size_t>(fout.rank - 3));
  long count = 1;
  for (long extent : leading)
    count = extent > 0 ? count * extent : 0;
  const std::vector<long> strides = getStrides(leading, 1);
  for (long index = 0; index < count; ++index) {
    const std::vector<long> coord = getCoord(index, leading, strides);
    const ude::ArrayRef<long> batch(coord.data(), coord.size());
    if (tracePoint.empty())
      sampleImage<K, BorderPadding, AlignCorners, T, G, false>(context, trace, batch);
    else
      sampleImage<K, BorderPadding, AlignCorners, T, G, true>(context, trace, batch);
  }
}

} // namespace kxtl::native

// The instance table: every coordinate type for one kernel kind, flag pair
// and image type.
#define KXTL_SAMPLE_INSTANCE(K, B, A, T, G)                                                                           \
  template void kxtl::native::sampleBatchLoop<kxtl::native::SampleKind::K, B, A, kxtl::ElementType::T,             \
                                              kxtl::ElementType::G>(const kxtl::native::SampleContext &);
#define KXTL_SAMPLE_COORD_TYPES(K, B, A, T)                                                                           \
  KXTL_SAMPLE_INSTANCE(K, B, A, T, f32)                                                                               \
  KXTL_SAMPLE_INSTANCE(K, B, A, T, f16)                                                                               \
  KXTL_SAMPLE_INSTANCE(K, B, A, T, si64)                                                                              \
  KXTL_SAMPLE_INSTANCE(K, B, A, T, si32)                                                                              \
  KXTL_SAMPLE_INSTANCE(K, B, A, T, si16)
// Grid kernels take both flags; warp kernels never align corners.
#define KXTL_GRID_SAMPLE_INSTANCES(K, T)                                                                              \
  KXTL_SAMPLE_COORD_TYPES(K, false, false, T)                                                                         \
  KXTL_SAMPLE_COORD_TYPES(K, false, true, T)                                                                          \
  KXTL_SAMPLE_COORD_TYPES(K, true, false, T)                                                                          \
  KXTL_SAMPLE_COORD_TYPES(K, true, true, T)
#define KXTL_WARP_SAMPLE_INSTANCES(K, T)                                                                              \
  KXTL_SAMPLE_COORD_TYPES(K, false, false, T)                                                                         \
  KXTL_SAMPLE_COORD_TYPES(K, true, false, T)
