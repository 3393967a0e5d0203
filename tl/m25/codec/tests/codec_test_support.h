#pragma once

// What the codec tests of both generations share: tensors of the unsigned
// types, non-dense copies, raw bytes, and a host's run of a registered
// kernel with two outputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/library_manager.h"
#include "m25_test_support.h"

namespace codectest {

using kxtl::ElementType;
using kxtl::Tensor;
using m25test::tensorOf;
using m25test::valuesOf;

inline Tensor ui8(std::vector<long> shape, const std::vector<unsigned> &values) {
  return tensorOf<std::uint8_t>(shape, ElementType::ui8, std::vector<std::uint8_t>(values.begin(), values.end()));
}
inline Tensor ui16(std::vector<long> shape, const std::vector<unsigned> &values) {
  return tensorOf<std::uint16_t>(shape, ElementType::ui16, std::vector<std::uint16_t>(values.begin(), values.end()));
}
inline Tensor ui32(std::vector<long> shape, const std::vector<std::uint32_t> &values) {
  return tensorOf<std::uint32_t>(shape, ElementType::ui32, values);
}

// The same elements in a view whose innermost elements lie two apart: a
// layout the codecs must not take as dense.
template <typename T>
Tensor sparseCopy(const Tensor &dense) {
  std::vector<long> wide(dense.shape, dense.shape + dense.rank);
  wide.back() *= 2;
  const Tensor base = tensorOf<T>(wide, dense.type, {});
  std::vector<long> strides(base.strides, base.strides + base.rank);
  strides.back() *= 2;
  Tensor view(dense.getShape(), strides, dense.type, 0, base.storage);
  view.fill(dense, {}, {});
  return view;
}

// The bytes of a tensor's elements in row-major order.
inline std::vector<std::uint8_t> bytesOf(const Tensor &tensor) {
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  const auto *first = static_cast<const std::uint8_t *>(packed.storage->data);
  std::int64_t count = packed.getElementByteWidth();
  for (std::int64_t i = 0; i < packed.rank; ++i)
    count *= packed.shape[i];
  return std::vector<std::uint8_t>(first, first + count);
}

// A kernel of two outputs as a host runs it: config for both, allocation,
// implementation. The outputs come back with the implementation's result.
struct TwoOutputs {
  host::HostArray first, second;
  host::Result config{ude::InvokeResult{false, nullptr}};
  host::Result impl{ude::InvokeResult{false, nullptr}};
};

inline TwoOutputs runTwoOutputs(const std::string &name, std::vector<ude::Value> inputs) {
  TwoOutputs run;
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return run;
  std::vector<ude::Value *> pointers;
  for (ude::Value &input : inputs)
    pointers.push_back(&input);
  host::HostArray *arrays[2] = {&run.first, &run.second};
  ude::Value values[2];
  for (int i = 0; i < 2; ++i)
    values[i] = host::descriptor(ElementType::invalid, 0, arrays[i]->shape, arrays[i]->strides, nullptr, 0);
  run.config = host::invokeConfig(*kernel, {&values[0], &values[1]}, pointers);
  if (!run.config.success)
    return run;
  for (int i = 0; i < 2; ++i) {
    arrays[i]->type = static_cast<ElementType>(values[i].payload[ude::descriptor::elementType]);
    arrays[i]->rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
    arrays[i]->allocate();
    values[i] = arrays[i]->value();
  }
  run.impl = host::invokeImpl(*kernel, {&values[0], &values[1]}, pointers);
  return run;
}

} // namespace codectest
