#pragma once

// What the current unit's gather and warp models share: the trace record of
// one run, the element types they take as lists, the corner re-centring and
// the traced four-tap steps with the output offset.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "kxtl/bilinear_blend.h"
#include "kxtl/element_type.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::aae {

// The trace point of one run (the run's own copy) and whether the element
// being computed is the one it names. The kernels set matched; the steps
// only read it.
struct TraceMatch {
  ude::ArrayRef<long> tracePoint;
  bool matched = false;
};

// The data types of fin and fout, and the move types, once: X(code, type,
// the caller's further arguments).
#define KXTL_AAE_DATA_TYPES(X, ...)                                                                                    \
  X(si8, std::int8_t, __VA_ARGS__)                                                                                     \
  X(ui8, std::uint8_t, __VA_ARGS__)                                                                                    \
  X(si16, std::int16_t, __VA_ARGS__)                                                                                   \
  X(ui16, std::uint16_t, __VA_ARGS__)
#define KXTL_AAE_MOVE_TYPES(X, ...)                                                                                    \
  X(si16, std::int16_t, __VA_ARGS__)                                                                                   \
  X(si32, std::int32_t, __VA_ARGS__)

template <typename T> struct TypeTag { using type = T; };

// The refusal of a type that no list holds, naming it.
inline LogicalResult unknownTypeOf(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

// Calls visit(TypeTag<T>{}) for the listed type of code; false for any other.
template <typename Visit> bool visitDataType(ElementType code, Visit &&visit) {
  switch (code) {
#define KXTL_AAE_CASE(name, T, ...)                                                                                    \
  case ElementType::name:                                                                                              \
    visit(TypeTag<T>{});                                                                                               \
    return true;
    KXTL_AAE_DATA_TYPES(KXTL_AAE_CASE, )
  default:
    return false;
  }
}
template <typename Visit> bool visitMoveType(ElementType code, Visit &&visit) {
  switch (code) {
    KXTL_AAE_MOVE_TYPES(KXTL_AAE_CASE, )
#undef KXTL_AAE_CASE
  default:
    return false;
  }
}

// The element type of a listed data type.
template <typename T> constexpr ElementType dataTypeOf() {
#define KXTL_AAE_TYPE_OF(name, Listed, ...)                                                                            \
  if constexpr (std::is_same_v<T, Listed>)                                                                             \
    return ElementType::name;
  KXTL_AAE_DATA_TYPES(KXTL_AAE_TYPE_OF, )
#undef KXTL_AAE_TYPE_OF
  return ElementType::invalid;
}

template <typename T> constexpr std::uint32_t bitsOf() { return 8 * sizeof(T); }

// An element at a byte position, whatever its alignment.
template <typename T> T loadAt(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// The byte of a view's element at coordinate zero; null without storage.
inline const char *firstByte(const Tensor &view) {
  return view.storage && view.storage->data ? static_cast<const char *>(view.storage->data) + view.offset : nullptr;
}

// The extent of a tensor's last dimension; rank 1 or more.
inline long lastExtent(const Tensor &tensor) { return tensor.shape[tensor.rank - 1]; }

// An index clamped into [0, size - 1].
inline std::int64_t clampIndex(std::int64_t index, long size) {
  return index < 0 ? 0 : (index < size - 1 ? index : size - 1);
}

// Half a step, 2^(shift - 1), in 32 bits; nothing for shift 0, whose half
// is no integer.
inline std::int32_t halfOf(std::uint32_t shift) {
  return shift == 0 ? 0 : static_cast<std::int32_t>(std::uint32_t{1} << ((shift - 1) % 32));
}

// value - half in 32 bits on the zero-extended value, widened to 64 bits;
// the line " tl = tl(v) - half -> x" while the element is traced.
template <typename T, bool Traced = true>
std::int64_t aaeCornerRecentreTraced(const std::int32_t &half, const TraceMatch &trace, T value,
                                     const std::string &name) {
  static_assert(std::is_unsigned_v<T>);
  const std::uint32_t widened = value;
  const auto result = static_cast<std::int32_t>(widened - static_cast<std::uint32_t>(half));
  if constexpr (Traced)
    if (trace.matched)
      spdlog::info(" {} = {}({}) - {} -> {}", name, name, widened, half, static_cast<std::int64_t>(result));
  return result;
}

// The four-tap blend in the signed domain: unsigned corners re-centred by
// half a step (a line each while traced), signed corners used as they are;
// tv, bv, rv and the final shift floored or rounded half up, the low 32
// bits kept. Traced adds the lines of the matched element and changes no
// value. Any shift computes; none fails.
template <typename TIn, bool Round, bool Traced>
std::int32_t aaeBlendCentred(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                             const std::int32_t &vDiff, std::uint32_t shift, const TraceMatch &trace) {
  static_assert(std::is_integral_v<TIn> && sizeof(TIn) <= 2);
  const std::int32_t mask = blendMask(shift);
  std::int64_t x[4];
  if constexpr (std::is_unsigned_v<TIn>) {
    const std::int32_t half = halfOf(shift);
    x[0] = aaeCornerRecentreTraced<TIn, Traced>(half, trace, tl, "tl");
    x[1] = aaeCornerRecentreTraced<TIn, Traced>(half, trace, tr, "tr");
    x[2] = aaeCornerRecentreTraced<TIn, Traced>(half, trace, bl, "bl");
    x[3] = aaeCornerRecentreTraced<TIn, Traced>(half, trace, br, "br");
  } else {
    x[0] = tl;
    x[1] = tr;
    x[2] = bl;
    x[3] = br;
  }
  const BlendSums sums = blendCorners(x[0], x[1], x[2], x[3], mask, hDiff, vDiff);
  const std::uint32_t s = 2 * shift;
  const auto res = static_cast<std::int32_t>(blendShift(sums.rv, s, Round));
  if constexpr (Traced)
    if (trace.matched)
      logBlendSteps(x[0], x[1], x[2], x[3], mask, hDiff, vDiff, sums, s, res, Round);
  return res;
}

// The blend into an unsigned output: half the output range added to the
// signed result, wrapped to the output's width, with its own line.
template <typename TIn, typename TOut, bool Round, bool Traced>
TOut aaeBilinearOffsetStep(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                           const std::int32_t &vDiff, std::uint32_t shift, const TraceMatch &trace) {
  static_assert(std::is_unsigned_v<TOut> && sizeof(TOut) <= 2);
  const std::int32_t res = aaeBlendCentred<TIn, Round, Traced>(tl, tr, bl, br, hDiff, vDiff, shift, trace);
  constexpr std::int32_t offset = std::int32_t{1} << (bitsOf<TOut>() - 1);
  const auto result = static_cast<TOut>(static_cast<std::uint32_t>(res) + offset);
  if constexpr (Traced)
    if (trace.matched)
      spdlog::info("res = res({}) + {} -> {}", res, offset, static_cast<std::uint32_t>(result));
  return result;
}

// The warp's blends: the signed result of the four corners with the output
// offset of an unsigned output subtracted in 32 bits (its low bits are those
// of the result plus half the output range); the caller keeps the low 8 or
// 16 bits. Signed outputs take the result itself.
template <typename TIn, typename TOut, bool Round>
std::int64_t aaeBilinearBlend(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                              const std::int32_t &vDiff, std::int32_t interpBitNum) {
  const TraceMatch untraced;
  const std::int32_t res = aaeBlendCentred<TIn, Round, false>(tl, tr, bl, br, hDiff, vDiff,
                                                              static_cast<std::uint32_t>(interpBitNum), untraced);
  if constexpr (std::is_unsigned_v<TOut>)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(res) - (std::uint32_t{1} << (bitsOf<TOut>() - 1)));
  else
    return res;
}
template <typename TIn, typename TOut>
std::int64_t aaeBilinear(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                         const std::int32_t &vDiff, std::int32_t interpBitNum) {
  return aaeBilinearBlend<TIn, TOut, false>(tl, tr, bl, br, hDiff, vDiff, interpBitNum);
}
template <typename TIn, typename TOut>
std::int64_t aaeBilinearRound(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                              const std::int32_t &vDiff, std::int32_t interpBitNum) {
  return aaeBilinearBlend<TIn, TOut, true>(tl, tr, bl, br, hDiff, vDiff, interpBitNum);
}

// The traced blends into a signed output, floor and rounding.
template <typename T>
std::int32_t aaeBilinearTraced(T tl, const T &tr, const T &bl, const T &br, const std::int32_t &hDiff,
                               const std::int32_t &vDiff, std::uint32_t interpBitNum, const TraceMatch &trace) {
  return aaeBlendCentred<T, false, true>(tl, tr, bl, br, hDiff, vDiff, interpBitNum, trace);
}
template <typename T>
std::int32_t aaeBilinearRoundTraced(T tl, const T &tr, const T &bl, const T &br, const std::int32_t &hDiff,
                                    const std::int32_t &vDiff, std::uint32_t interpBitNum, const TraceMatch &trace) {
  return aaeBlendCentred<T, true, true>(tl, tr, bl, br, hDiff, vDiff, interpBitNum, trace);
}

// The traced steps by name, floor and rounding final shift.
template <typename TIn, typename TOut>
TOut aaeBilinearOffsetTraced(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                             const std::int32_t &vDiff, std::uint32_t shift, const TraceMatch &trace) {
  return aaeBilinearOffsetStep<TIn, TOut, false, true>(tl, tr, bl, br, hDiff, vDiff, shift, trace);
}
template <typename TIn, typename TOut>
TOut aaeBilinearRoundOffsetTraced(TIn tl, const TIn &tr, const TIn &bl, const TIn &br, const std::int32_t &hDiff,
                                  const std::int32_t &vDiff, std::uint32_t shift, const TraceMatch &trace) {
  return aaeBilinearOffsetStep<TIn, TOut, true, true>(tl, tr, bl, br, hDiff, vDiff, shift, trace);
}

} // namespace kxtl::m30::aae
