// The vector unit's table-exact unary kernels and those built on them: each
// an element operation on the frame. f16 results are reads of the unit's
// fp16 tables, f32 results the exact functions applied to canonical values.
#include "kxtl/float_format.h"
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/m30vpu/math_constants.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "unary_frame.h"

namespace kxtl::m30vpu {

namespace {

constexpr auto kEven = FloatRoundMode::EVEN;

std::uint32_t f16Of(std::uint32_t word) { return word & 0xFFFF; }

struct Exp2 {
  static constexpr std::string_view name = "M30VpuExp2";
  static constexpr std::string_view kernel = "UnaryEltwiseExp2";
  using Types = F32Only;
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<exp2F32>(x); }
};

struct Log2 {
  static constexpr std::string_view name = "M30VpuLog2";
  static constexpr std::string_view kernel = "UnaryEltwiseLog2";
  using Types = F32Only;
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<log2F32>(x); }
};

struct SinPI {
  static constexpr std::string_view name = "M30VpuSinPI";
  static constexpr std::string_view kernel = "UnaryEltwiseSinPI";
  using Types = F32Only;
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<sinPiF32>(x); }
};

struct CosPI {
  static constexpr std::string_view name = "M30VpuCosPI";
  static constexpr std::string_view kernel = "UnaryEltwiseCosPI";
  using Types = F32Only;
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<cosPiF32>(x); }
};

struct Reciprocal {
  static constexpr std::string_view name = "M30VpuReciprocal";
  static constexpr std::string_view kernel = "UnaryEltwiseReciprocal";
  using Types = F16AndF32;
  static std::uint32_t f16(std::uint32_t x) { return f16Of(reciprocalF16(x)); }
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<reciprocalF32>(x); }
};

struct Sqrt {
  static constexpr std::string_view name = "M30VpuSqrt";
  static constexpr std::string_view kernel = "UnaryEltwiseSqrt";
  using Types = F16AndF32;
  static std::uint32_t f16(std::uint32_t x) { return f16Of(sqrtF16(x)); }
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<sqrtF32>(x); }
};

// The square root rounded to the element format, then its reciprocal: the
// unit has no reciprocal square root of its own.
struct Rsqrt {
  static constexpr std::string_view name = "M30VpuRsqrt";
  static constexpr std::string_view kernel = "UnaryEltwiseRsqrt";
  using Types = F16AndF32;
  static std::uint32_t f16(std::uint32_t x) { return f16Of(reciprocalF16(sqrtF16(x))); }
  static std::uint32_t f32(std::uint32_t x) { return canonicalApply<reciprocalF32>(canonicalApply<sqrtF32>(x)); }
};

// 2^(x log2 e), the product rounded to the element format first.
struct Exp {
  static constexpr std::string_view name = "M30VpuExp";
  static constexpr std::string_view kernel = "UnaryEltwiseExp";
  using Types = F16AndF32;
  static std::uint32_t f16(std::uint32_t x) {
    return f16Of(exp2F16(softFloatMulF16(static_cast<std::uint16_t>(x), halfLog2e.bits, kEven, true)));
  }
  static std::uint32_t f32(std::uint32_t x) {
    const std::uint32_t product =
        softFloatMulF32(canonicalF32(x), std::bit_cast<std::uint32_t>(floatLog2e), kEven, true);
    return canonicalApply<exp2F32>(product);
  }
};

// log2(x) ln 2, the logarithm rounded to the element format first.
struct Log {
  static constexpr std::string_view name = "M30VpuLog";
  static constexpr std::string_view kernel = "UnaryEltwiseLog";
  using Types = F16AndF32;
  static std::uint32_t f16(std::uint32_t x) {
    return softFloatMulF16(static_cast<std::uint16_t>(log2F16(x)), halfLn2.bits, kEven, true);
  }
  static std::uint32_t f32(std::uint32_t x) {
    const std::uint32_t logarithm = canonicalApply<log2F32>(x);
    return canonicalF32(softFloatMulF32(logarithm, std::bit_cast<std::uint32_t>(floatLn2), kEven, true));
  }
};

} // namespace

KXTL_M30VPU_UNARY_KERNELS(KXTL_M30VPU_DEFINE_UNARY)

} // namespace kxtl::m30vpu
