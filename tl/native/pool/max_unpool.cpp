// MaxUnpoolChannelLast: a gather over fout. Each output position visits only
// the input positions whose pooling window can cover it and takes a value
// whose index names exactly that position, so an index never addresses
// memory: one outside fout, or outside its own window, has no effect.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "pool/pool_types.h"
#include "pool/pool_window.h"

namespace kxtl::native {
namespace unpool {

using UnpoolTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::f16, ElementType::f32>;

// The comparisons of rank and channel extent skip a tensor without a type or axes; the stricter
// checks further down then decide on it.
bool takesPart(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

} // namespace unpool

// Starts with rules that let untyped or dynamic tensors through and ends with the exact ones the
// loop relies on. With OperandData::unchecked every rule on attributes, types and shapes still
// applies, and only the test for data is left out.
std::optional<std::string> pool::checkUnpoolArguments(const Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                      const std::vector<long> &outputShape,
                                                      const std::vector<long> &kernel, const std::vector<long> &stride,
                                                      const std::vector<long> &pad, OperandData data) {
  using unpool::takesPart;
  using unpool::UnpoolTypes;
  const std::size_t dim = kernel.size();
  if (dim < 1 || dim > 3)
    return "Invalid dim for this op";
  if (outputShape.size() != dim)
    return "Invalid outputShape, size of outputShape must be the same as dim";
  if (stride.size() != dim)
    return "Invalid stride, size of stride must be the same as dim";
  // One pad value per axis here, unlike the pooling kernels with indices, which take two.
  if (pad.size() != dim)
    return "Invalid pad, size of pad must be doule of dim";
  const Tensor *tensors[] = {&fin, &fout, &indices};
  long rank = -1;
  for (const Tensor *tensor : tensors) {
    if (!takesPart(*tensor))
      continue;
    if (rank != -1 && tensor->rank != rank)
      return "Invalid tensor shape, fin and fout must have same rank";
    rank = tensor->rank;
  }
  // The flag keeps "not set" apart from a set reference. Extents -1, 8, 8 pass because the first
  // leaves the reference open, whereas 8 followed by -1 is refused.
  long channels = -1;
  bool referenceSet = false;
  for (const Tensor *tensor : tensors) {
    if (!takesPart(*tensor))
      continue;
    const long extent = tensor->shape[tensor->rank - 1];
    if (!referenceSet)
      channels = extent;
    else if (extent != channels)
      return "Invalid tensor shape, fin and fout must have same C axis";
    // A dynamic reference gives way to the next tensor's extent.
    referenceSet = channels != -1;
  }
  if (fin.type != ElementType::invalid && fout.type != ElementType::invalid && fin.type != fout.type)
    return "Invalid tensor shape, fin and fout must have same element type";

  // The empty callback turns the dispatch into a membership test: it reports whether the type is
  // in the list without running anything.
  if (!selectElementType(fout.type, UnpoolTypes{}, [](auto) {}))
    return pool::unknownElementType(fout.type);
  // candidatesOf divides by the stride, so zero must be stopped here.
  for (long step : stride)
    if (step < 1)
      return "Invalid stride, values of stride must be at least 1";
  if (indices.type != ElementType::si64)
    return "Invalid indices, element type of indices must be si64";
  // The batch axis, the spatial axes and the channel axis: a kernel of two axes needs rank 4. The
  // geometry relies on this layout when it reads the spatial extents from axis 1 on.
  const long expectedRank = static_cast<long>(dim) + 2;
  if (fout.rank != expectedRank || fin.rank != expectedRank)
    return fmt::format("Invalid tensor shape, rank of fin and fout must be {}", expectedRank);
  // One index per input element, so the loop can read value and index at the same coordinates.
  if (indices.getShape() != fin.getShape())
    return "Invalid indices, shape of indices must be the same as fin";
  // Equal batch and channel extents let the loop use one batch number and one channel number for
  // all three tensors.
  if (fin.shape[0] != fout.shape[0] || fin.shape[expectedRank - 1] != fout.shape[expectedRank - 1])
    return "Invalid tensor shape, fin and fout must have same N and C axes";
  if (data == OperandData::unchecked)
    return std::nullopt;
  if (!pool::hasEmptyExtent(fout) && !pool::hasElements(fout))
    return "Invalid tensor, fin, fout and indices must have data";
  // An empty fin is allowed without data, even when fout is not empty; the output is then all
  // zeros.
  if (!pool::hasEmptyExtent(fin) && (!pool::hasElements(fin) || !pool::hasElements(indices)))
    return "Invalid tensor, fin, fout and indices must have data";
  return std::nullopt;
}

namespace unpool {

// Extents, byte strides and window attributes of one call; axes past dim
// hold one position, so every loop runs over three spatial axes.
struct UnpoolGeometry {
  long dim = 0;
  long channels = 0;
  // An extent of 1 on the unused axes makes them neutral. The strides have four slots, for the
  // batch axis and up to three spatial axes.
  std::array<long, 3> outExtent{1, 1, 1}, inExtent{1, 1, 1}, kernel{}, stride{1, 1, 1}, pad{};
  std::array<long, 4> outStride{}, inStride{}, indexStride{};
  bool inputEmpty = false;

