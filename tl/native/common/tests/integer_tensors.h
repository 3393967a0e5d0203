#pragma once

#include <vector>

#include "common/element_types.h"
#include "common/tests/kernel_support.h"

namespace kxtl::native::test {

using IntegerTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                  ElementType::bool8>;

// A packed tensor of a signed integer (or bool8) type chosen at run time.
inline Tensor integerTensor(std::vector<long> shape, ElementType type, const std::vector<long> &values) {
  Tensor tensor;
  selectElementType(type, IntegerTypes{}, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    std::vector<T> typed;
    for (long value : values)
      typed.push_back(static_cast<T>(value));
    tensor = makeTensor<T>(shape, type, typed);
  });
  return tensor;
}

// Its elements in row-major order, widened with their sign.
inline std::vector<long> readIntegers(const Tensor &tensor) {
  std::vector<long> values;
  selectElementType(tensor.type, IntegerTypes{}, [&](auto tag) {
    for (auto value : readElements<ElementOf<decltype(tag)::value>>(tensor))
      values.push_back(static_cast<long>(value));
  });
  return values;
}

} // namespace kxtl::native::test
