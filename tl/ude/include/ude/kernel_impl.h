#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxtl/byte_sharing.h"
#include "kxtl/logical_result.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/tensor.h"
#include "ude/kernel.h"
#include "ude/type_caster.h"

namespace ude {

// What an implementation call gets for an input whose bytes meet an
// output's.
enum class SharedStorage {
  // A copy of the bytes the input's view spans, strides kept
  // (kxtl::copyViewSpan), taken before the call wherever that span meets an
  // output's range: the result is the one separate buffers give, also for a
  // kernel that reads its operand's storage around its elements (a table's
  // whole span, a count in its first bytes), and the kernel reads nothing
  // it has written.
  copyInputs,
  // The views as the host gave them, for kernels whose own definition says
  // what an output over an input's bytes gives.
  asGiven,
  // A copy as for copyElements, except for an input whose view is the
  // output's own (same first element, extents, strides and type): kernels
  // whose every output element comes only from the same position of their
  // inputs give the separate-buffer result over it, since each element is
  // read before it is written and by nothing else.
  identicalViewInPlace,
  // A copy of the input's elements alone (kxtl::copyViewElements), for a
  // kernel that reads nothing of its operand but its elements, taken only
  // where they may share a byte with an output's: elements that the strides
  // keep apart from every output's (a column beside another column of one
  // matrix) are neither copied nor listed.
  copyElements,
  // identicalViewInPlace for the first input, copyElements for the others:
  // a kernel whose output begins as its first input (a scatter's data, a
  // cache) and then takes chosen positions from the others.
  firstInPlace,
};

// How kxtl's rule reads an input of a record of that sharing.
constexpr kxtl::InputReading readingOf(SharedStorage sharing) {
  switch (sharing) {
  case SharedStorage::copyInputs:
    return kxtl::InputReading::span;
  case SharedStorage::asGiven:
    return kxtl::InputReading::asGiven;
  case SharedStorage::identicalViewInPlace:
    return kxtl::InputReading::elementsInPlace;
  case SharedStorage::firstInPlace:
    return kxtl::InputReading::firstInPlace;
  case SharedStorage::copyElements:
    break;
  }
  return kxtl::InputReading::elements;
}

// Which outputs an implementation call accepts.
enum class OutputViews {
  // Views that reach each element from one position only: a kernel writes
  // every element, and over stride 0 it would write one of them without
  // end.
  distinct,
  // Any view, for kernels that write no element of their outputs.
  anyView,
};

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

// "(Impl invoke) The input params: Kernel expect 2 params, but got 1" and its
// siblings: a host list shorter than the signature is never read past.
InvokeResult countFailure(Phase phase, bool input, std::size_t declared, std::size_t given);
// Inside a catch handler: the status of a conversion that threw, "The
// <position>-th parameter fails to convert. " and what could not be had.
InvokeResult conversionException(std::uint64_t position) noexcept;
// Inside a catch handler: what the exception says, an allocation failure
// naming what could not be allocated.
std::string describeCurrentException();
// Whether two tensors with bytes are one view: the same first byte, element
// type, extents and strides.
bool sameView(const kxtl::Tensor &a, const kxtl::Tensor &b);
// An input that may share bytes with an output becomes a copy taken now,
// as sharing says (copyInputs: of its byte span, where that meets the
// output's range; copyElements and identicalViewInPlace: of its elements
// alone, where they may share a byte with the output's;
// identicalViewInPlace keeps an input that is exactly the output's view;
// asGiven copies nothing), so that the kernel
// computes what it computes over separate buffers and reads nothing it has
// written itself; a copy that cannot be made fails, naming the input and
// the output.
InvokeResult separateFromOutputs(kxtl::Tensor &input, std::uint64_t position, kxtl::Tensor *const *outputs,
                                 std::size_t outputCount, SharedStorage sharing) noexcept;
InvokeResult separateFromOutputs(std::vector<kxtl::Tensor> &inputs, std::uint64_t position,
                                 kxtl::Tensor *const *outputs, std::size_t outputCount,
                                 SharedStorage sharing) noexcept;
template <typename T>
InvokeResult separateFromOutputs(T &, std::uint64_t, kxtl::Tensor *const *, std::size_t, SharedStorage) noexcept {
  return {};
}
// The refusal, prefixed for implementation outputs, of the first output
// with bytes that reaches one element from two positions
// (kxtl::reachesAnElementTwice; where distinct asks): a kernel would write
// each of its elements many times, over stride 0 for as long as the extents
// say; else of the first output that may share a byte with an earlier one
// (kxtl::compareBytes): outputs written over each other would leave one of
// them overwritten. Success when none does.
InvokeResult refuseOutputs(kxtl::Tensor *const *outputs, std::size_t outputCount, bool distinct) noexcept;
// The refusal of meeting outputs (kxtl::meetingOutputsText), prefixed.
InvokeResult meetingOutputsFailure(std::size_t later, std::size_t earlier, kxtl::ByteSharing sharing);

// What an implementation invoke does between converting and calling.
enum class InvokeSeparation {
  // Refuses outputs as refuseOutputs says and copies inputs as the
  // record's SharedStorage says: every invoke outside the sweep.
  separate,
  // Neither: the kernel gets the views as converted, as a direct caller
  // gives them, each descriptor over a Storage of its own.
  none,
  // Neither, and tensors whose host buffers meet get one Storage over those
  // buffers: a direct caller's views of one tensor.
  noneOneStorage,
};
// For the hostile-call sweep's direct calls; process-wide.
void setInvokeSeparation(InvokeSeparation separation) noexcept;
InvokeSeparation invokeSeparation() noexcept;
// Tensors whose storages' buffers meet get one Storage over all of them
// (not owning it), each view where it was.
void shareOneStorage(kxtl::Tensor *const *tensors, std::size_t count);

template <typename Temporaries, std::size_t... I>
void shareStorageOfTensors(Temporaries &temporaries, std::index_sequence<I...>) {
  kxtl::Tensor *tensors[sizeof...(I) + 1] = {};
  std::size_t count = 0;
  (
      [&](auto &temporary) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(temporary)>, kxtl::Tensor>)
          tensors[count++] = &temporary;
      }(std::get<I>(temporaries)),
      ...);
  shareOneStorage(tensors, count);
}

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

