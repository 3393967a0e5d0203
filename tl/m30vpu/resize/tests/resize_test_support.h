#pragma once
// What the family's tests share: tensors of 16-bit patterns, a Resize2d
// call with named arguments, and f32 patterns of doubles.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/tests/kernel_support.h"
#include "kxtl/context.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/resize.h"

namespace kxtl::m30vpu::test {

using native::test::storageBytes;
using native::test::TracePoint;
using ET = ElementType;

inline std::uint32_t f32(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float asFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A packed tensor holding the 16-bit patterns (the low 16 bits of each
// value), whatever the element type.
inline Tensor image(std::vector<long> shape, ElementType type, const std::vector<int> &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  auto span = tensor.getMutableData<std::uint16_t>();
  EXPECT_EQ(span.size(), values.size()) << "fixture values do not match the shape";
  for (std::size_t i = 0; i < span.size() && i < values.size(); ++i)
    span[i] = static_cast<std::uint16_t>(values[i]);
  return tensor;
}

// A packed tensor whose bytes are all 0x5A, to show what a refused call left.
inline Tensor poisoned(std::vector<long> shape, ElementType type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data)
    std::memset(tensor.storage->data, 0x5A, tensor.storage->size);
  return tensor;
}

// The 16-bit patterns in row-major order.
inline std::vector<int> patterns(const Tensor &tensor) {
  std::vector<int> values;
  for (std::uint16_t v : kxtl::test::readElements<std::uint16_t>(tensor))
    values.push_back(v);
  return values;
}
// The values read as signed 16-bit integers.
inline std::vector<int> signedValues(const Tensor &tensor) {
  std::vector<int> values;
  for (std::int16_t v : kxtl::test::readElements<std::int16_t>(tensor))
    values.push_back(v);
  return values;
}

// Replaces the default logger for its lifetime by one that keeps the lines
// and, at the first line, sets another trace point, as a log sink may while
// a kernel runs.
class TracePointMovingLogger {
public:
  explicit TracePointMovingLogger(std::vector<long> next)
      : previous(spdlog::default_logger()), sink(std::make_shared<Sink>(std::move(next))) {
    auto logger = std::make_shared<spdlog::logger>("moving", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~TracePointMovingLogger() {
    spdlog::set_default_logger(previous);
    Context::get().setTracePoint({});
  }
  const std::vector<std::string> &lines() const { return sink->lines; }

private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    explicit Sink(std::vector<long> next) : next(std::move(next)) {}
    void sink_it_(const spdlog::details::log_msg &message) override {
      lines.emplace_back(message.payload.data(), message.payload.size());
      if (lines.size() == 1)
        Context::get().setTracePoint(next);
    }
    void flush_() override {}
    std::vector<long> next;
    std::vector<std::string> lines;
  };
  std::shared_ptr<spdlog::logger> previous;
  std::shared_ptr<Sink> sink;
};

inline int halfBits(double value) { return half(value).bits; }

// The arguments of a Resize2d call; defaults give an identity resize.
struct ResizeCall {
  std::vector<double> offset{0.0, 0.0};
  std::vector<double> step{1.0, 1.0};
  std::string mode = "bilinear";
  bool clampToEdge = true;
  std::int64_t padValue = 0;
  std::vector<long> size{1, 1};
  bool flushSubnormalOutput = false;

  LogicalResult run(Tensor &fout, const Tensor &fin) const {
    return Resize2d(fout, fin, offset, step, mode, clampToEdge, padValue, size, flushSubnormalOutput);
  }
  LogicalResult config(Tensor &fout, const Tensor &fin) const {
    return Resize2dConfig(fout, fin, offset, step, mode, clampToEdge, padValue, size, flushSubnormalOutput);
  }
};

} // namespace kxtl::m30vpu::test
