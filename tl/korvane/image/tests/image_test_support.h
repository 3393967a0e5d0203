#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "tensor_test_support.h"

namespace kxtl::korvane::test {

using kxtl::test::makeTensor;
using kxtl::test::readElements;

// Sets the trace point for the object's lifetime and captures the default
// logger's lines.
class Tracing {
public:
  explicit Tracing(std::vector<long> point) { Context::get().setTracePoint(point); }
  ~Tracing() { Context::get().setTracePoint({}); }
  // The logged lines without their "info|" level prefix; other levels kept whole.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(capture.text());
    for (std::string line; std::getline(stream, line);)
      result.push_back(line.rfind("info|", 0) == 0 ? line.substr(5) : line);
    return result;
  }

private:
  kxtl::test::DefaultLoggerCapture capture;
};

// A tensor with shape and type only, as a config function receives it.
inline Tensor shapeOnly(std::vector<long> shape, ElementType type) {
  return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
}

// A packed tensor of the shape with every byte set to fill.
inline Tensor filledBytes(std::vector<long> shape, ElementType type, unsigned char fill) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  auto bytes = tensor.getMutableData<unsigned char>();
  // The span counts elements of one byte from the start: cover the whole extent.
  const std::int64_t extent = getContiguousByteExtent(shape, getElementByteWidth(type));
  for (std::int64_t i = 0; i < extent && bytes.data() != nullptr; ++i)
    bytes.data()[i] = fill;
  return tensor;
}

// Every byte of the tensor's storage, to show that a failed call wrote nothing.
inline std::vector<unsigned char> storageBytes(const Tensor &tensor) {
  if (tensor.storage == nullptr || tensor.storage->data == nullptr)
    return {};
  const auto *first = static_cast<const unsigned char *>(tensor.storage->data);
  return std::vector<unsigned char>(first, first + tensor.storage->size);
}

} // namespace kxtl::korvane::test
