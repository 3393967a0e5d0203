#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/byte_sharing.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"
#include "record_checks.h"

namespace kxtl {

namespace {

// The box's begin, or rank zeros; its step, or rank ones: held in the
// caller's arrays, so that a box cut or filled between two writes allocates
// nothing. The rank is one a tensor has.
using BoxArray = std::array<long, Tensor::maxRank>;
ude::ArrayRef<long> beginOrZeros(ude::ArrayRef<long> begin, std::int64_t rank, BoxArray &zeros) {
  if (!begin.empty())
    return begin;
  zeros.fill(0);
  return {zeros.data(), static_cast<std::size_t>(rank)};
}

ude::ArrayRef<long> stepOrOnes(ude::ArrayRef<long> step, std::int64_t rank, BoxArray &ones) {
  if (!step.empty())
    return step;
  ones.fill(1);
  return {ones.data(), static_cast<std::size_t>(rank)};
}

// begin + step * count, or none when it does not fit in 64 bits: a box a
// caller's values place there lies outside every tensor.
std::optional<long> boxCoordinate(long begin, long step, std::optional<long> count) {
  if (!count)
    return std::nullopt;
  const std::optional<long> reach = checkedMultiply(step, *count);
  return reach ? checkedAdd(begin, *reach) : std::nullopt;
}

// The bytes a view's elements take, from its lowest addressed byte to one
// past its highest: a negative stride reaches below the first element.
ViewByteSpan fillByteSpan(const Tensor &tensor) {
  const std::optional<ViewByteSpan> span = viewByteSpan(tensor);
  if (!span)
    trap("view reaches past 64 bits when filling tensor");
  return *span;
}

// Whether every offset and stride of the view is a whole number of N-byte
// elements.
bool inWholeElements(const Tensor &tensor, std::int64_t width) {
  if (tensor.offset % width != 0)
    return false;
  for (std::int64_t d = 0; d < tensor.rank; ++d)
    if (tensor.strides[d] % width != 0)
      return false;
  return true;
}

// Element by element, src in row-major order, as raw bytes of N. Typed:
// both views step by whole elements, which are moved as elements (at byte
// offsets, a column of a large matrix took 1.15-1.24x as long), at
// positions counted in elements; otherwise the elements are copied at byte
// offsets, as strides and offsets of an alignment-1 type need not be
// multiples of its width.
template <std::size_t N, bool Typed>
void fillElementsIn(Tensor &dst, const Tensor &src, ude::ArrayRef<long> begin, ude::ArrayRef<long> step) {
  using Element = OpaqueType<N>;
  // The unit of every position and stride below: each stride is divided
  // once here, never an offset per element.
  constexpr std::int64_t unit = Typed ? static_cast<std::int64_t>(N) : 1;
  char *const outBytes = static_cast<char *>(dst.storage->data) + dst.offset;
  const char *const inBytes = static_cast<const char *>(src.storage->data) + src.offset;
  // One element from position from of src's first to position to of dst's.
  const auto copy = [outBytes, inBytes](std::int64_t to, std::int64_t from) {
    if constexpr (Typed)
      reinterpret_cast<Element *>(outBytes)[to] = reinterpret_cast<const Element *>(inBytes)[from];
    else
      std::memcpy(outBytes + to, inBytes + from, N);
  };
  const std::int64_t rank = src.rank;
  if (rank == 0) {
    copy(0, 0);
    return;
  }
  const std::int64_t outerRank = rank >= 2 ? rank - 2 : 0;
  const ude::ArrayRef<long> outerShape(src.shape, static_cast<std::size_t>(outerRank));
  // None when the source has no elements, whatever its outer extents.
  const std::int64_t outerCount = outerWalkCount(src.getShape(), static_cast<std::size_t>(outerRank));
  if (outerCount <= 0)
    return;
  // The extents and steps in locals: the stores go through a pointer that
  // may alias the tensors' fields, which the loops would otherwise reload
  // after every element (a column in the cache took 1.5-2x as long). An
  // axis of one position takes no step, whatever its box step.
  std::array<std::int64_t, Tensor::maxRank> extent{};
  std::array<std::int64_t, Tensor::maxRank> srcStep{};
  std::array<std::int64_t, Tensor::maxRank> dstFirst{};
  std::array<std::int64_t, Tensor::maxRank> dstStep{};
  for (std::size_t d = 0; d < static_cast<std::size_t>(rank); ++d) {
    const std::int64_t dstStride = dst.strides[d] / unit;
    extent[d] = src.shape[d];
    srcStep[d] = src.strides[d] / unit;
    dstFirst[d] = begin[d] * dstStride;
    dstStep[d] = extent[d] > 1 ? step[d] * dstStride : 0;
  }
  // A line of count elements from the given first positions. Products, not
  // running sums: no position past the last element is formed.
  const auto line = [&copy](std::int64_t count, std::int64_t to, std::int64_t toStep, std::int64_t from,
                            std::int64_t fromStep) {
    for (std::int64_t i = 0; i < count; ++i)
      copy(to + i * toStep, from + i * fromStep);
  };
  // The outer coordinate counted up in place: nothing is allocated once the
  // first element is written, so that no failure leaves dst half filled.
  std::array<std::int64_t, Tensor::maxRank> coord{};
  for (std::int64_t index = 0; index < outerCount; ++index) {
    if (index > 0)
      for (std::size_t d = static_cast<std::size_t>(outerRank); d-- > 0;) {
        if (++coord[d] < outerShape[d])
          break;
        coord[d] = 0;
      }
    std::int64_t srcBase = 0;
    std::int64_t dstBase = 0;
    for (std::size_t d = 0; d < static_cast<std::size_t>(outerRank); ++d) {
      srcBase += coord[d] * srcStep[d];
      dstBase += dstFirst[d] + coord[d] * dstStep[d];
    }
    if (rank == 1) {
      line(extent[0], dstBase + dstFirst[0], dstStep[0], srcBase, srcStep[0]);
      continue;
    }
    const std::size_t row = static_cast<std::size_t>(rank - 2);
    const std::size_t column = static_cast<std::size_t>(rank - 1);
    const std::int64_t rows = extent[row];
    const std::int64_t columns = extent[column];
    const std::int64_t dstColumnFirst = dstFirst[column];
    const std::int64_t dstColumnStep = dstStep[column];
    const std::int64_t srcColumnStep = srcStep[column];
    const std::int64_t srcRowStep = srcStep[row];
    const std::int64_t dstRowStep = dstStep[row];
    const std::int64_t dstFirstRow = dstBase + dstFirst[row] + dstColumnFirst;
    for (std::int64_t i = 0; i < rows; ++i)
      line(columns, dstFirstRow + i * dstRowStep, dstColumnStep, srcBase + i * srcRowStep, srcColumnStep);
  }
}

template <std::size_t N>
void fillElements(Tensor &dst, const Tensor &src, ude::ArrayRef<long> begin, ude::ArrayRef<long> step) {
  constexpr auto width = static_cast<std::int64_t>(N);
  if (inWholeElements(dst, width) && inWholeElements(src, width))
    fillElementsIn<N, true>(dst, src, begin, step);
  else
    fillElementsIn<N, false>(dst, src, begin, step);
}

} // namespace

Tensor Tensor::crop(ude::ArrayRef<long> boxShape, ude::ArrayRef<long> begin, ude::ArrayRef<long> step) const {
  requireRankOfATensor(*this, "cropping tensor");
  BoxArray zeros;
  BoxArray ones;
  const ude::ArrayRef<long> first = beginOrZeros(begin, rank, zeros);
  const ude::ArrayRef<long> steps = stepOrOnes(step, rank, ones);
  // Short box arrays would be read past their ends.
  if (first.size() < static_cast<std::size_t>(rank) || steps.size() < boxShape.size())
    trap("box arrays shorter than the tensor's rank when cropping tensor");
  const std::size_t checked =
      std::min({boxShape.size(), first.size(), steps.size(), static_cast<std::size_t>(rank)});
  for (std::size_t d = 0; d < checked; ++d) {
    const long count = boxShape[d];
    // The exclusive end may lie past the size while the last element does not.
    const std::optional<long> end = boxCoordinate(first[d], steps[d], count);
    const std::optional<long> last = boxCoordinate(first[d], steps[d], checkedSubtract(count, 1));
    const bool endPast = end ? *end > shape[d] : steps[d] > 0;
    if (!last || (endPast && *last >= shape[d]))
      trap("illegal exclusive end when cropping tensor");
    // A box reaching below coordinate 0 would address bytes before the view.
    if (count >= 1 && std::min(first[d], *last) < 0)
      trap("illegal begin when cropping tensor");
  }
  std::optional<std::int64_t> viewOffset = offset;
  for (std::int64_t d = 0; d < rank && viewOffset; ++d) {
    const std::optional<std::int64_t> step = checkedMultiply(first[d], strides[d]);
    viewOffset = step ? checkedAdd(*viewOffset, *step) : std::nullopt;
  }
  // A box of more extents than a tensor holds stops in the constructor below.
  if (boxShape.size() > static_cast<std::size_t>(maxRank))
    return Tensor(boxShape, boxShape, type, offset, storage);
  std::array<long, maxRank> viewStrides{};
  for (std::size_t d = 0; d < boxShape.size() && viewOffset; ++d) {
    const std::optional<long> stride = checkedMultiply(d < static_cast<std::size_t>(maxRank) ? strides[d] : 0, steps[d]);
    if (!stride)
      viewOffset = std::nullopt;
    else
      viewStrides[d] = *stride;
  }
  if (!viewOffset)
    trap("illegal exclusive end when cropping tensor");
  return Tensor(boxShape, ude::ArrayRef<long>(viewStrides.data(), boxShape.size()), type, *viewOffset, storage);
}

void Tensor::fill(const Tensor &src, ude::ArrayRef<long> begin, ude::ArrayRef<long> step) {
  const std::int64_t width = src.getElementByteWidth();
  // Elements of another width would be written past this tensor's bytes.
  if (getElementByteWidth() != width)
    trap("element widths differ when filling tensor");
  // A rank past the fixed arrays would read past them; a view with data
  // that reaches past its Storage's bytes would be copied from or to bytes
  // it does not own. One span test a tensor, before any element is touched.
  requireRankOfATensor(*this, "filling tensor");
  requireRankOfATensor(src, "filling tensor");
  if (src.rank > rank)
    trap("source's rank exceeds the tensor's when filling tensor");
  requireViewFitsStorage(*this, "filling tensor");
  requireViewFitsStorage(src, "filling tensor");
  const bool wholeBox = std::all_of(begin.begin(), begin.end(), [](long b) { return b == 0; }) &&
                        std::all_of(step.begin(), step.end(), [](long s) { return s == 1; });
  if (rank == src.rank && getShape() == src.getShape() && wholeBox && isContiguous(0) && src.isContiguous(0)) {
    // A width no kernel moves stops here as on the strided path.
    dispatchOpaqueWidth(width, [](auto) {});
    if (!src.hasData())
      return;
    if (!hasData())
      trap("end position out of bound when filling tensor");
    // Both packed, of one shape, each fitted to its Storage above: the
    // elements are the bytes from each first element on. memmove: a packed
    // source that overlaps this tensor is still copied as it was before.
    const std::optional<std::int64_t> count = checkedElementCount(*this);
    const std::optional<std::int64_t> bytes = count ? checkedMultiply(*count, width) : std::nullopt;
    if (!bytes)
      trap("view reaches past 64 bits when filling tensor");
    std::memmove(static_cast<char *>(storage->data) + offset, static_cast<const char *>(src.storage->data) + src.offset,
                 static_cast<std::size_t>(*bytes));
    return;
  }
  // A caller that writes several destinations one after another takes its
  // allocations before the first write; fill takes none.
  BoxArray zeros;
  BoxArray ones;
  const ude::ArrayRef<long> first = beginOrZeros(begin, rank, zeros);
  const ude::ArrayRef<long> steps = stepOrOnes(step, rank, ones);
  if (first.size() < static_cast<std::size_t>(src.rank) || steps.size() < static_cast<std::size_t>(src.rank))
    trap("box arrays shorter than the source's rank when filling tensor");
  const std::size_t checked = std::min({static_cast<std::size_t>(rank), first.size(), steps.size(),
                                        static_cast<std::size_t>(src.rank)});
  for (std::size_t d = 0; d < checked; ++d) {
    const long count = src.shape[d];
    const std::optional<long> last = boxCoordinate(first[d], steps[d], checkedSubtract(count, 1));
    if (!last || *last >= shape[d])
      trap("end position out of bound when filling tensor");
    // The upper test alone would let a negative begin or step write before
    // this tensor's first element.
    if (count >= 1 && std::min(first[d], *last) < 0)
      trap("end position out of bound when filling tensor");
  }
  if (!src.hasData())
    return;
  if (!hasData())
    trap("end position out of bound when filling tensor");
  // By address, not by Storage object: two host descriptors of one buffer
  // get a Storage each. Ranges that only touch count as meeting for views of
  // one Storage object alone: views of two that touch share no byte, however
  // the host laid out their Storages.
  const auto ownFirst = reinterpret_cast<std::uintptr_t>(storage->data);
  const auto sourceFirst = reinterpret_cast<std::uintptr_t>(src.storage->data);
  const bool storagesApart =
      ownFirst == 0 || sourceFirst == 0 ||
      (sourceFirst >= ownFirst ? sourceFirst - ownFirst > storage->size : ownFirst - sourceFirst > src.storage->size);
  if (!storagesApart) {
    const Tensor boxView = crop(src.getShape(), first, steps);
    const ViewByteSpan box = fillByteSpan(boxView);
    const ViewByteSpan source = fillByteSpan(src);
    const __int128 boxBegin = static_cast<__int128>(ownFirst) + box.begin;
    const __int128 boxEnd = static_cast<__int128>(ownFirst) + box.end;
    const __int128 sourceBegin = static_cast<__int128>(sourceFirst) + source.begin;
    const __int128 sourceEnd = static_cast<__int128>(sourceFirst) + source.end;
    const __int128 meetBegin = std::max(boxBegin, sourceBegin);
    const __int128 meetEnd = std::min(boxEnd, sourceEnd);
    // Interleaved views whose strides keep their bytes apart (a column and
    // the next of one matrix) are copied as they are.
    if ((meetBegin < meetEnd || (storage == src.storage && meetBegin == meetEnd)) &&
        !stridesKeepBytesApart(boxView, src))
      trap("overlapped fill may cause conflict");
  }
  dispatchOpaqueWidth(width, [&](auto size) { fillElements<decltype(size)::value>(*this, src, first, steps); });
}

Tensor Tensor::expandZeros(ude::ArrayRef<long> largeTensorShape) const {
  // Before the enlargement is allocated: its width comes from the record.
  requireReadableElements(*this, "expanding tensor");
  const std::size_t checked = std::min(largeTensorShape.size(), static_cast<std::size_t>(rank));
  for (std::size_t d = 0; d < checked; ++d)
    if (largeTensorShape[d] < shape[d])
      trap("invalid largeTensorShape\n");
  if (largeTensorShape == getShape())
    return *this;
  Tensor result = allocateContiguousTensor(largeTensorShape, type);
  const std::int64_t extent = getContiguousByteExtent(largeTensorShape, getElementByteWidth());
  if (extent > 0)
    std::memset(result.storage->data, 0, static_cast<std::size_t>(extent));
  result.fill(*this, {}, {});
  return result;
}

} // namespace kxtl
