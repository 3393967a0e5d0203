/*
 * Builds results whose message is their own malloc'd, null-terminated copy of the text, so the
 * source text may end first. If that allocation fails, a failure is still reported, without its
 * text.
 */
#include "ude/invoke_result.h"

#include <cstring>

namespace ude {

namespace {
char *duplicate(const char *text, std::size_t length) {
  // One byte more for the terminator: "ab" takes 3 bytes, and an empty text takes 1.
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr)
    return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
} // namespace

void copyInvokeResult(InvokeResult &destination, const InvokeResult &source) {
  if (source.message != nullptr)
    destination.message = duplicate(source.message, std::strlen(source.message));
  destination.success = source.success;
}

KXTL_EXPORT InvokeResult failureWithMessage(std::string_view text) { return {false, duplicate(text.data(), text.size())}; }

} // namespace ude
