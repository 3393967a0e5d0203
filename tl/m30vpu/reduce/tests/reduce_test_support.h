#pragma once

// f16 and f32 tensors from bit patterns or values, their elements back as
// patterns, and golden trace lines.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/trace.h"

namespace kxtl::m30vpu::test {

using native::test::storageBytes;
using native::test::TracePoint;
using ET = ElementType;

inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline std::uint32_t f32Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A packed f16 or f32 tensor of the patterns (low 16 bits for f16).
inline Tensor fromBits(ET type, std::vector<long> shape, const std::vector<std::uint32_t> &bits) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (type == ET::f16) {
    auto span = tensor.getMutableData<half>();
    EXPECT_EQ(span.size(), bits.size());
    for (std::size_t i = 0; i < span.size() && i < bits.size(); ++i)
      span[i] = half::fromBits(static_cast<std::uint16_t>(bits[i]));
  } else {
    auto span = tensor.getMutableData<float>();
    EXPECT_EQ(span.size(), bits.size());
    for (std::size_t i = 0; i < span.size() && i < bits.size(); ++i)
      span[i] = std::bit_cast<float>(bits[i]);
  }
  return tensor;
}

// The same from values, exactly representable in the type.
inline Tensor fromValues(ET type, std::vector<long> shape, const std::vector<float> &values) {
  std::vector<std::uint32_t> bits;
  for (float value : values)
    bits.push_back(type == ET::f16 ? half(value).bits : f32Bits(value));
  return fromBits(type, shape, bits);
}

// The elements' patterns in row-major order, through any strides.
inline std::vector<std::uint32_t> bitsOf(const Tensor &tensor) {
  std::vector<std::uint32_t> bits;
  if (tensor.type == ET::f16)
    for (half value : kxtl::test::readElements<half>(tensor))
      bits.push_back(value.bits);
  else
    for (float value : kxtl::test::readElements<float>(tensor))
      bits.push_back(f32Bits(value));
  return bits;
}

// A tensor of the shape whose every byte is 0xAB, to show what a kernel left.
inline Tensor poisoned(ET type, std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data)
    std::memset(tensor.storage->data, 0xAB, tensor.storage->size);
  return tensor;
}

// The info lines a call writes with the trace point set, one string each.
template <typename Call>
std::vector<std::string> traceLines(std::vector<long> point, Call &&call) {
  kxtl::test::DefaultLoggerCapture capture;
  const TracePoint trace(std::move(point));
  call();
  std::vector<std::string> lines;
  std::string text = capture.text();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

} // namespace kxtl::m30vpu::test