  UnpoolGeometry(const Tensor &out, const Tensor &in, const Tensor &index, const std::vector<long> &kernelList,
                 const std::vector<long> &strideList, const std::vector<long> &padList)
      : dim(static_cast<long>(kernelList.size())), channels(out.shape[out.rank - 1]),
        inputEmpty(pool::hasEmptyExtent(in)) {
    // The bound is inclusive because slot 0 is the batch axis. The channel stride is not kept,
    // since the loop relies on the views being dense along that axis.
    for (long a = 0; a <= dim; ++a) {
      outStride[a] = out.strides[a];
      inStride[a] = in.strides[a];
      indexStride[a] = index.strides[a];
    }
    for (long j = 0; j < dim; ++j) {
      outExtent[j] = out.shape[1 + j];
      inExtent[j] = in.shape[1 + j];
      kernel[j] = kernelList[j];
      stride[j] = strideList[j];
      pad[j] = padList[j];
    }
  }
};

// The input positions whose window can cover output position o on axis j,
// clipped to fin: [first, last], empty when first > last. Wide arithmetic,
// so that no attribute value overflows.
struct CandidateRange {
  // The defaults describe an empty range, so a loop from first to last does not run.
  long first = 0;
  long last = -1;
};

CandidateRange candidatesOf(const UnpoolGeometry &g, long j, long o) {
  // An axis the kernel does not have yields position 0 alone, so its loop runs once and adds
  // nothing to the offsets.
  if (j >= g.dim)
    return {0, 0};
  using Wide = __int128;
  const Wide stride = g.stride[j];
  // With kernel 2, stride 2, no padding and output position 5: start is (2 + 0 + 5 - 2 + 1) / 2 -
  // 1 = 2 and count is 1, giving [2, 3]. Position 3 has a window that begins at 6; such an extra
  // candidate does no harm, because only a matching index writes.
  const Wide start = (stride + g.pad[j] + o - g.kernel[j] + 1) / stride - 1;
  const Wide count = Wide{g.kernel[j]} / stride;
  // A negative kernel can get here: -4 with stride 2 gives a count of -2 and no candidates.
  if (count < 0)
    return {};
  // The clipping keeps the loop's reads inside fin. At output position 0 with kernel 2 and stride
  // 2, start is -1 and the range [-1, 0] becomes [0, 0].
  const Wide first = std::max<Wide>(start, 0);
  const Wide last = std::min<Wide>(start + count, Wide{g.inExtent[j]} - 1);
  if (first > last)
    return {};
  return {static_cast<long>(first), static_cast<long>(last)};
}

// Clears each output row, then looks through its candidate inputs for indices that name it. If
// several inputs name the same element, the last one visited wins, in row-major order of the input
// position.
template <typename T, bool Traced>
void unpoolLoop(const UnpoolGeometry &g, const Tensor &outView, const Tensor &inView, const Tensor &indexView,
                const std::vector<long> &tracePoint) {
  auto *outBase = reinterpret_cast<char *>(outView.getMutableData<OpaqueType<sizeof(T)>>().data());
  // An empty input may have no data to point at. The null bases are not used, as the loop leaves
  // each position right after clearing it.
  const char *inBase = g.inputEmpty ? nullptr : reinterpret_cast<const char *>(inView.getData<OpaqueType<sizeof(T)>>().data());
  const char *indexBase = g.inputEmpty ? nullptr : reinterpret_cast<const char *>(indexView.getData<OpaqueType<sizeof(long)>>().data());
  const ude::ArrayRef<long> shape = outView.getShape();
  const ude::ArrayRef<long> positionShape = shape.take_front(shape.size() - 1);
  // Strides with a step of 1 count positions instead of bytes, which is what turns p back into a
  // coordinate.
  const std::vector<long> positionStrides = getStrides(positionShape, 1);
  long positions = 1;
  for (long extent : positionShape)
    positions *= extent;
  for (long p = 0; p < positions; ++p) {
    const std::vector<long> coord = getCoord(p, positionShape, positionStrides);
    const long b = coord[0];
    long outOffset = b * g.outStride[0];
    // The output position flattened over its spatial axes, in the row-major manner in which
    // MaxPoolWithIndicesChannelLast builds its indices. With extents {4, 6}, coordinates 2 and 3
    // give 2 * 6 + 3 = 15. It is not negative, so the index -1 of an element without a winner
    // matches nothing.
    long plane = 0;
    for (long j = 0; j < g.dim; ++j) {
      outOffset += coord[1 + j] * g.outStride[1 + j];
      plane = plane * g.outExtent[j] + coord[1 + j];
    }
    T *out = reinterpret_cast<T *>(outBase + outOffset);
    // An element that no index names stays zero. Clearing must come before the exit for an empty
    // input, or such a call would leave old memory in the output.
    std::memset(static_cast<void *>(out), 0, static_cast<std::size_t>(g.channels) * sizeof(T));
    if (g.inputEmpty)
      continue;
    [[maybe_unused]] long traced = -1;
    if constexpr (Traced)
      traced = pool::tracedChannel(tracePoint, coord, g.channels);
    std::array<CandidateRange, 3> range;
    for (long j = 0; j < 3; ++j)
      range[j] = candidatesOf(g, j, j < g.dim ? coord[1 + j] : 0);
    std::array<long, 3> c{};
    // One empty range is enough to skip the whole nest and leave the row zero.
    for (c[0] = range[0].first; c[0] <= range[0].last; ++c[0])
      for (c[1] = range[1].first; c[1] <= range[1].last; ++c[1])
        for (c[2] = range[2].first; c[2] <= range[2].last; ++c[2]) {
          // fin and indices have equal shapes but may have different strides, so each gets its own
          // byte offset.
          long inOffset = b * g.inStride[0];
          long indexOffset = b * g.indexStride[0];
          for (long j = 0; j < g.dim; ++j) {
            inOffset += c[j] * g.inStride[1 + j];
            indexOffset += c[j] * g.indexStride[1 + j];
          }
          const T *in = reinterpret_cast<const T *>(inBase + inOffset);
          const long *index = reinterpret_cast<const long *>(indexBase + indexOffset);
          for (long k = 0; k < g.channels; ++k) {
            // The comparison is made per channel, so channels of one input row can go to different
            // output positions. The value is copied as bytes, without conversion.
            if (index[k] == plane)
              std::memcpy(static_cast<void *>(out + k), in + k, sizeof(T));
            if constexpr (Traced) {
              // A line is written for each candidate, whether or not its index matched, and shows
              // the output after the comparison.
              if (k == traced) {
                std::vector<long> inCoord{b};
                inCoord.insert(inCoord.end(), c.begin(), c.begin() + g.dim);
                // The default logger, not the context's host callback.
                spdlog::info("fout{} = fin{} // {} -> {}, indice = {}", formatCoord(coord, {k}),
                             formatCoord(inCoord, {k}), pool::traceValue(in[k]), pool::traceValue(out[k]),
                             index[k]);
              }
            }
          }
        }
  }
}

template <typename T>
void runUnpool(Tensor &fout, const Tensor &fin, const Tensor &indices, const std::vector<long> &kernel,
               const std::vector<long> &stride, const std::vector<long> &pad) {
  const Tensor inView = toInnerContiguous(fin);
  const Tensor indexView = toInnerContiguous(indices);
  Tensor outView = toInnerContiguous(fout);
  // Takes the views, not the caller's tensors: the strides must belong to the buffers that the
  // loop walks.
  const UnpoolGeometry geometry(outView, inView, indexView, kernel, stride, pad);
  // A copy: another thread may set a new trace point while the loop runs.
  const std::vector<long> tracePoint = pool::readTracePoint();
  if (tracePoint.empty())
    unpoolLoop<T, false>(geometry, outView, inView, indexView, tracePoint);
  else
    unpoolLoop<T, true>(geometry, outView, inView, indexView, tracePoint);
  fillIfNotSameView(fout, outView);
}

} // namespace unpool

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult maxUnpoolChannelLastApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                               const std::vector<long> &, const std::vector<long> &,
                                               const std::vector<long> &);

LogicalResult MaxUnpoolChannelLast(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                   const std::vector<long> &outputShape, const std::vector<long> &kernel,
                                   const std::vector<long> &stride, const std::vector<long> &pad) {
  return callBesideOutputs<InputReading::elements>(&maxUnpoolChannelLastApart, fout, fin, indices, outputShape, kernel,
                                                   stride, pad);
}

static LogicalResult maxUnpoolChannelLastApart(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                               const std::vector<long> &outputShape, const std::vector<long> &kernel,
                                               const std::vector<long> &stride, const std::vector<long> &pad) {
  if (auto refused = pool::checkUnpoolArguments(fout, fin, indices, outputShape, kernel, stride, pad,
                                                OperandData::checked))
    return LogicalResult::failure(*refused);
  // Only an empty output ends the call here. An empty fin goes on to the loop, which still has to
  // clear fout.
  if (pool::hasEmptyExtent(fout))
    return LogicalResult::success();
  selectElementType(fout.type, unpool::UnpoolTypes{}, [&](auto tag) {
    unpool::runUnpool<ElementOf<decltype(tag)::value>>(fout, fin, indices, kernel, stride, pad);
  });
  return LogicalResult::success();
}

} // namespace kxtl::native
