// What a sanitizer's runtime cannot run (runtime_limits.def): the limits,
// the tests that may meet them, and how a test tells a child held by one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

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

// A test program started anew to play a part of the running test (a role
// of its own program) runs no test there, so no test's start names it: its
// starter puts CurrentTestNameEntry() in its environment, and it takes the
// name with TakeCurrentTestName() before it plays.
inline constexpr const char* kCurrentTestNameVariable = "KX_TEST_CURRENT_NAME";
// "KX_TEST_CURRENT_NAME=<the running test's name>".
std::string CurrentTestNameEntry();
// The name the environment carries becomes the running test's; false, with
// nothing changed, when it carries none.
bool TakeCurrentTestName();

// The limit id of this build's sanitizer when the running test is listed
// for it; null in any other build or test.
const RuntimeLimit* LimitOfThisTest(RuntimeLimitId id);

// The limit that holds the child pid (still running) when it is one of
// this build's sanitizer and the running test is listed for it; null when
// none does, so that the test judges the child as any other.
const RuntimeLimit* HeldByTheRuntime(pid_t pid);

// How a child forked beside busy threads ended. status: its raw wait
// status, once it ended within the bound. held: the limit that held it
// when it had not ended at the first look or at the bound, and a limit of
// this build listed for the running test held it then (HeldByTheRuntime).
// A child that did not end is killed and reaped; one with neither is hung.
struct ForkedChildEnd {
    std::optional<int> status;
    const RuntimeLimit* held = nullptr;
};

// Waits for the child pid (the caller's, not reaped yet) within bound,
// looking at it first at first_look: a child the runtime holds is told
// then, not after the whole bound.
ForkedChildEnd AwaitForkedChild(pid_t pid, std::chrono::milliseconds first_look, std::chrono::milliseconds bound);

}  // namespace kx_test
