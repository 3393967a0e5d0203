// The running test's name as a program started anew for a part of it finds
// it, the wait for a child forked beside busy threads, and a fork row's
// child that the runtime holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fork_rows.h"
#include "runtime_limits.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPartEnv = "KX_RUNTIME_LIMITS_TEST_PART";

// Started anew by a test below: says what the environment named, before any
// test of its own runs.
class PlaysAPart : public ::testing::Environment {
    void SetUp() override {
        if (std::getenv(kPartEnv) == nullptr) return;
        const bool took = kx_test::TakeCurrentTestName();
        std::printf("took=%d name=%s\n", took ? 1 : 0, kx_test::CurrentTestName());
        std::fflush(stdout);
        _exit(0);
    }
};
const auto* const plays = ::testing::AddGlobalTestEnvironment(new PlaysAPart);

std::string NameSeenBy(const std::vector<std::string>& environment) {
    const kx_test::ProgramOutput run = kx_test::RunForOutput({"/proc/self/exe", {"runtime_limits_test"}, environment});
    EXPECT_EQ(run.code, 0) << run.output;
    const size_t said = run.output.find("took=");
    if (said == std::string::npos) return run.output;
    return run.output.substr(said, run.output.find('\n', said) - said);
}

// A program of the test started with the test's name in its environment
// takes that name; one started without it is no test's, and a name too long
// to keep matches none.
TEST(RuntimeLimits, AProgramStartedForAPartOfTheTestTakesItsName) {
    const std::string own = kx_test::CurrentTestName();
    ASSERT_EQ(own, "runtime_limits_test/RuntimeLimits.AProgramStartedForAPartOfTheTestTakesItsName");
    // Appended, not summed: g++ 12 warns of bounds on a sum of short strings.
    const auto entry = [](std::string name, const std::string& value) { return name.append("=").append(value); };
    ASSERT_EQ(kx_test::CurrentTestNameEntry(), entry(kx_test::kCurrentTestNameVariable, own));
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string said;
    };
    const std::string too_long(600, 'x');
    const Case cases[] = {
        {"given", {entry(kPartEnv, "1"), kx_test::CurrentTestNameEntry()}, std::string("took=1 name=").append(own)},
        {"not given", {entry(kPartEnv, "1")}, "took=0 name="},
        {"too long", {entry(kPartEnv, "1"), entry(kx_test::kCurrentTestNameVariable, too_long)}, "took=1 name="},
    };
    for (const Case& c : cases) EXPECT_EQ(NameSeenBy(c.environment), c.said) << c.what;
}

