// Structured-sparse multiply-accumulate: of every four input channels two
// carry a weight, chosen by a 4-bit index field; accumulated onto psum.
#include <spdlog/spdlog.h>

#include "conv_mac.h"
#include "kernel_taps.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/trace.h"
#include "unit_common.h"

namespace kxtl::m25 {

namespace {

// Adds a convolution with structured-sparse weights onto psum, reading for each block of four
// input channels only the two that an index field names. ConvSparseMac checks ranks and sends the
// call through a wrapper to sparseMacApart, which validates everything the loops rely on and
// brings weight and index into a common batch, kernel step, channel order. sparseLoop then runs on
// raw pointers without bounds tests, so a new access there needs a matching check before it. This
// struct carries the extents from the checks to the loop.
struct SparseShape {
  long N = 0, Ho = 0, Wo = 0, K = 0;
  long H = 0, W = 0;
  long kerH = 0, kerW = 0;
  long blocks = 0;
};

// The two channels within a block that an index field names: 3 reads as 2
// for the first, 0 as 3 for the second.
struct BlockChannels {
  long first;
  long second;
};
// Field 0 names channels 0 and 3, and field 9 (binary 1001) names 1 and 2. The two parts are
// decoded independently, so field 5 names channel 1 twice and both weights multiply the same
// input.
BlockChannels decodeIndexField(unsigned field) {
  const unsigned p0 = field & 3, p1 = (field >> 2) & 3;
  return {p0 == 3 ? 2 : static_cast<long>(p0), p1 == 0 ? 3 : static_cast<long>(p1)};
}

// Operands as [N, T, K, Cw] and [N, T, K, Cx].
template <bool Traced>
void sparseLoop(Tensor &psum, const Tensor &fin, const Tensor &weight, const Tensor &index, const SparseShape &s,
                ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> tracePoint) {
  const std::int32_t padding = detail::padByte(padValue);
  // A tap outside the image would only add products of zero, so it can be skipped without changing
  // a sum. Any other padValue has to go through the full loop.
  const bool skipPadding = padValue == 0;
  for (long n = 0; n < s.N; ++n) {
    for (long ho = 0; ho < s.Ho; ++ho) {
      char *psumRow = detail::firstByte(psum) + n * psum.strides[0] + ho * psum.strides[1];
      const char *finImage = detail::firstByte(fin) + n * fin.strides[0];
      bool rowTraced = false;
      // The batch and row are compared once per output row, which leaves only column and channel
      // to compare in the innermost loop.
      if constexpr (Traced)
        rowTraced = tracePoint.size() == 4 && tracePoint[0] == n && tracePoint[1] == ho;
      // The kernel step is outside the column loop, so one step is added to a whole output row
      // before the next begins. Weight and index are stored by this same step number, while
      // zigzagTap supplies the tap's place in the image.
      for (long t = 0; t < s.kerH * s.kerW; ++t) {
        const detail::KernelTap tap = detail::zigzagTap(t, s.kerH);
        const long ih = ho * stride[0] - pad[0] + tap.row;
        const bool rowInside = ih >= 0 && ih < s.H;
        for (long wo = 0; wo < s.Wo; ++wo) {
          const long iw = wo * stride[1] - pad[1] + tap.column;
          const bool inside = rowInside && iw >= 0 && iw < s.W;
          if (skipPadding && !inside)
            continue;
          // The pointer stays null for a tap outside the image; the choice of x below reads the
          // padding value then and does not touch it.
          const auto *pixel =
              inside ? reinterpret_cast<const std::int8_t *>(finImage + ih * fin.strides[1] + iw * fin.strides[2])
                     : nullptr;
          auto *sums = reinterpret_cast<std::int32_t *>(psumRow + wo * psum.strides[2]);
          for (long k = 0; k < s.K; ++k) {
            const auto *weights = reinterpret_cast<const std::int8_t *>(
                detail::firstByte(weight) + n * weight.strides[0] + t * weight.strides[1] + k * weight.strides[2]);
            const auto *fields = reinterpret_cast<const std::uint8_t *>(
                detail::firstByte(index) + n * index.strides[0] + t * index.strides[1] + k * index.strides[2]);
            for (long b = 0; b < s.blocks; ++b) {
              // Two blocks share an index byte, the even one in the low four bits. Block 5 reads
              // the high half of byte 2.
              const unsigned field = b % 2 == 0 ? fields[b / 2] & 0xF : fields[b / 2] >> 4;
              const BlockChannels channels = decodeIndexField(field);
              // Input positions count all channels while weights are stored densely: block 3 with
              // field 9 reads channels 13 and 14 but weights 6 and 7.
              const long picked[2] = {4 * b + channels.first, 4 * b + channels.second};
              for (int j = 0; j < 2; ++j) {
                const std::int32_t x = inside ? pixel[picked[j]] : padding;
                const std::int32_t w = weights[2 * b + j];
                const std::int32_t before = sums[k];
                // A product of two si8 values is at most 16384 in size, so only the accumulation
                // can leave 32 bits, and there it wraps: 2147483647 + 1 becomes -2147483648.
                sums[k] = detail::wrapAdd(before, x * w);
                if constexpr (Traced) {
                  if (rowTraced && tracePoint[2] == wo && tracePoint[3] == k)
                    spdlog::info("psum{} += fin{} * weight{} // {} += {} * {} -> {}", formatDims({n, ho, wo, k}),
                                 formatDims({n, ih, iw, picked[j]}), formatDims({n, t, k, 2 * b + j}), before, x, w,
                                 sums[k]);
                }
              }
            }
          }
        }
      }
    }
  }
}

// A weight or index shared by the batch gets a leading axis of stride 0.
Tensor perBatch(const Tensor &tensor, long batch) {
  // Stride 0 makes each batch entry read the same bytes, so the loop can step by n in both cases
  // without copying the tensor.
  if (tensor.rank == 3)
    return broadcastAxisView(tensor.unsqueeze(0), 0, batch);
  return tensor;
}

// The kernel over inputs apart from psum: it accumulates in place, so an
// input over psum's bytes is read from a copy made before the first sum.
LogicalResult sparseMacApart(Tensor &psum, const Tensor &fin, const Tensor &weight, const Tensor &sparseIndex,
                             ude::ArrayRef<long> kernel, ude::ArrayRef<long> pad, long padValue,
                             ude::ArrayRef<long> stride) {
  if (kernel.size() != 2)
    return LogicalResult::failure("invalid kernel info. Should contain 2 elements: kerH and kerW");
  if (pad.size() != 2)
    return LogicalResult::failure("invalid pad info. Should contain 2 elements: padTop and padLeft");
  if (stride.size() != 2)
    return LogicalResult::failure("invalid stride info. Should contain 2 elements: strH and strW");
  // These tests let an unset type through so that a known wrong type gets its own message; the
  // combined test below them then demands exact types and ranks.
  if (!detail::isOrUnset(fin.type, ElementType::si8) || !detail::isOrUnset(weight.type, ElementType::si8))
    return LogicalResult::failure("operands type for conv must be si8");
  if (!detail::isOrUnset(psum.type, ElementType::si32))
    return LogicalResult::failure("psum type for conv must be si32");
  if (fin.type != ElementType::invalid && psum.type != ElementType::invalid && fin.rank >= 1 && psum.rank >= 1 &&
      fin.rank != psum.rank)
    return LogicalResult::failure("rank of conv input and output must be same");
  if (weight.rank <= 2)
    return LogicalResult::failure("rank of conv weight must be at lease 3");

  // What the loops assume, refused instead of read past.
  if (fin.rank != 4 || psum.rank != 4 || weight.rank > 4 || sparseIndex.rank < 3 || sparseIndex.rank > 4 ||
      fin.type != ElementType::si8 || weight.type != ElementType::si8 || psum.type != ElementType::si32)
    return LogicalResult::failure("sparse conv needs si8 fin and si32 psum of rank 4, weight and index of rank 3 or 4");
  SparseShape s;
  s.N = psum.shape[0];
  s.Ho = psum.shape[1];
  s.Wo = psum.shape[2];
  s.K = psum.shape[3];
  s.H = fin.shape[1];
  s.W = fin.shape[2];
  s.kerH = kernel[0];
  s.kerW = kernel[1];
  // Channels beyond the last full block of four take no part: with 10 input channels there are 2
  // blocks, and channels 8 and 9 are not read.
  s.blocks = fin.shape[3] / 4;
  // The operands arrive with the output channel before the kernel step. Swapping these axes
  // matches the loop, which steps by t on axis 1 and by k on axis 2.
  const Tensor weights = perBatch(weight, fin.shape[0]).permute({0, 2, 1, 3});
  const Tensor fields = perBatch(sparseIndex, fin.shape[0]).permute({0, 2, 1, 3});
  const long indexWidth = sparseIndex.getElementByteWidth();
  // Index bytes past 64 bits hold every block's field.
  const std::optional<std::int64_t> indexBytes = checkedMultiply(fields.shape[3], indexWidth);
  // Each byte serves two blocks, rounded up, so 5 blocks need 3 bytes. The width is counted in
  // bytes because the index elements may be wider than one byte.
  const bool indexCovers = indexBytes ? *indexBytes >= (s.blocks + 1) / 2 : fields.shape[3] > 0;
  // The kernel steps are a host's product: one past 64 bits fits nothing.
  const std::optional<std::int64_t> steps = checkedMultiply(s.kerH, s.kerW);
  // Operands may be larger than needed, and the excess is ignored. For 32 input channels there are
  // 8 blocks, so each channel and kernel step needs at least 16 weights and 4 index bytes.
  const bool fits = s.kerH >= 0 && s.kerW >= 0 && steps && s.N <= fin.shape[0] && s.N <= weights.shape[0] &&
                    s.N <= fields.shape[0] && weights.shape[1] >= *steps && fields.shape[1] >= *steps &&
                    weights.shape[2] >= s.K && fields.shape[2] >= s.K && weights.shape[3] >= 2 * s.blocks &&
                    indexWidth >= 1 && indexWidth <= 8 && indexCovers;
  if (!fits)
    return LogicalResult::failure("weight and index must cover every batch entry, kernel step, channel and block");
  // An extent below 0 counts no elements: the call would succeed adding nothing.
  const std::pair<const Tensor *, const char *> named[] = {
      {&psum, "psum"}, {&fin, "fin"}, {&weight, "weight"}, {&sparseIndex, "sparseIndex"}};
  for (const auto &[tensor, name] : named)
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name))
      return LogicalResult::failure(*negative);
  const std::optional<std::int64_t> count = checkedElementCount(psum);
  if (!count)
    return tooManyElements("psum");
  // Nothing to add counts as success, and it is decided before the data test so that empty tensors
  // need no storage. The plain product cannot overflow, since the checked one above has already
  // succeeded.
  if (*count == 0 || s.kerH * s.kerW == 0)
    return LogicalResult::success();
  if (!detail::isAddressable(psum) || !detail::isAddressable(fin) || !detail::isAddressable(weight) ||
      !detail::isAddressable(sparseIndex))
    return LogicalResult::failure("fin, weight, index and psum must hold data");
  // The loop computes ho * stride - pad + tap in plain long arithmetic, so extreme strides or pads
  // have to be refused here.
  if (!detail::windowPositionsFit(s.Ho, stride[0], pad[0], s.kerH, 1) ||
      !detail::windowPositionsFit(s.Wo, stride[1], pad[1], s.kerW, 1))
    return LogicalResult::failure("stride or pad out of range");

