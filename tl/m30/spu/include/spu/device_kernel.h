#pragma once

// Kernel records of the SPU and VPU libraries: their parameters are
// spu::DynamicTensor views bound to the host's memory without copying, and
// their functions return an error number (int) or a flag (bool) instead of a
// LogicalResult. Only data pointer, element type and rank are written back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "spu/ErrorHandle.h"
#include "spu/Tensor.h"
#include "ude/kernel_impl.h"
#include "ude/library.h"
#include "ude/type_caster.h"

namespace ude {

// "Tensor" descriptors only (no Ptr): data, element type, extents, strides
// and rank are taken over as they are. A rank beyond what a batch walk can
// hold, or extents or strides missing where the rank needs them, is refused
// as "invalid".
template <>
struct TypeCaster<spu::DynamicTensor> {
  static constexpr TypeTag tag = TypeTag::Tensor;
  static constexpr const char *expected = "Tensor";
  static InvokeResult cast(spu::DynamicTensor &target, const Value *value, std::uint64_t position);
};

// What a device record does with an output whose bytes meet an input's. Its
// views are the host's memory and nothing is copied, so such a call is
// refused before the kernel runs, unless the kernel defines the case.
enum class DeviceSharing {
  refused,
  // Output 0 may be input 0's very view (same data, element type, extents
  // and strides): the kernel then works in place and gives what separate
  // buffers give. Every other meeting is still refused.
  firstOutputIsFirstInput,
};

namespace detail {

// "kernel <name> config function call failure! Error number is <n>It's
// defined at <file> <line>" and its siblings; without an error number the
// text of a kernel returning a flag. A reason (a failed check of the
// kernel, an exception) follows as ". Due to <reason>".
InvokeResult deviceCallFailure(const Kernel &kernel, Phase phase, std::optional<std::int64_t> errorNumber,
                               const char *reason);
// A view with elements must have data when the implementation runs: the
// device kernels address it unchecked. Config calls pass shapes only. Other
// parameters need nothing.
InvokeResult viewDataStatus(const spu::DynamicTensor &view, std::uint64_t position);
template <typename T>
InvokeResult viewDataStatus(const T &, std::uint64_t) {
  return {};
}
// The first output, in position order, that the implementation cannot be
// given: one that reaches an element from two positions, one whose bytes
// meet an earlier output's, or one whose bytes meet an input's (null for a
// scalar input) other than as sharing allows.
// The failure is the invoke's, prefixed; success otherwise.
InvokeResult outputsStatus(const spu::DynamicTensor *const *outputs, std::size_t outputCount,
                           const spu::DynamicTensor *const *inputs, std::size_t inputCount, DeviceSharing sharing);
inline const spu::DynamicTensor *viewOf(const spu::DynamicTensor &view) { return &view; }
template <typename T>
const spu::DynamicTensor *viewOf(const T &) {
  return nullptr;
}
// Data pointer, element type and rank of the view into the host's descriptor.
void writeBackView(const spu::DynamicTensor &view, Value *value);

template <typename Sig>
struct DeviceFunctionTraits {
  static_assert(sizeof(Sig) == 0, "a device kernel function returns int32_t or bool");
};
template <typename R, typename... Args>
struct DeviceFunctionTraits<R(Args...)> {
  static_assert(std::is_same_v<R, std::int32_t> || std::is_same_v<R, bool>,
                "a device kernel function returns int32_t or bool");
  using Result = R;
  using Parameters = std::tuple<Args...>;
  static constexpr std::size_t arity = sizeof...(Args);
};

// An entry of the host's list, or null past its end.
inline const Value *entryAt(ArrayRef<Value *> list, std::size_t i) { return i < list.size() ? list.data()[i] : nullptr; }

template <std::size_t NumOutputs, DeviceSharing Sharing, typename Sig, std::size_t... O, std::size_t... I>
InvokeResult invokeDevice(const Kernel &kernel, Sig *function, Phase phase, ArrayRef<Value *> outputs,
                          ArrayRef<Value *> inputs, std::index_sequence<O...>, std::index_sequence<I...>) {
  using Traits = DeviceFunctionTraits<Sig>;
  using Temporaries = std::tuple<Stored<std::tuple_element_t<O, typename Traits::Parameters>>...,
                                 Stored<std::tuple_element_t<NumOutputs + I, typename Traits::Parameters>>...>;
  Temporaries temporaries{};

  // Every input is converted, then the first failure in position order counts.
  Statuses<sizeof...(I)> inputStatus{};
  ((inputStatus[I] = castGuarded(std::get<NumOutputs + I>(temporaries), entryAt(inputs, I), I)), ...);
  const InvokeResult *failed = firstFailure(inputStatus.data(), sizeof...(I));
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, true, *failed);
    releaseAll(inputStatus.data(), sizeof...(I));
    return result;
  }
  releaseAll(inputStatus.data(), sizeof...(I));

