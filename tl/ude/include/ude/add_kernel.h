#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ude/kernel_impl.h"
#include "ude/library.h"

namespace ude {

namespace detail {

// The outputs of a kernel signature are its leading kxtl::Tensor& parameters.
template <typename Sig>
struct LeadingOutputs;
template <typename... Args>
struct LeadingOutputs<kxtl::LogicalResult(Args...)> {
  static constexpr std::size_t count() {
    constexpr bool isOutput[] = {std::is_same_v<Args, kxtl::Tensor &>..., false};
    std::size_t n = 0;
    while (n < sizeof...(Args) && isOutput[n])
      ++n;
    return n;
  }
  static constexpr std::size_t value = count();
};
template <typename... Args>
struct LeadingOutputs<kxtl::LogicalResult(Args...) noexcept> : LeadingOutputs<kxtl::LogicalResult(Args...)> {};
template <typename Sig>
struct LeadingOutputs {
  static_assert(sizeof(Sig) == 0, "a kernel function returns kxtl::LogicalResult");
};

template <std::size_t NumOutputs, SharedStorage Sharing, OutputViews Outputs, typename ConfigSig, typename ImplSig>
void appendRecord(Library *library, const char *name, ConfigSig *config, ImplSig *impl) {
  using Record = KernelImpl<NumOutputs, ConfigSig, ImplSig, Sharing, Outputs>;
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
}

} // namespace detail

// Appends one record to a library that is being registered: tags, counts and
// the record's class follow from the declared function types, so a kernel
// whose parameters have no argument caster, whose outputs are not leading
// kxtl::Tensor& parameters or whose result is not kxtl::LogicalResult does
// not compile. The record describes the implementation's inputs. Sharing
// is SharedStorage::asGiven only for a kernel whose own definition says what
// an output over an input's bytes gives, SharedStorage::identicalViewInPlace
// for one whose output elements each come from the same position of its
// inputs only, SharedStorage::copyInputs for one that reads an operand's
// storage around its elements; the library's other kernels read their
// operands' elements alone (SharedStorage::copyElements).
template <SharedStorage Sharing = SharedStorage::copyElements, typename ConfigSig, typename ImplSig>
void addKernel(Library *library, const char *name, ConfigSig *config, ImplSig *impl) {
  constexpr std::size_t outputs = detail::LeadingOutputs<ImplSig>::value;
  static_assert(detail::LeadingOutputs<ConfigSig>::value == outputs,
                "config and implementation have the same outputs");
  detail::appendRecord<outputs, Sharing, OutputViews::distinct>(library, name, config, impl);
}

// The same for a kernel without a config function: the record's config is
// null, and a config request on it fails naming the kernel. Outputs is
// OutputViews::anyView only for a kernel that writes no element of its
// outputs.
template <OutputViews Outputs = OutputViews::distinct, typename ImplSig>
void addKernel(Library *library, const char *name, ImplSig *impl) {
  detail::appendRecord<detail::LeadingOutputs<ImplSig>::value, SharedStorage::copyElements, Outputs, ImplSig,
                       ImplSig>(library, name, nullptr, impl);
}

// The same for a kernel without a config function that takes shared inputs
// as Sharing says.
template <SharedStorage Sharing, typename ImplSig>
void addKernel(Library *library, const char *name, ImplSig *impl) {
  detail::appendRecord<detail::LeadingOutputs<ImplSig>::value, Sharing, OutputViews::distinct, ImplSig, ImplSig>(
      library, name, nullptr, impl);
}

} // namespace ude
