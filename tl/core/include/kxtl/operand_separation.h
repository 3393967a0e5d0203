#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxtl/element_copy.h"
#include "kxtl/logical_result.h"
#include "kxtl/negative_extent.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"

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
  // The first input as elementsInPlace, every later one as elements: a
  // kernel that begins its output as its first input (a scatter's data, a
  // cache) and then writes chosen positions from the others, which it reads
  // at positions of their own.
  firstInPlace,
  // As given: the kernel's own definition says what an output over an
  // input's bytes gives.
  asGiven,
};

// What a kernel that reads its inputs as reading says reads of its
// input-th input.
constexpr InputReading readingAt(InputReading reading, std::size_t input) {
  if (reading != InputReading::firstInPlace)
    return reading;
  return input == 0 ? InputReading::elementsInPlace : InputReading::elements;
}

// Whether an input read as judged was copied wherever one read as wanted
// must be: asGiven copies nothing, elementsInPlace all but the very view,
// elements every view that may share a byte, span more bytes than that.
constexpr bool readingCovers(InputReading judged, std::size_t input, InputReading wanted) {
  const auto strictness = [](InputReading reading) {
    switch (reading) {
    case InputReading::asGiven:
      return 0;
    case InputReading::elementsInPlace:
      return 1;
    case InputReading::elements:
    case InputReading::firstInPlace:
      return 2;
    case InputReading::span:
      return 3;
    }
    return 3;
  };
  return strictness(readingAt(judged, input)) >= strictness(readingAt(wanted, input));
}

// Whether a kernel that reads input as reading says must read it from a
// copy beside output. Storages apart first (two comparisons); then the very
// view, the address ranges and the strides. A view outside its storage is
// never copied (viewFitsOrHasNoBytes refuses it first). reading is one
// input's (readingAt), firstInPlace read as elements.
bool mustCopyBeside(const Tensor &input, const Tensor &output, InputReading reading);
// The copy mustCopyBeside asks for. Throws AllocationError where it does
// not fit in 64 bits or in the input's storage, or cannot be allocated.
Tensor copyForReading(const Tensor &input, InputReading reading);

// What a record's conversion refuses in a tensor a direct caller gives: a
// rank outside 0 to 11 (before anything reads its shape), a view past its
// Storage's bytes, a first element or stride off its type's alignment.
// A tensor without bytes to reach (storageHasBytes false, the invalid
// type, no element) has only its rank to check.
// negativeExtent: an extent below 0 over bytes, which describes no elements
// a kernel could read (its success would do nothing); an output may be
// given one, a dynamic extent whose magnitude is the room the kernel may
// write within before it sets the extent it wrote. dynamicRoom: such an
// output whose bytes do not hold that room (outputViewFault).
enum class DirectViewFault { none, rank, bytes, misaligned, negativeExtent, dynamicRoom };
// Whether a record refuses a tensor of that fault in that place.
constexpr bool refusedView(DirectViewFault fault, bool output) {
  return fault != DirectViewFault::none && !(output && fault == DirectViewFault::negativeExtent);
}

namespace detail {
// Whether an address or stride is off an alignment of 1, 2, 4 or 8 (a power
// of two: the low bits, negative strides included).
constexpr bool offAlignment(std::uint64_t value, std::int64_t alignment) {
  return (value & static_cast<std::uint64_t>(alignment - 1)) != 0;
}
// directViewFault for any rank: one pass over the extents; the rare view
// whose span does not fit 64 bits is left to viewFitsStorage.
DirectViewFault directViewFaultOfAnyRank(const Tensor &tensor, bool alignment);
} // namespace detail

