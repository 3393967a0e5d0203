#pragma once
// The bit-exact model of one integer code's pass through the Tarsk function
// unit: range choice, affine transform with the unit's shift rounding,
// interpolation in a 64-entry table, symmetry and saturation. The traced
// form is the same template with Traced true: it logs the steps of the
// element whose coordinate is the trace point and computes the same bits.

#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/coord_text.h"
#include "kxtl/native/tarsk_flt.h"
#include "kxtl/round_mode.h"
#include "kxtl/trace.h"
#include "tarsk_common.h"

namespace kxtl::native {

static_assert(sizeof(TarskRange) == 10, "a range record is five si16 values");

// What every evaluation of one kernel call reads: count + 2 range records
// and count tables of 64 si16 entries. Both byte runs may be unaligned.
struct TarskElementCtx {
  TraceState &trace;
  const unsigned char *ranges;
  std::int32_t roundMode;
  bool saturate;
  std::int64_t count;
  const unsigned char *entries;
  TarskSymmetry symmetry;
};

namespace tarsk {

inline constexpr std::int32_t kIndexLimit = 16128; // 0x3F00: entry 63's position

inline TarskRange loadRange(const unsigned char *ranges, std::int64_t record) {
  TarskRange range;
  std::memcpy(&range, ranges + sizeof(TarskRange) * record, sizeof range);
  return range;
}
inline std::int32_t loadEntry(const unsigned char *table, std::int32_t index) {
  std::int16_t entry = 0;
  std::memcpy(&entry, table + 2 * index, sizeof entry);
  return entry;
}
// A shift field's count: its low 8 bits, unsigned.
inline std::uint32_t shiftCount(std::int16_t field) { return static_cast<std::uint16_t>(field) & 0xFFu; }

inline const char *roundModeName(std::int32_t mode) {
  switch (mode) {
  case static_cast<std::int32_t>(RoundMode::FLOOR):
    return "floor";
  case static_cast<std::int32_t>(RoundMode::ROUND):
    return "round";
  case static_cast<std::int32_t>(RoundMode::CEIL):
    return "ceil";
  default:
    return "unknown";
  }
}

// Two's-complement negation: the most negative value stays itself.
inline std::int32_t wrappingNegate(std::int32_t a) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

template <typename... Args>
void traceLine(fmt::format_string<Args...> format, Args &&...args) {
  spdlog::info(format, std::forward<Args>(args)...);
}

} // namespace tarsk

// k * val + (b << s1), wrapped to 32 bits, then shifted right by s2 with
// the round mode. A bias shifted by 32 or more loses every bit.
template <bool Traced>
std::int32_t tarskLutTrans(std::int32_t val, const TarskRange &range, std::int32_t mode, const TraceState &trace) {
  using namespace tarsk;
  const std::uint32_t s1 = shiftCount(range.s1);
  const std::uint32_t s2 = shiftCount(range.s2);
  const std::uint32_t bias = s1 < 32 ? static_cast<std::uint32_t>(std::int32_t{range.b}) << s1 : 0u;
  const std::uint32_t product = static_cast<std::uint32_t>(std::int32_t{range.k}) * static_cast<std::uint32_t>(val);
  const std::int32_t result = roundingShiftRight(static_cast<std::int32_t>(bias + product), range.s2, mode);
  if constexpr (Traced) {
    if (trace.active) {
      traceLine("lut trans: ");
      traceLine(" val = {}, max = {}, k = {}, b = {}, s1 = {}, s2 = {}", val, range.max, range.k, range.b, s1, s2);
      traceLine(" val = k * val + (b << s1) >>({}) s2 // {}", roundModeName(mode), result);
    }
  }
  return result;
}

// Linear interpolation between the two entries around val / 256, always
// measured from the even-numbered entry of the pair.
template <bool Traced>
std::int32_t tarskLutInterp(std::int32_t val, const unsigned char *table, std::int32_t mode, const TraceState &trace) {
  using namespace tarsk;
  const std::int32_t index = val < 0 ? 0 : (val > kIndexLimit ? kIndexLimit : val);
  const std::int32_t select = (index >> 8) & 0x7F;
  const bool oddSelect = (select & 1) != 0;
  const std::int32_t pairBase = select & ~1;
  const std::int32_t oddIdx = pairBase + 1;
  const bool nextPair = oddSelect && select < 63;
  const std::int32_t evenIdx = nextPair ? pairBase + 2 : pairBase;
  const std::int32_t odd = loadEntry(table, oddIdx);
  const std::int32_t even = loadEntry(table, evenIdx);
  const std::int32_t diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(odd - even));
  const std::int32_t low = index & 0xFF;
  const std::int32_t weight = oddSelect ? 256 - low : low;
  // The three roundings of prod / 256 are the unit's shift by 8.
  const std::int32_t result = even + roundingShiftRight(diff * weight, 8, mode);
  if constexpr (Traced) {
    if (trace.active) {
      traceLine("lut interp:");
      traceLine(" index = clamp(val, 0, {}) // {}", kIndexLimit, index);
      traceLine(" select = index[14:8] // {}", select);
      traceLine(" oddIdx = select / 2 * 2 + 1 // {}", oddIdx);
      if (nextPair)
        traceLine(" evenIdx = select / 2 * 2 + 2 // {}", evenIdx);
      else
        traceLine(" evenIdx = select / 2 * 2 // {}", evenIdx);
      traceLine(" oddVal = entry[oddIdx] // {}", odd);
      traceLine(" evenVal = entry[evenIdx] // {}", even);
      traceLine(" diff = odd - even // {}", diff);
      traceLine(" interp = index[7:0] // {}", low);
      if (oddSelect)
        traceLine(" interp = 256 - interp // {} select is odd", weight);
      traceLine(" val = diff * interp >>({}) 8 + even // {}", roundModeName(mode), result);
    }
  }
  return result;
}

