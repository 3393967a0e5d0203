#pragma once
// What the family's tests share: tensor helpers, the trace point scope and
// the logger capture.

#include <cstring>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"

namespace kxtl::m30vpu::test {

using kxtl::test::makeTensor;
using kxtl::test::readElements;
using native::test::descriptor;
using native::test::storageBytes;
using native::test::TracePoint;
using ET = ElementType;

// A dense tensor whose bytes are all 0x5A, to show what a refused call left.
inline Tensor filled(std::vector<long> shape, ElementType type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage)
    std::memset(tensor.storage->data, 0x5A, tensor.storage->size);
  return tensor;
}

// Storage of storedAs elements, described with the invalid type.
inline Tensor untyped(std::vector<long> shape, ElementType storedAs) {
  Tensor tensor = filled(shape, storedAs);
  tensor.type = ElementType::invalid;
  return tensor;
}

} // namespace kxtl::m30vpu::test