// alignment false leaves a misaligned view to a kernel that reads and
// writes it through byte copies. A view of rank 0 or 1, the common small
// call, is answered here, in line where it is called (a call of its own was
// most of the cheap tests' cost); any other goes out of line.
[[gnu::always_inline]] inline DirectViewFault directViewFault(const Tensor &tensor, bool alignment = true) {
  if (static_cast<std::uint64_t>(tensor.rank) > 1)
    return detail::directViewFaultOfAnyRank(tensor, alignment);
  if (!storageHasBytes(tensor) || tensor.type == ElementType::invalid)
    return DirectViewFault::none;
  const std::int64_t width = tensor.getElementByteWidth();
  if (width < 1)
    return detail::directViewFaultOfAnyRank(tensor, alignment);
  std::int64_t low = tensor.offset;
  std::int64_t high = tensor.offset;
  bool moving = false;
  if (tensor.rank == 1) {
    if (tensor.shape[0] < 1)
      return tensor.shape[0] < 0 ? DirectViewFault::negativeExtent : DirectViewFault::none;
    std::int64_t step = 0;
    if (__builtin_mul_overflow(tensor.shape[0] - 1, tensor.strides[0], &step) ||
        __builtin_add_overflow(step < 0 ? low : high, step, step < 0 ? &low : &high))
      return detail::directViewFaultOfAnyRank(tensor, alignment);
    moving = tensor.shape[0] > 1;
  }
  if (low < 0 || __builtin_add_overflow(high, width, &high) || static_cast<std::uint64_t>(high) > tensor.storage->size)
    return DirectViewFault::bytes;
  const std::int64_t typeAlignment = getElementAlignment(tensor.type);
  if (typeAlignment == 1 || !alignment)
    return DirectViewFault::none;
  const bool misaligned =
      detail::offAlignment(reinterpret_cast<std::uintptr_t>(tensor.storage->data) +
                               static_cast<std::uint64_t>(tensor.offset),
                           typeAlignment) ||
      (moving && detail::offAlignment(static_cast<std::uint64_t>(tensor.strides[0]), typeAlignment));
  return misaligned ? DirectViewFault::misaligned : DirectViewFault::none;
}

namespace detail {
// outputViewFault of an output over bytes with an extent below 0: its room
// (roomView) judged as a view of its own.
DirectViewFault dynamicRoomFault(const Tensor &output, bool alignment);
} // namespace detail

// directViewFault of an output: a dynamic extent over bytes is judged by the
// room it gives, which the kernel may write: negativeExtent where the bytes
// hold it (and it lies on its type's alignment where alignment asks),
// dynamicRoom or misaligned where they do not.
inline DirectViewFault outputViewFault(const Tensor &output, bool alignment = true) {
  const DirectViewFault fault = directViewFault(output, alignment);
  return fault == DirectViewFault::negativeExtent ? detail::dynamicRoomFault(output, alignment) : fault;
}

// Whether a tensor's view is one a record's conversion lets through.
inline bool viewFitsOrHasNoBytes(const Tensor &tensor) { return directViewFault(tensor) == DirectViewFault::none; }
// "The <position>-th parameter fails to convert. The tensor's <bytes> bytes
// do not hold the elements its shape and strides address": a record's
// refusal of such a view, unprefixed.
std::string unfitViewText(std::size_t position, std::uint64_t bytes);
// "The <position>-th parameter fails to convert. The tensor's extent <e> at
// axis <a> is below 0", for the first such extent of shape: a record's
// refusal of a view over bytes with one, unprefixed.
std::string negativeExtentViewText(std::size_t position, ude::ArrayRef<long> shape);
// "The <position>-th parameter fails to convert. Kernel expect type is
// <expected>, but got a type <received>": a record's refusal of an argument
// it cannot convert, unprefixed.
std::string conversionFailureText(std::size_t position, const char *expected, const char *received);
// "The <position>-th parameter fails to convert. The tensor's <bytes> bytes
// do not hold the room its dynamic extent <e> at axis <a> gives", for the
// first extent below 0 whose room they lack (the first below 0 when none).
std::string dynamicRoomViewText(std::size_t position, const Tensor &tensor);
// A record's refusal of the position-th tensor for its fault (not none),
// unprefixed; a misaligned view with a dynamic extent named by its room.
std::string viewFaultText(std::size_t position, const Tensor &tensor, DirectViewFault fault);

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

