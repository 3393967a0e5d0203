#pragma once
// Tensors by element bits, the trace point for a scope, and the captured
// trace lines, for the vector engine's tests.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"
#include "tensor_test_support.h"

namespace vaetest {

using kxtl::ElementType;
using kxtl::Tensor;

// A packed tensor whose elements hold the low bits of values, element by
// element in row-major order.
inline Tensor fromBits(std::vector<long> shape, ElementType type, const std::vector<std::uint32_t> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  const auto width = static_cast<std::size_t>(tensor.getElementByteWidth());
  auto *bytes = static_cast<char *>(tensor.storage->data);
  long count = 1;
  for (long extent : shape)
    count *= extent;
  EXPECT_EQ(static_cast<std::size_t>(count), values.size()) << "fixture values do not match the shape";
  for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(count); ++i)
    std::memcpy(bytes + i * width, &values[i], width);
  return tensor;
}

// Every element filled with the byte 0x5A.
inline Tensor sentinel(std::vector<long> shape, ElementType type) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  long count = 1;
  for (long extent : shape)
    count *= extent;
  if (count > 0)
    std::memset(tensor.storage->data, 0x5A, static_cast<std::size_t>(count * tensor.getElementByteWidth()));
  return tensor;
}

// The elements' bits in row-major order, whatever the strides.
inline std::vector<std::uint32_t> bitsOf(const Tensor &tensor) {
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  const auto width = static_cast<std::size_t>(packed.getElementByteWidth());
  // The span counts elements, whatever type views them.
  const auto count = packed.getData<char>().size();
  std::vector<std::uint32_t> bits(count, 0);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(&bits[i], static_cast<const char *>(packed.storage->data) + i * width, width);
  return bits;
}

// Sets the library's trace point for the object's lifetime.
class TracePointScope {
public:
  explicit TracePointScope(std::vector<long> point) { kxtl::Context::get().setTracePoint(point); }
  ~TracePointScope() { kxtl::Context::get().setTracePoint({}); }
};

// The captured lines without their level prefix.
inline std::vector<std::string> linesOf(const kxtl::test::DefaultLoggerCapture &capture) {
  std::vector<std::string> lines;
  std::istringstream stream(capture.text());
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line.rfind("info|", 0) == 0 ? line.substr(5) : line);
  return lines;
}

} // namespace vaetest
