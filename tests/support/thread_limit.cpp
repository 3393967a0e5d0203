#include "thread_limit.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx_test {

namespace {

// A user no process of the machine runs as.
constexpr uid_t kLimitedUser = 61873;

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
    if (getuid() != kLimitedUser && setresuid(kLimitedUser, geteuid(), geteuid()) != 0) return Failed("setresuid");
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
