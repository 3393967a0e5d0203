// The unit's absolute value (f16), negation (f16, f32, si32) and rounding to
// the nearest integer, ties to even (f16, f32).
#include "kxtl/m30vpu/math_constants.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "unary_frame.h"
#include "unit_steps.h"

#include "kxtl/operand_separation.h"
#include <spdlog/spdlog.h>

namespace kxtl::m30vpu {

namespace {

using namespace steps;

// The sign cleared; a NaN gives the unit's NaN.
struct Abs {
  static constexpr std::string_view name = "M30VpuAbs";
  static constexpr std::string_view kernel = "UnaryEltwiseAbs";
  using Types = ElementTypes<ElementType::f16>;
  static std::uint32_t f16(std::uint32_t x) { return isNanF16(x) ? kHalfNan : x & 0x7FFF; }
};

// f16 as 0 + (-x), so both zeros give +0 and a NaN the unit's NaN; f32 by
// its sign bit alone, a NaN keeping its payload; si32 wrapping, so -2^31
// stays -2^31.
struct Neg {
  static constexpr std::string_view name = "M30VpuNeg";
  static constexpr std::string_view kernel = "UnaryEltwiseNeg";
  using Types = ElementTypes<ElementType::f16, ElementType::f32, ElementType::si32>;
  static std::uint32_t f16(std::uint32_t x) { return addF16(halfZero.bits, static_cast<std::uint16_t>(x ^ kHalfSign)); }
  static std::uint32_t f32(std::uint32_t x) { return x ^ kFloatSign; }
  static int si32(int x) { return static_cast<int>(0u - static_cast<std::uint32_t>(x)); }
};

// Through a saturated si32, ties to even: a zero result is +0; an f16 NaN
// gives the infinity of its sign, an f32 input of 2^31 or more (or +inf, or
// a NaN with the sign clear) 2^31.
struct Round {
  static constexpr std::string_view kernel = "UnaryEltwiseRound";
  using Types = ElementTypes<ElementType::f16, ElementType::f32>;
  static std::uint32_t f16(std::uint32_t x) {
    std::uint32_t integer = 0;
    softFloatToInt(kFloatCodeF16, x, kIntCodeSI32, kEven, &integer, true);
    std::uint32_t out = 0;
    softIntToFloat(kIntCodeSI32, integer, kFloatCodeF16, kEven, &out);
    return out;
  }
  static std::uint32_t f32(std::uint32_t x) {
    std::uint32_t integer = 0;
    softFloatToInt(kFloatCodeF32, canonicalF32(x), kIntCodeSI32, kEven, &integer, true);
    return patternOf(static_cast<float>(static_cast<std::int32_t>(integer)));
  }
};

// "fout[c] = Round(fin[c]) // x -> y", without the frame's operation names.
struct RoundLine {
  void operator()(const std::string &coordinate, const std::string &input, const std::string &output) const {
    spdlog::info("fout{} = Round(fin{}) // {} -> {}", coordinate, coordinate, input, output);
  }
};

} // namespace

KXTL_M30VPU_DEFINE_UNARY(Abs)
KXTL_M30VPU_DEFINE_UNARY(Neg)

// Types first, then the frame's shape check (a rank-0 pair converts its one
// element); the frame's walk with Round's own line.
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unaryEltwiseRoundApart(Tensor &, const Tensor &);

LogicalResult UnaryEltwiseRound(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&unaryEltwiseRoundApart, fout, fin);
}

static LogicalResult unaryEltwiseRoundApart(Tensor &fout, const Tensor &fin) {
  if (fout.type != fin.type)
    return LogicalResult::failure("input and output's type must be same");
  if (auto failure = native::unary::checkShapes(fout, fin))
    return *failure;
  return runUnaryTyped(fout, fin, Round{}, RoundLine{});
}
LogicalResult UnaryEltwiseRoundConfig(Tensor &fout, const Tensor &fin) { return UnaryEltwiseConfig<Round>(fout, fin); }

} // namespace kxtl::m30vpu
