#include "machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace kx_test {

namespace {

const char* LockDirectory() {
    struct stat info {};
    return ::stat(kMachineLockDirectory, &info) == 0 && S_ISDIR(info.st_mode) ? kMachineLockDirectory
                                                                              : kMachineLockFallback;
}

}  // namespace

MachineLock::MachineLock(std::string name)
    : path_(std::string(LockDirectory()) + "/kx_test_" + std::move(name) + ".lock") {}

MachineLock::~MachineLock() { Release(); }

::testing::AssertionResult MachineLock::Take(std::chrono::milliseconds bound) {
    if (descriptor_ >= 0) return ::testing::AssertionSuccess();
    // Read-only is enough for flock: a file another user's run made is
    // shared too (opened again without O_CREAT where the system refuses a
    // creating open of another user's file in a sticky directory). No link
    // is followed in the shared directory, and no open waits: a FIFO planted
    // at the name is refused, as anything that is no plain file.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    descriptor_ = ::open(path_.c_str(), kFlags | O_CREAT, 0644);
    if (descriptor_ < 0 && errno == EACCES) descriptor_ = ::open(path_.c_str(), kFlags);
    if (descriptor_ < 0)
        return ::testing::AssertionFailure() << "the machine's lock " << path_ << " can not be opened: "
                                             << std::strerror(errno);
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Release();
        return ::testing::AssertionFailure() << "the machine's lock " << path_ << " is no plain file";
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool told = false;
    for (;;) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return ::testing::AssertionSuccess();
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            Release();
            return ::testing::AssertionFailure() << "the machine's lock " << path_ << " can not be taken: "
                                                 << std::strerror(err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Release();
            return ::testing::AssertionFailure()
                   << "the machine's lock " << path_ << " was held by another run's test for "
                   << std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s";
        }
        if (!std::exchange(told, true)) {
            std::printf("kx_test: waiting for %s, held by another run's test\n", path_.c_str());
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void MachineLock::Release() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace kx_test
