#include "io_watcher.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "../../../../log_report.h"
#include "../../net_utils.h"
#include "kx_threads/thread_start.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

IOWatcher::~IOWatcher() {
    Stop();
}

void IOWatcher::Start() {
    bool expected = true;
    if (!stopped_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return;
    // Without a thread it stays stopped: a stop waits for no loop.
    if (kx_threads::StartThread(kx_threads::ThreadRow::kNetIoWatcher, thread_, [this] { MonitorLoop(); }) != 0)
        stopped_.store(true, std::memory_order_release);
}

void IOWatcher::Stop() {
    if (stopped_.load(std::memory_order_acquire)) return;
    bool expected = false;
    if (!stop_requested_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cond_.wait(lock, [this] { return stopped_.load(std::memory_order_acquire); });
    lock.unlock();
    // Past its last look at this object: the join waits only for its end.
    if (thread_.joinable()) thread_.join();
    stop_requested_.store(false, std::memory_order_release);
}

bool IOWatcher::AddIoData(IOData data, Callback callback) {
    if (!callback) {
        ReportError(__FILE__, __LINE__, "IOWatcher::AddIoData IO_KEY %d empty callback", data.fd);
        return false;
    }
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    if (!NewIoData(data)) {
        ReportError(__FILE__, __LINE__, "IOWatcher::AddIoData IO_KEY %d failed", data.fd);
        return false;
    }
    io_callback_maps[data.fd] = std::move(callback);
    return true;
}

bool IOWatcher::RemoveIoData(int fd) {
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    auto it = io_callback_maps.find(fd);
    if (it == io_callback_maps.end()) {
        ReportError(__FILE__, __LINE__, "IOWatcher::RemoveIoData can not find key %d", fd);
        return false;
    }
    DeleteIoData(fd);
    io_callback_maps.erase(it);
    return true;
}

void IOWatcher::MonitorLoop() {
    SetThreadName("IOWatcher");
    while (!stop_requested_.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> lock(monitor_mutex_);
            DoIoMonitor();
        }
        struct timespec pause {
            0, 1000
        };
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopped_.store(true, std::memory_order_release);
    stop_cond_.notify_one();
}

IOWatcherUnix::EpollWaitFunc IOWatcherUnix::epoll_wait_func = &::epoll_wait;

IOWatcherUnix::~IOWatcherUnix() {
    StopThread();
    if (epoll_fd_ != -1) ::close(epoll_fd_);
}

bool IOWatcherUnix::Init() {
    // A program the process execs gets no copy of the set.
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    return epoll_fd_ != -1;
}

bool IOWatcherUnix::NewIoData(IOData data) {
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, data.fd, &data.event) < 0) {
        ReportError(__FILE__, __LINE__, "IOWatcherUnix::NewIoData epoll_ctl failed. sockfd %d",
                    data.fd);
        return false;
    }
    return true;
}

bool IOWatcherUnix::DeleteIoData(int fd) {
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) != 0) {
        ReportError(__FILE__, __LINE__, "IOWatcherUnix::DeleteIoData epoll_ctl del %d failed", fd);
        return false;
    }
    return true;
}

void IOWatcherUnix::DoIoMonitor() {
    struct epoll_event events[kMaxEvents];
    int count = epoll_wait_func(epoll_fd_, events, kMaxEvents, kWaitMs);
    if (count == -1) {
        // A signal or a stop and continue of the process ends the wait
        // early; the next round waits again.
        if (errno == EINTR) return;
        ReportError(__FILE__, __LINE__, "IOWatcherUnix::DoIoMonitor epoll_wait failed.nfds = -1");
        return;
    }
    for (int i = 0; i < count; ++i) {
        IOEvent event{events[i].data.fd, events[i]};
        auto it = io_callback_maps.find(event.fd);
        if (it == io_callback_maps.end()) {
            ReportError(__FILE__, __LINE__,
                        "IOWatcherUnix::DoIoMonitor io_callback_maps find %d failed", event.fd);
            continue;
        }
        it->second(event);
    }
}

}  // namespace vantor::vnlog
