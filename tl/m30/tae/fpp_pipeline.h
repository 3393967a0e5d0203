/*
 * Turns partial sums into stored output elements. fppLoop gives forEachElement a callback that
 * runs fp24Result and passes its fp24 pattern to the output family's output(), which converts,
 * optionally applies relu and returns the value to store. Between these steps values travel as bit
 * patterns in 32-bit words, with fp24 in the low 24 bits, and the arithmetic on them goes through
 * soft-float calls rather than host floats. The si32 family can also bypass all of this and store
 * the partial sum directly. The callback keeps nothing from one element to the next.
 */
#pragma once

// The tensor engine's fp24 post-processing element loop: one template over
// the output family and the sumin kind, with a trace flag. Included by the
// two instance units only.

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include <spdlog/spdlog.h>

#include "fpp_loops.h"
#include "kxtl/float_format.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "tae_common.h"

namespace kxtl::m30::tae::fpp {

constexpr FloatRoundMode even = FloatRoundMode::EVEN;
constexpr std::uint32_t fp24Mask = 0xFFFFFF;

// A pattern of one format as another, by the core's soft float.
inline std::uint32_t convert(std::uint32_t from, std::uint32_t bits, std::uint32_t to) {
  // from and to are format codes, and the result comes back in a full 32-bit word. Callers that
  // want a narrower format mask or cast it themselves.
  std::uint32_t out = 0;
  softFloatConvert(from, bits, to, even, &out, false);
  return out;
}
inline std::uint32_t fp24ToF32(std::uint32_t fp24) { return convert(kFloatCodeF24, fp24, kFloatCodeF32); }
// An fp24 value holds 16 significant bits, so integers beyond 65536 in magnitude may round: 65537
// lies halfway between 65536 and 65538 and becomes 65536, the even neighbour.
inline std::uint32_t intToFp24(std::int32_t value) {
  std::uint32_t out = 0;
  softIntToFloat(kIntCodeSI32, static_cast<std::uint32_t>(value), kFloatCodeF24, even, &out);
  return out & fp24Mask;
}
// Keeps 24 significant bits, so an int32 can lose low bits here too: 16777217 becomes 16777216.
inline std::uint32_t intToF32(std::int32_t value) {
  std::uint32_t out = 0;
  softIntToFloat(kIntCodeSI32, static_cast<std::uint32_t>(value), kFloatCodeF32, even, &out);
  return out;
}
// Halves go to the even integer: 2.5 gives 2 and 3.5 gives 4. The result is a full int32;
// narrowing to a smaller output is left to the caller.
inline std::int32_t fp24ToInt(std::uint32_t fp24) {
  std::uint32_t out = 0;
  softFloatToInt(kFloatCodeF24, fp24, kIntCodeSI32, even, &out, true);
  return static_cast<std::int32_t>(out);
}
inline std::uint32_t f32ToFp24(std::uint32_t f32) { return convert(kFloatCodeF32, f32, kFloatCodeF24) & fp24Mask; }

// How trace lines show a value: an fp24 pattern widened exactly, an f32
// pattern after the f32 step (NaN as infinity, subnormal as zero).
inline float fp24Value(std::uint32_t fp24) { return std::bit_cast<float>(fp24 << 8); }
inline float f32Value(std::uint32_t f32) { return std::bit_cast<float>(convert(kFloatCodeF32, f32, kFloatCodeF32)); }

// The sumin kinds: how an element is read and brought to fp24, with the
// lines of that step.
struct SuminNone {
  using Element = char;
};
struct SuminF32 {
  using Element = float;
  static std::uint32_t toFp24(float element, bool traced) {
    const std::uint32_t fp24 = softFloatF32ToF24(element);
    if (traced)
      spdlog::info("fp32Sumin = floatToF24({}) // {}({})", element, fp24Value(fp24), fp24);
    return fp24;
  }
};
struct SuminF16 {
  using Element = std::uint16_t;
  static std::uint32_t toFp24(std::uint16_t element, bool traced) {
    // The detour through f32 costs no precision, as the 10 mantissa bits of an f16 fit into the 15
    // of fp24.
    const std::uint32_t f32 = convert(kFloatCodeF16, element, kFloatCodeF32);
    const std::uint32_t fp24 = f32ToFp24(f32);
    if (traced)
      spdlog::info("fp32Sumin = halfToF24({}) // {}({})", std::bit_cast<float>(f32), fp24Value(fp24), fp24);
    return fp24;
  }
};
template <typename T>
struct SuminInteger {
  using Element = T;
  static std::uint32_t toFp24(T element, bool traced) {
    // Rounds twice, first to f32 and then to fp24, unlike the partial sum, which intToFp24 rounds
    // once. The results can differ for large si32 values: 1073758209 becomes 1073758208 in f32,
    // then ties down to 1073741824, whereas a direct conversion gives 1073774592.
    const std::uint32_t f32 = intToF32(element);
    if (traced)
      spdlog::info("fp32Sumin = intToFp32({}) // {}({})", static_cast<std::int32_t>(element), f32Value(f32), f32);
    const std::uint32_t fp24 = f32ToFp24(f32);
    if (traced)
      spdlog::info("fp24Sumin = fp32ToFp24(fp32Sumin) // {}({})", fp24Value(fp24), fp24);
    return fp24;
  }
};
using SuminSI8 = SuminInteger<std::int8_t>;
using SuminSI16 = SuminInteger<std::int16_t>;
using SuminSI32 = SuminInteger<std::int32_t>;

// Steps 1 to 6 of every family: psum x outputScale + (bias + sumin x
// suminScale), each step rounded in fp24. q is the record bias,
// outputScale, suminScale.
template <typename Sumin>
std::uint32_t fp24Result(std::int32_t psum, typename Sumin::Element sumin, const float *q, bool traced) {
  // Example: psum 100, record {1.5, 0.5, 0.25} and sumin 4. The scaled sumin is 1.0 and joins the
  // bias as 2.5; the partial sum becomes 100 * 0.5 = 50, and the result is 52.5, which an integer
  // output rounds to 52.
  const std::uint32_t f24Bias = softFloatF32ToF24(q[0]);
  std::uint32_t fp24SuminAddBias = f24Bias;
  if (traced) {
    spdlog::info("f24Bias = float32ToFp24({}) // {}({})", q[0], fp24Value(f24Bias), f24Bias);
    spdlog::info("fp24SuminAddBias = f24Bias // {}({})", fp24Value(fp24SuminAddBias), fp24SuminAddBias);
  }
  // This has to be a compile-time branch, because SuminNone has no toFp24. Without a sumin, q[2]
  // is not read and the addend is the bias alone.
  if constexpr (!std::is_same_v<Sumin, SuminNone>) {
    const std::uint32_t f24SuminScale = softFloatF32ToF24(q[2]);
    if (traced)
      spdlog::info("f24SuminScale = float32ToFp24({}) // {}({})", q[2], fp24Value(f24SuminScale), f24SuminScale);
    std::uint32_t fp24Sumin = Sumin::toFp24(sumin, traced);
    fp24Sumin = softFloatMulF24(fp24Sumin, f24SuminScale, even, false);
    if (traced)
      spdlog::info("fp24Sumin *= f24SuminScale // {}({})", fp24Value(fp24Sumin), fp24Sumin);
    fp24SuminAddBias = softFloatAddF24(f24Bias, fp24Sumin, even, false);
    if (traced)
      spdlog::info("fp24SuminAddBias += fp24Sumin // {}({})", fp24Value(fp24SuminAddBias), fp24SuminAddBias);
  }
  std::uint32_t fp24Res = intToFp24(psum);
  if (traced)
    spdlog::info("fp24Res = intToFp24({}) // {}({})", psum, fp24Value(fp24Res), fp24Res);
  const std::uint32_t f24OutputScale = softFloatF32ToF24(q[1]);
  if (traced)
    spdlog::info("f24OutputScale = float32ToFp24({}) // {}({})", q[1], fp24Value(f24OutputScale), f24OutputScale);
  fp24Res = softFloatMulF24(fp24Res, f24OutputScale, even, false);
  if (traced)
    spdlog::info("fp24Res *= f24OutputScale // {}({})", fp24Value(fp24Res), fp24Res);
  // Sumin and bias are summed before the partial sum joins, and regrouping would change results.
  // With a scaled sum of 65536 and bias and sumin of 1 each, this order gives 65538, while adding
  // the ones singly would round back to 65536 both times.
  fp24Res = softFloatAddF24(fp24Res, fp24SuminAddBias, even, false);
  if (traced)
    spdlog::info("fp24Res += fp24SuminAddBias // {}({})", fp24Value(fp24Res), fp24Res);
  return fp24Res;
}

// The output families: what an element stores from fp24Res.
struct OutF32 {
  using Stored = std::uint32_t;
  static constexpr const char *header = nullptr;
  static Stored output(std::uint32_t fp24Res, bool relu, bool traced, const std::string &coord) {
    std::uint32_t fp32Res = fp24ToF32(fp24Res);
    if (traced)
      spdlog::info("fp32Res = f24ToF32(fp24Res) // {}({})", f32Value(fp32Res), fp32Res);
    // Tests the sign bit rather than comparing with zero, so a negative zero is also replaced by
    // plain zero.
    if (relu && (fp32Res >> 31) != 0) {
      fp32Res = 0;
      if (traced)
        spdlog::info("psumF32{} = relu(fp32Res) // {}({})", coord, 0, 0);
    }
    return convert(kFloatCodeF32, fp32Res, kFloatCodeF32);
  }
};
struct OutF16 {
  using Stored = std::uint16_t;
  static constexpr const char *header = nullptr;
  static Stored output(std::uint32_t fp24Res, bool relu, bool traced, const std::string &coord) {
    const std::uint32_t fp32Res = fp24ToF32(fp24Res);
    if (traced)
      spdlog::info("fp32Res = f24ToF32(fp24Res) // {}({})", f32Value(fp32Res), fp32Res);
    const auto fp16Res = static_cast<std::uint16_t>(convert(kFloatCodeF32, fp32Res, kFloatCodeF16));
    if (traced)
      spdlog::info("fp16Res = f32ToF16(fp32Res) // {}({})",
                   std::bit_cast<float>(convert(kFloatCodeF16, fp16Res, kFloatCodeF32)), fp16Res);
    // Here relu looks at the sign after rounding to f16, so a negative result that rounded to -0
    // is stored as 0 as well.
    if (relu && (fp16Res >> 15) != 0) {
      if (traced)
        spdlog::info("psumF16{} = relu(fp16Res) // {}({})", coord, 0, 0);
      return 0;
    }
    return fp16Res;
  }
};
// Integer outputs: round to int32, saturate to T, then apply relu. With T = int8, 300.0 is stored
// as 127, and -200.0 becomes -128, or 0 with relu. The saturation must precede the final cast,
// which would otherwise drop the high bits.
template <typename T>
struct OutInteger {
  using Stored = T;
  static constexpr const char *header =
      sizeof(T) == 1 ? "fout int8" : sizeof(T) == 2 ? "fout int16" : "fout int32";
  static Stored output(std::uint32_t fp24Res, bool relu, bool traced, const std::string &coord) {
    constexpr std::int32_t low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
    std::int32_t intRes = fp24ToInt(fp24Res);
    if (traced)
      spdlog::info("intRes = fp24ToInt(intRes) // {}", intRes);
    intRes = intRes < low ? low : intRes > high ? high : intRes;
    if (traced)
      spdlog::info("intRes = clamp(intRes) // {}", intRes);
    if (relu) {
      intRes = intRes > 0 ? intRes : 0;
      if (traced)
        spdlog::info("intRes = relu(intRes) //  {}", intRes);
    }
    if (traced)
      spdlog::info("fout{} = intRes // {}", coord, intRes);
    return static_cast<T>(intRes);
  }
};
using OutSI8 = OutInteger<std::int8_t>;
using OutSI16 = OutInteger<std::int16_t>;
using OutSI32 = OutInteger<std::int32_t>;

// Binds one output family and one sumin kind to the shared element walk. The 3 is the number of
// floats per quant record and must match q[0] to q[2] as read by fp24Result; the flag before it
// tells the walk whether there is a sumin to read.
template <typename Out, typename Sumin, bool Traced>
void fppLoop(const LoopViews &views, FppFlags flags, ude::ArrayRef<long> tracePoint) {
  using Stored = typename Out::Stored;
  using Element = typename Sumin::Element;
  forEachElement<Stored, Element, !std::is_same_v<Sumin, SuminNone>, float, 3, Traced>(
      views, tracePoint,
      [&](Stored &out, std::int32_t psum, Element sumin, const float *q, bool traced, const std::string &coord) {
        if (traced && Out::header != nullptr)
          spdlog::info(Out::header);
        // Only the si32 loop looks at directPsum; the others ignore it, and convFPPWithTracePoint
        // checks the output type against si32 before dispatching.
        if constexpr (std::is_same_v<Out, OutSI32>) {
          // The partial sum unchanged: no record, no sumin, no soft float.
          if (flags.directPsum) {
            // Staying in integers keeps large sums exact: 65537 is stored as it is, where the fp24
            // path would already have rounded it to 65536.
            std::int32_t value = psum;
            if (traced)
              spdlog::info("fout{} = psumDirect = {}", coord, value);
            if (flags.relu && value < 0) {
              value = 0;
              if (traced)
                spdlog::info("fout{} = = relu(psumDirect) = {}", coord, value);
            }
            out = value;
            return;
          }
        }
        out = Out::output(fp24Result<Sumin>(psum, sumin, q, traced), flags.relu, traced, coord);
      });
}

// The six sumin kinds of a family, in the order the dispatch compares them.
#define KXTL_TAE_FPP_INSTANCES(FOUT, OUT)                                                                            \
  {ElementType::FOUT, ElementType::si8, &fppLoop<OUT, SuminSI8, false>, &fppLoop<OUT, SuminSI8, true>},              \
      {ElementType::FOUT, ElementType::si16, &fppLoop<OUT, SuminSI16, false>, &fppLoop<OUT, SuminSI16, true>},       \
      {ElementType::FOUT, ElementType::si32, &fppLoop<OUT, SuminSI32, false>, &fppLoop<OUT, SuminSI32, true>},       \
      {ElementType::FOUT, ElementType::f16, &fppLoop<OUT, SuminF16, false>, &fppLoop<OUT, SuminF16, true>},          \
      {ElementType::FOUT, ElementType::f32, &fppLoop<OUT, SuminF32, false>, &fppLoop<OUT, SuminF32, true>},          \
      {ElementType::FOUT, ElementType::invalid, &fppLoop<OUT, SuminNone, false>, &fppLoop<OUT, SuminNone, true>},

} // namespace kxtl::m30::tae::fpp
