/*
 * Checks the arguments of the channel-last window poolings, turns them into the WindowGeometry
 * that walkWindows runs on, and writes the trace lines. Each check returns its first fault as a
 * message, or nullopt. The checks build on one another: equal ranks and list lengths come first,
 * then a fin rank with room for the spatial and channel axes, and only then may shapes and lists
 * be indexed freely. Tensors are laid out as batch axes, one to three spatial axes, then the
 * channel.
 */
#include "pool/pool_window.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/window_values.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/trace.h"

namespace kxtl::native::pool {

const char *getPoolingKindName(PoolingKind kind) {
  switch (kind) {
  case PoolingKind::max:
    return "max";
  case PoolingKind::avg:
    return "avg";
  case PoolingKind::lp:
    return "lp";
  }
  return "invalid";
}

std::optional<std::string> checkPoolArguments(const Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                              const std::vector<long> &stride, const std::vector<long> &pad,
                                              const std::vector<long> &dilation) {
  // An invalid type on either side passes here and is left to the caller's own element type check,
  // so an untyped fout is reported as an unknown type and not as a mismatch.
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return "type mismatch";
  if (fout.rank != fin.rank)
    return "rank mismatch";
  const std::size_t dim = kernel.size();
  if (dim < 1 || dim > 3)
    return "only 1d/2d/3d pooling supported";
  if (stride.size() != dim)
    return "invalid stride size";
  // Either begin pads alone or begin pads followed by end pads. For two axes that is {b0, b1} or
  // {b0, b1, e0, e1}.
  if (pad.size() != dim && pad.size() != 2 * dim)
    return "invalid pad size";
  if (dilation.size() != dim)
    return "invalid dilation size";
  return std::nullopt;
}

std::optional<std::string> checkWindowValues(const Tensor &fin, const std::vector<long> &kernel,
                                             const std::vector<long> &stride, const std::vector<long> &pad,
                                             const std::vector<long> &dilation) {
  const std::size_t dim = kernel.size();
  // The rank must already be known to exceed dim, or this goes negative and fin.shape is read
  // before its start.
  const long batchRank = fin.rank - 1 - static_cast<long>(dim);
  for (std::size_t i = 0; i < dim; ++i) {
    // Faults name the axis of the whole tensor: spatial axis 0 of a [1, 3, 1] fin is axis 1.
    const long axis = batchRank + static_cast<long>(i);
    const long padEnd = pad.size() == 2 * dim ? pad[dim + i] : 0;
    if (auto fault = windowExtentFault(axis, kernel[i]))
      return fault;
    if (auto fault = windowStepFault(axis, stride[i], dilation[i]))
      return fault;
    // An empty axis is no input the pads could take away.
    if (fin.shape[axis] > 0)
      if (auto fault = paddedInputFault(axis, fin.shape[axis], pad[i], padEnd))
        return fault;
  }
  return std::nullopt;
}

// The order matters: storage is followed only once hasData() has said yes.
bool hasElements(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

bool hasEmptyExtent(const Tensor &tensor) {
  for (long extent : tensor.getShape())
    if (extent == 0)
      return true;
  return false;
}

// Relies on checkPoolArguments having found equal ranks, since fout is indexed with positions
// worked out from fin's rank.
std::optional<std::string> checkPoolLayout(const Tensor &fout, const Tensor &fin, std::size_t dim) {
  if (fin.rank < static_cast<std::int64_t>(dim) + 1)
    return fmt::format("rank of fin must be at least {}", dim + 1);
  // The loops read fin at fout's batch coordinates and channels.
  const long batchRank = fin.rank - 1 - static_cast<long>(dim);
  for (long i = 0; i < batchRank; ++i)
    if (fout.shape[i] != fin.shape[i])
      return "batch extents of fout must be equal to fin's";
  if (fout.shape[fout.rank - 1] != fin.shape[fin.rank - 1])
    return "channel extent of fout must be equal to fin's";
  // An fout with a zero extent has nothing to compute, so missing data on either side is accepted.
  // An empty fin under a non-empty fout still needs storage.
  if (!hasEmptyExtent(fout) && (!hasElements(fout) || !hasElements(fin)))
    return "fout and fin must have data";
  return std::nullopt;
}

// With dilation 0 tapRange keeps all kernel taps when the window's start is in range, so a kernel
// of 2^40 on an extent of 3 would loop 2^40 times per window. An extent of 0 passes, because
// tapRange then yields no taps.
std::optional<std::string> checkTapCount(const Tensor &fin, const std::vector<long> &kernel,
                                         const std::vector<long> &dilation) {
  const long batchRank = fin.rank - 1 - static_cast<long>(kernel.size());
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    const long extent = fin.shape[batchRank + static_cast<long>(i)];
    if (dilation[i] == 0 && extent > 0 && kernel[i] > extent)
      return fmt::format("kernel {} with dilation 0 exceeds fin's extent {} on spatial axis {}", kernel[i], extent, i);
  }
  return std::nullopt;
}

WindowGeometry::WindowGeometry(const Tensor &fout, const Tensor &finView, const std::vector<long> &kernelList,
                               const std::vector<long> &strideList, const std::vector<long> &padList,
                               const std::vector<long> &dilationList)
    : dim(static_cast<int>(kernelList.size())), batchRank(fout.rank - 1 - static_cast<long>(kernelList.size())) {
  // For an fout of [1, 2, 2, 3] and two kernel entries, batchRank is 4 - 1 - 2 = 1, the positions
  // span [1, 2, 2] and there are 3 channels.
  positionShape.assign(fout.shape, fout.shape + fout.rank - 1);
  positionCount = outerWalkCount(fout.getShape(), positionShape.size());
  channels = fout.shape[fout.rank - 1];
  finBatchStride.assign(finView.strides, finView.strides + batchRank);
  // The arrays hold three entries, so dim must have been limited to 3 beforehand. Entries past dim
  // stay 0 and are not visited.
  for (int i = 0; i < dim; ++i) {
    inExtent[i] = finView.shape[batchRank + i];
    inStride[i] = finView.strides[batchRank + i];
    kernel[i] = kernelList[i];
    stride[i] = strideList[i];
    pad[i] = padList[i];
    dilation[i] = dilationList[i];
  }
}

// Point {0, 1, 0, 2} at q {0, 1, 0} with 3 channels gives 2, and a last entry of 3 gives -1. An
// empty point matches no position, because even an empty q asks for one entry.
long tracedChannel(const std::vector<long> &tracePoint, const std::vector<long> &q, long channels) {
  if (tracePoint.size() != q.size() + 1)
    return -1;
  for (std::size_t i = 0; i < q.size(); ++i)
    if (tracePoint[i] != q[i])
      return -1;
  const long channel = tracePoint.back();
  return channel >= 0 && channel < channels ? channel : -1;
}

std::vector<long> readTracePoint() {
  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  return std::vector<long>(point.begin(), point.end());
}

namespace {

// Value and accumulator share one type, so integer maxima print as integers and the others as
// floats. The accumulator is the running one after this tap, before any division or root.
template <typename V>
void writeLine(const std::vector<long> &q, long channel, PoolingKind kind, V value, V accumulator) {
  const std::string coord = formatCoord(q, {channel});
  const char *name = getPoolingKindName(kind);
  // The traced loops write to the process-wide default logger, not through
  // the context's host callback.
  spdlog::info("fout{} = {}(fin{}) // {}({}) -> {} ", coord, name, coord, name, value, accumulator);
}

} // namespace

void writePoolLine(const std::vector<long> &q, long channel, PoolingKind kind, float value, float accumulator) {
  writeLine(q, channel, kind, value, accumulator);
}

void writePoolLine(const std::vector<long> &q, long channel, PoolingKind kind, long value, long accumulator) {
  writeLine(q, channel, kind, value, accumulator);
}

std::string unknownElementType(ElementType type) {
  return fmt::format("unknown element type: {}", getElementTypeName(type));
}

} // namespace kxtl::native::pool
