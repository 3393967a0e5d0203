// Post-processing of the convolution unit: bias, sum-in, relu, the scale
// stage and the final shift, on one 64-bit working value per element.
#include "post_process.h"

#include <limits>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/round_shift.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "post_process_steps.h"
#include "quant_info.h"
#include "unit_common.h"

namespace kxtl::m25 {

namespace {

// Computes each element in a fixed order: partial sum plus bias, plus rescaled sum-in, relu,
// pre-shift with 16-bit clamp and scale, post-shift, then saturation to Out. For example, psum
// 1020 with bias 4, pre-shift 3, scale 16384 and post-shift 15 goes 1024, 128, 2097152, 64. Sumin
// and Traced are template parameters so that unused steps are left out of the loop.
template <typename Out, typename Sumin, bool Traced>
void ppLoop(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo, PPFlags flags,
            ude::ArrayRef<long> tracePoint) {
  const long rank = fout.rank;
  const long rows = fout.shape[rank - 2];
  const long channels = fout.shape[rank - 1];
  const detail::LeadingWalk leading(fout, rank - 2);
  // Only a rank-4 fout picks its parameters by the first axis; other ranks read block 0.
  const bool blockPerBatch = rank == 4;
  for (std::int64_t index = 0; index < leading.count; ++index) {
    const std::vector<long> lead = leading.at(index);
    std::int64_t psumOffset = 0, foutOffset = 0, suminOffset = 0;
    for (std::size_t d = 0; d < lead.size(); ++d) {
      psumOffset += lead[d] * psum.strides[d];
      foutOffset += lead[d] * fout.strides[d];
      if constexpr (!std::is_same_v<Sumin, NoSumin>)
        suminOffset += lead[d] * sumin.strides[d];
    }
    const long block = blockPerBatch ? lead[0] : 0;
    // The stride is in bytes, hence the sum on the byte pointer before the cast. A stride of 0,
    // set by convPPTraced for shared parameters, leads every batch to the same block.
    const auto *rowsOfBlock = reinterpret_cast<const std::int64_t *>(detail::firstByte(quantInfo) +
                                                                     block * quantInfo.strides[0]);
    bool leadTraced = false;
    // The trace point must have one index per axis of fout. Its leading part is compared once
    // here, leaving row and channel for the inner loop.
    if constexpr (Traced)
      leadTraced = tracePoint.size() == static_cast<std::size_t>(rank) &&
                   ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
    for (long r = 0; r < rows; ++r) {
      // Rows are reached through byte strides but channels by plain indexing, so the last axis of
      // psum, fout and sumin must be packed; convPPTraced prepares the views for this.
      const auto *psumRow =
          reinterpret_cast<const std::int32_t *>(detail::firstByte(psum) + psumOffset + r * psum.strides[rank - 2]);
      auto *foutRow = reinterpret_cast<Out *>(detail::firstByte(fout) + foutOffset + r * fout.strides[rank - 2]);
      const Sumin *suminRow = nullptr;
      if constexpr (!std::is_same_v<Sumin, NoSumin>)
        suminRow =
            reinterpret_cast<const Sumin *>(detail::firstByte(sumin) + suminOffset + r * sumin.strides[rank - 2]);
      for (long c = 0; c < channels; ++c) {
        // Six consecutive words per channel, in the order GenQuantInfo writes them. The caller has
        // to pass quantInfo packed, as no channel stride is consulted.
        const std::int64_t *row = rowsOfBlock + c * 6;
        const std::int64_t bias = row[0], suminScale = row[1], suminRShift = row[2];
        const std::int64_t preRShift = row[3], scale = row[4], postRShift = row[5];
        bool traced = false;
        if constexpr (Traced)
          traced = leadTraced && tracePoint[rank - 2] == r && tracePoint[rank - 1] == c;
        std::int64_t psum64 = psumRow[c];
        if (traced)
          spdlog::info("psum64 = psum{} // {}", formatCoordOfIndex(lead, {r}, {c}), psum64);
        psum64 = add64(psum64, bias);
        if (traced)
          spdlog::info("psum64 += bias({}) // {}", bias, psum64);
        // An si32 sum-in is rescaled by shifting alone and suminScale is not applied, which is why
        // the generator accepts only power-of-two ratios for it.
        if constexpr (std::is_same_v<Sumin, std::int32_t>) {
          const std::int64_t sumin32 = suminRow[c];
          std::int64_t rescaledSumin = 0;
          if (traced)
            spdlog::info("sumin32 = sumin{} // {}", formatCoordOfIndex(lead, {r}, {c}), sumin32);
          // A negative suminRShift means a left shift by its magnitude: with -2, a sum-in of 5
          // contributes 20.
          if (suminRShift >= 0) {
            rescaledSumin = shiftRight64(sumin32, suminRShift);
            if (traced)
              spdlog::info("rescaledSumin = sumin32 >> suminRShift // {} >> {} -> {}", sumin32, suminRShift,
                           rescaledSumin);
          } else {
            rescaledSumin = shiftLeft64(sumin32, negated(suminRShift));
            if (traced)
              spdlog::info("rescaledSumin = sumin32 << (-1 * suminRShift) // {} << (-1 * {}) -> {}", sumin32,
                           suminRShift, rescaledSumin);
          }
          psum64 = add64(psum64, rescaledSumin);
        } else if constexpr (std::is_same_v<Sumin, std::int8_t>) {
          const std::int32_t sumin8 = suminRow[c];
          // The product is formed before the shift so that the fraction bits of the scale count.
          // For a ratio of 3, stored as 24576 and 13, a sum-in of 10 gives 245760 >> 13 = 30.
          std::int64_t rescaledSumin = mul64(sumin8, suminScale);
          if (traced)
            spdlog::info("rescaledSumin = sumin8{} * suminScale //  {} * {} -> {}",
                         formatCoordOfIndex(lead, {r}, {c}), sumin8, static_cast<std::uint64_t>(suminScale),
                         rescaledSumin);
          if (suminRShift >= 0) {
            rescaledSumin = shiftRight64(rescaledSumin, suminRShift);
            if (traced)
              spdlog::info("rescaledSumin = rescaledSumin >> suminRShift({})) // {}", suminRShift, rescaledSumin);
          } else {
            rescaledSumin = shiftLeft64(rescaledSumin, negated(suminRShift));
            if (traced)
              spdlog::info("rescaledSumin = rescaledSumin << (-1 * suminRShift({})) // {}", suminRShift,
                           rescaledSumin);
          }
          psum64 = add64(psum64, rescaledSumin);
        }
        if constexpr (!std::is_same_v<Sumin, NoSumin>)
          if (traced)
            spdlog::info("psum64 += rescaledSumin //  {}", psum64);
        // Works on the full sum, after bias and sum-in and before any scaling. A value cut to 0
        // here stays 0 through the later stages.
        if (flags.relu) {
          psum64 = psum64 < 0 ? 0 : psum64;
          if (traced)
            spdlog::info("psum64 = relu(psum64) //  {}", psum64);
        }
        // Pre-shift, clamp and scale are switched together; without them just the post-shift
        // applies. With the stage on, an si32 output is also limited to a 16-bit value times the
        // scale.
        if (flags.scale) {
          psum64 = shiftRight64(psum64, preRShift);
          if (traced)
            spdlog::info("psum64 >>= preRShift({}) // {}", static_cast<std::uint64_t>(preRShift), psum64);
          // Has to precede the multiplication: a 16-bit value times a 32-bit scale is at most 2^46
          // in magnitude, so the product cannot overflow 64 bits.
          psum64 = psum64 < -32768 ? -32768 : psum64 > 32767 ? 32767 : psum64;
          if (traced)
            spdlog::info("psum64 = clamp16(psum64) // {}", psum64);
          // Only the low 32 bits of the scale word count, read as a signed number.
          psum64 *= static_cast<std::int32_t>(static_cast<std::uint32_t>(scale));
          if (traced)
            spdlog::info("psum64 *= scale({}) // {}", static_cast<std::uint64_t>(scale), psum64);
        }
        // Runs whether or not the scale stage is on, so the record's postRShift matters in both
        // cases.
        psum64 = shiftRightRounded(psum64, static_cast<std::uint64_t>(postRShift),
                                   flags.rounding ? RoundMode::ROUND : RoundMode::FLOOR);
        if (traced) {
          if (flags.rounding)
            spdlog::info("psum64 >>~= postRShift({}) // {}", static_cast<std::uint64_t>(postRShift), psum64);
          else
            spdlog::info("psum64 >>= postRShift({}) // {}", static_cast<std::uint64_t>(postRShift), psum64);
          spdlog::info("fout{} = clamp(psum64) // {}", formatCoordOfIndex(lead, {r}, {c}), psum64);
        }
        // Saturates instead of wrapping: 300 becomes 127 for an si8 output.
        constexpr std::int64_t low = std::numeric_limits<Out>::min();
        constexpr std::int64_t high = std::numeric_limits<Out>::max();
        foutRow[c] = static_cast<Out>(psum64 < low ? low : psum64 > high ? high : psum64);
      }
    }
  }
}

// The loop family by output type and sum-in kind; the traced twin is the
// same template.
using PPLoop = void (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, PPFlags, ude::ArrayRef<long>);

// Turns the run-time trace choice into a template argument, so the trace comparisons are compiled
// only into the traced loop.
template <typename Out, typename Sumin>
PPLoop pickTrace(bool traced) {
  return traced ? &ppLoop<Out, Sumin, true> : &ppLoop<Out, Sumin, false>;
}

// An invalid sum-in type means there is no sum-in and selects the NoSumin loop. Other unsupported
// types give nullptr, which the caller must have ruled out.
template <typename Out>
PPLoop pickSumin(ElementType suminType, bool traced) {
  switch (suminType) {
  case ElementType::si8:
    return pickTrace<Out, std::int8_t>(traced);
  case ElementType::si32:
    return pickTrace<Out, std::int32_t>(traced);
  case ElementType::invalid:
    return pickTrace<Out, NoSumin>(traced);
  default:
    return nullptr;
  }
}

// Resolves the output type first, then leaves sum-in and trace to pickSumin and pickTrace. The
// result is called without a null test, so a type accepted by convPPTraced needs a case here.
PPLoop dispatchConvPP(ElementType foutType, ElementType suminType, bool traced) {
  switch (foutType) {
  case ElementType::si8:
    return pickSumin<std::int8_t>(suminType, traced);
  case ElementType::si16:
    return pickSumin<std::int16_t>(suminType, traced);
  case ElementType::si32:
    return pickSumin<std::int32_t>(suminType, traced);
  default:
    return nullptr;
  }
}

// Has to list the same types as dispatchConvPP; one accepted here without a case there would lead
// to a call through a null pointer.
bool isKnownOutput(ElementType type) {
  return type == ElementType::si8 || type == ElementType::si16 || type == ElementType::si32;
}

} // namespace

// Checks everything ppLoop takes for granted, builds views with the packing it needs, picks the
// loop by type and writes the result back. Both ConvPP and ConvPPEncoded end here, the latter with
// records it has decoded itself. The trace point is a parameter, so the whole call works with one
// value of it.
LogicalResult convPPTraced(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                           bool enableScale, bool enableRounding, bool enableRelu, ude::ArrayRef<long> tracePoint) {
  // An unset type passes this test and is refused further down, after the shape and type checks
  // that have messages of their own.
  if (!detail::isOrUnset(psum.type, ElementType::si32))
    return LogicalResult::failure("psum must be si32");
  if (!getCommonShape(fout, psum))
    return LogicalResult::failure("shape of psum and fout must be identical");
  if (!detail::isOrUnset(quantInfo.type, ElementType::si64))
    return LogicalResult::failure("decoded quantInfo must be si64");
  if (quantInfo.rank != 2 && quantInfo.rank != 3)
    return LogicalResult::failure("quantInfo rank must be either 2 or 3");
  if (quantInfo.type != ElementType::invalid && quantInfo.shape[quantInfo.rank - 1] != 6)
    return LogicalResult::failure("decoded quantInfo axis -1 be 6");
  // More records than channels are allowed, and the surplus is not read: 16 records serve a psum
  // of 8 channels.
  if (psum.rank >= 1 && quantInfo.shape[quantInfo.rank - 2] < psum.shape[psum.rank - 1])
    return LogicalResult::failure("quantInfo axis -2 must be greater or equal to psum axis -1");
  if (!isKnownOutput(fout.type))
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  if (sumin.type != ElementType::si8 && sumin.type != ElementType::si32 && sumin.type != ElementType::invalid)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(sumin.type));

