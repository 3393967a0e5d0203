// The float channel sum: f16 channels into six or twelve f32 lanes and the
// unit's fixed adder tree, one loop template over (fout, psum, traced).
#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "channel_sum.h"
#include "elt_fp_common.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "reduce_checks.h"

namespace kxtl::m30::intrinsic {

namespace vae {

namespace {

// Sums the f16 channels of each fin row in f32, starting from an optional psum, and stores the sum
// as f32 or its f16 product with scale. The exported function refuses bad ranks and hands the
// kernel inputs apart from fout; the kernel then picks a loop from a table by output type, psum
// and tracing. Each add rounds, so the lane a channel joins and the order of the tree are part of
// the result. The type refusal reads the same table, which keeps accepted outputs and compiled
// loops in step.
struct ReduceSumFpArgs {
  const Tensor &fout;
  const Tensor &psum;
  const Tensor &fin;
  FloatRoundMode frm;
  std::uint16_t scale;
  bool sixLanes;
  ude::ArrayRef<long> tracePoint;
};

// The lane a channel adds into: c mod 6, or the unit's twelve-lane split
// (period 24).
long laneOf(long c, bool sixLanes) {
  if (sixLanes)
    return c % 6;
  // Bits 0 and 2 of c choose one of four groups of three lanes, and the remaining bits choose the
  // lane inside it. Channel 6 has group 2 and rank 1, so lane 7; channel 12 has group 2 and rank
  // 2, so lane 8.
  const long group = (c & 1) + 2 * ((c >> 2) & 1);
  const long rank = 2 * (c >> 3) + ((c >> 1) & 1);
  return 3 * group + rank % 3;
}

std::uint32_t add(std::uint32_t a, std::uint32_t b, FloatRoundMode frm) { return softFloatAddF32(a, b, frm, false); }

// The fixed adder tree over the lanes, left operand first.
std::uint32_t addTree(const std::array<std::uint32_t, 12> &p, bool sixLanes, FloatRoundMode frm) {
  if (sixLanes) {
    // s1 gathers the even channels and s3 the odd ones, as c mod 6 keeps parity. Regrouping these
    // adds would change the rounding.
    const std::uint32_t s1 = add(add(p[2], p[4], frm), p[0], frm);
    const std::uint32_t s3 = add(add(p[3], p[5], frm), p[1], frm);
    return add(s1, s3, frm);
  }
  // Each of s1, s3, s6 and s8 closes one group of three lanes from laneOf, adding the group's
  // first lane last.
  const std::uint32_t s1 = add(add(p[1], p[2], frm), p[0], frm);
  const std::uint32_t s3 = add(add(p[4], p[5], frm), p[3], frm);
  const std::uint32_t s4 = add(s1, s3, frm);
  const std::uint32_t s6 = add(add(p[7], p[8], frm), p[6], frm);
  const std::uint32_t s8 = add(add(p[10], p[11], frm), p[9], frm);
  const std::uint32_t s9 = add(s6, s8, frm);
  return add(s4, s9, frm);
}

std::uint32_t convert(std::uint32_t from, std::uint32_t bits, std::uint32_t to, FloatRoundMode frm) {
  std::uint32_t out = 0;
  softFloatConvert(from, bits, to, frm, &out, false);
  return out;
}

// Serves the log lines alone; the sum itself stays in integer bit patterns.
float asFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <ElementType Out, bool HasPsum, bool Traced> void reduceSumFpLoop(const ReduceSumFpArgs &args) {
  const long channels = args.fin.shape[args.fin.rank - 1];
  const long channelStride = args.fin.strides[args.fin.rank - 1];
  const FloatRoundMode frm = args.frm;
  // rows follows the order of the list: 0 is fout, 1 is fin, 2 is psum, whose row is read only
  // when HasPsum.
  forEachChannelRow<3>(args.fin, {&args.fout, &args.fin, &args.psum}, [&](ude::ArrayRef<long> position,
                                                                           const std::array<char *, 3> &rows) {
    // Stays false in an untraced loop, so no log line runs there.
    bool matched = false;
    if constexpr (Traced)
      matched = matchesTracePoint(args.tracePoint, position, std::vector<long>{0});
    // Lanes that get no channel stay +0 and still pass through the tree, so an empty row without
    // psum sums to zero.
    std::array<std::uint32_t, 12> lanes{};
    if constexpr (HasPsum) {
      // psum seeds lane 0 before any channel, so channel 0 rounds against it.
      lanes[0] = convert(kFloatCodeF32, loadElement<std::uint32_t>(rows[2]), kFloatCodeF32, FloatRoundMode::EVEN);
      if (matched)
        spdlog::info("psum = {}, raw: {}", asFloat(lanes[0]), lanes[0]);
    }
    for (long c = 0; c < channels; ++c) {
      const std::uint32_t x = convert(kFloatCodeF16, loadElement<std::uint16_t>(rows[1] + c * channelStride),
                                      kFloatCodeF32, frm);
      std::uint32_t &lane = lanes[static_cast<std::size_t>(laneOf(c, args.sixLanes))];
      lane = add(lane, x, frm);
    }
    const std::uint32_t sum = convert(kFloatCodeF32, addTree(lanes, args.sixLanes, frm), kFloatCodeF32,
                                      FloatRoundMode::EVEN);
    if constexpr (Out == ElementType::f32) {
      storeElement<std::uint32_t>(rows[0], sum);
      if (matched)
        spdlog::info("vo{} = f32({}) // {}", positionText(position, 0), asFloat(sum), asFloat(sum));
    } else {
      // Two roundings: the f32 sum goes to f16 first, and the f16 product rounds again. With EVEN,
      // 2049 becomes 2048 before scale is applied.
      const auto rounded = static_cast<std::uint16_t>(convert(kFloatCodeF32, sum, kFloatCodeF16, frm));
      const std::uint16_t product = softFloatMulF16(rounded, args.scale, frm, true);
      if (matched)
        spdlog::info("psum = acc({}) * scale({}) // {}", asFloat(sum),
                     asFloat(convert(kFloatCodeF16, args.scale, kFloatCodeF32, FloatRoundMode::EVEN)),
                     asFloat(convert(kFloatCodeF16, product, kFloatCodeF32, FloatRoundMode::EVEN)));
      storeElement<std::uint16_t>(rows[0], product);
      if (matched)
        spdlog::info("vo{} = f16({}) // {}", positionText(position, 0), asFloat(sum), exactValue(product));
    }
  });
}

using FpLoop = void (*)(const ReduceSumFpArgs &);

#define KXTL_VAE_REDUCE_SUM_FP_OUTPUTS(X) X(f16) X(f32)

struct SumFpRow {
  ElementType out;
  FpLoop loops[2][2]; // [psum][traced]
};

constexpr SumFpRow sumFpRows[] = {
#define KXTL_VAE_SUM_FP_ROW(out)                                                                                       \
  {ElementType::out,                                                                                                   \
   {{&reduceSumFpLoop<ElementType::out, false, false>, &reduceSumFpLoop<ElementType::out, false, true>},               \
    {&reduceSumFpLoop<ElementType::out, true, false>, &reduceSumFpLoop<ElementType::out, true, true>}}},
    KXTL_VAE_REDUCE_SUM_FP_OUTPUTS(KXTL_VAE_SUM_FP_ROW)
#undef KXTL_VAE_SUM_FP_ROW
};

// EVEN..NINF give the soft float's codes 0..3; FLOOR, ROUND, CEIL and any
// other value give 4, which rounds like ZERO.
FloatRoundMode floatRoundOf(RoundMode roundMode) {
  // The signed difference is read as unsigned, so a value below 3 wraps to a huge number and one
  // comparison catches both ends: 2 gives 4294967295, hence 4.
  const auto difference = static_cast<std::uint32_t>(static_cast<std::int32_t>(roundMode) - 3);
  return static_cast<FloatRoundMode>(difference <= 4 ? difference : 4);
}

} // namespace

// The output type is judged first, so a bad fout type is the one named even when fin's type is bad
// too.
std::optional<std::string> sumFpPairRefusal(ElementType out, ElementType in) {
  for (const SumFpRow &row : sumFpRows)
    if (row.out == out)
      return in == ElementType::f16 ? std::nullopt : std::optional<std::string>(unknownType(in));
  return unknownType(out);
}

std::optional<std::string> sumFpRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged) {
  return channelSumRefusal(fout, psum, fin, ElementType::f32, &sumFpPairRefusal, judged);
}

} // namespace vae

