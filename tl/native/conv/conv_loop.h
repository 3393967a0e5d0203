#pragma once
// The channel-last convolution: one stencil loop over S = 1, 2 or 3 spatial
// axes, with policies for the output type, the input type, the bias, the
// depthwise shape and tracing. Only the member files include this header;
// each instantiates the members of one spatial rank and output type.

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/coord_text.h"
#include "common/tensor_helpers.h"
#include "conv/conv_operands.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::native::conv {

inline float widen(float value) { return value; }
inline float widen(half value) { return static_cast<float>(value); }

// One multiply-add step: the product and the sum are rounded on their own
// (the build forbids contraction into a fused multiply-add). A half output
// is rounded back to half after every step.
inline void accumulate(float &out, float input, float weight) {
  const float product = input * weight;
  out = out + product;
}
inline void accumulate(half &out, float input, float weight) {
  const float product = input * weight;
  const float sum = static_cast<float>(out) + product;
  out = half(sum);
}

template <typename TIn>
void addBias(float &out, TIn bias) {
  out = out + widen(bias);
}
// A half addition: the bias is brought to half first; the single-precision
// sum of two halves rounded once to half is the correctly rounded half sum.
template <typename TIn>
void addBias(half &out, TIn bias) {
  const half rounded(bias);
  out = half(static_cast<float>(out) + static_cast<float>(rounded));
}

// Extents and byte strides of the prepared operands, read once per call.
template <int S>
struct Geometry {
  std::vector<long> batchShape;
  std::vector<long> batchStrides;
  long batchCount = 1;
  std::array<long, S> out{}, in{}, kernel{};
  std::array<long, S> stride{}, pad{}, dilation{};
  std::array<long, S> outStride{}, inStride{}, kernelStride{};
  long outCount = 1, tapCount = 1;
  long cout = 0, cinPerGroup = 0, coutStride = 0;

  explicit Geometry(const ConvOperands &op) {
    const long batchRank = op.fout.rank - (S + 1);
    batchShape.assign(op.fout.shape, op.fout.shape + batchRank);
    batchStrides = getStrides(batchShape, 1);
    for (int i = 0; i < S; ++i) {
      out[i] = op.foutC.shape[batchRank + i];
      outStride[i] = op.foutC.strides[batchRank + i];
      in[i] = op.finC.shape[batchRank + i];
      inStride[i] = op.finC.strides[batchRank + i];
      kernel[i] = op.weightC.shape[i];
      kernelStride[i] = op.weightC.strides[i];
      stride[i] = op.stride[i];
      pad[i] = op.pad[i];
      dilation[i] = op.dilation[i];
    }
    // No batch to walk when fout holds nothing, and no tap when the weights
    // hold nothing.
    batchCount = outerWalkCount(op.fout.getShape(), static_cast<std::size_t>(batchRank));
    outCount = checkedElementCount(out).value_or(0);
    tapCount = outerWalkCount(op.weightC.getShape(), S);
    cout = op.foutC.shape[op.foutC.rank - 1];
    cinPerGroup = op.weightC.shape[S + 1];
    coutStride = op.weightC.strides[S];
  }
};

// Row-major step of a multi-index: the last position moves fastest.
template <int S>
void advance(std::array<long, S> &index, const std::array<long, S> &extent) {
  for (int i = S - 1; i >= 0; --i) {
    if (++index[i] < extent[i])
      return;
    index[i] = 0;
  }
}

template <typename T>
const T *elementAt(const char *base, long byteOffset) {
  return reinterpret_cast<const T *>(base + byteOffset);
}

template <int S>
long byteOffset(const std::array<long, S> &index, const std::array<long, S> &strides) {
  long offset = 0;
  for (int i = 0; i < S; ++i)
    offset += index[i] * strides[i];
  return offset;
}

// The trace text of a step. The one- and two-dimensional families print the
// batch coordinate without its last entry before fin's and the weight's
// coordinates; the three-dimensional one prints the whole batch coordinate
// before fin's and none before the weight's. Without batch dimensions there
// is no batch part.
template <int S>
struct TraceCoords {
  std::vector<long> prefix;
  std::vector<long> weightPrefix;

