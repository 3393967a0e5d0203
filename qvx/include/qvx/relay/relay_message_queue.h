// The POSIX message queues between relay clients and the service: the
// service's receive queue that every client writes its requests into, one
// receive queue per client for its responses, and the single-instance lock
// whose being held tells a client that the service is up.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvx/relay/file_lock.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

inline constexpr long kRelayMsgSize = 256;
inline constexpr long kServiceQueueMsgNum = 64;
inline constexpr long kClientQueueMsgNum = 16;
// A service-side task of a type id up to this one is given back to its pool
// right after its response; later ones stay until released.
inline constexpr int32_t kMaxFreedTypeId = 31;
// The message priorities a client's requests use: its task priority within
// the library's range, and its announcement above them all.
inline constexpr int32_t kMinRequestPriority = 0;
inline constexpr int32_t kMaxRequestPriority = 255;
inline constexpr int32_t kAnnouncePriority = 256;
// How long a client's request waits for room in a full service queue before
// its task fails: the queue is shared, so one client's burst must not make
// another's tasks fail at once.
inline constexpr int kServiceQueueSendWaitMs = 1000;
// Queues and the lock file are for the service's user and group only.
inline constexpr mode_t kRelayFileMode = 0660;
// Responses that meet a client's full queue wait in that client's own
// backlog, never in the sending thread. A client whose backlog grows past
// this many, or that takes none of its responses for this long, is dropped
// as unresponsive: its backlog is discarded and its queue closed.
inline constexpr size_t kResponseBacklogMax = 1024;
inline constexpr int kUnresponsiveClientMs = 10000;

class QVX_EXPORT ClientMessageQueues {
public:
    ClientMessageQueues() = default;
    ~ClientMessageQueues();
    ClientMessageQueues(const ClientMessageQueues&) = delete;
    ClientMessageQueues& operator=(const ClientMessageQueues&) = delete;

    static std::string GetPidFile(int32_t pid);

    int Create(int32_t pid);
    // Waits about two seconds for a service to come up.
    int Connect();
    // One look for a running service, without waiting.
    int ConnectOnce();
    // Waits up to wait_ms for room in a full service queue; 0 fails at once.
    int Send(const void* data, uint64_t len, int32_t priority, int wait_ms = 0);
    int Recv(void* buffer, int32_t& len);
    // As Recv, but gives up after timeout_ms: 1 then (or when a signal cut
    // the wait short), 0 on a message, -1 on failure.
    int TimedRecv(void* buffer, int32_t& len, int timeout_ms);
    // As TimedRecv, but takes only a message already queued.
    int TryRecv(void* buffer, int32_t& len);
    // Waits up to timeout_ms for a queued message without taking it: 1 when
    // one is there, 0 when none came, -1 on failure. A message handed to a
    // thread blocked in a receive meanwhile does not end the wait. With a
    // wake_fd, its becoming readable ends the wait too, adding 2.
    int WaitReadable(int timeout_ms, int wake_fd = -1);
    int DisConnect();
    // Closes the service queue only; this client's queue stays.
    void CloseServiceQueue();
    // True while a service holds the lock and its queue is the one this end
    // sends into; false once it stopped or was replaced by a restart.
    bool ServiceUnchanged();

    int send_queue_ = -1;
    // Atomic: the receiving thread reads it while DisConnect closes it.
    std::atomic<int> recv_queue_{-1};
    int32_t pid_ = 0;

private:
    int OpenServiceQueue();

    dev_t service_dev_ = 0;
    ino_t service_ino_ = 0;
};

// One client's queue as the service writes it, with the responses that
// wait for room in it.
struct ClientQueue {
    explicit ClientQueue(int descriptor) : fd(descriptor) {}
    ~ClientQueue();
    ClientQueue(const ClientQueue&) = delete;
    ClientQueue& operator=(const ClientQueue&) = delete;

    struct Waiting {
        uint32_t len;
        int32_t priority;
        std::array<uint8_t, kRelayMsgSize> bytes;
    };

    const int fd;
    // Guards the backlog and the time below.
    std::mutex mutex;
    std::deque<Waiting> backlog;
    // Steady-clock milliseconds of the last response the client took while
    // it had a backlog.
    int64_t last_progress_ms = 0;
};

class QVX_EXPORT ServerMessageQueues {
public:
    ServerMessageQueues() = default;
    ~ServerMessageQueues();
    ServerMessageQueues(const ServerMessageQueues&) = delete;
    ServerMessageQueues& operator=(const ServerMessageQueues&) = delete;

    static std::string GetPidFile();
    static std::string GetPidLock();
    // Probes the lock without creating, taking or removing it.
    static bool Available();

    int Create();
    // With priority, the message priority it was sent with is stored there.
    int Recv(void* buffer, int32_t& len, unsigned* priority = nullptr);
    // As Recv, but gives up after timeout_ms: 1 then, or when a signal cut
    // the wait short.
    int TimedRecv(void* buffer, int32_t& len, int timeout_ms, unsigned* priority = nullptr);
    // As Recv, but takes only a message already queued: 1 when there is none.
    int TryRecv(void* buffer, int32_t& len, unsigned* priority = nullptr);
    int Connect(int32_t pid);
    bool IsConnected(int32_t pid);
    // Never waits: a response that finds the client's queue full (or older
    // responses waiting) joins the client's backlog, which a thread of its
    // own delivers as room appears. 0 when sent or queued.
    int Send(int32_t pid, const void* data, uint64_t len, int32_t priority);
    void DisConnect(int32_t pid);
    // Closes the queue of pid and forgets it, leaving its name.
    void Close(int32_t pid);
    // Removes the queue name of pid when no process of that id exists any
    // more; true then (also when the name had gone already, or could not be
    // removed, which is logged), false while pid lives.
    bool RemoveQueueOfExitedClient(int32_t pid);
    void DisConnect();
    int TriggerRecvBlockReturn(uint64_t count);
    // Responses of pid waiting in its backlog.
    size_t Backlog(int32_t pid);

    // A client's queue is shared with the sends under way, so that closing
    // it never lets a send reach a descriptor that was reused meanwhile.
    std::unordered_map<int32_t, std::shared_ptr<ClientQueue>> client_queues_;
    std::mutex mutex_;
    int recv_queue_ = -1;
    std::shared_ptr<FileLock> lock_;
    // The bounds of a backlog; tests lower them.
    size_t backlog_max_ = kResponseBacklogMax;
    int unresponsive_ms_ = kUnresponsiveClientMs;

private:
    std::shared_ptr<ClientQueue> Find(int32_t pid);
    // Sends what fits of a client's backlog; false when the client has to
    // be dropped. The caller holds the client's mutex.
    bool FlushLocked(ClientQueue& client, int64_t now_ms);
    void DropUnresponsive(int32_t pid, const std::shared_ptr<ClientQueue>& client, const char* why);
    void WakeFlusher();
    void FlushBacklogs();
    void StopFlusher();

    // The backlog thread, started with the first backlog; guarded by mutex_.
    std::thread flusher_;
    int flusher_event_ = -1;
    std::atomic<bool> flusher_stop_{false};
    // The clients with a backlog: the objects themselves, so that a client
    // connected anew under the same pid is never mistaken for the old one.
    std::vector<std::pair<int32_t, std::shared_ptr<ClientQueue>>> backlogged_;
};

}  // namespace vantor::qvx