// Whether one output can reach no element twice by its extents and
// strides alone, without reachesAnElementTwice's search: one element, or
// each moving axis, from the last, stepping past all the later ones reach.
inline bool plainlyDistinct(const Tensor &output) {
  if (output.rank < 0 || output.rank > Tensor::maxRank)
    return false;
  std::int64_t reach = output.getElementByteWidth();
  for (std::int64_t i = output.rank - 1; i >= 0; --i) {
    if (output.shape[i] < 1)
      return true;
    if (output.shape[i] == 1)
      continue;
    // INT64_MIN has no magnitude: the search answers it.
    if (output.strides[i] == INT64_MIN)
      return false;
    const std::int64_t stride = output.strides[i] < 0 ? -output.strides[i] : output.strides[i];
    std::int64_t span = 0;
    if (stride < reach || reach < 1 ||
        __builtin_mul_overflow(output.shape[i] - 1, stride, &span) || __builtin_add_overflow(reach, span, &reach))
      return false;
  }
  return true;
}

// The outputs as the rule judges them beside each other and beside the
// inputs: one with a dynamic extent over bytes by its room (roomView), which
// its kernel may write; the others as given. Their ranks are checked.
template <std::size_t Count>
void judgeByRoom(Tensor *const *outputs, Tensor **judged, std::optional<std::array<Tensor, Count>> &rooms) {
  for (std::size_t j = 0; j < Count; ++j) {
    judged[j] = outputs[j];
    if (storageHasBytes(*outputs[j]) && hasNegativeExtent(*outputs[j])) {
      if (!rooms)
        rooms.emplace();
      (*rooms)[j] = roomView(*outputs[j]);
      judged[j] = &(*rooms)[j];
    }
  }
}

// The refusal of outputs as refuseOutputs gives it; a single output that
// plainly reaches each element once, or has no bytes, is answered here.
inline LogicalResult refuseOutputsOnce(Tensor *const *outputs, std::size_t count, bool distinct) {
  if (count == 1 && (!distinct || !storageHasBytes(*outputs[0]) || plainlyDistinct(*outputs[0])))
    return LogicalResult::success();
  return refuseOutputs(outputs, count, distinct);
}

// A tensor's view as a record's invoke judged it: its Storage, first byte,
// type and extents and strides up to its rank. Left unset until judgeView
// fills it, so that an invoke pays only for the tensors it judges.
struct JudgedView {
  const Storage *storage;
  std::int64_t offset;
  ElementType type;
  std::int64_t rank;
  long shape[Tensor::maxRank];
  long strides[Tensor::maxRank];
};
// The view of a tensor whose rank its conversion has checked.
inline void judgeView(JudgedView &view, const Tensor &tensor) {
  view.storage = tensor.storage.get();
  view.offset = tensor.offset;
  view.type = tensor.type;
  view.rank = tensor.rank;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    view.shape[i] = tensor.shape[i];
    view.strides[i] = tensor.strides[i];
  }
}
// Whether the tensor still has the view judged.
inline bool keepsJudgedView(const JudgedView &view, const Tensor &tensor) {
  if (view.storage != tensor.storage.get() || view.offset != tensor.offset || view.type != tensor.type ||
      view.rank != tensor.rank)
    return false;
  for (std::int64_t i = 0; i < view.rank; ++i)
    if (view.shape[i] != tensor.shape[i] || view.strides[i] != tensor.strides[i])
      return false;
  return true;
}

