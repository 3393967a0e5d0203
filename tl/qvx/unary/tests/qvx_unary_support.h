#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx::test {

using kxtl::native::test::sameValue;
using kxtl::native::test::storageBytes;
using kxtl::test::makeTensor;
using kxtl::test::makeView;
using kxtl::test::readElements;

inline std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
inline float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline const float nan = std::numeric_limits<float>::quiet_NaN();
inline const float inf = std::numeric_limits<float>::infinity();

inline Tensor f32(std::vector<long> shape, const std::vector<float> &values) {
  return makeTensor<float>(std::move(shape), ElementType::f32, values);
}
inline Tensor zeros(std::vector<long> shape, ElementType type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}
// Packed strides and no storage at all.
inline Tensor withoutStorage(std::vector<long> shape, ElementType type) {
  return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
}
// A view of packed strides whose elements lie far beyond its small storage:
// only a refusal before any element is touched is safe with it.
inline Tensor hugeView(std::vector<long> shape, ElementType type) {
  return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, Storage::createUninit(64, hostDevice, 0));
}
// The view with its two dimensions swapped over a [cols, rows] packed
// tensor: a non-contiguous output of shape [rows, cols].
inline Tensor transposedView(const Tensor &packed) {
  return makeView(packed, {packed.shape[1], packed.shape[0]}, {packed.strides[1], packed.strides[0]}, packed.offset);
}

// Both as the same bits, NaN matching any NaN.
inline void expectSameFloats(const std::vector<float> &expected, const std::vector<float> &actual,
                             const std::string &what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(sameValue(expected[i], actual[i]))
        << what << " [" << i << "]: expected " << expected[i] << " (0x" << std::hex << bitsOf(expected[i]) << "), got "
        << actual[i] << " (0x" << bitsOf(actual[i]) << std::dec << ")";
}

// Distance in units in the last place between two finite floats.
inline std::int64_t ulpDistance(float a, float b) {
  const auto ordered = [](float x) {
    const auto bits = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// A copy with storage of its own, for running two kernels on one fixture.
inline Tensor cloneOf(const Tensor &tensor) {
  if (!tensor.storage)
    return tensor;
  Tensor copy = tensor;
  copy.storage = Storage::createUninit(tensor.storage->size, hostDevice, 0);
  std::memcpy(copy.storage->data, tensor.storage->data, tensor.storage->size);
  return copy;
}

} // namespace kxtl::qvx::test

namespace kxtl::qvx::test {

// The entry on a refused call: exactly the reference kernel's result and
// output bytes, each run on its own copy of the output.
template <typename Entry, typename Reference, typename... Args>
void expectReferenceAnswer(Entry entry, Reference reference, const Tensor &out, const Tensor &in, const Args &...args) {
  Tensor fastOut = cloneOf(out);
  Tensor referenceOut = cloneOf(out);
  const LogicalResult fast = entry(fastOut, in, args...);
  const LogicalResult expected = reference(referenceOut, in, args...);
  EXPECT_EQ(fast.succeeded, expected.succeeded);
  EXPECT_EQ(fast.message, expected.message);
  EXPECT_EQ(storageBytes(fastOut), storageBytes(referenceOut));
}

} // namespace kxtl::qvx::test
