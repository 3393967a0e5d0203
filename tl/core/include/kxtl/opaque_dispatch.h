#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "kxtl/element_type.h"
#include "kxtl/opaque_type.h"

namespace kxtl {

// Whether elements of the byte width can be moved: 1, 2, 4, ..., 256, the
// widths of the opaque types.
constexpr bool movableElementWidth(std::int64_t byteWidth) {
  return byteWidth >= 1 && byteWidth <= 256 && (byteWidth & (byteWidth - 1)) == 0;
}

// Why elements of the type cannot be moved: "The element type code 0x30003
// has 3-byte elements, a width no kernel moves". None for a movable width and
// for the invalid code, which marks a tensor without elements.
std::optional<std::string> unmovableElementType(ElementType type);

// Calls body with std::integral_constant<std::size_t, N> for a byte width N
// among 1, 2, 4, ..., 256, resolved once per call; any other width stops the
// process with "no opaque type for byte size <width>".
template <typename Body>
decltype(auto) dispatchOpaqueWidth(std::int64_t byteWidth, Body &&body) {
  if (!movableElementWidth(byteWidth))
    trapNoOpaqueType(byteWidth);
  switch (byteWidth) {
  case 1: return body(std::integral_constant<std::size_t, 1>{});
  case 2: return body(std::integral_constant<std::size_t, 2>{});
  case 4: return body(std::integral_constant<std::size_t, 4>{});
  case 8: return body(std::integral_constant<std::size_t, 8>{});
  case 16: return body(std::integral_constant<std::size_t, 16>{});
  case 32: return body(std::integral_constant<std::size_t, 32>{});
  case 64: return body(std::integral_constant<std::size_t, 64>{});
  case 128: return body(std::integral_constant<std::size_t, 128>{});
  case 256: return body(std::integral_constant<std::size_t, 256>{});
  default: trapNoOpaqueType(byteWidth);
  }
}

} // namespace kxtl
