#pragma once

// Tensors, records and element reads for the tensor engine's tests, over
// the older unit's test helpers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "../../../m25/conv/quant_info.h"
#include "kxtl/context.h"
#include "kxtl/storage.h"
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

// A packed tensor of that type and shape whose first element lies shift
// bytes into source's bytes: source is moved onto a copy of its bytes long
// enough for both, the rest zero. An output laid over an input.
inline Tensor overBytesOf(Tensor &source, ElementType type, const std::vector<long> &shape, std::uint64_t shift) {
  const Tensor packed = kxtl::allocateContiguousTensor(shape, type);
  const std::uint64_t size = std::max(source.storage->size, shift + packed.storage->size);
  std::shared_ptr<kxtl::Storage> storage = kxtl::Storage::createUninit(size, kxtl::hostDevice, 0);
  std::memset(storage->data, 0, size);
  std::memcpy(storage->data, source.storage->data, source.storage->size);
  source.storage = storage;
  return Tensor(packed.getShape(), packed.getStrides(), type, static_cast<std::int64_t>(shift), storage);
}

// The bytes of a tensor's elements in row-major order, whatever its strides.
inline std::vector<unsigned char> packedBytes(const Tensor &tensor) {
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  const auto *first = static_cast<const unsigned char *>(packed.storage->data) + packed.offset;
  std::uint64_t bytes = static_cast<std::uint64_t>(packed.getElementByteWidth());
  for (long extent : packed.getShape())
    bytes *= static_cast<std::uint64_t>(extent);
  return std::vector<unsigned char>(first, first + bytes);
}

// The post-processing kernels' common signature: fout, psum, sumin,
// quantInfo and three flags.
using PostProcess = kxtl::LogicalResult (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, bool, bool, bool);

// An fout of that type laid shift bytes into one input's bytes (0 psum,
// 1 sumin, 2 quantInfo).
struct FoutOverInput {
  const char *name;
  std::size_t input;
  ElementType fout;
  std::uint64_t shift;
};

// Each case gets what an fout of its own gets from the same inputs and
// flags: the kernel reads its inputs apart from what it writes.
template <std::size_t N>
void expectSeparateBuffersResult(PostProcess kernel, const std::function<std::vector<Tensor>()> &inputs,
                                 const std::vector<long> &shape, const FoutOverInput (&cases)[N], bool first = true,
                                 bool second = true, bool third = false) {
  for (const FoutOverInput &c : cases) {
    const std::vector<Tensor> given = inputs();
    Tensor apart = kxtl::allocateContiguousTensor(shape, c.fout);
    const kxtl::LogicalResult separate = kernel(apart, given[0], given[1], given[2], first, second, third);
    ASSERT_TRUE(separate.succeeded) << c.name << ": " << separate.message;
    std::vector<Tensor> shared = inputs();
    Tensor over = overBytesOf(shared[c.input], c.fout, shape, c.shift);
    const kxtl::LogicalResult result = kernel(over, shared[0], shared[1], shared[2], first, second, third);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(packedBytes(over), packedBytes(apart)) << c.name;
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
