#pragma once

#include <string>
#include <utility>

namespace kxtl {

// The result of every kernel and config function. A refused call is a
// failure with the kernel's message; a working copy that cannot be allocated
// is thrown as std::bad_alloc, as from any allocating C++ function (the
// invokers give a host a failed result instead).
struct LogicalResult {
  bool succeeded = true;
  std::string message;

  static LogicalResult success() { return {true, {}}; }
  static LogicalResult failure(std::string message) { return {false, std::move(message)}; }
  bool failed() const { return !succeeded; }
};

} // namespace kxtl