  // What the element walk assumes, refused instead of read past.
  if (fout.rank < 2 || psum.rank != fout.rank || psum.type != ElementType::si32 || fout.getShape() != psum.getShape())
    return LogicalResult::failure("psum and fout must be of the same shape of rank 2 or more");
  if (quantInfo.type != ElementType::si64)
    return LogicalResult::failure("decoded quantInfo must hold data");
  // Presence is decided by the element type, as in pickSumin. A typed sum-in must therefore match
  // psum's shape and, unless fout is empty, hold data.
  const bool hasSumin = sumin.type != ElementType::invalid;
  if (hasSumin && (sumin.rank != psum.rank || sumin.getShape() != psum.getShape()))
    return LogicalResult::failure("shape of sumin and psum must be identical");
  // ppLoop uses the batch index as the block index, so fewer blocks than batches would be read
  // past the end.
  if (fout.rank == 4 && quantInfo.rank == 3 && quantInfo.shape[0] < fout.shape[0])
    return LogicalResult::failure("quantInfo axis 0 must cover every batch index of fout");
  // Any other fout reads block 0 of a rank-3 quantInfo.
  if (quantInfo.rank == 3 && quantInfo.shape[0] < 1)
    return LogicalResult::failure("quantInfo axis 0 must hold a block");
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  // An empty output succeeds before addresses are looked at, so tensors without data are accepted
  // here.
  if (*count == 0)
    return LogicalResult::success();
  if (!detail::isAddressable(fout) || !detail::isAddressable(psum) || !detail::isAddressable(quantInfo) ||
      (hasSumin && !detail::isAddressable(sumin)))
    return LogicalResult::failure("fout, psum, sumin and quantInfo must hold data");

