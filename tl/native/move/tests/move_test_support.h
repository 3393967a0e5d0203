#pragma once

#include <gtest/gtest.h>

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

inline std::vector<int> values(const Tensor &tensor) { return readElements<int>(tensor); }

inline std::vector<long> shapeOf(const Tensor &tensor) { return tensor.getShape().vec(); }

} // namespace kxtl::native::test
