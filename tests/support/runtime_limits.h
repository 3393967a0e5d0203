// What a sanitizer's runtime cannot run (runtime_limits.def): the limits,
// the tests that may meet them, and how a test tells a child held by one.
#pragma once

#include <sys/types.h>

namespace kx_test {

enum class RuntimeLimitId {
#define RUNTIME_LIMIT(id, sanitizer, why) k##id,
#define RUNTIME_LIMITED(test, id)
#include "runtime_limits.def"
#undef RUNTIME_LIMIT
#undef RUNTIME_LIMITED
};

struct RuntimeLimit {
    RuntimeLimitId id;
    const char* name;
    // "address" or "thread".
    const char* sanitizer;
    const char* why;
};

// The running test's name as runtime_limits.def matches it,
// "<program>/<suite>.<case>"; kept by the test session at each test's start
// so that a forked child reads it without a lock.
const char* CurrentTestName();
void SetCurrentTestName(const char* suite, const char* name);

// The limit id of this build's sanitizer when the running test is listed
// for it; null in any other build or test.
const RuntimeLimit* LimitOfThisTest(RuntimeLimitId id);

// The limit that holds the child pid (still running) when it is one of
// this build's sanitizer and the running test is listed for it; null when
// none does, so that the test judges the child as any other.
const RuntimeLimit* HeldByTheRuntime(pid_t pid);

}  // namespace kx_test
