/*
 * Tests the window numbers of one axis without touching a tensor, and hands back either nothing or
 * the text of the first fault met. Sums and products that user values can push past 64 bits go
 * through overflow-checked arithmetic, so a wrapped size is not taken for a real one.
 */
#include "common/window_values.h"

#include <fmt/format.h>

namespace kxtl::native {

std::optional<std::string> windowExtentFault(long axis, long kernel) {
  if (kernel <= 0)
    return fmt::format("axis {} kernel must be positive, got {}", axis, kernel);
  return std::nullopt;
}

std::optional<std::string> windowStepFault(long axis, long stride, long dilation) {
  if (stride <= 0)
    return fmt::format("axis {} stride must be positive, got {}", axis, stride);
  if (dilation <= 0)
    return fmt::format("axis {} dilation must be positive, got {}", axis, dilation);
  return std::nullopt;
}

std::optional<std::string> paddedInputFault(long axis, long extent, long padBegin, long padEnd) {
  long padded = 0;
  // The second sum runs only if the first fitted. Extent 5 with pads -2 and -3 gives 3, then 0,
  // which is refused below.
  if (__builtin_add_overflow(padBegin, extent, &padded) || __builtin_add_overflow(padded, padEnd, &padded))
    return fmt::format("axis {} output size out of range", axis);
  if (padded <= 0)
    return fmt::format("axis {} fin size must be positive after pad, got fin size: {}, padBegin: {}, padEnd: {}", axis,
                       extent, padBegin, padEnd);
  return std::nullopt;
}

TransposedExtent transposedExtent(long axis, long extent, long kernel, long stride, long dilation, long padBegin,
                                  long padEnd) {
  long span = 0;
  long window = 0;
  long out = 0;
  // Extent 4, stride 2, kernel 3, dilation 1 and pads of 1 give 6 + 2 + 1 - 1 - 1 = 7.
  if (__builtin_mul_overflow(extent - 1, stride, &span) || __builtin_mul_overflow(kernel - 1, dilation, &window) ||
      __builtin_add_overflow(span, window, &out) || __builtin_add_overflow(out, 1, &out) ||
      __builtin_sub_overflow(out, padBegin, &out) || __builtin_sub_overflow(out, padEnd, &out))
    return {0, fmt::format("axis {} output size out of range", axis)};
  if (out <= 0)
    return {0, fmt::format("pads leave no output on axis {}", axis)};
  return {out, std::nullopt};
}

} // namespace kxtl::native
