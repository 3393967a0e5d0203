#pragma once
// The bit-exact half-precision model of the Tarsk function unit: one element
// through range search, range transform, table interpolation and the
// exponent fix-up of the reciprocal modes. The traced form is the same
// template with Traced true: it logs every step of the element whose
// coordinate is the trace point and computes the very same bits.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/native/half_bits.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "tarsk_common.h"
#include "ude/array_ref.h"

namespace kxtl::native {

enum class TarskSpecialFunc : int { none = 0, rcp = 1, rsqrt = 2 };

// What an element evaluation reads: count + 2 records of three f32 words
// (intercept, slope, bound) and count tables of 64 halves (slope and
// intercept per segment). Both byte runs may be unaligned.
struct TarskFltF16ElementCtx {
  TraceState &trace;
  const unsigned char *entries;
  std::int64_t count;
  FloatRoundMode roundMode;
  const unsigned char *ranges;
};

// A record ready for its transform: b as f32 bits, k and max as halves.
struct TarskRangeF16Params {
  std::uint32_t b = 0;
  std::uint16_t k = 0;
  std::uint16_t max = 0;
};

namespace tarsk_f16 {

inline constexpr std::uint16_t kFixedNan = 0x7C01;
inline constexpr std::uint16_t kOne = 0x3C00;
// Segment choice covers [2, 4); outside it the end segments extrapolate.
inline constexpr std::uint16_t kSegmentLow = 0x4000;
inline constexpr std::uint16_t kSegmentHigh = 0x43FF;

// The software floating point's widening: a NaN becomes an infinity.
inline std::uint32_t widen(std::uint16_t value, FloatRoundMode mode) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, value, kFloatCodeF32, mode, &out, false);
  return out;
}
inline std::uint16_t roundToHalf(std::uint32_t value, FloatRoundMode mode) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, value, kFloatCodeF16, mode, &out, false);
  return static_cast<std::uint16_t>(out & 0xFFFF);
}
inline float asFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline float widened(std::uint16_t value, FloatRoundMode mode) { return asFloat(widen(value, mode)); }

// The ordinary IEEE narrowing of the record's words, whatever the mode.
inline std::uint16_t ieeeHalf(std::uint32_t bits) { return half(std::bit_cast<float>(bits)).bits; }

inline std::uint32_t loadWord(const unsigned char *base, std::int64_t index) {
  std::uint32_t word = 0;
  std::memcpy(&word, base + 4 * index, sizeof word);
  return word;
}
inline std::uint16_t loadHalf(const unsigned char *base, std::int64_t index) {
  std::uint16_t value = 0;
  std::memcpy(&value, base + 2 * index, sizeof value);
  return value;
}

inline TarskRangeF16Params rangeParams(const TarskFltF16ElementCtx &ctx, std::int64_t record) {
  return {loadWord(ctx.entries, 3 * record), ieeeHalf(loadWord(ctx.entries, 3 * record + 1)),
          ieeeHalf(loadWord(ctx.entries, 3 * record + 2))};
}

// The magnitude that the reciprocal modes give zeros and subnormals.
inline std::uint16_t saturationValue(const TarskFltF16ElementCtx &ctx) {
  return static_cast<std::uint16_t>(rangeParams(ctx, ctx.count + 1).max & 0x7FFF);
}

inline void traceLine(const std::string &line) { spdlog::info("{}", line); }

} // namespace tarsk_f16

// k * x in f16, then plus b in f32.
template <bool Traced>
std::uint32_t tarskLutTransF16(std::uint16_t x, const TarskRangeF16Params &params, FloatRoundMode mode,
                               const TraceState &trace) {
  using namespace tarsk_f16;
  const std::uint16_t product = softFloatMulF16(params.k, x, mode, true);
  if constexpr (Traced) {
    if (trace.active) {
      traceLine(fmt::format("lut trans: value={}, max={}, k={}, b={}", widened(x, mode), widened(params.max, mode),
                            widened(params.k, mode), asFloat(params.b)));
      traceLine(fmt::format("res = k * x = {}", widened(product, mode)));
    }
  }
  const std::uint32_t sum = softFloatAddF32(widen(product, mode), params.b, mode, false);
  if constexpr (Traced) {
    if (trace.active)
      traceLine(fmt::format("trans result = res + b = {}", asFloat(sum)));
  }
  return sum;
}

