// The two report lines of the SPU kernels, on standard output, and the
// last failed check's message for the record invokers.
#include <cstdio>

#include "spu/ErrorHandle.h"
#include "spu/Visitor.h"

namespace spu {

namespace {

// The kernels run on their caller's thread, which reads the message back.
thread_local const char *lastCheckFailure = nullptr;

} // namespace

void reportCheckFailure(const char *condition, const char *message) {
  std::printf("Expected %s to be true, but got false.  %s \n", condition, message);
  std::fflush(stdout);
  noteCheckFailure(message);
}

void reportCountCheckFailure(const char *condition, const char *format, long long first, long long second) {
  thread_local char message[256];
  std::snprintf(message, sizeof message, format, first, second);
  reportCheckFailure(condition, message);
}

void noteCheckFailure(const char *message) { lastCheckFailure = message; }

const char *takeCheckFailure() {
  const char *message = lastCheckFailure;
  lastCheckFailure = nullptr;
  return message;
}

void reportTypeNotFound() {
  std::printf("run By ElemType failed, type is not found\n");
  std::fflush(stdout);
}

} // namespace spu