  explicit TraceCoords(const std::vector<long> &batch) {
    if constexpr (S == 3) {
      prefix = batch;
    } else {
      prefix = batch;
      if (!prefix.empty())
        prefix.pop_back();
      weightPrefix = prefix;
    }
  }
  std::string fin(const std::array<long, S> &position, long channel) const {
    return formatCoordOfIndex(prefix, position, {channel});
  }
  std::string weight(long co, const std::array<long, S> &tap, long ci) const {
    return formatCoordOfIndexWithPrefix(weightPrefix, {co}, tap, {ci});
  }
};

// One tap's products of an ungrouped convolution added into every output
// channel of a pixel, each channel's sum in its own order (input channel by
// input channel). Eight output channels go at once in locals: their sums are
// separate chains of additions, which then overlap.
template <typename TOut, typename TIn>
void accumulateTap(TOut *pixel, const TIn *x, const char *plane, long cout, long coutStride, long cin) {
  constexpr long block = 8;
  long co = 0;
  for (; co + block <= cout; co += block) {
    TOut sums[block];
    const TIn *weights[block];
    for (long j = 0; j < block; ++j) {
      sums[j] = pixel[co + j];
      weights[j] = elementAt<TIn>(plane, (co + j) * coutStride);
    }
    for (long ci = 0; ci < cin; ++ci) {
      const float input = widen(x[ci]);
      for (long j = 0; j < block; ++j)
        accumulate(sums[j], input, widen(weights[j][ci]));
    }
    for (long j = 0; j < block; ++j)
      pixel[co + j] = sums[j];
  }
  for (; co < cout; ++co) {
    TOut sum = pixel[co];
    const TIn *w = elementAt<TIn>(plane, co * coutStride);
    for (long ci = 0; ci < cin; ++ci)
      accumulate(sum, widen(x[ci]), widen(w[ci]));
    pixel[co] = sum;
  }
}

template <int S, typename TOut, typename TIn, bool HasBias, bool Depthwise, bool Traced>
void convLoop(const ConvOperands &op, const TIn *bias, const std::vector<long> &tracePoint) {
  const Geometry<S> g(op);
  const auto *finBytes = reinterpret_cast<const char *>(op.finC.getData<OpaqueType<sizeof(TIn)>>().data());
  const auto *weightBytes = reinterpret_cast<const char *>(op.weightC.getData<OpaqueType<sizeof(TIn)>>().data());
  auto *foutBytes = reinterpret_cast<char *>(op.foutC.getMutableData<OpaqueType<sizeof(TOut)>>().data());
  const long batchRank = static_cast<long>(g.batchShape.size());
  for (long b = 0; b < g.batchCount; ++b) {
    const std::vector<long> batch = getCoord(b, g.batchShape, g.batchStrides);
    long finOffset = 0;
    long foutOffset = 0;
    for (long i = 0; i < batchRank; ++i) {
      finOffset += batch[i] * op.finC.strides[i];
      foutOffset += batch[i] * op.foutC.strides[i];
    }
    const char *finBatch = finBytes + finOffset;
    char *foutBatch = foutBytes + foutOffset;
    [[maybe_unused]] const TraceCoords<S> coords(Traced ? batch : std::vector<long>{});

    std::array<long, S> o{};
    for (long p = 0; p < g.outCount; ++p, advance<S>(o, g.out)) {
      TOut *pixel = reinterpret_cast<TOut *>(foutBatch + byteOffset<S>(o, g.outStride));
      for (long co = 0; co < g.cout; ++co)
        pixel[co] = TOut{};
      // The one channel of this pixel that the trace point names, if any.
      long traced = -1;
      std::string foutCoord;
      if constexpr (Traced) {
        if (tracePoint.size() == batch.size() + S + 1 &&
            matchesTracePoint3(tracePoint, batch, o, {tracePoint.back()})) {
          traced = tracePoint.back();
          foutCoord = formatCoordOfIndex(batch, o, {traced});
        }
      }
      const auto step = [&](long co, TIn input, TIn weight, const std::array<long, S> &at,
                            const std::array<long, S> &tap, long channel, long ci) {
        if constexpr (Traced) {
          const float before = widen(pixel[co]);
          accumulate(pixel[co], widen(input), widen(weight));
          if (co == traced)
            writeStepLine(foutCoord, coords.fin(at, channel), coords.weight(co, tap, ci), before, widen(input),
                          widen(weight), widen(pixel[co]));
        } else {
          (void)at, (void)tap, (void)channel, (void)ci;
          accumulate(pixel[co], widen(input), widen(weight));
        }
      };

      std::array<long, S> k{};
      for (long t = 0; t < g.tapCount; ++t, advance<S>(k, g.kernel)) {
        std::array<long, S> at{};
        bool inside = true;
        for (int i = 0; i < S; ++i) {
          at[i] = o[i] * g.stride[i] - g.pad[i] + k[i] * g.dilation[i];
          inside = inside && at[i] >= 0 && at[i] < g.in[i];
        }
        // A tap in the padding contributes nothing.
        if (!inside)
          continue;
        const TIn *x = elementAt<TIn>(finBatch, byteOffset<S>(at, g.inStride));
        const char *plane = weightBytes + byteOffset<S>(k, g.kernelStride);
        if constexpr (!Traced && !Depthwise) {
          if (op.coutPerGroup >= g.cout) {
            accumulateTap(pixel, x, plane, g.cout, g.coutStride, g.cinPerGroup);
            continue;
          }
        }
        for (long co = 0; co < g.cout; ++co) {
          const TIn *w = elementAt<TIn>(plane, co * g.coutStride);
          if constexpr (Depthwise) {
            step(co, x[co], w[0], at, k, co, 0);
          } else {
            const long first = (co / op.coutPerGroup) * g.cinPerGroup;
            for (long ci = 0; ci < g.cinPerGroup; ++ci)
              step(co, x[first + ci], w[ci], at, k, first + ci, ci);
          }
        }
      }
      if constexpr (HasBias) {
        for (long co = 0; co < g.cout; ++co) {
          const float before = widen(pixel[co]);
          addBias(pixel[co], bias[co]);
          if (Traced && co == traced)
            writeBiasLine(foutCoord, co, before, widen(bias[co]), widen(pixel[co]));
        }
      }
    }
  }
}

