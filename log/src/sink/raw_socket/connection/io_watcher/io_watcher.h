// The readiness loop of the network transport: one thread waits on an epoll
// set and calls the callback registered for every ready descriptor.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vantor::vnlog {

struct IOData {
    int32_t fd;
    struct epoll_event event;
};

struct IOEvent {
    int32_t fd;
    struct epoll_event event;
};

class IOWatcher {
  public:
    using Callback = std::function<void(const IOEvent&)>;

    IOWatcher() = default;
    virtual ~IOWatcher();
    IOWatcher(const IOWatcher&) = delete;
    IOWatcher& operator=(const IOWatcher&) = delete;

    virtual bool Init() { return true; }
    // The descriptor the watcher waits on; -1 when it has none.
    virtual int Descriptor() const { return -1; }
    void Start();
    void Stop();
    // Neither may be called from inside a callback of the same watcher.
    bool AddIoData(IOData data, Callback callback);
    bool RemoveIoData(int fd);

  protected:
    virtual bool NewIoData(IOData data) = 0;
    virtual bool DeleteIoData(int fd) = 0;
    // One wait round, with monitor_mutex_ held.
    virtual void DoIoMonitor() = 0;
    // Derived destructors stop the thread before releasing what it waits on.
    void StopThread() { Stop(); }

    std::unordered_map<int32_t, Callback> io_callback_maps;
    std::mutex monitor_mutex_;

  private:
    void MonitorLoop();

    // Joined by Stop: a stopped watcher leaves no thread of its own behind
    // (a fork right after it is a fork of a process without it).
    std::thread thread_;
    std::atomic<bool> stopped_{true};
    std::atomic<bool> stop_requested_{false};
    std::condition_variable stop_cond_;
    std::mutex stop_mutex_;
};

class IOWatcherUnix : public IOWatcher {
  public:
    static constexpr int kMaxEvents = 512;
    static constexpr int kWaitMs = 100;
    // The wait of every round; tests put a stand-in here before a watcher starts.
    using EpollWaitFunc = int (*)(int, struct epoll_event*, int, int);
    static EpollWaitFunc epoll_wait_func;

    IOWatcherUnix() = default;
    ~IOWatcherUnix() override;
    bool Init() override;
    int Descriptor() const override { return epoll_fd_; }

  protected:
    bool NewIoData(IOData data) override;
    bool DeleteIoData(int fd) override;
    void DoIoMonitor() override;

  private:
    int32_t epoll_fd_ = -1;
};

}  // namespace vantor::vnlog
