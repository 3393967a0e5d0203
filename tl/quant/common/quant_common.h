#pragma once

// What every quantizing kernel shares: the rounding window, the binary16
// quantizers, the scale tests that pick the arithmetic once per call, the
// dequantize element functions, the traced steps and their loggers, and the
// type-name helpers. The traced twin of each step is the same template with
// Traced set, so traced and untraced calls compute the same values.

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/element_type.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/softfloat.h"
#include "ude/array_ref.h"

namespace kxtl::quant {

// ---- Element types ---------------------------------------------------------

// The element type of a storage type of the quantization kernels.
template <class T> inline constexpr ElementType elementTypeOf = ElementType::invalid;
template <> inline constexpr ElementType elementTypeOf<signed char> = ElementType::si8;
template <> inline constexpr ElementType elementTypeOf<short> = ElementType::si16;
template <> inline constexpr ElementType elementTypeOf<int> = ElementType::si32;
template <> inline constexpr ElementType elementTypeOf<half> = ElementType::f16;
template <> inline constexpr ElementType elementTypeOf<float> = ElementType::f32;

// Which scale and zero point an element takes: entry 0, entry i of the row,
// or the row coordinate's entry at the axis for the whole row.
enum class Scope { perTensor, lastAxis, outerAxis };

// How a quantizing cast rounds: divide by the scale and round half up
// (Floor), or multiply by the rounded reciprocal and round half to even
// (Nearest). Which bounds it clamps to: the type's own (Full), or without
// its minimum (Narrow).
enum class RoundingKind { Floor, Nearest };
enum class ClampRange { Full, Narrow };

// The name of a dtype string as an element type; invalid for a name it does
// not know (exact and case-sensitive).
ElementType parseElementType(std::string_view name);

// si8, si16 or si32 for 8, 16 or 32 bits; invalid for any other width.
ElementType signedTypeOfBitWidth(long bitWidth);

// A trace point of one entry matching a one-entry coordinate.
bool matchesTracePoint1D(ude::ArrayRef<long> tracePoint, const long *coord, long count);

// ---- Trace state and loggers -----------------------------------------------

// The trace point of one call and whether the element being computed is the
// one it names. Steps only read `traced`; their callers set it per element.
struct QuantStepTrace {
  ude::ArrayRef<long> tracePoint;
  bool traced = false;
};

// The exact binary32 value of a binary16 pattern, and its rounding back.
inline float widenF16(std::uint16_t bits) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return std::bit_cast<float>(out);
}
inline std::uint16_t narrowF32(std::uint32_t bits) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, bits, kFloatCodeF16, FloatRoundMode::EVEN, &out, false);
  return static_cast<std::uint16_t>(out);
}

void logStepScaleDivFactor(double scaleDivFactor, double scale);
void logStepResFin(float value, const std::string &coord);
inline void logStepResFin(half value, const std::string &coord) { logStepResFin(static_cast<float>(value), coord); }
void logStepFoutRes(const std::string &coord, float value);
inline void logStepFoutRes(const std::string &coord, half value) { logStepFoutRes(coord, static_cast<float>(value)); }
// Integer outputs print their stored value as a plain integer.
void logStepFoutRes(const std::string &coord, int value);
// A stored element as the fout line prints it.
inline int storedValue(signed char value) { return value; }
inline int storedValue(short value) { return value; }
inline int storedValue(int value) { return value; }
inline half storedValue(half value) { return value; }
inline float storedValue(float value) { return value; }

// ---- Rounding window -------------------------------------------------------

template <class T, bool Narrow> inline constexpr long upperBound = std::numeric_limits<T>::max();
template <class T, bool Narrow>
inline constexpr long lowerBound = Narrow ? -static_cast<long>(std::numeric_limits<T>::max())
                                          : static_cast<long>(std::numeric_limits<T>::min());

// Toward zero into 64 bits, saturating at the extremes; NaN gives 0.
inline long saturateToLong(float value) {
  if (std::isnan(value))
    return 0;
  if (value >= 9223372036854775808.0f)
    return std::numeric_limits<long>::max();
  if (value < -9223372036854775808.0f)
    return std::numeric_limits<long>::min();
  return static_cast<long>(value);
}