// The tensors of the call a record's invoke makes next, as it judged them
// by the rule (its inputs read as reading says, its outputs distinct where
// distinct says): the exported function it calls, given exactly those
// tensors at the same positions, with the same views and as many outputs,
// calls its kernel at once if that judgement covers its own. A record's
// function outside the rule that moves a view, or passes an output as an
// input, before it calls one under the rule gets no judgement. Per thread,
// for one call: the first such function clears it, and the invoke clears it
// after the call.
struct JudgedCall {
  // The address of each tensor (or list) parameter's temporary, null for
  // other parameters.
  const void *const *arguments = nullptr;
  // Each tensor parameter's view as judged.
  const JudgedView *views = nullptr;
  std::size_t count = 0;
  std::size_t outputs = 0;
  InputReading reading = InputReading::asGiven;
  bool distinct = false;
};
extern thread_local constinit JudgedCall judgedCall;

template <typename Param, typename Argument> const void *tensorAddress(const Argument &argument) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Param>, Tensor> ||
                std::is_same_v<std::remove_cvref_t<Param>, std::vector<Tensor>>)
    return static_cast<const void *>(&argument);
  else
    return nullptr;
}

// Whether an argument of that parameter type is the one judged, its view
// (for a tensor) unmoved. A record with a list parameter gives no
// judgement.
template <typename Param, typename Argument>
bool isJudgedArgument(const Argument &argument, const void *address, [[maybe_unused]] const JudgedView &view) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Param>, Tensor>)
    return address == &argument && keepsJudgedView(view, argument);
  else
    return address == tensorAddress<Param>(argument);
}

// Whether a record's invoke judged these very arguments at least as this
// function would; the judgement is cleared either way.
template <InputReading Reading, bool Distinct, std::size_t Outputs, typename... Params, typename... Args>
bool judgedAlready(const Args &...arguments) {
  if (judgedCall.count == 0)
    return false;
  // The first exported function uses it up, whatever it finds: a kernel it
  // calls may call others over the same temporaries.
  const JudgedCall judged = judgedCall;
  judgedCall.count = 0;
  if (judged.count != sizeof...(Args) || judged.outputs != Outputs)
    return false;
  if (Distinct && !judged.distinct)
    return false;
  const bool same = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (isJudgedArgument<Params>(arguments, judged.arguments[I], judged.views[I]) && ...);
  }(std::index_sequence_for<Args...>());
  if (!same)
    return false;
  for (std::size_t i = Outputs; i < sizeof...(Args); ++i)
    if (!readingCovers(judged.reading, i - Outputs, Reading))
      return false;
  return true;
}

// A tensor's fault as an input or as an output (outputViewFault).
inline DirectViewFault argumentViewFault(const Tensor &tensor, bool alignment, bool output) {
  return output ? outputViewFault(tensor, alignment) : directViewFault(tensor, alignment);
}

// The first tensor of an argument of that parameter type (or of the list
// it is) that a record's conversion refuses, null when there is none.
template <typename Param, typename Argument>
const Tensor *unfitArgument(const Argument &argument, bool alignment, bool output) {
  using Kind = std::remove_cvref_t<Param>;
  if constexpr (std::is_same_v<Kind, Tensor>) {
    return refusedView(argumentViewFault(argument, alignment, output), output) ? &argument : nullptr;
  } else if constexpr (std::is_same_v<Kind, std::vector<Tensor>>) {
    for (const Tensor &tensor : argument)
      if (refusedView(argumentViewFault(tensor, alignment, output), output))
        return &tensor;
    return nullptr;
  } else {
    return nullptr;
  }
}

