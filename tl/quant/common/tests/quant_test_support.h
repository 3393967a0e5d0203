#pragma once

// Tensors of the quantization kernels' tests, built from and read as plain
// numbers.

#include <cmath>
#include <vector>

#include "kernel_support.h"
#include "kxtl/half.h"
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
