#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>

#include <fmt/ostream.h>

#include "kxtl/element_type.h"
#include "kxtl/export.h"
#include "kxtl/half.h"
#include "kxtl/opaque_type.h"
#include "kxtl/storage.h"
#include "kxtl/tensor_ref.h"
#include "ude/array_ref.h"

namespace kxtl {

// A strided view of up to 11 dimensions over a shared byte buffer. Copies
// are further views of the same bytes; strides are in bytes.
class KXTL_EXPORT Tensor {
public:
  static constexpr std::int64_t maxRank = 11;

  std::int64_t rank = 0;
  std::int64_t shape[maxRank] = {};
  std::int64_t strides[maxRank] = {};
  ElementType type = ElementType::invalid;
  // Byte position of the element at coordinate zero within the storage.
  std::int64_t offset = 0;
  std::shared_ptr<Storage> storage;

  Tensor() = default;
  // Rank is the shape's length; as many strides are read. The storage
  // handle is moved in.
  Tensor(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, ElementType type, std::int64_t offset,
         std::shared_ptr<Storage> storage);

  // A rank past the fixed arrays stops with "rank out of range when reading
  // tensor extents" before they are read.
  ude::ArrayRef<long> getShape() const { return {shape, arraysOfRank()}; }
  ude::ArrayRef<long> getStrides() const { return {strides, arraysOfRank()}; }
  std::int64_t getElementByteWidth() const { return kxtl::getElementByteWidth(type); }

  // A storage holding bytes (storageHasBytes), a valid type and no
  // dimension below 1.
  bool hasData() const;

  // Views: no element is copied, the storage is shared.
  Tensor getSubTensor(ude::ArrayRef<long> prefix) const;
  Tensor getSubTensor(long index) const;
  Tensor getSubTensor(long index0, long index1) const;
  Tensor permute(ude::ArrayRef<long> permutation) const;
  Tensor unsqueeze(long axis) const;

  // Densely packed from fromDim inward (negative counts from the end),
  // size-1 dimensions ignored; the byte offset plays no part.
  bool isContiguous(std::int64_t fromDim = 0) const;
  bool isScalar() const { return rank == 0; }
  // Whether different coordinates of the view reach the same element.
  bool isOverlapped() const;
  // Whether the bytes from this view's lowest to its highest element may
  // meet other's: both have data over storage with a buffer and their
  // address ranges intersect. Views whose reach does not fit in 64 bits
  // are not compared. Interleaved views count as meeting.
  bool mayShareBytes(const Tensor &other) const;
  // Whether some byte of this view may be a byte of other's
  // (kxtl::compareBytes, kxtl/byte_sharing.h): views whose strides keep
  // them apart are apart at any size; others of up to 2^20 elements
  // together are compared byte for byte; larger ones, or a comparison that
  // finds no memory, meet when mayShareBytes says so.
  bool sharesBytes(const Tensor &other) const noexcept;

  // The typed span from the first to the last viewed element; {null, 0}
  // without data. T is the caller's choice after dispatching on the type.
  // A rank past the fixed arrays, or a view (or a span of T) past its
  // Storage's bytes, stops with a message before any element is reached
  // ("view does not fit its storage when reading tensor data").
  // A first element off T's alignment stops with a message too ("tensor
  // data off the alignment of its element type when reading tensor data").
  // T may be of the element's width and another kind: kernels read elements
  // that way.
  template <typename T>
  ude::ArrayRef<T> getData() const {
    auto span = getMutableData<T>();
    // Parentheses: braces would take the pair as an initializer list for an
    // element type constructible from a pointer (UBool), a span of a
    // temporary.
    return ude::ArrayRef<T>(span.data(), span.size());
  }
  template <typename T>
  ude::MutableArrayRef<T> getMutableData() const {
    // A view of rank 0 or 1 of elements of T's width, each a width after the
    // last, the common small call, is answered here; any other out of line.
    const std::int64_t width = getElementByteWidth();
    if (static_cast<std::uint64_t>(rank) <= 1 && width == static_cast<std::int64_t>(sizeof(T)) && storage != nullptr &&
        storage->data != nullptr && type != ElementType::invalid) {
      const std::int64_t count = rank == 0 ? 1 : shape[0];
      std::int64_t bytes = 0;
      std::int64_t end = 0;
      if (count >= 1 && (count == 1 || strides[0] == width) && offset >= 0 &&
          !__builtin_mul_overflow(count, width, &bytes) && !__builtin_add_overflow(offset, bytes, &end) &&
          static_cast<std::uint64_t>(end) <= storage->size &&
          (reinterpret_cast<std::uintptr_t>(storage->data) + static_cast<std::uint64_t>(offset)) % alignof(T) == 0)
        return {reinterpret_cast<T *>(static_cast<char *>(storage->data) + offset), static_cast<std::size_t>(count)};
    }
    const DataSpan span = dataSpan(sizeof(T));
    // The offset counts bytes: an element of an alignment-1 type may start
    // at any byte, not only at a multiple of its width; one of a wider
    // alignment may not.
    if (reinterpret_cast<std::uintptr_t>(span.first) % alignof(T) != 0) [[unlikely]]
      stopForAlignment(alignof(T));
    return {reinterpret_cast<T *>(span.first), static_cast<std::size_t>(span.count)};
  }

