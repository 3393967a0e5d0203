#pragma once

// What the data-path codecs of both generations share: refusal texts, the
// storage test before a tensor is addressed, little-endian fields and value
// lists for trace lines.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../conv/unit_common.h"
#include "kxtl/element_count.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"

namespace kxtl::m25::codec {

using detail::copyTracePoint;

inline LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

// Element count of a tensor (1 for rank 0, 0 with an extent below 1); no
// value when it does not fit in 64 bits.
inline std::optional<std::int64_t> elementsOf(const Tensor &tensor) { return checkedElementCount(tensor); }

// Whether every element the view addresses lies in its storage; a view
// without elements needs none.
inline bool isStored(const Tensor &tensor) {
  const std::optional<std::int64_t> count = elementsOf(tensor);
  if (count && *count == 0)
    return true;
  return count && tensor.hasData() && tensor.storage->data != nullptr && viewFitsStorage(tensor);
}

// "<name> has no storage for its elements", or success.
inline LogicalResult requireStored(const Tensor &tensor, const char *name) {
  if (isStored(tensor))
    return LogicalResult::success();
  return LogicalResult::failure(std::string(name) + " has no storage for its elements");
}

// requireStored of each (tensor, name) in turn; the first refusal.
inline LogicalResult requireAllStored(std::initializer_list<std::pair<const Tensor *, const char *>> tensors) {
  for (const auto &[tensor, name] : tensors)
    if (LogicalResult stored = requireStored(*tensor, name); stored.failed())
      return stored;
  return LogicalResult::success();
}

// A count tensor with a stored first element: ui32 or si64 when wide,
// else any 32-bit type.
inline LogicalResult checkCountTensor(const Tensor &count, const char *name, bool wide) {
  const bool typed = wide ? count.type == ElementType::ui32 || count.type == ElementType::si64
                          : count.type != ElementType::invalid && count.getElementByteWidth() == 4;
  if (!typed)
    return unknownElementType(count.type);
  if (elementsOf(count).value_or(0) < 1 || !isStored(count))
    return LogicalResult::failure(std::string(name) + " has no storage for its elements");
  return LogicalResult::success();
}

// The count into the first element: 64 bits for si64, else 32.
inline void storeCount(const Tensor &count, std::int64_t value) {
  if (count.type == ElementType::si64)
    count.getMutableData<std::int64_t>()[0] = value;
  else
    count.getMutableData<std::uint32_t>()[0] = static_cast<std::uint32_t>(value);
}

// The first byte of the element at coordinate zero of a stored view.
inline unsigned char *bytesOf(const Tensor &tensor) {
  return static_cast<unsigned char *>(tensor.storage->data) + tensor.offset;
}

inline std::uint32_t loadLittle32(const unsigned char *bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline void storeLittle32(unsigned char *bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// "[a,b,...]" of integer values, as the trace lines print value lists.
template <typename T>
std::string formatValues(const T *values, std::int64_t count) {
  // Only the first ten are printed; an eleventh makes the ",..." appear.
  std::vector<long> numbers(values, values + (count < 11 ? count : 11));
  return formatDims(numbers);
}

// Dispatch on the data width: si8 data in bytes, si16 data in 16-bit words;
// false for any other type.
template <typename Visit>
bool visitDataType(ElementType type, Visit &&visit) {
  if (type == ElementType::si8)
    return visit.template operator()<std::int8_t>(), true;
  if (type == ElementType::si16)
    return visit.template operator()<std::int16_t>(), true;
  return false;
}

} // namespace kxtl::m25::codec
