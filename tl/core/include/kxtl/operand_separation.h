#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// How a kernel's inputs stand beside outputs that meet their bytes, in one
// place for the records' invoke and for the exported functions called
// directly: both give an output over an input the result of separate
// buffers, or the same refusal with the same message.
namespace kxtl {

// What a kernel reads of an input whose bytes may meet an output's, and so
// what it is given instead.
enum class InputReading {
  // Bytes around its elements too (a table's whole span, a count in its
  // first bytes): a copy of the view's byte span wherever that span meets an
  // output's range (copyViewSpan).
  span,
  // Its elements alone: a copy of them (copyViewElements) where they may
  // share a byte with an output's; elements the strides keep apart stay.
  elements,
  // As elements, but an input that is the output's very view stays: each
  // output element comes from the same position of its inputs only, read
  // before it is written.
  elementsInPlace,
  // As given: the kernel's own definition says what an output over an
  // input's bytes gives.
  asGiven,
};

// Whether a kernel that reads input as reading says must read it from a
// copy beside output. Storages apart first (two comparisons); then the very
// view, the address ranges and the strides. A view outside its storage is
// the kernel's to refuse: it is never copied.
bool mustCopyBeside(const Tensor &input, const Tensor &output, InputReading reading);
// The copy mustCopyBeside asks for. Throws AllocationError where it does
// not fit in 64 bits or in the input's storage, or cannot be allocated.
Tensor copyForReading(const Tensor &input, InputReading reading);

// "(Impl invoke) The output params: " and "(Impl invoke) The input params: ":
// the prefixes of the refusals below, as a record's invoke gives them.
extern const char *const outputRefusalPrefix;
extern const char *const inputRefusalPrefix;
// "The <position>-th output must not reach one element from two positions".
std::string repeatedOutputText(std::size_t position);
enum class ByteSharing;
// "The <later>-th parameter shares bytes with the <earlier>-th output" where
// a byte of both was found, "... may share bytes with the <earlier>-th output
// (ranges meet)" where only their ranges were seen to meet.
std::string meetingOutputsText(std::size_t later, std::size_t earlier, ByteSharing sharing);
// The refusal of outputs, unprefixed: the first one with bytes that reaches
// an element from two positions (where distinct asks), else the first that
// may share a byte with an earlier one; none when neither.
std::optional<std::string> outputsRefusal(Tensor *const *outputs, std::size_t count, bool distinct);
// "The <position>-th parameter shares bytes with the <output>-th output and
// cannot be copied: <why>", inside a catch handler.
std::string uncopiedInputText(std::size_t position, std::size_t output);
// Inside a catch handler: what the exception says, an allocation failure
// naming what could not be allocated.
std::string describeCurrentException();

namespace detail {

// A parameter of a kernel called beside its outputs: the argument itself,
// or for an input tensor (or list of them) a copy where it meets an output.
template <typename Param> struct Operand {
  explicit Operand(Param argument) : argument(std::forward<Param>(argument)) {}
  Param argument;
  Param get() { return std::forward<Param>(argument); }
  bool separate(Tensor *const *, std::size_t, InputReading, std::size_t &) { return false; }
};

template <> struct Operand<const Tensor &> {
  explicit Operand(const Tensor &argument) : argument(&argument) {}
  const Tensor *argument;
  std::optional<Tensor> copy;
  const Tensor &get() const { return copy ? *copy : *argument; }
  // Whether it meets an output (the first it meets in met); then copy holds
  // it, or this throws.
  bool separate(Tensor *const *outputs, std::size_t count, InputReading reading, std::size_t &met);
};

template <> struct Operand<const std::vector<Tensor> &> {
  explicit Operand(const std::vector<Tensor> &argument) : argument(&argument) {}
  const std::vector<Tensor> *argument;
  std::optional<std::vector<Tensor>> copy;
  const std::vector<Tensor> &get() const { return copy ? *copy : *argument; }
  bool separate(Tensor *const *outputs, std::size_t count, InputReading reading, std::size_t &met);
};

template <typename... Params> constexpr std::size_t leadingOutputs() {
  constexpr bool isOutput[] = {std::is_same_v<Params, Tensor &>..., false};
  std::size_t n = 0;
  while (n < sizeof...(Params) && isOutput[n])
    ++n;
  return n;
}

LogicalResult refusal(const char *prefix, std::string text);
// outputsRefusal, prefixed, as a failed result; success when none.
LogicalResult refuseOutputs(Tensor *const *outputs, std::size_t count, bool distinct);

} // namespace detail

// Calls kernel as a record of the same rules calls it: outputs that reach an
// element twice (where distinct asks) or meet each other are refused, and
// each input that meets an output is read from a copy as reading says; the
// refusals' messages are the records'. The arguments are the kernel's own;
// its leading Tensor& parameters are its outputs.
template <InputReading Reading, bool Distinct = true, typename... Params, typename... Args>
LogicalResult callBesideOutputs(LogicalResult (*kernel)(Params...), Args &&...arguments) {
  constexpr std::size_t count = detail::leadingOutputs<Params...>();
  static_assert(count >= 1, "a kernel's outputs come first");
  std::tuple<detail::Operand<Params>...> operands{detail::Operand<Params>(std::forward<Args>(arguments))...};
  Tensor *outputs[count];
  [&]<std::size_t... O>(std::index_sequence<O...>) { ((outputs[O] = &std::get<O>(operands).argument), ...); }
  (std::make_index_sequence<count>());
  if (LogicalResult refused = detail::refuseOutputs(outputs, count, Distinct); refused.failed())
    return refused;
  if constexpr (Reading != InputReading::asGiven) {
    std::size_t input = 0;
    std::size_t met = 0;
    try {
      // Each input in turn, by its position among the inputs.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((input = I, std::get<count + I>(operands).separate(outputs, count, Reading, met)), ...);
      }
      (std::make_index_sequence<sizeof...(Params) - count>());
    } catch (...) {
      return detail::refusal(inputRefusalPrefix, uncopiedInputText(input, met));
    }
  }
  return std::apply([kernel](auto &...operand) { return kernel(operand.get()...); }, operands);
}

} // namespace kxtl
