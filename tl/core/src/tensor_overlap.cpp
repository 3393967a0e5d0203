#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "kxtl/repeated_elements.h"
#include "kxtl/tensor.h"

namespace kxtl {

bool Tensor::isOverlapped() const {
  if (rank == 0)
    return false;
  std::vector<std::int64_t> order(static_cast<std::size_t>(rank));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](std::int64_t a, std::int64_t b) {
    if (strides[a] != strides[b])
      return strides[a] < strides[b];
    return shape[a] < shape[b];
  });
  std::int64_t previousSize = 1;
  std::int64_t previousStride = getElementByteWidth();
  for (std::int64_t dim : order) {
    if (shape[dim] == 1 || strides[dim] == 0)
      continue;
    if (strides[dim] <= (previousSize - 1) * previousStride)
      return true;
    previousSize = shape[dim];
    previousStride = strides[dim];
  }
  return false;
}

namespace {

// The addresses from the first byte of the lowest element to one past the
// last byte of the highest, or none without data or past 64 bits.
struct ByteRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

std::optional<ByteRange> viewByteRange(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return std::nullopt;
  std::int64_t low = tensor.offset;
  std::int64_t high = tensor.offset;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    std::int64_t reach = 0;
    if (__builtin_mul_overflow(tensor.shape[i] - 1, tensor.strides[i], &reach) ||
        __builtin_add_overflow(reach < 0 ? low : high, reach, reach < 0 ? &low : &high))
      return std::nullopt;
  }
  if (__builtin_add_overflow(high, tensor.getElementByteWidth(), &high))
    return std::nullopt;
  const auto base = reinterpret_cast<std::uintptr_t>(tensor.storage->data);
  // Unsigned wrap-around keeps a negative offset below the base.
  return ByteRange{base + static_cast<std::uintptr_t>(low), base + static_cast<std::uintptr_t>(high)};
}

} // namespace

bool Tensor::mayShareBytes(const Tensor &other) const {
  const std::optional<ByteRange> mine = viewByteRange(*this);
  const std::optional<ByteRange> theirs = viewByteRange(other);
  return mine && theirs && mine->begin < theirs->end && theirs->begin < mine->end;
}

bool reachesAnElementTwice(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width) {
  for (long extent : shape)
    if (extent < 1)
      return false;
  if (strides.size() < shape.size() || shape.size() > static_cast<std::size_t>(Tensor::maxRank))
    return true;
  // The axes that move, as (stride magnitude, extent), from the finest.
  std::array<std::pair<std::int64_t, std::int64_t>, Tensor::maxRank> axes{};
  std::size_t moving = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 1)
      continue;
    const std::int64_t stride = strides[i];
    if (stride == 0 || stride == INT64_MIN)
      return true;
    axes[moving++] = {stride < 0 ? -stride : stride, shape[i]};
  }
  std::sort(axes.begin(), axes.begin() + static_cast<std::ptrdiff_t>(moving));
  // Each axis must step past every byte the finer axes reach from one
  // element, its own bytes included.
  std::int64_t reach = width < 1 ? 1 : width;
  for (std::size_t i = 0; i < moving; ++i) {
    const auto [stride, extent] = axes[i];
    std::int64_t span = 0;
    if (stride < reach || __builtin_mul_overflow(extent - 1, stride, &span) ||
        __builtin_add_overflow(reach, span, &reach))
      return true;
  }
  return false;
}

bool reachesAnElementTwice(const Tensor &tensor) {
  if (tensor.rank < 0 || tensor.rank > Tensor::maxRank)
    return false;
  return reachesAnElementTwice(tensor.getShape(), tensor.getStrides(), tensor.getElementByteWidth());
}

} // namespace kxtl
