#pragma once
// What the channel-last window poolings share: the argument checks, the
// window geometry, the walk over output positions and in-range taps, the
// trace point match and the trace lines. Each kernel adds its element
// types, its accumulator and its update.

#include <array>
#include <optional>
#include <string>
#include <limits>
#include <type_traits>
#include <vector>

#include "kxtl/tensor.h"

namespace kxtl::native::pool {

// The kind a trace line names.
enum class PoolingKind : int { max = 0, avg = 1, lp = 2 };
// "max", "avg", "lp"; "invalid" for any other value.
const char *getPoolingKindName(PoolingKind kind);

// The first failing argument check shared by MaxPool, AvgPool and
// LpPoolChannelLast (types, ranks, list lengths), then what the loops need
// that a config would otherwise guarantee.
std::optional<std::string> checkPoolArguments(const Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                              const std::vector<long> &stride, const std::vector<long> &pad,
                                              const std::vector<long> &dilation);
// fin's rank leaves room for the spatial and channel axes, fout's batch and
// channel extents are fin's, and both hold elements where they have any.
std::optional<std::string> checkPoolLayout(const Tensor &fout, const Tensor &fin, std::size_t dim);

// Each spatial axis's stride and dilation, and the pads of an axis of
// elements (common/window_values.h), as the configs check them; pad holds
// the begin values, then the end values where it has 2 * dim. fin's rank
// is checked.
std::optional<std::string> checkWindowValues(const Tensor &fin, const std::vector<long> &kernel,
                                             const std::vector<long> &stride, const std::vector<long> &pad,
                                             const std::vector<long> &dilation);

// Whether the tensor holds elements a loop can address.
bool hasElements(const Tensor &tensor);
// Whether some extent is 0: such a tensor has no element to compute.
bool hasEmptyExtent(const Tensor &tensor);

// Extents and strides of one call, read once.
struct WindowGeometry {
  int dim = 0;
  long batchRank = 0;
  // fout's extents but the channel axis: the output positions.
  std::vector<long> positionShape;
  long positionCount = 1;
  long channels = 0;
  std::vector<long> finBatchStride;
  std::array<long, 3> inExtent{}, inStride{}, kernel{}, stride{}, pad{}, dilation{};

