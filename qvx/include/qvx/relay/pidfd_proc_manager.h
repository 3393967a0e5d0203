// Watching client processes of the service through process descriptors:
// a client is watched from its first message until it is seen to exit.
#pragma once

#include <poll.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT PidfdProcManager {
public:
    explicit PidfdProcManager(int32_t period_ms = 1000) : period_(period_ms) {}

    // True when pid is watched, already or now; false when it has gone.
    bool CheckProcess(int32_t pid);
    // The watched processes that exited within one period, each reported
    // once and no longer watched.
    std::vector<int32_t> GetClosedProcesses();

    std::mutex mutex_;
    int32_t period_;
    std::unordered_map<int32_t, pollfd> watched_;
};

// A FIFO under /userdata/tmp/pidfd that names a process and stays open as
// long as that process lives.
class QVX_EXPORT FakePidfdFileManager {
public:
    explicit FakePidfdFileManager(int32_t pid);
    ~FakePidfdFileManager();
    FakePidfdFileManager(const FakePidfdFileManager&) = delete;
    FakePidfdFileManager& operator=(const FakePidfdFileManager&) = delete;

    static std::string GetFakePidfdPath(int32_t pid);

    std::string path_;
};

}  // namespace vantor::qvx
