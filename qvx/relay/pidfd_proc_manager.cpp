#include "qvx/relay/pidfd_proc_manager.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "qvx/relay/fixed_name.h"
#include "relay/client_log_limiter.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr long kPidfdOpenSyscall = 434;
constexpr short kExitEvents = POLLIN | POLLHUP;
// The directory of the FIFOs, which the table's pattern names.
std::string FakePidfdDir() {
    const std::string path = FixedPath(FixedNameId::kPidfdFifo, {0});
    return path.substr(0, path.rfind('/'));
}

}  // namespace

void PidfdProcManager::Offer(int32_t pid, int descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, made] = offered_.try_emplace(pid, descriptor);
    if (made) return;
    close(it->second);
    it->second = descriptor;
}

void PidfdProcManager::Withdraw(int32_t pid, int descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = offered_.find(pid);
    if (it == offered_.end() || it->second != descriptor) return;
    close(descriptor);
    offered_.erase(it);
}

bool PidfdProcManager::CheckProcess(int32_t pid, uint64_t* watch) {
    long descriptor = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto offer = offered_.find(pid);
        if (offer != offered_.end()) {
            descriptor = offer->second;
            offered_.erase(offer);
        }
        auto it = watched_.find(pid);
        if (it != watched_.end()) {
            if (descriptor >= 0) close(static_cast<int>(descriptor));
            if (watch != nullptr) *watch = it->second.watch;
            return true;
        }
    }
    if (descriptor < 0 && pid > 0) descriptor = syscall(kPidfdOpenSyscall, pid, 0);
    if (descriptor < 0) {
        QVX_LOGE_CLIENT(pid, "Connect to client failed, pid: {}", pid);
        return false;
    }
    bool kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, made] =
            watched_.try_emplace(pid, Watched{pollfd{static_cast<int>(descriptor), POLLIN, 0}, last_watch_ + 1});
        kept = made;
        // In the wait set from its start, however the watch began: a watch
        // the wait does not know would never be told to exit there.
        if (made && wait_set_.add && !wait_set_.add(pid, static_cast<int>(descriptor))) {
            watched_.erase(it);
            close(static_cast<int>(descriptor));
            return false;
        }
        if (made) ++last_watch_;
        if (watch != nullptr) *watch = it->second.watch;
    }
    if (!kept) close(static_cast<int>(descriptor));
    return true;
}

void PidfdProcManager::SetWaitSet(WaitSet wait_set) {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_set_ = std::move(wait_set);
}

void PidfdProcManager::EndWatchLocked(std::unordered_map<int32_t, Watched>::iterator it) {
    if (wait_set_.remove) wait_set_.remove(it->second.record.fd);
    close(it->second.record.fd);
    watched_.erase(it);
}

uint64_t PidfdProcManager::CurrentWatch(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watched_.find(pid);
    return it == watched_.end() ? 0 : it->second.watch;
}

std::vector<int32_t> PidfdProcManager::GetClosedProcesses() {
    std::vector<int32_t> pids;
    for (const ClosedWatch& closed : GetClosedWatches()) pids.push_back(closed.pid);
    return pids;
}

std::vector<PidfdProcManager::ClosedWatch> PidfdProcManager::GetClosedWatches() {
    std::vector<ClosedWatch> closed;
    for (const ClosedWatch& exited : WaitForExits()) {
        if (Forget(exited)) closed.push_back(exited);
    }
    return closed;
}

std::vector<PidfdProcManager::ClosedWatch> PidfdProcManager::WaitForExits() {
    std::vector<ClosedWatch> watches;
    std::vector<pollfd> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [pid, watched] : watched_) {
            watches.push_back({pid, watched.watch});
            records.push_back(watched.record);
        }
    }
    std::vector<ClosedWatch> exited;
    if (records.empty()) QVX_LOGD("All clients are terminated");
    if (records.empty() && wake_ < 0) {
        if (period_ > 0) relay::SleepMs(period_);
        return exited;
    }
    // After the watches, so that their places match.
    if (wake_ >= 0) records.push_back({wake_, POLLIN, 0});
    // A descriptor closed meanwhile (TakeExited) may be polled here under a
    // number given to another watch since: only Forget, which matches the
    // watch, acts on what is reported.
    const int timeout = watches.empty() ? std::max<int32_t>(period_, 0) : period_;
    if (poll(records.data(), records.size(), timeout) <= 0) return exited;
    for (size_t i = 0; i < watches.size(); ++i) {
        if ((records[i].revents & kExitEvents) == 0) continue;
        exited.push_back(watches[i]);
        QVX_LOGD("Client {} exit, revent: {:#08b}", watches[i].pid, records[i].revents);
    }
    return exited;
}

bool PidfdProcManager::Forget(const ClosedWatch& closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watched_.find(closed.pid);
    if (it == watched_.end() || it->second.watch != closed.watch) return false;
    EndWatchLocked(it);
    return true;
}

bool PidfdProcManager::TakeExited(int32_t pid, ClosedWatch& closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watched_.find(pid);
    if (it == watched_.end()) return false;
    pollfd record{it->second.record.fd, POLLIN, 0};
    if (poll(&record, 1, 0) <= 0 || (record.revents & kExitEvents) == 0) return false;
    closed = {pid, it->second.watch};
    EndWatchLocked(it);
    QVX_LOGD("Client {} exit, revent: {:#08b}", pid, record.revents);
    return true;
}

FakePidfdFileManager::FakePidfdFileManager(int32_t pid) {
    path_ = GetFakePidfdPath(pid);
    // Its parts made when missing and walked one at a time: a link or a
    // directory of another user put on the way (others may write where it
    // is) is neither followed nor used.
    std::string why;
    directory_ = OpenDirectoryOf(path_, true, &why);
    if (directory_ < 0) {
        const int err = errno;
        QVX_LOGE("Could not create directory: {}", FakePidfdDir());
        QVX_LOGE("Failed to create fifo: {}, err {}", path_, err);
        QVX_LOGE("fifo {} {}", path_, why);
        return;
    }
    // Made anew: what an earlier process of the pid left, or anything else
    // put there, is replaced, never followed or waited on. Held open,
    // unrecorded, for the life of the process.
    held_ = OpenFixedAt(directory_, FixedNameId::kPidfdFifo, path_.substr(path_.rfind('/') + 1), O_RDWR | O_CREAT,
                        &why);
    if (held_ < 0) {
        QVX_LOGE("Failed to create fifo: {}, err {}", path_, errno);
        QVX_LOGE("fifo {} {}", path_, why);
    }
}

FakePidfdFileManager::~FakePidfdFileManager() {
    // Only while the name in its directory is still its FIFO.
    if (held_ >= 0) {
        const std::string file = path_.substr(path_.rfind('/') + 1);
        if (NamesFileAt(directory_, file, held_)) unlinkat(directory_, file.c_str(), 0);
    }
    if (directory_ >= 0) close(directory_);
}

std::string FakePidfdFileManager::GetFakePidfdPath(int32_t pid) {
    return FixedPath(FixedNameId::kPidfdFifo, {pid});
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