// The segment of the clamped value, applied to the value itself.
template <bool Traced>
std::uint32_t tarskLutInterpF16(std::uint16_t x, const unsigned char *table, FloatRoundMode mode,
                                const TraceState &trace) {
  using namespace tarsk_f16;
  std::uint16_t clamped = x; // a NaN fails both tests and keeps its own bits
  if (softFloatLessF16(x, kSegmentLow, true))
    clamped = kSegmentLow;
  else if (softFloatLessF16(kSegmentHigh, x, true))
    clamped = kSegmentHigh;
  const unsigned segment = (clamped >> 5) & 31u;
  const std::uint16_t k = loadHalf(table, 2 * segment);
  const std::uint16_t b = loadHalf(table, 2 * segment + 1);
  const std::uint16_t product = softFloatMulF16(x, k, mode, true);
  if constexpr (Traced) {
    if (trace.active) {
      traceLine(fmt::format("lut interp: index={}, lutIdx={}, k={}, b={}", widened(x, mode), segment,
                            widened(k, mode), widened(b, mode)));
      traceLine(fmt::format("res = k * x = {}", widened(product, mode)));
    }
  }
  const std::uint32_t sum = softFloatAddF32(widen(product, mode), widen(b, mode), mode, false);
  if constexpr (Traced) {
    if (trace.active)
      traceLine(fmt::format("interp result = res + b = {}", asFloat(sum)));
  }
  return sum;
}

// The range of v (inclusive bounds, the lowest-numbered wins) and its value
// as f32 bits.
template <bool Traced>
std::uint32_t tarskF16EvaluateRanges(const TarskFltF16ElementCtx &ctx, std::uint16_t v, bool mirrored) {
  using namespace tarsk_f16;
  const FloatRoundMode mode = ctx.roundMode;
  const std::int64_t right = ctx.count + 1;
  std::int64_t range = right;
  TarskRangeF16Params params = rangeParams(ctx, 0);
  if (halfLessEqual(v, params.max)) {
    range = 0;
  } else {
    for (std::int64_t j = 1; j <= ctx.count; ++j) {
      params = rangeParams(ctx, j);
      if (halfLessEqual(v, params.max)) {
        range = j;
        break;
      }
    }
  }
  if (range == right)
    params = rangeParams(ctx, right);
  if constexpr (Traced) {
    if (ctx.trace.active) {
      if (mirrored)
        traceLine("In mirror ");
      traceLine(fmt::format("range {}", range));
    }
  }
  const std::uint32_t transformed = tarskLutTransF16<Traced>(v, params, mode, ctx.trace);
  if (range != 0 && range != right)
    return tarskLutInterpF16<Traced>(roundToHalf(transformed, mode), ctx.ranges + 128 * (range - 1), mode,
                                     ctx.trace);
  // Times 1 and plus +0: the unit settles signed zeros this way.
  const std::uint16_t cast = roundToHalf(transformed, mode);
  const std::uint16_t timesOne = softFloatMulF16(cast, kOne, mode, true);
  const std::uint32_t result = softFloatAddF32(widen(timesOne, mode), 0, mode, false);
  if constexpr (Traced) {
    if (ctx.trace.active) {
      traceLine(fmt::format("cast<F16>(r) = {}", widened(cast, mode)));
      traceLine(fmt::format("r = r * 1 = {}", widened(timesOne, mode)));
      traceLine(fmt::format("r = r + 0 = {}", asFloat(result)));
    }
  }
  return result;
}

// Puts back the exponent that the reciprocal modes normalised away: x is
// the (normal) input whose mantissa was evaluated. Zeros and infinities
// pass; a NaN is treated as a value with exponent field 255.
inline bool tarskF16KeepsExponent(std::uint32_t r) {
  const std::uint32_t exponentField = (r >> 23) & 0xFF;
  return (r & 0x7FFFFF) == 0 && (exponentField == 0 || exponentField == 255);
}

template <TarskSpecialFunc F>
std::uint32_t tarskF16FixExponent(std::uint32_t r, std::uint16_t x) {
  static_assert(F != TarskSpecialFunc::none);
  if (tarskF16KeepsExponent(r))
    return r;
  const int exponentField = static_cast<int>((r >> 23) & 0xFF);
  const int unbiased = static_cast<int>((x >> 10) & 31) - 15;
  // rsqrt: x = v * 2^(2 * floor(E / 2)); >> on a negative int floors.
  const int shift = F == TarskSpecialFunc::rcp ? unbiased : unbiased >> 1;
  const int fixed = exponentField - shift;
  if (fixed > 255)
    return 0x7F800000;
  if (fixed < 0)
    return 0xFF800000;
  return (r & 0x807FFFFF) | (static_cast<std::uint32_t>(fixed) << 23);
}