// Round to nearest even under a saved and restored thread mode, then
// saturate to the range (the type's full range, or without its minimum).
template <class T, bool Narrow, bool Traced>
T roundClampStep(float value, const QuantStepTrace &trace) {
  constexpr long lo = lowerBound<T, Narrow>;
  constexpr long hi = upperBound<T, Narrow>;
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const float rounded = std::nearbyint(value);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res {} = nearbyintf(res {})", rounded, value);
  long wide;
  long result;
  if (std::isinf(rounded)) {
    wide = rounded > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
    result = rounded > 0 ? hi : lo;
  } else {
    wide = saturateToLong(rounded);
    result = wide < lo ? lo : (wide > hi ? hi : wide);
  }
  std::fesetround(saved);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res {} = clamp(res {}, minThresh {}, maxThresh {})", result, wide, lo, hi);
  return static_cast<T>(result);
}

template <class T> T roundSaturate(float x) { return roundClampStep<T, false, false>(x, {}); }
template <class T> T roundSaturateNarrow(float x) { return roundClampStep<T, true, false>(x, {}); }
template <class T> T roundClampTraced(const QuantStepTrace &trace, float x) {
  return roundClampStep<T, false, true>(x, trace);
}
template <class T> T roundClampNarrowTraced(const QuantStepTrace &trace, float x) {
  return roundClampStep<T, true, true>(x, trace);
}

// ---- Binary16 quantizers ---------------------------------------------------

inline bool isNanF16(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0; }

// 2^e as a binary16 pattern; exact for -14 <= e <= 15.
inline std::uint16_t powerOfTwoF16(long exponent) {
  return static_cast<std::uint16_t>(((exponent + 15) & 31) << 10);
}

// value * 2^shift in binary16, in two steps so that each factor is a normal
// power of two; the zero point takes no part.
template <class T, bool Narrow, bool Traced>
T shiftStep(std::uint16_t value, long shift, const QuantStepTrace &trace) {
  constexpr T nanResult = std::numeric_limits<T>::min();
  if (isNanF16(value)) {
    if constexpr (Traced)
      if (trace.traced)
        spdlog::info("res {} = min tresh of dtype for nan input.", static_cast<long>(nanResult));
    return nanResult;
  }
  const long first = shift < 0 ? std::max(shift, -14L) : std::min(shift, 14L);
  const long rest = shift - first;
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("total shift = {}, split to {} + {}", shift, first, rest);
  const std::uint16_t m1 = powerOfTwoF16(first);
  std::uint16_t h = softFloatMulF16(value, m1, FloatRoundMode::EVEN, true);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res({}, {}) = res({}, {}) * firstShift({}, {})", h, widenF16(h), value, widenF16(value), m1,
                   widenF16(m1));
  if (rest != 0) {
    const std::uint16_t m2 = powerOfTwoF16(rest);
    const std::uint16_t h2 = softFloatMulF16(h, m2, FloatRoundMode::EVEN, true);
    if constexpr (Traced)
      if (trace.traced)
        spdlog::info("res({}, {}) = res({}, {}) * firstShift({}, {})", h2, widenF16(h2), h, widenF16(h), m2,
                     widenF16(m2));
    h = h2;
  }
  return roundClampStep<T, Narrow, Traced>(widenF16(h), trace);
}

