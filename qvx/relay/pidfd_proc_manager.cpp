#include "qvx/relay/pidfd_proc_manager.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "relay/client_log_limiter.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {

constexpr long kPidfdOpenSyscall = 434;
constexpr short kExitEvents = POLLIN | POLLHUP;
constexpr const char* kFakePidfdDir = "/userdata/tmp/pidfd";

}  // namespace

bool PidfdProcManager::CheckProcess(int32_t pid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watched_.count(pid) != 0) return true;
    }
    long descriptor = pid > 0 ? syscall(kPidfdOpenSyscall, pid, 0) : -1;
    if (descriptor < 0) {
        QVX_LOGE_CLIENT(pid, "Connect to client failed, pid: {}", pid);
        return false;
    }
    bool kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept = watched_.emplace(pid, pollfd{static_cast<int>(descriptor), POLLIN, 0}).second;
    }
    if (!kept) close(static_cast<int>(descriptor));
    return true;
}

std::vector<int32_t> PidfdProcManager::GetClosedProcesses() {
    std::vector<int32_t> pids;
    std::vector<pollfd> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [pid, record] : watched_) {
            pids.push_back(pid);
            records.push_back(record);
        }
    }
    std::vector<int32_t> closed;
    if (records.empty()) {
        QVX_LOGD("All clients are terminated");
        if (period_ > 0) relay::SleepMs(period_);
        return closed;
    }
    if (poll(records.data(), records.size(), period_) <= 0) return closed;
    for (size_t i = 0; i < records.size(); ++i) {
        if ((records[i].revents & kExitEvents) == 0) continue;
        close(records[i].fd);
        closed.push_back(pids[i]);
        QVX_LOGD("Client {} exit, revent: {:#08b}", pids[i], records[i].revents);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t pid : closed) watched_.erase(pid);
    return closed;
}

FakePidfdFileManager::FakePidfdFileManager(int32_t pid) {
    std::error_code error;
    bool created = std::filesystem::create_directories(kFakePidfdDir, error);
    if (!created && !std::filesystem::is_directory(kFakePidfdDir, error)) {
        QVX_LOGE("Could not create directory: {}", kFakePidfdDir);
    }
    path_ = GetFakePidfdPath(pid);
    if (mkfifo(path_.c_str(), 0644) != 0) QVX_LOGE("Failed to create fifo: {}, err {}", path_, errno);
    // Held open, unrecorded, for the life of the process.
    [[maybe_unused]] int held_open = open(path_.c_str(), O_RDWR | O_CLOEXEC);
}

FakePidfdFileManager::~FakePidfdFileManager() { unlink(path_.c_str()); }

std::string FakePidfdFileManager::GetFakePidfdPath(int32_t pid) {
    return std::string(kFakePidfdDir) + "/" + std::to_string(pid);
}

}  // namespace vantor::qvx