// The range of search value x and its value: the left linear range up to
// record 0's max, the first table range whose max is not below x, else the
// right linear range. linear tells which kind was taken.
template <bool Traced>
std::int32_t tarskEvaluateRanges(const TarskElementCtx &ctx, std::int32_t x, bool &linear) {
  using namespace tarsk;
  const TarskRange left = loadRange(ctx.ranges, 0);
  linear = true;
  if (x <= left.max) {
    if constexpr (Traced) {
      if (ctx.trace.active)
        traceLine("left linear");
    }
    return tarskLutTrans<Traced>(x, left, ctx.roundMode, ctx.trace);
  }
  for (std::int64_t j = 0; j < ctx.count; ++j) {
    const TarskRange range = loadRange(ctx.ranges, j + 1);
    if (x <= range.max) {
      if constexpr (Traced) {
        if (ctx.trace.active)
          traceLine("range {}", j);
      }
      linear = false;
      const std::int32_t transformed = tarskLutTrans<Traced>(x, range, ctx.roundMode, ctx.trace);
      return tarskLutInterp<Traced>(transformed, ctx.entries + 128 * j, ctx.roundMode, ctx.trace);
    }
  }
  if constexpr (Traced) {
    if (ctx.trace.active)
      traceLine("right linear");
  }
  return tarskLutTrans<Traced>(x, loadRange(ctx.ranges, ctx.count + 1), ctx.roundMode, ctx.trace);
}

// One element: in is read, out written. Symmetric selects the YSYM and CSYM
// evaluation (the context says which), else ASYM. The trace coordinate is
// prefix, i, j; the untraced form ignores it.
template <typename OutT, typename InT, bool Symmetric, bool Traced>
void tarskEvaluate(const TarskElementCtx &ctx, OutT &out, const InT &in, ude::ArrayRef<long> prefix, long i, long j) {
  using namespace tarsk;
  constexpr std::int32_t lowest = std::numeric_limits<OutT>::min();
  constexpr std::int32_t highest = std::numeric_limits<OutT>::max();
  [[maybe_unused]] constexpr int width = 8 * sizeof(OutT);
  const long rowIndex[] = {i};
  const long columnIndex[] = {j};
  if constexpr (Traced) {
    ctx.trace.active = matchesTracePoint3(ctx.trace.tracePoint, prefix, rowIndex, columnIndex);
    if (ctx.trace.active)
      traceLine("val = fin{} // {}", formatCoordOfIndex(prefix, rowIndex, columnIndex), std::int32_t{in});
  }
  std::int32_t x = in;
  bool negative = false;
  if constexpr (Symmetric) {
    negative = x < 0;
    if (negative) {
      x = -x; // a 16-bit code: no overflow
      if constexpr (Traced) {
        if (ctx.trace.active)
          traceLine("val = -val // {} due to symmetric", x);
      }
    }
    if (x > 32767)
      x = 32767;
    if constexpr (Traced) {
      if (ctx.trace.active)
        traceLine("val = clamp16(res) // {} shall not overflow", x);
    }
  }
  bool linear = true;
  std::int32_t value = tarskEvaluateRanges<Traced>(ctx, x, linear);
  const auto saturateValue = [&] {
    value = value < lowest ? lowest : (value > highest ? highest : value);
    if constexpr (Traced) {
      if (ctx.trace.active)
        traceLine("val = clamp{}(val) // {}", width, value);
    }
  };
  // A linear value is clamped before the negation, a table value only after.
  if (linear && ctx.saturate)
    saturateValue();
  if constexpr (Symmetric) {
    if (negative && ctx.symmetry == TarskSymmetry::CSYM) {
      value = wrappingNegate(value);
      if constexpr (Traced) {
        if (ctx.trace.active)
          traceLine("val = -val // {} center symmetric", value);
      }
    }
  }
  if (ctx.saturate)
    saturateValue();
  // Unsaturated, the low bits are kept (two's-complement wrap).
  out = static_cast<OutT>(static_cast<std::uint32_t>(value));
  if constexpr (Traced) {
    if (ctx.trace.active)
      traceLine("fout{} = val // {}", formatCoordOfIndex(prefix, rowIndex, columnIndex), std::int32_t{out});
  }
}

} // namespace kxtl::native
