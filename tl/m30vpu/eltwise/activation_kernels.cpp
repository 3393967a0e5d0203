// The unit's f16 activations: Sigmoid, Swish, GELU and Softplus as chains
// of f16 soft-float steps around its exp2, log2 and reciprocal tables, and
// LeakyReLU and Clip with their double attributes narrowed to the element
// format.
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/m30vpu/math_constants.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "unary_frame.h"
#include "unit_steps.h"

namespace kxtl::m30vpu {

namespace {

using namespace steps;
using F16Only = ElementTypes<ElementType::f16>;

// 1 / (1 + 2^(n log2 e)): the logistic of -n, every step rounded to f16.
std::uint16_t logisticOfNegated(std::uint16_t n) {
  const std::uint16_t e = low16(exp2F16(mulF16(n, halfLog2e.bits)));
  return low16(reciprocalF16(addF16(halfOne.bits, e)));
}

struct Sigmoid {
  static constexpr std::string_view name = "M30VpuSigmoid";
  static constexpr std::string_view kernel = "UnaryEltwiseSigmoid";
  using Types = F16Only;
  static std::uint32_t f16(std::uint32_t x) { return logisticOfNegated(static_cast<std::uint16_t>(x ^ kHalfSign)); }
};

// x times the logistic of x; the negation goes through the adder (0 + -x),
// and there is no division.
struct Swish {
  static constexpr std::string_view name = "M30VpuSwish";
  static constexpr std::string_view kernel = "UnaryEltwiseSwish";
  using Types = F16Only;
  static std::uint32_t f16(std::uint32_t x) {
    const auto value = static_cast<std::uint16_t>(x);
    const std::uint16_t negated = addF16(halfZero.bits, value ^ kHalfSign);
    return mulF16(value, logisticOfNegated(negated));
  }
};

// 0.5 x (1 + tanh(sqrt(2/pi) (x + 0.044715 x^3))), tanh u as
// (e^u - e^-u) / (e^u + e^-u) through the reciprocal table.
struct GELU {
  static constexpr std::string_view name = "M30VpuGELU";
  static constexpr std::string_view kernel = "UnaryEltwiseGELU";
  using Types = F16Only;
  static constexpr std::uint16_t cubic = 0x29B9;       // 0.044708251953125
  static constexpr std::uint16_t sqrt2OverPi = 0x3A62; // 0.7978515625
  static constexpr std::uint16_t oneHalf = 0x3800;
  static std::uint32_t f16(std::uint32_t bits) {
    const auto x = static_cast<std::uint16_t>(bits);
    const std::uint16_t x3 = mulF16(mulF16(x, x), x);
    const std::uint16_t s = addF16(x, mulF16(x3, cubic));
    const std::uint16_t u = mulF16(sqrt2OverPi, s);
    const std::uint16_t v = addF16(halfZero.bits, u ^ kHalfSign);
    const std::uint16_t p = low16(exp2F16(mulF16(u, halfLog2e.bits)));
    const std::uint16_t n = low16(exp2F16(mulF16(v, halfLog2e.bits)));
    const std::uint16_t difference = addF16(p, n ^ kHalfSign);
    const std::uint16_t tanh = mulF16(difference, low16(reciprocalF16(addF16(p, n))));
    return mulF16(mulF16(oneHalf, x), addF16(tanh, halfOne.bits));
  }
};

// ln(1 + e^(beta x)) / beta while beta x is not above the threshold, else x.
// Nothing guards the exponential: e^(beta x) beyond the f16 range is +inf.
struct Softplus {
  static constexpr std::string_view name = "M30VpuSoftplus";
  static constexpr std::string_view kernel = "M30 Vpu Softplus";
  using Types = F16Only;
  std::uint16_t beta;
  std::uint16_t threshold;
  std::uint16_t inverseBeta; // one f32 division, then rounded to f16
  Softplus(double betaValue, double thresholdValue)
      : beta(attributeF16(betaValue)), threshold(attributeF16(thresholdValue)),
        inverseBeta(softFloatF32ToF16(1.0f / attributeF32(betaValue))) {}
  std::uint32_t f16(std::uint32_t bits) const {
    const auto x = static_cast<std::uint16_t>(bits);
    const std::uint16_t scaled = mulF16(beta, x);
    // Ordered: a NaN is never above, and the two zeros are equal.
    if (softFloatLessF16(threshold, scaled, true))
      return x;
    const std::uint16_t e = low16(exp2F16(mulF16(scaled, halfLog2e.bits)));
    const std::uint16_t logarithm = mulF16(low16(log2F16(addF16(halfOne.bits, e))), halfLn2.bits);
    return mulF16(inverseBeta, logarithm);
  }
};

// x for x above +0, alpha x otherwise, the product added to +0 so that a
// -0 product is +0. An infinite alpha times the +0 of a positive input is
// the unit's NaN.
struct LeakyReLU {
  static constexpr std::string_view name = "M30VpuLeakyReLU";
  static constexpr std::string_view kernel = "M30 Vpu LeakyReLU";
  using Types = F16Only;
  std::uint16_t alpha;
  explicit LeakyReLU(double value) : alpha(attributeF16(value)) {}
  std::uint32_t f16(std::uint32_t bits) const {
    const auto x = static_cast<std::uint16_t>(bits);
    if (isNanF16(x))
      return kHalfNan;
    const bool positive = softFloatLessF16(halfZero.bits, x, false);
    const std::uint16_t positivePart = positive ? x : halfZero.bits;
    const std::uint16_t negativePart = positive ? halfZero.bits : x;
    return addF16(positivePart, mulF16(alpha, negativePart));
  }
};

// The lower clamp, then the upper one, so reversed bounds give max. f16
// orders -0 below +0 and gives the unit's NaN for a NaN; f32 compares as
// IEEE and returns a NaN input as it is.
struct Clip {
  static constexpr std::string_view name = "M30VpuClip";
  static constexpr std::string_view kernel = "M30 Vpu Clip";
  using Types = F16AndF32;
  std::uint16_t lowF16, highF16;
  float lowF32, highF32;
  Clip(double min, double max)
      : lowF16(attributeF16(min)), highF16(attributeF16(max)), lowF32(attributeF32(min)), highF32(attributeF32(max)) {}
  std::uint32_t f16(std::uint32_t bits) const {
    const auto x = static_cast<std::uint16_t>(bits);
    if (isNanF16(x))
      return kHalfNan;
    const std::uint16_t raised = softFloatLessF16(x, lowF16, false) ? lowF16 : x;
    return softFloatLessF16(raised, highF16, false) ? raised : highF16;
  }
  std::uint32_t f32(std::uint32_t bits) const {
    const float x = valueOf(bits);
    const std::uint32_t raised = x < lowF32 ? patternOf(lowF32) : bits;
    return highF32 < valueOf(raised) ? patternOf(highF32) : raised;
  }
};

} // namespace

KXTL_M30VPU_DEFINE_UNARY(Sigmoid)
KXTL_M30VPU_DEFINE_UNARY(Swish)
KXTL_M30VPU_DEFINE_UNARY(GELU)

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unaryEltwiseSoftplusApart(Tensor &, const Tensor &, double, double);

LogicalResult UnaryEltwiseSoftplus(Tensor &fout, const Tensor &fin, double beta, double threshold) {
  return callBesideOutputs<InputReading::elements>(&unaryEltwiseSoftplusApart, fout, fin, beta, threshold);
}

static LogicalResult unaryEltwiseSoftplusApart(Tensor &fout, const Tensor &fin, double beta, double threshold) {
  return UnaryEltwise(fout, fin, Softplus(beta, threshold));
}
LogicalResult UnaryEltwiseSoftplusConfig(Tensor &fout, const Tensor &fin, double, double) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return UnaryEltwiseConfig<Softplus>(fout, fin);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unaryEltwiseLeakyReLUApart(Tensor &, const Tensor &, double);

LogicalResult UnaryEltwiseLeakyReLU(Tensor &fout, const Tensor &fin, double alpha) {
  return callBesideOutputs<InputReading::elements>(&unaryEltwiseLeakyReLUApart, fout, fin, alpha);
}

static LogicalResult unaryEltwiseLeakyReLUApart(Tensor &fout, const Tensor &fin, double alpha) {
  return UnaryEltwise(fout, fin, LeakyReLU(alpha));
}
LogicalResult UnaryEltwiseLeakyReLUConfig(Tensor &fout, const Tensor &fin, double) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return UnaryEltwiseConfig<LeakyReLU>(fout, fin);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unaryEltwiseClipApart(Tensor &, const Tensor &, double, double);

LogicalResult UnaryEltwiseClip(Tensor &fout, const Tensor &fin, double min, double max) {
  return callBesideOutputs<InputReading::elements>(&unaryEltwiseClipApart, fout, fin, min, max);
}

static LogicalResult unaryEltwiseClipApart(Tensor &fout, const Tensor &fin, double min, double max) {
  return UnaryEltwise(fout, fin, Clip(min, max));
}
LogicalResult UnaryEltwiseClipConfig(Tensor &fout, const Tensor &fin, double, double) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return UnaryEltwiseConfig<Clip>(fout, fin);
}

} // namespace kxtl::m30vpu
