#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/integer_tensors.h"
#include "common/tests/kernel_support.h"
#include "kxtl/native/move.h"

namespace kxtl::native::test {

using ET = ElementType;

// si32 tensors keep the fixtures readable; the kernels never look at the
// values, so one type shows the data movement of all.
inline Tensor ints(std::vector<long> shape, const std::vector<int> &values) {
  return makeTensor<int>(shape, ET::si32, values);
}

inline Tensor iota(std::vector<long> shape) { return kxtl::test::makeIota<int>(shape, ET::si32); }

// A packed si32 output filled with a marker, so unwritten elements show.
inline Tensor output(std::vector<long> shape, int marker = -1) {
  long count = 1;
  for (long size : shape)
    count *= size;
  return ints(shape, std::vector<int>(static_cast<std::size_t>(count), marker));
}

// The tensor with one extent replaced, over the same bytes: how a host's
// extreme extent (INT64_MIN, which the casters pass on) reaches a kernel.
inline Tensor withExtent(Tensor tensor, std::size_t axis, long extent) {
  tensor.shape[axis] = extent;
  return tensor;
}

inline std::vector<int> values(const Tensor &tensor) { return readElements<int>(tensor); }

inline std::vector<long> shapeOf(const Tensor &tensor) { return tensor.getShape().vec(); }

// A call that must be refused: run on a fresh si32 output of outShape
// filled with a marker (a case may bring an output of its own).
struct RefusalCase {
  const char *name;
  std::function<LogicalResult(Tensor &)> run;
  std::vector<long> outShape;
  std::string message;
};

// Each refusal carries its message and leaves the marker output, bytes and
// shape, as it was.
inline void expectRefusals(const std::vector<RefusalCase> &cases) {
  for (const RefusalCase &c : cases) {
    Tensor fout = output(c.outShape);
    const auto before = storageBytes(fout);
    const std::vector<long> shape = shapeOf(fout);
    const LogicalResult result = c.run(fout);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    if (fout.type == ET::si32) {
      EXPECT_EQ(storageBytes(fout), before) << c.name;
      EXPECT_EQ(shapeOf(fout), shape) << c.name;
    }
  }
}

} // namespace kxtl::native::test
