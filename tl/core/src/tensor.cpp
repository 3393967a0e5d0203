#include "kxtl/tensor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/element_count.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"
#include "record_checks.h"

namespace kxtl {

Tensor::Tensor(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, ElementType type, std::int64_t offset,
               std::shared_ptr<Storage> storage)
    : rank(static_cast<std::int64_t>(shape.size())), type(type), offset(offset), storage(std::move(storage)) {
  // The arrays hold 11 entries: a longer shape or a short stride list
  // would write or read past them.
  if (shape.size() > static_cast<std::size_t>(maxRank))
    trap("tensor rank above 11");
  if (strides.size() < shape.size())
    trap("fewer strides than dimensions in tensor");
  for (std::size_t i = 0; i < shape.size(); ++i) {
    this->shape[i] = shape[i];
    this->strides[i] = strides[i];
  }
}

void trapRankOutOfRange(const char *doing) { trap(fmt::format("rank out of range when {}", doing)); }

void requireViewFitsStorage(const Tensor &tensor, const char *doing) {
  if (tensor.hasData() && !viewFitsStorage(tensor))
    trap(fmt::format("view does not fit its storage when {}", doing));
}

void requireReadableElements(const Tensor &tensor, const char *doing) {
  requireRankOfATensor(tensor, doing);
  if (const std::optional<std::string> fault = unmovableElementType(tensor.type))
    trap(fmt::format("{}, when {}", *fault, doing));
  requireViewFitsStorage(tensor, doing);
}

void Tensor::stopForRank(const char *doing) { trapRankOutOfRange(doing); }

void Tensor::stopForAlignment(std::size_t alignment) {
  trap(fmt::format("tensor data off the {}-byte alignment of its element type when reading tensor data", alignment));
}

void Tensor::stopForReferenceElements(std::size_t elementSize) const {
  const std::int64_t width = getElementByteWidth();
  if (width != static_cast<std::int64_t>(elementSize))
    trap(fmt::format("reference of {}-byte elements over a view of {}-byte elements when reading tensor data",
                     elementSize, width));
  trap(fmt::format("reference of {}-byte elements over strides {} that are not whole elements when reading tensor "
                   "data",
                   elementSize, fmt::join(getStrides().begin(), getStrides().end(), ",")));
}

Tensor::DataSpan Tensor::dataSpan(std::size_t elementSize) const {
  requireRankOfATensor(*this, "reading tensor data");
  const std::int64_t width = getElementByteWidth();
  // No data (hasData), or a code of width 0, which is no element type.
  if (!storageHasBytes(*this) || type == ElementType::invalid || width <= 0)
    return {nullptr, 0};
  // The lowest and highest first byte of an element, and the span's count
  // of width-byte steps from the first element to the last one reached,
  // in one pass with hasData's test of the extents.
  std::int64_t low = offset;
  std::int64_t high = offset;
  std::int64_t extent = width;
  bool fits = true;
  for (std::int64_t i = 0; i < rank; ++i) {
    if (shape[i] < 1)
      return {nullptr, 0};
    std::int64_t reach = 0;
    fits = fits && !__builtin_mul_overflow(shape[i] - 1, strides[i], &reach) &&
           !__builtin_add_overflow(reach < 0 ? low : high, reach, reach < 0 ? &low : &high) &&
           !__builtin_add_overflow(extent, reach, &extent);
  }
  const std::int64_t count = extent / width < 0 ? 0 : extent / width;
  std::int64_t end = 0;
  std::int64_t spanEnd = 0;
  fits = fits && low >= 0 && !__builtin_add_overflow(high, width, &end) &&
         static_cast<std::uint64_t>(end) <= storage->size &&
         !__builtin_mul_overflow(count, static_cast<std::int64_t>(elementSize), &spanEnd) &&
         !__builtin_add_overflow(spanEnd, offset, &spanEnd) && static_cast<std::uint64_t>(spanEnd) <= storage->size;
  if (!fits)
    trap("view does not fit its storage when reading tensor data");
  return {static_cast<char *>(storage->data) + offset, count};
}

void Tensor::requirePrefixInShape(ude::ArrayRef<long> prefix) const {
  requireRankOfATensor(*this, "reading tensor data");
  // An index past the rank names no dimension: taking it as ignored would
  // hand out a reference of another coordinate than the one asked for.
  if (prefix.size() > static_cast<std::size_t>(rank))
    trap("reference prefix longer than the view's rank when reading tensor data");
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] < 0 || prefix[i] >= shape[i])
      trap("reference prefix outside the shape when reading tensor data");
}

