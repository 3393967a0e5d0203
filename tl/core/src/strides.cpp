#include "kxtl/strides.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "kxtl/element_count.h"

namespace kxtl {

std::vector<long> getStrides(ude::ArrayRef<long> shape, std::int64_t elementSize) {
  std::vector<long> strides(shape.size());
  // A stride past 64 bits is held at the largest value, so that any byte
  // count taken over it is refused rather than wrapping to a small one.
  long running = elementSize;
  bool saturated = false;
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = saturated ? std::numeric_limits<long>::max() : running;
    saturated = saturated || __builtin_mul_overflow(running, shape[i], &running);
  }
  return strides;
}

std::vector<long> getCoord(std::int64_t index, ude::ArrayRef<long> shape, ude::ArrayRef<long> strides) {
  std::vector<long> coord;
  coord.reserve(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (strides[i] == 0) {
      coord.push_back(0);
      continue;
    }
    const long value = index / strides[i];
    coord.push_back(value);
    index -= value * strides[i];
  }
  return coord;
}

std::pair<std::vector<long>, std::vector<long>> optimize(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides,
                                                         std::int64_t elementSize) {
  if (shape.empty())
    return {{1}, {elementSize}};
  std::vector<long> sizes;
  std::vector<long> groupStrides;
  long count = 1;
  long base = elementSize;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] == 1)
      continue;
    // A group takes the axis in only while its element count fits.
    const std::optional<std::int64_t> span = checkedMultiply(count, base);
    const std::optional<std::int64_t> grown = checkedMultiply(count, shape[i]);
    if (span && grown && strides[i] == *span) {
      count = *grown;
      continue;
    }
    if (count != 1) {
      sizes.push_back(count);
      groupStrides.push_back(base);
    }
    count = shape[i];
    base = strides[i];
  }
  if (count != 1) {
    sizes.push_back(count);
    groupStrides.push_back(base);
  }
  std::reverse(sizes.begin(), sizes.end());
  std::reverse(groupStrides.begin(), groupStrides.end());
  return {sizes, groupStrides};
}

} // namespace kxtl
