#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/native/pool.h"

namespace kxtl::native::test {

using ET = ElementType;
using Longs = std::vector<long>;

// kernel, stride, pad, dilation of one call.
struct Window {
  Longs kernel, stride, pad, dilation;
};

// A window pooling with its attributes bound: (fout, fin) -> result.
using PoolCall = std::function<LogicalResult(Tensor &, const Tensor &)>;

inline PoolCall maxPool(const Window &w) {
  return [w](Tensor &out, const Tensor &in) { return MaxPool(out, in, w.kernel, w.stride, w.pad, w.dilation, false); };
}
inline PoolCall avgPool(const Window &w) {
  return [w](Tensor &out, const Tensor &in) { return AvgPool(out, in, w.kernel, w.stride, w.pad, w.dilation, false); };
}
inline PoolCall lpPool(const Window &w, float p) {
  return [w, p](Tensor &out, const Tensor &in) {
    return LpPoolChannelLast(out, in, w.kernel, w.stride, w.pad, w.dilation, p, false);
  };
}

// The call into a fresh fout of the given shape and type; its elements.
template <typename T>
std::vector<T> pooled(const PoolCall &call, const Tensor &fin, const Longs &outShape, ET type) {
  Tensor fout = allocateContiguousTensor(outShape, type);
  const LogicalResult result = call(fout, fin);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(fout);
}

template <typename T>
std::uint64_t bitsOf(T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

// Deterministic values in [-8, 8) with a step of 1/16, some repeated.
inline std::vector<float> sampleValues(std::size_t count, unsigned seed) {
  std::vector<float> values;
  unsigned state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    values.push_back(static_cast<float>(static_cast<int>((state >> 16) % 256) - 128) / 16.0f);
  }
  return values;
}

// The call's bytes plainly and under a trace point that names an element
// must agree: the traced loops compute what the plain ones do.
inline void expectTracedEqualsPlain(const PoolCall &call, const Tensor &fin, const Longs &outShape, ET type,
                                    const Longs &tracePoint) {
  Tensor plain = allocateContiguousTensor(outShape, type);
  ASSERT_TRUE(call(plain, fin).succeeded);
  Tensor traced = allocateContiguousTensor(outShape, type);
  {
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point(tracePoint);
    ASSERT_TRUE(call(traced, fin).succeeded);
    EXPECT_FALSE(capture.text().empty()) << "the trace point should name an element";
  }
  const auto plainBytes = storageBytes(plain);
  const auto tracedBytes = storageBytes(traced);
  const std::size_t used = static_cast<std::size_t>(getContiguousByteExtent(outShape, getElementByteWidth(type)));
  EXPECT_TRUE(std::equal(plainBytes.begin(), plainBytes.begin() + used, tracedBytes.begin()));
}

} // namespace kxtl::native::test
