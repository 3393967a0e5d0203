// Dense multiply-accumulate of the convolution unit: 8-bit inputs and
// weights into 32-bit partial sums that wrap.
#include <spdlog/spdlog.h>

#include "conv_mac.h"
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

using detail::padByte;
using detail::wrapAdd;

// Extents of one call, set once by convMacTraced after its checks. Cg and Kg are the input and
// output channels in one group. The number of output rows is not kept, since the walk over the
// leading axes of psum covers it.
struct MacShape {
  long rank = 0;
  long H = 0, W = 0, Cin = 0;
  long Wo = 0, K = 0;
  long KH = 0, KW = 0, Cg = 0, Kg = 0;
  bool depthwise = false;
};

// Operands after the layout step: weight as [KH, KW, K, Cg].
struct MacOperands {
  // These are references, so the views must outlive the loop; convMacTraced holds them as locals.
  // psum is the output although it is const here: the loop writes through its byte pointer.
  const Tensor &psum;
  const Tensor &fin;
  const Tensor &weight;
};

// Computes psum one output row at a time: it clears the row, then adds one kernel tap after
// another over its whole width. Nothing is checked here, so convMacTraced must have matched the
// shapes and made the channel axes dense. The Traced parameter keeps the trace comparison out of
// the inner loop when no point is set.
template <bool Traced>
void macLoop(const MacOperands &operands, const MacShape &s, ude::ArrayRef<long> pad, long padValue,
             ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation, ude::ArrayRef<long> tracePoint) {
  const Tensor &psum = operands.psum;
  const Tensor &fin = operands.fin;
  const Tensor &weight = operands.weight;
  // The outer walk covers the batch axes and the output row, leaving width and channel to the
  // loops. For rank 4 its coordinate is [n, ho].
  const long outerRank = s.rank - 2;
  const detail::LeadingWalk outer(psum, outerRank);
  // A zero padding value adds nothing to a sum, so taps outside the image can be skipped. Any
  // other value has to be multiplied by its weight and added. Skipped taps leave no trace lines
  // either.
  const bool skipPadding = padValue == 0;
  const std::int32_t padding = padByte(padValue);
  const long wStrideH = weight.strides[0], wStrideW = weight.strides[1], wStrideK = weight.strides[2];
  const char *weightBase = detail::firstByte(weight);

  for (std::int64_t index = 0; index < outer.count; ++index) {
    const std::vector<long> o = outer.at(index);
    // All but the last outer coordinate select the image in fin; the last is the output row, which
    // maps to input rows only through stride and pad.
    const ude::ArrayRef<long> batch(o.data(), o.size() - 1);
    const long ho = o.back();
    char *psumRow = detail::firstByte(psum);
    for (long d = 0; d < outerRank; ++d)
      psumRow += o[d] * psum.strides[d];
    const char *finImage = detail::firstByte(fin);
    for (long d = 0; d + 1 < outerRank; ++d)
      finImage += o[d] * fin.strides[d];
    const long psumStrideW = psum.strides[s.rank - 2];
    const long finStrideH = fin.strides[s.rank - 3], finStrideW = fin.strides[s.rank - 2];
    // Only a row whose outer coordinate is the trace point's prefix can match.
    bool rowTraced = false;
    if constexpr (Traced)
      rowTraced = tracePoint.size() == o.size() + 2 && ude::ArrayRef<long>(tracePoint.data(), o.size()) == ude::ArrayRef<long>(o);

    for (long wo = 0; wo < s.Wo; ++wo) {
      auto *sums = reinterpret_cast<std::int32_t *>(psumRow + wo * psumStrideW);
      // The sums start from 0, so what psum held before the call is not added in. This must happen
      // before the tap loops, which visit each sum many times.
      for (long k = 0; k < s.K; ++k)
        sums[k] = 0;
    }
    for (long kh = 0; kh < s.KH; ++kh) {
      // Input row under this tap. With stride 2, pad 1 and dilation 2, output row 2 and tap 1 give
      // 2 * 2 - 1 + 2 = 5; output row 0 and tap 0 give -1, a padding row.
      const long ih = ho * stride[0] - pad[0] + kh * dilation[0];
      const bool rowInside = ih >= 0 && ih < s.H;
      if (skipPadding && !rowInside)
        continue;
      for (long kw = 0; kw < s.KW; ++kw) {
        const char *weightTap = weightBase + kh * wStrideH + kw * wStrideW;
        for (long wo = 0; wo < s.Wo; ++wo) {
          const long iw = wo * stride[1] - pad[1] + kw * dilation[1];
          const bool inside = rowInside && iw >= 0 && iw < s.W;
          if (skipPadding && !inside)
            continue;
          // The pointer is formed only for positions inside the image. Outside it stays null and
          // is not read, because the same flag selects the padding value below.
          const auto *pixel =
              inside ? reinterpret_cast<const std::int8_t *>(finImage + ih * finStrideH + iw * finStrideW) : nullptr;
          auto *sums = reinterpret_cast<std::int32_t *>(psumRow + wo * psumStrideW);
          for (long k = 0; k < s.K; ++k) {
            // Output k belongs to group k / Kg and sees only that group's input channels. With Kg
            // = 3 and Cg = 2, output 4 is in group 1 and reads channels 2 and 3.
            const long group = k / s.Kg;
            const auto *weights = reinterpret_cast<const std::int8_t *>(weightTap + k * wStrideK);
            const long channels = s.depthwise ? 1 : s.Cg;
            for (long c = 0; c < channels; ++c) {
              const long channel = s.depthwise ? k : group * s.Cg + c;
              const std::int32_t x = inside ? pixel[channel] : padding;
              const std::int32_t w = weights[c];
              const std::int32_t before = sums[k];
              // Two si8 factors give at most 16384 in magnitude, so their product fits. The
              // running sum may pass the 32-bit range, where a plain signed addition would be
              // undefined, so it goes through wrapAdd.
              sums[k] = wrapAdd(before, x * w);
              if constexpr (Traced) {
                if (rowTraced && tracePoint[o.size()] == wo && tracePoint[o.size() + 1] == k) {
                  // In a grouped convolution the logged channel counts within the group, while the
                  // depthwise form logs k itself.
                  const long shownChannel = s.depthwise ? k : c;
                  const long weightChannel = s.depthwise ? 0 : c;
                  spdlog::info("psum{} += fin{} * weight{} // {} += {} * {} -> {}",
                               formatCoordOfIndex(o, {wo}, {k}), formatCoordOfIndex(batch, {ih, iw}, {shownChannel}),
                               formatCoordOfIndex(batch, {k, kh, kw}, {weightChannel}), before, x, w, sums[k]);
                }
              }
            }
          }
        }
      }
    }
  }
}

} // namespace

