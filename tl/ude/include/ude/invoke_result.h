#pragma once

#include <cstdlib>
#include <string_view>

#include "kxtl/export.h"

namespace ude {

// The outcome of an invoke and of every argument conversion and write-back.
// The message is null on success; otherwise a NUL-terminated text from
// malloc (or null), owned by whoever receives the result and freed with free.
struct InvokeResult {
  bool success = true;
  char *message = nullptr;
};

// Gives destination the source's flag and, when the source has a message, a
// fresh malloc copy of it; a source without message leaves the destination's
// message as it was.
KXTL_EXPORT void copyInvokeResult(InvokeResult &destination, const InvokeResult &source);

// A failed result carrying a malloc copy of text.
InvokeResult failureWithMessage(std::string_view text);

// Frees a result's message and clears it.
inline void releaseMessage(InvokeResult &result) {
  std::free(result.message);
  result.message = nullptr;
}

} // namespace ude
