#pragma once

// Tensors of any reduction type from one list of numbers, and bit-exact
// comparison of results with such a list.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "reduce/extreme_traits.h"

namespace kxtl::native::test {

// The eleven types of the max/min reductions and f64.
using AnyTypes = ElementTypes<ElementType::si8, ElementType::ui8, ElementType::bool8, ElementType::f16,
                              ElementType::si16, ElementType::ui16, ElementType::f32, ElementType::si32,
                              ElementType::ui32, ElementType::si64, ElementType::ui64, ElementType::f64>;
template <ElementType E>
struct Stored {
  using type = typename ExtremeTraits<E>::Element;
};
template <>
struct Stored<ElementType::f64> {
  using type = double;
};
template <ElementType E>
using StoredOf = typename Stored<E>::type;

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
    using T = StoredOf<decltype(tag)::value>;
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
    using T = StoredOf<decltype(tag)::value>;
    const std::vector<T> actual = readElements<T>(tensor);
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      const T wanted = toElement<T>(expected[i]);
      EXPECT_TRUE(sameValue(wanted, actual[i]))
          << label << ": element " << i << " is " << static_cast<double>(actual[i]) << ", expected "
          << static_cast<double>(expected[i]);
    }
  });
}

// A packed tensor of the type from the low bytes of each bit pattern.
inline Tensor fromBits(ElementType type, std::vector<long> shape, const std::vector<std::uint64_t> &bits) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  const auto width = static_cast<std::size_t>(getElementByteWidth(type));
  EXPECT_EQ(tensor.storage->size, bits.size() * width);
  for (std::size_t i = 0; i < bits.size() && (i + 1) * width <= tensor.storage->size; ++i)
    std::memcpy(static_cast<unsigned char *>(tensor.storage->data) + i * width, &bits[i], width);
  return tensor;
}

// The bit patterns of a packed tensor's elements.
inline std::vector<std::uint64_t> toBits(const Tensor &tensor) {
  const auto width = static_cast<std::size_t>(getElementByteWidth(tensor.type));
  const std::vector<unsigned char> bytes = storageBytes(tensor);
  std::vector<std::uint64_t> bits(bytes.size() / width, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    std::memcpy(&bits[i], bytes.data() + i * width, width);
  return bits;
}

} // namespace kxtl::native::test
