// The integer channel sum: the unit's checks in its order, the operand
// checks its loops rely on, and one loop template over (fout, fin, psum,
// traced) listed once.
#include <array>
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

// Sums the integer channels of each row of fin, optionally on top of a psum word, and writes one
// shifted and narrowed value per row into fout. The public entry first refuses impossible ranks,
// then goes through callBesideOutputs to the worker, which judges the operands before touching
// fout. The worker then finds the table row for the two element types and picks one of its four
// loops by whether psum and a trace point are present. The argument struct holds references and a
// view, so whatever it names must outlive the loop call.
struct ReduceSumKernelArgs {
  const Tensor &fout;
  const Tensor &psum;
  const Tensor &fin;
  unsigned int shift;
  RoundMode roundMode;
  bool saturate;
  ude::ArrayRef<long> tracePoint;
};

// One position per row of fin: the wrapping 32-bit sum of its channels from
// 0 or psum's channel 0, shifted, clamped or cut and stored into fout's
// channel 0.
template <ElementType Out, ElementType In, bool HasPsum, bool Traced>
void VaeReduceSumLoop(const ReduceSumKernelArgs &args) {
  using OutType = typename IntegerOutput<Out>::Type;
  using InType = typename IntegerInput<In>::Type;
  const long channels = args.fin.shape[args.fin.rank - 1];
  // Used below as a byte step on a char pointer, so fin's channels need not be dense and no
  // working copy is made.
  const long channelStride = args.fin.strides[args.fin.rank - 1];
  // rows follows the order of the braces: 0 is fout, 1 is fin, 2 is psum. rows[2] may be read only
  // when HasPsum is set.
  forEachChannelRow<3>(args.fin, {&args.fout, &args.fin, &args.psum}, [&](ude::ArrayRef<long> position,
                                                                           const std::array<char *, 3> &rows) {
    bool matched = false;
    if constexpr (Traced)
      matched = matchesTracePoint(args.tracePoint, position, std::vector<long>{0});
    // Unsigned so that overflow wraps instead of being undefined: 0x7FFFFFFF plus 1 gives
    // 0x80000000, read back as -2147483648.
    std::uint32_t acc = 0;
    if constexpr (HasPsum) {
      acc = static_cast<std::uint32_t>(loadElement<std::int32_t>(rows[2]));
      if (matched)
        spdlog::info("psum32 = psum{} // {}", positionText(position, 0), static_cast<std::int32_t>(acc));
    }
    for (long c = 0; c < channels; ++c) {
      const std::int32_t x = loadElement<InType>(rows[1] + c * channelStride);
      const std::uint32_t before = acc;
      // A negative channel converts modulo 2^32, so x = -1 adds 0xFFFFFFFF and takes acc from 5 to
      // 4.
      acc += static_cast<std::uint32_t>(x);
      if (matched)
        spdlog::info("psum32 += fin{} // {} += {} -> {}", positionText(position, c), static_cast<std::int32_t>(before),
                     x, static_cast<std::int32_t>(acc));
    }
    // The shift acts on the finished sum, psum included, so rounding happens once per position and
    // not once per channel.
    const std::int32_t shifted = shiftPsum32Traced(static_cast<std::int32_t>(acc), args.shift, args.roundMode, matched);
    const OutType stored = clampAndCut<Out>(shifted, args.saturate, matched);
    storeElement<OutType>(rows[0], stored);
    if (matched)
      spdlog::info("fout{} = psum // {}", positionText(position, 0), static_cast<std::int32_t>(stored));
  });
}

using LoopRoutine = void (*)(const ReduceSumKernelArgs &);

// The (fout, fin) pairs of the unit.
#define KXTL_VAE_REDUCE_SUM_PAIRS(X) X(si8, si8) X(si8, si16) X(si16, si8) X(si16, si16) X(si32, si8) X(si32, si16)

struct SumRow {
  ElementType out;
  ElementType in;
  LoopRoutine loops[2][2]; // [psum][traced]
};

// The order of the four loops must match the [psum][traced] indexing: loops[1][0] is the one with
// psum and without tracing.
constexpr SumRow sumRows[] = {
#define KXTL_VAE_SUM_ROW(out, in)                                                                                      \
  {ElementType::out,                                                                                                   \
   ElementType::in,                                                                                                    \
   {{&VaeReduceSumLoop<ElementType::out, ElementType::in, false, false>,                                               \
     &VaeReduceSumLoop<ElementType::out, ElementType::in, false, true>},                                               \
    {&VaeReduceSumLoop<ElementType::out, ElementType::in, true, false>,                                                \
     &VaeReduceSumLoop<ElementType::out, ElementType::in, true, true>}}},
    KXTL_VAE_REDUCE_SUM_PAIRS(KXTL_VAE_SUM_ROW)
#undef KXTL_VAE_SUM_ROW
};

} // namespace

// Reads the same table that the dispatch searches, so a pair added to the list reaches both.
std::optional<std::string> sumPairRefusal(ElementType out, ElementType in) { return pairRefusal(sumRows, out, in); }

std::optional<std::string> sumRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged) {
  return channelSumRefusal(fout, psum, fin, ElementType::si32, &sumPairRefusal, judged);
}

} // namespace vae

namespace {

// The sum over inputs apart from fout: each position reads its whole row of
// channels, which an output over their bytes would change under the
// positions after it.
LogicalResult vaeReduceSumApart(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, bool saturate,
                                unsigned int shift) {
  if (std::optional<std::string> refusal = vae::sumRefusal(fout, psum, fin, vae::Judged::extentsAndStorage))
    return LogicalResult::failure(std::move(*refusal));
  const bool hasPsum = psum.type != ElementType::invalid;
  // Stays null when no pair matches and is dereferenced below without a test, so the refusal check
  // has to come first.
  const vae::SumRow *row = nullptr;
  for (const vae::SumRow &candidate : vae::sumRows)
    if (candidate.out == fout.type && candidate.in == fin.type)
      row = &candidate;

  // The kernel arguments only view this vector, so it stays a named local until the loop returns.
  const std::vector<long> tracePoint = vae::copyTracePoint();
  row->loops[hasPsum][!tracePoint.empty()](
      vae::ReduceSumKernelArgs{fout, psum, fin, shift, roundMode, saturate, tracePoint});
  return LogicalResult::success();
}

} // namespace

LogicalResult VaeReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, bool saturate,
                           unsigned int shift) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  // With dense si8 rows of two channels and an si32 fout at the same address, storing position 0
  // would overwrite the channels of position 1 before they are read.
  return callBesideOutputs<InputReading::elements>(&vaeReduceSumApart, fout, psum, fin, roundMode, saturate, shift);
}

} // namespace kxtl::m30::intrinsic
