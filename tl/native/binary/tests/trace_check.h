#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "common/element_types.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"

namespace kxtl::native::test {

using BinaryKernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;

inline std::size_t elementCount(const std::vector<long> &shape) {
  long count = 1;
  for (long extent : shape)
    count *= extent;
  return static_cast<std::size_t>(count);
}

// The shape both operands broadcast to, aligned at their trailing axes.
inline std::vector<long> broadcastShape(const Tensor &lhs, const Tensor &rhs) {
  const std::vector<long> a = lhs.getShape().vec();
  const std::vector<long> b = rhs.getShape().vec();
  std::vector<long> shape(std::max(a.size(), b.size()), 1);
  for (std::size_t i = 0; i < a.size(); ++i)
    shape[shape.size() - a.size() + i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i)
    shape[shape.size() - b.size() + i] = std::max(shape[shape.size() - b.size() + i], b[i]);
  return shape;
}

// A call the kernel refuses: its message, and fout's storage left as it was.
struct Refusal {
  const char *what;
  Tensor fout;
  Tensor lhs;
  Tensor rhs;
  std::string message;
};

inline void expectRefusals(const BinaryKernel &kernel, const std::vector<Refusal> &cases, const std::string &name) {
  for (const Refusal &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = kernel(fout, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << name << ": " << c.what;
    EXPECT_EQ(result.message, c.message) << name << ": " << c.what;
    EXPECT_EQ(storageBytes(fout), before) << name << ": " << c.what;
  }
}

// Runs kernel into a fresh fout of the operands' broadcast shape, plainly
// and then with the trace point set: the traced call writes exactly line and
// stores the plain call's bytes.
inline void expectTraceLine(const BinaryKernel &kernel, ElementType foutType, const Tensor &lhs, const Tensor &rhs,
                            const std::vector<long> &point, const std::string &line) {
  const std::vector<long> shape = broadcastShape(lhs, rhs);
  Tensor plain = allocateContiguousTensor(shape, foutType);
  ASSERT_TRUE(kernel(plain, lhs, rhs).succeeded) << line;
  TracePoint tracePoint(point);
  kxtl::test::DefaultLoggerCapture capture;
  Tensor traced = allocateContiguousTensor(shape, foutType);
  ASSERT_TRUE(kernel(traced, lhs, rhs).succeeded) << line;
  EXPECT_EQ(capture.text(), "info|" + line + "\n");
  EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << line;
}

// Operand shapes that give fout [2, 6] each broadcast kind: vv, vv with an
// outer broadcast, sv, vs, and vs with both operands constant along a line.
inline const std::vector<std::pair<std::vector<long>, std::vector<long>>> &kindShapes() {
  static const std::vector<std::pair<std::vector<long>, std::vector<long>>> shapes = {
      {{2, 6}, {2, 6}}, {{2, 6}, {6}}, {{2, 1}, {2, 6}}, {{2, 6}, {2, 1}}, {{2, 1}, {2, 1}}};
  return shapes;
}

using SweepTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32, ElementType::f64, ElementType::bool8>;

// A packed tensor of any listed type whose elements run through small
// signed values, zeros among them (and for the floats a NaN, an infinity and
// a negative zero); seed varies the sequence.
inline Tensor sweepTensor(const std::vector<long> &shape, ElementType type, long seed) {
  Tensor tensor;
  selectElementType(type, SweepTypes{}, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    std::vector<T> values;
    for (long i = 0; i < static_cast<long>(elementCount(shape)); ++i) {
      const long k = (i * 7 + seed * 5) % 11 - 5;
      if constexpr (std::is_same_v<T, half> || std::is_floating_point_v<T>) {
        const double special[] = {std::nan(""), -0.0, HUGE_VAL};
        const double value = (i + seed) % 9 < 3 ? special[(i + seed) % 9] : static_cast<double>(k) * 0.75;
        values.push_back(static_cast<T>(static_cast<float>(value)));
      } else {
        values.push_back(static_cast<T>(k));
      }
    }
    tensor = makeTensor<T>(shape, type, values);
  });
  return tensor;
}

// The kernel into fresh fouts of the given shape, untraced and then traced
// at point: both store the same bytes, and the traced call writes exactly
// one line.
inline void expectTracedEqualsPlain(const BinaryKernel &kernel, ElementType foutType, const std::vector<long> &shape,
                                    const Tensor &lhs, const Tensor &rhs, const std::vector<long> &point,
                                    const std::string &what) {
  Tensor plain = allocateContiguousTensor(shape, foutType);
  const LogicalResult plainResult = kernel(plain, lhs, rhs);
  ASSERT_TRUE(plainResult.succeeded) << what << ": " << plainResult.message;
  TracePoint tracePoint(point);
  kxtl::test::DefaultLoggerCapture capture;
  Tensor traced = allocateContiguousTensor(shape, foutType);
  ASSERT_TRUE(kernel(traced, lhs, rhs).succeeded) << what;
  EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << what;
  const std::string text = capture.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << what << ": " << text;
}

} // namespace kxtl::native::test
