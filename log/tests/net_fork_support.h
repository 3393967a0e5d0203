// Helpers of the tests that fork a child of a process with the network
// transport on: whether multicast can run here, and the descriptors exec
// would pass on.
#pragma once

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace net_fork_test {

// Set in a forked child that ends through exit: the blocks on the stacks of
// its parent's other threads (a command or a datagram in hand at the fork),
// which it lacks, are reachable from nothing in it, and the leak check
// would take them for leaks.
inline std::atomic<bool> leaks_unchecked{false};

}  // namespace net_fork_test

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return net_fork_test::leaks_unchecked.load() ? 1 : 0;
}
#endif

namespace net_fork_test {

constexpr const char* kNoInterface = "no multicast-capable interface";

// The thread sanitizer cannot follow threads started in a child forked from
// a threaded process (it takes their ids for its parent's threads).
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

inline bool HasMulticastInterface() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        found = found || (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                          (entry->ifa_flags & IFF_UP) != 0 &&
                          (entry->ifa_flags & IFF_MULTICAST) != 0);
    ::freeifaddrs(list);
    return found;
}

// The descriptors this process holds that exec would pass on.
inline std::vector<std::string> InheritableDescriptors() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
        std::error_code ignored;
        found.push_back(std::to_string(fd) + " -> " +
                        std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    return found;
}

// The entries of now that were not in before.
inline std::vector<std::string> NewSince(const std::vector<std::string>& before,
                                         const std::vector<std::string>& now) {
    std::vector<std::string> added;
    for (const std::string& held : now) {
        bool old = false;
        for (const std::string& earlier : before) old = old || earlier == held;
        if (!old) added.push_back(held);
    }
    return added;
}

}  // namespace net_fork_test
