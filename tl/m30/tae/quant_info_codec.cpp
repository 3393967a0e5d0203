// The tensor engine's quant-info words: each channel's six post-processing
// values packed into a common word and a sumin word, with the engine's
// range rules in both directions.
#include "quant_info_codec.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../../m25/conv/quant_info.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/tae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"
#include "post_process.h"
#include "tae_common.h"

namespace kxtl::m30::tae {

namespace {

constexpr std::uint64_t low32 = 0xFFFFFFFFull;

// The checks both directions share, in their order; an absent tensor (type
// invalid) or one of rank 0 takes no part in the shape checks.
LogicalResult checkCodecPair(const Tensor &decoded, const Tensor &encoded, bool decoding) {
  using m25::detail::isOrUnset;
  // An unset type passes this test and is refused further down, so the shape checks in between
  // speak first about whichever tensor is present.
  if (!isOrUnset(decoded.type, ElementType::si64) || !isOrUnset(encoded.type, ElementType::si64))
    return LogicalResult::failure("encoded and decoded quantInfo must be si64");
  const bool decodedShaped = decoded.type != ElementType::invalid && decoded.rank > 0;
  const bool encodedShaped = encoded.type != ElementType::invalid && encoded.rank > 0;
  if (decodedShaped && encodedShaped) {
    // The direction changes only the wording of the message, not which pairs are accepted.
    if (decoded.rank != encoded.rank)
      return LogicalResult::failure(decoding ? "encode and decode tensors must be the same"
                                             : "encode and decode tensors must be same rank");
    if (axisFromEnd(decoded, -2) != axisFromEnd(encoded, -2))
      return LogicalResult::failure("encode and decode tensor axis -2 must be identical");
  }
  if (decodedShaped && axisFromEnd(decoded, -1) != 6)
    return LogicalResult::failure("decode tensor axis -1 must be 6");
  if (encodedShaped && axisFromEnd(encoded, -1) != 2)
    return LogicalResult::failure("encode tensor axis -1 must be 2");

  // What the block walk needs, refused instead of read past.
  if (!decodedShaped || !encodedShaped || decoded.rank < 2)
    return LogicalResult::failure("encoded and decoded quantInfo must be si64 tensors of rank 2 or more");
  // The last two axes are left out: the channel axis was compared above, and the value axis
  // differs by design, 6 against 2.
  for (std::int64_t d = 0; d + 2 < decoded.rank; ++d)
    if (decoded.shape[d] != encoded.shape[d])
      return LogicalResult::failure("encode and decode tensors must have the same leading axes");
  const std::optional<std::int64_t> count = checkedElementCount(decoded);
  if (!count || !checkedElementCount(encoded))
    return tooManyElements("quantInfo");
  // Storage is examined only when there are elements, so an empty pair passes without any data
  // behind it.
  if (*count > 0 && (!viewFitsStorage(decoded) || !viewFitsStorage(encoded)))
    return LogicalResult::failure("encoded and decoded quantInfo must hold their elements");
  return LogicalResult::success();
}

// Whether channelPoint names this outer coordinate; its last entry is the
// channel.
bool traceOuterMatches(ude::ArrayRef<long> channelPoint, const std::vector<long> &outer) {
  // The size test also guards the callers: an empty point never matches, so their later call to
  // back() is not reached on an empty array.
  return channelPoint.size() == outer.size() + 1 &&
         ude::ArrayRef<long>(channelPoint.data(), outer.size()) == ude::ArrayRef<long>(outer);
}

std::int64_t *recordsAt(const Tensor &tensor, const std::vector<long> &outer) {
  // This finds the start of one block of channels. Callers then index it as a plain array, which
  // is valid only for tensors whose last two axes are contiguous.
  return reinterpret_cast<std::int64_t *>(firstByte(tensor) + leadBytes(tensor, outer));
}

void decodeChannel(std::uint64_t w, std::uint64_t u, bool suminIs8Bit, std::int64_t *record, bool traced,
                   const std::vector<long> &outer, long c) {
  if (traced) {
    spdlog::info("DecodeQuantInfo:  ");
    spdlog::info("commonPart = quantInfo{} // {}", formatCoordOfIndex(outer, {c}, {0}), static_cast<std::int64_t>(w));
    spdlog::info("suminPart = quantInfo{} // {}", formatCoordOfIndex(outer, {c}, {1}), static_cast<std::int64_t>(u));
  }
  m25::QuantInfoRow row;
  // The low half of the common word is a signed 32-bit bias, so 0xFFFFFFFE decodes to -2 and is
  // widened with its sign.
  row.bias = static_cast<std::int32_t>(static_cast<std::uint32_t>(w));
  if (traced)
    spdlog::info("bias = commonPart[31:0] // {}", row.bias);
  if (suminIs8Bit) {
    row.suminScale = static_cast<std::int64_t>(u & 0x7FFF);
    const std::int64_t field = static_cast<std::int64_t>((u >> 16) & 0x3F);
    // The six-bit field is two's complement: 22 stays 22, 63 becomes -1 and 47 becomes -17.
    const std::int64_t shift = field >= 32 ? field - 64 : field;
    if (traced) {
      spdlog::info("suminScale = suminPart[14:0] // {}", row.suminScale);
      spdlog::info("suminRShift = suminPart[21:16] // {}", shift);
    }
    row.suminRShift = shift;
    // A shift outside the range is replaced by 0, not by the nearest bound: a field of 23 decodes
    // to 0, and so does 46, which stands for -18. The scale read above is kept.
    if (shift < -17 || shift > 22) {
      row.suminRShift = 0;
      if (traced)
        spdlog::info("suminRShift = 0 // exceeds [-17,22] range");
    }
  } else {
    // A 32-bit sumin has just a two-bit mode here: 2 is a right shift by 8, 3 is a left shift by 8
    // (a negative count in rescaleSumin), and 0 and 1 mean no shift.
    const std::uint64_t shiftMode = (u >> 16) & 3;
    row.suminScale = 0;
    row.suminRShift = shiftMode == 2 ? 8 : shiftMode == 3 ? -8 : 0;
    if (traced)
      spdlog::info("suminRShift = {}", row.suminRShift);
  }
  row.preRShift = static_cast<std::int64_t>((w >> 48) & 0x1F);
  if (traced)
    spdlog::info("preRShift = commonPart[52:48] // {}", row.preRShift);
  // Five bits can hold up to 31, so the values 26 to 31 decode to no shift.
  if (row.preRShift > 25) {
    row.preRShift = 0;
    if (traced)
      spdlog::info("preRShift = 0 // exceeds [0, 25] range");
  }
  row.scale = static_cast<std::int64_t>((w >> 32) & 0x7FFF);
  if (traced)
    spdlog::info("scale = commonPart[46:32] // {}", row.scale);
  row.postRShift = static_cast<std::int64_t>((w >> 56) & 0x3F);
  if (traced)
    spdlog::info("postRShift = commonPart[61:56] // {}", row.postRShift);
  // Fields of 41 to 63 decode to 0. With the limits above, every count this function stores lies
  // inside the ranges checkShiftCounts accepts.
  if (row.postRShift > 40) {
    row.postRShift = 0;
    if (traced)
      spdlog::info("postRShift = 0 // exceeds [0,40] range");
  }
  // The order is the one pipeline reads by index, so it must change there and in encodeChannel
  // together.
  record[0] = row.bias;
  record[1] = row.suminScale;
  record[2] = row.suminRShift;
  record[3] = row.preRShift;
  record[4] = row.scale;
  record[5] = row.postRShift;
}

// The two words of one record, or the suminRShift that the 32-bit sumin
// word cannot hold.
struct EncodedWords {
  // Holds bias, scale, preRShift and postRShift; the sumin word holds the other two values of the
  // record.
  std::uint64_t commonPart = 0;
  std::uint64_t suminPart = 0;
};
// An empty result means the record has no encoding, and badShift is written in that case only.
std::optional<EncodedWords> encodeChannel(const std::int64_t *record, bool suminIs8Bit, bool traced,
                                          const std::vector<long> &outer, long c, std::int64_t &badShift) {
  const m25::QuantInfoRow row{record[0], record[1], record[2], record[3], record[4], record[5]};
  if (traced)
    spdlog::info("EncodeQuantInfo: decode{} // {}", formatCoord(outer, {c}), row);
  EncodedWords words;
  std::uint64_t &common = words.commonPart;
  std::uint64_t &part = words.suminPart;
  // The mask drops the sign extension of a negative bias. A bias of -1 would otherwise set the
  // whole word and spoil the fields that are ORed in above bit 31.
  common = static_cast<std::uint64_t>(row.bias) & low32;
  if (traced)
    spdlog::info("commonPart[31:0] = bias // {} -> {}[31:0]", row.bias, common);
  if (suminIs8Bit) {
    part = static_cast<std::uint64_t>(row.suminScale) & 0x7FFF;
    if (traced)
      spdlog::info("suminPart[14:0] = suminScale // {} -> {}[14:0]", static_cast<std::uint64_t>(row.suminScale), part);
    // The range is tested before the mask, because masking alone would give an oversized count
    // another meaning: 40 would read back as -24. A count outside the range leaves the field at 0,
    // while -1 is stored as 63.
    if (row.suminRShift >= -17 && row.suminRShift <= 22) {
      part |= (static_cast<std::uint64_t>(row.suminRShift) & 0x3F) << 16;
      if (traced)
        spdlog::info("suminPart[21:16] = suminRShift // {} -> {}[21:16]", row.suminRShift, part);
    } else if (traced) {
      spdlog::info("suminPart[21:16] = 0 // exceeds range of [-17, 22], 0 -> {}[21:16]", part);
    }
  } else {
    // This is the inverse of the decoder's mode table. A shift other than 8, 0 or -8 has no mode,
    // so it fails instead of being stored as 0.
    std::uint64_t shiftMode = 0;
    if (row.suminRShift == 8) {
      shiftMode = 2;
    } else if (row.suminRShift == -8) {
      shiftMode = 3;
    } else if (row.suminRShift != 0) {
      badShift = row.suminRShift;
      return std::nullopt;
    }
    part = shiftMode << 16;
    if (traced)
      spdlog::info("suminPart[17:16] = shiftMode // {} -> {}[17:16]", shiftMode, part);
  }
  if (traced)
    spdlog::info("suminPart = {}", part);
  const auto preRShift = static_cast<std::uint64_t>(row.preRShift);
  // preRShift was cast to unsigned, so a negative count also fails this test and leaves the field
  // at 0.
  if (preRShift < 26) {
    common |= (preRShift & 0x1F) << 48;
    if (traced)
      spdlog::info("commonPart[52:48] = preRShift // {} -> {}[52:48]", preRShift, common);
  } else if (traced) {
    spdlog::info("commonPart[52:48] = 0 // preRShift {} exceeds range of [0, 25], 0 -> {}[52:48]", preRShift, common);
  }
  // The fields are disjoint, so the order of the ORs does not matter. Bits 47, 53 to 55, 62 and 63
  // of the common word stay zero.
  common |= (static_cast<std::uint64_t>(row.scale) & 0x7FFF) << 32;
  common |= (static_cast<std::uint64_t>(row.postRShift) & 0x3F) << 56;
  if (traced) {
    spdlog::info("commonPart[61:56] = postRShift // {} -> {}[61:56]", static_cast<std::uint64_t>(row.postRShift),
                 common);
    spdlog::info("encode{} = commonPart // {}", formatCoordOfIndex(outer, {c}, {0}), common);
  }
  return words;
}

} // namespace

// channelPoint names a channel, not an element: it holds the outer coordinate followed by the
// channel index, one entry fewer than the rank of the tensors.
LogicalResult decodeQuantInfoTraced(Tensor &decoded, const Tensor &encoded, bool suminIs8Bit,
                                    ude::ArrayRef<long> channelPoint) {
  if (LogicalResult checked = checkCodecPair(decoded, encoded, true); checked.failed())
    return checked;
  if (checkedElementCount(decoded) == 0)
    return LogicalResult::success();
  // Both sides are worked on in a form whose last two axes are contiguous, which is what lets the
  // loop address words as c * 2 and records as c * 6.
  const Tensor source = toInner2Contiguous(encoded);
  Tensor target = toInner2Contiguous(decoded);
  const long channels = decoded.shape[decoded.rank - 2];
  // The walk covers the axes before the last two: for a decoded shape of 2, 3, 6 it visits two
  // outer coordinates with three channels each.
  const LeadingWalk outers(decoded, decoded.rank - 2);
  for (std::int64_t index = 0; index < outers.count; ++index) {
    const std::vector<long> outer = outers.at(index);
    const auto *words = reinterpret_cast<const std::uint64_t *>(recordsAt(source, outer));
    std::int64_t *records = recordsAt(target, outer);
    const bool outerTraced = traceOuterMatches(channelPoint, outer);
    for (long c = 0; c < channels; ++c)
      decodeChannel(words[c * 2], words[c * 2 + 1], suminIs8Bit, records + c * 6,
                    outerTraced && channelPoint.back() == c, outer, c);
  }
  // When the working form is not the caller's own view, the records reach the caller only through
  // this step.
  fillIfNotSameView(decoded, target);
  return LogicalResult::success();
}

} // namespace kxtl::m30::tae

