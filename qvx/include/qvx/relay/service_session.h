// The service end of the relay: rebuilds each client's request into a task,
// runs it on the service's scheduler, answers the client, and clears what a
// client that exited left behind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/fair_request_queue.h"
#include "qvx/relay/pidfd_proc_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace relay {
struct Arrival;
}

// Starts the service and runs its monitoring loop; false when start-up fails.
// Once the loop returned, the service is stopped (ServiceSession::Stop).
QVX_EXPORT bool ServiceInit();
// Asks the service to stop: its monitoring loop returns at once. Only sets
// a flag and writes to a descriptor made for it, so a signal handler may
// call it, also before the service has started.
QVX_EXPORT void ServiceStop();
// Why the last ServiceInit failed to start, as what to say after "not
// started:" ("another qvx_service is already running (process ... holds ...)", "its
// task-id counter ... is not a shared-memory object but a directory that is
// not empty"); empty when it started or its cause was not told.
QVX_EXPORT std::string ServiceStartFault();

// The 72-byte direct error reply to a request, without a task object.
QVX_EXPORT std::vector<uint8_t> MakeErrorReply(const uint8_t* request, int32_t error_code);

class QVX_EXPORT ServiceSession {
public:
    static ServiceSession& GetInstance();

    bool Init();
    void Monitor();
    // Stops and joins the receive threads and the cleanup's, gives back what
    // every client holds, then removes the service's queue, lock file and
    // start record; a second call does nothing more. ServiceInit calls it
    // once its monitoring loop returned, before the process exits.
    void Stop();
    // One pass of the monitoring loop's watch: waits up to a period for
    // clients to exit and clears what each of them left; their pids.
    std::vector<int32_t> ClearExitedClients();
    void ReceiveFromClient();
    bool CheckProcess(int32_t pid);
    void Response(QVXBaseTask* task);
    void ProcessRsp(QVXBaseTask* task);

    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    std::shared_ptr<ServerMessageQueues> queues_;
    std::shared_ptr<BaseMessageQueue<QVXBaseTask*>> response_queue_;
    // What a client cleared on a receive thread held is given back here:
    // that may wait for the client's tasks, which no other client's
    // requests wait for.
    struct ExitedClient {
        int32_t pid;
        std::vector<std::shared_ptr<BaseClientResource>> resources;
    };
    std::shared_ptr<BaseMessageQueue<std::shared_ptr<ExitedClient>>> cleanup_queue_;
    std::vector<std::shared_ptr<Thread>> recv_threads_;
    std::atomic<bool> stop_{false};
    PidfdProcManager process_monitor_{1000};

private:
    friend ProcessStatic<ServiceSession>;
    ServiceSession() = default;
    ~ServiceSession();
    // At the process's exit: the receive threads joined and the queues'
    // names let go of; what the session owns is kept for a task still
    // finishing, which answers to nobody.
    void EndAtExit();

    // Sets stop, wakes the receive threads and joins them and the cleanup's.
    void StopReceiving();

