// Every test program names the relay's queues, lock file, socket and
// task-id counter, the DSP client's lock files, load tables and event FIFO
// and the ISP slot lock files with a prefix of its own, and takes a block
// of ports of its own for the log library's command channel (the
// libraries' test builds read both), so that a test never takes a running
// program's names or port, nor another run's; the processes it starts
// inherit both. What is given from outside stays.
#include "test_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "held_number.h"

namespace kx_test {
namespace {

// Below the kernel's ephemeral ports (32768 up), where no socket bound to
// port 0 takes them, and apart from the ports the network tests fix.
constexpr int kFirstPort = 28000;
constexpr int kBlocks = 500;

std::string own_prefix;

// A value given from outside stays when the libraries would use it: an
// empty prefix is none, and a port that is no number of 0 to 65535 is
// none, which would give the system's names and ports back to the tests.
bool GivenPrefix() {
    const char* value = std::getenv(kNamePrefixVariable);
    return value != nullptr && *value != '\0';
}

bool GivenPort() {
    const char* value = std::getenv(kCommandPortVariable);
    if (value == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && errno == 0 && port >= 0 && port <= 65535;
}

const bool prefixed = [] {
    if (GivenPrefix()) return true;
    own_prefix = "kxtest" + std::to_string(getpid()) + "_";
    return setenv(kNamePrefixVariable, own_prefix.c_str(), 1) == 0;
}();

// A block is this program's while it holds it (HoldANumber), tried from a
// place its pid gives, so that programs started together seldom try the
// same blocks.
const bool ported = [] {
    if (GivenPort()) return true;
    const long block = HoldANumber("ports", 0, kBlocks, getpid());
    if (block >= 0) return setenv(kCommandPortVariable, std::to_string(kFirstPort + block * kOwnPorts).c_str(), 1) == 0;
    std::fprintf(stderr, "kx_test: no block of ports from %d is free: the log command channel gets none of its own\n",
                 kFirstPort);
    // Port 0: a channel no tool reaches, never the one a running program uses.
    return setenv(kCommandPortVariable, "0", 1) == 0;
}();

// The network tests' blocks: from 10000 up to the command channel's blocks,
// leaving out the one that holds the log library's own receiver port.
constexpr int kFirstNetBlockPort = 10000;
constexpr int kLibraryReceiverPort = 18888;
constexpr int kReceiversBlock = (kLibraryReceiverPort - kFirstNetBlockPort) / kNetTestPorts;
constexpr int kNetBlocks = (kFirstPort - kFirstNetBlockPort) / kNetTestPorts - 1;

long TakeANetBlock() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool told = false;
    for (;;) {
        const long block = HoldANumber("net_ports", 0, kNetBlocks, getpid());
        if (block >= 0) return kFirstNetBlockPort + (block + (block >= kReceiversBlock ? 1 : 0)) * kNetTestPorts;
        if (std::chrono::steady_clock::now() >= until) return -1;
        if (!told) std::fprintf(stderr, "kx_test: every block of the network tests' ports is held: waiting for one\n");
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

uint16_t NetTestPort(int written) {
    static std::once_flag once;
    static long first = -1;
    std::call_once(once, [] { first = TakeANetBlock(); });
    const int offset = written - kFirstNetTestPort;
    if (offset < 0 || offset >= kNetTestPorts) {
        std::fprintf(stderr, "kx_test: port %d is not a network test's port (%d up, %d of them)\n", written,
                     kFirstNetTestPort, kNetTestPorts);
        return static_cast<uint16_t>(written);
    }
    if (first < 0) {
        std::fprintf(stderr, "kx_test: no block of the network tests' ports came free within a minute: port %d as "
                     "written\n", written);
        return static_cast<uint16_t>(written);
    }
    return static_cast<uint16_t>(first + offset);
}

uint16_t OwnPort(int index) {
    const char* value = std::getenv(kCommandPortVariable);
    if (value == nullptr || index < 0 || index >= kOwnPorts) return 0;
    char* end = nullptr;
    const long first = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || first <= 0 || first + index > 65535) return 0;
    return static_cast<uint16_t>(first + index);
}

const char* OwnNamePrefix() { return own_prefix.empty() ? nullptr : own_prefix.c_str(); }

namespace {
// Calls remove(directory, name) for each name in directory that begins with
// the program's own prefix and is no directory.
template <typename Remove>
void EachOwnName(const char* directory, const Remove& remove) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, own_prefix.c_str(), own_prefix.size()) != 0) continue;
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            remove(dirfd(dir), entry->d_name);
    }
    closedir(dir);
}

void UnlinkQueue(int, const char* name) { mq_unlink(("/" + std::string(name)).c_str()); }

// The message queues are listed only where their file system is mounted:
// where /dev/mqueue is none, a thread of its own mounts it in a mount
// namespace of the thread's, which ends with it (no child: one forked beside
// allocating threads may wait for good on an allocator's lock it copied
// held). A user who may not make one leaves the queues to the test
// command's sweep, where it can list them.
void RemoveOwnQueues() {
    constexpr long kQueuesFileSystem = 0x19800202;  // MQUEUE_MAGIC
    struct statfs mounted {};
    if (statfs("/dev/mqueue", &mounted) == 0 && mounted.f_type == kQueuesFileSystem) {
        EachOwnName("/dev/mqueue", UnlinkQueue);
        return;
    }
    char mount_point[] = "/tmp/kx_test_queues_XXXXXX";
    if (mkdtemp(mount_point) == nullptr) return;
    try {
        std::thread lister([&mount_point] {
            if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("mqueue", mount_point, "mqueue", 0, nullptr) == 0)
                EachOwnName(mount_point, UnlinkQueue);
        });
        lister.join();
    } catch (const std::system_error&) {
        // No thread to be had (the machine out of them): the queues stay for
        // the test command's sweep, and the program ends as it would.
    }
    rmdir(mount_point);
}
}  // namespace

void RemoveOwnNames() {
    if (own_prefix.empty()) return;
    for (const char* directory : {"/var/run", "/dev/shm"})
        EachOwnName(directory, [](int dir, const char* name) { unlinkat(dir, name, 0); });
    RemoveOwnQueues();
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedVariable::~ScopedVariable() {
    if (before_) {
        setenv(name_.c_str(), before_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace kx_test
