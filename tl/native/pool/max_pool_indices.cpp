// MaxPoolWithIndicesChannelLast: the running maximum of each output element
// and the spatial position in fin where it was found. Its own checks and
// comparison: a tap wins only when strictly larger, so of equal values the
// first wins and a NaN never does.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/element_types.h"
#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "pool/pool_types.h"
#include "pool/pool_window.h"

namespace kxtl::native {

namespace {

using pool::WindowGeometry;

// A tensor without a type or without axes is left out of the comparisons between tensors, so the
// first round of checks does not refuse it.
bool takesPart(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

std::optional<std::string> checkIndicesArguments(const Tensor &fout, const Tensor &indices, const Tensor &fin,
                                                 const std::vector<long> &kernel, const std::vector<long> &stride,
                                                 const std::vector<long> &pad, const std::vector<long> &dilation) {
  const std::size_t dim = kernel.size();
  // The length of kernel sets the number of spatial axes. The upper bound of 3 matches the
  // three-slot tap coordinates that the loop receives.
  if (dim < 1 || dim > 3)
    return "Invalid dim for this op";
  if (stride.size() != dim)
    return "Invalid stride, size of stride must be the same as dim";
  // Two pad values per axis: a kernel of two axes needs four.
  if (pad.size() != 2 * dim)
    return "Invalid pad, size of pad must be double of dim";
  if (dilation.size() != dim)
    return "Invalid dilation, size of dilation must be the same as dim";
  const Tensor *tensors[] = {&fin, &fout, &indices};
  // -1 means that no tensor has set the reference yet. fin comes first in the list, so its rank is
  // the reference whenever it takes part.
  long rank = -1;
  for (const Tensor *tensor : tensors) {
    if (!takesPart(*tensor))
      continue;
    if (rank != -1 && tensor->rank != rank)
      return "Invalid tensor shape, fin and fout must have same rank";
    rank = tensor->rank;
  }
  // Here -1 is both "not set" and a dynamic extent. Extents -1, 8, 8 pass, because the second
  // tensor sets the reference anew, while 8 followed by -1 is refused.
  long channels = -1;
  for (const Tensor *tensor : tensors) {
    if (!takesPart(*tensor))
      continue;
    const long extent = tensor->shape[tensor->rank - 1];
    if (channels == -1)
      channels = extent;
    else if (extent != channels)
      return "Invalid tensor shape, fin and fout and indices must have same C axis";
  }
  if (fin.type != ElementType::invalid && fout.type != ElementType::invalid && fin.type != fout.type)
    return "Invalid tensor type, fin and fout must have same element type";
  return std::nullopt;
}

// What the loops need that the config would otherwise guarantee; after the
// dispatch on fout's type.
std::optional<std::string> checkIndicesLayout(const Tensor &fout, const Tensor &indices, const Tensor &fin,
                                              std::size_t dim) {
  // The loops write the index tensor through a pointer to long, so no other element type can be
  // let through.
  if (indices.type != ElementType::si64)
    return "Invalid tensor type, indices must be int64";
  // fin needs its spatial axes and a channel axis; what lies before them counts as leading axes.
  // With a two-axis kernel, rank 3 has no leading axis and rank 4 has one.
  if (fin.rank < static_cast<std::int64_t>(dim) + 1)
    return fmt::format("Invalid tensor shape, rank of fin must be at least {}", dim + 1);
  // Equal shapes let one output position q address a row in both fout and indices.
  if (indices.getShape() != fout.getShape())
    return "Invalid tensor shape, indices must have the shape of fout";
  // Only the axes before the spatial ones are compared: for rank 4 and two spatial axes that is
  // axis 0 alone.
  for (long i = 0; i < fin.rank - 1 - static_cast<long>(dim); ++i)
    if (fout.shape[i] != fin.shape[i])
      return "Invalid tensor shape, fin and fout must have same leading axes";
  // Data is demanded only when fout has elements to fill; an empty fout passes here and ends the
  // call early with success.
  if (!pool::hasEmptyExtent(fout) &&
      (!pool::hasElements(fout) || !pool::hasElements(indices) || !pool::hasElements(fin)))
    return "Invalid tensor, fin, fout and indices must have data";
  return std::nullopt;
}

// Strictly less, ordered: false whenever a NaN takes part.
template <typename T>
bool isBeaten(T current, T value) {
  // The running value starts at the lowest finite one, so a tap of minus infinity does not beat it
  // either. A window holding only such taps or NaNs keeps the starting value and the index -1.
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(current) < static_cast<float>(value);
  else
    return current < value;
}

// The index tensor's row of position q: its channel axis is dense, its
// other axes keep their strides.
long *indicesRow(const Tensor &indices, long *base, const std::vector<long> &q) {
  // Strides count bytes, so the sum is applied to a char pointer. With strides 64 and 16 on the
  // outer axes, q = {1, 2} lands 96 bytes past the base.
  long offset = 0;
  for (std::size_t i = 0; i < q.size(); ++i)
    offset += q[i] * indices.strides[i];
  return reinterpret_cast<long *>(reinterpret_cast<char *>(base) + offset);
}

// Requires out filled with the lowest finite value and the index rows filled with -1; runIndices
// does both first. Values and indices are addressed in two ways, since out is fully contiguous
// while indicesView is dense only along its channels.
template <typename T, bool Traced>
void indicesLoop(const WindowGeometry &g, T *out, const Tensor &indicesView, const Tensor &finView,
                 const std::vector<long> &tracePoint) {
  const auto *in = reinterpret_cast<const char *>(finView.getData<OpaqueType<sizeof(T)>>().data());
  long *indexBase = indicesView.getMutableData<long>().data();
  long position = 0;
  pool::walkWindows(
      g,
      [&](const std::vector<long> &q, const std::array<long, 3> &at, long offset) {
        T *row = out + position * g.channels;
        long *indexRow = indicesRow(indicesView, indexBase, q);
        const T *tap = reinterpret_cast<const T *>(in + offset);
        // Flattens the tap's spatial coordinates in row-major order, without batch or channel.
        // With input extents {4, 5} and a tap at {2, 3}, index goes 0, 2, then 2 * 5 + 3 = 13. All
        // channels of the tap share this number.
        long index = 0;
        for (int i = 0; i < g.dim; ++i)
          index = index * g.inExtent[i] + at[i];
        [[maybe_unused]] long traced = -1;
        if constexpr (Traced)
          traced = pool::tracedChannel(tracePoint, q, g.channels);
        for (long c = 0; c < g.channels; ++c) {
          // Kept for the trace line, which shows the maximum before and after the tap.
          [[maybe_unused]] const T before = row[c];
          // Value and index change together, so the index names the tap whose value the row holds.
          // For taps 5, 7, 7 it stays with the first 7.
          if (isBeaten(row[c], tap[c])) {
            row[c] = tap[c];
            indexRow[c] = index;
          }
          if constexpr (Traced) {
            if (c == traced) {
              // The input coordinate is pieced together from the batch axes of the output
              // position, the tap's spatial coordinates and the channel.
              const std::vector<long> leading(q.begin(), q.begin() + g.batchRank);
              const std::string finCoord =
                  formatCoordOfIndex(leading, ude::ArrayRef<long>(at.data(), static_cast<std::size_t>(g.dim)), {c});
              // The default logger, not the context's host callback.
              spdlog::info("fout{} = max(fout, fin{}) // max({}, {}) -> {}, indice = {}", formatCoord(q, {c}),
                           finCoord, pool::traceValue(before), pool::traceValue(tap[c]), pool::traceValue(row[c]),
                           indexRow[c]);
            }
          }
        }
      },
      [&](const std::vector<long> &) { ++position; });
}

// Prepares both outputs, runs the loop and copies back what was computed in a separate buffer.
// Both fills must precede the loop, which writes an element only when a tap beats it.
template <typename T>
void runIndices(Tensor &fout, Tensor &indices, const Tensor &fin, const std::vector<long> &kernel,
                const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation) {
  Tensor foutView = toContiguous(fout);
  for (T &element : foutView.getMutableData<T>())
    element = pool::lowestFinite<T>();
  Tensor indicesView = toInnerContiguous(indices);
  const Tensor finView = toInnerContiguous(fin);
  const WindowGeometry geometry(fout, finView, kernel, stride, pad, dilation);
  // An element that no tap beats reads -1, not what the caller's memory held.
  long *indexBase = indicesView.getMutableData<long>().data();
  // The rows are visited one by one instead of filling one flat block, because the outer axes of
  // indicesView may have strides that leave gaps between rows.
  std::vector<long> q(geometry.positionShape.size(), 0);
  for (long j = 0; j < geometry.positionCount; ++j) {
    long *row = indicesRow(indicesView, indexBase, q);
    for (long c = 0; c < geometry.channels; ++c)
      row[c] = -1;
    // Steps q like an odometer, last axis first: with shape {2, 3}, {0, 2} resets its last axis
    // and carries to {1, 0}. After the last position q wraps to zeros, so the end of the walk is
    // set by positionCount.
    for (long i = static_cast<long>(q.size()) - 1; i >= 0; --i) {
      if (++q[i] < geometry.positionShape[i])
        break;
      q[i] = 0;
    }
  }
  const std::vector<long> tracePoint = pool::readTracePoint();
  T *out = foutView.getMutableData<T>().data();
  if (tracePoint.empty())
    indicesLoop<T, false>(geometry, out, indicesView, finView, tracePoint);
  else
    indicesLoop<T, true>(geometry, out, indicesView, finView, tracePoint);
  fillIfNotSameView(fout, foutView);
  // Each output is copied back by its own test, since one may have been computed in place and the
  // other in a copy.
  fillIfNotSameView(indices, indicesView);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult maxPoolWithIndicesChannelLastApart(Tensor &, Tensor &, const Tensor &, const std::vector<long> &,
                                                        const std::vector<long> &, const std::vector<long> &,
                                                        const std::vector<long> &, bool);

LogicalResult MaxPoolWithIndicesChannelLast(Tensor &fout, Tensor &indices, const Tensor &fin,
                                            const std::vector<long> &kernel, const std::vector<long> &stride,
                                            const std::vector<long> &pad, const std::vector<long> &dilation,
                                            bool flag1) {
  return callBesideOutputs<InputReading::elements>(&maxPoolWithIndicesChannelLastApart, fout, indices, fin, kernel,
                                                   stride, pad, dilation, flag1);
}

static LogicalResult maxPoolWithIndicesChannelLastApart(Tensor &fout, Tensor &indices, const Tensor &fin,
                                                        const std::vector<long> &kernel,
                                                        const std::vector<long> &stride, const std::vector<long> &pad,
                                                        const std::vector<long> &dilation, bool) {
  if (auto refused = checkIndicesArguments(fout, indices, fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  if (auto refused = pool::indexedMaxPoolTypeFault(fout, fin))
    return LogicalResult::failure(*refused);
  // Runs before the checks and the geometry that rely on fin having enough axes for the kernel.
  if (auto refused = checkIndicesLayout(fout, indices, fin, kernel.size()))
    return LogicalResult::failure(*refused);
  if (auto refused = pool::checkWindowValues(fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  // indices has the shape of fout by now, so it is empty too and nothing is left to write in
  // either.
  if (pool::hasEmptyExtent(fout))
    return LogicalResult::success();
  if (auto refused = pool::checkTapCount(fin, kernel, dilation))
    return LogicalResult::failure(*refused);
  // The choice goes by fout's type. The loop reads fin as that same type, which the type
  // comparison in checkIndicesArguments backs.
  selectElementType(fout.type, pool::MaxPoolTypes{}, [&](auto tag) {
    runIndices<ElementOf<decltype(tag)::value>>(fout, indices, fin, kernel, stride, pad, dilation);
  });
  return LogicalResult::success();
}

} // namespace kxtl::native