// value * f16(factor) in binary16, plus the zero point with a binary16 sum,
// then rounded; factor is 1 / scale.
template <class T, bool Narrow, bool Traced>
T scaleStep(std::uint16_t value, long zeroPoint, double factor, const QuantStepTrace &trace) {
  constexpr T nanResult = std::numeric_limits<T>::min();
  const std::uint16_t s = doubleToHalfBits(factor);
  if (isNanF16(value)) {
    if constexpr (Traced)
      if (trace.traced)
        spdlog::info("res {} = min tresh of dtype for nan input.", static_cast<long>(nanResult));
    return nanResult;
  }
  std::uint16_t p = softFloatMulF16(value, s, FloatRoundMode::EVEN, true);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res({}, {}) = res({}, {}) * scaleDivFactor({}, {})", p, widenF16(p), value, widenF16(value), s,
                   widenF16(s));
  if (zeroPoint != 0) {
    const std::uint16_t z = half(zeroPoint).bits;
    const std::uint32_t sum = softFloatAddF32(std::bit_cast<std::uint32_t>(widenF16(p)),
                                              std::bit_cast<std::uint32_t>(widenF16(z)), FloatRoundMode::EVEN, false);
    const std::uint16_t sum16 = narrowF32(sum);
    if constexpr (Traced)
      if (trace.traced)
        spdlog::info("res({}, {}) = res({}, {}) + zeroPoint({}, {})", sum16, widenF16(sum16), p, widenF16(p), z,
                     widenF16(z));
    p = sum16;
  }
  return roundClampStep<T, Narrow, Traced>(widenF16(p), trace);
}

// x * f32(factor) + f32(zeroPoint), a product and a sum each rounded in the
// caller's mode, then rounded to nearest even.
template <class T, bool Narrow, bool Traced>
T f32Step(long zeroPoint, float x, double factor, const QuantStepTrace &trace) {
  const float f = static_cast<float>(factor);
  const float z = static_cast<float>(zeroPoint);
  float res = f * x;
  res = res + z;
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res {} = vi {} * scaleDivFactor {} + zero {})", res, x, f, zeroPoint);
  return roundClampStep<T, Narrow, Traced>(res, trace);
}

template <class T> T quantizeF16ByShift(std::uint16_t value, long shift) {
  return shiftStep<T, false, false>(value, shift, {});
}
template <class T> T quantizeF16ByShiftNarrow(std::uint16_t value, long shift) {
  return shiftStep<T, true, false>(value, shift, {});
}
template <class T> T quantizeF16ByScale(std::uint16_t value, long zeroPoint, double factor) {
  return scaleStep<T, false, false>(value, zeroPoint, factor, {});
}
template <class T> T quantizeF16ByScaleNarrow(std::uint16_t value, long zeroPoint, double factor) {
  return scaleStep<T, true, false>(value, zeroPoint, factor, {});
}
template <class T> T quantizeF16ByShiftTraced(std::uint16_t value, long shift, const QuantStepTrace &trace) {
  return shiftStep<T, false, true>(value, shift, trace);
}
template <class T> T quantizeF16ByShiftNarrowTraced(std::uint16_t value, long shift, const QuantStepTrace &trace) {
  return shiftStep<T, true, true>(value, shift, trace);
}
template <class T>
T quantizeF16ByScaleTraced(std::uint16_t value, long zeroPoint, const QuantStepTrace &trace, double factor) {
  return scaleStep<T, false, true>(value, zeroPoint, factor, trace);
}
template <class T>
T quantizeF16ByScaleNarrowTraced(std::uint16_t value, long zeroPoint, const QuantStepTrace &trace, double factor) {
  return scaleStep<T, true, true>(value, zeroPoint, factor, trace);
}
template <class T> T quantizeF32Traced(long zeroPoint, const QuantStepTrace &trace, float x, double factor) {
  return f32Step<T, false, true>(zeroPoint, x, factor, trace);
}
template <class T> T quantizeF32NarrowTraced(long zeroPoint, const QuantStepTrace &trace, float x, double factor) {
  return f32Step<T, true, true>(zeroPoint, x, factor, trace);
}

// The shift of the by-shift form: the frexp exponent of 1 / scale minus 1
// (an infinite or NaN factor counts as exponent 0).
inline long shiftOfFactor(double factor) {
  int exponent = 0;
  if (std::isfinite(factor))
    std::frexp(factor, &exponent);
  return static_cast<long>(exponent) - 1;
}

// ---- Scale tests, once per call --------------------------------------------

bool isPowerOfTwoReciprocal(double scale);
bool isInF16Range(double x);
// Within 2^-52 of its binary16 rounding.
bool isExactInF16(double scale);
// The first scale whose reciprocal leaves the binary16 normal range, or last.
const double *findScaleNotF16Normal(const double *first, const double *last);
// Whether quantizing into quantType from floatType takes the binary16 form.
bool scalesFitF16Path(const std::vector<double> &scales, ElementType quantType, ElementType floatType);
// Whether dequantizing from quantType into f16 takes the binary16 form.
bool scalesFitF16Dequant(const std::vector<double> &scales, ElementType quantType);

