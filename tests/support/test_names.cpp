// Every test program names the relay's queues, lock file, socket and
// task-id counter and the DSP client's lock files, load tables and event
// FIFO with a prefix of its own, and takes a block of ports of its own for
// the log library's command channel (the libraries' test builds read
// both), so that a test never takes a running program's names or port, nor
// another run's; the processes it starts inherit both. What is given from
// outside stays.
#include "test_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "held_number.h"

namespace kx_test {
namespace {

// Below the kernel's ephemeral ports (32768 up), where no socket bound to
// port 0 takes them, and apart from the ports the network tests fix.
constexpr int kFirstPort = 28000;
constexpr int kBlocks = 500;

std::string own_prefix;

const bool prefixed = [] {
    if (std::getenv(kNamePrefixVariable) != nullptr) return true;
    own_prefix = "kxtest" + std::to_string(getpid()) + "_";
    return setenv(kNamePrefixVariable, own_prefix.c_str(), 0) == 0;
}();

// A block is this program's while it holds it (HoldANumber), tried from a
// place its pid gives, so that programs started together seldom try the
// same blocks.
const bool ported = [] {
    if (std::getenv(kCommandPortVariable) != nullptr) return true;
    const long block = HoldANumber("ports", 0, kBlocks, getpid());
    if (block >= 0) return setenv(kCommandPortVariable, std::to_string(kFirstPort + block * kOwnPorts).c_str(), 0) == 0;
    std::fprintf(stderr, "kx_test: no block of ports from %d is free: the log command channel gets none of its own\n",
                 kFirstPort);
    // Port 0: a channel no tool reaches, never the one a running program uses.
    return setenv(kCommandPortVariable, "0", 0) == 0;
}();

}  // namespace

uint16_t OwnPort(int index) {
    const char* value = std::getenv(kCommandPortVariable);
    if (value == nullptr || index < 0 || index >= kOwnPorts) return 0;
    char* end = nullptr;
    const long first = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || first <= 0 || first + index > 65535) return 0;
    return static_cast<uint16_t>(first + index);
}

const char* OwnNamePrefix() { return own_prefix.empty() ? nullptr : own_prefix.c_str(); }

void RemoveOwnNames() {
    if (own_prefix.empty()) return;
    for (const char* directory : {"/var/run", "/dev/shm"}) {
        DIR* dir = opendir(directory);
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, own_prefix.c_str(), own_prefix.size()) != 0) continue;
            struct stat info {};
            if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
                unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }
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
