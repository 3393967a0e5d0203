#pragma once

#include <string>

#include "kxtl/export.h"

namespace kxtl {

// Logs "trapped at <file>, line <line>" and then the message, both at
// critical level through the library context, and stops the process with a
// trap signal. It never returns and throws nothing.
[[noreturn]] KXTL_EXPORT void trapAt(const char *file, int line, const char *message);

// Every trap reports this one position; the message tells the cases apart.
[[noreturn]] inline void trap(const char *message) {
  trapAt(__FILE__, __LINE__, message);
}

[[noreturn]] inline void trap(const std::string &message) { trap(message.c_str()); }

} // namespace kxtl
