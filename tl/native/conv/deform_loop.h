/*
 * Computes a deformable convolution one output pixel at a time, reading and writing through byte
 * strides. runDeformMember turns the presence of bias, mask and tracing into compile-time flags
 * and starts deformLoop, which zeroes a pixel, adds every tap's weighted sample and adds the bias
 * last. The loop tests no operand itself: group sizes, batch extents and the lengths of offset and
 * mask must have been checked before. The output must not overlap an input, as pixels are written
 * while fin is still being sampled.
 */
#pragma once
// The deformable two-dimensional convolution: every tap of every output
// pixel samples fin bilinearly at its regular position moved by a learned
// shift, optionally scaled by a mask factor. One loop with policies for the
// element type, the bias, the mask and tracing; only the member files
// include this header.

#include <cmath>

#include "conv/conv_loop.h"
#include "conv/deform_operands.h"

namespace kxtl::native::conv {

// The row (or column) below a sampling position. A NaN, infinite or huge
// position has no such integer: it gets one whose corners both lie outside
// fin (its sample is NaN, or zero for a huge finite one, as outside corners
// read zero).
inline long floorIndex(float position) {
  // The negated comparison also catches NaN, for which every comparison is false. The bound keeps
  // the cast to long defined and leaves room for the + 1 of the next corner. The result is -2
  // because -1 would put the second corner at 0, inside fin.
  constexpr float limit = 4611686018427387904.0f; // 2^62
  if (!(position > -limit && position < limit))
    return -2;
  // Floor, not truncation: -0.5 must give -1, so that its corners are -1 and 0.
  return static_cast<long>(std::floor(position));
}

// A single-precision output adds the product; a half output adds the
// product narrowed to half, as one half addition.
inline void accumulateSample(float &out, float sample, float weight) {
  const float product = weight * sample;
  out = out + product;
}
inline void accumulateSample(half &out, float sample, float weight) {
  // Each tap narrows twice, first the product and then the sum. Summing in float and narrowing
  // once at the end could give other bits, and so could another order of taps.
  const half product(weight * sample);
  out = half(static_cast<float>(out) + static_cast<float>(product));
}

template <typename T>
void addDeformBias(T &out, T bias) {
  if constexpr (std::is_same_v<T, half>)
    out = half(static_cast<float>(out) + static_cast<float>(bias));
  else
    out = out + bias;
}

template <typename T, bool HasBias, bool HasMask, bool Traced>
void deformLoop(const DeformOperands &op, const T *bias, const std::vector<long> &tracePoint) {
  const long rank = op.foutC.rank;
  const long batchRank = rank - 3;
  const std::vector<long> batchShape(op.foutC.shape, op.foutC.shape + batchRank);
  const std::vector<long> batchStrides = getStrides(batchShape, 1);
  const long batchCount = outerWalkCount(op.foutC.getShape(), static_cast<std::size_t>(batchRank));
  const long OH = op.foutC.shape[rank - 3], OW = op.foutC.shape[rank - 2], OC = op.foutC.shape[rank - 1];
  const long H = op.finC.shape[rank - 3], W = op.finC.shape[rank - 2];
  const long KH = op.weightC.shape[0], KW = op.weightC.shape[1], I = op.weightC.shape[3];
  const auto *finBytes = reinterpret_cast<const char *>(op.finC.getData<OpaqueType<sizeof(T)>>().data());
  const auto *weightBytes = reinterpret_cast<const char *>(op.weightC.getData<OpaqueType<sizeof(T)>>().data());
  const auto *offsetBytes = reinterpret_cast<const char *>(op.offsetC.getData<OpaqueType<sizeof(T)>>().data());
  const char *maskBytes = nullptr;
  if constexpr (HasMask)
    maskBytes = reinterpret_cast<const char *>(op.maskC.getData<OpaqueType<sizeof(T)>>().data());
  auto *foutBytes = reinterpret_cast<char *>(op.foutC.getMutableData<OpaqueType<sizeof(T)>>().data());

  for (long b = 0; b < batchCount; ++b) {
    const std::vector<long> batch = getCoord(b, batchShape, batchStrides);
    // Each tensor has its own strides, so the shared batch coordinate is turned into a byte offset
    // for each one separately.
    const auto batchOffset = [&](const Tensor &tensor) {
      long offset = 0;
      for (long i = 0; i < batchRank; ++i)
        offset += batch[i] * tensor.strides[i];
      return offset;
    };
    const char *finBatch = finBytes + batchOffset(op.finC);
    const char *offsetBatch = offsetBytes + batchOffset(op.offsetC);
    const char *maskBatch = HasMask ? maskBytes + batchOffset(op.maskC) : nullptr;
    char *foutBatch = foutBytes + batchOffset(op.foutC);
    [[maybe_unused]] std::vector<long> prefix;
    if constexpr (Traced) {
      prefix = batch;
      if (!prefix.empty())
        prefix.pop_back();
    }
    // A corner inside fin reads its element; outside, zero.
    const auto corner = [&](long r, long c, long ic) {
      // The test comes before any address is formed, as shifts can move a corner anywhere. Samples
      // fade out across the border: at row -0.25 the upper corners read 0 and vDiff is 0.75, so
      // 0.75 of row 0 remains.
      if (r < 0 || r >= H || c < 0 || c >= W)
        return 0.0f;
      return widen(elementAt<T>(finBatch, r * op.finC.strides[rank - 3] + c * op.finC.strides[rank - 2])[ic]);
    };

    for (long oh = 0; oh < OH; ++oh)
      for (long ow = 0; ow < OW; ++ow) {
        T *pixel = reinterpret_cast<T *>(foutBatch + oh * op.foutC.strides[rank - 3] + ow * op.foutC.strides[rank - 2]);
        const T *shifts = elementAt<T>(offsetBatch, oh * op.offsetC.strides[rank - 3] + ow * op.offsetC.strides[rank - 2]);
        [[maybe_unused]] const T *factors = nullptr;
        if constexpr (HasMask)
          factors = elementAt<T>(maskBatch, oh * op.maskC.strides[rank - 3] + ow * op.maskC.strides[rank - 2]);
        // foutC can still hold the caller's old values, and the taps only add.
        for (long oc = 0; oc < OC; ++oc)
          pixel[oc] = T{};
        // -1 matches no channel, so other pixels print nothing. The size test guards back()
        // against an empty trace point, and passing the point's own channel leaves batch, row and
        // column to decide the match.
        long traced = -1;
        std::string foutCoord;
        if constexpr (Traced) {
          if (tracePoint.size() == batch.size() + 3 &&
              matchesTracePoint4(tracePoint, batch, {oh}, {ow}, {tracePoint.back()})) {
            traced = tracePoint.back();
            foutCoord = formatCoordOfIndex(batch, {oh, ow}, {traced});
          }
        }
        for (long kh = 0; kh < KH; ++kh)
          for (long kw = 0; kw < KW; ++kw) {
            // The regular position before the shift, which may be negative: with stride 2, pad 1
            // and dilation 1, output row 0 starts at -1, and row 2 with kh = 1 gives 4.
            const long rowpos = oh * op.stride[0] - op.pad[0] + kh * op.dilation[0];
            const long colpos = ow * op.stride[1] - op.pad[1] + kw * op.dilation[1];
            const char *plane = weightBytes + kh * op.weightC.strides[0] + kw * op.weightC.strides[1];
            for (long oc = 0; oc < OC; ++oc) {
              const T *w = elementAt<T>(plane, oc * op.weightC.strides[2]);
              // Weight groups and offset groups divide the channels independently, so the shift is
              // looked up per input channel. With coutPerGroup = 4, I = 3 and cinPerOffsetGroup =
              // 2, oc = 5 and k = 2 give g = 1, ic = 5 and og = 2. In a 3 x 3 kernel, kh = 1 and
              // kw = 2 then give p = 23, so the shifts are elements 46 and 47.
              const long g = oc / op.coutPerGroup;
              for (long k = 0; k < I; ++k) {
                const long ic = g * I + k;
                const long og = ic / op.cinPerOffsetGroup;
                const long p = (og * KH + kh) * KW + kw;
                const float y = static_cast<float>(rowpos) + widen(shifts[2 * p]);
                const float x = static_cast<float>(colpos) + widen(shifts[2 * p + 1]);
                const long r0 = floorIndex(y), c0 = floorIndex(x), r1 = r0 + 1, c1 = c0 + 1;
                const float tl = corner(r0, c0, ic), tr = corner(r0, c1, ic);
                const float bl = corner(r1, c0, ic), br = corner(r1, c1, ic);
                // The fraction uses the float floor and not c0, so a NaN or infinite position
                // yields NaN here instead of a number based on the substitute -2.
                const float hDiff = x - std::floor(x);
                const float vDiff = y - std::floor(y);
                // Corners 1, 2, 3, 4 with hDiff = 0.5 and vDiff = 0.25 give tv = 1.5, bv = 3.5 and
                // rv = 2. All four corners count even at a whole position: an infinite neighbour
                // times a zero fraction makes the sample NaN.
                const float tv = (tr - tl) * hDiff + tl;
                const float bv = (br - bl) * hDiff + bl;
                const float rv = (bv - tv) * vDiff + tv;
                float sample = rv;
                // The factor shares the index p with the shift pair, so all channels of an offset
                // group get the same factor at a tap.
                if constexpr (HasMask)
                  sample = rv * widen(factors[p]);
                const float before = widen(pixel[oc]);
                accumulateSample(pixel[oc], sample, widen(w[k]));
                if constexpr (Traced) {
                  if (oc == traced) {
                    writeCornerLine("tl", formatCoordOfIndex(batch, {r0}, {c0}), tl);
                    writeCornerLine("tr", formatCoordOfIndex(batch, {r0}, {c1}), tr);
                    writeCornerLine("bl", formatCoordOfIndex(batch, {r1}, {c0}), bl);
                    writeCornerLine("br", formatCoordOfIndex(batch, {r1}, {c1}), br);
                    writeInterpolationLine("tv", "tl", "tr", "hDiff", tl, tr, hDiff, tv);
                    writeInterpolationLine("bv", "bl", "br", "hDiff", bl, br, hDiff, bv);
                    writeInterpolationLine("rv", "tv", "bv", "vDiff", tv, bv, vDiff, rv);
                    // The fin coordinate is the regular position without the shift; the corner
                    // lines above show where the sample was taken. The input value printed already
                    // includes the mask factor.
                    writeStepLine(foutCoord, formatCoordOfIndex(prefix, {rowpos, colpos}, {ic}),
                                  formatCoordOfIndexWithPrefix(prefix, {oc}, {kh, kw}, {k}), before, sample,
                                  widen(w[k]), widen(pixel[oc]));
                  }
                }
              }
            }
          }
        // The bias goes in once per channel after all taps; for half outputs, adding it earlier
        // could change the rounding.
        if constexpr (HasBias) {
          for (long oc = 0; oc < OC; ++oc) {
            const float before = widen(pixel[oc]);
            addDeformBias(pixel[oc], bias[oc]);
            if (Traced && oc == traced)
              writeBiasLine(foutCoord, oc, before, widen(bias[oc]), widen(pixel[oc]));
          }
        }
      }
  }
}

// The mask flag follows the mask's data, not the caller's useMask, which is not passed this far.
// The generic lambda receives the flags as types, so each combination gets its own deformLoop
// without those branches in the inner loop.
template <typename T>
void runDeformMember(const DeformOperands &op) {
  runWithFlags<T>(op.bias, op.maskC.hasData(),
                  [&](auto withBias, auto withMask, auto traced, const T *bias, const std::vector<long> &tracePoint) {
                    deformLoop<T, decltype(withBias)::value, decltype(withMask)::value, decltype(traced)::value>(
                        op, bias, tracePoint);
                  });
}

} // namespace kxtl::native::conv