void Tensor::requireReferenceFits(std::size_t covered, std::size_t referenceRank, bool contiguous,
                                  std::size_t elementSize) const {
  requireRankOfATensor(*this, "reading tensor data");
  const std::size_t trailing = static_cast<std::size_t>(rank) - std::min(covered, static_cast<std::size_t>(rank));
  // At a full coordinate a reference of rank 1 is the element's own, of one
  // element.
  if (trailing == 0 && referenceRank == 1)
    return;
  if (referenceRank > trailing)
    trap(fmt::format("reference of rank {} past the view's {} trailing dimensions when reading tensor data",
                     referenceRank, trailing));
  // A contiguous reference indexes its last dimension by elements, and one
  // of fewer dimensions than the trailing ones reaches those it does not
  // name through that same index: every dimension from its last one to the
  // view's last must be packed in elements of T (an extent of 1 whatever its
  // stride) for the flat index to land on the element it names. A view
  // without elements has nothing to index.
  if (!contiguous || findNonPositiveDim(shape, shape + rank) != shape + rank)
    return;
  const std::size_t first = static_cast<std::size_t>(rank) - trailing + referenceRank - 1;
  std::int64_t packed = static_cast<std::int64_t>(elementSize);
  bool past = false;
  for (std::size_t d = static_cast<std::size_t>(rank); d-- > first;) {
    if (shape[d] == 1)
      continue;
    // A packed step past 64 bits is no stride a view can have.
    if (past || strides[d] != packed)
      trap("contiguous reference of a view whose last dimension is not packed when reading tensor data");
    past = __builtin_mul_overflow(packed, shape[d], &packed);
  }
}

bool Tensor::hasData() const {
  if (!storageHasBytes(*this) || type == ElementType::invalid || rank < 0 || rank > maxRank)
    return false;
  return findNonPositiveDim(shape, shape + rank) == shape + rank;
}

const long *findNonPositiveDim(const long *first, const long *last) {
  for (; first != last; ++first)
    if (*first < 1)
      return first;
  return last;
}

const long *findNonPositiveDim(ude::ArrayRef<long> shape) { return findNonPositiveDim(shape.begin(), shape.end()); }

Tensor Tensor::getSubTensor(ude::ArrayRef<long> prefix) const {
  requireRankOfATensor(*this, "taking a sub-tensor");
  const std::int64_t count = static_cast<std::int64_t>(prefix.size()) < rank ? prefix.size() : rank;
  Tensor view;
  view.type = type;
  view.storage = storage;
  view.offset = offset;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t term = 0;
    // An offset past 64 bits (a prefix far outside the shape, or the huge
    // strides of an extent of INT64_MIN) reaches no byte: the view keeps no
    // storage and so holds no data.
    if (__builtin_mul_overflow(prefix[i], strides[i], &term) ||
        __builtin_add_overflow(view.offset, term, &view.offset)) {
      view.storage = nullptr;
      view.offset = 0;
      break;
    }
  }
  view.rank = rank - count;
  for (std::int64_t i = 0; i < view.rank; ++i) {
    view.shape[i] = shape[count + i];
    view.strides[i] = strides[count + i];
  }
  return view;
}

Tensor Tensor::getSubTensor(long index) const {
  const long prefix[] = {index};
  return getSubTensor(ude::ArrayRef<long>(prefix));
}

Tensor Tensor::getSubTensor(long index0, long index1) const {
  const long prefix[] = {index0, index1};
  return getSubTensor(ude::ArrayRef<long>(prefix));
}

