#pragma once

#include <cstdint>

#include "kxtl/export.h"

namespace ude {

// What a host value holds. Scalars use the element-type code of their type;
// arrays are 0x3000000 combined with their element's tag.
enum class TypeTag : std::uint64_t {
  Si4x2 = 0x10101,
  Int8 = 0x10102,
  UInt8 = 0x10201,
  Bool = 0x10205,
  Half = 0x20002,
  Int16 = 0x20103,
  UInt16 = 0x20202,
  Float = 0x40003,
  Int32 = 0x40104,
  UInt32 = 0x40203,
  Double = 0x80004,
  Int64 = 0x80105,
  UInt64 = 0x80204,
  Tensor = 0x1000400,
  Vector = 0x1000401,
  Str = 0x1000404,
  Ptr = 0x2010101,
  TensorArray = 0x3000400,
  FloatArray = 0x3040003,
  DoubleArray = 0x3080004,
  Int64Array = 0x3080105,
};

// One argument as a host passes it: the tag, then seven payload words whose
// meaning follows the tag.
//  - scalar: the value in the first word (a float in its first four bytes, a
//    bool in its first byte);
//  - Ptr: a pointer to a host object of the parameter's own type;
//  - Str and number arrays: a pointer to the first byte or element, then the
//    length in bytes;
//  - Tensor[]: a pointer to the first of a run of Values, then their count;
//  - Tensor: element-type code, rank, extents pointer, byte-strides pointer,
//    data pointer (may be null: a shape without data), data size in bytes.
struct Value {
  TypeTag tag;
  std::uint64_t payload[7];
};
static_assert(sizeof(Value) == 64);

// Payload word positions of a Tensor descriptor.
namespace descriptor {
inline constexpr int elementType = 0;
inline constexpr int rank = 1;
inline constexpr int shape = 2;
inline constexpr int strides = 3;
inline constexpr int data = 4;
inline constexpr int byteSize = 5;
} // namespace descriptor

// The tag's name in conversion messages, "Unknown" for a code without one.
// Static text: the caller neither changes nor frees it.
KXTL_EXPORT const char *getTypeTagName(TypeTag tag);
inline const char *getTypeTagName(std::uint64_t tag) { return getTypeTagName(static_cast<TypeTag>(tag)); }

} // namespace ude
