// Quant-info words: the per-channel post-processing parameters packed into
// one or two 64-bit words, and unpacked again.
#include "quant_info.h"

#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "unit_common.h"

namespace kxtl::m25 {

namespace {

// Converts between six si64 values per channel and a packed form of one or two 64-bit words per
// channel. Both directions pass checkQuantInfoPair first, because their loops then walk raw
// pointers with no bounds tests of their own. They go through the leading dimensions block by
// block, work on contiguous tensors and hand the result back to the caller's view at the end. Word
// 0 carries bias, scale, preRShift and postRShift; the sumin values go into 32-bit halves of
// column 1, or shrink to a two-bit mode in word 0.
constexpr std::uint64_t low32 = 0xFFFFFFFFull;

// The checks both directions share, in their order.
LogicalResult checkQuantInfoPair(const Tensor &decoded, const Tensor &encoded) {
  const char *typeMessage = "encoded and decoded quantInfo must be si64";
  // An unset type or a rank of 0 can pass this first group, which compares only what is known; the
  // stricter test further down then refuses it.
  if (decoded.type == ElementType::invalid) {
    if (!detail::isOrUnset(encoded.type, ElementType::si64))
      return LogicalResult::failure(typeMessage);
  } else {
    if (decoded.type != ElementType::si64)
      return LogicalResult::failure(typeMessage);
    if (encoded.type != ElementType::invalid) {
      if (encoded.type != ElementType::si64)
        return LogicalResult::failure(typeMessage);
      if (decoded.rank >= 1 && encoded.rank >= 1 && decoded.rank != encoded.rank)
        return LogicalResult::failure("encode and decode tensors must be the same rank");
      if (detail::axisFromEnd(decoded, -2) != -1 && detail::axisFromEnd(decoded, -2) != detail::axisFromEnd(encoded, -2))
        return LogicalResult::failure("encode and decode tensor axis -2 must be identical");
    }
    if (decoded.rank >= 1 && decoded.shape[decoded.rank - 1] != 6)
      return LogicalResult::failure("decode tensor axis -1 must be 6");
  }
  const long words = detail::axisFromEnd(encoded, -1);
  if (words != 1 && words != 2)
    return LogicalResult::failure("encode tensor axis -1 must be either 1 or 2");
  // What the block walk assumes, refused instead of read past.
  if (decoded.rank < 2 || decoded.rank != encoded.rank || decoded.type != ElementType::si64 ||
      encoded.type != ElementType::si64 || decoded.shape[decoded.rank - 1] != 6 ||
      decoded.shape[decoded.rank - 2] != encoded.shape[encoded.rank - 2])
    return LogicalResult::failure("quantInfo tensors must be si64 of rank 2 or more with matching channels");
  // The block walk takes its leading coordinates from decoded and applies them to encoded as well,
  // so these extents must agree. Rank 2 has none to compare.
  for (long d = 0; d + 2 < decoded.rank; ++d)
    if (decoded.shape[d] != encoded.shape[d])
      return LogicalResult::failure("encode and decode tensors must have the same leading dimensions");
  if (!detail::isAddressable(decoded) || !detail::isAddressable(encoded))
    return LogicalResult::failure("encoded and decoded quantInfo must hold data");
  return LogicalResult::success();
}

// The 32-bit half of the block's column 1 that holds channel c's sumin part.
std::uint64_t *suminPartWord(std::uint64_t *column1, long c) { return column1 + (c / 8) * 8 + (c % 8) / 2; }
// Even channels use the low half, odd ones the high half. Each group of eight channels fills the
// first four words of its eight: channel 11 lands in word 8 + 3 / 2 = 9, shifted by 32. The word
// index never exceeds c, so a column with one word per channel is long enough.
int suminPartShift(long c) { return c % 2 == 0 ? 0 : 32; }

} // namespace

LogicalResult decodeQuantInfoTraced(Tensor &decoded, const Tensor &encoded, long suminBits,
                                    ude::ArrayRef<long> tracePoint) {
  if (LogicalResult checked = checkQuantInfoPair(decoded, encoded); checked.failed())
    return checked;
  const long channels = encoded.shape[encoded.rank - 2];
  const long words = encoded.shape[encoded.rank - 1];
  // Two words alone are not enough: with suminBits 32 the second word is ignored and the shift
  // comes from the mode bits of word 0.
  const bool fromSuminPart = words == 2 && suminBits != 32;
  const Tensor source = toContiguous(encoded);
  Tensor target = toContiguous(decoded);
  const detail::LeadingWalk blocks(decoded, decoded.rank - 2);
  for (std::int64_t index = 0; index < blocks.count; ++index) {
    const std::vector<long> lead = blocks.at(index);
    const Tensor sourceBlock = source.getSubTensor(lead);
    const Tensor targetBlock = target.getSubTensor(lead);
    const auto *word = reinterpret_cast<const std::uint64_t *>(detail::firstByte(sourceBlock));
    auto *rows = reinterpret_cast<std::int64_t *>(detail::firstByte(targetBlock));
    // The size test must come first, since the comparison views lead.size() elements of
    // tracePoint. In a block at (2), the point (2, 5) traces channel 5.
    const bool blockTraced =
        tracePoint.size() == lead.size() + 1 && ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
    // The two words of a channel lie side by side in memory. Gathering column 1 into its own
    // vector lets suminPartWord count in whole words without a stride.
    std::vector<std::uint64_t> column1(static_cast<std::size_t>(words == 2 ? channels : 0));
    for (long c = 0; c < channels && words == 2; ++c)
      column1[c] = word[c * 2 + 1];
    for (long c = 0; c < channels; ++c) {
      const bool traced = blockTraced && tracePoint.back() == c;
      const std::uint64_t w = word[c * words];
      QuantInfoRow row;
      // Going through 32 bits restores the sign: the low half 0xFFFFFFFB becomes -5, not
      // 4294967291.
      row.bias = static_cast<std::int32_t>(static_cast<std::uint32_t>(w));
      if (traced) {
        spdlog::info("commonPart = quantInfo{} // {}", formatCoordOfIndex(lead, {c}, {0}), static_cast<std::int64_t>(w));
        spdlog::info("bias = commonPart[31:0] // {}", row.bias);
      }
      if (fromSuminPart) {
        const auto part = static_cast<std::uint32_t>(*suminPartWord(column1.data(), c) >> suminPartShift(c));
        row.suminScale = part & 0x7FFF;
        // The field is a six-bit two's complement number, so 32 to 63 stand for -32 to -1. A
        // stored 51 reads as 51 - 64 = -13, while 22 stays 22.
        std::int64_t shift = (part >> 16) & 0x3F;
        if (shift >= 32)
          shift -= 64;
        if (traced) {
          if (c % 2 == 0)
            spdlog::info("suminPart = quantInfo{}[31:0] // {}", formatCoordOfIndex(lead, {c}, {1}),
                         static_cast<std::int32_t>(part));
          else
            spdlog::info("suminPart = quantInfo{}[63:32] // {}", formatCoordOfIndex(lead, {c}, {1}),
                         static_cast<std::int32_t>(part));
          spdlog::info("suminScale = suminPart[14:0] // {}", row.suminScale);
          spdlog::info("suminRShift = suminPart[21:16] // {}", shift);
        }
        // An out-of-range shift is not an error but decodes as 0: 23 and -14 both end up as no
        // shift, and suminScale keeps its value.
        if (shift < -13 || shift > 22) {
          shift = 0;
          if (traced)
            spdlog::info("suminRShift = 0 // exceeds [-13,22] range");
        }
        row.suminRShift = shift;
      } else {
        // Without a sumin part only three shifts can be expressed: mode 2 gives 8, mode 3 gives
        // -8, and modes 0 and 1 give 0. The scale is reported as 0.
        const unsigned mode = (w >> 53) & 3;
        row.suminScale = 0;
        row.suminRShift = mode == 2 ? 8 : mode == 3 ? -8 : 0;
        if (traced) {
          spdlog::info("suminShiftMode = commonPart[54:53] // {}", mode);
          spdlog::info("suminRShift = {}", row.suminRShift);
        }
      }
      // Five bits can hold up to 31, but only 0 to 17 is accepted; 18 to 31 decode as 0.
      // postRShift below has the same width and no such limit.
      const std::int64_t pre = (w >> 48) & 0x1F;
      if (traced)
        spdlog::info("preRShift = commonPart[52:48] // {}", pre);
      row.preRShift = pre;
      if (pre > 17) {
        row.preRShift = 0;
        if (traced)
          spdlog::info("preRShift = 0 // exceeds [0, 17] range");
      }
      row.scale = (w >> 32) & 0x7FFF;
      row.postRShift = (w >> 56) & 0x1F;
      if (traced) {
        spdlog::info("scale = commonPart[46:32] // {}", row.scale);
        spdlog::info("postRShift = commonPart[60:56] // {}", row.postRShift);
      }
      // The order here must match the fields of QuantInfoRow, because the encoder fills that
      // struct from the same six positions.
      std::int64_t *out = rows + c * 6;
      out[0] = row.bias;
      out[1] = row.suminScale;
      out[2] = row.suminRShift;
      out[3] = row.preRShift;
      out[4] = row.scale;
      out[5] = row.postRShift;
    }
  }
  // target may be a separate contiguous copy, in which case the decoded rows still have to reach
  // the caller's tensor.
  fillIfNotSameView(decoded, target);
  return LogicalResult::success();
}

namespace intrinsic {

LogicalResult DecodeQuantInfo(Tensor &decoded, const Tensor &encoded, long suminBits) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, decoded}}, {{0, encoded}}); refused.failed())
    return refused;
  const std::vector<long> tracePoint = detail::copyTracePoint();
  return decodeQuantInfoTraced(decoded, encoded, suminBits, tracePoint);
}

