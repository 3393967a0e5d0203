#pragma once

// Tensors of given values for the unit models' tests, and a capture of the
// trace lines they write.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/context.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"

namespace m25test {

using kxtl::ElementType;
using kxtl::Tensor;

template <typename T>
Tensor tensorOf(std::vector<long> shape, ElementType type, const std::vector<T> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  auto data = tensor.getMutableData<T>();
  // Elements beyond the values given are 0.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = i < values.size() ? values[i] : T{};
  return tensor;
}

template <typename T, typename V>
Tensor filled(std::vector<long> shape, ElementType type, V value) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  for (T &slot : tensor.getMutableData<T>())
    slot = static_cast<T>(value);
  return tensor;
}

inline Tensor si8(std::vector<long> shape, const std::vector<int> &values) {
  return tensorOf<std::int8_t>(shape, ElementType::si8, std::vector<std::int8_t>(values.begin(), values.end()));
}
inline Tensor si16(std::vector<long> shape, const std::vector<int> &values) {
  return tensorOf<std::int16_t>(shape, ElementType::si16, std::vector<std::int16_t>(values.begin(), values.end()));
}
inline Tensor si32(std::vector<long> shape, const std::vector<std::int32_t> &values) {
  return tensorOf<std::int32_t>(shape, ElementType::si32, values);
}
inline Tensor si64(std::vector<long> shape, const std::vector<std::int64_t> &values) {
  return tensorOf<std::int64_t>(shape, ElementType::si64, values);
}

// The elements of a tensor in row-major order of its coordinates, whatever
// its strides.
template <typename T>
std::vector<T> valuesOf(const Tensor &tensor) {
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  auto data = packed.getData<T>();
  return std::vector<T>(data.begin(), data.end());
}

// A tensor without storage or element type: an absent operand.
inline Tensor absent() { return Tensor(); }

// A packed view of that shape and type over the first bytes of tensor's
// Storage: an output laid over an input.
inline Tensor overBytesOf(const Tensor &tensor, std::vector<long> shape, ElementType type) {
  Tensor view = kxtl::allocateContiguousTensor(shape, type);
  view.storage = tensor.storage;
  return view;
}

// The same view over a Storage of its own holding a copy of the bytes.
inline Tensor copyOfBytes(const Tensor &tensor) {
  Tensor copy = tensor;
  copy.storage = kxtl::Storage::createUninit(tensor.storage->size, kxtl::hostDevice, 0);
  std::memcpy(copy.storage->data, tensor.storage->data, tensor.storage->size);
  return copy;
}

// Sets the library's trace point for the object's lifetime and captures the
// default logger's lines.
class TraceAt {
public:
  explicit TraceAt(std::vector<long> point) { kxtl::Context::get().setTracePoint(point); }
  ~TraceAt() { kxtl::Context::get().setTracePoint({}); }
  TraceAt(const TraceAt &) = delete;
  TraceAt &operator=(const TraceAt &) = delete;

  // The captured messages, one per line, without the level prefix.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(capture.text());
    for (std::string line; std::getline(stream, line);)
      result.push_back(line.substr(line.find('|') + 1));
    return result;
  }

private:
  kxtl::test::DefaultLoggerCapture capture;
};

} // namespace m25test
