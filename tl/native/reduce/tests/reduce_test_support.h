#pragma once

// Tensors of any reduction type from one list of numbers, and bit-exact
// comparison of results with such a list.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/element_types.h"
#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"

namespace kxtl::native::test {

using AnyTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32, ElementType::f64, ElementType::bool8>;

// long double holds every si64 value and every binary32 value exactly.
using Number = long double;
constexpr Number nan = std::numeric_limits<Number>::quiet_NaN();
constexpr Number inf = std::numeric_limits<Number>::infinity();

template <typename T>
T toElement(Number value) {
  if constexpr (std::is_same_v<T, half>)
    return half(static_cast<double>(value));
  else
    return static_cast<T>(value);
}

// A packed tensor of the type holding the numbers in row-major order.
inline Tensor tensorOf(ElementType type, std::vector<long> shape, const std::vector<Number> &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  selectElementType(type, AnyTypes{}, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    auto span = tensor.getMutableData<T>();
    EXPECT_EQ(span.size(), values.size()) << "fixture values do not match the shape";
    for (std::size_t i = 0; i < values.size() && i < span.size(); ++i)
      span[i] = toElement<T>(values[i]);
  });
  return tensor;
}

// Every element equal, bit for bit, to the number converted to the type
// (any NaN matching any NaN).
inline void expectElements(const Tensor &tensor, const std::vector<Number> &expected, const std::string &label) {
  selectElementType(tensor.type, AnyTypes{}, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    const std::vector<T> actual = readElements<T>(tensor);
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      const T wanted = toElement<T>(expected[i]);
      EXPECT_TRUE(sameValue(wanted, actual[i]))
          << label << ": element " << i << " is " << static_cast<Number>(static_cast<double>(actual[i]))
          << ", expected " << expected[i];
    }
  });
}

} // namespace kxtl::native::test
