#include "ude/kernel.h"

#include <exception>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/byte_sharing.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/view_span.h"
#include "ude/kernel_impl.h"

namespace ude {

void Kernel::anchor() {}

Kernel::~Kernel() = default;

std::string kernelMessagePrefix() { return "kernel "; }

namespace detail {

InvokeResult prefixedFailure(Phase phase, bool input, const InvokeResult &status) {
  const char *prefix = phase == Phase::config ? (input ? "(Config invoke) The input params: "
                                                       : "(Config invoke) The output params: ")
                                              : (input ? "(Impl invoke) The input params: "
                                                       : "(Impl invoke) The output params: ");
  return failureWithMessage(std::string(prefix) + (status.message != nullptr ? status.message : ""));
}

InvokeResult countFailure(Phase phase, bool input, std::size_t declared, std::size_t given) {
  const std::string counts = fmt::format("Kernel expect {} params, but got {}", declared, given);
  const InvokeResult status{false, const_cast<char *>(counts.c_str())};
  return prefixedFailure(phase, input, status);
}

std::string describeCurrentException() {
  try {
    throw;
  } catch (const kxtl::AllocationError &error) {
    return error.what();
  } catch (const std::bad_alloc &) {
    return "cannot allocate working memory";
  } catch (const std::length_error &error) {
    return fmt::format("cannot allocate working memory: {}", error.what());
  } catch (const std::exception &error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

InvokeResult conversionException(std::uint64_t position) noexcept {
  return failureWithMessage(fmt::format("The {}-th parameter fails to convert. {}", position, describeCurrentException()));
}

bool sameView(const kxtl::Tensor &a, const kxtl::Tensor &b) { return kxtl::isSameView(a, b); }

namespace {

// Whether the bytes a kernel of that rule reads of input may meet output's.
bool readMayMeet(const kxtl::Tensor &input, const kxtl::Tensor &output, SharedStorage sharing) {
  if (!input.mayShareBytes(output))
    return false;
  if (sharing == SharedStorage::copyInputs)
    return true;
  // Listing both views' elements would cost more than copying the input's.
  return !kxtl::stridesKeepBytesApart(input, output);
}

} // namespace

InvokeResult separateFromOutputs(kxtl::Tensor &input, std::uint64_t position, kxtl::Tensor *const *outputs,
                                 std::size_t outputCount, SharedStorage sharing) noexcept {
  // A kernel that defines the shared case takes the views as given; a view
  // outside its storage is the kernel's to refuse: copying it would read
  // past the storage.
  if (sharing == SharedStorage::asGiven || !kxtl::viewFitsStorage(input))
    return {};
  for (std::size_t j = 0; j < outputCount; ++j) {
    if ((sharing == SharedStorage::identicalViewInPlace && sameView(input, *outputs[j])) ||
        !readMayMeet(input, *outputs[j], sharing))
      continue;
    try {
      input = sharing == SharedStorage::copyInputs ? kxtl::copyViewSpan(input) : kxtl::copyViewElements(input);
    } catch (...) {
      return failureWithMessage(fmt::format("The {}-th parameter shares bytes with the {}-th output and cannot be "
                                            "copied: {}",
                                            position, j, describeCurrentException()));
    }
    // The copy's storage is its own.
    return {};
  }
  return {};
}

InvokeResult separateFromOutputs(std::vector<kxtl::Tensor> &inputs, std::uint64_t position,
                                 kxtl::Tensor *const *outputs, std::size_t outputCount,
                                 SharedStorage sharing) noexcept {
  for (kxtl::Tensor &input : inputs) {
    InvokeResult status = separateFromOutputs(input, position, outputs, outputCount, sharing);
    if (!status.success)
      return status;
  }
  return {};
}

InvokeResult refuseRepeatedOutputs(kxtl::Tensor *const *outputs, std::size_t outputCount) noexcept {
  for (std::size_t j = 0; j < outputCount; ++j) {
    const kxtl::Tensor &output = *outputs[j];
    // An output without bytes is a shape the kernel fills in.
    if (output.storage == nullptr || output.storage->data == nullptr || !kxtl::reachesAnElementTwice(output))
      continue;
    InvokeResult refusal = repeatedOutputFailure(j);
    InvokeResult result = prefixedFailure(Phase::impl, false, refusal);
    releaseMessage(refusal);
    return result;
  }
  return {};
}

InvokeResult meetingOutputsFailure(std::size_t later, std::size_t earlier, kxtl::ByteSharing sharing) {
  const std::string text =
      sharing == kxtl::ByteSharing::some
          ? fmt::format("The {}-th parameter shares bytes with the {}-th output", later, earlier)
          : fmt::format("The {}-th parameter may share bytes with the {}-th output (ranges meet)", later, earlier);
  return prefixedFailure(Phase::impl, false, InvokeResult{false, const_cast<char *>(text.c_str())});
}

InvokeResult refuseMeetingOutputs(kxtl::Tensor *const *outputs, std::size_t outputCount) noexcept {
  for (std::size_t j = 1; j < outputCount; ++j)
    for (std::size_t i = 0; i < j; ++i)
      if (const kxtl::ByteSharing sharing = kxtl::compareBytes(*outputs[j], *outputs[i]);
          sharing != kxtl::ByteSharing::none)
        return meetingOutputsFailure(j, i, sharing);
  return {};
}

InvokeResult callFailure(const Kernel &kernel, Phase phase, std::string_view message) {
  // The two texts differ in more than one word: hosts match them as they are.
  const bool config = phase == Phase::config;
  return failureWithMessage(fmt::format("{}{}{}It's defined at {}{}{}. Due to {}", kernelMessagePrefix(),
                                        kernel.name != nullptr ? kernel.name : "",
                                        config ? " config function call failure! " : " impl function call failure!",
                                        kernel.file != nullptr ? kernel.file : "", config ? ":" : " ", kernel.line,
                                        message));
}

InvokeResult missingFunction(const Kernel &kernel, Phase phase) {
  return callFailure(kernel, phase,
                     phase == Phase::config ? "no config function is registered" : "no impl function is registered");
}

const InvokeResult *firstFailure(const InvokeResult *statuses, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!statuses[i].success)
      return &statuses[i];
  return nullptr;
}

void releaseAll(InvokeResult *statuses, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    releaseMessage(statuses[i]);
}

} // namespace detail

} // namespace ude
