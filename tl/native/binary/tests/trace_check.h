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

// Runs kernel into a fresh fout of lhs's shape (its last extent the larger
// of lhs's and rhs's), plainly and then with the trace point set: the traced
// call writes exactly line and stores the plain call's bytes.
inline void expectTraceLine(const BinaryKernel &kernel, ElementType foutType, const Tensor &lhs, const Tensor &rhs,
                            const std::vector<long> &point, const std::string &line) {
  std::vector<long> shape = lhs.getShape().vec();
  shape.back() = std::max(shape.back(), rhs.getShape().back());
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
