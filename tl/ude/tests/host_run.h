#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/library_manager.h"

// What a host does with a kernel of the reference library: finds it by
// name, asks its config for the one output, allocates it and runs it.
namespace host {

using kxtl::ElementType;

// A host-side tensor: its own extent and stride arrays and bytes.
struct HostArray {
  long shape[11] = {};
  long strides[11] = {};
  std::vector<unsigned char> bytes;
  ElementType type = ElementType::invalid;
  std::int64_t rank = 0;

  template <typename T>
  static HostArray of(ElementType type, std::vector<long> extents, const std::vector<T> &values) {
    HostArray array;
    array.type = type;
    array.rank = static_cast<std::int64_t>(extents.size());
    for (std::size_t i = 0; i < extents.size(); ++i)
      array.shape[i] = extents[i];
    array.allocate();
    std::memcpy(array.bytes.data(), values.data(), std::min(array.bytes.size(), values.size() * sizeof(T)));
    return array;
  }
  // Packed strides and room for the elements of the current shape.
  void allocate() {
    const long width = kxtl::getElementByteWidth(type);
    long stride = width;
    for (std::int64_t i = rank - 1; i >= 0; --i) {
      strides[i] = stride;
      stride *= shape[i];
    }
    bytes.assign(static_cast<std::size_t>(stride), 0);
  }
  Value value() {
    return descriptor(type, rank, shape, strides, bytes.empty() ? nullptr : bytes.data(), bytes.size());
  }
  template <typename T>
  std::vector<T> elements() const {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
  }
};

// Config, allocation of the output it describes, kernel; inputs in the
// kernel's order (tensors, then attributes). The output's element type may
// be preset for the config. runRegistered takes the reference library's.
inline HostArray runRegisteredIn(const ude::Library &library, const std::string &name, std::vector<Value> inputs,
                                 ElementType preset = ElementType::invalid) {
  HostArray out;
  const ude::Kernel *kernel = findKernel(library, name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return out;
  std::vector<Value *> inputPointers;
  for (Value &input : inputs)
    inputPointers.push_back(&input);
  Value outValue = descriptor(preset, 0, out.shape, out.strides, nullptr, 0);
  const Result config = invokeConfig(*kernel, {&outValue}, inputPointers);
  EXPECT_TRUE(config.success) << name << ": " << config.message;
  out.type = static_cast<ElementType>(outValue.payload[ude::descriptor::elementType]);
  out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  out.allocate();
  outValue = out.value();
  const Result impl = invokeImpl(*kernel, {&outValue}, inputPointers);
  EXPECT_TRUE(impl.success) << name << ": " << impl.message;
  return out;
}

inline HostArray runRegistered(const std::string &name, std::vector<Value> inputs,
                               ElementType preset = ElementType::invalid) {
  return runRegisteredIn(*kxtl::getSliverCHandle(), name, std::move(inputs), preset);
}

// The same for a kernel of two tensor operands.
inline HostArray runRegistered(const std::string &name, HostArray lhs, HostArray rhs) {
  return runRegistered(name, {lhs.value(), rhs.value()});
}

// The same for a kernel of several outputs, one per preset element type
// (invalid: the config chooses).
inline std::vector<HostArray> runRegisteredOutputs(const std::string &name, std::vector<Value> inputs,
                                                   const std::vector<ElementType> &presets) {
  std::vector<HostArray> outs(presets.size());
  const ude::Kernel *kernel = findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return outs;
  std::vector<Value *> inputPointers;
  for (Value &input : inputs)
    inputPointers.push_back(&input);
  std::vector<Value> outValues;
  for (std::size_t i = 0; i < presets.size(); ++i)
    outValues.push_back(descriptor(presets[i], 0, outs[i].shape, outs[i].strides, nullptr, 0));
  std::vector<Value *> outPointers;
  for (Value &value : outValues)
    outPointers.push_back(&value);
  const Result config = invokeConfig(*kernel, outPointers, inputPointers);
  EXPECT_TRUE(config.success) << name << ": " << config.message;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    outs[i].type = static_cast<ElementType>(outValues[i].payload[ude::descriptor::elementType]);
    outs[i].rank = static_cast<std::int64_t>(outValues[i].payload[ude::descriptor::rank]);
    outs[i].allocate();
    outValues[i] = outs[i].value();
  }
  const Result impl = invokeImpl(*kernel, outPointers, inputPointers);
  EXPECT_TRUE(impl.success) << name << ": " << impl.message;
  return outs;
}

// A kernel registered without a config (an impl-only row): found by name and
// run into an output the caller allocated.
inline Result runImplOnly(const std::string &name, HostArray &out, std::vector<Value> inputs) {
  const ude::Kernel *kernel = findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return Result(ude::InvokeResult{false, nullptr});
  EXPECT_EQ(kernel->config, nullptr) << name;
  std::vector<Value *> pointers;
  for (Value &input : inputs)
    pointers.push_back(&input);
  Value output = out.value();
  return invokeImpl(*kernel, {&output}, pointers);
}

} // namespace host
