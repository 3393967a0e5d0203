// The vector engine's float complex binary: two f16 operands combined
// (quantize with a bias, multiply, add, subtract, maximum, minimum), the
// f16 result requantised by the element's f16 scale into si8, si16 or si32,
// clamped or cut to the output's width. DEQUANT goes to the dequantize
// model.
#include <fmt/format.h>

#include "elt_fp_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

namespace {

using namespace vae;

// The loop families: the six modes, and QUANT without a bias.
enum class Family { QUANT, QUANT_NO_BIAS, FMUL, FADD, FSUB, MAX, MIN };

// r x scale to int32, with the step lines of the traced element: a NaN r
// gives INT32_MIN and no line.
template <bool Traced> std::int32_t quantizeByScaleF16(std::uint16_t r, std::uint16_t scale, FloatRoundMode rm, bool traced) {
  if (isNan16(r))
    return INT32_MIN;
  const std::uint16_t product = softFloatMulF16(r, scale, rm, true);
  const std::int32_t q = halfToInt32(product, rm);
  if (Traced && traced) {
    spdlog::info("a({},{}) * scale({},{}) = r({},{})", r, softValue(r), scale, softValue(scale), product,
                 softValue(product));
    spdlog::info("cast<int32>(r) = {}", q);
  }
  return q;
}

// a x scale + b, the quantize with a bias, with its step lines.
template <bool Traced>
std::int32_t quantizeByScaleBiasF16(std::uint16_t a, std::uint16_t scale, std::uint16_t bias, FloatRoundMode rm,
                                    bool traced) {
  if (isNan16(a))
    return INT32_MIN;
  const std::uint16_t product = softFloatMulF16(a, scale, rm, true);
  const std::uint16_t sum = narrow(softFloatAddF32(widen(product), widen(bias), rm, false), rm);
  const std::int32_t q = halfToInt32(sum, rm);
  if (Traced && traced) {
    spdlog::info("a({},{}) * scale({},{}) = r({},{})", a, softValue(a), scale, softValue(scale), product,
                 softValue(product));
    spdlog::info("r({},{}) + b({},{}) = r({},{})", product, softValue(product), bias, softValue(bias), sum,
                 softValue(sum));
    spdlog::info("cast<int32>(r) = {}", q);
  }
  return q;
}

// The f16 result of the combining modes: a NaN operand gives the fixed NaN
// (FMUL leaves it to the multiplication).
template <Family F> std::uint16_t combine(std::uint16_t a, std::uint16_t b, FloatRoundMode rm) {
  if constexpr (F == Family::FMUL) {
    return softFloatMulF16(a, b, rm, true);
  } else if constexpr (F == Family::FADD || F == Family::FSUB) {
    if (isNan16(a) || isNan16(b))
      return kFixedNan;
    const std::uint32_t right = widen(b) ^ (F == Family::FSUB ? 0x80000000u : 0u);
    return narrow(softFloatAddF32(widen(a), right, rm, false), rm);
  } else if constexpr (F == Family::MAX) {
    return f16Max(a, b);
  } else {
    return f16Min(a, b);
  }
}

// One family into one output type, clamped or cut; the operands are lhs,
// quant info and, but without a bias, rhs.
template <Family F, typename Out, bool Saturate>
void complexBinaryFpLoop(const Tensor &o, const Tensor &a, const Tensor &b, const Tensor &q, FloatRoundMode rm,
                         ude::ArrayRef<long> tracePoint) {
  constexpr bool withRhs = F != Family::QUANT_NO_BIAS;
  const auto element = [&]<bool Traced>(char *out, const auto &in, const ElementSite &site) {
            const auto x = loadElement<std::uint16_t>(in[0]);
            const auto scale = static_cast<std::uint16_t>(loadElement<std::uint32_t>(in[1]) >> 16);
            std::uint16_t y = 0;
            if constexpr (withRhs)
              y = loadElement<std::uint16_t>(in[2]);
            const bool traced = Traced && site.traced;
            if (traced) {
              if constexpr (withRhs) {
                spdlog::info("EltComplexBinaryFp a = lhs{} // {}", site.coord(), exactValue(x));
                spdlog::info("EltComplexBinaryFp b = rhs{} // {}", site.coord(), exactValue(y));
              } else {
                spdlog::info("EltQuantFpNoBias a = lhs{} // {}", site.coord(), exactValue(x));
              }
              if constexpr (F != Family::QUANT && F != Family::QUANT_NO_BIAS) {
                spdlog::info(" a = {}", static_cast<long>(x));
                spdlog::info(" b = {}", static_cast<long>(y));
              }
            }
            std::int32_t r = 0;
            if constexpr (F == Family::QUANT)
              r = quantizeByScaleBiasF16<Traced>(x, scale, y, rm, traced);
            else if constexpr (F == Family::QUANT_NO_BIAS)
              r = quantizeByScaleF16<Traced>(x, scale, rm, traced);
            else
              r = quantizeByScaleF16<Traced>(combine<F>(x, y, rm), scale, rm, traced);
            if (traced)
              logIntegerOutput<Out>(site, r, Saturate);
            storeElement(out, storeInteger<Out>(r, Saturate));
          };
  if constexpr (withRhs)
    runWalk(o, std::array<const Tensor *, 3>{&a, &q, &b}, tracePoint, element);
  else
    runWalk(o, std::array<const Tensor *, 2>{&a, &q}, tracePoint, element);
}

using Loop = void (*)(const Tensor &, const Tensor &, const Tensor &, const Tensor &, FloatRoundMode,
                      ude::ArrayRef<long>);

// The loops of a family by output type (si8, si16, si32) and saturate.
template <Family F> constexpr Loop familyLoops[3][2] = {
    {&complexBinaryFpLoop<F, std::int8_t, false>, &complexBinaryFpLoop<F, std::int8_t, true>},
    {&complexBinaryFpLoop<F, std::int16_t, false>, &complexBinaryFpLoop<F, std::int16_t, true>},
    {&complexBinaryFpLoop<F, std::int32_t, false>, &complexBinaryFpLoop<F, std::int32_t, true>},
};

// Indexed by Family.
constexpr const Loop (*familyTables[])[3][2] = {
    &familyLoops<Family::QUANT>, &familyLoops<Family::QUANT_NO_BIAS>, &familyLoops<Family::FMUL>,
    &familyLoops<Family::FADD>,  &familyLoops<Family::FSUB>,          &familyLoops<Family::MAX>,
    &familyLoops<Family::MIN>,
};

Loop findLoop(Family family, ElementType out, bool saturate) {
  const int row = out == ElementType::si8 ? 0 : (out == ElementType::si16 ? 1 : 2);
  return (*familyTables[static_cast<int>(family)])[row][saturate ? 1 : 0];
}

Family familyOf(ComplexBinaryFpMode mode) {
  switch (mode) {
  case ComplexBinaryFpMode::FMUL:
    return Family::FMUL;
  case ComplexBinaryFpMode::FADD:
    return Family::FADD;
  case ComplexBinaryFpMode::FSUB:
    return Family::FSUB;
  case ComplexBinaryFpMode::MAX:
    return Family::MAX;
  case ComplexBinaryFpMode::MIN:
    return Family::MIN;
  default:
    return Family::QUANT;
  }
}

bool isIntegerOutput(ElementType type) {
  return type == ElementType::si8 || type == ElementType::si16 || type == ElementType::si32;
}

// The checks of the bias-free quantize, whose operands are lhs and quant
// info only.
std::optional<std::string> checkCommon(const Tensor &fout, const Tensor &lhs, const Tensor &quantInfo) {
  if (!isIntegerOutput(fout.type))
    return unknownType(fout.type);
  if (lhs.type != ElementType::f16)
    return unknownType(lhs.type);
  std::optional<std::string> refusal = checkOutput(fout);
  if (!refusal)
    refusal = checkOperand(lhs, fout, "lhs");
  if (!refusal)
    refusal = checkOperand(quantInfo, fout, "quant info");
  return refusal;
}

LogicalResult runFamily(Family family, Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &quantInfo,
                        FloatRoundMode rm, bool saturate) {
  const Tensor quantB = prepare(quantInfo, fout), lhsB = prepare(lhs, fout);
  const Tensor rhsB = family == Family::QUANT_NO_BIAS ? Tensor() : prepare(rhs, fout);
  const Tensor outBuf = toInnerContiguous(fout);
  const std::vector<long> tracePoint = copyTracePoint();
  findLoop(family, fout.type, saturate)(outBuf, lhsB, rhsB, quantB, rm, tracePoint);
  fillIfNotSameView(fout, outBuf);
  return LogicalResult::success();
}

} // namespace