  // The loop steps through the outer axes by stride but indexes the last one as a plain array, so
  // that axis must be dense in all four views.
  const Tensor weightView = toContiguous(weights, -1);
  const Tensor indexView = toContiguous(fields, -1);
  const Tensor finView = toContiguous(fin, -1);
  Tensor psumView = toContiguous(psum, -1);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  // The trace choice is made once here, so an untraced run carries no trace test in its inner
  // loop. A trace point has the form [n, ho, wo, k].
  if (tracePoint.empty())
    sparseLoop<false>(psumView, finView, weightView, indexView, s, pad, padValue, stride, tracePoint);
  else
    sparseLoop<true>(psumView, finView, weightView, indexView, s, pad, padValue, stride, tracePoint);
  // When psumView is a copy, the sums have so far been added only there and must be written back
  // to psum.
  fillIfNotSameView(psum, psumView);
  return LogicalResult::success();
}

} // namespace

namespace intrinsic {

// The arguments are passed on unchanged. Ranks are tested before anything reads a shape, and the
// wrapper keeps inputs that overlap psum apart from it, since sparseLoop writes sums while it is
// still reading inputs.
LogicalResult ConvSparseMac(Tensor &psum, const Tensor &fin, const Tensor &weight, const Tensor &sparseIndex,
                            ude::ArrayRef<long> kernel, ude::ArrayRef<long> pad, long padValue,
                            ude::ArrayRef<long> stride) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, psum}}, {{0, fin}, {1, weight}, {2, sparseIndex}});
      refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&sparseMacApart, psum, fin, weight, sparseIndex, kernel, pad,
                                                   padValue, stride);
}

} // namespace intrinsic

} // namespace kxtl::m25
