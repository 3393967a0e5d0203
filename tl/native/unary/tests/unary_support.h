#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/integer_tensors.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/unary.h"

namespace kxtl::native::test {

using kxtl::test::makeIota;

using UnaryKernel = std::function<LogicalResult(Tensor &, const Tensor &)>;

inline half h(float value) { return half(value); }
inline half hbits(std::uint16_t bits) { return half::fromBits(bits); }
inline float fbits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// kernel on a rank-1 tensor of the values; fout of outType (fin's type by
// default), read back in row-major order. A failed call fails the test.
template <typename Out, typename In>
std::vector<Out> runOn(const UnaryKernel &kernel, ElementType inType, const std::vector<In> &values,
                       ElementType outType = ElementType::invalid) {
  const long count = static_cast<long>(values.size());
  const Tensor fin = makeTensor<In>({count}, inType, values);
  Tensor fout = allocateContiguousTensor({count}, outType == ElementType::invalid ? inType : outType);
  const LogicalResult result = kernel(fout, fin);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<Out>(fout);
}

template <typename T>
std::vector<T> runSame(const UnaryKernel &kernel, ElementType type, const std::vector<T> &values) {
  return runOn<T, T>(kernel, type, values);
}

// Expects each output to equal its expected value bit for bit (any NaN for
// a NaN), naming the case's input index.
template <typename T>
void expectSameValues(const std::vector<T> &expected, const std::vector<T> &actual, const std::string &what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(sameValue(expected[i], actual[i])) << what << " element " << i;
}

// Exact bits, NaN payloads and signs included.
template <typename T>
void expectSameBits(const std::vector<T> &expected, const std::vector<T> &actual, const std::string &what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(std::memcmp(&expected[i], &actual[i], sizeof(T)), 0) << what << " element " << i;
}

// The call traced at point: its one captured line, and the traced and the
// plain call store the same bytes.
inline std::string tracedLine(const UnaryKernel &kernel, const Tensor &fin, ElementType outType,
                              const std::vector<long> &point) {
  Tensor plain = allocateContiguousTensor(fin.getShape(), outType);
  EXPECT_TRUE(kernel(plain, fin).succeeded);
  Tensor traced = allocateContiguousTensor(fin.getShape(), outType);
  std::string text;
  {
    TracePoint tracePoint(point);
    kxtl::test::DefaultLoggerCapture capture;
    EXPECT_TRUE(kernel(traced, fin).succeeded);
    text = capture.text();
  }
  EXPECT_EQ(storageBytes(traced), storageBytes(plain));
  return text;
}

// kernel from fin into a fresh fout of outType; fout's elements widened.
inline std::vector<long> integerResult(const UnaryKernel &kernel, const Tensor &fin, ElementType outType) {
  Tensor fout = allocateContiguousTensor(fin.getShape(), outType);
  const LogicalResult result = kernel(fout, fin);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readIntegers(fout);
}

// A call that must fail with message and leave fout's bytes as they were.
struct Refusal {
  const char *what;
  Tensor fout;
  Tensor fin;
  std::string message;
};

inline void expectRefused(const UnaryKernel &kernel, std::vector<Refusal> &cases, const std::string &name) {
  for (Refusal &c : cases) {
    const std::vector<unsigned char> before = storageBytes(c.fout);
    const LogicalResult result = kernel(c.fout, c.fin);
    EXPECT_FALSE(result.succeeded) << name << ": " << c.what;
    EXPECT_EQ(result.message, c.message) << name << ": " << c.what;
    EXPECT_EQ(storageBytes(c.fout), before) << name << ": " << c.what;
  }
}

// One element through a kernel: its input and the expected output.
struct ValueCase {
  const char *name;
  UnaryKernel kernel;
  float in;
  float out;
};

} // namespace kxtl::native::test
