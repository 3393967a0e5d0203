#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/kernel.h"
#include "ude/type_caster.h"

namespace ude {

namespace detail {

// The temporary an invoke keeps for a parameter: its type without reference
// and const.
template <typename T>
using Stored = std::remove_cvref_t<T>;

template <typename Sig>
struct FunctionTraits {
  static_assert(sizeof(Sig) == 0, "a kernel function returns kxtl::LogicalResult");
};
template <typename... Args>
struct FunctionTraits<kxtl::LogicalResult(Args...)> {
  using Parameters = std::tuple<Args...>;
  static constexpr std::size_t arity = sizeof...(Args);
};
template <typename... Args>
struct FunctionTraits<kxtl::LogicalResult(Args...) noexcept> : FunctionTraits<kxtl::LogicalResult(Args...)> {};

template <typename T>
concept Castable = requires { TypeCaster<Stored<T>>::tag; };

// The shape of a kernel signature with NumOutputs leading outputs, checked
// when a record class is instantiated.
template <std::size_t NumOutputs, typename Sig>
struct Signature {
  using Traits = FunctionTraits<Sig>;
  using Parameters = typename Traits::Parameters;
  static_assert(NumOutputs >= 1 && NumOutputs <= Kernel::maxOutputs, "a kernel has 1 to 5 outputs");
  static_assert(Traits::arity >= NumOutputs, "the outputs come first in the signature");
  static constexpr std::size_t numInputs = Traits::arity - NumOutputs;
  static_assert(numInputs <= Kernel::maxInputs, "a kernel has at most 40 inputs");

  template <std::size_t... I>
  static constexpr bool outputsAreTensorRefs(std::index_sequence<I...>) {
    return (std::is_same_v<std::tuple_element_t<I, Parameters>, kxtl::Tensor &> && ...);
  }
  static_assert(outputsAreTensorRefs(std::make_index_sequence<NumOutputs>()), "every output is a kxtl::Tensor&");

  template <std::size_t... I>
  static constexpr bool inputsAreCastable(std::index_sequence<I...>) {
    return (Castable<std::tuple_element_t<NumOutputs + I, Parameters>> && ...);
  }
  static_assert(inputsAreCastable(std::make_index_sequence<numInputs>()),
                "every input type has an argument caster (and with it a type tag)");

  template <std::size_t... I>
  static constexpr std::array<TypeTag, numInputs> makeInputTags(std::index_sequence<I...>) {
    return {TypeCaster<Stored<std::tuple_element_t<NumOutputs + I, Parameters>>>::tag...};
  }
  // The tags registration records, in parameter order.
  static constexpr std::array<TypeTag, numInputs> inputTags = makeInputTags(std::make_index_sequence<numInputs>());
};

// Whether the inputs the two signatures share have the same types, and the
// config's extra trailing inputs (given fixed zero values, never read from
// the host) are plain scalars.
template <std::size_t NumOutputs, typename ConfigSig, typename ImplSig>
struct SignaturePair {
  using Config = Signature<NumOutputs, ConfigSig>;
  using Impl = Signature<NumOutputs, ImplSig>;
  static constexpr std::size_t shared = Config::numInputs < Impl::numInputs ? Config::numInputs : Impl::numInputs;