Tensor getSubTensorAlongDim(const Tensor &tensor, long dim, long index) {
  requireRankOfATensor(tensor, "taking a sub-tensor");
  if (dim < 0)
    dim += tensor.rank;
  if (dim < 0 || dim >= tensor.rank)
    trap("dimension out of range when taking a sub-tensor");
  bool reachable = true;
  if (index < 0)
    reachable = !__builtin_add_overflow(index, tensor.shape[dim], &index);
  std::vector<long> shape;
  std::vector<long> strides;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (i == dim)
      continue;
    shape.push_back(tensor.shape[i]);
    strides.push_back(tensor.strides[i]);
  }
  // As getSubTensor: an offset past 64 bits reaches no byte, and the view
  // keeps no storage.
  std::int64_t term = 0;
  std::int64_t offset = 0;
  if (!reachable || __builtin_mul_overflow(index, tensor.strides[dim], &term) ||
      __builtin_add_overflow(tensor.offset, term, &offset))
    return Tensor(shape, strides, tensor.type, 0, nullptr);
  return Tensor(shape, strides, tensor.type, offset, tensor.storage);
}

Tensor Tensor::permute(ude::ArrayRef<long> permutation) const {
  requireRankOfATensor(*this, "permuting tensor");
  std::vector<long> newShape;
  std::vector<long> newStrides;
  for (long p : permutation) {
    if (p < 0)
      p += rank;
    if (p < 0 || p >= rank)
      trap("permutation entry out of range");
    newShape.push_back(shape[p]);
    newStrides.push_back(strides[p]);
  }
  return Tensor(newShape, newStrides, type, offset, storage);
}

Tensor Tensor::unsqueeze(long axis) const {
  requireRankOfATensor(*this, "unsqueezing tensor");
  if (axis < 0)
    axis += rank + 1;
  std::vector<long> newShape;
  std::vector<long> newStrides;
  for (std::int64_t i = 0; i < rank; ++i) {
    if (i == axis) {
      newShape.push_back(1);
      newStrides.push_back(0);
    }
    newShape.push_back(shape[i]);
    newStrides.push_back(strides[i]);
  }
  if (axis == rank) {
    newShape.push_back(1);
    newStrides.push_back(0);
  }
  return Tensor(newShape, newStrides, type, offset, storage);
}

Tensor broadcastView(const Tensor &tensor, ude::ArrayRef<long> target, long lastDim) {
  requireRankOfATensor(tensor, "broadcasting tensor");
  const std::int64_t lead = static_cast<std::int64_t>(target.size()) - tensor.rank;
  if (lead < 0)
    trap("broadcast target shorter than the tensor's rank");
  std::vector<long> shape;
  std::vector<long> strides;
  for (std::int64_t k = 0; k < lead; ++k) {
    shape.push_back(target[k]);
    strides.push_back(0);
  }
  if (lastDim < 0)
    lastDim += tensor.rank;
  std::int64_t j = 0;
  for (; j <= lastDim && j < tensor.rank; ++j) {
    if (target[lead + j] == tensor.shape[j]) {
      shape.push_back(tensor.shape[j]);
      strides.push_back(tensor.strides[j]);
    } else {
      shape.push_back(target[lead + j]);
      strides.push_back(0);
    }
  }
  for (; j < tensor.rank; ++j) {
    shape.push_back(tensor.shape[j]);
    strides.push_back(tensor.strides[j]);
  }
  return Tensor(shape, strides, tensor.type, tensor.offset, tensor.storage);
}

bool Tensor::isContiguous(std::int64_t fromDim) const {
  // A rank past the fixed arrays describes no layout at all.
  if (!hasRankOfATensor(*this))
    return false;
  if (fromDim < 0)
    fromDim += rank;
  // A start still before the shape examines only the dimensions it has.
  if (fromDim < 0)
    fromDim = 0;
  const std::int64_t width = getElementByteWidth();
  std::int64_t count = 1;
  std::int64_t base = width;
  for (std::int64_t i = rank - 1; i >= fromDim; --i) {
    if (shape[i] == 1)
      continue;
    // Elements past 64 bits are no contiguous block.
    const std::optional<std::int64_t> span = checkedMultiply(count, base);
    const std::optional<std::int64_t> grown = checkedMultiply(count, shape[i]);
    if (span && grown && strides[i] == *span) {
      count = *grown;
    } else if (count != 1) {
      return false;
    } else {
      count = shape[i];
      base = strides[i];
    }
  }
  return base == width;
}

} // namespace kxtl
