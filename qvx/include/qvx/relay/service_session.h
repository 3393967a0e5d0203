// The service end of the relay: rebuilds each client's request into a task,
// runs it on the service's scheduler, answers the client, and clears what a
// client that exited left behind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "qvx/relay/fair_request_queue.h"
#include "qvx/relay/pidfd_proc_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/thread.h"

namespace vantor::qvx {

// Starts the service and runs its monitoring loop; false when start-up fails.
QVX_EXPORT bool ServiceInit();

// The 72-byte direct error reply to a request, without a task object.
QVX_EXPORT std::vector<uint8_t> MakeErrorReply(const uint8_t* request, int32_t error_code);

class QVX_EXPORT ServiceSession {
public:
    static ServiceSession& GetInstance();

    bool Init();
    void Monitor();
    void ReceiveFromClient();
    bool CheckProcess(int32_t pid);
    void Response(QVXBaseTask* task);
    void ProcessRsp(QVXBaseTask* task);

    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    std::shared_ptr<ServerMessageQueues> queues_;
    std::shared_ptr<BaseMessageQueue<QVXBaseTask*>> response_queue_;
    std::vector<std::shared_ptr<Thread>> recv_threads_;
    std::atomic<bool> stop_{false};
    PidfdProcManager process_monitor_{1000};

private:
    ServiceSession() = default;
    ~ServiceSession();

    // Moves what the service queue holds now into requests_; under
    // receive_mutex_.
    void DrainServiceQueue();
    // Queues one message taken from the service queue, or refuses it.
    void QueueRequest(const uint8_t* message, int32_t len, unsigned message_priority);
    void HandleRequest(const uint8_t* request, int32_t len);
    void SendErrorReply(const uint8_t* request, int32_t error_code);
    bool IsAnnounced(int32_t pid);

    std::mutex receive_mutex_;
    // The receiving thread looks for the next request for a while before
    // it blocks in the queue.
    AdaptiveSpin receive_spin_;
    // The requests taken from the service queue, served by client in turn.
    FairRequestQueue requests_;
    // The messages of one drain, under receive_mutex_.
    struct Drained {
        int32_t len;
        unsigned priority;
        std::array<uint8_t, kRelayMsgSize> bytes;
    };
    std::vector<Drained> drained_;
    std::mutex announced_mutex_;
    std::unordered_set<int32_t> announced_;
};

QVX_EXPORT void RspCallBackWithoutFree(QVXBaseTask* task, int32_t status, void* data);
QVX_EXPORT void RspCallBackWithFree(QVXBaseTask* task, int32_t status, void* data);

}  // namespace vantor::qvx
