#pragma once

// Tensors, records and element reads for the tensor engine's tests, over
// the older unit's test helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "../../../m25/conv/quant_info.h"
#include "kxtl/context.h"
#include "kxtl/trace.h"
#include "m25_test_support.h"

namespace taetest {

using namespace m25test;

// One DecodedQuantInfo record, in storage order.
using Record = kxtl::m25::QuantInfoRow;

inline Tensor records(const std::vector<Record> &rows, std::vector<long> shape = {}) {
  std::vector<std::int64_t> values;
  for (const Record &r : rows)
    values.insert(values.end(), {r.bias, r.suminScale, r.suminRShift, r.preRShift, r.scale, r.postRShift});
  if (shape.empty())
    shape = {static_cast<long>(rows.size()), 6};
  return si64(shape, values);
}

// A tensor of the given integer type from values in row-major order.
inline Tensor integers(ElementType type, std::vector<long> shape, const std::vector<std::int64_t> &values) {
  switch (type) {
  case ElementType::si8:
    return tensorOf<std::int8_t>(shape, type, std::vector<std::int8_t>(values.begin(), values.end()));
  case ElementType::si16:
    return tensorOf<std::int16_t>(shape, type, std::vector<std::int16_t>(values.begin(), values.end()));
  case ElementType::si32:
    return tensorOf<std::int32_t>(shape, type, std::vector<std::int32_t>(values.begin(), values.end()));
  default:
    return tensorOf<std::int64_t>(shape, ElementType::si64, values);
  }
}

// The elements of an integer tensor widened to 64 bits, whatever its
// strides.
inline std::vector<std::int64_t> integersOf(const Tensor &tensor) {
  switch (tensor.type) {
  case ElementType::si8: {
    const auto values = valuesOf<std::int8_t>(tensor);
    return {values.begin(), values.end()};
  }
  case ElementType::si16: {
    const auto values = valuesOf<std::int16_t>(tensor);
    return {values.begin(), values.end()};
  }
  case ElementType::si32: {
    const auto values = valuesOf<std::int32_t>(tensor);
    return {values.begin(), values.end()};
  }
  default:
    return valuesOf<std::int64_t>(tensor);
  }
}

// For the tensor's lifetime, every message of the default logger records
// the library's trace point as it stands when the message is made.
class TracePointWitness {
public:
  TracePointWitness() : previous(spdlog::default_logger()) {
    sink = std::make_shared<Sink>();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("witness", sink));
  }
  ~TracePointWitness() { spdlog::set_default_logger(previous); }
  const std::vector<std::string> &points() const { return sink->points; }

private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> points;
    void sink_it_(const spdlog::details::log_msg &) override {
      points.push_back(kxtl::formatDims(kxtl::Context::get().getTracePoint()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink;
  std::shared_ptr<spdlog::logger> previous;
};

} // namespace taetest
