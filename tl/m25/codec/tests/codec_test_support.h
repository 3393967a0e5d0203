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

// An input's elements packed in a buffer with room on both sides, and a
// packed output view of that shape and type whose first byte lies shift
// bytes from the input's, over the same bytes: a caller's output laid over
// its input.
struct Laid {
  Tensor output, input;
};
inline Laid laidOver(const Tensor &input, const std::vector<long> &outputShape, ElementType outputType,
                     std::int64_t shift) {
  const Tensor packedInput = kxtl::makeContiguousCopy(input);
  const std::int64_t inputBytes = static_cast<std::int64_t>(bytesOf(packedInput).size());
  const Tensor outputShaped = kxtl::allocateContiguousTensor(outputShape, outputType);
  const std::int64_t outputBytes = static_cast<std::int64_t>(bytesOf(outputShaped).size());
  // Aligned for 8-byte elements on either side of the input.
  const std::int64_t margin = (inputBytes + outputBytes + 7) / 8 * 8;
  const Tensor buffer = tensorOf<std::uint8_t>({static_cast<long>(2 * margin + inputBytes + outputBytes)},
                                               ElementType::ui8, {});
  std::memset(buffer.storage->data, 0x5a, static_cast<std::size_t>(buffer.storage->size));
  Laid laid{Tensor(outputShaped.getShape(), outputShaped.getStrides(), outputType, margin + shift, buffer.storage),
            Tensor(packedInput.getShape(), packedInput.getStrides(), input.type, margin, buffer.storage)};
  std::memcpy(static_cast<char *>(buffer.storage->data) + margin, packedInput.storage->data,
              static_cast<std::size_t>(inputBytes));
  return laid;
}

// The call over the laid tensors gives, in its output, what it gives over
// separate buffers that start as the same bytes: call(output, input).
template <typename Call>
void expectAsSeparateBuffers(const Laid &laid, Call call) {
  Tensor apartOutput = kxtl::makeContiguousCopy(laid.output);
  const Tensor apartInput = kxtl::makeContiguousCopy(laid.input);
  Tensor output = laid.output;
  const kxtl::LogicalResult apart = call(apartOutput, apartInput);
  const kxtl::LogicalResult over = call(output, laid.input);
  ASSERT_TRUE(apart.succeeded) << apart.message;
  ASSERT_TRUE(over.succeeded) << over.message;
  EXPECT_EQ(bytesOf(output), bytesOf(apartOutput));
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