// A child that ends is told by its status, before or after the first look;
// one that is held by nothing of the runtime and never ends is neither
// ended nor held at the bound, is said with where it waits then, and is
// gone once the wait returns.
TEST(RuntimeLimits, AForkedChildsEndOrHangIsToldAndAHungOneIsEnded) {
    struct Case {
        const char* what;
        int ends_after_ms;  // -1: never
        std::chrono::milliseconds first_look;
        std::chrono::milliseconds bound;
        bool ended;
    };
    const Case cases[] = {
        {"ends at once", 0, 5000ms, 10000ms, true},
        {"ends after the first look", 300, 50ms, 20000ms, true},
        {"never ends", -1, 50ms, 300ms, false},
        {"never ends, first look at the bound", -1, 300ms, 300ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = kx_test::ForkChild([&c] {
            if (c.ends_after_ms < 0) {
                for (;;) pause();
            }
            usleep(static_cast<useconds_t>(c.ends_after_ms) * 1000);
            return 7;
        });
        ASSERT_GT(pid, 0);
        const kx_test::ForkedChildEnd end = kx_test::AwaitForkedChild(pid, c.first_look, c.bound);
        EXPECT_EQ(end.held, nullptr) << "no test of this program is listed for a limit";
        EXPECT_EQ(end.status.has_value(), c.ended);
        if (end.status) {
            EXPECT_EQ(kx_test::ExitCode(end.status), 7);
            EXPECT_EQ(end.where, "");
        } else {
            const std::string own = std::to_string(pid);
            EXPECT_EQ(end.where.rfind("child " + own + ": task " + own + ": system call ", 0), 0u) << end.where;
        }
        // Reaped either way: the pid is no child of this process any more.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

// A runtime's failed check is told by its report's file and condition,
// wherever its line number and values fall, and by nothing else; a test not
// listed for its limit is given none, so that it judges the child's end.
TEST(RuntimeLimits, ARuntimesFailedCheckIsToldByItsReport) {
    using kx_test::RuntimeCheckId;
    struct Case {
        const char* what;
        std::string output;
        std::optional<RuntimeCheckId> told;
    };
    const std::string condition = "\"((0)) == ((AsanTSDGet()))\"";
    const Case cases[] = {
        {"its report", "==41==AddressSanitizer: CHECK failed: asan_thread.cpp:449 " + condition +
                           " (0x606000000020, 0x0) (tid=42)\n    #0 0x7f in asan_thread_start\n",
         RuntimeCheckId::kCurrentThreadAtStart},
        {"after other output, another line", "OUTCOME a\nAddressSanitizer: CHECK failed: asan_thread.cpp:17 " + condition,
         RuntimeCheckId::kCurrentThreadAtStart},
        {"a look's pipe closed",
         "SanitizerTool: CHECK failed: sanitizer_posix_libcdep.cpp:283 \"((14)) == ((write_errno))\" (0xe, 0x9) (tid=7)",
         RuntimeCheckId::kPipeOfALookClosed},
        {"another condition", "AddressSanitizer: CHECK failed: asan_thread.cpp:449 \"((t)) != (0)\" (0x0, 0x0)", {}},
        {"another file", "AddressSanitizer: CHECK failed: asan_allocator.cpp:449 " + condition, {}},
        {"no line", "AddressSanitizer: CHECK failed: asan_thread.cpp: " + condition, {}},
        {"not a failed check", "asan_thread.cpp:449 " + condition, {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kx_test::RuntimeCheck* check = kx_test::RuntimeCheckIn(c.output);
        EXPECT_EQ(check != nullptr, c.told.has_value());
        if (check != nullptr && c.told) {
            EXPECT_EQ(check->id, *c.told);
        }
        const kx_test::RuntimeCheck* ended_by = nullptr;
        EXPECT_EQ(kx_test::EndedByTheRuntime(c.output, &ended_by), nullptr);
        EXPECT_EQ(ended_by, nullptr);
    }
}

// A fork row's child that a lock of the runtime holds (here the runtime's
// spin lock, taken held) is ended and forked again, the next child judged,
// up to the most the row forks; a child that spins on its own is the row's
// hold, judged at once, in any build. This test is listed for the limits
// of a runtime lock copied held.
TEST(ForkRows, AChildTheRuntimeHoldsIsForkedAgainAndTheNextJudged) {
    const std::uintptr_t lock_slow = kx_test::RuntimeLockFunctionAt("__sanitizer::StaticSpinMutex::LockSlow");
    struct Case {
        const char* what;
        // The children held by the runtime before one that ends with 0;
        // -1: each spins on its own.
        int held_first;
        bool needs_the_runtime;
        bool ended;
        int held_by_the_runtime;
        int forks;
    };
    constexpr int kMost = kx_test::kMostForksHeldByTheRuntime;
    const Case cases[] = {
        {"none held", 0, false, true, 0, 1},
        {"the first held", 1, true, true, 1, 2},
        {"every one held", kMost, true, false, kMost, kMost},
        {"a spin of its own", -1, false, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_the_runtime && lock_slow == 0) {
            std::printf("%s: no runtime's spin lock in this build, not run\n", c.what);
            continue;
        }
        int forks = 0;
        const kx_test::ForkBesideHolder end = kx_test::ForkWhileHeld(
            [&] { ++forks; }, [] {},
            [&]() -> int {
                if (c.held_first < 0) {
                    for (volatile unsigned spin = 0;; spin = spin + 1u) {
                    }
                }
                if (forks <= c.held_first) {
                    alignas(8) static unsigned char held = 1;
                    reinterpret_cast<void (*)(void*)>(lock_slow)(&held);
                }
                return 0;
            },
            5s);
        EXPECT_EQ(end.status.has_value(), c.ended);
        if (end.status) EXPECT_EQ(kx_test::ExitCode(end.status), 0);
        EXPECT_EQ(end.held_by_the_runtime, c.held_by_the_runtime);
        EXPECT_EQ(forks, c.forks);
        // Every child reaped.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    }
}

}  // namespace
