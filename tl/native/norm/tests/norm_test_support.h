#pragma once

// Tensors of f32 or f16 from lists of floats, their elements read back as
// floats, and captures of the warnings and trace lines a call writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"

namespace kxtl::native::test {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A packed f32 or f16 tensor holding the values (rounded to f16) in
// row-major order.
inline Tensor floats(ElementType type, std::vector<long> shape, const std::vector<float> &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (type == ElementType::f16) {
    auto span = tensor.getMutableData<half>();
    EXPECT_EQ(span.size(), values.size()) << "fixture values do not match the shape";
    for (std::size_t i = 0; i < values.size() && i < span.size(); ++i)
      span[i] = half(values[i]);
  } else {
    auto span = tensor.getMutableData<float>();
    EXPECT_EQ(span.size(), values.size()) << "fixture values do not match the shape";
    for (std::size_t i = 0; i < values.size() && i < span.size(); ++i)
      span[i] = values[i];
  }
  return tensor;
}
// A packed tensor of any type with every byte 0.
inline Tensor zeros(ElementType type, std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}
inline Tensor f32(std::vector<long> shape, const std::vector<float> &values) {
  return floats(ElementType::f32, std::move(shape), values);
}
inline Tensor f16(std::vector<long> shape, const std::vector<float> &values) {
  return floats(ElementType::f16, std::move(shape), values);
}

// The elements in logical row-major order, f16 widened exactly.
inline std::vector<float> valuesOf(const Tensor &tensor) {
  if (tensor.type == ElementType::f16) {
    std::vector<float> widened;
    for (half value : readElements<half>(tensor))
      widened.push_back(static_cast<float>(value));
    return widened;
  }
  return readElements<float>(tensor);
}

// Bit-for-bit, any NaN matching any NaN.
inline void expectSameFloats(const std::vector<float> &expected, const std::vector<float> &actual,
                             const std::string &label = {}) {
  ASSERT_EQ(expected.size(), actual.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(sameValue(expected[i], actual[i]))
        << label << " element " << i << ": expected " << expected[i] << ", got " << actual[i];
}

// A strided view of a fresh tensor: the shape with every last-axis element
// two elements apart, the gaps holding the marker.
inline Tensor spacedTensor(ElementType type, std::vector<long> shape, float marker) {
  std::vector<long> wide = shape;
  wide.back() *= 2;
  long count = 1;
  for (long extent : wide)
    count *= extent;
  Tensor base = floats(type, wide, std::vector<float>(static_cast<std::size_t>(count), marker));
  Tensor view = base;
  view.shape[view.rank - 1] = shape.back();
  view.strides[view.rank - 1] *= 2;
  return view;
}

// A refused call: the message, and fout's storage untouched.
template <typename Call>
void expectRefused(Tensor fout, const std::string &label, const std::string &message, Call &&call) {
  const std::vector<unsigned char> before = storageBytes(fout);
  const LogicalResult result = call(fout);
  EXPECT_FALSE(result.succeeded) << label;
  EXPECT_EQ(result.message, message) << label;
  EXPECT_EQ(storageBytes(fout), before) << label;
}

// The warnings the context logs while the object lives (no other levels).
class WarningCapture {
public:
  WarningCapture() {
    Context::get().regLogger(
        [this](LogLevel level, const char *message, void *) {
          if (level == LogLevel::warn)
            warnings.emplace_back(message);
        },
        nullptr);
  }
  ~WarningCapture() { Context::get().regLogger(LogCallback{}, nullptr); }
  WarningCapture(const WarningCapture &) = delete;
  WarningCapture &operator=(const WarningCapture &) = delete;
  std::vector<std::string> warnings;
};

// The lines of a "level|message" capture that are at info level, in order.
inline std::vector<std::string> infoLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("info|", 0) == 0)
      lines.push_back(line.substr(5));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

} // namespace kxtl::native::test
