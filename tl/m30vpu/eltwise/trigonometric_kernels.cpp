// The unit's sine and cosine (the argument times 1/pi, then its sin(pi x)
// or cos(pi x)) and its f16 arc tangent, arc sine and arc cosine, computed
// by f32 polynomials and rounded back to f16.
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/m30vpu/math_constants.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "unary_frame.h"
#include "unit_steps.h"

namespace kxtl::m30vpu {

namespace {

using namespace steps;
using F16Only = ElementTypes<ElementType::f16>;

// f16: the product with 1/pi (rounded toward zero to 0x3517) is the table's
// argument. f32: the product of the canonical input, canonicalised around
// the exact function as the unit applies it.
template <std::uint32_t (*TableF16)(std::uint32_t), float (*FunctionF32)(float)> struct OfPiMultiple {
  static std::uint32_t f16(std::uint32_t x) {
    return low16(TableF16(mulF16(static_cast<std::uint16_t>(x), halfInvPi.bits)));
  }
  static std::uint32_t f32(std::uint32_t x) {
    return canonicalApply<FunctionF32>(mulF32(canonicalF32(x), patternOf(floatInvPi)));
  }
};

struct Sin : OfPiMultiple<sinPiF16, sinPiF32> {
  static constexpr std::string_view name = "M30VpuSin";
  static constexpr std::string_view kernel = "UnaryEltwiseSin";
  using Types = F16AndF32;
};

struct Cos : OfPiMultiple<cosPiF16, cosPiF32> {
  static constexpr std::string_view name = "M30VpuCos";
  static constexpr std::string_view kernel = "UnaryEltwiseCos";
  using Types = F16AndF32;
};

constexpr std::uint32_t one = 0x3F800000;
constexpr std::uint32_t zero = 0x00000000;

std::uint32_t flip(std::uint32_t x) { return x ^ kFloatSign; }
std::uint32_t magnitude(std::uint32_t x) { return x & ~kFloatSign; }

// The odd polynomial on [0, 1] of min(|x|, 1) / max(|x|, 1), reflected by
// pi/2 - atan(1/|x|) for |x| > 1; -0 counts as not negative, so both zeros
// give +0.
struct Atan {
  static constexpr std::string_view name = "M30VpuAtan";
  static constexpr std::string_view kernel = "UnaryEltwiseAtan";
  using Types = F16Only;
  static std::uint32_t f16(std::uint32_t x) {
    const std::uint32_t w = widenF16(static_cast<std::uint16_t>(x));
    const std::uint32_t e = canonicalF32(magnitude(canonicalF32(w)));
    const bool below = softFloatLessF32(e, one, false);
    const std::uint32_t inverse = canonicalApply<reciprocalF32>(below ? one : e);
    const std::uint32_t ratio = mulF32(inverse, below ? e : one);
    const std::uint32_t square = mulF32(ratio, ratio);
    std::uint32_t p = addF32(mulF32(square, patternOf(atanCoeff11)), patternOf(atanCoeff9));
    for (float coefficient : {atanCoeff7, atanCoeff5, atanCoeff3, atanCoeff1})
      p = addF32(mulF32(square, p), patternOf(coefficient));
    std::uint32_t r = mulF32(p, ratio);
    const bool negative = softFloatLessF32(w, zero, true);
    if (softFloatLessF32(one, e, true))
      r = addF32(patternOf(floatHalfPi), flip(r));
    return narrowF32(negative ? flip(r) : r);
  }
};

// What arc sine and arc cosine share: the cubic h(d) of d = |x| times
// sqrt(1 - d), which approximates -acos|x| for |x| <= 1 and is an infinity
// beyond (the square root of a negative number is +inf); and whether x is
// negative (-0 is not).
struct NegatedArcCosine {
  std::uint32_t value;
  bool negative;
  explicit NegatedArcCosine(std::uint16_t x) {
    const std::uint32_t w = widenF16(x);
    negative = softFloatLessF32(w, zero, true);
    const std::uint32_t d = canonicalF32(magnitude(canonicalF32(w)));
    std::uint32_t t = addF32(mulF32(d, patternOf(acosCoeff3)), patternOf(acosCoeff2));
    t = addF32(mulF32(t, d), patternOf(acosCoeff1));
    const std::uint32_t h = addF32(mulF32(t, d), patternOf(acosCoeff0));
    const std::uint32_t root = canonicalApply<sqrtF32>(addF32(one, flip(d)));
    value = mulF32(h, root);
  }
};

struct Asin {
  static constexpr std::string_view name = "M30VpuAsin";
  static constexpr std::string_view kernel = "UnaryEltwiseAsin";
  using Types = F16Only;
  static std::uint32_t f16(std::uint32_t x) {
    const NegatedArcCosine m(static_cast<std::uint16_t>(x));
    const std::uint32_t o = addF32(m.value, patternOf(floatHalfPi));
    return narrowF32(m.negative ? flip(o) : o);
  }
};

// pi - acos|x| for negative x; this one sum flushes subnormals.
struct Acos {
  static constexpr std::string_view name = "M30VpuAcos";
  static constexpr std::string_view kernel = "UnaryEltwiseAcos";
  using Types = F16Only;
  static std::uint32_t f16(std::uint32_t x) {
    const NegatedArcCosine m(static_cast<std::uint16_t>(x));
    const std::uint32_t o = m.negative ? softFloatAddF32(patternOf(floatPi), m.value, kEven, false) : flip(m.value);
    return narrowF32(o);
  }
};

} // namespace

KXTL_M30VPU_DEFINE_UNARY(Sin)
KXTL_M30VPU_DEFINE_UNARY(Cos)
KXTL_M30VPU_DEFINE_UNARY(Atan)
KXTL_M30VPU_DEFINE_UNARY(Asin)
KXTL_M30VPU_DEFINE_UNARY(Acos)

} // namespace kxtl::m30vpu
