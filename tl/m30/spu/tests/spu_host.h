#pragma once

// Host tensors of any element type for the SPU and VPU kernel tests: their
// own extent and stride arrays and buffer, seen either as a view (to call a
// CPU entry directly) or as a host descriptor (to go through a record).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_values.h"
#include "spu/Half.h"
#include "spu/Tensor.h"

namespace spuhost {

template <typename T>
struct Buffer {
  long shape[11] = {};
  long strides[11] = {};
  std::vector<T> data;
  spu::ElemType type;
  std::uint64_t rank = 0;

  // Contiguous, element strides in bytes.
  Buffer(spu::ElemType elemType, std::vector<long> extents, std::vector<T> elements)
      : data(std::move(elements)), type(elemType), rank(extents.size()) {
    long stride = sizeof(T);
    for (std::int64_t i = static_cast<std::int64_t>(rank) - 1; i >= 0; --i) {
      shape[i] = extents[i];
      strides[i] = stride;
      stride *= extents[i];
    }
  }
  spu::DynamicTensor view() { return {data.data(), type, shape, strides, rank}; }
  ude::Value value() {
    ude::Value v = host::tagged(ude::TypeTag::Tensor);
    v.payload[ude::descriptor::elementType] = static_cast<std::uint32_t>(type);
    v.payload[ude::descriptor::rank] = rank;
    v.payload[ude::descriptor::shape] = host::word(shape);
    v.payload[ude::descriptor::strides] = host::word(strides);
    v.payload[ude::descriptor::data] = host::word(data.data());
    v.payload[ude::descriptor::byteSize] = data.size() * sizeof(T);
    return v;
  }
  std::vector<long> extents() const { return std::vector<long>(shape, shape + rank); }
};

// The standard output of f, and f's result.
template <typename F>
std::string printed(F f, int &result) {
  testing::internal::CaptureStdout();
  result = f();
  return testing::internal::GetCapturedStdout();
}

inline std::string checkLine(const std::string &condition, const std::string &message) {
  return "Expected " + condition + " to be true, but got false.  " + message + " \n";
}
inline const std::string typeNotFound = "run By ElemType failed, type is not found\n";

inline std::uint32_t bitsOf(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  return bits;
}

} // namespace spuhost
