#include "common/window_values.h"

#include <fmt/format.h>

namespace kxtl::native {

std::optional<std::string> windowStepFault(long axis, long stride, long dilation) {
  if (stride <= 0)
    return fmt::format("axis {} stride must be positive, got {}", axis, stride);
  if (dilation <= 0)
    return fmt::format("axis {} dilation must be positive, got {}", axis, dilation);
  return std::nullopt;
}

std::optional<std::string> paddedInputFault(long axis, long extent, long padBegin, long padEnd) {
  long padded = 0;
  if (__builtin_add_overflow(padBegin, extent, &padded) || __builtin_add_overflow(padded, padEnd, &padded))
    return fmt::format("axis {} output size out of range", axis);
  if (padded <= 0)
    return fmt::format("axis {} fin size must be positive after pad, got fin size: {}, padBegin: {}, padEnd: {}", axis,
                       extent, padBegin, padEnd);
  return std::nullopt;
}

} // namespace kxtl::native