// The refusal of the first tensor a record's conversion refuses, inputs
// first, then outputs, as that conversion gives it (a misaligned view only
// where alignment says); success when it refuses none.
template <std::size_t Outputs, typename... Params, typename... Args>
LogicalResult refuseUnfitViews(bool alignment, const Args &...arguments) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument a parameter");
  using Declared = std::tuple<Params...>;
  const auto given = std::forward_as_tuple(arguments...);
  std::size_t position = 0;
  const Tensor *found = nullptr;
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (void)((position = J, (found = unfitArgument<std::tuple_element_t<Outputs + J, Declared>>(
                               std::get<Outputs + J>(given), alignment, false)) != nullptr) ||
           ...);
  }(std::make_index_sequence<sizeof...(Args) - Outputs>());
  if (found != nullptr)
    return refusal(inputRefusalPrefix, viewFaultText(position, *found, directViewFault(*found, alignment)));
  [&]<std::size_t... O>(std::index_sequence<O...>) {
    (void)((position = O, (found = unfitArgument<Tensor>(std::get<O>(given), alignment, true)) != nullptr) || ...);
  }(std::make_index_sequence<Outputs>());
  if (found != nullptr)
    return refusal(outputRefusalPrefix, viewFaultText(position, *found, outputViewFault(*found, alignment)));
  return LogicalResult::success();
}

} // namespace detail

namespace detail {

// Whether input, over a Storage with bytes, is the view of output, over
// another with bytes: isSameView inline, the first bytes first.
inline bool isViewOfBytes(const Tensor &input, const Tensor &output) {
  if (reinterpret_cast<std::uintptr_t>(input.storage->data) + static_cast<std::uintptr_t>(input.offset) !=
          reinterpret_cast<std::uintptr_t>(output.storage->data) + static_cast<std::uintptr_t>(output.offset) ||
      input.type != output.type || input.rank != output.rank ||
      static_cast<std::uint64_t>(input.rank) > static_cast<std::uint64_t>(Tensor::maxRank))
    return false;
  for (std::int64_t i = 0; i < input.rank; ++i)
    if (input.shape[i] != output.shape[i] || input.strides[i] != output.strides[i])
      return false;
  return true;
}

// plainlyBeside for an input whose view fits its Storage (or has no bytes),
// as a record's conversion leaves every tensor it gives: it or the output
// has no bytes, it is the output's very view where it may stay, or their
// Storages lie apart. The very view is looked for first: its first byte is
// the output's, which a view apart never shares, so that an input apart
// pays one comparison for it and an input in place no range test.
inline bool plainlyBesideFitting(const Tensor &input, InputReading reading, const Tensor &output) {
  if (!storageHasBytes(input) || !storageHasBytes(output))
    return true;
  if (reading == InputReading::elementsInPlace && isViewOfBytes(input, output))
    return true;
  const auto in = reinterpret_cast<std::uintptr_t>(input.storage->data);
  const auto out = reinterpret_cast<std::uintptr_t>(output.storage->data);
  return out >= in ? out - in >= input.storage->size : in - out >= output.storage->size;
}

// Whether an input read as reading says stays as given beside one output by
// the cheap tests alone: it fits its Storage, and it or the output has no
// bytes, their Storages lie apart, or it is the output's very view where
// it may stay (then over the output's own Storage its fit is the output's).
// Anything else is the general rule's to judge.
inline bool plainlyBeside(const Tensor &input, InputReading reading, const Tensor &output) {
  // The output's very view over its very Storage fits as the output does,
  // which plainCall judged first.
  if (reading == InputReading::elementsInPlace && input.storage == output.storage && isSameView(input, output))
    return true;
  return viewFitsOrHasNoBytes(input) && plainlyBesideFitting(input, reading, output);
}

template <typename Param, typename Argument>
bool plainArgument(const Argument &argument, std::size_t index, InputReading reading, const Tensor &output) {
  using Kind = std::remove_cvref_t<Param>;
  if constexpr (std::is_same_v<Kind, Tensor>)
    return index == 0 || plainlyBeside(argument, readingAt(reading, index - 1), output);
  else
    return !std::is_same_v<Kind, std::vector<Tensor>>;
}

template <typename First, typename... Rest> const First &firstOf(const First &first, const Rest &...) { return first; }

// Whether a call of one output needs nothing of the rule but the cheap
// tests: the output fits its Storage and plainly reaches each element once
// (or has no bytes), and every tensor input stays as given beside it. An
// output with a dynamic extent over bytes is the rule's to judge by its
// room, and its very view is no input a kernel may read.
template <InputReading Reading, bool Distinct, typename... Params, typename... Args>
bool plainCall(const Args &...arguments) {
  const Tensor &output = firstOf(arguments...);
  if (directViewFault(output) != DirectViewFault::none ||
      (Distinct && storageHasBytes(output) && !plainlyDistinct(output)))
    return false;
  std::size_t index = 0;
  return (plainArgument<Params>(arguments, index++, Reading, output) && ...);
}

} // namespace detail

