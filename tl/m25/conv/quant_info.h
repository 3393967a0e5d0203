#pragma once

// The decoded quant-info row and the decoder with a trace point of the
// caller's choosing.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m25 {

// One DecodedQuantInfo row, in storage order.
struct QuantInfoRow {
  std::int64_t bias = 0;
  std::int64_t suminScale = 0;
  std::int64_t suminRShift = 0;
  std::int64_t preRShift = 0;
  std::int64_t scale = 0;
  std::int64_t postRShift = 0;
};

// The decoder; traces the channel that tracePoint names (leading coordinate
// followed by the channel), whatever the library's trace point is.
LogicalResult decodeQuantInfoTraced(Tensor &decoded, const Tensor &encoded, long suminBits,
                                    ude::ArrayRef<long> tracePoint);

} // namespace kxtl::m25

// "bias=-5 preRShift=4 ...": a width or fill given with the placeholder applies to the whole text.
template <>
struct fmt::formatter<kxtl::m25::QuantInfoRow> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const kxtl::m25::QuantInfoRow &row, FormatContext &context) const {
    const std::string text = fmt::format(
        "bias={} preRShift={} scale={} postRShift={} suminScale={} suminRShift={}", row.bias,
        static_cast<std::uint64_t>(row.preRShift), static_cast<std::uint64_t>(row.scale),
        static_cast<std::uint64_t>(row.postRShift), static_cast<std::uint64_t>(row.suminScale), row.suminRShift);
    return fmt::formatter<std::string_view>::format(text, context);
  }
};
