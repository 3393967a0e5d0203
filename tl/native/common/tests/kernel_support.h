#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "kxtl/context.h"
#include "tensor_test_support.h"

namespace kxtl::native::test {

using kxtl::test::makeTensor;
using kxtl::test::readElements;

// Sets the process-wide trace point for a test's scope.
class TracePoint {
public:
  explicit TracePoint(std::vector<long> point) { Context::get().setTracePoint(point); }
  ~TracePoint() { Context::get().setTracePoint({}); }
  TracePoint(const TracePoint &) = delete;
  TracePoint &operator=(const TracePoint &) = delete;
};

// Every byte of the tensor's storage, to show that a refused call wrote
// nothing.
inline std::vector<unsigned char> storageBytes(const Tensor &tensor) {
  if (!tensor.storage || tensor.storage->data == nullptr)
    return {};
  const auto *bytes = static_cast<const unsigned char *>(tensor.storage->data);
  return std::vector<unsigned char>(bytes, bytes + tensor.storage->size);
}

// Bit-for-bit equality, any NaN matching any NaN.
template <typename T>
bool sameValue(T expected, T actual) {
  if constexpr (std::is_same_v<T, half>) {
    const bool expectedNan = (expected.bits & 0x7C00) == 0x7C00 && (expected.bits & 0x3FF) != 0;
    const bool actualNan = (actual.bits & 0x7C00) == 0x7C00 && (actual.bits & 0x3FF) != 0;
    return expectedNan ? actualNan : expected.bits == actual.bits;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(expected))
      return std::isnan(actual);
    return std::memcmp(&expected, &actual, sizeof(T)) == 0;
  } else {
    return expected == actual;
  }
}

} // namespace kxtl::native::test
