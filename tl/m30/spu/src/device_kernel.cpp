// Binding of host descriptors to spu::DynamicTensor views, the call-failure
// messages of the device kernel records, and the write-back of a view.
#include "spu/device_kernel.h"

#include <fmt/format.h>

#include "spu/TensorIterator.h"

namespace ude {

namespace {

template <typename T>
T *pointerAt(const Value &value, int index) {
  return reinterpret_cast<T *>(static_cast<std::uintptr_t>(value.payload[index]));
}

} // namespace

InvokeResult TypeCaster<spu::DynamicTensor>::cast(spu::DynamicTensor &target, const Value *value,
                                                  std::uint64_t position) {
  if (value == nullptr || value->tag != tag)
    return conversionFailure(position, expected, value);
  const std::uint64_t rank = value->payload[descriptor::rank];
  std::int64_t *dims = pointerAt<std::int64_t>(*value, descriptor::shape);
  std::int64_t *strides = pointerAt<std::int64_t>(*value, descriptor::strides);
  void *data = pointerAt<void>(*value, descriptor::data);
  if (rank > spu::maxBatchRank || (rank > 0 && dims == nullptr) || (rank > 0 && data != nullptr && strides == nullptr))
    return conversionFailure(position, expected, "invalid");
  if (descriptorBytesShort(*value))
    return shortDescriptorFailure(position, *value);
  target.data = data;
  target.dtype = static_cast<spu::ElemType>(value->payload[descriptor::elementType] & 0xFFFFFFFFu);
  target.dims = dims;
  target.strides = strides;
  target.rank = rank;
  return {};
}

namespace detail {

InvokeResult viewDataStatus(const spu::DynamicTensor &view, std::uint64_t position) {
  if (view.data != nullptr)
    return {};
  for (std::uint64_t i = 0; i < view.rank; ++i)
    if (view.dims[i] < 1)
      return {};
  return failureWithMessage(
      fmt::format("The {}-th parameter fails to convert. The tensor has elements but no data", position));
}

InvokeResult deviceCallFailure(const Kernel &kernel, Phase phase, std::int64_t errorNumber) {
  const char *name = kernel.name != nullptr ? kernel.name : "";
  const char *file = kernel.file != nullptr ? kernel.file : "";
  if (phase == Phase::config)
    return failureWithMessage(fmt::format("{}{} config function call failure! Error number is {}It's defined at {} {}",
                                          kernelMessagePrefix(), name, errorNumber, file, kernel.line));
  return failureWithMessage(fmt::format("{}{} impl function call failure!It's defined at {} {}. Error number is {}",
                                        kernelMessagePrefix(), name, file, kernel.line, errorNumber));
}

InvokeResult deviceCallFailure(const Kernel &kernel, Phase phase) {
  return failureWithMessage(fmt::format("{}{} {} function call failure!It's defined at {} {}", kernelMessagePrefix(),
                                        kernel.name != nullptr ? kernel.name : "",
                                        phase == Phase::config ? "config" : "impl",
                                        kernel.file != nullptr ? kernel.file : "", kernel.line));
}

void writeBackView(const spu::DynamicTensor &view, Value *value) {
  value->payload[descriptor::data] = reinterpret_cast<std::uintptr_t>(view.data);
  value->payload[descriptor::elementType] = static_cast<std::uint32_t>(view.dtype);
  value->payload[descriptor::rank] = view.rank;
}

} // namespace detail

} // namespace ude