// The two flags of a quantizing call: binary16 arithmetic, and by shift.
struct QuantizePath {
  bool f16Quantize = false;
  bool byShift = false;
};
QuantizePath chooseQuantizePath(const std::vector<double> &scales, ElementType quantType, ElementType floatType);

// ---- Dequantize element functions ------------------------------------------

// q as a binary16 pattern: si8 and si16 through a 16-bit integer, si32 from
// the 32-bit value, one rounding each.
template <class T> std::uint16_t quantizedToF16(T q) {
  if constexpr (sizeof(T) <= 2)
    return half(static_cast<short>(q)).bits;
  else
    return half(static_cast<int>(q)).bits;
}

// q * scale - zeroPoint * scale with binary16 products and a binary32
// difference rounded back to binary16.
template <class T, bool Traced>
std::uint16_t dequantizeF16Step(T q, long zeroPoint, double scale, const QuantStepTrace &trace) {
  const std::uint16_t qh = quantizedToF16(q);
  const std::uint16_t zh = half(zeroPoint).bits;
  const std::uint16_t sh = doubleToHalfBits(scale);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res({}, {}) = cast_f16(res {})", qh, widenF16(qh), static_cast<long>(q));
  const std::uint16_t a = softFloatMulF16(qh, sh, FloatRoundMode::EVEN, true);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res({}, {}) = res({}, {}) * scale({}, {})", a, widenF16(a), qh, widenF16(qh), sh, widenF16(sh));
  const std::uint16_t b = softFloatMulF16(zh, sh, FloatRoundMode::EVEN, true);
  const std::uint32_t difference =
      softFloatAddF32(std::bit_cast<std::uint32_t>(widenF16(a)),
                      std::bit_cast<std::uint32_t>(widenF16(b)) ^ 0x80000000u, FloatRoundMode::EVEN, false);
  const std::uint16_t r = narrowF32(difference);
  if constexpr (Traced)
    if (trace.traced)
      spdlog::info("res({}, {}) = res - zeroPoint({}, {}) * scale({}, {}) = ({}, {}) - ({}, {})", r, widenF16(r), zh,
                   widenF16(zh), sh, widenF16(sh), a, widenF16(a), b, widenF16(b));
  return r;
}

template <class T> half dequantizeF16(T q, long zeroPoint, double scale) {
  return half::fromBits(dequantizeF16Step<T, false>(q, zeroPoint, scale, {}));
}
template <class T> half dequantizeF16Traced(T q, long zeroPoint, const QuantStepTrace &trace, double scale) {
  return half::fromBits(dequantizeF16Step<T, true>(q, zeroPoint, scale, trace));
}

// (f32(q) - f32(zeroPoint)) * f32(scale), each operation rounded in the
// caller's mode.
template <class T> float dequantizeValue(T q, long zeroPoint, bool traced, double scale) {
  const float qf = static_cast<float>(q);
  const float zf = static_cast<float>(zeroPoint);
  const float sf = static_cast<float>(scale);
  float res = qf - zf;
  res = res * sf;
  if (traced)
    spdlog::info("res {} = (res {} - zero {}) * scale {}", res, static_cast<long>(q), zeroPoint, sf);
  return res;
}

} // namespace kxtl::quant

namespace kxtl::quant {

// ---- Type lists for the dispatch of the kernels ----------------------------

template <class... Ts> struct TypeList {};
using QuantIntTypes = TypeList<signed char, short, int>;
using QuantFloatTypes = TypeList<half, float>;

// Calls f with a value of the list's type whose element type is `type`;
// false when none is.
template <class... Ts, class F> bool dispatchType(TypeList<Ts...>, ElementType type, F &&f) {
  return ((type == elementTypeOf<Ts> ? (f(Ts{}), true) : false) || ...);
}
template <class... Ts> bool isListed(TypeList<Ts...>, ElementType type) { return ((type == elementTypeOf<Ts>) || ...); }

} // namespace kxtl::quant