// One conversion; whatever it throws (an allocation from a host's length
// that cannot be had) becomes its failed status, since the invoke
// operations are the host's interface and throw nothing.
template <typename Target>
InvokeResult castGuarded(Target &target, const Value *value, std::uint64_t position) noexcept {
  try {
    return TypeCaster<Target>::cast(target, value, position);
  } catch (...) {
    return conversionException(position);
  }
}

// An input over bytes with an extent below 0 holds no elements to read, and
// a kernel's success over it would do nothing: refused as a direct call
// refuses it. An output may carry one, a shape the kernel sets.
template <typename T> InvokeResult negativeInputStatus(const T &input, std::uint64_t position) {
  if constexpr (std::is_same_v<T, kxtl::Tensor>) {
    if (kxtl::hasNegativeExtent(input) && kxtl::storageHasBytes(input))
      return failureWithMessage(kxtl::negativeExtentViewText(position, input.getShape()));
  } else if constexpr (std::is_same_v<T, std::vector<kxtl::Tensor>>) {
    for (const kxtl::Tensor &tensor : input)
      if (InvokeResult status = negativeInputStatus(tensor, position); !status.success)
        return status;
  }
  return {};
}

// An output over bytes with a dynamic extent gives its kernel the room of
// that extent's magnitude: refused as a direct call refuses it where its
// bytes do not hold that room.
inline InvokeResult dynamicRoomStatus(const kxtl::Tensor &output, std::uint64_t position) {
  if (!kxtl::hasNegativeExtent(output) || !kxtl::storageHasBytes(output))
    return {};
  const kxtl::DirectViewFault fault = kxtl::outputViewFault(output);
  if (!kxtl::refusedView(fault, true))
    return {};
  return failureWithMessage(kxtl::viewFaultText(position, output, fault));
}

// One input's conversion and, where refuseNegative asks (an implementation
// called beside its outputs), its extents: each input judged whole before
// the next, in the order a direct call judges them.
template <typename Target>
InvokeResult castInputGuarded(Target &target, const Value *value, std::uint64_t position,
                              bool refuseNegative) noexcept {
  InvokeResult status = castGuarded(target, value, position);
  if (!status.success || !refuseNegative)
    return status;
  try {
    return negativeInputStatus(target, position);
  } catch (...) {
    return conversionException(position);
  }
}

template <std::size_t Offset, typename Temporaries, std::size_t... J>
void convertInputs([[maybe_unused]] Temporaries &temporaries, [[maybe_unused]] Value *const *values,
                   [[maybe_unused]] InvokeResult *statuses, [[maybe_unused]] bool refuseNegative,
                   std::index_sequence<J...>) {
  // The comma fold converts in declaration order.
  ((statuses[J] = castInputGuarded(std::get<Offset + J>(temporaries), values[J], J, refuseNegative)), ...);
}

