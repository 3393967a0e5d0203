// The vector engine's binary operation: integer operands to the older
// unit's model; f16 arithmetic (FMUL rounded once in f16, FADD and FSUB
// widened to f32 and rounded twice, MIN and MAX) and comparisons into an
// f16 or bool8 output.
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

// A range test, so it holds only while GT, LE, EQ and NE stay contiguous in the enum. Being
// constexpr, it lets binaryKernel choose its branch at compile time.
constexpr bool isComparison(BinaryFpMode op) { return op >= BinaryFpMode::GT && op <= BinaryFpMode::NE; }

// GT on patterns: a NaN makes it false, and zeros of different signs are
// equal.
bool halfCompareGreater(std::uint16_t a, std::uint16_t b) {
  // The NaN tests come first because "not less" alone would let an unordered pair go on to the
  // inequality test below and come out as greater.
  if (isNan16(a) || isNan16(b) || softFloatLessF16(a, b, true))
    return false;
  // What gets here is ordered and not less, so it is equal or greater. The inequality test drops
  // the equal case: 1.0 against 1.0 gives false, 2.0 against 1.0 gives true.
  return halfCompareNotEqual(a, b);
}

// Subtraction is addition with b's sign flipped, done in f32. For 1.0 - 0.5, b widens to
// 0x3F000000, becomes 0xBF000000 (-0.5), and the sum 0.5 narrows to 0x3800.
std::uint16_t addOrSubtract(std::uint16_t a, std::uint16_t b, bool subtract, FloatRoundMode rm) {
  // Any NaN operand gives the one fixed pattern, so neither its payload nor the sign flip below
  // can show in the result.
  if (isNan16(a) || isNan16(b))
    return kFixedNan;
  // The XOR touches the sign bit alone, so it also negates zeros and infinities correctly.
  const std::uint32_t right = widen(b) ^ (subtract ? 0x80000000u : 0u);
  return narrow(softFloatAddF32(widen(a), right, rm, false), rm);
}

// The last branch takes whatever the others do not name. A new arithmetic mode needs its own
// branch here and in logResult, or it would silently compute a maximum.
template <BinaryFpMode Op> std::uint16_t arithmetic(std::uint16_t a, std::uint16_t b, FloatRoundMode rm) {
  if constexpr (Op == BinaryFpMode::FMUL)
    return softFloatMulF16(a, b, rm, true);
  else if constexpr (Op == BinaryFpMode::FADD || Op == BinaryFpMode::FSUB)
    return addOrSubtract(a, b, Op == BinaryFpMode::FSUB, rm);
  else if constexpr (Op == BinaryFpMode::MIN)
    return f16Min(a, b);
  else
    return f16Max(a, b);
}

// LE calls its own test instead of negating GT, whose false result also covers NaN operands. The
// last branch stands for NE.
template <BinaryFpMode Op> bool comparison(std::uint16_t a, std::uint16_t b) {
  if constexpr (Op == BinaryFpMode::GT)
    return halfCompareGreater(a, b);
  else if constexpr (Op == BinaryFpMode::LE)
    return native::halfLessEqual(a, b);
  else if constexpr (Op == BinaryFpMode::EQ)
    return halfCompareEqual(a, b);
  else
    return halfCompareNotEqual(a, b);
}

