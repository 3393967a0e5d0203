// The POSIX message queues between relay clients and the service: the
// service's receive queue that every client writes its requests into, one
// receive queue per client for its responses, and the single-instance lock
// whose being held tells a client that the service is up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qvx/relay/file_lock.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

inline constexpr long kRelayMsgSize = 256;
inline constexpr long kServiceQueueMsgNum = 64;
inline constexpr long kClientQueueMsgNum = 16;
// Queues and the lock file are for the service's user and group only.
inline constexpr mode_t kRelayFileMode = 0660;
// How long the service waits for room in a client's full queue.
inline constexpr int kResponseSendBoundMs = 500;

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
    int Send(const void* data, uint64_t len, int32_t priority);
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
    int Recv(void* buffer, int32_t& len);
    int Connect(int32_t pid);
    bool IsConnected(int32_t pid);
    int Send(int32_t pid, const void* data, uint64_t len, int32_t priority);
    void DisConnect(int32_t pid);
    void DisConnect();
    int TriggerRecvBlockReturn(uint64_t count);

    std::unordered_map<int32_t, int> client_queues_;
    std::mutex mutex_;
    int recv_queue_ = -1;
    std::shared_ptr<FileLock> lock_;
};

}  // namespace vantor::qvx
