// Lookup-table activation of the convolution unit: two linear pieces around
// a 64-entry interpolated table.
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"
#include "unit_common.h"

namespace kxtl::m25 {

namespace {

// One piece of the activation: inputs up to and including max map to (b + k * v) >> s. The default
// max of 32767 lets a piece accept any 16-bit input.
struct LutRange {
  std::int16_t max = 32767;
  std::int16_t k = 0;
  std::int32_t b = 0;
  std::uint8_t s = 0;
};

// Held in ascending input order. Pieces 0 and 2 give their linear value as the result, while piece
// 1 turns it into a position in the table.
struct LutRanges {
  LutRange piece[3];
};

// Decodes three packed words: bits 0-31 hold b, bits 32-47 hold k, and bits 48-63 hold max in the
// first two words. The third word uses bits 48-53 for the shift selectors of all three pieces
// instead.
LutRanges unpackRanges(ude::ArrayRef<long> ranges) {
  LutRanges unpacked;
  for (int i = 0; i < 3; ++i) {
    const auto word = static_cast<std::uint64_t>(ranges[i]);
    // The last piece keeps the default max, because those bits of its word carry the selectors.
    if (i < 2)
      unpacked.piece[i].max = static_cast<std::int16_t>(word >> 48);
    unpacked.piece[i].k = static_cast<std::int16_t>(word >> 32);
    unpacked.piece[i].b = static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
    // A two-bit selector stands for a shift of 3, 7, 11 or 15; selector 2 gives 11.
    const unsigned selector = (static_cast<std::uint64_t>(ranges[2]) >> (48 + 2 * i)) & 3;
    unpacked.piece[i].s = static_cast<std::uint8_t>(3 + 4 * selector);
  }
  return unpacked;
}

// Maps one input in two steps: the piece it falls in gives a clamped linear value, and for the
// middle piece that value is then interpolated between two neighbouring table entries. Traced adds
// logging only and leaves the result unchanged.
template <bool Traced>
std::int16_t lutValue(std::int16_t v, const LutRanges &ranges, ude::ArrayRef<short> table) {
  const int piece = v <= ranges.piece[0].max ? 0 : v <= ranges.piece[1].max ? 1 : 2;
  const LutRange &range = ranges.piece[piece];
  // Unsigned arithmetic makes an overflowing product or sum wrap modulo 2^32, where signed
  // overflow would be undefined.
  const std::uint32_t t =
      static_cast<std::uint32_t>(range.b) + static_cast<std::uint32_t>(range.k) * static_cast<std::uint32_t>(v);
  // Keeps 17 bits of the shifted value and reads bit 16 as the sign. With s = 3, t = -8 leaves
  // 0x1FFFF, which the subtraction turns into -1.
  std::int32_t index = static_cast<std::int32_t>((t >> range.s) & 0x1FFFF);
  if (index & 0x10000)
    index -= 0x20000;
  const std::int32_t clamped = index < -32768 ? -32768 : index > 32767 ? 32767 : index;
  if constexpr (Traced) {
    if (piece == 0)
      spdlog::info(" range 0");
    else if (piece == 1)
      spdlog::info(" range 1");
    else
      spdlog::info(" range 2");
    spdlog::info("lut trans: ");
    spdlog::info(" value = {:6}, max = {:6}, k = {:6}, b = {:6}, s = {:2}", v, range.max, range.k, range.b, range.s);
    spdlog::info(" index = {:6}", index);
    spdlog::info(" index = clamp({}, -32768, 32767) = res", clamped);
  }
  if (piece != 1)
    return static_cast<std::int16_t>(clamped);
  // 31744 is 31 * 1024, the position of the last entry of the non-negative half. Beyond it the
  // result stays at table[31]; without the cap, interpolation would run on past that entry.
  const std::int32_t idx = clamped > 31744 ? 31744 : clamped;
  const std::uint32_t bits = static_cast<std::uint32_t>(idx);
  // Bits 10-15 pick one of 64 segments of 1024 steps. Two's complement puts non-negative positions
  // in entries 0-31 and negative ones in 32-63: -32768 selects 32 and -1 selects 63.
  const std::uint32_t select = (bits >> 10) & 63;
  const std::uint32_t even = select & 62;
  const std::int16_t odd = table[even + 1];
  const bool evenSelect = select % 2 == 0;
  // Interpolation starts from the even entry of the pair, so an odd segment runs backwards from
  // the entry after it. The mask wraps segment 63 round to table[0], and segment 31 stays on
  // table[30] so it does not cross into the negative half.
  const std::uint32_t basePosition = evenSelect || select == 31 ? even : (even + 2) & 62;
  const std::int16_t base = table[basePosition];
  // The difference is held in 16 bits, so neighbouring entries must lie within that range for a
  // straight line between them.
  const auto diff = static_cast<std::int16_t>(odd - base);
  const std::int32_t interp = static_cast<std::int32_t>(bits & 1023);
  // For idx = 1536, select is 1 and interp 512. With table[1] = 100 and table[2] = 300 the result
  // is 300 + ((512 * -200) >> 10) = 200.
  const std::int32_t weight = evenSelect ? interp : 1024 - interp;
  const auto result = static_cast<std::int16_t>(base + ((weight * diff) >> 10));
  if constexpr (Traced) {
    spdlog::info(" lut interp: index = {:5}  select = {:3}", idx, select);
    spdlog::info(" odd = table[{:2}] = {:6}", even + 1, odd);
    spdlog::info(" even = table[{:2}] = {:6}", basePosition, base);
    if (evenSelect)
      spdlog::info(" result = (diff * interp) >> 10 + even = ({:6} * {:6}) >> 10 + {:6}) = {:6}", diff, interp, base,
                   result);
    else
      spdlog::info(" result = (diff * (1024 - interp)) >> 10 + even = ({:6} * {:6}) >> 10 + {:6}) = {:6}", diff,
                   1024 - interp, base, result);
  }
  return result;
}

// Applies lutValue over the last two axes for each leading index. Both tensors are stepped by
// their own byte strides, so fout may be laid out differently from fin but must have its shape.
template <typename Out, bool Traced>
void lutLoop(Tensor &fout, const Tensor &fin, ude::ArrayRef<short> table, const LutRanges &ranges,
             ude::ArrayRef<long> tracePoint) {
  const long rank = fin.rank;
  const detail::LeadingWalk leading(fin, rank - 2);
  for (std::int64_t index = 0; index < leading.count; ++index) {
    const std::vector<long> lead = leading.at(index);
    const char *in = detail::firstByte(fin);
    char *out = detail::firstByte(fout);
    for (std::size_t d = 0; d < lead.size(); ++d) {
      in += lead[d] * fin.strides[d];
      out += lead[d] * fout.strides[d];
    }
    bool leadTraced = false;
    if constexpr (Traced)
      leadTraced = tracePoint.size() == static_cast<std::size_t>(rank) &&
                   ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
    for (long r = 0; r < fin.shape[rank - 2]; ++r) {
      for (long c = 0; c < fin.shape[rank - 1]; ++c) {
        const auto v = *reinterpret_cast<const std::int16_t *>(in + r * fin.strides[rank - 2] + c * fin.strides[rank - 1]);
        auto *slot = reinterpret_cast<Out *>(out + r * fout.strides[rank - 2] + c * fout.strides[rank - 1]);
        bool traced = false;
        if constexpr (Traced)
          traced = leadTraced && tracePoint[rank - 2] == r && tracePoint[rank - 1] == c;
        const std::int16_t result = traced ? lutValue<true>(v, ranges, table) : lutValue<false>(v, ranges, table);
        // An si8 output takes the high byte of the 16-bit result, rounding down: 1000 becomes 3
        // and -1 stays -1.
        if constexpr (sizeof(Out) == 1) {
          *slot = static_cast<Out>(result >> 8);
          if (traced)
            spdlog::info(" result >>= 8 = {:6}", static_cast<int>(*slot));
        } else {
          *slot = result;
        }
      }
    }
  }
}

// Chooses the instance once per call, so an untraced run makes no per-element trace comparison.
template <typename Out>
void runLut(Tensor &fout, const Tensor &fin, ude::ArrayRef<short> table, const LutRanges &ranges,
            ude::ArrayRef<long> tracePoint) {
  if (tracePoint.empty())
    lutLoop<Out, false>(fout, fin, table, ranges, tracePoint);
  else
    lutLoop<Out, true>(fout, fin, table, ranges, tracePoint);
}

} // namespace

namespace intrinsic {

// Refuses what lutLoop could not walk, unpacks the ranges once and runs the loop over views of
// both tensors. Only the first three range words and the first 64 table entries are used; longer
// arrays are accepted.
LogicalResult ConvLut(Tensor &fout, const Tensor &fin, ude::ArrayRef<short> table, ude::ArrayRef<long> ranges) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  if (ranges.size() < 3)
    return LogicalResult::failure("Incorrect lut range size");
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  // What the walk assumes, refused instead of read past.
  if (fin.rank < 2 || fin.type != ElementType::si16 || fout.getShape() != fin.getShape())
    return LogicalResult::failure("lut input must be si16 of rank 2 or more, shaped as the output");
  if (table.size() < 64)
    return LogicalResult::failure("lut table must hold 64 entries");
  const std::optional<std::int64_t> count = checkedElementCount(fin);
  if (!count)
    return tooManyElements("fin");
  // Comes before the data check, so an empty tensor without data succeeds.
  if (*count == 0)
    return LogicalResult::success();
  if (!detail::isAddressable(fin) || !detail::isAddressable(fout))
    return LogicalResult::failure("lut input and output must hold data");
  const LutRanges unpacked = unpackRanges(ranges);
  const Tensor finView = toContiguous(fin, fin.rank - 1);
  Tensor foutView = toContiguous(fout, fout.rank - 1);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  if (fout.type == ElementType::si8)
    runLut<std::int8_t>(foutView, finView, table, unpacked, tracePoint);
  else
    runLut<std::int16_t>(foutView, finView, table, unpacked, tracePoint);
  // Needed when foutView is a separate buffer, as the loop's results would otherwise not reach
  // fout.
  fillIfNotSameView(fout, foutView);
  return LogicalResult::success();
}

} // namespace intrinsic

} // namespace kxtl::m25
