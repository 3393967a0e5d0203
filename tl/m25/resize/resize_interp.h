#pragma once

// One fixed-point interpolation of the resize unit: four neighbours of one
// channel blended by the column and row weights, the final shift floored or
// rounded half up. Unsigned data are blended in the signed domain; unsigned
// outputs are moved back by their own offset.

#include <cstdint>
#include <string>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "resize/roi_interp.h"
#include "resize_records.h"

namespace kxtl::m25::dsu {

// 1 << (fracBits - 1) held in 16 signed bits: -32768 for 16 fraction bits.
inline std::int16_t resizeHalfRange(std::int32_t fracBits) {
  if (fracBits <= 0)
    return 0;
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(1) << ((fracBits - 1) % 32));
}

// An unsigned value zero-extended minus the half range, in 32 bits.
template <typename In>
std::int64_t resizeCentred(In value, std::int16_t halfRange) {
  if constexpr (std::is_unsigned_v<In>)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(halfRange));
  else
    return value;
}

// Re-centres one corner for the unsigned outputs; signed input passes
// unchanged although the line shows the offset.
template <typename In>
std::int64_t DsuResizeOffset(const std::int32_t &offset, const DsuResizeTrace &trace, In value,
                             const std::string &name) {
  std::int64_t result = value;
  if constexpr (std::is_unsigned_v<In>)
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(offset));
  if (trace.active)
    spdlog::info(" {} = {}({}) + ({}) -> {}", name, name, static_cast<std::int32_t>(value), offset, result);
  return result;
}

// The constant an unsigned output is moved by after the shift.
template <typename Out>
constexpr std::int32_t resizeOutputOffset() {
  return sizeof(Out) == 1 ? -128 : 32768;
}

// Signed outputs return the full result for the caller's narrowing store;
// unsigned outputs return the re-centred value already narrowed.
template <typename In, typename Out, bool Round>
std::int32_t DsuResizeInterp(In tl, const In &tr, const In &bl, const In &br, const std::int32_t &hDiff,
                             const std::int32_t &vDiff, std::int32_t fracBits, const DsuResizeTrace &trace) {
  static_assert(std::is_integral_v<In> && sizeof(In) <= 2 && std::is_integral_v<Out> && sizeof(Out) <= 2);
  const std::int16_t halfRange = resizeHalfRange(fracBits);
  std::int64_t corners[4];
  if constexpr (std::is_unsigned_v<Out>) {
    const std::int32_t offset = -static_cast<std::int32_t>(halfRange);
    corners[0] = DsuResizeOffset<In>(offset, trace, tl, "tl");
    corners[1] = DsuResizeOffset<In>(offset, trace, tr, "tr");
    corners[2] = DsuResizeOffset<In>(offset, trace, bl, "bl");
    corners[3] = DsuResizeOffset<In>(offset, trace, br, "br");
  } else {
    corners[0] = resizeCentred(tl, halfRange);
    corners[1] = resizeCentred(tr, halfRange);
    corners[2] = resizeCentred(bl, halfRange);
    corners[3] = resizeCentred(br, halfRange);
  }
  const auto res = static_cast<std::int32_t>(native::roi::blendCentred<true, Round>(
      corners[0], corners[1], corners[2], corners[3], hDiff, vDiff, static_cast<std::uint32_t>(fracBits),
      trace.active));
  if constexpr (std::is_signed_v<Out>) {
    return res;
  } else {
    constexpr std::int32_t outputOffset = resizeOutputOffset<Out>();
    const auto value = static_cast<std::int32_t>(
        static_cast<Out>(static_cast<std::uint32_t>(res) - static_cast<std::uint32_t>(outputOffset)));
    if (trace.active)
      spdlog::info("res = res({}) - ({}) -> {}", res, outputOffset, value);
    return value;
  }
}

} // namespace kxtl::m25::dsu