    // Waits up to timeout_ms (0 only looks, -1 without limit) for messages,
    // then takes one from each client's request queue that has one into
    // requests_ and handles one announcement; under receive_mutex_. The
    // number of messages taken.
    int TakeMessages(int timeout_ms);
    // Clears pid's client at once when its watched process has exited, as
    // its process descriptor in the wait told.
    void ClearIfExited(int32_t pid);
    // Gives an exited client's resources back on the cleanup thread.
    void PostCleanup(int32_t pid, std::vector<std::shared_ptr<BaseClientResource>> resources);
    // Counts a message taken from the service queue against its share.
    void CountAnnouncement();
    // Connects the response queue of pid and watches pid's process; false,
    // with pid's queues closed (and removed when it has gone), otherwise. A
    // watched process of pid that has exited is cleared first, at once.
    // For an announcement (request false) the number of the watch is
    // stored in watch; for a request, watch is the one it was taken under,
    // and only a client still watched under it is connected.
    bool ConnectLive(int32_t pid, uint64_t& watch, bool request);
    // ConnectLive's connection, under connect_mutex_; current is pid's
    // watch as the caller read it under that lock (0: none yet).
    bool ConnectLocked(int32_t pid, uint64_t* watch, uint64_t current);
    // What the service keeps for an exited client: its queues and its
    // entry of resources go at once, under connect_mutex_, so that a new
    // process of the pid meets neither; what the entry held is given back
    // by the caller, outside it, since that may wait for its tasks.
    std::vector<std::shared_ptr<BaseClientResource>> ClearExitedLocked(const PidfdProcManager::ClosedWatch& closed);
    // Connects the client an announcement names and watches its requests.
    // True when the client is connected and watched (already or now).
    bool HandleAnnouncement(const uint8_t* message, int32_t len);
    // Connects a client taken in through the socket, under its number,
    // with what it handed over, and answers it.
    void TakeInArrival(relay::Arrival& arrival);
    // Queues one request taken from pid's request queue of that watch, or
    // refuses it.
    void QueueRequest(int32_t pid, uint64_t watch, const uint8_t* message, int32_t len, unsigned message_priority);
    void HandleRequest(const FairRequest& taken);
    // Counts the request rebuilt into task in flight for its client, before
    // the task can be claimed by a release or a cleanup.
    void CountInFlight(QVXBaseTask* task, int32_t pid, uint64_t watch);
    // Lowers the count the task holds, if it still holds it: each task
    // taken in is counted down once, by whichever of its ends comes first.
    void LeaveFlight(QVXBaseTask* task);
    // Answers a request of the client of that watch without a task.
    void SendErrorReply(const uint8_t* request, int32_t error_code, uint64_t watch);

    // More than one receive thread: a request's client is looked at before
    // its request is connected (ConnectLive). Set before they start.
    bool several_receivers_ = false;
    std::mutex receive_mutex_;
    // Makes a client's connection and the clearing of an exited client's
    // queues one step each: a new process of a pid is never connected to
    // the old one's queues, nor its queues closed by the old one's cleanup.
    std::mutex connect_mutex_;
    // The requests taken from the clients' queues, served by client in turn.
    FairRequestQueue requests_;
    // The queues one wait found ready, the clients whose exit it told, and
    // the message being taken; under receive_mutex_.
    std::vector<std::shared_ptr<RequestQueue>> ready_;
    std::vector<int32_t> exited_;
    struct Message {
        int32_t len;
        unsigned priority;
        std::array<uint8_t, kRelayMsgSize> bytes;
    };
    Message message_{};
    // The service queue's share: the messages taken from it in the period
    // that began then, and whether it is left alone until the period ends.
    int64_t announce_period_start_ms_ = 0;
    int announcements_in_period_ = 0;
    bool service_queue_paused_ = false;
};

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: hook runs on the receive thread at two steps of each
// client request it rebuilds into a task: "taken in" (the client checked
// live, the task read, not yet registered) and "registered" (not yet
// submitted); and, with pid 0, at "looked before picking" (a look at every
// queue before the next request is picked). Null removes it.
QVX_EXPORT void SetRequestStepHookForTest(void (*hook)(const char* step, int32_t pid));
// Test builds only: hook runs on the monitoring loop's thread after each of
// its passes. Null removes it.
QVX_EXPORT void SetMonitorPassHookForTest(void (*hook)());
// Test builds only, before ServiceInit: the length of one pass's wait for
// clients' exits (1000 ms otherwise).
QVX_EXPORT void SetMonitorPeriodForTest(int32_t period_ms);
#endif

QVX_EXPORT void RspCallBackWithoutFree(QVXBaseTask* task, int32_t status, void* data);
QVX_EXPORT void RspCallBackWithFree(QVXBaseTask* task, int32_t status, void* data);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
