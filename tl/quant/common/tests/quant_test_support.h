#pragma once

// Tensors of the quantization kernels' tests, built from and read as plain
// numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::quant::quantTest {

using native::test::makeTensor;
using native::test::readElements;

inline long elementCount(const std::vector<long> &shape) {
  long n = 1;
  for (long d : shape)
    n *= d;
  return n;
}

inline Tensor f16Tensor(std::vector<long> shape, const std::vector<double> &values) {
  std::vector<half> halves;
  for (double v : values)
    halves.push_back(half(v));
  return makeTensor<half>(shape, ElementType::f16, halves);
}

inline Tensor f32Tensor(std::vector<long> shape, const std::vector<double> &values) {
  return makeTensor<float>(shape, ElementType::f32, std::vector<float>(values.begin(), values.end()));
}

// A tensor of the type filled with a marker value that no result takes.
template <class T> Tensor filled(ElementType type, std::vector<long> shape, T marker) {
  return makeTensor<T>(shape, type, std::vector<T>(static_cast<std::size_t>(elementCount(shape)), marker));
}

// The elements of an integer tensor widened to long, in row-major order.
inline std::vector<long> integerElements(const Tensor &tensor) {
  std::vector<long> values;
  if (tensor.type == ElementType::si8)
    for (signed char v : readElements<signed char>(tensor))
      values.push_back(v);
  else if (tensor.type == ElementType::si16)
    for (short v : readElements<short>(tensor))
      values.push_back(v);
  else
    for (int v : readElements<int>(tensor))
      values.push_back(v);
  return values;
}

// The elements of a float tensor as doubles (binary16 widened exactly).
inline std::vector<double> floatElements(const Tensor &tensor) {
  std::vector<double> values;
  if (tensor.type == ElementType::f16)
    for (half v : readElements<half>(tensor))
      values.push_back(static_cast<double>(v));
  else
    for (float v : readElements<float>(tensor))
      values.push_back(v);
  return values;
}

inline Tensor integerTensor(ElementType type, std::vector<long> shape, const std::vector<long> &values) {
  if (type == ElementType::si8)
    return makeTensor<signed char>(shape, type, std::vector<signed char>(values.begin(), values.end()));
  if (type == ElementType::si16)
    return makeTensor<short>(shape, type, std::vector<short>(values.begin(), values.end()));
  return makeTensor<int>(shape, type, std::vector<int>(values.begin(), values.end()));
}

inline Tensor floatTensor(ElementType type, std::vector<long> shape, const std::vector<double> &values) {
  return type == ElementType::f16 ? f16Tensor(shape, values) : f32Tensor(shape, values);
}

// A float tensor of the type filled with a marker value that no result takes.
inline Tensor markedFloat(ElementType type, std::vector<long> shape, double marker = -99) {
  return floatTensor(type, shape, std::vector<double>(static_cast<std::size_t>(elementCount(shape)), marker));
}

// A call that must fail, and its message.
struct Refusal {
  std::function<LogicalResult()> call;
  std::string message;
};

// Every call fails with its own message and leaves the watched output's
// bytes as they were.
inline void expectRefusals(const std::vector<Refusal> &refusals, const Tensor &watched) {
  for (const Refusal &refusal : refusals) {
    const std::vector<unsigned char> before = native::test::storageBytes(watched);
    const LogicalResult result = refusal.call();
    EXPECT_FALSE(result.succeeded) << refusal.message;
    EXPECT_EQ(result.message, refusal.message);
    EXPECT_EQ(native::test::storageBytes(watched), before) << refusal.message;
  }
}

// Same values, any NaN matching any NaN.
inline bool sameDoubles(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::isnan(a[i]) && std::isnan(b[i]))
      continue;
    else if (a[i] != b[i] || std::signbit(a[i]) != std::signbit(b[i]))
      return false;
  return true;
}

} // namespace kxtl::quant::quantTest