// Calls body with the three flags as compile-time constants.
template <typename Body>
void withFlags(bool a, bool b, bool c, Body &&body) {
  const auto third = [&](auto first, auto second) {
    if (c)
      body(first, second, std::true_type{});
    else
      body(first, second, std::false_type{});
  };
  const auto second = [&](auto first) {
    if (b)
      third(first, std::true_type{});
    else
      third(first, std::false_type{});
  };
  if (a)
    second(std::true_type{});
  else
    second(std::false_type{});
}

// Prepares what every member reads besides the operands (the bias span,
// the trace point, read once: another thread may set a new one meanwhile)
// and calls body with the bias, depthwise and traced flags as compile-time
// constants (the second is the member's own: depthwise, or a mask), then
// the bias span and the trace point.
template <typename TIn, typename Body>
void runWithFlags(const Tensor &biasOperand, bool secondFlag, Body &&body) {
  const bool hasBias = biasOperand.hasData();
  Tensor biasC;
  const TIn *bias = nullptr;
  if (hasBias) {
    biasC = toInnerContiguous(biasOperand);
    bias = biasC.getData<TIn>().data();
  }
  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  const std::vector<long> tracePoint(point.begin(), point.end());
  withFlags(hasBias, secondFlag, !tracePoint.empty(),
            [&](auto withBias, auto second, auto traced) { body(withBias, second, traced, bias, tracePoint); });
}

template <int S, typename TOut, typename TIn>
void runConvMember(const ConvOperands &op) {
  runWithFlags<TIn>(op.bias, op.isDepthwise, [&](auto withBias, auto depthwise, auto traced, const TIn *bias,
                            const std::vector<long> &tracePoint) {
    convLoop<S, TOut, TIn, decltype(withBias)::value, decltype(depthwise)::value, decltype(traced)::value>(
        op, bias, tracePoint);
  });
}

// The members of one spatial rank and output type, for every input type.
#define KXTL_CONV_MEMBERS(S, TOut)                                                                                     \
  template void runConvMember<S, TOut, float>(const ConvOperands &);                                                   \
  template void runConvMember<S, TOut, half>(const ConvOperands &);

} // namespace kxtl::native::conv
