// What a sanitizer's runtime cannot run (runtime_limits.def): the limits,
// the tests that may meet them, and how a test tells a child held by one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kx_test {

enum class RuntimeLimitId {
#define RUNTIME_LIMIT(id, sanitizer, why) k##id,
#include "runtime_limits_rows.h"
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

// The ways a lock of a sanitizer's runtime holds a child, as the judge tells
// them by where a thread of it waits or spins.
enum class RuntimeHoldId {
#define RUNTIME_HOLD(id, address_limit, thread_limit, what) k##id,
#include "runtime_limits_rows.h"
};

struct RuntimeHold {
    RuntimeHoldId id;
    const char* name;
    // The limit it is in each sanitizer's build.
    RuntimeLimitId address_limit;
    RuntimeLimitId thread_limit;
    const char* what;
};

// The first way that this build's sanitizer's runtime holds a thread of the
// child pid (still running, the caller's: a spin is followed through
// ptrace), or null, in a build without a sanitizer too.
const RuntimeHold* RuntimeHoldOf(pid_t pid);

// The limit that holds the child pid (still running) when it is one of
// this build's sanitizer and the running test is listed for it; null when
// none does, so that the test judges the child as any other. hold, when
// given, is the way the runtime holds it then (RuntimeHoldOf).
const RuntimeLimit* HeldByTheRuntime(pid_t pid, const RuntimeHold** hold = nullptr);

// The ways a sanitizer's runtime ends a child by a failed check of its own.
enum class RuntimeCheckId {
#define RUNTIME_CHECK(id, limit, file, condition, what) k##id,
#include "runtime_limits_rows.h"
};

struct RuntimeCheck {
    RuntimeCheckId id;
    const char* name;
    RuntimeLimitId limit;
    // The runtime's source file and the condition, as its report gives them.
    const char* file;
    const char* condition;
    const char* what;
};

// The first way of the table that output (what an ended child wrote on its
// error output) reports, or null.
const RuntimeCheck* RuntimeCheckIn(const std::string& output);

// The limit that ended a child whose error output was output, when a way
// of the table is reported there, its limit is this build's sanitizer's and
// the running test is listed for it; null otherwise, so that the test
// judges the child's end as any other. check, when given, is the way.
const RuntimeLimit* EndedByTheRuntime(const std::string& output, const RuntimeCheck** check = nullptr);

// Where this process has the runtime's lock function named name (a row of
// the table), for tests of the judge; 0 outside a sanitizer's build, or
// when its runtime has none of that name.
std::uintptr_t RuntimeLockFunctionAt(const char* name);

// How a child forked beside busy threads ended. status: its raw wait
// status, once it ended within the bound. held: the limit that held it
// when it had not ended at the first look or at the bound, and a limit of
// this build listed for the running test held it then (HeldByTheRuntime),
// hold the way it did. where: for a child that did neither, where each of
// its threads waited at the bound (WhereItWaits). A child that did not end
// is killed and reaped; one with neither is hung.
struct ForkedChildEnd {
    std::optional<int> status;
    const RuntimeLimit* held = nullptr;
    const RuntimeHold* hold = nullptr;
    std::string where;
};

// Waits for the child pid (the caller's, not reaped yet) within bound,
// looking at it first at first_look: a child the runtime holds is told
// then, not after the whole bound.
ForkedChildEnd AwaitForkedChild(pid_t pid, std::chrono::milliseconds first_look, std::chrono::milliseconds bound);

}  // namespace kx_test
