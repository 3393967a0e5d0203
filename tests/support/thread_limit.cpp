#include "thread_limit.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "held_number.h"

namespace kx_test {

namespace {

// Users no process of the machine runs as, one for each process bound at
// once (held apart from every other process's, as two runs of the tests
// on one machine may bind theirs together): the limit counts the threads
// of a real user's processes.
constexpr long kFirstLimitedUser = 1610000000;
constexpr long kLimitedUsers = 4096;

// This process's user, held for its life; -1 when every one is held.
long LimitedUser() {
    static const long user = [] {
        const long held = HoldANumber("thread_limit_user", 0, kLimitedUsers, getpid());
        return held < 0 ? -1 : kFirstLimitedUser + held;
    }();
    return user;
}

::testing::AssertionResult Failed(const char* step) {
    return ::testing::AssertionFailure() << step << ": " << std::strerror(errno);
}

// This process's threads now.
int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

::testing::AssertionResult SetSoftLimit(rlim_t limit) {
    rlimit now{};
    if (getrlimit(RLIMIT_NPROC, &now) != 0) return Failed("getrlimit");
    const rlimit wanted{limit < now.rlim_max ? limit : now.rlim_max, now.rlim_max};
    if (setrlimit(RLIMIT_NPROC, &wanted) != 0) return Failed("setrlimit");
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult ThreadLimit::Bind() {
    const long user = LimitedUser();
    if (user < 0) return ::testing::AssertionFailure() << "every user of the thread limit is held by another process";
    if (getuid() != static_cast<uid_t>(user) && setresuid(static_cast<uid_t>(user), geteuid(), geteuid()) != 0)
        return Failed("setresuid");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return Failed("capget");
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    if (syscall(SYS_capset, &header, data) != 0) return Failed("capset");
    return Allow(0);
}

::testing::AssertionResult ThreadLimit::Allow(int more) {
    const int count = ThreadCount();
    if (count < 0) return Failed("opendir /proc/self/task");
    return SetSoftLimit(static_cast<rlim_t>(count + (more > 0 ? more : 0)));
}

::testing::AssertionResult ThreadLimit::Lift() { return SetSoftLimit(RLIM_INFINITY); }

}  // namespace kx_test