template <BinaryFpMode Op> void logResult(const ElementSite &site, float result, float a, float b) {
  if constexpr (Op == BinaryFpMode::FMUL)
    spdlog::info("fout{} = a * b // {} = {} * {}", site.coord(), result, a, b);
  else if constexpr (Op == BinaryFpMode::FADD)
    spdlog::info("fout{} = a + b // {} = {} + {}", site.coord(), result, a, b);
  else if constexpr (Op == BinaryFpMode::FSUB)
    spdlog::info("fout{} = a - b // {} = {} - {}", site.coord(), result, a, b);
  else if constexpr (Op == BinaryFpMode::MIN)
    spdlog::info("fout{} = min(a, b) // {} = min({}, {})", site.coord(), result, a, b);
  else
    spdlog::info("fout{} = max(a, b) // {} = max({}, {})", site.coord(), result, a, b);
}
// The result is printed as true or false, whatever pattern binaryKernel stored for it.
template <BinaryFpMode Op> void logComparison(const ElementSite &site, bool result, float a, float b) {
  if constexpr (Op == BinaryFpMode::GT)
    spdlog::info("fout{} = (a > b) // {} = ({} > {})", site.coord(), result, a, b);
  else if constexpr (Op == BinaryFpMode::LE)
    spdlog::info("fout{} = (a <= b) // {} = ({} <= {})", site.coord(), result, a, b);
  else if constexpr (Op == BinaryFpMode::EQ)
    spdlog::info("fout{} = (a == b) // {} = ({} == {})", site.coord(), result, a, b);
  else
    spdlog::info("fout{} = (a != b) // {} = ({} != {})", site.coord(), result, a, b);
}

// One operation over the prepared operands. A comparison stores 1.0 or
// 0.0 into an f16 output and 1 or 0 into a bool8 one.
template <BinaryFpMode Op>
void binaryKernel(const Tensor &o, const Tensor &a, const Tensor &b, FloatRoundMode rm,
                  ude::ArrayRef<long> tracePoint) {
  // Only f16 and bool8 get this far, as eltBinaryFpApart refuses other outputs, so "not f16" can
  // stand for bool8.
  const bool halfOut = o.type == ElementType::f16;
  runWalk(o, std::array<const Tensor *, 2>{&a, &b}, tracePoint,
          [&]<bool Traced>(char *out, const std::array<const char *, 2> &in, const ElementSite &site) {
            // Both operands are loaded before anything is stored. This order is what lets fout be
            // the very view of lhs or rhs.
            const auto x = loadElement<std::uint16_t>(in[0]), y = loadElement<std::uint16_t>(in[1]);
            // With Traced false this is constant false, so the untraced walk pays nothing for the
            // log branches.
            const bool traced = Traced && site.traced;
            if (traced) {
              spdlog::info("EltBinaryFp a = lhs{} // {}", site.coord(), exactValue(x));
              spdlog::info("EltBinaryFp b = rhs{} // {}", site.coord(), exactValue(y));
            }
            if constexpr (isComparison(Op)) {
              const bool result = comparison<Op>(x, y);
              // The two stores differ in width as well as value: two bytes for f16, where 0x3C00
              // is 1.0, and one byte for bool8.
              if (halfOut)
                storeElement<std::uint16_t>(out, result ? 0x3C00 : 0x0000);
              else
                storeElement<std::uint8_t>(out, result ? 1 : 0);
              if (traced)
                logComparison<Op>(site, result, softValue(x), softValue(y));
            } else {
              const std::uint16_t result = arithmetic<Op>(x, y, rm);
              // Stores two bytes without looking at halfOut. It relies on the caller having
              // refused a bool8 output for arithmetic modes, since its elements are one byte wide.
              storeElement(out, result);
              if (traced)
                logResult<Op>(site, exactValue(result), softValue(x), softValue(y));
            }
          });
}

using BinaryKernel = void (*)(const Tensor &, const Tensor &, const Tensor &, FloatRoundMode, ude::ArrayRef<long>);
// Indexed by the numeric value of BinaryFpMode, so the entries must keep the enum's order and
// UNKNOWN must never be used as an index.
constexpr BinaryKernel binaryKernels[] = {
    &binaryKernel<BinaryFpMode::FMUL>, &binaryKernel<BinaryFpMode::FADD>, &binaryKernel<BinaryFpMode::FSUB>,
    &binaryKernel<BinaryFpMode::MIN>,  &binaryKernel<BinaryFpMode::MAX>,  &binaryKernel<BinaryFpMode::GT>,
    &binaryKernel<BinaryFpMode::LE>,   &binaryKernel<BinaryFpMode::EQ>,   &binaryKernel<BinaryFpMode::NE>,
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeBinaryApart(Tensor &, const Tensor &, const Tensor &, const std::string &, const std::string &);

LogicalResult VaeBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                        const std::string &roundMode) {
  return callBesideOutputs<InputReading::elements>(&vaeBinaryApart, fout, lhs, rhs, mode, roundMode);
}

