#pragma once

#include <cstdint>
#include <ostream>

#include <fmt/ostream.h>

#include "kxtl/export.h"
#include "ude/array_ref.h"

namespace kxtl {

class Tensor;

// byte width << 16 | kind << 8 | identifier; kind 0 float, 1 signed integer,
// 2 unsigned integer or boolean, 3 opaque. Held in a 64-bit field.
enum class ElementType : std::uint64_t {
  cf8 = 0x10001,
  f16 = 0x20002,
  f32 = 0x40003,
  f64 = 0x80004,
  vbf16 = 0x20005,
  vf32 = 0x40006,
  tf32 = 0x40007,
  si4x2 = 0x10101,
  si8 = 0x10102,
  si16 = 0x20103,
  si32 = 0x40104,
  si64 = 0x80105,
  ui8 = 0x10201,
  ui16 = 0x20202,
  ui32 = 0x40203,
  ui64 = 0x80204,
  bool8 = 0x10205,
  opaque8 = 0x103C8,
  opaque16 = 0x203C8,
  opaque32 = 0x403C8,
  opaque64 = 0x803C8,
  opaque128 = 0x1003C8,
  opaque256 = 0x2003C8,
  opaque512 = 0x4003C8,
  opaque1024 = 0x8003C8,
  opaque2048 = 0x10003C8,
  invalid = 0xFFFFFFFF,
};

enum class ElementKind : std::uint64_t { floating = 0, signedInteger = 1, unsignedInteger = 2, opaque = 3 };

constexpr std::uint64_t getElementTypeCode(ElementType type) { return static_cast<std::uint64_t>(type); }

// The element's byte width: the code shifted right by 16.
constexpr std::int64_t getElementByteWidth(ElementType type) {
  return static_cast<std::int64_t>(getElementTypeCode(type) >> 16);
}

constexpr ElementKind getElementKind(ElementType type) {
  return static_cast<ElementKind>((getElementTypeCode(type) >> 8) & 3);
}

constexpr bool isFloatType(ElementType type) {
  return type != ElementType::invalid && getElementKind(type) == ElementKind::floating;
}
constexpr bool isOpaqueType(ElementType type) {
  return type != ElementType::invalid && getElementKind(type) == ElementKind::opaque;
}
constexpr bool isIntegerType(ElementType type) {
  return type != ElementType::invalid && (getElementKind(type) == ElementKind::signedInteger ||
                                          getElementKind(type) == ElementKind::unsignedInteger);
}

// The alignment of the C type the kernels load an element of the type as:
// half for f16 and vbf16, float or a 32-bit integer for the 4-byte types,
// double or a 64-bit integer for the 8-byte ones; 1 for the byte types, the
// packed si4x2 and the opaque types (moved as byte arrays) and for a code
// outside the table.
constexpr std::int64_t getElementAlignment(ElementType type) {
  if (type == ElementType::invalid || isOpaqueType(type))
    return 1;
  switch (getElementByteWidth(type)) {
  case 2: return 2;
  case 4: return 4;
  case 8: return 8;
  default: return 1;
  }
}

// The opaque type of a byte width (opaque8 for 1 byte ... opaque2048 for 256).
constexpr ElementType getOpaqueElementType(std::int64_t byteWidth) {
  return static_cast<ElementType>((static_cast<std::uint64_t>(byteWidth) << 16) | 0x3C8);
}

// The printed name of a type: "invalid" for the invalid code, "unreachable"
// for a code outside the table.
const char *getElementTypeName(ElementType type);

// Stops the process with "unknown element type: " and the type's name.
[[noreturn]] void trapUnknownElementType(ElementType type);

// Stops the process with "no opaque type for byte size <width>".
[[noreturn]] void trapNoOpaqueType(std::int64_t byteWidth);

// Shape and element type of a tensor without data.
struct KXTL_EXPORT TensorType {
  std::int64_t rank = 0;
  std::int64_t shape[11] = {};
  ElementType type = ElementType::invalid;

  TensorType() = default;
  TensorType(ude::ArrayRef<long> shape, ElementType type);
};

KXTL_EXPORT std::ostream &operator<<(std::ostream &stream, const TensorType &type);

ElementType getWidestElementType(ude::ArrayRef<ElementType> types);
ElementType promoteElementTypes(ElementType a, ElementType b);
ElementType promoteTensorTypes(const Tensor &lhs, const Tensor &rhs);

} // namespace kxtl

template <>
struct fmt::formatter<kxtl::TensorType> : fmt::ostream_formatter {};
