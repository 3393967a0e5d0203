// Multiply-accumulate over zigzag weights: grouped convolution with row and
// column strides, top and left padding, accumulated onto psum.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "kernel_taps.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "unit_common.h"

namespace kxtl::m25 {

namespace {

struct ZigzagShape {
  long rank = 0;
  long Hi = 0, Wi = 0, Cin = 0;
  long Wo = 0, Cout = 0;
  long A = 1, K = 0;
  long finPerGroup = 1, psumPerGroup = 1;
  bool perBatchWeights = false;
};

template <bool Traced, bool SingleChannelGroups, bool Padded>
void zigzagLoop(Tensor &psum, const Tensor &fin, const Tensor &weight, const ZigzagShape &s, ude::ArrayRef<long> pad,
                long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> tracePoint) {
  const long outerRank = s.rank - 2;
  const detail::LeadingWalk outer(psum, outerRank);
  const std::int32_t padding = detail::padByte(padValue);
  // Weight view: [K, Cout, Cg], or [X, K, Cout, Cg].
  const long wAxis = s.perBatchWeights ? 1 : 0;
  for (std::int64_t index = 0; index < outer.count; ++index) {
    const std::vector<long> o = outer.at(index);
    const ude::ArrayRef<long> q(o.data(), o.size() - 1);
    const long ho = o.back();
    char *psumRow = detail::firstByte(psum);
    for (long d = 0; d < outerRank; ++d)
      psumRow += o[d] * psum.strides[d];
    const char *finImage = detail::firstByte(fin);
    for (std::size_t d = 0; d < q.size(); ++d)
      finImage += q[d] * fin.strides[d];
    const char *weightSet = detail::firstByte(weight);
    if (s.perBatchWeights)
      weightSet += q.back() * weight.strides[0];
    bool rowTraced = false;
    if constexpr (Traced)
      rowTraced = tracePoint.size() == static_cast<std::size_t>(s.rank) &&
                  ude::ArrayRef<long>(tracePoint.data(), o.size()) == ude::ArrayRef<long>(o);
    const long base = ho * stride[0] - pad[0];
    for (long i = 0; i < s.K; ++i) {
      const detail::KernelTap tap = detail::zigzagTap(i, s.A);
      const long hi = base + tap.row;
      const bool rowInside = hi >= 0 && hi < s.Hi;
      if (!Padded && !rowInside)
        continue;
      const char *weightTap = weightSet + i * weight.strides[wAxis];
      for (long wo = 0; wo < s.Wo; ++wo) {
        const long wi = wo * stride[1] - pad[1] + tap.column;
        const bool inside = rowInside && wi >= 0 && wi < s.Wi;
        if (!Padded && !inside)
          continue;
        const auto *pixel = inside ? reinterpret_cast<const std::int8_t *>(finImage + hi * fin.strides[s.rank - 3] +
                                                                           wi * fin.strides[s.rank - 2])
                                   : nullptr;
        auto *sums = reinterpret_cast<std::int32_t *>(psumRow + wo * psum.strides[s.rank - 2]);
        for (long oc = 0; oc < s.Cout; ++oc) {
          const auto *weights = reinterpret_cast<const std::int8_t *>(weightTap + oc * weight.strides[wAxis + 1]);
          long c0 = oc, n = 1;
          if constexpr (!SingleChannelGroups) {
            // A group that starts past fin's channels reads none; with a
            // host's channels per group its start may lie past 64 bits.
            const std::optional<std::int64_t> first = checkedMultiply(oc / s.psumPerGroup, s.finPerGroup);
            c0 = first.value_or(0);
            n = first && *first < s.Cin ? std::min(s.finPerGroup, s.Cin - c0) : 0;
          }
          for (long c = 0; c < n; ++c) {
            const std::int32_t x = inside ? pixel[c0 + c] : padding;
            const std::int32_t w = weights[c];
            const std::int32_t before = sums[oc];
            sums[oc] = detail::wrapAdd(before, x * w);
            if constexpr (Traced) {
              if (rowTraced && tracePoint[s.rank - 2] == wo && tracePoint[s.rank - 1] == oc) {
                const long shownChannel = SingleChannelGroups ? oc : c;
                // Grouped loops show a padded tap's value as the caller gave it.
                const long shownInput = !inside && !SingleChannelGroups ? padValue : x;
                spdlog::info("psum{} += fin{} * weight{} // {} += {} * {} -> {}",
                             formatCoordOfIndex(q, {ho, wo}, {oc}), formatCoordOfIndex(q, {hi, wi}, {shownChannel}),
                             formatCoordOfIndexWithPrefix(q, {oc}, {tap.row, tap.column}, {SingleChannelGroups ? 0 : c}),
                             before, shownInput, w, sums[oc]);
              }
            }
          }
        }
      }
    }
  }
}

using ZigzagLoop = void (*)(Tensor &, const Tensor &, const Tensor &, const ZigzagShape &, ude::ArrayRef<long>, long,
                            ude::ArrayRef<long>, ude::ArrayRef<long>);

template <bool Traced, bool Single>
ZigzagLoop pickPadded(bool padded) {
  return padded ? &zigzagLoop<Traced, Single, true> : &zigzagLoop<Traced, Single, false>;
}
template <bool Traced>
ZigzagLoop pickGroups(bool single, bool padded) {
  return single ? pickPadded<Traced, true>(padded) : pickPadded<Traced, false>(padded);
}

// The kernel over inputs apart from psum: it accumulates in place, so an
// input over psum's bytes is read from a copy made before the first sum.
LogicalResult zigzagMacApart(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> kernel,
                             ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride,
                             long finChannelsPerGroup, long psumChannelsPerGroup) {
  if (fin.type == ElementType::invalid || psum.type == ElementType::invalid || weight.type == ElementType::invalid)
    return LogicalResult::failure("operands for conv must be valid");
  if (fin.type != ElementType::si8 || weight.type != ElementType::si8)
    return LogicalResult::failure("operands type for conv must be si8");
  if (psum.type != ElementType::si32)
    return LogicalResult::failure("psum type for conv must be si32");
  if (fin.rank > 0 && psum.rank > 0 && fin.rank != psum.rank)
    return LogicalResult::failure("rank of conv input and output must be same");
  if (weight.rank < 3)
    return LogicalResult::failure("rank of conv weight must be at lease 3");
  if (pad.size() != 2 || stride.size() != 2 || kernel.size() != 2)
    return LogicalResult::failure("wrong size of pad, stride or kernel");
  if (detail::axisFromEnd(psum, -1) != weight.shape[weight.rank - 3])
    return LogicalResult::failure("channel number for conv weight and output must be same");
  if (finChannelsPerGroup < 1 || psumChannelsPerGroup < 1)
    return LogicalResult::failure("invalid group num");

  // What the loops assume, refused instead of read past.
  ZigzagShape s;
  s.rank = psum.rank;
  s.perBatchWeights = weight.rank == 4;
  if (psum.rank < 3 || fin.rank != psum.rank || weight.rank > 4 || (s.perBatchWeights && psum.rank < 4))
    return LogicalResult::failure("psum and fin must have rank 3 or more (4 with per-batch weights), weight 3 or 4");
  // An extent below 0 counts no elements: the call would succeed adding nothing.
  const std::pair<const Tensor *, const char *> named[] = {{&psum, "psum"}, {&fin, "fin"}, {&weight, "weight"}};
  for (const auto &[tensor, name] : named)
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name))
      return LogicalResult::failure(*negative);
  for (long d = 0; d + 3 < psum.rank; ++d)
    if (psum.shape[d] > fin.shape[d])
      return LogicalResult::failure("leading axes of psum must lie within fin");
  if (s.perBatchWeights && psum.shape[psum.rank - 4] > weight.shape[0])
    return LogicalResult::failure("psum axis -4 must lie within the weight sets");
  if (kernel[0] < 1)
    return LogicalResult::failure("kernel height must be at least 1");
  s.Hi = fin.shape[s.rank - 3];
  s.Wi = fin.shape[s.rank - 2];
  s.Cin = fin.shape[s.rank - 1];
  s.Wo = psum.shape[s.rank - 2];
  s.Cout = psum.shape[s.rank - 1];
  s.A = kernel[0];
  s.K = weight.shape[weight.rank - 2];
  s.finPerGroup = finChannelsPerGroup;
  s.psumPerGroup = psumChannelsPerGroup;
  const bool single = finChannelsPerGroup == 1 && psumChannelsPerGroup == 1;
  const long cg = weight.shape[weight.rank - 1];
  if (single ? (s.Cout > s.Cin || cg < 1) : cg < std::min(finChannelsPerGroup, s.Cin))
    return LogicalResult::failure("weight must hold the input channels of every group");
  const std::optional<std::int64_t> count = checkedElementCount(psum);
  if (!count)
    return tooManyElements("psum");
  if (*count == 0 || s.K == 0)
    return LogicalResult::success();
  if (!detail::isAddressable(psum) || !detail::isAddressable(fin) || !detail::isAddressable(weight))
    return LogicalResult::failure("fin, weight and psum must hold data");
  // The K taps of the zigzag reach min(A, K) rows and (K - 1) / A + 1
  // columns; their positions come from the host's stride and pad.
  if (!detail::windowPositionsFit(psum.shape[s.rank - 3], stride[0], pad[0], std::min(s.A, s.K), 1) ||
      !detail::windowPositionsFit(s.Wo, stride[1], pad[1], (s.K - 1) / s.A + 1, 1))
    return LogicalResult::failure("stride or pad out of range");

  const Tensor reordered = s.perBatchWeights ? weight.permute({0, 2, 1, 3}) : weight.permute({1, 0, 2});
  const Tensor weightView = toContiguous(reordered, single ? -2 : -1);
  const Tensor finView = toContiguous(fin, -1);
  Tensor psumView = toContiguous(psum, -1);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const bool padded = padValue != 0;
  const ZigzagLoop loop = tracePoint.empty() ? pickGroups<false>(single, padded) : pickGroups<true>(single, padded);
  loop(psumView, finView, weightView, s, pad, padValue, stride, tracePoint);
  if (!psum.isContiguous(0))
    fillIfNotSameView(psum, psumView);
  return LogicalResult::success();
}

} // namespace

namespace intrinsic {

LogicalResult ConvZigzagMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> kernel,
                            ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride,
                            long finChannelsPerGroup, long psumChannelsPerGroup) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, psum}}, {{0, fin}, {1, weight}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&zigzagMacApart, psum, fin, weight, kernel, pad, padValue, stride,
                                                   finChannelsPerGroup, psumChannelsPerGroup);
}

} // namespace intrinsic

} // namespace kxtl::m25
