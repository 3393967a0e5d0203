#pragma once

// Tensors of given bit patterns and joined golden lines, for the gather and
// warp tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"

namespace aaetest {

using Lines = std::vector<std::string>;

// Each value's low bytes at the type's width, little-endian.
inline kxtl::Tensor tensorOfValues(const std::vector<long> &shape, kxtl::ElementType type,
                                   const std::vector<long> &values) {
  kxtl::Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  const std::int64_t width = kxtl::getElementByteWidth(type);
  char *bytes = tensor.getMutableData<char>().data();
  for (std::size_t i = 0; i < values.size(); ++i)
    std::memcpy(bytes + i * width, &values[i], static_cast<std::size_t>(width));
  return tensor;
}

inline Lines joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

} // namespace aaetest