  std::array<InvokeResult, NumOutputs> outputStatus{};
  ((outputStatus[O] = castGuarded(std::get<O>(temporaries), entryAt(outputs, O), O)), ...);
  // A dynamic extent's room is what the kernel may write.
  if (phase == Phase::impl)
    ((outputStatus[O] = outputStatus[O].success ? dynamicRoomStatus(O, entryAt(outputs, O)) : outputStatus[O]), ...);
  failed = firstFailure(outputStatus.data(), NumOutputs);
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, false, *failed);
    releaseAll(outputStatus.data(), NumOutputs);
    return result;
  }
  releaseAll(outputStatus.data(), NumOutputs);

  if (phase == Phase::impl) {
    ((inputStatus[I] = viewDataStatus(std::get<NumOutputs + I>(temporaries), I)), ...);
    failed = firstFailure(inputStatus.data(), sizeof...(I));
    if (failed != nullptr) {
      InvokeResult result = prefixedFailure(phase, true, *failed);
      releaseAll(inputStatus.data(), sizeof...(I));
      return result;
    }
    ((outputStatus[O] = viewDataStatus(std::get<O>(temporaries), O)), ...);
    failed = firstFailure(outputStatus.data(), NumOutputs);
    if (failed != nullptr) {
      InvokeResult result = prefixedFailure(phase, false, *failed);
      releaseAll(outputStatus.data(), NumOutputs);
      return result;
    }
    // The kernel writes its outputs in the host's memory while it reads its
    // inputs there.
    const spu::DynamicTensor *outputViews[] = {&std::get<O>(temporaries)...};
    const spu::DynamicTensor *inputViews[sizeof...(I) + 1] = {viewOf(std::get<NumOutputs + I>(temporaries))...};
    InvokeResult placed = outputsStatus(outputViews, NumOutputs, inputViews, sizeof...(I), Sharing);
    if (!placed.success)
      return placed;
  }
  if (function == nullptr)
    return missingFunction(kernel, phase);
  // Only a check failed in this call is its reason.
  (void)spu::takeCheckFailure();
  typename Traits::Result called{};
  try {
    called = std::apply([function](auto &...arguments) { return function(arguments...); }, temporaries);
  } catch (...) {
    // Anything thrown beneath the kernel (a host thread of the VPU
    // emulation that cannot be started) is the call's failure.
    return deviceCallFailure(kernel, phase, std::nullopt, describeCurrentException().c_str());
  }
  if constexpr (std::is_same_v<typename Traits::Result, bool>) {
    if (!called)
      return deviceCallFailure(kernel, phase, std::nullopt, spu::takeCheckFailure());
  } else {
    if (called != 0)
      return deviceCallFailure(kernel, phase, called, spu::takeCheckFailure());
  }
  (writeBackView(std::get<O>(temporaries), outputs.data()[O]), ...);
  return {};
}

} // namespace detail

// The record class of one (output count, config signature, implementation
// signature) of the device libraries. Outputs are spu::DynamicTensor&; inputs
// const spu::DynamicTensor&, int64_t, bool or float.
template <std::size_t NumOutputs, typename ConfigSig, typename ImplSig, DeviceSharing Sharing = DeviceSharing::refused>
class DeviceKernelImpl final : public Kernel {
  using ImplTraits = detail::DeviceFunctionTraits<ImplSig>;
  static_assert(detail::DeviceFunctionTraits<ConfigSig>::arity == ImplTraits::arity,
                "config and implementation take the same parameters");

public:
  using ConfigFunction = ConfigSig *;
  using ImplFunction = ImplSig *;
  static constexpr std::size_t outputCount = NumOutputs;
  static constexpr std::size_t inputCount = ImplTraits::arity - NumOutputs;

  template <std::size_t... I>
  static constexpr std::array<TypeTag, inputCount> makeInputTags(std::index_sequence<I...>) {
    return {TypeCaster<detail::Stored<std::tuple_element_t<NumOutputs + I, typename ImplTraits::Parameters>>>::tag...};
  }
  static constexpr std::array<TypeTag, inputCount> inputTagList = makeInputTags(std::make_index_sequence<inputCount>());

  DeviceKernelImpl() = default;

  void setFunctions(ConfigFunction configFunction, ImplFunction implFunction) {
    config = reinterpret_cast<FunctionPointer>(configFunction);
    impl = reinterpret_cast<FunctionPointer>(implFunction);
  }

  InvokeResult invokeConfig(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    return detail::invokeDevice<NumOutputs, Sharing>(*this, reinterpret_cast<ConfigFunction>(config),
                                                     detail::Phase::config, outputs, inputs,
                                                     std::make_index_sequence<NumOutputs>(),
                                                     std::make_index_sequence<inputCount>());
  }
  InvokeResult invokeImpl(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    return detail::invokeDevice<NumOutputs, Sharing>(*this, reinterpret_cast<ImplFunction>(impl), detail::Phase::impl,
                                                     outputs, inputs, std::make_index_sequence<NumOutputs>(),
                                                     std::make_index_sequence<inputCount>());
  }
};

// Appends a device kernel record stamped with the library and returns it;
// the caller then sets its device source text. Sharing is other than
// refused only for a kernel whose own definition gives that case.
template <std::size_t NumOutputs, DeviceSharing Sharing = DeviceSharing::refused, typename ConfigSig,
          typename ImplSig>
Kernel *addDeviceKernel(Library *library, const char *name, ConfigSig *config, ImplSig *impl) {
  using Record = DeviceKernelImpl<NumOutputs, ConfigSig, ImplSig, Sharing>;
  auto record = std::make_unique<Record>();
  record->name = name;
  for (std::size_t i = 0; i < NumOutputs; ++i)
    record->outputTags[i] = TypeTag::Tensor;
  for (std::size_t i = 0; i < Record::inputCount; ++i)
    record->inputTags[i] = Record::inputTagList[i];
  record->file = library->file;
  record->line = library->line;
  record->dispatchKey = library->key;
  record->setFunctions(config, impl);
  record->numOutputs = NumOutputs;
  record->numInputs = Record::inputCount;
  library->kernels.push_back(std::move(record));
  return library->kernels.back().get();
}

} // namespace ude
