// Clamp (six integer types, bounds narrowed to the element type) and ClampF
// (f32, f64) over dense data: every element takes the vector maximum and
// minimum, full 128-bit vectors of lanes at a time, then the last elements
// one at a time.
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "fast_entry.h"
#include "float_unary_frame.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/unary.h"
#include "lanes.h"
#include "operand_checks.h"
#include "unary_bodies.h"
#include "common/binary_checks.h"
#include "config/unary_twin_config.h"

namespace kxtl::qvx {

namespace {

// The element types of each kernel and their storage types.
#define KXTL_QVX_CLAMP_TYPES(X)                                                                                        \
  X(si8, std::int8_t)                                                                                                  \
  X(si16, std::int16_t) X(si32, std::int32_t) X(ui8, std::uint8_t) X(ui16, std::uint16_t) X(ui32, std::uint32_t)
#define KXTL_QVX_CLAMPF_TYPES(X) X(f32, float) X(f64, double)

// The vector maximum and minimum of the integer types.
template <typename T> struct IntegerClampLane {
  T lo;
  T hi;
  T operator()(T v) const {
    const T r = v > lo ? v : lo;
    return r < hi ? r : hi;
  }
};

// laneMin(laneMax(v, lo), hi) for bounds that are not NaN (the entry
// refuses those): a NaN element comes back quiet, +0 is above -0. Of an
// element and a bound that compare equal (the same value, or the two
// zeros) the result is the bound's zero when that zero wins, which only the
// bound's sign decides: with the signs fixed per call, each lane is two
// compares and two selections and a quieting, where the two general lanes,
// which cannot know their second operand is no NaN, took eight compares.
template <typename F, bool LowIsNegative, bool HighIsNegative> struct FloatClampLane {
  F lo;
  F hi;
  F operator()(F v) const {
    // +0 wins over -0 as the maximum; a NaN element fails both tests.
    const bool takeLo = LowIsNegative ? v < lo : v <= lo;
    F r = takeLo ? lo : v;
    // -0 wins over +0 as the minimum.
    const bool takeHi = HighIsNegative ? r >= hi : r > hi;
    r = takeHi ? hi : r;
    return std::isnan(r) ? quietNaN(r) : r;
  }
};

// Every element through one lane, the whole vectors and the last elements
// alike, so that an element's result does not depend on its position.
template <std::uint32_t Lanes, typename T, typename Lane>
void clampElements(const T *x, T *y, std::uint32_t n, const Lane &lane) {
  // Whole vectors, also over an output kept in place.
  std::uint32_t i = mapBlocks<static_cast<int>(Lanes)>(x, y, n, lane);
  for (; i < n; ++i)
    y[i] = lane(x[i]);
}

template <typename T> void clampLoop(const Tensor &fin, Tensor &fout, T lo, T hi) {
  constexpr std::uint32_t lanes = 16 / sizeof(T);
  runPacked<T>(fout, fin, [&](const T *x, T *y, std::size_t count) {
    const auto n = static_cast<std::uint32_t>(count);
    if constexpr (std::is_floating_point_v<T>) {
      const bool lowNegative = std::signbit(lo);
      const bool highNegative = std::signbit(hi);
      if (lowNegative && highNegative)
        clampElements<lanes>(x, y, n, FloatClampLane<T, true, true>{lo, hi});
      else if (lowNegative)
        clampElements<lanes>(x, y, n, FloatClampLane<T, true, false>{lo, hi});
      else if (highNegative)
        clampElements<lanes>(x, y, n, FloatClampLane<T, false, true>{lo, hi});
      else
        clampElements<lanes>(x, y, n, FloatClampLane<T, false, false>{lo, hi});
    } else {
      clampElements<lanes>(x, y, n, IntegerClampLane<T>{lo, hi});
    }
  });
}

// The checks both kernels make before their type list; bounds ordered.
template <typename Bound>
LogicalResult checkClampOperands(const Tensor &fout, const Tensor &fin, const char *supportMessage, Bound &lower,
                                 Bound upper) {
  if (!haveCommonShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure(fmt::format(fmt::runtime(supportMessage), getElementTypeName(fin.type)));
  if (fout.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("type mismatch");
  if (lower > upper)
    lower = upper;
  return LogicalResult::success();
}

// The checks of the typed body; without the storage, those its record's
// config makes.
template <typename T>
LogicalResult checkClampAs(const Tensor &fout, const Tensor &fin, long lower, long upper, bool withStorage) {
  // Narrowing can reverse ordered bounds, where vector and single steps
  // would disagree: the reference kernel decides those.
  if (static_cast<T>(lower) > static_cast<T>(upper))
    return LogicalResult::failure(
        fmt::format("Clamp bounds {} and {} are out of order in {}", lower, upper, getElementTypeName(fin.type)));
  return checkOutputReceives(fout, fin, unsigned32Limit, withStorage);
}

template <typename T>
LogicalResult checkClampFAs(const Tensor &fout, const Tensor &fin, double lower, double upper, bool withStorage) {
  if (std::isnan(lower) || std::isnan(upper))
    return LogicalResult::failure("ClampF bound is NaN");
  return checkOutputReceives(fout, fin, unsigned32Limit, withStorage);
}

template <typename T> LogicalResult clampAs(Tensor &fout, const Tensor &fin, long lower, long upper) {
  if (LogicalResult checked = checkClampAs<T>(fout, fin, lower, upper, true); checked.failed())
    return checked;
  // The low bits of the bounds, as values of the element type.
  clampLoop<T>(fin, fout, static_cast<T>(lower), static_cast<T>(upper));
  return LogicalResult::success();
}

template <typename T> LogicalResult clampFAs(Tensor &fout, const Tensor &fin, double lower, double upper) {
  if (LogicalResult checked = checkClampFAs<T>(fout, fin, lower, upper, true); checked.failed())
    return checked;
  clampLoop<T>(fin, fout, static_cast<T>(lower), static_cast<T>(upper));
  return LogicalResult::success();
}

// The reference clamps no unsigned type, and its ClampF no f64: for those
// its answer would only name the type, so the body's refusal, which says
// why, is the caller's.
bool onlyTheBodyClamps(ElementType type) {
  return type == ElementType::ui8 || type == ElementType::ui16 || type == ElementType::ui32;
}
bool onlyTheBodyClampsF(ElementType type) { return type == ElementType::f64; }

template <class Body, class Reference, class Bound>
LogicalResult runClampEntry(bool (*onlyTheBody)(ElementType), Body &&body, Reference &&reference, Tensor &fout,
                            const Tensor &fin, Bound lower, Bound upper) {
  if (!onlyTheBody(fin.type))
    return runFastOrReference(body, reference, fout, fin, lower, upper);
  const LogicalResult fast = body(fout, fin, lower, upper);
  return fast.succeeded ? LogicalResult::success() : fast;
}

} // namespace

LogicalResult ClampImpl(Tensor &fout, const Tensor &fin, long lower, long upper) {
  constexpr const char *supportMessage = "Clamp only support u8, u16, u32, s8, s16, s32 now, but given: {}";
  if (LogicalResult checked = checkClampOperands(fout, fin, supportMessage, lower, upper); checked.failed())
    return checked;
  switch (fin.type) {
#define KXTL_QVX_CLAMP_CASE(type, storage)                                                                             \
  case ElementType::type:                                                                                              \
    return clampAs<storage>(fout, fin, lower, upper);
    KXTL_QVX_CLAMP_TYPES(KXTL_QVX_CLAMP_CASE)
#undef KXTL_QVX_CLAMP_CASE
  default:
    return LogicalResult::failure(fmt::format(fmt::runtime(supportMessage), getElementTypeName(fin.type)));
  }
}

LogicalResult ClampFImpl(Tensor &fout, const Tensor &fin, double lower, double upper) {
  constexpr const char *supportMessage = "ClampF only support float and double now, but given: {}";
  if (LogicalResult checked = checkClampOperands(fout, fin, supportMessage, lower, upper); checked.failed())
    return checked;
  switch (fin.type) {
#define KXTL_QVX_CLAMP_CASE(type, storage)                                                                             \
  case ElementType::type:                                                                                              \
    return clampFAs<storage>(fout, fin, lower, upper);
    KXTL_QVX_CLAMPF_TYPES(KXTL_QVX_CLAMP_CASE)
#undef KXTL_QVX_CLAMP_CASE
  default:
    return LogicalResult::failure(fmt::format(fmt::runtime(supportMessage), getElementTypeName(fin.type)));
  }
}

namespace {

// The typed body's checks without the storage: its answer to a call the
// reference kernel refuses, where that answer is the record's.
template <class Bound, class Checks>
std::optional<LogicalResult> twinAnswer(bool (*onlyTheBody)(ElementType), const Tensor &sized, const Tensor &fin,
                                        Bound lower, Bound upper, Checks &&typedChecks) {
  LogicalResult answer = checkClampOperands(sized, fin, "", lower, upper);
  if (answer.succeeded)
    answer = typedChecks(lower, upper);
  if (answer.succeeded || onlyTheBody(fin.type))
    return answer;
  return std::nullopt;
}

} // namespace

LogicalResult ClampConfig(Tensor &fout, const Tensor &fin, long lower, long upper) {
  return native::ClampTwinConfig(fout, fin, lower, upper, [&](const Tensor &sized) {
    return twinAnswer(onlyTheBodyClamps, sized, fin, lower, upper, [&](long low, long high) {
      switch (fin.type) {
#define KXTL_QVX_CLAMP_CASE(type, storage)                                                                             \
  case ElementType::type:                                                                                              \
    return checkClampAs<storage>(sized, fin, low, high, false);
        KXTL_QVX_CLAMP_TYPES(KXTL_QVX_CLAMP_CASE)
#undef KXTL_QVX_CLAMP_CASE
      default:
        return native::unknownElementType(fin.type);
      }
    });
  });
}

LogicalResult ClampFConfig(Tensor &fout, const Tensor &fin, double lower, double upper) {
  return native::ClampFTwinConfig(fout, fin, lower, upper, [&](const Tensor &sized) {
    return twinAnswer(onlyTheBodyClampsF, sized, fin, lower, upper, [&](double low, double high) {
      switch (fin.type) {
#define KXTL_QVX_CLAMP_CASE(type, storage)                                                                             \
  case ElementType::type:                                                                                              \
    return checkClampFAs<storage>(sized, fin, low, high, false);
        KXTL_QVX_CLAMPF_TYPES(KXTL_QVX_CLAMP_CASE)
#undef KXTL_QVX_CLAMP_CASE
      default:
        return native::unknownElementType(fin.type);
      }
    });
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult clampApart(Tensor &, const Tensor &, long, long);

LogicalResult Clamp(Tensor &fout, const Tensor &fin, long lower, long upper) {
  return callBesideOutputs<InputReading::elementsInPlace>(&clampApart, fout, fin, lower, upper);
}

static LogicalResult clampApart(Tensor &fout, const Tensor &fin, long lower, long upper) {
  return runClampEntry(onlyTheBodyClamps, ClampImpl, native::Clamp, fout, fin, lower, upper);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult clampFApart(Tensor &, const Tensor &, double, double);

LogicalResult ClampF(Tensor &fout, const Tensor &fin, double lower, double upper) {
  return callBesideOutputs<InputReading::elementsInPlace>(&clampFApart, fout, fin, lower, upper);
}

static LogicalResult clampFApart(Tensor &fout, const Tensor &fin, double lower, double upper) {
  return runClampEntry(onlyTheBodyClampsF, ClampFImpl, native::ClampF, fout, fin, lower, upper);
}

} // namespace kxtl::qvx
