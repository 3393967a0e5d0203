#include "ude/kernel.h"

#include <fmt/format.h>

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