// Checks the operands, brings them into the layout that macLoop needs, runs it and copies the sums
// back if necessary. The order of the checks matters: shapes are indexed only after the ranks are
// settled, and storage is looked at only once there is something to write.
LogicalResult convMacTraced(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad,
                            long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation, long groups,
                            ude::ArrayRef<long> tracePoint) {
  using detail::isOrUnset;
  if (!isOrUnset(fin.type, ElementType::si8) || !isOrUnset(weight.type, ElementType::si8))
    return LogicalResult::failure("fin and weight must be si8");
  if (psum.type != ElementType::si32)
    return LogicalResult::failure("psum must be si32 when fin is si8");
  if (fin.type != ElementType::invalid && fin.rank >= 1 && psum.rank >= 1 && fin.rank != psum.rank)
    return LogicalResult::failure("rank of conv input and output must be same");
  if (weight.type != ElementType::invalid && weight.rank >= 1 && weight.rank != 4)
    return LogicalResult::failure("rank of conv weight must be 4: [k, r, s, c]");
  // A product past 64 bits matches no channel count: a host may pass any
  // group number.
  const std::optional<std::int64_t> groupChannels = checkedMultiply(detail::axisFromEnd(weight, -1), groups);
  // The input channels must equal the weight's last extent times the groups: a last extent of 2
  // with 4 groups needs 8 channels. This also makes the later division of Cin by groups exact.
  if (!groupChannels || detail::axisFromEnd(fin, -1) != *groupChannels)
    return LogicalResult::failure("tensor group number invalid");
  if (psum.rank >= 1 && weight.rank >= 1 && weight.shape[0] != -1 && weight.shape[0] != psum.shape[psum.rank - 1])
    return LogicalResult::failure("k of weight and psum must be same");
  // Both lengths are accepted, but only pad[0] and pad[1], the offsets before the first row and
  // column, enter the computation. The extents of psum decide how far the window travels at the
  // other end.
  if (pad.size() != 4 && pad.size() != 2)
    return LogicalResult::failure("wrong size of pad");
  if (stride.size() != 2 || dilation.size() != 2)
    return LogicalResult::failure("wrong size of stride, dilation");

  // What the loops assume of the operands, refused instead of read past.
  if (psum.rank < 3 || fin.rank != psum.rank || weight.rank != 4)
    return LogicalResult::failure("conv input and output must have the same rank of at least 3, weight rank 4");
  // An extent below 0 counts no elements: the call would succeed writing nothing.
  const std::pair<const Tensor *, const char *> named[] = {{&psum, "psum"}, {&fin, "fin"}, {&weight, "weight"}};
  for (const auto &[tensor, name] : named)
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name))
      return LogicalResult::failure(*negative);
  // The loops use the batch coordinates of psum to index fin, so a larger batch in psum would read
  // past the input.
  for (long d = 0; d + 3 < psum.rank; ++d)
    if (psum.shape[d] > fin.shape[d])
      return LogicalResult::failure("batch of psum must lie within fin");
  MacShape s;
  s.rank = psum.rank;
  s.H = fin.shape[s.rank - 3];
  s.W = fin.shape[s.rank - 2];
  s.Cin = fin.shape[s.rank - 1];
  s.Wo = psum.shape[s.rank - 2];
  s.K = psum.shape[s.rank - 1];
  s.KH = weight.shape[1];
  s.KW = weight.shape[2];
  // With fewer than one group the quotients are set to 0 instead of dividing, and the check below
  // refuses the call.
  s.Cg = groups >= 1 ? s.Cin / groups : 0;
  s.Kg = groups >= 1 ? s.K / groups : 0;
  // Multiplying back exposes a remainder: 5 outputs in 2 groups give Kg = 2, and 2 * 2 is not 5.
  // The weight's first extent is compared again because the earlier check let -1 pass.
  if (groups < 1 || s.Kg * groups != s.K || weight.shape[0] != s.K)
    return LogicalResult::failure("output channels must split evenly into at least one group");
  const std::optional<std::int64_t> count = checkedElementCount(psum);
  if (!count)
    return tooManyElements("psum");
  // An empty output is a success even when the operands have no storage, so this return must stay
  // ahead of the check for data.
  if (*count == 0)
    return LogicalResult::success();
  if (!detail::isAddressable(psum) || !detail::isAddressable(fin) || !detail::isAddressable(weight))
    return LogicalResult::failure("fin, weight and psum must hold data");
  // The loops compute every tap position from the host's stride, pad and
  // dilation.
  if (!detail::windowPositionsFit(psum.shape[s.rank - 3], stride[0], pad[0], s.KH, dilation[0]) ||
      !detail::windowPositionsFit(s.Wo, stride[1], pad[1], s.KW, dilation[1]))
    return LogicalResult::failure("stride, pad or dilation out of range");
  // With one input and one output channel per group, output k reads input channel k only, so the
  // loop can skip the group arithmetic.
  s.depthwise = s.Cg == 1 && s.Kg == 1;

  // The weight arrives as [k, r, s, c]. Moving the kernel axes to the front gives the order of the
  // loops, which step by tap first and by output channel within it.
  const Tensor reordered = weight.permute({1, 2, 0, 3});
  const Tensor weightView = toContiguous(reordered, s.depthwise ? -2 : -1);
  // The loop reads pixel[channel] and writes sums[k] as plain arrays, so the channel axis of fin
  // and psum must be dense. The other axes are reached through their strides.
  const Tensor finView = toContiguous(fin, -1);
  Tensor psumView = toContiguous(psum, -1);
  const MacOperands operands{psumView, finView, weightView};
  if (tracePoint.empty())
    macLoop<false>(operands, s, pad, padValue, stride, dilation, tracePoint);
  else
    macLoop<true>(operands, s, pad, padValue, stride, dilation, tracePoint);
  // For a psum with gaps the sums may have gone to a dense copy, and without this step the
  // caller's tensor would not receive them.
  if (!psum.isContiguous(0))
    fillIfNotSameView(psum, psumView);
  return LogicalResult::success();
}

namespace intrinsic {

LogicalResult ConvMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad, long padValue,
                      ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation, long groups) {
  // Ranks are refused first because convMacTraced uses them to index shapes and strides.
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, psum}}, {{0, fin}, {1, weight}}); refused.failed())
    return refused;
  // The trace point is held in a local vector because the call receives only a reference to its
  // elements, which must stay valid until it returns.
  const std::vector<long> tracePoint = detail::copyTracePoint();
  // psum is written while fin and weight are read: an input over its bytes
  // is read from a copy.
  return callBesideOutputs<InputReading::elements>(&convMacTraced, psum, fin, weight, pad, padValue, stride, dilation,
                                                   groups, ude::ArrayRef<long>(tracePoint));
}

} // namespace intrinsic

// The axis must lie in -rank to rank - 1; for rank 4, -1 becomes 3. Neither the axis nor the size
// is checked here.
Tensor broadcastAxisView(const Tensor &t, long axis, long size) {
  if (axis < 0)
    axis += t.rank;
  Tensor view = t;
  view.shape[axis] = size;
  // All indices along the axis now share one element, so a write through the view at any of them
  // would change what the others read.
  view.strides[axis] = 0;
  return view;
}

} // namespace kxtl::m25
