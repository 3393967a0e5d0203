#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl::test {

// A packed tensor of the given shape holding values in row-major order.
template <typename T>
Tensor makeTensor(std::vector<long> shape, ElementType type, const std::vector<T> &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  auto span = tensor.getMutableData<T>();
  EXPECT_EQ(span.size(), values.size()) << "fixture values do not match the shape";
  for (std::size_t i = 0; i < values.size() && i < span.size(); ++i)
    span[i] = values[i];
  return tensor;
}

// 0, 1, 2, ... as the element type.
template <typename T>
Tensor makeIota(std::vector<long> shape, ElementType type) {
  long count = 1;
  for (long size : shape)
    count *= size;
  std::vector<T> values;
  for (long i = 0; i < count; ++i)
    values.push_back(static_cast<T>(i));
  return makeTensor<T>(shape, type, values);
}

// The elements in logical row-major order, read through the byte strides.
template <typename T>
std::vector<T> readElements(const Tensor &tensor) {
  std::vector<T> values;
  if (!tensor.hasData())
    return values;
  const std::vector<long> shape = tensor.getShape().vec();
  const std::vector<long> elementStrides = getStrides(shape, 1);
  long count = 1;
  for (long size : shape)
    count *= size;
  const char *base = static_cast<const char *>(tensor.storage->data) + tensor.offset;
  for (long index = 0; index < count; ++index) {
    const std::vector<long> coord = getCoord(index, shape, elementStrides);
    long byte = 0;
    for (std::size_t d = 0; d < coord.size(); ++d)
      byte += coord[d] * tensor.strides[d];
    T value;
    std::memcpy(&value, base + byte, sizeof(T));
    values.push_back(value);
  }
  return values;
}

inline Tensor makeView(const Tensor &base, std::vector<long> shape, std::vector<long> strides, long offset) {
  return Tensor(shape, strides, base.type, offset, base.storage);
}

// The same view over a Storage of its own over the same bytes: what a second
// host descriptor of one buffer gets.
inline Tensor overOwnStorage(const Tensor &view) {
  std::shared_ptr<Storage> storage = Storage::createExternal(
      ude::MutableArrayRef<char>(static_cast<char *>(view.storage->data), view.storage->size), hostDevice, 0);
  return Tensor(view.getShape(), view.getStrides(), view.type, view.offset, std::move(storage));
}

// In a death-test child: no core file, and the context's lines on stderr
// where the death test reads them.
inline void prepareTrapChild() {
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  Context::get().regLogger(
      [](LogLevel level, const char *message, void *) {
        std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), message);
        std::fflush(stderr);
      },
      nullptr);
}

} // namespace kxtl::test

// The statement must stop the process with SIGTRAP after logging message.
#define EXPECT_KXTL_TRAP(statement, message)                                                                  \
  EXPECT_EXIT(                                                                                                \
      {                                                                                                       \
        ::kxtl::test::prepareTrapChild();                                                                     \
        statement;                                                                                            \
      },                                                                                                      \
      ::testing::KilledBySignal(SIGTRAP), ::testing::HasSubstr(std::string("[2] ") + (message) + "\n"))