namespace kxtl::m30::intrinsic {

LogicalResult DecodeQuantInfo(Tensor &decoded, const Tensor &encoded, bool suminIs8Bit) {
  // This comes first because checkCodecPair indexes the shapes by rank.
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, decoded}}, {{0, encoded}}); refused.failed())
    return refused;
  // The library's trace point serves directly as the channel point here, so it selects a channel
  // when it has one entry fewer than the tensors have axes.
  const std::vector<long> tracePoint = tae::copyTracePoint();
  return tae::decodeQuantInfoTraced(decoded, encoded, suminIs8Bit, tracePoint);
}

LogicalResult EncodeQuantInfo(Tensor &encoded, const Tensor &decoded, bool suminIs8Bit) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, encoded}}, {{0, decoded}}); refused.failed())
    return refused;
  using namespace tae;
  if (LogicalResult checked = checkCodecPair(decoded, encoded, false); checked.failed())
    return checked;
  if (checkedElementCount(decoded) == 0)
    return LogicalResult::success();
  const std::vector<long> tracePoint = copyTracePoint();
  const Tensor source = toInner2Contiguous(decoded);
  // Words of an outer coordinate that fails keep what they held: the
  // working form starts from the caller's words.
  Tensor target = toInner2Contiguous(encoded);
  const long channels = decoded.shape[decoded.rank - 2];
  const LeadingWalk outers(decoded, decoded.rank - 2);
  // Encoding goes on after a failure, so this holds the bad shift of the last failing outer
  // coordinate, and the message reports that one.
  std::optional<std::int64_t> lastBadShift;
  // Words are collected here for one outer coordinate at a time, so a failure at a late channel
  // leaves no earlier channel of that coordinate written. The buffer is reused, and an incomplete
  // block is never copied out.
  std::vector<EncodedWords> block(static_cast<std::size_t>(channels));
  for (std::int64_t index = 0; index < outers.count; ++index) {
    const std::vector<long> outer = outers.at(index);
    const std::int64_t *records = recordsAt(source, outer);
    const bool outerTraced = traceOuterMatches(tracePoint, outer);
    bool complete = true;
    // The first bad channel ends its block. If outer coordinate 0 is good, 1 holds a shift of 5
    // and 2 holds a shift of 3, then 0 is written, 1 and 2 keep their old words, and the message
    // names 3.
    for (long c = 0; c < channels && complete; ++c) {
      std::int64_t badShift = 0;
      const std::optional<EncodedWords> words =
          encodeChannel(records + c * 6, suminIs8Bit, outerTraced && tracePoint.back() == c, outer, c, badShift);
      if (words) {
        block[c] = *words;
      } else {
        lastBadShift = badShift;
        complete = false;
      }
    }
    if (!complete)
      continue;
    auto *words = reinterpret_cast<std::uint64_t *>(recordsAt(target, outer));
    for (long c = 0; c < channels; ++c) {
      words[c * 2] = block[c].commonPart;
      words[c * 2 + 1] = block[c].suminPart;
    }
  }
  // This must come before the failure is returned, so that the coordinates that did encode reach
  // the caller even when the call as a whole fails.
  fillIfNotSameView(encoded, target);
  if (lastBadShift)
    return LogicalResult::failure(fmt::format("i32 suminRShift must be one of [8, 0, -8], but got {}", *lastBadShift));
  return LogicalResult::success();
}

