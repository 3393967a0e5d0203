#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

} // namespace kxtl::native::test