  template <std::size_t... I>
  static constexpr bool sharedAgree(std::index_sequence<I...>) {
    return (std::is_same_v<Stored<std::tuple_element_t<NumOutputs + I, typename Config::Parameters>>,
                           Stored<std::tuple_element_t<NumOutputs + I, typename Impl::Parameters>>> &&
            ...);
  }
  template <std::size_t... I>
  static constexpr bool extrasAreScalars(std::index_sequence<I...>) {
    return (std::is_arithmetic_v<Stored<std::tuple_element_t<NumOutputs + shared + I, typename Config::Parameters>>> &&
            ...);
  }
  static_assert(sharedAgree(std::make_index_sequence<shared>()),
                "config and implementation take the same leading inputs");
  static_assert(Config::numInputs <= Impl::numInputs ||
                    extrasAreScalars(std::make_index_sequence<Config::numInputs - shared>()),
                "inputs that only the config function takes are scalars");
};

enum class Phase { config, impl };

// "(Config invoke) The input params: " and its siblings, in front of a
// conversion message.
InvokeResult prefixedFailure(Phase phase, bool input, const InvokeResult &status);
// "kernel <name> ... Due to <message>".
InvokeResult callFailure(const Kernel &kernel, Phase phase, std::string_view message);
// The failure of a request for a function the record does not have (a config
// request on a record registered with an implementation only).
InvokeResult missingFunction(const Kernel &kernel, Phase phase);
// The first failed status of count, or null.
const InvokeResult *firstFailure(const InvokeResult *statuses, std::size_t count);
// Frees every status message.
void releaseAll(InvokeResult *statuses, std::size_t count);

template <std::size_t Offset, typename Temporaries, std::size_t... J>
void convertInputs([[maybe_unused]] Temporaries &temporaries, [[maybe_unused]] Value *const *values,
                   [[maybe_unused]] InvokeResult *statuses, std::index_sequence<J...>) {
  // The comma fold converts in declaration order.
  ((statuses[J] = TypeCaster<std::tuple_element_t<Offset + J, Temporaries>>::cast(std::get<Offset + J>(temporaries),
                                                                                  values[J], J)),
   ...);
}

// Statuses of at least one entry, so that kernels without inputs need no
// special case.
template <std::size_t N>
using Statuses = std::array<InvokeResult, (N == 0 ? 1 : N)>;

// One invoke: convert the first HostInputs inputs (every one of them, then
// report the first failure), then the outputs likewise, call, and write every
// output back. Inputs past HostInputs keep their zero temporaries.
template <std::size_t NumOutputs, std::size_t HostInputs, typename... Args, std::size_t... O>
InvokeResult invoke(const Kernel &kernel, kxtl::LogicalResult (*function)(Args...), Phase phase,
                    Value *const *outputs, Value *const *inputs, std::index_sequence<O...>) {
  using Temporaries = std::tuple<Stored<Args>...>;
  Temporaries temporaries;

  Statuses<HostInputs> inputStatus{};
  convertInputs<NumOutputs>(temporaries, inputs, inputStatus.data(), std::make_index_sequence<HostInputs>());
  const InvokeResult *failed = firstFailure(inputStatus.data(), HostInputs);
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, true, *failed);
    releaseAll(inputStatus.data(), HostInputs);
    return result;
  }
  releaseAll(inputStatus.data(), HostInputs);

  kxtl::Tensor *outputTensors[NumOutputs] = {&std::get<O>(temporaries)...};
  std::array<InvokeResult, NumOutputs> outputStatus{};
  for (std::size_t j = 0; j < NumOutputs; ++j)
    outputStatus[j] = TypeCaster<kxtl::Tensor>::cast(*outputTensors[j], outputs[j], j);
  failed = firstFailure(outputStatus.data(), NumOutputs);
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, false, *failed);
    releaseAll(outputStatus.data(), NumOutputs);
    return result;
  }
  releaseAll(outputStatus.data(), NumOutputs);

  if (function == nullptr)
    return missingFunction(kernel, phase);
  const kxtl::LogicalResult called = std::apply(
      [function](auto &...arguments) { return function(arguments...); }, temporaries);
  if (!called.succeeded)
    return callFailure(kernel, phase, called.message);

  std::array<InvokeResult, NumOutputs> writeStatus{};
  for (std::size_t j = 0; j < NumOutputs; ++j)
    writeStatus[j] = writeBackOutput(*outputTensors[j], outputs[j]);
  InvokeResult result;
  failed = firstFailure(writeStatus.data(), NumOutputs);
  copyInvokeResult(result, failed != nullptr ? *failed : InvokeResult{});
  releaseAll(writeStatus.data(), NumOutputs);
  return result;
}

} // namespace detail

// The record class of one (output count, config signature, implementation
// signature). It adds no data to Kernel: the stored functions are called back
// as ConfigSig and ImplSig, and records of one class share its virtual table.
// The config signature may take trailing scalar inputs that the
// implementation lacks; the host passes the implementation's inputs to both
// operations and those extra inputs receive 0.
template <std::size_t NumOutputs, typename ConfigSig, typename ImplSig>
class KernelImpl final : public Kernel {
  using Pair = detail::SignaturePair<NumOutputs, ConfigSig, ImplSig>;

public:
  using ConfigFunction = ConfigSig *;
  using ImplFunction = ImplSig *;
  static constexpr std::size_t outputCount = NumOutputs;
  static constexpr std::size_t inputCount = Pair::Impl::numInputs;
  static constexpr const auto &inputTagList = Pair::Impl::inputTags;

  KernelImpl() = default;

  void setFunctions(ConfigFunction configFunction, ImplFunction implFunction) {
    config = reinterpret_cast<FunctionPointer>(configFunction);
    impl = reinterpret_cast<FunctionPointer>(implFunction);
  }

  InvokeResult invokeConfig(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    return detail::invoke<NumOutputs, Pair::shared>(*this, reinterpret_cast<ConfigFunction>(config),
                                                    detail::Phase::config, outputs.data(), inputs.data(),
                                                    std::make_index_sequence<NumOutputs>());
  }
  InvokeResult invokeImpl(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    return detail::invoke<NumOutputs, Pair::Impl::numInputs>(*this, reinterpret_cast<ImplFunction>(impl),
                                                             detail::Phase::impl, outputs.data(), inputs.data(),
                                                             std::make_index_sequence<NumOutputs>());
  }
};

} // namespace ude