// The kernel over inputs apart from its output: fout is written element by
// element while sumin and psum are still read.
static LogicalResult taeConvPPEncodedApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, bool, bool, bool);

LogicalResult TaeConvPPEncoded(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                               bool rescaleEn, bool roundEn, bool reluEn) {
  return callBesideOutputs<InputReading::elements>(&taeConvPPEncodedApart, fout, psum, sumin, quantInfo, rescaleEn,
                                                   roundEn, reluEn);
}

static LogicalResult taeConvPPEncodedApart(Tensor &fout, const Tensor &psum, const Tensor &sumin,
                                           const Tensor &quantInfo, bool rescaleEn, bool roundEn, bool reluEn) {
  using namespace tae;
  // The decoded tensor takes the encoded one's shape with six values per
  // channel: only a shape that counts, over words that exist, sizes it.
  if (quantInfo.rank < 1)
    return LogicalResult::failure("encoded quantInfo must have a word axis");
  // Unlike checkCodecPair's first test, this one refuses an unset type too, since the shape is
  // about to size an allocation.
  if (quantInfo.type != ElementType::si64)
    return LogicalResult::failure("encoded and decoded quantInfo must be si64");
  std::vector<long> shape(quantInfo.shape, quantInfo.shape + quantInfo.rank);
  for (long extent : shape)
    if (extent < 0)
      return LogicalResult::failure("encoded quantInfo dimensions must not be negative");
  // An encoded shape of 4, 2 gives a decoded shape of 4, 6. Whether the encoded last axis really
  // is 2 is left to checkCodecPair, which the decoder runs.
  shape.back() = 6;
  const std::optional<std::int64_t> count = checkedElementCount(shape);
  // The multiplication by 8 tests the size in bytes of the si64 tensor as well as its element
  // count, before anything is allocated.
  if (!count || !checkedMultiply(*count, 8) || !checkedElementCount(quantInfo))
    return tooManyElements("quantInfo");
  if (checkedElementCount(quantInfo) > 0 && !viewFitsStorage(quantInfo))
    return LogicalResult::failure("encoded and decoded quantInfo must hold their elements");
  Tensor decoded = allocateContiguousTensor(shape, ElementType::si64);

  // The decoder traces the traced element's channel through a point of this
  // call's own: the library's trace point is never rewritten, since other
  // kernels may read it meanwhile.
  const std::vector<long> tracePoint = copyTracePoint();
  // Only the last entry of the element's point is kept, so it can match just a rank-2 quantInfo,
  // whose outer coordinate is empty: an element point of 0, 2, 5 traces the decoding of channel 5.
  std::vector<long> channelPoint;
  if (!tracePoint.empty())
    channelPoint.push_back(tracePoint.back());
  // An absent sumin also counts as 8-bit. The choice has no effect on the result then, since
  // pipeline does not read the sumin fields without a sumin.
  const bool suminIs8Bit = sumin.type != ElementType::si32;
  if (LogicalResult result = decodeQuantInfoTraced(decoded, quantInfo, suminIs8Bit, channelPoint); result.failed())
    return result;
  // The full element point goes on here, not the channel point, because the loop matches output
  // elements. The decoder has already limited the shift counts, so none of them is refused on this
  // path.
  return convPPWithTracePoint(fout, psum, sumin, decoded, rescaleEn, roundEn, reluEn, tracePoint);
}

} // namespace kxtl::m30::intrinsic
