#pragma once

// What a kernel host does: builds type-tagged values over its own memory,
// finds records by name and takes the results it receives. Kernel tests run
// their kernels through their registration with it (link
// kxtl_ude_test_support).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/element_type.h"
#include "ude/invoke_result.h"
#include "ude/kernel_impl.h"
#include "ude/library.h"
#include "ude/value.h"

namespace host {

using ude::TypeTag;
using ude::Value;

inline std::uint64_t word(const void *pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

inline Value tagged(TypeTag tag) {
  Value value{};
  value.tag = tag;
  return value;
}
inline Value tagged(std::uint64_t tag) { return tagged(static_cast<TypeTag>(tag)); }

inline Value pointerTo(const void *object) {
  Value value = tagged(TypeTag::Ptr);
  value.payload[0] = word(object);
  return value;
}

template <typename T>
Value scalar(TypeTag tag, T number) {
  Value value = tagged(tag);
  std::memcpy(&value.payload[0], &number, sizeof(T));
  return value;
}
inline Value int64(long number) { return scalar(TypeTag::Int64, number); }
inline Value uint64(std::uint64_t number) { return scalar(TypeTag::UInt64, number); }
inline Value boolean(bool flag) { return scalar(TypeTag::Bool, flag); }
inline Value float64(double number) { return scalar(TypeTag::Double, number); }
inline Value float32(float number) { return scalar(TypeTag::Float, number); }

// "Str" and the number arrays: a pointer, then the length in bytes.
inline Value bytes(TypeTag tag, const void *data, std::uint64_t length) {
  Value value = tagged(tag);
  value.payload[0] = word(data);
  value.payload[1] = length;
  return value;
}
inline Value str(const std::string &text) { return bytes(TypeTag::Str, text.data(), text.size()); }
template <typename E>
Value array(TypeTag tag, const std::vector<E> &elements) {
  return bytes(tag, elements.data(), elements.size() * sizeof(E));
}

inline Value tensorList(const Value *records, std::uint64_t count) {
  Value value = tagged(TypeTag::TensorArray);
  value.payload[0] = word(records);
  value.payload[1] = count;
  return value;
}

inline Value descriptor(kxtl::ElementType type, std::int64_t rank, long *shape, long *strides, void *data,
                        std::uint64_t size) {
  Value value = tagged(TypeTag::Tensor);
  value.payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(type);
  value.payload[ude::descriptor::rank] = static_cast<std::uint64_t>(rank);
  value.payload[ude::descriptor::shape] = word(shape);
  value.payload[ude::descriptor::strides] = word(strides);
  value.payload[ude::descriptor::data] = word(data);
  value.payload[ude::descriptor::byteSize] = size;
  return value;
}

// A host tensor: its own extent and stride arrays (room for 11) and buffer.
struct HostTensor {
  long shape[11] = {};
  long strides[11] = {};
  std::vector<float> data;
  kxtl::ElementType type = kxtl::ElementType::f32;
  std::int64_t rank = 0;

  HostTensor() = default;
  explicit HostTensor(std::vector<long> extents, std::vector<float> elements = {}) : data(std::move(elements)) {
    rank = static_cast<std::int64_t>(extents.size());
    long stride = sizeof(float);
    for (std::int64_t i = rank - 1; i >= 0; --i) {
      shape[i] = extents[i];
      strides[i] = stride;
      stride *= extents[i];
    }
  }
  Value value() { return descriptor(type, rank, shape, strides, data.empty() ? nullptr : data.data(), data.size() * 4); }
  // A shape only, for an output whose shape a config function infers.
  Value shapeOnly() { return descriptor(type, rank, shape, strides, nullptr, 0); }
};

// An invoke result whose message this side owns.
struct Result {
  bool success = false;
  std::string message;
  bool hasMessage = false;

  Result(ude::InvokeResult result) : success(result.success), hasMessage(result.message != nullptr) {
    if (result.message != nullptr)
      message = result.message;
    std::free(result.message);
  }
};

// A record of the given signatures, as registration would build it.
template <std::size_t N, typename ConfigSig, typename ImplSig>
std::unique_ptr<ude::Kernel> record(const char *name, ConfigSig *config, ImplSig *impl) {
  auto kernel = std::make_unique<ude::KernelImpl<N, ConfigSig, ImplSig>>();
  kernel->name = name;
  kernel->file = "lib/internal/HostTest.cpp";
  kernel->line = 28;
  kernel->setFunctions(config, impl);
  return kernel;
}
template <std::size_t N, typename Sig>
std::unique_ptr<ude::Kernel> record(const char *name, Sig *function) {
  return record<N, Sig, Sig>(name, function, function);
}

template <std::size_t N, typename Sig>
std::unique_ptr<ude::Kernel> implOnlyRecord(const char *name, Sig *impl) {
  return record<N, Sig, Sig>(name, nullptr, impl);
}

// The first record of that name (and, for a name registered several times,
// that many inputs), as a host finds it; null when there is none.
inline const ude::Kernel *findKernel(const ude::Library &library, const std::string &name,
                                     std::int64_t numInputs = -1) {
  for (const auto &kernel : library.kernels)
    if (kernel->name != nullptr && name == kernel->name &&
        (numInputs < 0 || kernel->numInputs == static_cast<std::uint64_t>(numInputs)))
      return kernel.get();
  return nullptr;
}

inline Result invokeConfig(const ude::Kernel &kernel, std::vector<Value *> outputs, std::vector<Value *> inputs) {
  return kernel.invokeConfig(outputs, inputs);
}
inline Result invokeImpl(const ude::Kernel &kernel, std::vector<Value *> outputs, std::vector<Value *> inputs) {
  return kernel.invokeImpl(outputs, inputs);
}

} // namespace host
