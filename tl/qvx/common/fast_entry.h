#pragma once

// The rule every kxtl::qvx entry follows: run the fast body; when it refuses,
// hand the arguments to the reference kernel of that name and return its
// result as it is. The body's refusal text never reaches the caller: it only
// says why the fast path stood aside.
//
// The reference kernel then gets what its own record gives it: an input
// whose bytes meet an output's is a copy taken first, also one that is the
// output's very view, which the fast bodies compute in place; the reference
// kernels read an operand again after writing over it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/invoke_result.h"
#include "ude/kernel_impl.h"

namespace kxtl::qvx {

namespace detail {

// An entry's outputs are its leading non-const tensor references.
template <class Arg>
inline constexpr bool isOutput = std::is_same_v<Arg, Tensor>;

// One argument as the reference kernel receives it: the caller's own.
template <class Arg>
class ReferenceArgument {
public:
  explicit ReferenceArgument(Arg &value) : value_(value) {}
  ude::InvokeResult separate(std::uint64_t, Tensor *const *, std::size_t) { return {}; }
  Arg &get() { return value_; }

private:
  Arg &value_;
};

// A tensor input: a view of the caller's, made a copy of its elements when
// they may share a byte with an output's, as the record invoker makes it
// (the reference kernels of these rows read nothing else). An input that is an
// output's very view is copied too: whether the reference kernel computes
// such a call in place is its record's to say.
template <>
class ReferenceArgument<const Tensor> {
public:
  explicit ReferenceArgument(const Tensor &value) : view_(value) {}
  ude::InvokeResult separate(std::uint64_t position, Tensor *const *outputs, std::size_t outputCount) {
    return ude::detail::separateFromOutputs(view_, position, outputs, outputCount, ude::SharedStorage::copyElements);
  }
  const Tensor &get() { return view_; }

private:
  Tensor view_;
};

template <class Reference, class... Args, std::size_t... I>
LogicalResult runReference(Reference &reference, std::index_sequence<I...>, Args &...args) {
  constexpr std::size_t outputCount = (std::size_t{isOutput<Args>} + ... + 0);
  static_assert(((isOutput<Args> == (I < outputCount)) && ...), "an entry's outputs come first");
  std::array<Tensor *, outputCount> outputs{};
  std::size_t next = 0;
  auto collect = [&](auto &argument) {
    if constexpr (isOutput<std::remove_reference_t<decltype(argument)>>)
      outputs[next++] = &argument;
  };
  (collect(args), ...);

  std::tuple<ReferenceArgument<Args>...> arguments(args...);
  // The first input that cannot be copied stops the call. Input positions
  // count from 0 after the outputs, as in the invoker's messages.
  ude::InvokeResult status;
  auto separate = [&](auto &argument, std::size_t index) {
    status = argument.separate(index < outputCount ? 0 : index - outputCount, outputs.data(), outputCount);
    return status.success;
  };
  (void)(separate(std::get<I>(arguments), I) && ...);
  if (!status.success) {
    LogicalResult failed = LogicalResult::failure(status.message != nullptr ? status.message : "");
    ude::releaseMessage(status);
    return failed;
  }
  return reference(std::get<I>(arguments).get()...);
}

} // namespace detail

// KeepBodyResult returns the body's own successful result (the
// dequantisation entries); the others answer a plain success.
template <bool KeepBodyResult = false, class Body, class Reference, class... Args>
LogicalResult runFastOrReference(Body &&body, Reference &&reference, Args &...args) {
  LogicalResult fast = body(args...);
  if (fast.succeeded)
    return KeepBodyResult ? fast : LogicalResult::success();
  return detail::runReference(reference, std::index_sequence_for<Args...>(), args...);
}

} // namespace kxtl::qvx
