// The receiving side of the UDP transport: a socket drained on readiness
// events of an IO watcher, and a dispatch thread that hands every datagram to
// the owner's callback in arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "../io_watcher/io_watcher.h"
#include "udp_connection.h"

namespace vantor::vnlog {

class UdpServerUnix : public UdpServerConnection {
  public:
    static constexpr int kRecvBufferSize = 40960;
    // Datagrams waiting for the callback; past this many, new ones are dropped
    // and counted, so that a slow callback cannot exhaust memory.
    static constexpr size_t kDefaultQueueLimit = 256;
    // The shortest run of drops: its end is reported once datagrams are
    // queued again without a drop after at least this long.
    static constexpr std::chrono::seconds kDropRunPeriod{1};

    UdpServerUnix(std::string ip, unsigned int port, RecvCallback callback, UdpServerType type,
                  size_t queue_limit = kDefaultQueueLimit);
    ~UdpServerUnix() override;
    bool Init(std::shared_ptr<IOWatcher> watcher) override;
    // Withdraws the read handler and ends the dispatch thread, waiting for a
    // callback that is running; no callback starts after it. Idempotent.
    void Stop();
    // The socket; -1 before Init.
    int Descriptor() const { return sock_; }

    // Datagrams lost here: past the queue, and by the system at the socket
    // when its receive buffer was full. A run of drops is reported as the
    // UDP sink reports its losses: one line when it starts, with the
    // reason, and one with the count when it ends (or at Stop), each
    // reason's share beside it. Stop counts the system's drops since the
    // last datagram read as well.
    uint64_t GetDroppedCount() const { return dropped_count_.load(std::memory_order_relaxed); }

  protected:
    bool MakeSocket();
    bool MakeMulticastSocket();
    bool MakeBroadcastSocket();
    bool MakeUnicastSocket();
    bool SetNonBlocking(const char* kind);
    void OnReadable(const IOEvent& event);
    enum DropCause { kSocketFull, kQueueFull, kDropCauses };
    // Counts drops; the first of a run is reported with its reason, unless
    // the run starts as it ends.
    void NoteDrops(uint64_t count, DropCause cause, bool report_start = true);
    // The system's drops at the socket since the count was last read.
    uint64_t TakeUnreadSocketDrops();
    // Ends the run of drops, reporting what it lost.
    void EndDropRun(const char* what);
    void DispatchLoop();

    int32_t sock_ = -1;
    UdpServerType udp_server_type_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    std::deque<std::shared_ptr<RawData>> recv_queue_;
    std::atomic<bool> stop_{false};
    std::thread dispatch_thread_;

  private:
    size_t queue_limit_;
    std::atomic<uint64_t> dropped_count_{0};
    // The watcher thread's (and Stop's, once the handler is withdrawn): the
    // system's count of drops at the socket when last read, and the run.
    uint32_t socket_drops_seen_ = 0;
    uint64_t run_drops_ = 0;
    uint64_t run_cause_drops_[kDropCauses] = {};
    std::chrono::steady_clock::time_point run_start_{};
    // The watcher the read handler is registered with, so that destruction
    // can withdraw it before the handler's object is gone.
    std::weak_ptr<IOWatcher> watcher_;
    bool registered_ = false;
};

class UdpServerUnicastUnix : public UdpServerUnix {
  public:
    using UdpServerUnix::UdpServerUnix;
};

class UdpServerBroadcastUnix : public UdpServerUnix {
  public:
    using UdpServerUnix::UdpServerUnix;
};

class UdpServerMulticastUnix : public UdpServerUnix {
  public:
    using UdpServerUnix::UdpServerUnix;
};

}  // namespace vantor::vnlog