// One element: the f16 pattern x in, the f16 pattern of the result out. The
// trace coordinate is prefix, row, column; the untraced form ignores it.
template <TarskSymmetry S, TarskSpecialFunc F, bool Traced>
std::uint16_t tarskF16Evaluate(const TarskFltF16ElementCtx &ctx, std::uint16_t x, ude::ArrayRef<long> prefix,
                               long row, long column) {
  using namespace tarsk_f16;
  const FloatRoundMode mode = ctx.roundMode;
  if constexpr (Traced) {
    const long inner[2] = {row, column};
    ctx.trace.active = matchesTracePoint(ctx.trace.tracePoint, prefix, inner);
    if (ctx.trace.active)
      traceLine(fmt::format("val = fin{} // {} {}", formatCoordOfIndex(prefix, {row}, {column}),
                            static_cast<unsigned>(x), widened(x, mode)));
  } else {
    (void)prefix;
    (void)row;
    (void)column;
  }
  const unsigned exponentField = (x >> 10) & 31u;
  const bool negative = (x & 0x8000) != 0;
  const bool isNan = exponentField == 31 && (x & 0x3FF) != 0;

  if constexpr (F == TarskSpecialFunc::rsqrt) {
    if (exponentField == 31)
      return isNan || negative ? kFixedNan : std::uint16_t{0};
    if (negative)
      return kFixedNan;
    if (exponentField == 0)
      return saturationValue(ctx);
  } else if constexpr (F == TarskSpecialFunc::rcp) {
    if (exponentField == 31)
      return isNan ? kFixedNan : static_cast<std::uint16_t>(x & 0x8000);
    if (exponentField == 0)
      return static_cast<std::uint16_t>((x & 0x8000) | saturationValue(ctx));
  } else {
    if (isNan)
      return kFixedNan;
  }

  bool mirrored = false;
  if constexpr (S != TarskSymmetry::ASYM && F != TarskSpecialFunc::rsqrt) {
    if (negative) {
      x = halfAbsBits(x);
      mirrored = true;
    }
  }
  std::uint16_t v = x;
  if constexpr (F == TarskSpecialFunc::rcp)
    v = static_cast<std::uint16_t>((x & 0x83FF) | 0x3C00);
  else if constexpr (F == TarskSpecialFunc::rsqrt)
    v = static_cast<std::uint16_t>((x & 0x3FF) | ((exponentField & 1u) != 0 ? 0x3C00 : 0x4000));

  std::uint32_t r = tarskF16EvaluateRanges<Traced>(ctx, v, mirrored);
  if constexpr (F != TarskSpecialFunc::none) {
    [[maybe_unused]] const bool logged = !tarskF16KeepsExponent(r);
    r = tarskF16FixExponent<F>(r, x);
    if constexpr (Traced) {
      if (ctx.trace.active && logged)
        traceLine(fmt::format("{} result = {}", F == TarskSpecialFunc::rcp ? "rcp" : "rsqrt", asFloat(r)));
    }
  }
  std::uint16_t result = roundToHalf(r, mode);
  if constexpr (S == TarskSymmetry::CSYM && F != TarskSpecialFunc::rsqrt) {
    if (mirrored) {
      result = static_cast<std::uint16_t>(result ^ 0x8000);
      if constexpr (Traced) {
        if (ctx.trace.active)
          traceLine(fmt::format("sym res = {}", widened(result, mode)));
      }
    }
  }
  if constexpr (Traced) {
    if (ctx.trace.active)
      traceLine(fmt::format("res = {} {}", widened(result, mode), static_cast<unsigned>(result)));
  }
  return result;
}

// The untraced element operation.
template <TarskSymmetry S, TarskSpecialFunc F>
std::uint16_t tarskFltF16Element(const TarskFltF16ElementCtx &ctx, const half *x) {
  return tarskF16Evaluate<S, F, false>(ctx, x->bits, {}, 0, 0);
}

// The traced element operation: sets ctx.trace.active for this element.
template <TarskSymmetry S, TarskSpecialFunc F>
std::uint16_t tarskFltF16TracedElement(const TarskFltF16ElementCtx &ctx, const half *x, const long *prefix,
                                       std::size_t prefixLength, long row, long column) {
  return tarskF16Evaluate<S, F, true>(ctx, x->bits, ude::ArrayRef<long>(prefix, prefixLength), row, column);
}

} // namespace kxtl::native