  // Typed references to the trailing dimensions at a coordinate prefix. The
  // view is fitted to its Storage as getData fits it, and each index of the
  // prefix must lie inside its extent ("reference prefix outside the shape
  // when reading tensor data"), and the prefix may not pass the rank. Rank
  // may not pass the trailing dimensions, and a Contiguous reference, which
  // indexes its last dimension by elements, needs that dimension and every
  // one after it packed in elements of T. T must be of the element type's
  // width, and every stride of an extent past 1 a whole number of its
  // elements, or a reference would land between elements. Each stops with
  // a message before anything is handed out.
  template <typename T, int Rank, bool Contiguous>
  TensorRef<T, Rank, Contiguous> getRef(ude::ArrayRef<long> prefix = {}) const & {
    auto [elements, extent] = referencePlacement(prefix);
    const T *data = getData<T>().data();
    requireReferenceElements(sizeof(T));
    const std::size_t covered = prefixCovered(prefix);
    requireReferenceFits(covered, Rank, Contiguous, sizeof(T));
    return TensorRef<T, Rank, Contiguous>(
        ude::ArrayRef<T>(detail::advanceElements(data, elements), static_cast<std::size_t>(extent)),
        ude::ArrayRef<long>(shape + covered, static_cast<std::size_t>(rank) - covered),
        ude::ArrayRef<long>(strides + covered, static_cast<std::size_t>(rank) - covered));
  }
  template <typename T, int Rank, bool Contiguous>
  MutableTensorRef<T, Rank, Contiguous> getMutableRef(ude::ArrayRef<long> prefix = {}) const & {
    auto [elements, extent] = referencePlacement(prefix);
    T *data = getMutableData<T>().data();
    requireReferenceElements(sizeof(T));
    const std::size_t covered = prefixCovered(prefix);
    requireReferenceFits(covered, Rank, Contiguous, sizeof(T));
    return MutableTensorRef<T, Rank, Contiguous>(
        ude::MutableArrayRef<T>(detail::advanceElements(data, elements), static_cast<std::size_t>(extent)),
        ude::ArrayRef<long>(shape + covered, static_cast<std::size_t>(rank) - covered),
        ude::ArrayRef<long>(strides + covered, static_cast<std::size_t>(rank) - covered));
  }

  // A reference points into this record's shape and strides: one taken from
  // a temporary would dangle at the end of the statement.
  template <typename T, int Rank, bool Contiguous>
  TensorRef<T, Rank, Contiguous> getRef(ude::ArrayRef<long> prefix = {}) const && = delete;
  template <typename T, int Rank, bool Contiguous>
  MutableTensorRef<T, Rank, Contiguous> getMutableRef(ude::ArrayRef<long> prefix = {}) const && = delete;

  // A new packed tensor of shape with every element set to value; T is one
  // of signed char, unsigned char, short and unsigned short. A failed
  // allocation leaves the result without storage.
  template <typename T>
  static Tensor full(ude::ArrayRef<long> shape, T value);

  // The flat buffer: magic 0xFADE, type, rank, shape, packed elements. The
  // buffer is allocated with new[]; the caller deletes it with delete[].
  std::pair<char *, std::size_t> serialize() const;
  // Reads a buffer of serialize(); copy false views the payload in place.
  static Tensor deserialize(ude::ArrayRef<char> bytes, bool copy);

  // A packed tensor of another element type (the view itself for its own type).
  Tensor cast(ElementType target) const;

  // Regions: a view of a box, a copy into a box, a zero-padded enlargement.
  Tensor crop(ude::ArrayRef<long> boxShape, ude::ArrayRef<long> begin, ude::ArrayRef<long> step) const;
  void fill(const Tensor &src, ude::ArrayRef<long> begin, ude::ArrayRef<long> step);
  Tensor expandZeros(ude::ArrayRef<long> largeTensorShape) const;