// Calls kernel as a record of the same rules calls it: tensors whose views
// do not fit their Storage, outputs that reach an element twice (where
// distinct asks) or meet each other are refused, and each input that meets
// an output is read from a copy as reading says; the refusals' messages are
// the records'. The arguments are the kernel's own; its leading Tensor&
// parameters are its outputs. Called by a record's invoke with the
// temporaries it has judged already, it calls kernel at once. A view off its
// type's alignment is refused as a record refuses it, unless Aligned is
// false: a kernel that reads and writes through byte copies takes it.
template <InputReading Reading, bool Distinct = true, bool Aligned = true, typename... Params, typename... Args>
LogicalResult callBesideOutputs(LogicalResult (*kernel)(Params...), Args &&...arguments) {
  constexpr std::size_t count = detail::leadingOutputs<Params...>();
  static_assert(count >= 1, "a kernel's outputs come first");
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument a parameter");
  if (detail::judgedAlready<Reading, Distinct, count, Params...>(arguments...))
    return kernel(std::forward<Args>(arguments)...);
  if constexpr (count == 1 && Reading != InputReading::asGiven) {
    if (detail::plainCall<Reading, Distinct, Params...>(arguments...))
      return kernel(std::forward<Args>(arguments)...);
  }
  if (LogicalResult refused = detail::refuseUnfitViews<count, Params...>(Aligned, arguments...); refused.failed())
    return refused;
  // Each operand made in its place: a moved temporary would copy an empty
  // optional, which GCC under the sanitizers takes for a read of nothing.
  std::tuple<detail::Operand<Params>...> operands(std::forward<Args>(arguments)...);
  Tensor *given[count];
  [&]<std::size_t... O>(std::index_sequence<O...>) { ((given[O] = &std::get<O>(operands).argument), ...); }
  (std::make_index_sequence<count>());
  Tensor *outputs[count];
  std::optional<std::array<Tensor, count>> rooms;
  detail::judgeByRoom<count>(given, outputs, rooms);
  if (LogicalResult refused = detail::refuseOutputsOnce(outputs, count, Distinct); refused.failed())
    return refused;
  if constexpr (Reading != InputReading::asGiven) {
    std::size_t input = 0;
    std::size_t met = 0;
    try {
      // Each input in turn, by its position among the inputs.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((input = I, std::get<count + I>(operands).separate(outputs, count, readingAt(Reading, I), met)), ...);
      }
      (std::make_index_sequence<sizeof...(Params) - count>());
    } catch (...) {
      return detail::refusal(inputRefusalPrefix, uncopiedInputText(input, met));
    }
  }
  return std::apply([kernel](auto &...operand) { return kernel(operand.get()...); }, operands);
}

// For an exported function that takes its views as given and calls no
// kernel through callBesideOutputs: the refusal of a tensor whose view does
// not fit its Storage, as callBesideOutputs gives it, unless a record's
// invoke has judged these very arguments (its conversion refuses them).
template <std::size_t Outputs, typename... Params, typename... Args>
LogicalResult refuseUnfitViewsAsGiven(const Args &...arguments) {
  if (detail::judgedAlready<InputReading::asGiven, false, Outputs, Params...>(arguments...))
    return LogicalResult::success();
  return detail::refuseUnfitViews<Outputs, Params...>(true, arguments...);
}

} // namespace kxtl
