#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "kxtl/byte_sharing.h"
#include "kxtl/rank_check.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"
#include "view_span_steps.h"

namespace kxtl {

bool Tensor::isOverlapped() const {
  // A rank past the fixed arrays addresses no element, twice or once (as
  // reachesAnElementTwice answers).
  if (rank == 0 || !hasRankOfATensor(*this))
    return false;
  std::array<std::int64_t, maxRank> order{};
  const auto used = order.begin() + rank;
  std::iota(order.begin(), used, 0);
  std::stable_sort(order.begin(), used, [this](std::int64_t a, std::int64_t b) {
    if (strides[a] != strides[b])
      return strides[a] < strides[b];
    return shape[a] < shape[b];
  });
  std::int64_t previousSize = 1;
  std::int64_t previousStride = getElementByteWidth();
  for (auto it = order.begin(); it != used; ++it) {
    const std::int64_t dim = *it;
    if (shape[dim] == 1 || strides[dim] == 0)
      continue;
    // In 128 bits: the reach of an extent or stride near 2^63 does not wrap.
    if (strides[dim] <= (static_cast<__int128>(previousSize) - 1) * previousStride)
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
  // hasData, inline: every call of a kernel asks this of its operands.
  const Storage *storage = tensor.storage.get();
  if (storage == nullptr || storage->data == nullptr || tensor.type == ElementType::invalid || tensor.rank < 0 ||
      tensor.rank > Tensor::maxRank)
    return std::nullopt;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1)
      return std::nullopt;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  if (!detail::viewSpanOf(tensor, begin, end))
    return std::nullopt;
  const auto base = reinterpret_cast<std::uintptr_t>(storage->data);
  // Unsigned wrap-around keeps a negative offset below the base.
  return ByteRange{base + static_cast<std::uintptr_t>(begin), base + static_cast<std::uintptr_t>(end)};
}

} // namespace

bool Tensor::mayShareBytes(const Tensor &other) const {
  const std::optional<ByteRange> mine = viewByteRange(*this);
  if (!mine)
    return false;
  const std::optional<ByteRange> theirs = viewByteRange(other);
  return theirs && mine->begin < theirs->end && theirs->begin < mine->end;
}

namespace {

// Past this many elements, listing every element's address costs more than
// a call's checks should.
constexpr std::size_t kExactComparisonElements = std::size_t{1} << 20;

// The address of each element's first byte, or none past `limit` elements.
// Only called once viewByteRange has bounded the view within 64 bits.
std::optional<std::vector<std::uintptr_t>> elementAddresses(const Tensor &tensor, std::size_t limit) {
  std::size_t count = 1;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (tensor.shape[i] <= 0)
      return std::vector<std::uintptr_t>{};
    if (__builtin_mul_overflow(count, static_cast<std::size_t>(tensor.shape[i]), &count) || count > limit)
      return std::nullopt;
  }
  std::vector<std::uintptr_t> addresses;
  addresses.reserve(count);
  std::array<std::int64_t, Tensor::maxRank> index{};
  // Unsigned arithmetic: a step back below the base wraps and returns.
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(tensor.storage->data) +
                           static_cast<std::uintptr_t>(tensor.offset);
  for (;;) {
    addresses.push_back(address);
    std::int64_t axis = tensor.rank - 1;
    for (; axis >= 0; --axis) {
      const auto stride = static_cast<std::uintptr_t>(tensor.strides[axis]);
      if (++index[static_cast<std::size_t>(axis)] < tensor.shape[axis]) {
        address += stride;
        break;
      }
      address -= stride * static_cast<std::uintptr_t>(tensor.shape[axis] - 1);
      index[static_cast<std::size_t>(axis)] = 0;
    }
    if (axis < 0)
      return addresses;
  }
}

// Whether some byte is both views', or none past kExactComparisonElements.
std::optional<bool> sharesBytesExactly(const Tensor &tensor, const Tensor &other) {
  const std::optional<std::vector<std::uintptr_t>> mine = elementAddresses(tensor, kExactComparisonElements);
  if (!mine)
    return std::nullopt;
  const std::optional<std::vector<std::uintptr_t>> theirs =
      elementAddresses(other, kExactComparisonElements - mine->size());
  if (!theirs)
    return std::nullopt;
  const auto width = static_cast<std::uintptr_t>(std::max<std::int64_t>(tensor.getElementByteWidth(), 1));
  const auto otherWidth = static_cast<std::uintptr_t>(std::max<std::int64_t>(other.getElementByteWidth(), 1));
  // This view's bytes as sorted, disjoint address ranges.
  std::vector<std::uintptr_t> starts = *mine;
  std::sort(starts.begin(), starts.end());
  std::vector<ByteRange> ranges;
  for (std::uintptr_t start : starts) {
    if (!ranges.empty() && start <= ranges.back().end)
      ranges.back().end = std::max(ranges.back().end, start + width);
    else
      ranges.push_back({start, start + width});
  }
  for (std::uintptr_t start : *theirs) {
    const std::uintptr_t end = start + otherWidth;
    // The last range that begins before this element ends is the only one
    // that can reach into it.
    auto after = std::lower_bound(ranges.begin(), ranges.end(), end,
                                  [](const ByteRange &range, std::uintptr_t value) { return range.begin < value; });
    if (after != ranges.begin() && std::prev(after)->end > start)
      return true;
  }
  return false;
}