  WindowGeometry(const Tensor &fout, const Tensor &finView, const std::vector<long> &kernel,
                 const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation);
};

namespace detail {

// floor(a / b) for b > 0, exact for every 128-bit a.
inline __int128 floorDivide(__int128 a, __int128 b) {
  const __int128 quotient = a / b;
  return quotient * b > a ? quotient - 1 : quotient;
}

} // namespace detail

// The taps k of one axis, 0 <= k < kernel, whose position first + k *
// dilation lies in [0, extent): one run [begin, end), in tap order. Exact
// (128-bit) arithmetic, so that a window of INT64_MAX taps costs what its
// in-range taps cost and no position wraps into range.
struct TapRange {
  long begin = 0, end = 0;
};
inline TapRange tapRange(long first, long kernel, long dilation, long extent) {
  if (kernel <= 0 || extent <= 0)
    return {};
  __int128 low = 0, high = 0; // inclusive bounds on k
  if (dilation == 0) {
    if (first < 0 || first >= extent)
      return {};
    high = kernel - 1;
  } else if (dilation > 0) {
    low = -detail::floorDivide(static_cast<__int128>(first), dilation);
    high = detail::floorDivide(static_cast<__int128>(extent) - 1 - first, dilation);
  } else {
    const __int128 step = -static_cast<__int128>(dilation);
    low = -detail::floorDivide(static_cast<__int128>(extent) - 1 - first, step);
    high = detail::floorDivide(static_cast<__int128>(first), step);
  }
  if (low < 0)
    low = 0;
  if (high > kernel - 1)
    high = kernel - 1;
  if (low > high)
    return {};
  return {static_cast<long>(low), static_cast<long>(high) + 1};
}

// A dilation of 0 puts every tap of an axis on one position: a kernel
// longer than fin's extent there would walk more taps than fin holds.
std::optional<std::string> checkTapCount(const Tensor &fin, const std::vector<long> &kernel,
                                         const std::vector<long> &dilation);

namespace detail {

// The axis is a template argument, so that the recursion ends at the
// arrays' size at compile time: no instance indexes past them.
template <int Axis, typename Visit>
void visitTaps(const WindowGeometry &g, const std::array<long, 3> &first, std::array<long, 3> &at, long byteOffset,
               Visit &visit) {
  if constexpr (Axis == 3) {
    visit(at, byteOffset);
  } else {
    if (Axis == g.dim) {
      visit(at, byteOffset);
      return;
    }
    // Only the taps inside fin: the others are skipped, so walking them
    // would only cost time.
    const TapRange taps = tapRange(first[Axis], g.kernel[Axis], g.dilation[Axis], g.inExtent[Axis]);
    for (long k = taps.begin; k < taps.end; ++k) {
      // In range, so exact; the product alone may leave 64 bits.
      const long position = static_cast<long>(static_cast<unsigned long>(first[Axis]) +
                                              static_cast<unsigned long>(k) * static_cast<unsigned long>(g.dilation[Axis]));
      at[Axis] = position;
      visitTaps<Axis + 1>(g, first, at, byteOffset + position * g.inStride[Axis], visit);
    }
  }
}

} // namespace detail

// Every output position q in row-major order (the last of fout's axes but
// the channel fastest) and every tap of its window inside fin, in row-major
// tap order: onTap(q, at, offset) with the tap's spatial position and the
// byte offset of its channel row from the fin view's first element;
// onEnd(q) after the window's last tap.
template <typename OnTap, typename OnEnd>
void walkWindows(const WindowGeometry &g, OnTap &&onTap, OnEnd &&onEnd) {
  std::vector<long> q(g.positionShape.size(), 0);
  for (long j = 0; j < g.positionCount; ++j) {
    long batchOffset = 0;
    for (long i = 0; i < g.batchRank; ++i)
      batchOffset += q[i] * g.finBatchStride[i];
    std::array<long, 3> first{};
    bool reachable = true;
    for (int i = 0; i < g.dim; ++i) {
      long start = 0;
      reachable = reachable && !__builtin_mul_overflow(q[g.batchRank + i], g.stride[i], &start) &&
                  !__builtin_sub_overflow(start, g.pad[i], &first[i]);
    }
    if (reachable) {
      std::array<long, 3> at{};
      auto visit = [&](const std::array<long, 3> &position, long offset) { onTap(q, position, offset); };
      detail::visitTaps<0>(g, first, at, batchOffset, visit);
    }
    onEnd(q);
    for (long i = static_cast<long>(q.size()) - 1; i >= 0; --i) {
      if (++q[i] < g.positionShape[i])
        break;
      q[i] = 0;
    }
  }
}

// The channel of position q that the trace point names, or -1: the point
// has the tensor's rank, its leading entries are q and its last a channel.
long tracedChannel(const std::vector<long> &tracePoint, const std::vector<long> &q, long channels);

// The trace point, read once per call: another thread may set a new one.
std::vector<long> readTracePoint();

// "fout[q,c] = kind(fin[q,c]) // kind(value) -> accumulator ".
void writePoolLine(const std::vector<long> &q, long channel, PoolingKind kind, float value, float accumulator);
void writePoolLine(const std::vector<long> &q, long channel, PoolingKind kind, long value, long accumulator);

// The start of a running maximum: the element type's lowest finite value.
template <typename T>
T lowestFinite() {
  if constexpr (std::is_same_v<T, half>)
    return half::fromBits(0xFBFF);
  else
    return std::numeric_limits<T>::lowest();
}

// A value as the max trace lines print it: floats widened to single
// precision, integers as integers.
template <typename T>
auto traceValue(T value) {
  if constexpr (std::is_same_v<T, half> || std::is_same_v<T, float>)
    return static_cast<float>(value);
  else
    return static_cast<long>(value);
}

// "unknown element type: <name>".
std::string unknownElementType(ElementType type);

} // namespace kxtl::native::pool
