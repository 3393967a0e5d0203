// MaxPool: the running maximum of each output element, in the element type
// itself, starting at the type's lowest finite value.
#include "common/element_types.h"
#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "pool/pool_types.h"
#include "pool/pool_window.h"

namespace kxtl::native {

namespace {

using pool::WindowGeometry;

// The tap replaces the running maximum unless the maximum is strictly
// larger: a NaN tap replaces it, and of equal values the later wins.
template <typename T>
T maxUpdate(T accumulator, T value) {
  // Halves are compared through float. The outcome depends on the order of the taps: 3, NaN, 1
  // goes 3, then NaN, then 1, because a comparison with NaN is false and lets the next tap in. A
  // NaN therefore survives only as the last tap of its window.
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(accumulator) > static_cast<float>(value) ? accumulator : value;
  else
    return accumulator > value ? accumulator : value;
}

// Folds every tap into rows that runMaxPool has already filled with the starting value. Traced is
// a template parameter, so the plain walk carries no trace test in its channel loop.
template <typename T, bool Traced>
void maxPoolLoop(const WindowGeometry &g, T *out, const Tensor &finView, const std::vector<long> &tracePoint) {
  // The walk hands out byte offsets, so the base is a char pointer and is cast back to T only at
  // the tap.
  const auto *in = reinterpret_cast<const char *>(finView.getData<OpaqueType<sizeof(T)>>().data());
  long position = 0;
  // The first callback runs per tap. The second moves on to the next row of out, which is right
  // only if it runs once per output position, in the order of the contiguous work tensor.
  pool::walkWindows(
      g,
      [&](const std::vector<long> &q, const std::array<long, 3> &, long offset) {
        // Rows are dense: with 4 channels, position 3 starts at element 12.
        T *row = out + position * g.channels;
        const T *tap = reinterpret_cast<const T *>(in + offset);
        if constexpr (Traced) {
          const long channel = pool::tracedChannel(tracePoint, q, g.channels);
          for (long c = 0; c < g.channels; ++c) {
            // The update comes before the trace line, so the line shows the maximum with this tap
            // already in it.
            row[c] = maxUpdate(row[c], tap[c]);
            if (c == channel)
              pool::writePoolLine(q, c, pool::PoolingKind::max, pool::traceValue(tap[c]), pool::traceValue(row[c]));
          }
        } else {
          for (long c = 0; c < g.channels; ++c)
            row[c] = maxUpdate(row[c], tap[c]);
        }
      },
      [&](const std::vector<long> &) { ++position; });
}

template <typename T>
void runMaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel, const std::vector<long> &stride,
                const std::vector<long> &pad, const std::vector<long> &dilation) {
  // The loop addresses its output as one dense run of rows, which fout's own strides need not
  // give.
  Tensor work = toContiguous(fout);
  // This fill must come before the loop, since maxUpdate reads the element before writing it. It
  // also sets the result of a window whose taps are all minus infinity: the lowest finite value is
  // larger and stays.
  for (T &element : work.getMutableData<T>())
    element = pool::lowestFinite<T>();
  const Tensor finView = toInnerContiguous(fin);
  // Built from finView rather than fin, because the byte offsets must follow the strides of the
  // buffer that is read.
  const WindowGeometry geometry(fout, finView, kernel, stride, pad, dilation);
  const std::vector<long> tracePoint = pool::readTracePoint();
  T *out = work.getMutableData<T>().data();
  if (tracePoint.empty())
    maxPoolLoop<T, false>(geometry, out, finView, tracePoint);
  else
    maxPoolLoop<T, true>(geometry, out, finView, tracePoint);
  fillIfNotSameView(fout, work.cast(fout.type));
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult maxPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                  const std::vector<long> &, const std::vector<long> &, bool);

LogicalResult MaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel, const std::vector<long> &stride,
                      const std::vector<long> &pad, const std::vector<long> &dilation, bool flag1) {
  return callBesideOutputs<InputReading::elements>(&maxPoolApart, fout, fin, kernel, stride, pad, dilation, flag1);
}

static LogicalResult maxPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                  const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, bool) {
  if (auto refused = pool::checkPoolArguments(fout, fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  // Check 1 lets a pair with one invalid side through: that side is named.
  if (auto refused = pool::maxPoolTypeFault(fout, fin))
    return LogicalResult::failure(*refused);
  if (auto refused = pool::checkPoolLayout(fout, fin, kernel.size()))
    return LogicalResult::failure(*refused);
  if (auto refused = pool::checkWindowValues(fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  // An empty output succeeds only after the checks above, so bad attributes are still reported for
  // it.
  if (pool::hasEmptyExtent(fout))
    return LogicalResult::success();
  if (auto refused = pool::checkTapCount(fin, kernel, dilation))
    return LogicalResult::failure(*refused);
  selectElementType(fin.type, pool::MaxPoolTypes{}, [&](auto tag) {
    runMaxPool<ElementOf<decltype(tag)::value>>(fout, fin, kernel, stride, pad, dilation);
  });
  return LogicalResult::success();
}

} // namespace kxtl::native
