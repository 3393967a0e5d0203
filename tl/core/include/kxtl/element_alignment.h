#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/element_type.h"

namespace kxtl {

// Why a host's view cannot be loaded as its element type: its data address
// or the stride of a dimension with more than one element is not a multiple
// of the type's alignment. None for a view without elements, which loads
// nothing. Every caster of typed views refuses with this text, so that no
// kernel makes a misaligned load.
inline std::optional<std::string> elementMisalignment(ElementType type, std::uintptr_t address,
                                                      const std::int64_t *shape, const std::int64_t *strides,
                                                      std::int64_t rank) {
  const std::int64_t alignment = getElementAlignment(type);
  if (alignment == 1)
    return std::nullopt;
  for (std::int64_t i = 0; i < rank; ++i)
    if (shape[i] < 1)
      return std::nullopt;
  const char *name = getElementTypeName(type);
  if (address % static_cast<std::uintptr_t>(alignment) != 0)
    return fmt::format("The tensor's data address 0x{:x} is not a multiple of {}, the alignment of its {} elements",
                       address, alignment, name);
  for (std::int64_t i = 0; i < rank; ++i)
    if (shape[i] > 1 && strides[i] % alignment != 0)
      return fmt::format("The tensor's stride {} of dimension {} is not a multiple of {}, the alignment of its {} "
                         "elements",
                         strides[i], i, alignment, name);
  return std::nullopt;
}

} // namespace kxtl
