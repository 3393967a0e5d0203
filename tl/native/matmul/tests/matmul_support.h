#pragma once
// Fixtures of the matmul family's tests: tensors from value lists, prefilled
// outputs and the comparison of a refused call's storage.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/element_types.h"
#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"

namespace kxtl::native::test {

using ET = ElementType;
using kxtl::test::makeView;

inline long countOf(const std::vector<long> &shape) {
  long count = 1;
  for (long extent : shape)
    count *= extent;
  return count;
}

// A dense tensor of the shape with every byte set to pattern.
inline Tensor filled(std::vector<long> shape, ElementType type, unsigned char pattern = 0x5A) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data)
    std::memset(tensor.storage->data, pattern, tensor.storage->size);
  return tensor;
}

// Values of any arithmetic type stored as T.
template <typename T, typename V>
Tensor tensorOf(std::vector<long> shape, ElementType type, const std::vector<V> &values) {
  std::vector<T> converted;
  for (V value : values)
    converted.push_back(static_cast<T>(value));
  return makeTensor<T>(shape, type, converted);
}

// A refused call: a failure with the message, fout's storage as it was.
template <typename Call>
void expectRefused(const char *what, Tensor fout, Call &&call, const std::string &message) {
  const std::vector<unsigned char> before = storageBytes(fout);
  const LogicalResult result = call(fout);
  EXPECT_FALSE(result.succeeded) << what;
  EXPECT_EQ(result.message, message) << what;
  EXPECT_EQ(storageBytes(fout), before) << what;
}

inline std::vector<float> halvesToFloats(const std::vector<half> &values) {
  std::vector<float> floats;
  for (half value : values)
    floats.push_back(static_cast<float>(value));
  return floats;
}

} // namespace kxtl::native::test
