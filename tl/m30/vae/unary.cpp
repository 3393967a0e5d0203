// The vector engine's unary operation: integer operands to the older
// unit's model; FABS on f16 into f16, or scaled by the element's f16 scale
// into si8 or si16.
#include <fmt/format.h>

#include "elt_fp_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"
#include "kxtl/native/half_bits.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

namespace {

using namespace vae;

// Chooses the path in vaeUnaryApart, which asks it of both the output and lhs. An f16 on either
// side fails it and leads to EltUnaryFp.
bool isIntegerKind(ElementType type) {
  const ElementKind kind = getElementKind(type);
  return kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger;
}

// |a| (the fixed NaN for a NaN) and, into an integer output, its product
// with the scale converted to int32, clamped when saturate, else cut.
template <typename Out>
void absKernel(const Tensor &o, const Tensor &a, const Tensor &q, FloatRoundMode rm, bool saturate,
               ude::ArrayRef<long> tracePoint) {
  // The storage type stands for the output type here: uint16_t carries f16 bits, while int8_t and
  // int16_t are the integer outputs.
  constexpr bool halfOut = std::is_same_v<Out, std::uint16_t>;
  // Runs once per element. In the walk instantiated with Traced false, the flag below is
  // constantly false, so the logging costs nothing there.
  const auto element = [&]<bool Traced>(char *out, const auto &in, const ElementSite &site) {
            const auto x = loadElement<std::uint16_t>(in[0]);
            const bool traced = Traced && site.traced;
            if (traced)
              spdlog::info("EltUnaryFp a = lhs{} // {}", site.coord(), exactValue(x));
            const std::uint16_t c = native::halfAbsBits(x);
            if (traced)
              spdlog::info("abs(a({},{})) = c({},{}) // fout({}) = {}", x, softValue(x), c, softValue(c),
                           site.coord(), softValue(c));
            if constexpr (halfOut) {
              storeElement(out, c);
            } else {
              // The scale is the upper half of the 32-bit quant word, and the lower half is
              // dropped. With a = -2.5 and a word of 0x40000000, the scale is 2, the product 5 and
              // the stored integer 5.
              const auto scale = static_cast<std::uint16_t>(loadElement<std::uint32_t>(in[1]) >> 16);
              const std::uint16_t r = softFloatMulF16(c, scale, rm, true);
              // The rounding mode applies twice, first to the f16 product and then to its
              // conversion. Working from the rounded half is part of the result, so the two steps
              // cannot be merged freely.
              const std::int32_t v = halfToInt32(r, rm);
              if (traced) {
                spdlog::info("c({},{}) * scale({},{}) = r({},{})", c, softValue(c), scale, softValue(scale), r,
                             softValue(r));
                spdlog::info("cast<int32>(r) = {}", v);
                logIntegerOutput<Out>(site, v, saturate);
              }
              storeElement(out, storeInteger<Out>(v, saturate));
            }
          };
  // The f16 output walks over a alone, since element reads in[1] only for integer outputs.
  if constexpr (halfOut)
    runWalk(o, std::array<const Tensor *, 1>{&a}, tracePoint, element);
  else
    runWalk(o, std::array<const Tensor *, 2>{&a, &q}, tracePoint, element);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeUnaryApart(Tensor &, const Tensor &, const Tensor &, const std::string &, const std::string &,
                                   bool);

LogicalResult VaeUnary(Tensor &fout, const Tensor &lhs, const Tensor &quant, const std::string &mode,
                       const std::string &roundMode, bool saturate) {
  return callBesideOutputs<InputReading::elements>(&vaeUnaryApart, fout, lhs, quant, mode, roundMode, saturate);
}

static LogicalResult vaeUnaryApart(Tensor &fout, const Tensor &lhs, const Tensor &quant, const std::string &mode,
                                   const std::string &roundMode, bool saturate) {
  // Both types must be integers for the older unit. A mixed pair goes on to EltUnaryFp, which
  // accepts f16 into si8 or si16 and refuses an integer lhs by its type.
  if (isIntegerKind(fout.type) && isIntegerKind(lhs.type))
    return m25::intrinsic::EltUnary(fout, lhs, quant, mode, roundMode, saturate);
  return EltUnaryFp(fout, lhs, quant, mode, roundMode, saturate);
}

// The checks below run in a fixed order and return before anything is written, so the first fault
// found decides the message.
LogicalResult EltUnaryFp(Tensor &fout, const Tensor &lhs, const Tensor &quant, const std::string &mode,
                         const std::string &roundMode, bool saturate) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, quant}}); refused.failed())
    return refused;
  if (parseEltUnaryFpMode(mode) != 0)
    return LogicalResult::failure(fmt::format("unknown mode {}", mode));
  // A quant holding data of another type is refused even for an f16 output, which does not read
  // it. A quant without data passes here and is examined further down only for integer outputs.
  if (quant.hasData() && quant.type != ElementType::si32)
    return LogicalResult::failure("quant info should be i32 type");
  if (fout.type != ElementType::f16 && fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return LogicalResult::failure(unknownType(fout.type));
  if (lhs.type != ElementType::f16)
    return LogicalResult::failure(unknownType(lhs.type));
  // Holds the first refusal found; the later checks are skipped once it is set.
  std::optional<std::string> refusal = checkOutput(fout);
  if (!refusal)
    refusal = checkOperand(lhs, fout, "lhs");
  // The integer outputs read their scales from quant.
  if (!refusal && fout.type != ElementType::f16)
    refusal = checkOperand(quant, fout, "quant info");
  if (refusal)
    return LogicalResult::failure(std::move(*refusal));

  const FloatRoundMode rm = parseFloatRoundMode(roundMode);
  const Tensor a = prepare(lhs, fout);
  // For an f16 output, a merely fills the parameter, and absKernel does not read it.
  const Tensor q = fout.type == ElementType::f16 ? a : prepare(quant, fout);
  // This may be a dense working copy rather than fout itself, so the kernel's results reach fout
  // only through the fillIfNotSameView call at the end.
  const Tensor o = toInnerContiguous(fout);
  const std::vector<long> tracePoint = copyTracePoint();
  // The type check above left three output types, so the final branch can only be si16. A newly
  // admitted type needs its own branch here.
  if (fout.type == ElementType::f16)
    absKernel<std::uint16_t>(o, a, q, rm, saturate, tracePoint);
  else if (fout.type == ElementType::si8)
    absKernel<std::int8_t>(o, a, q, rm, saturate, tracePoint);
  else
    absKernel<std::int16_t>(o, a, q, rm, saturate, tracePoint);
  fillIfNotSameView(fout, o);
  return LogicalResult::success();
}

} // namespace kxtl::m30::intrinsic
