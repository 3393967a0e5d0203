#pragma once

#include <string>
#include <utility>

namespace kxtl {

// The result of every kernel and config function.
struct LogicalResult {
  bool succeeded = true;
  std::string message;

  static LogicalResult success() { return {true, {}}; }
  static LogicalResult failure(std::string message) { return {false, std::move(message)}; }
  bool failed() const { return !succeeded; }
};

} // namespace kxtl