// A view's bytes as runs of width bytes, one at start plus each combination
// of the remaining moving strides, all multiples of period (0 for none):
// the finest axes that step by the run so far (a packed row, a block of
// columns) join the run. Unsigned, so that INT64_MIN has its magnitude and
// a step below the base wraps and returns.
struct Runs {
  std::uintptr_t start = 0;
  std::uint64_t width = 0;
  std::uint64_t period = 0;
};

Runs runsOf(const Tensor &tensor) {
  std::array<std::pair<std::uint64_t, std::int64_t>, Tensor::maxRank> axes{};
  std::size_t moving = 0;
  Runs runs{reinterpret_cast<std::uintptr_t>(tensor.storage->data) + static_cast<std::uintptr_t>(tensor.offset),
            static_cast<std::uint64_t>(std::max<std::int64_t>(tensor.getElementByteWidth(), 1)), 0};
  for (std::int64_t i = 0; i < tensor.rank && moving < axes.size(); ++i) {
    if (tensor.shape[i] <= 1 || tensor.strides[i] == 0)
      continue;
    const auto stride = static_cast<std::uint64_t>(tensor.strides[i]);
    const bool reversed = tensor.strides[i] < 0;
    // A reversed axis's run starts at its far end: its extent carries the
    // sign.
    axes[moving++] = {reversed ? 0 - stride : stride, reversed ? -tensor.shape[i] : tensor.shape[i]};
  }
  std::sort(axes.begin(), axes.begin() + static_cast<std::ptrdiff_t>(moving));
  std::size_t next = 0;
  for (; next < moving && axes[next].first == runs.width; ++next) {
    const auto [magnitude, signedExtent] = axes[next];
    const auto extent = static_cast<std::uint64_t>(signedExtent < 0 ? -signedExtent : signedExtent);
    std::uint64_t wider = 0;
    if (__builtin_mul_overflow(runs.width, extent, &wider))
      break;
    if (signedExtent < 0)
      runs.start -= (extent - 1) * magnitude;
    runs.width = wider;
  }
  for (; next < moving; ++next)
    runs.period = std::gcd(runs.period, axes[next].first);
  return runs;
}

} // namespace

bool stridesKeepBytesApart(const Tensor &a, const Tensor &b) noexcept {
  if (!a.hasData() || !b.hasData() || a.storage->data == nullptr || b.storage->data == nullptr)
    return false;
  const Runs mine = runsOf(a);
  const Runs theirs = runsOf(b);
  const std::uint64_t g = std::gcd(mine.period, theirs.period);
  if (g == 0)
    return false;
  // (to - from) mod g, taken on the distance's magnitude: 2^64 is no
  // multiple of g.
  const std::uintptr_t from = mine.start;
  const std::uintptr_t to = theirs.start;
  const std::uint64_t d = to >= from ? (to - from) % g : (g - (from - to) % g) % g;
  return mine.width <= d && theirs.width <= g && d <= g - theirs.width;
}

ByteSharing compareBytes(const Tensor &a, const Tensor &b) noexcept {
  if (!a.mayShareBytes(b) || stridesKeepBytesApart(a, b))
    return ByteSharing::none;
  // Each view one run of bytes: its range is its bytes.
  if (runsOf(a).period == 0 && runsOf(b).period == 0)
    return ByteSharing::some;
  try {
    const std::optional<bool> shares = sharesBytesExactly(a, b);
    if (!shares)
      return ByteSharing::rangesMeet;
    return *shares ? ByteSharing::some : ByteSharing::none;
  } catch (const std::bad_alloc &) {
    return ByteSharing::rangesMeet;
  }
}

bool Tensor::sharesBytes(const Tensor &other) const noexcept { return compareBytes(*this, other) != ByteSharing::none; }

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