  // Packs the records from axis 0 on, as ppLoop steps through them six words at a time.
  Tensor rows = toContiguous(quantInfo, 0);
  // One set of records serves all batches: a leading axis is added and its stride set to 0, so any
  // batch index lands on the same rows.
  if (fout.rank == 4 && rows.rank == 2) {
    rows = rows.unsqueeze(0);
    rows.strides[0] = 0;
  }
  const Tensor psumView = toContiguous(psum, -1);
  Tensor foutView = toContiguous(fout, -1);
  const Tensor suminView = sumin.hasData() ? toContiguous(sumin, -1) : sumin;
  const PPLoop loop = dispatchConvPP(fout.type, sumin.type, !tracePoint.empty());
  loop(foutView, psumView, suminView, rows, PPFlags{enableScale, enableRounding, enableRelu}, tracePoint);
  // Copies the results into fout if foutView had to be a separate buffer.
  fillIfNotSameView(fout, foutView);
  return LogicalResult::success();
}

namespace intrinsic {

// Takes records already in six-word form. Ranks are checked before anything else touches the
// shapes, and the trace point is copied once into a local vector that outlives the reference
// passed down.
LogicalResult ConvPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo, bool enableScale,
                     bool enableRounding, bool enableRelu) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, sumin}, {2, quantInfo}});
      refused.failed())
    return refused;
  const std::vector<long> tracePoint = detail::copyTracePoint();
  return callBesideOutputs<InputReading::elements>(&convPPTraced, fout, psum, sumin, quantInfo, enableScale,
                                                   enableRounding, enableRelu, ude::ArrayRef<long>(tracePoint));
}

