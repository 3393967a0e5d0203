#pragma once
// An output laid over an input's bytes, shifted along them: what a call
// gives there against the same call over separate buffers that start with
// the same bytes, for the elementwise units' tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl::test {

// A call with its output first and its inputs after.
using TensorsCall = std::function<LogicalResult(std::vector<Tensor> &)>;

// The bytes of a view's elements in row-major order.
inline std::vector<unsigned char> elementBytesOf(const Tensor &view) {
  const Tensor packed = makeContiguousCopy(view);
  const auto *bytes = static_cast<const unsigned char *>(packed.storage->data);
  long count = 1;
  for (long extent : packed.getShape())
    count *= extent;
  return {bytes, bytes + count * packed.getElementByteWidth()};
}

// tensors[0], packed, shift bytes on from the first element of
// tensors[1 + input], packed, in one buffer that holds that input's elements
// (0x5A around them); beside it the same output over a copy of that buffer.
// Both calls succeed and give the output the same elements.
inline void expectOutputOverInputAsApart(const TensorsCall &call, const std::vector<Tensor> &tensors, std::size_t input,
                                         long shift) {
  const Tensor &given = tensors[1 + input];
  const std::vector<unsigned char> elements = elementBytesOf(given);
  const long outBytes = static_cast<long>(elementBytesOf(tensors[0]).size());
  const long margin = (std::max(static_cast<long>(elements.size()), outBytes) + std::abs(shift) + 63) / 64 * 64;
  const auto size = static_cast<std::uint64_t>(3 * margin);
  std::shared_ptr<Storage> shared = Storage::createUninit(size, hostDevice, 0);
  std::memset(shared->data, 0x5A, size);
  std::memcpy(static_cast<char *>(shared->data) + margin, elements.data(), elements.size());
  const auto packedOver = [](const Tensor &like, long offset, std::shared_ptr<Storage> storage) {
    return Tensor(like.getShape(), getStrides(like.getShape(), like.getElementByteWidth()), like.type, offset,
                  std::move(storage));
  };
  std::shared_ptr<Storage> copy = Storage::createUninit(size, hostDevice, 0);
  std::memcpy(copy->data, shared->data, size);

  std::vector<Tensor> apart = tensors;
  apart[1 + input] = packedOver(given, margin, shared);
  apart[0] = packedOver(tensors[0], margin + shift, copy);
  const LogicalResult separate = call(apart);
  ASSERT_TRUE(separate.succeeded) << separate.message;

  std::vector<Tensor> over = apart;
  over[0] = packedOver(tensors[0], margin + shift, shared);
  const LogicalResult laid = call(over);
  ASSERT_TRUE(laid.succeeded) << laid.message;
  EXPECT_EQ(elementBytesOf(over[0]), elementBytesOf(apart[0]));
}

} // namespace kxtl::test
