#pragma once

// The warp's step lines, one logger per fixed text, at level info on the
// default logger.

#include <cstdint>
#include <string>
#include <type_traits>

#include <spdlog/spdlog.h>

namespace kxtl::m30::aae {

void logStepMoveYX(std::int64_t moveY, std::int64_t moveX);
void logStepCurHClamp(std::int64_t curH, std::int64_t moveY, std::uint16_t ha, std::int64_t s, std::int64_t hb,
                      std::uint64_t coordH, std::int64_t resMinLimit, std::int64_t resMaxLimit);
void logStepCurWClamp(std::int64_t curW, std::int64_t moveX, std::uint16_t wa, std::int64_t s, std::int64_t wb,
                      std::uint64_t coordW, std::int64_t resMinLimit, std::int64_t resMaxLimit);
void logStepTopIndex(std::int64_t topIndex, std::int64_t curH, std::uint32_t interpBitNum);
void logStepLeftIndex(std::int64_t leftIndex, std::int64_t curW, std::uint32_t interpBitNum);

// A sample or stored value as a number of its type's signedness.
template <typename T> auto printedValue(T value) {
  if constexpr (std::is_signed_v<T>)
    return static_cast<std::int32_t>(value);
  else
    return static_cast<std::uint32_t>(value);
}

template <typename T> void logStepTlFin(const std::string &coordinate, const T &value) {
  spdlog::info("tl = fin{} // {}", coordinate, printedValue(value));
}
template <typename T> void logStepTrFin(const std::string &coordinate, const T &value) {
  spdlog::info("tr = fin{} // {}", coordinate, printedValue(value));
}
template <typename T> void logStepBlFin(const std::string &coordinate, const T &value) {
  spdlog::info("bl = fin{} // {}", coordinate, printedValue(value));
}
template <typename T> void logStepBrFin(const std::string &coordinate, const T &value) {
  spdlog::info("br = fin{} // {}", coordinate, printedValue(value));
}

// The replacement lines of the two exceed rules, one text per rule and
// output type; a ruling for one output changes its line here only. Null
// stands for no line; every output has both today.
template <typename FoutT> constexpr const char *exceedTopText() { return "res = {} // exceed fin top"; }
template <typename FoutT> constexpr const char *exceedBottomText() { return "res = {} // exceed fin bot"; }

} // namespace kxtl::m30::aae
