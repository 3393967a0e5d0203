// Binding of host descriptors to spu::DynamicTensor views, the checks of
// the views an implementation is given, the call-failure messages of the
// device kernel records, and the write-back of a view.
#include "spu/device_kernel.h"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/byte_sharing.h"
#include "kxtl/negative_extent.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/tensor.h"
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
  // No kernel moves elements of such a width, with bytes or without, as
  // the reference records' caster refuses them.
  const auto type = static_cast<kxtl::ElementType>(value->payload[descriptor::elementType] & 0xFFFFFFFFu);
  if (InvokeResult status = elementTypeStatus(position, type); !status.success)
    return status;
  if (descriptorBytesShort(*value))
    return shortDescriptorFailure(position, *value);
  target.data = data;
  target.dtype = static_cast<spu::ElemType>(type);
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

namespace {

// A host view as the core library's tensor, so that the core's predicates
// judge it as they judge the reference records' tensors. The storage record
// is the caller's: nothing is allocated and nothing owned. A view of the
// invalid type, which some kernels read as their own, is taken to reach the
// bytes of the widest element any of them moves.
struct CoreView {
  kxtl::Storage bytes;
  kxtl::Tensor tensor;

  // room: an output's, whose dynamic extents are judged by the room they
  // give the kernel (kxtl::roomView).
  explicit CoreView(const spu::DynamicTensor &view, bool room = false)
      : bytes(view.data, 0, kxtl::hostDevice, 0, false, false),
        tensor(ude::ArrayRef<long>(view.dims, static_cast<std::size_t>(view.rank)),
               ude::ArrayRef<long>(view.strides, static_cast<std::size_t>(view.rank)),
               view.dtype == spu::ElemType::invalid ? kxtl::ElementType::opaque64
                                                    : static_cast<kxtl::ElementType>(view.dtype),
               0, std::shared_ptr<kxtl::Storage>(std::shared_ptr<kxtl::Storage>(), &bytes)) {
    if (room)
      tensor = kxtl::roomView(tensor);
  }
};

// The invalid type stands for the widest element in a CoreView: only views
// of one element type are one view.
bool sameView(const spu::DynamicTensor &a, const spu::DynamicTensor &b) {
  return a.dtype == b.dtype && detail::sameView(CoreView(a).tensor, CoreView(b).tensor);
}

// Where no byte of both was found, the refusal rests on the ranges alone and
// says so.
InvokeResult sharedOutputFailure(std::size_t output, std::size_t input, kxtl::ByteSharing sharing) {
  const std::string text =
      fmt::format("The {}-th parameter{} the {}-th input{}, and this kernel works on the host's memory without copies",
                  output, sharing == kxtl::ByteSharing::some ? " shares bytes with" : "'s byte range meets", input,
                  sharing == kxtl::ByteSharing::some ? "" : "'s");
  return prefixedFailure(Phase::impl, false, InvokeResult{false, const_cast<char *>(text.c_str())});
}

} // namespace

InvokeResult outputsStatus(const spu::DynamicTensor *const *outputs, std::size_t outputCount,
                           const spu::DynamicTensor *const *inputs, std::size_t inputCount, DeviceSharing sharing) {
  // A view without data has no elements (the data checks came first): it
  // reaches nothing. Whether an element of the invalid type repeats is the
  // kernels' to judge: those that write no such type refuse it.
  for (std::size_t j = 0; j < outputCount; ++j) {
    if (outputs[j]->data == nullptr)
      continue;
    const CoreView output(*outputs[j], true);
    if (outputs[j]->dtype != spu::ElemType::invalid && kxtl::reachesAnElementTwice(output.tensor)) {
      InvokeResult repeated = repeatedOutputFailure(j);
      InvokeResult result = prefixedFailure(Phase::impl, false, repeated);
      releaseMessage(repeated);
      return result;
    }
    for (std::size_t i = 0; i < j; ++i) {
      if (outputs[i]->data == nullptr)
        continue;
      if (const kxtl::ByteSharing met = kxtl::compareBytes(output.tensor, CoreView(*outputs[i], true).tensor);
          met != kxtl::ByteSharing::none)
        return meetingOutputsFailure(j, i, met);
    }
    for (std::size_t i = 0; i < inputCount; ++i) {
      if (inputs[i] == nullptr || inputs[i]->data == nullptr)
        continue;
      if (sharing == DeviceSharing::firstOutputIsFirstInput && j == 0 && i == 0 && sameView(*outputs[j], *inputs[i]))
        continue;
      // Views whose ranges meet but whose bytes the comparison proves apart
      // (a column and the next of one matrix) give the separate-buffer
      // result: the kernel never reads a byte it writes.
      if (const kxtl::ByteSharing met = kxtl::compareBytes(output.tensor, CoreView(*inputs[i]).tensor);
          met != kxtl::ByteSharing::none)
        return sharedOutputFailure(j, i, met);
    }
  }
  return {};
}

InvokeResult deviceCallFailure(const Kernel &kernel, Phase phase, std::optional<std::int64_t> errorNumber,
                               const char *reason) {
  const char *name = kernel.name != nullptr ? kernel.name : "";
  const char *file = kernel.file != nullptr ? kernel.file : "";
  std::string text;
  if (!errorNumber)
    text = fmt::format("{}{} {} function call failure!It's defined at {} {}", kernelMessagePrefix(), name,
                       phase == Phase::config ? "config" : "impl", file, kernel.line);
  else if (phase == Phase::config)
    text = fmt::format("{}{} config function call failure! Error number is {}It's defined at {} {}",
                       kernelMessagePrefix(), name, *errorNumber, file, kernel.line);
  else
    text = fmt::format("{}{} impl function call failure!It's defined at {} {}. Error number is {}",
                       kernelMessagePrefix(), name, file, kernel.line, *errorNumber);
  if (reason != nullptr)
    text += fmt::format(". Due to {}", reason);
  return failureWithMessage(text);
}

void writeBackView(const spu::DynamicTensor &view, Value *value) {
  value->payload[descriptor::data] = reinterpret_cast<std::uintptr_t>(view.data);
  value->payload[descriptor::elementType] = static_cast<std::uint32_t>(view.dtype);
  value->payload[descriptor::rank] = view.rank;
}

} // namespace detail

} // namespace ude