// separateFromOutputs, with an input beside a single output that the cheap
// tests leave as given answered here (kxtl::detail::plainlyBesideFitting:
// without a second look at the fit the conversion checked; where it answers
// yes, mustCopyBeside's first tests answer no copy, fit or not).
template <typename T>
InvokeResult separatePlainly(T &input, std::uint64_t position, kxtl::Tensor *const *outputs, std::size_t outputCount,
                             SharedStorage sharing) noexcept {
  if constexpr (std::is_same_v<T, kxtl::Tensor>) {
    if (outputCount == 1 &&
        kxtl::detail::plainlyBesideFitting(input, kxtl::readingAt(readingOf(sharing), position), *outputs[0]))
      return {};
  }
  return separateFromOutputs(input, position, outputs, outputCount, sharing);
}



// The first input (in declaration order) that shares bytes with an output
// and cannot be copied, or success.
template <std::size_t Offset, typename Temporaries, std::size_t... J>
InvokeResult separateInputs([[maybe_unused]] Temporaries &temporaries, [[maybe_unused]] kxtl::Tensor *const *outputs,
                            [[maybe_unused]] std::size_t outputCount, [[maybe_unused]] SharedStorage sharing,
                            std::index_sequence<J...>) {
  InvokeResult status{};
  (void)((status = separatePlainly(std::get<Offset + J>(temporaries), J, outputs, outputCount, sharing)).success &&
         ...);
  return status;
}

// Statuses of at least one entry, so that kernels without inputs need no
// special case.
template <std::size_t N>
using Statuses = std::array<InvokeResult, (N == 0 ? 1 : N)>;

// One invoke: check that the host's lists hold the declared values, convert
// the first HostInputs inputs (every one of them, then report the first
// failure), then the outputs likewise; for the implementation, refuse an
// output that reaches one element from two positions (unless Outputs
// admits any view) and outputs over each other's bytes, and give it a copy of
// every input that may share bytes with an output, as Sharing says
// (separateFromOutputs); call, and write every output back. Inputs past
// HostInputs keep their zero temporaries; values past the declared ones are
// not read.
template <std::size_t NumOutputs, std::size_t HostInputs, SharedStorage Sharing, OutputViews Outputs, typename... Args,
          std::size_t... O>
