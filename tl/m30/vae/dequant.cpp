// The vector engine's dequantize: an integer cast to f16, times the
// element's f16 scale, plus an f16 bias added in f32 unless every bias value
// is zero; every rounding by the call's round mode, the widenings exact.
#include <fmt/format.h>

#include "elt_fp_common.h"
#include "kxtl/m30/vae.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

namespace {

using namespace vae;

// The integer lhs types, with their soft-float integer codes.
template <typename Int> constexpr std::uint32_t intCodeOf() {
  return sizeof(Int) == 1 ? kIntCodeSI8 : (sizeof(Int) == 2 ? kIntCodeSI16 : kIntCodeSI32);
}

template <typename Int, bool WithBias>
void dequantize(const Tensor &o, const Tensor &a, const Tensor &q, const Tensor &b, FloatRoundMode rm,
                ude::ArrayRef<long> tracePoint) {
  const auto element = [&]<bool Traced>(char *out, const auto &in, const ElementSite &site) {
            const std::int32_t x = loadElement<Int>(in[0]);
            const auto scale = static_cast<std::uint16_t>(loadElement<std::uint32_t>(in[1]) >> 16);
            std::uint16_t bias = 0;
            if constexpr (WithBias)
              bias = loadElement<std::uint16_t>(in[2]);
            const bool traced = Traced && site.traced;
            if (traced) {
              if constexpr (WithBias) {
                spdlog::info("EltDequantFp a = lhs{} // {}", site.coord(), x);
                spdlog::info("EltDequantFp b = rhs{} // {}", site.coord(), exactValue(bias));
              } else {
                spdlog::info("EltDequantFpNoBias a = lhs{} // {}", site.coord(), x);
              }
            }
            std::uint32_t cast = 0;
            softIntToFloat(intCodeOf<Int>(), static_cast<std::uint32_t>(x), kFloatCodeF16, rm, &cast);
            const std::uint16_t product = softFloatMulF16(static_cast<std::uint16_t>(cast), scale, rm, true);
            std::uint16_t result = product;
            if constexpr (WithBias)
              result = narrow(softFloatAddF32(widen(product), widen(bias), rm, false), rm);
            storeElement(out, result);
            if (traced) {
              spdlog::info("a({},{}) = cast<{}>({})", cast, softValue(cast), "?", x);
              spdlog::info("a({},{}) * scale({},{}) = c({},{})", cast, softValue(cast), scale, softValue(scale),
                           product, softValue(product));
              if (WithBias)
                spdlog::info("c({},{}) + b({},{}) = r({},{})", product, softValue(product), bias, softValue(bias),
                             result, softValue(result));
              spdlog::info("fout{} = {}", site.coord(), result);
            }
          };
  if constexpr (WithBias)
    runWalk(o, std::array<const Tensor *, 3>{&a, &q, &b}, tracePoint, element);
  else
    runWalk(o, std::array<const Tensor *, 2>{&a, &q}, tracePoint, element);
}

template <bool WithBias>
void dequantizeByType(const Tensor &o, const Tensor &a, const Tensor &q, const Tensor &b, FloatRoundMode rm,
                      ude::ArrayRef<long> tracePoint) {
  switch (a.type) {
  case ElementType::si8:
    return dequantize<std::int8_t, WithBias>(o, a, q, b, rm, tracePoint);
  case ElementType::si16:
    return dequantize<std::int16_t, WithBias>(o, a, q, b, rm, tracePoint);
  default:
    return dequantize<std::int32_t, WithBias>(o, a, q, b, rm, tracePoint);
  }
}

// The dequantize over operands apart from fout, or fout's very view: each
// element reads lhs, its scale and its bias at its own position alone,
// before it is stored (the bias is looked over whole before any store).
LogicalResult eltDequantFpApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &qinfo,
                                const std::string &mode, const std::string &roundMode) {
  const FloatRoundMode rm = parseFloatRoundMode(roundMode);
  const ComplexBinaryFpMode code = parseEltComplexBinaryFpMode(mode);
  if (std::optional<std::string> refusal = checkModeAndQuantInfo(code, mode, qinfo))
    return LogicalResult::failure(std::move(*refusal));
  if (code != ComplexBinaryFpMode::DEQUANT)
    return LogicalResult::failure("Unexpected value");
  // An absent bias may come as a tensor without data, of any type.
  if (rhs.hasData() && rhs.type != ElementType::f16)
    return LogicalResult::failure(unknownType(rhs.type));
  if (fout.type != ElementType::f16)
    return LogicalResult::failure(unknownType(fout.type));
  if (lhs.type != ElementType::si8 && lhs.type != ElementType::si16 && lhs.type != ElementType::si32)
    return LogicalResult::failure(unknownType(lhs.type));
  std::optional<std::string> refusal = checkOutput(fout);
  if (!refusal)
    refusal = checkOperand(lhs, fout, "lhs");
  if (!refusal)
    refusal = checkOperand(qinfo, fout, "quant info");
  // Bytes under an extent below 0 are no absent bias but a shape still unknown.
  if (!refusal && (rhs.hasData() || negativeExtentText(rhs, "rhs")))
    refusal = checkOperand(rhs, fout, "rhs");
  if (refusal)
    return LogicalResult::failure(std::move(*refusal));

  const Tensor q = prepare(qinfo, fout), a = prepare(lhs, fout);
  const bool withBias = hasNonZeroHalf(rhs);
  const Tensor b = withBias ? prepare(rhs, fout) : Tensor();
  const Tensor o = toInnerContiguous(fout);
  const std::vector<long> tracePoint = copyTracePoint();
  if (withBias)
    dequantizeByType<true>(o, a, q, b, rm, tracePoint);
  else
    dequantizeByType<false>(o, a, q, b, rm, tracePoint);
  fillIfNotSameView(fout, o);
  return LogicalResult::success();
}

} // namespace

LogicalResult EltDequantFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &qinfo,
                           const std::string &mode, const std::string &roundMode) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, rhs}, {2, qinfo}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elementsInPlace>(&eltDequantFpApart, fout, lhs, rhs, qinfo, mode, roundMode);
}

} // namespace kxtl::m30::intrinsic