static LogicalResult vaeBinaryApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                                    const std::string &roundMode) {
  // One matching type among the three is enough. A mixed call, such as an lhs that routes here
  // with an si8 rhs, therefore ends in EltBinaryFp's type refusal and not in the integer model.
  if (vae::routesToFloatModel(lhs.type) || vae::routesToFloatModel(rhs.type) || vae::routesToFloatModel(fout.type))
    return EltBinaryFp(fout, lhs, rhs, mode, roundMode);
  // The integer model takes no rounding mode, so roundMode is ignored on this path.
  return m25::intrinsic::EltBinary(fout, lhs, rhs, mode);
}

namespace {

// The f16 operation over operands apart from fout, or fout's very view: each
// element reads lhs and rhs at its own position alone, before it is stored.
LogicalResult eltBinaryFpApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                               const std::string &roundMode) {
  const FloatRoundMode rm = parseFloatRoundMode(roundMode);
  const BinaryFpMode op = parseEltBinaryFpMode(mode);
  // Must come before the table lookup below, which has no entry for UNKNOWN.
  if (op == BinaryFpMode::UNKNOWN)
    return LogicalResult::failure(fmt::format("unknown mode {}", mode));
  if (fout.type != ElementType::f16 && fout.type != ElementType::bool8)
    return LogicalResult::failure(unknownType(fout.type));
  // The operands are read as f16 patterns: another type would be misread.
  if (lhs.type != ElementType::f16)
    return LogicalResult::failure(unknownType(lhs.type));
  if (rhs.type != ElementType::f16)
    return LogicalResult::failure(unknownType(rhs.type));
  // An arithmetic result is a two-byte f16 value and would overrun one-byte elements, so only
  // comparisons may write bool8.
  if (fout.type == ElementType::bool8 && !isComparison(op))
    return LogicalResult::failure(fmt::format("fout of element type bool8 cannot hold the result of {}", mode));
  // The checks run in the order fout, lhs, rhs, and each is skipped once a refusal is set, so the
  // caller gets the first failure.
  std::optional<std::string> refusal = checkOutput(fout);
  if (!refusal)
    refusal = checkOperand(lhs, fout, "lhs");
  if (!refusal)
    refusal = checkOperand(rhs, fout, "rhs");
  if (refusal)
    return LogicalResult::failure(std::move(*refusal));

  const Tensor lhsC = prepare(lhs, fout), rhsC = prepare(rhs, fout);
  // The kernel writes to foutC, which may be a buffer other than fout's own; the fill after the
  // kernel call brings the results back in that case.
  const Tensor foutC = toInnerContiguous(fout);
  // The kernel sees the trace point through a non-owning ArrayRef, so this vector has to outlive
  // the call.
  const std::vector<long> tracePoint = copyTracePoint();
  binaryKernels[static_cast<int>(op)](foutC, lhsC, rhsC, rm, tracePoint);
  fillIfNotSameView(fout, foutC);
  return LogicalResult::success();
}

} // namespace

LogicalResult EltBinaryFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                          const std::string &roundMode) {
  // Ranks are checked before callBesideOutputs handles any operand.
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, lhs}, {1, rhs}}); refused.failed())
    return refused;
  // The elementsInPlace reading fits because each element depends only on its own position. A
  // kernel that read neighbouring elements could not use it.
  return callBesideOutputs<InputReading::elementsInPlace>(&eltBinaryFpApart, fout, lhs, rhs, mode, roundMode);
}

} // namespace kxtl::m30::intrinsic