InvokeResult invoke(const Kernel &kernel, kxtl::LogicalResult (*function)(Args...), Phase phase,
                    ArrayRef<Value *> outputList, ArrayRef<Value *> inputList, std::index_sequence<O...>) {
  using Temporaries = std::tuple<Stored<Args>...>;
  Temporaries temporaries;
  if (inputList.size() < HostInputs)
    return countFailure(phase, true, HostInputs, inputList.size());
  Value *const *inputs = inputList.data();
  Value *const *outputs = outputList.data();

  // Config functions only describe the outputs; an implementation writes
  // them while it reads its inputs.
  const InvokeSeparation separation = phase == Phase::impl ? invokeSeparation() : InvokeSeparation::none;
  Statuses<HostInputs> inputStatus{};
  convertInputs<NumOutputs>(temporaries, inputs, inputStatus.data(), separation == InvokeSeparation::separate,
                            std::make_index_sequence<HostInputs>());
  const InvokeResult *failed = firstFailure(inputStatus.data(), HostInputs);
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, true, *failed);
    releaseAll(inputStatus.data(), HostInputs);
    return result;
  }
  releaseAll(inputStatus.data(), HostInputs);

  if (outputList.size() < NumOutputs)
    return countFailure(phase, false, NumOutputs, outputList.size());
  kxtl::Tensor *outputTensors[NumOutputs] = {&std::get<O>(temporaries)...};
  std::array<InvokeResult, NumOutputs> outputStatus{};
  for (std::size_t j = 0; j < NumOutputs; ++j) {
    outputStatus[j] = castGuarded(*outputTensors[j], outputs[j], j);
    if (outputStatus[j].success && separation == InvokeSeparation::separate)
      outputStatus[j] = dynamicRoomStatus(*outputTensors[j], j);
  }
  failed = firstFailure(outputStatus.data(), NumOutputs);
  if (failed != nullptr) {
    InvokeResult result = prefixedFailure(phase, false, *failed);
    releaseAll(outputStatus.data(), NumOutputs);
    return result;
  }
  releaseAll(outputStatus.data(), NumOutputs);

  if (function == nullptr)
    return missingFunction(kernel, phase);
  if (separation == InvokeSeparation::separate) {
    constexpr bool distinct = Outputs == OutputViews::distinct;
    // An output with a dynamic extent is judged by the room its kernel may
    // write.
    kxtl::Tensor *judgedOutputs[NumOutputs];
    std::optional<std::array<kxtl::Tensor, NumOutputs>> rooms;
    kxtl::detail::judgeByRoom<NumOutputs>(outputTensors, judgedOutputs, rooms);
    if (NumOutputs != 1 || !distinct || !kxtl::detail::plainlyDistinct(*judgedOutputs[0])) {
      InvokeResult refused = refuseOutputs(judgedOutputs, NumOutputs, distinct);
      if (!refused.success)
        return refused;
    }
    if constexpr (Sharing != SharedStorage::asGiven) {
      InvokeResult separated = separateInputs<NumOutputs>(temporaries, judgedOutputs, NumOutputs, Sharing,
                                                          std::make_index_sequence<HostInputs>());
      if (!separated.success) {
        InvokeResult result = prefixedFailure(phase, true, separated);
        releaseMessage(separated);
        return result;
      }
    }
  } else if (separation == InvokeSeparation::noneOneStorage && phase == Phase::impl) {
    try {
      shareStorageOfTensors(temporaries, std::make_index_sequence<std::tuple_size_v<Temporaries>>());
    } catch (...) {
      return callFailure(kernel, phase, describeCurrentException());
    }
  }
  kxtl::LogicalResult called;
  // The exported function called with these temporaries, judged here, calls
  // its kernel at once.
  // A list's views are not kept: a record with one gives no judgement.
  constexpr bool judgeable = []<std::size_t... I>(std::index_sequence<I...>) {
    return (!std::is_same_v<std::tuple_element_t<I, Temporaries>, std::vector<kxtl::Tensor>> && ...);
  }(std::make_index_sequence<std::tuple_size_v<Temporaries>>());
  const void *judged[std::tuple_size_v<Temporaries> + 1] = {};
  kxtl::detail::JudgedView views[std::tuple_size_v<Temporaries> + 1];
  const bool judging = judgeable && separation == InvokeSeparation::separate;
  if (judging)
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&](auto &temporary, std::size_t index) {
            judged[index] = kxtl::detail::tensorAddress<std::remove_cvref_t<decltype(temporary)>>(temporary);
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(temporary)>, kxtl::Tensor>)
              kxtl::detail::judgeView(views[index], temporary);
          }(std::get<I>(temporaries), I),
          ...);
    }(std::make_index_sequence<std::tuple_size_v<Temporaries>>());
  struct Judgement {
    explicit Judgement(bool judging, const void *const *arguments, const kxtl::detail::JudgedView *views) {
      if (judging)
        kxtl::detail::judgedCall = {arguments,     views, std::tuple_size_v<Temporaries>, NumOutputs, readingOf(Sharing),
                                    Outputs == OutputViews::distinct};
    }
    ~Judgement() { kxtl::detail::judgedCall.count = 0; }
    Judgement(const Judgement &) = delete;
    Judgement &operator=(const Judgement &) = delete;
  };
  try {
    const Judgement judgement(judging, judged, views);
    called = std::apply([function](auto &...arguments) { return function(arguments...); }, temporaries);
  } catch (...) {
    // A working copy the kernel could not allocate, or anything else thrown
    // beneath it: the kernel's failure, not the host's process's end.
    return callFailure(kernel, phase, describeCurrentException());
  }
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
// signature, shared-storage rule, output rule). It adds no data to Kernel: the stored
// functions are called back as ConfigSig and ImplSig, and records of one
// class share its virtual table. The config signature may take trailing
// scalar inputs that the implementation lacks; the host passes the
// implementation's inputs to both operations and those extra inputs
// receive 0.
template <std::size_t NumOutputs, typename ConfigSig, typename ImplSig,
          SharedStorage Sharing = SharedStorage::copyInputs, OutputViews Outputs = OutputViews::distinct>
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
    return detail::invoke<NumOutputs, Pair::shared, Sharing, Outputs>(*this, reinterpret_cast<ConfigFunction>(config),
                                                                      detail::Phase::config, outputs, inputs,
                                                                      std::make_index_sequence<NumOutputs>());
  }
  InvokeResult invokeImpl(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    return detail::invoke<NumOutputs, Pair::Impl::numInputs, Sharing, Outputs>(
        *this, reinterpret_cast<ImplFunction>(impl), detail::Phase::impl, outputs, inputs,
        std::make_index_sequence<NumOutputs>());
  }
};

} // namespace ude