namespace {

// The channel sum over inputs apart from fout: each position reads its whole
// row of fin channels, which an output over their bytes would change under
// the positions after it.
LogicalResult vaeReduceSumFpApart(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, short scale,
                                  bool sixLanes) {
  // Has to come before the lookup below: a fout type with no table row would leave row null.
  if (std::optional<std::string> refusal = vae::sumFpRefusal(fout, psum, fin, vae::Judged::extentsAndStorage))
    return LogicalResult::failure(std::move(*refusal));
  const bool hasPsum = psum.type != ElementType::invalid;
  const vae::SumFpRow *row = nullptr;
  for (const vae::SumFpRow &candidate : vae::sumFpRows)
    if (candidate.out == fout.type)
      row = &candidate;

  const std::vector<long> tracePoint = vae::copyTracePoint();
  // The two flags index the table as [psum][traced]. scale carries f16 bits, so the cast keeps the
  // pattern. tracePoint is a local that lives through the call, as the args only refer to it.
  row->loops[hasPsum][!tracePoint.empty()](vae::ReduceSumFpArgs{fout, psum, fin, vae::floatRoundOf(roundMode),
                                                                static_cast<std::uint16_t>(scale), sixLanes,
                                                                tracePoint});
  return LogicalResult::success();
}

} // namespace

LogicalResult VaeReduceSumFp(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, short scale,
                             bool sixLanes) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&vaeReduceSumFpApart, fout, psum, fin, roundMode, scale, sixLanes);
}

} // namespace kxtl::m30::intrinsic