  // Same type, same shape and bit-identical elements, whatever the layouts.
  static bool equal(const Tensor &lhs, const Tensor &rhs);
  // The bytes viewed as another element type, the innermost dimension rescaled.
  Tensor reinterpret(ElementType newType) const;

private:
  // The first viewed element and the count getMutableData gives: {null, 0}
  // without data (no Storage bytes, the invalid type, an extent below 1, a
  // code of width 0); a rank past the arrays, or a view or a span of
  // elementSize-byte elements past the Storage's bytes, stops with a message.
  struct DataSpan {
    char *first;
    std::int64_t count;
  };
  DataSpan dataSpan(std::size_t elementSize) const;
  // The rank as the arrays' length; a rank past them stops with a message.
  std::size_t arraysOfRank() const {
    if (static_cast<std::uint64_t>(rank) > static_cast<std::uint64_t>(maxRank)) [[unlikely]]
      stopForRank("reading tensor extents");
    return static_cast<std::size_t>(rank);
  }
  [[noreturn]] static void stopForRank(const char *doing);
  [[noreturn]] static void stopForAlignment(std::size_t alignment);
  // A reference of elementSize-byte elements over a view of another width,
  // or over a stride that is not a whole number of its elements.
  [[noreturn]] void stopForReferenceElements(std::size_t elementSize) const;
  // A prefix longer than the rank, or an index outside its extent, stops
  // with a message.
  void requirePrefixInShape(ude::ArrayRef<long> prefix) const;
  // A reference of referenceRank dimensions from covered on: past the rank,
  // or contiguous over dimensions from its last one to the view's last not
  // packed in elementSize-byte steps, stops with a message.
  void requireReferenceFits(std::size_t covered, std::size_t referenceRank, bool contiguous,
                            std::size_t elementSize) const;
  // Elements of the view's own width, each stride of an extent past 1 a
  // whole number of them (after the rank and the placement were checked);
  // a view of the invalid type has none to reach.
  void requireReferenceElements(std::size_t elementSize) const {
    const std::int64_t width = getElementByteWidth();
    if (width <= 0)
      return;
    if (width != static_cast<std::int64_t>(elementSize)) [[unlikely]]
      stopForReferenceElements(elementSize);
    for (std::int64_t i = 0; i < rank; ++i)
      if (shape[i] > 1 && strides[i] % static_cast<std::int64_t>(elementSize) != 0) [[unlikely]]
        stopForReferenceElements(elementSize);
  }
  std::size_t prefixCovered(ude::ArrayRef<long> prefix) const {
    return prefix.size() < static_cast<std::size_t>(rank) ? prefix.size() : static_cast<std::size_t>(rank);
  }
  // Elements from the span's first element to the prefix, and the extent of
  // the trailing dimensions, in elements of the tensor's width.
  std::pair<std::int64_t, std::int64_t> referencePlacement(ude::ArrayRef<long> prefix) const {
    // The rank before any array is read; a prefix's indices inside the shape.
    if (static_cast<std::uint64_t>(rank) > static_cast<std::uint64_t>(maxRank)) [[unlikely]]
      stopForRank("reading tensor data");
    if (!prefix.empty())
      requirePrefixInShape(prefix);
    const std::int64_t width = getElementByteWidth();
    if (width <= 0)
      return {0, 0};
    const std::size_t covered = prefixCovered(prefix);
    std::int64_t prefixBytes = 0;
    for (std::size_t i = 0; i < covered; ++i) {
      std::int64_t term = 0;
      // A prefix past 64 bits addresses nothing: an empty reference.
      if (__builtin_mul_overflow(prefix[i], strides[i], &term) ||
          __builtin_add_overflow(prefixBytes, term, &prefixBytes))
        return {0, 0};
    }
    const std::int64_t extent =
        prefix.size() < static_cast<std::size_t>(rank) ? elementsFrom(static_cast<std::int64_t>(covered), width) : 1;
    return {prefixBytes / width, extent};
  }
  // Elements from the first to the last viewed element of the dimensions
  // from first on: (width + sum of (size - 1) * stride) / width. Negative
  // strides can drive it below zero and an extent of INT64_MIN or a huge
  // stride past 64 bits: both give 0, never a wrapped count.
  std::int64_t elementsFrom(std::int64_t first, std::int64_t width) const {
    std::int64_t extent = width;
    for (std::int64_t i = first; i < rank; ++i) {
      std::int64_t steps = 0;
      std::int64_t reach = 0;
      if (__builtin_sub_overflow(shape[i], std::int64_t{1}, &steps) ||
          __builtin_mul_overflow(strides[i], steps, &reach) || __builtin_add_overflow(extent, reach, &extent))
        return 0;
    }
    const std::int64_t count = extent / width;
    return count < 0 ? 0 : count;
  }
};

// The first value below 1, or last.
KXTL_EXPORT const long *findNonPositiveDim(const long *first, const long *last);
KXTL_EXPORT const long *findNonPositiveDim(ude::ArrayRef<long> shape);

// The view with dimension dim removed, fixed at index (both may be negative).
KXTL_EXPORT Tensor getSubTensorAlongDim(const Tensor &tensor, long dim, long index);
// The view broadcast to target up to lastDim; dimensions after it unchanged.
KXTL_EXPORT Tensor broadcastView(const Tensor &tensor, ude::ArrayRef<long> target, long lastDim);

// "Tensor<type,sizes,strides>", sizes and strides joined by "x".
KXTL_EXPORT std::ostream &operator<<(std::ostream &stream, const Tensor &tensor);

// Whether the tensor's storage holds bytes to read or write: a Storage
// object without a buffer (a byte count of 0) holds none, as no storage.
inline bool storageHasBytes(const Tensor &tensor) {
  return tensor.storage != nullptr && tensor.storage->data != nullptr;
}

} // namespace kxtl

template <> struct fmt::formatter<kxtl::Tensor> : fmt::ostream_formatter {};
