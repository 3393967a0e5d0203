/*
 * Supplies kernel calls with failure results in fixed wording and with the handling of tensors
 * whose bytes meet. The failure helpers build on each other: countFailure and
 * meetingOutputsFailure go through prefixedFailure, missingFunction through callFailure, and the
 * texts end in failureWithMessage, which copies them, so local strings may be passed. Inputs are
 * separated from outputs by copying, while shareOneStorage instead puts overlapping buffers under
 * one Storage. The separation mode is the one piece of state kept here, an atomic that threads may
 * read while it is set.
 */
#include "ude/kernel.h"

#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/byte_sharing.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/operand_separation.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/view_span.h"
#include "ude/kernel_impl.h"

namespace ude {

void Kernel::anchor() {}

Kernel::~Kernel() = default;

KXTL_EXPORT std::string kernelMessagePrefix() { return "kernel "; }

namespace detail {

// The given status is read, not released: its message stays with the caller, and a null message
// adds nothing after the prefix.
InvokeResult prefixedFailure(Phase phase, bool input, const InvokeResult &status) {
  const char *prefix = phase == Phase::config ? (input ? "(Config invoke) The input params: "
                                                       : "(Config invoke) The output params: ")
                                              : (input ? "(Impl invoke) The input params: "
                                                       : "(Impl invoke) The output params: ");
  return failureWithMessage(std::string(prefix) + (status.message != nullptr ? status.message : ""));
}

InvokeResult countFailure(Phase phase, bool input, std::size_t declared, std::size_t given) {
  const std::string counts = fmt::format("Kernel expect {} params, but got {}", declared, given);
  // This status borrows the characters of the local string, which the const_cast does not make
  // writable. It must not be released or outlive this call; prefixedFailure copies the text.
  const InvokeResult status{false, const_cast<char *>(counts.c_str())};
  return prefixedFailure(phase, input, status);
}

std::string describeCurrentException() { return kxtl::describeCurrentException(); }

InvokeResult conversionException(std::uint64_t position) noexcept {
  return failureWithMessage(fmt::format("The {}-th parameter fails to convert. {}", position, describeCurrentException()));
}

bool sameView(const kxtl::Tensor &a, const kxtl::Tensor &b) { return kxtl::isSameView(a, b); }

InvokeResult separateFromOutputs(kxtl::Tensor &input, std::uint64_t position, kxtl::Tensor *const *outputs,
                                 std::size_t outputCount, SharedStorage sharing) noexcept {
  const kxtl::InputReading reading = kxtl::readingAt(readingOf(sharing), position);
  // The first output that calls for a copy decides, and its index j goes into the failure text.
  // With no such output the input keeps its storage.
  for (std::size_t j = 0; j < outputCount; ++j) {
    if (!kxtl::mustCopyBeside(input, *outputs[j], reading))
      continue;
    try {
      input = kxtl::copyForReading(input, reading);
    } catch (...) {
      return failureWithMessage(kxtl::uncopiedInputText(position, j));
    }
    // The copy's storage is its own.
    return {};
  }
  return {};
}

InvokeResult separateFromOutputs(std::vector<kxtl::Tensor> &inputs, std::uint64_t position,
                                 kxtl::Tensor *const *outputs, std::size_t outputCount,
                                 SharedStorage sharing) noexcept {
  // The tensors of one list share the list's position, so a failure names the parameter, not the
  // element. Elements before the failing one may already have been replaced by copies.
  for (kxtl::Tensor &input : inputs) {
    InvokeResult status = separateFromOutputs(input, position, outputs, outputCount, sharing);
    if (!status.success)
      return status;
  }
  return {};
}

InvokeResult refuseOutputs(kxtl::Tensor *const *outputs, std::size_t outputCount, bool distinct) noexcept {
  try {
    // An empty optional means the outputs are accepted. A throw from the check itself also becomes
    // a failed result, since leaving a noexcept function by exception ends the process.
    if (std::optional<std::string> refused = kxtl::outputsRefusal(outputs, outputCount, distinct))
      return failureWithMessage(kxtl::outputRefusalPrefix + *refused);
  } catch (...) {
    return failureWithMessage(describeCurrentException());
  }
  return {};
}

InvokeResult meetingOutputsFailure(std::size_t later, std::size_t earlier, kxtl::ByteSharing sharing) {
  const std::string text = kxtl::meetingOutputsText(later, earlier, sharing);
  return prefixedFailure(Phase::impl, false, InvokeResult{false, const_cast<char *>(text.c_str())});
}

namespace {

std::atomic<InvokeSeparation> separating{InvokeSeparation::separate};

} // namespace

void setInvokeSeparation(InvokeSeparation separation) noexcept {
  // Relaxed order is enough because the mode stands alone: no other data is published through it.
  separating.store(separation, std::memory_order_relaxed);
}
InvokeSeparation invokeSeparation() noexcept { return separating.load(std::memory_order_relaxed); }

void shareOneStorage(kxtl::Tensor *const *tensors, std::size_t count) {
  std::vector<bool> done(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (done[i] || !kxtl::storageHasBytes(*tensors[i]))
      continue;
    // The group of i: every tensor whose buffer meets the group's range,
    // until no more join.
    auto first = reinterpret_cast<std::uintptr_t>(tensors[i]->storage->data);
    // The range is half open, so buffers that merely touch do not join: 100-200 and 200-300 stay
    // two storages.
    std::uintptr_t end = first + tensors[i]->storage->size;
    std::vector<std::size_t> group{i};
    done[i] = true;
    // One pass is not enough, as a later join can widen the range to reach a tensor already passed
    // over. With buffers 100-200, 240-300 and 150-250, the first pass skips the second and joins
    // the third, giving 100-250; the next pass joins the second, giving 100-300.
    for (bool joined = true; joined;) {
      joined = false;
      for (std::size_t k = 0; k < count; ++k) {
        if (done[k] || !kxtl::storageHasBytes(*tensors[k]))
          continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(tensors[k]->storage->data);
        const std::uintptr_t last = begin + tensors[k]->storage->size;
        if (begin < end && first < last) {
          first = std::min(first, begin);
          end = std::max(end, last);
          group.push_back(k);
          done[k] = true;
          joined = true;
        }
      }
    }
    // A tensor that meets no other keeps its Storage and offset.
    if (group.size() < 2)
      continue;
    std::shared_ptr<kxtl::Storage> shared = kxtl::Storage::createExternal(
        ude::MutableArrayRef<char>(reinterpret_cast<char *>(first), end - first), kxtl::hostDevice, 0);
    if (shared == nullptr)
      throw std::bad_alloc();
    for (std::size_t k : group) {
      // The old address must be read before the Storage is replaced. Offsets count bytes, so each
      // grows by its buffer's distance from the group's start: a buffer at 150 in a group from 100
      // adds 50, and the tensor still addresses the same bytes.
      const auto data = reinterpret_cast<std::uintptr_t>(tensors[k]->storage->data);
      tensors[k]->offset += static_cast<std::int64_t>(data - first);
      tensors[k]->storage = shared;
    }
  }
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

// The lowest index wins, so the report does not depend on later failures. The result points into
// the caller's array and must be used before releaseAll runs over it; null means that none failed.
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
