#pragma once
// The transposed convolution: one scatter over S = 1, 2 or 3 spatial axes.
// Each fin position adds its products into every fout position that a
// kernel tap reaches; the bias comes last, in a pass of its own. Policies:
// output type, input type, bias, depthwise and tracing. Only the member
// files include this header.

#include "conv/conv_loop.h"

namespace kxtl::native::conv {

// The bias of a transposed convolution is added in single precision and,
// for a half output, the sum rounded once (for a half bias this is the
// half addition).
template <typename TOut, typename TIn>
void addScatterBias(TOut &out, TIn bias) {
  if constexpr (std::is_same_v<TOut, half>)
    out = half(static_cast<float>(out) + widen(bias));
  else
    out = out + widen(bias);
}

template <int S, typename TOut, typename TIn, bool HasBias, bool Depthwise, bool Traced>
void scatterLoop(const ConvOperands &op, const TIn *bias, const std::vector<long> &tracePoint) {
  const long batchRank = op.foutC.rank - (S + 1);
  const std::vector<long> batchShape(op.foutC.shape, op.foutC.shape + batchRank);
  const std::vector<long> batchStrides = getStrides(batchShape, 1);
  std::array<long, S> in{}, out{}, kernel{}, inStride{}, outStride{}, kernelStride{};
  for (int i = 0; i < S; ++i) {
    in[i] = op.finC.shape[batchRank + i];
    inStride[i] = op.finC.strides[batchRank + i];
    out[i] = op.foutC.shape[batchRank + i];
    outStride[i] = op.foutC.strides[batchRank + i];
    kernel[i] = op.weightC.shape[1 + i];
    kernelStride[i] = op.weightC.strides[1 + i];
  }
  // No batch to walk when fout holds nothing, no input position when fin
  // holds nothing and no tap when the weights hold nothing.
  const long batchCount = outerWalkCount(op.foutC.getShape(), static_cast<std::size_t>(batchRank));
  const long inCount = outerWalkCount(op.finC.getShape().drop_front(static_cast<std::size_t>(batchRank)), S);
  const long outCount = checkedElementCount(out).value_or(0);
  const long tapCount = outerWalkCount(op.weightC.getShape().drop_front(1), S);
  const long cout = op.foutC.shape[op.foutC.rank - 1];
  const long finPerGroup = op.weightC.shape[S + 1];
  const long coutStride = op.weightC.strides[0];
  const auto *finBytes = reinterpret_cast<const char *>(op.finC.getData<OpaqueType<sizeof(TIn)>>().data());
  const auto *weightBytes = reinterpret_cast<const char *>(op.weightC.getData<OpaqueType<sizeof(TIn)>>().data());
  auto *foutBytes = reinterpret_cast<char *>(op.foutC.getMutableData<OpaqueType<sizeof(TOut)>>().data());

  for (long b = 0; b < batchCount; ++b) {
    const std::vector<long> batch = getCoord(b, batchShape, batchStrides);
    Tensor slice = op.foutC.getSubTensor(batch);
    if constexpr (std::is_same_v<TOut, half>)
      fillF16(slice, half());
    else
      fillZeroF32(slice);
    long finOffset = 0;
    long foutOffset = 0;
    for (long i = 0; i < batchRank; ++i) {
      finOffset += batch[i] * op.finC.strides[i];
      foutOffset += batch[i] * op.foutC.strides[i];
    }
    // Without input positions or taps nothing is scattered, and fin or the
    // weight may have no memory at all.
    const bool scatters = inCount > 0 && tapCount > 0 && cout > 0;
    const char *finBatch = scatters ? finBytes + finOffset : nullptr;
    char *foutBatch = outCount > 0 && cout > 0 ? foutBytes + foutOffset : nullptr;

    std::array<long, S> p{};
    for (long position = 0; scatters && position < inCount; ++position, advance<S>(p, in)) {
      const TIn *x = elementAt<TIn>(finBatch, byteOffset<S>(p, inStride));
      for (long oc = 0; oc < cout; ++oc) {
        const char *plane = weightBytes + oc * coutStride;
        const long base = Depthwise ? oc : (oc / op.coutPerGroup) * finPerGroup;
        std::array<long, S> k{};
        for (long t = 0; t < tapCount; ++t, advance<S>(k, kernel)) {
          std::array<long, S> o{};
          bool inside = true;
          for (int i = 0; i < S; ++i) {
            o[i] = p[i] * op.stride[i] - op.pad[i] + k[i] * op.dilation[i];
            inside = inside && o[i] >= 0 && o[i] < out[i];
          }
          // A tap outside fout contributes nothing.
          if (!inside)
            continue;
          const TIn *w = elementAt<TIn>(plane, byteOffset<S>(k, kernelStride));
          TOut &y = reinterpret_cast<TOut *>(foutBatch + byteOffset<S>(o, outStride))[oc];
          [[maybe_unused]] bool traced = false;
          if constexpr (Traced)
            traced = matchesTracePoint3(tracePoint, batch, o, {oc});
          const long taps = Depthwise ? 1 : finPerGroup;
          for (long j = 0; j < taps; ++j) {
            const float before = widen(y);
            accumulate(y, widen(x[base + j]), widen(w[j]));
            if constexpr (Traced) {
              if (traced)
                writeScatterStepLine(before, widen(x[base + j]), widen(w[j]), widen(y));
            }
          }
        }
      }
    }
    if constexpr (HasBias) {
      std::array<long, S> o{};
      for (long position = 0; foutBatch != nullptr && position < outCount; ++position, advance<S>(o, out)) {
        TOut *pixel = reinterpret_cast<TOut *>(foutBatch + byteOffset<S>(o, outStride));
        for (long c = 0; c < cout; ++c) {
          const float before = widen(pixel[c]);
          addScatterBias(pixel[c], bias[c]);
          // The bias lines are selected by the position in the batch slice.
          if constexpr (Traced) {
            if (matchesTracePoint(tracePoint, o, {c}))
              writeScatterBiasLine(before, widen(bias[c]), widen(pixel[c]));
          }
        }
      }
    }
  }
}

template <int S, typename TOut, typename TIn>
void runTransposeMember(const ConvOperands &op) {
  runWithFlags<TIn>(op.bias, op.isDepthwise, [&](auto withBias, auto depthwise, auto traced, const TIn *bias,
                            const std::vector<long> &tracePoint) {
    scatterLoop<S, TOut, TIn, decltype(withBias)::value, decltype(depthwise)::value, decltype(traced)::value>(
        op, bias, tracePoint);
  });
}

#define KXTL_CONV_TRANSPOSE_MEMBERS(S, TOut)                                                                           \
  template void runTransposeMember<S, TOut, float>(const ConvOperands &);                                              \
  template void runTransposeMember<S, TOut, half>(const ConvOperands &);

} // namespace kxtl::native::conv