// Packs each row of decoded into words whose count per channel comes from encoded's last axis, so
// encoded must already have its type and shape. That count alone chooses between a sumin part and
// a shift mode.
LogicalResult EncodeQuantInfo(Tensor &encoded, const Tensor &decoded) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, encoded}}, {{0, decoded}}); refused.failed())
    return refused;
  if (LogicalResult checked = checkQuantInfoPair(decoded, encoded); checked.failed())
    return checked;
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const long channels = encoded.shape[encoded.rank - 2];
  const long words = encoded.shape[encoded.rank - 1];
  const Tensor source = toContiguous(decoded);
  // Halves that no channel maps to keep what they held: the working copy
  // starts from the destination's contents.
  Tensor target = encoded.isContiguous(0) ? encoded : makeContiguousCopy(encoded);
  const detail::LeadingWalk blocks(decoded, decoded.rank - 2);
  for (std::int64_t index = 0; index < blocks.count; ++index) {
    const std::vector<long> lead = blocks.at(index);
    const auto *rows = reinterpret_cast<const std::int64_t *>(detail::firstByte(source.getSubTensor(lead)));
    auto *word = reinterpret_cast<std::uint64_t *>(detail::firstByte(target.getSubTensor(lead)));
    for (long c = 0; c < channels; ++c) {
      // Here the trace point is the channel alone, so the channel is traced in every leading
      // block. The decoder wants the full coordinate instead.
      const bool traced = tracePoint.size() == 1 && tracePoint[0] == c;
      const std::int64_t *in = rows + c * 6;
      const QuantInfoRow row{in[0], in[1], in[2], in[3], in[4], in[5]};
      if (traced)
        spdlog::info("decode{} // {}", formatDims({c}), row);
      // The mask drops the sign extension. A bias of -5 must give 0xFFFFFFFB; its upper ones would
      // otherwise fill the scale and shift fields that are ORed in later.
      std::uint64_t w = static_cast<std::uint64_t>(row.bias) & low32;
      if (traced)
        spdlog::info("commonPart[31:0] = bias // {}", static_cast<std::int64_t>(w));
      if (words == 2) {
        std::uint64_t part = static_cast<std::uint64_t>(row.suminScale) & 0x7FFF;
        if (traced)
          spdlog::info("suminPart[14:0] = suminScale // {}", static_cast<std::uint64_t>(row.suminScale));
        // Masking to six bits turns -13 into 51, which the decoder maps back. A shift outside the
        // range leaves the field at 0 and the call goes on.
        if (row.suminRShift >= -13 && row.suminRShift <= 22) {
          part |= (static_cast<std::uint64_t>(row.suminRShift) & 0x3F) << 16;
          if (traced)
            spdlog::info("suminPart[21:16] = suminRShift // {}", static_cast<std::int64_t>(w));
        } else if (traced) {
          spdlog::info("suminPart[21:16] = 0 // exceeds range of [-13, 22]");
        }
        std::uint64_t *column1 = word + 1;
        // Column 1 words sit two apart in a [C, 2] block.
        std::uint64_t &half = column1[((c / 8) * 8 + (c % 8) / 2) * 2];
        const int shift = c % 2 == 0 ? 0 : 32;
        // Two channels share this word, so only the channel's own half is cleared and replaced;
        // the neighbour's half stays. Clearing first also removes bits left from the destination's
        // earlier contents.
        half = (half & ~(low32 << shift)) | (part << shift);
        if (traced) {
          if (c % 2 == 0)
            spdlog::info("encode{}[31:0] = suminPart // {}", formatDims({c, 1}), part);
          else
            spdlog::info("encode{}[63:32] = suminPart // {}", formatDims({c, 1}), part);
        }
      } else {
        // One word has no room for a sumin scale or a free shift. Only 8, -8 and 0 have a mode,
        // and another shift fails the call instead of being rounded.
        std::uint64_t mode = 0;
        if (row.suminRShift == 8)
          mode = 2;
        else if (row.suminRShift == -8)
          mode = 3;
        else if (row.suminRShift != 0)
          return LogicalResult::failure(
              fmt::format("i32 suminRShift must be one of [8, 0, -8], but got {}", row.suminRShift));
        w |= mode << 53;
        if (traced)
          spdlog::info("commonPart[54:53] = shiftMode // {}", static_cast<std::int64_t>(w));
      }
      // The unsigned comparison covers both ends at once: a negative shift becomes a huge number
      // and fails the test like 18 does, leaving the field 0.
      if (static_cast<std::uint64_t>(row.preRShift) <= 17) {
        w |= static_cast<std::uint64_t>(row.preRShift) << 48;
        if (traced)
          spdlog::info("commonPart[52:48] = preRShift // {}", static_cast<std::int64_t>(w));
      } else if (traced) {
        spdlog::info("commonPart[52:48] = 0 // {} exceeds range of [0, 17]", static_cast<std::int64_t>(w));
      }
      w |= (static_cast<std::uint64_t>(row.scale) & 0x7FFF) << 32;
      if (traced)
        spdlog::info("commonPart[46:32] = scale // {}", static_cast<std::int64_t>(w));
      // Only the low five bits are kept, so a value of 33 would be stored as 1.
      w |= (static_cast<std::uint64_t>(row.postRShift) & 0x1F) << 56;
      if (traced) {
        spdlog::info("commonPart[60:56] = postRShift // {}", static_cast<std::uint64_t>(row.postRShift));
        spdlog::info("encode{} = commonPart // {}", formatDims({c, 0}), static_cast<std::int64_t>(w));
      }
      // With bias -5, scale 16384, preRShift 4, postRShift 3 and no mode bits, the word is
      // 0x03044000FFFFFFFB. Only column 0 is written here.
      word[c * words] = w;
    }
  }
  fillIfNotSameView(encoded, target);
  return LogicalResult::success();
}

} // namespace intrinsic

} // namespace kxtl::m25