LogicalResult EltQuantFpNoBias(Tensor &fout, const Tensor &lhs, const Tensor &quantInfo, const std::string &mode,
                               const std::string &roundMode, bool saturate) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, quantInfo}}); refused.failed())
    return refused;
  const FloatRoundMode rm = parseFloatRoundMode(roundMode);
  const ComplexBinaryFpMode code = parseEltComplexBinaryFpMode(mode);
  if (std::optional<std::string> refusal = checkModeAndQuantInfo(code, mode, quantInfo))
    return LogicalResult::failure(std::move(*refusal));
  if (code != ComplexBinaryFpMode::QUANT)
    return LogicalResult::failure("Unexpected value");
  if (std::optional<std::string> refusal = checkCommon(fout, lhs, quantInfo))
    return LogicalResult::failure(std::move(*refusal));
  return runFamily(Family::QUANT_NO_BIAS, fout, lhs, Tensor(), quantInfo, rm, saturate);
}

LogicalResult EltComplexBinaryFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &quantInfo,
                                 const std::string &mode, const std::string &roundMode, bool saturate) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, rhs}, {2, quantInfo}});
      refused.failed())
    return refused;
  const FloatRoundMode rm = parseFloatRoundMode(roundMode);
  const ComplexBinaryFpMode code = parseEltComplexBinaryFpMode(mode);
  if (std::optional<std::string> refusal = checkModeAndQuantInfo(code, mode, quantInfo))
    return LogicalResult::failure(std::move(*refusal));
  if (code == ComplexBinaryFpMode::DEQUANT)
    return LogicalResult::failure("Unexpected value");
  if (!isIntegerOutput(fout.type))
    return LogicalResult::failure(unknownType(fout.type));
  if (lhs.type != ElementType::f16)
    return LogicalResult::failure(unknownType(lhs.type));
  if (code == ComplexBinaryFpMode::QUANT) {
    // A bias without data is none; one with data must be f16 before its
    // values are looked at.
    if (rhs.hasData() && rhs.type != ElementType::f16)
      return LogicalResult::failure(unknownType(rhs.type));
    if (!hasNonZeroHalf(rhs))
      return EltQuantFpNoBias(fout, lhs, quantInfo, mode, roundMode, saturate);
  } else if (rhs.type != lhs.type) {
    return LogicalResult::failure(unknownType(rhs.type));
  }
  std::optional<std::string> refusal = checkCommon(fout, lhs, quantInfo);
  if (!refusal)
    refusal = checkOperand(rhs, fout, "rhs");
  if (refusal)
    return LogicalResult::failure(std::move(*refusal));
  return runFamily(familyOf(code), fout, lhs, rhs, quantInfo, rm, saturate);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeComplexBinaryApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const std::string &, const std::string &, bool);

LogicalResult VaeComplexBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &quantInfo,
                               const std::string &mode, const std::string &roundMode, bool saturate) {
  return callBesideOutputs<InputReading::elements>(&vaeComplexBinaryApart, fout, lhs, rhs, quantInfo, mode, roundMode,
                                                   saturate);
}

static LogicalResult vaeComplexBinaryApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &quantInfo,
                                           const std::string &mode, const std::string &roundMode, bool saturate) {
  switch (parseEltComplexBinaryFpMode(mode)) {
  case ComplexBinaryFpMode::DEQUANT:
    return EltDequantFp(fout, lhs, rhs, quantInfo, mode, roundMode);
  case ComplexBinaryFpMode::UNKNOWN:
    // Every other name is the older unit's integer complex binary's (which
    // refuses the names it does not know with "unknown mode").
    return m25::intrinsic::EltComplexBinary(fout, lhs, rhs, quantInfo, mode, roundMode, saturate);
  default:
    return EltComplexBinaryFp(fout, lhs, rhs, quantInfo, mode, roundMode, saturate);
  }
}

} // namespace kxtl::m30::intrinsic
