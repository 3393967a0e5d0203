#include "runtime_limits.h"

#include <errno.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "child_process.h"

namespace kx_test {
namespace {

constexpr RuntimeLimit kLimits[] = {
#define RUNTIME_LIMIT(id, sanitizer, why) {RuntimeLimitId::k##id, #id, sanitizer, why},
#define RUNTIME_LIMITED(test, id)
#include "runtime_limits.def"
#undef RUNTIME_LIMIT
#undef RUNTIME_LIMITED
};

struct Listed {
    const char* test;
    RuntimeLimitId id;
};

constexpr Listed kListed[] = {
#define RUNTIME_LIMIT(id, sanitizer, why)
#define RUNTIME_LIMITED(test, id) {test, RuntimeLimitId::k##id},
#include "runtime_limits.def"
#undef RUNTIME_LIMIT
#undef RUNTIME_LIMITED
};

#if defined(__SANITIZE_ADDRESS__)
constexpr std::string_view kThisSanitizer = "address";
#elif defined(__SANITIZE_THREAD__)
constexpr std::string_view kThisSanitizer = "thread";
#else
constexpr std::string_view kThisSanitizer = "";
#endif

char current_test[512];

}  // namespace

const char* CurrentTestName() { return current_test; }

void SetCurrentTestName(const char* suite, const char* name) {
    // The program's own file name: a copy of a test program that another
    // started as /proc/self/exe is still that program.
    char path[4096];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const char* program = program_invocation_short_name;
    if (got > 0) {
        path[got] = '\0';
        const char* slash = std::strrchr(path, '/');
        program = slash != nullptr ? slash + 1 : path;
    }
    // A name longer than the buffer is cut, and then matches no pattern.
    const int wrote = std::snprintf(current_test, sizeof(current_test), "%.128s/%s.%s", program, suite, name);
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof(current_test)) current_test[0] = '\0';
}

std::string CurrentTestNameEntry() { return std::string(kCurrentTestNameVariable) + "=" + current_test; }

bool TakeCurrentTestName() {
    const char* name = std::getenv(kCurrentTestNameVariable);
    if (name == nullptr) return false;
    // A name longer than the buffer is left out, and then matches no pattern.
    const int wrote = std::snprintf(current_test, sizeof(current_test), "%s", name);
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof(current_test)) current_test[0] = '\0';
    return true;
}

const RuntimeLimit* LimitOfThisTest(RuntimeLimitId id) {
    const RuntimeLimit& limit = kLimits[static_cast<int>(id)];
    if (kThisSanitizer != limit.sanitizer) return nullptr;
    for (const Listed& listed : kListed)
        if (listed.id == id && fnmatch(listed.test, current_test, 0) == 0) return &limit;
    return nullptr;
}

const RuntimeLimit* HeldByTheRuntime(pid_t pid) {
    if (WaitsOnSanitizersAllocatorLock(pid)) return LimitOfThisTest(RuntimeLimitId::kAllocatorLockCopiedHeld);
    if (WaitsOnThreadSanitizersLock(pid)) return LimitOfThisTest(RuntimeLimitId::kRuntimeLockCopiedHeld);
    return nullptr;
}

ForkedChildEnd AwaitForkedChild(pid_t pid, std::chrono::milliseconds first_look, std::chrono::milliseconds bound) {
    ForkedChildEnd end;
    end.status = WaitChild(pid, std::min(first_look, bound));
    if (!end.status) {
        end.held = HeldByTheRuntime(pid);
        if (end.held == nullptr && bound > first_look) {
            end.status = WaitChild(pid, bound - first_look);
            if (!end.status) end.held = HeldByTheRuntime(pid);
        }
    }
    if (!end.status) KillChild(pid);
    return end;
}

}  // namespace kx_test