// Expands encoded records into a temporary six-word tensor and then follows the same path as
// ConvPP. Decoding comes first, so its failure is reported before any complaint of convPPTraced
// about fout or psum.
LogicalResult ConvPPEncoded(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                            bool enableScale, bool enableRounding, bool enableRelu) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, sumin}, {2, quantInfo}});
      refused.failed())
    return refused;
  // Without an axis the shape vector would be empty, and calling back() on it is undefined.
  if (quantInfo.rank < 1)
    return LogicalResult::failure("encoded quantInfo must have a word axis");
  // The decoded tensor keeps the leading axes of the encoded one; only the word axis changes, to
  // 6.
  std::vector<long> shape(quantInfo.shape, quantInfo.shape + quantInfo.rank);
  shape.back() = 6;
  Tensor decoded = allocateContiguousTensor(shape, ElementType::si64);
  // The decoder traces the traced element's channel through a trace point
  // of this call's own; the library's trace point is never changed, since
  // other kernels may be reading it meanwhile.
  const std::vector<long> tracePoint = detail::copyTracePoint();
  // Records are per channel, so only the last index of the trace point applies to them. With
  // tracing off it stays empty.
  std::vector<long> channelPoint;
  if (!tracePoint.empty())
    channelPoint.push_back(tracePoint.back());
  // The decoder is told the sum-in width in bits, taken from the upper part of the type code times
  // 8.
  const long suminBits = static_cast<long>(getElementTypeCode(sumin.type) >> 16) * 8;
  if (LogicalResult decodedResult = decodeQuantInfoTraced(decoded, quantInfo, suminBits, channelPoint);
      decodedResult.failed())
    return decodedResult;
  return callBesideOutputs<InputReading::elements>(&convPPTraced, fout, psum, sumin, decoded, enableScale,
                                                   enableRounding, enableRelu, ude::ArrayRef<long>(tracePoint));
}

} // namespace intrinsic

} // namespace kxtl::m25
