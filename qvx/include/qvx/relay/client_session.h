// The client end of the relay: a relay-mode process sends each submitted
// task to the service as one request and finishes it from the response.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/thread.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class SubmissionTable;

// How long an outstanding task waits for its response before it fails
// (milliseconds; 0 or less waits without limit).
inline constexpr const char* kRelayResponseTimeoutEnv = "KX_QVX_RELAY_RESPONSE_TIMEOUT_MS";
inline constexpr int32_t kRelayResponseTimeoutDefaultMs = 30000;
// A client without a service looks for one at most this often (in
// milliseconds): at its tasks, and on its receive thread's checks once it
// had one. Between looks its tasks fail at once.
inline constexpr int64_t kServiceLookPeriodMs = 500;

class QVX_EXPORT ClientSession {
public:
    // This process's session: a child that a fork made gets one of its own
    // at its first call, never its parent's.
    static ClientSession& GetInstance();
    // Ends this process's session; at its exit.
    static void EndAtExit();

    int Post(QVXBaseTask* task);
    int Send(const void* data, uint64_t len, int32_t priority);
    void ProcessRequest(QVXBaseTask* task);
    void ReceiveFromService();
    // Forgets an outstanding task, and an answer of it that was taken but
    // whose delivery has not begun; false while its answer is being
    // delivered (the delivery marks the task done first).
    bool Withdraw(QVXBaseTask* task);
    // Lets a thread that waits for an outstanding task receive responses
    // itself, until its own is in, the deadline (if any) passes, another
    // thread is receiving, or the receive thread, waiting inside a done
    // callback, takes receiving over. It finishes the tasks without a done callback
    // whose responses it takes; the others go to "Client-Recv", so that done
    // callbacks run there and never on a thread of the user's.
    void AwaitResponse(QVXBaseTask* task, const std::chrono::steady_clock::time_point* deadline);

    // Set up: tasks may be posted (they fail at once while no service runs).
    bool IsInitialized() const { return initialised_; }
    // Set up and connected to a running service; a client without one
    // looks for it first, at most once in a while, so that one started
    // before its service, or during a restart, is served once it runs.
    bool Served();

    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;
#ifdef KX_QVX_TEST_SEAMS
    std::mutex& MutexForTest() { return mutex_; }
#endif

private:
    ClientSession();
    ~ClientSession();
    // Stops the session for good: its threads end, its queues go, and what
    // is posted later fails at once.
    void End();

    // Waits up to wait_ms for room in a full service queue; once, one try
    // (ClientMessageQueues::Announce).
    int Announce(int wait_ms = 0, bool once = false);
    // Notices a service that stopped or restarted and reconnects to the new one.
    void CheckService();
    // Looks for a running service while none is connected, at most once a
    // period, and connects to the one it finds: true when this look did.
    bool LookForService();
    // The look's connection, under connection_mutex_ held alone: makes this
    // client's queues when a refusal removed them, connects and announces.
    bool ConnectLocked();
    void StartReceiveThread();
    void FailOutstanding(int32_t error_code, bool only_expired);
    void Finish(QVXBaseTask* task, int32_t error_code);
    // What a received response answers.
    struct Answer {
        QVXBaseTask* task = nullptr;
        uint64_t key = 0;
        bool has_callback = false;
        // Its delivery has begun (see TakeAnswered).
        bool delivering = false;
    };
    // Checks a received response and takes its submission out of the
    // outstanding ones; its task is null when the response answers none.
    // With deliver, its delivery begins in the same step, unless only_plain
    // and it has a done callback.
    Answer TakeAnswered(const uint8_t* buffer, int32_t len, bool deliver, bool only_plain);
    // Begins the delivery of a taken submission; false when it was
    // withdrawn meanwhile (its task must not be touched then).
    bool BeginDelivery(uint64_t key);
    void EndDelivery(uint64_t key);
    // Finishes a taken task from its response, unless it was withdrawn
    // (delivering: its delivery has begun already).
    void Complete(QVXBaseTask* task, uint64_t key, const uint8_t* buffer, int32_t len, bool delivering = false);
    // Passes a taken response to the receive thread, which finishes it.
    void HandToReceiveThread(QVXBaseTask* task, uint64_t key, const uint8_t* buffer, int32_t len);
    // Finishes the responses handed to the receive thread; woken when its
    // wake-up event is readable.
    void CompleteHanded(bool woken);
    // The receive thread, waiting inside a done callback, takes receiving
    // over from a waiting thread that holds it.
    void TakeReceivingOver(std::unique_lock<std::mutex>& receiving);
    // A waiting thread's bounded receive, which a withdrawal or a wish to
    // take receiving over cuts short (a wake-up in the same queue): 0 with
    // a message, 1 with none, -1 on a failure.
    int ReceiveUnlessWithdrawn(uint8_t* buffer, int32_t& len, int timeout_ms);
    // Makes the receive thread look at its work again.
    void WakeReceiveThread();
    // A waiting thread takes over receiving from the queue, or gives it
    // back (see watching_queue_).
    void BeginReceiving();
    void EndReceiving();

    struct HandedResponse {
        QVXBaseTask* task;
        uint64_t key;
        int32_t len;
        std::array<uint8_t, kRelayMsgSize> bytes;
    };

    // The process this session is of.
    const int32_t pid_;
    // The session made before this one, in this process or a parent.
    ClientSession* made_before_ = nullptr;
    std::shared_ptr<ClientMessageQueues> queues_;
    std::shared_ptr<BaseMessageQueue<QVXBaseTask*>> request_queue_;
    std::shared_ptr<Thread> recv_thread_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> stop_{false};
    // Held by the one thread that takes responses from the queue: the
    // receive thread, or a thread waiting for its own task.
    std::mutex receive_mutex_;
    std::mutex mutex_;
    // A request carries, where the task's address would be, a key of its
    // own submission, which the service returns unchanged: a late response
    // to an earlier submission of a reused task object then matches
    // nothing. The submissions from their send until their answers are
    // delivered, under mutex_ (relay/submission_table.h).
    std::unique_ptr<SubmissionTable> submissions_;
    // Tasks posted and not yet sent, whose submission is not in the table
    // yet; under mutex_.
    std::vector<const QVXBaseTask*> queued_;
    // Their number outstanding, changed under mutex_ and read without it.
    std::atomic<size_t> outstanding_{0};
    // Responses a waiting thread took for the receive thread, under mutex_,
    // and the event that wakes the receive thread for them.
    std::vector<HandedResponse> handed_;
    // The receive thread's own, swapped with handed_ to finish them: both
    // keep their storage.
    std::vector<HandedResponse> handing_;
    // handed_'s size, changed under mutex_ and read without it.
    std::atomic<size_t> handed_count_{0};
    int handed_event_ = -1;
    // Under mutex_: the receive thread waits for receive_mutex_ inside a
    // done callback; a waiting thread that holds it gives it up.
    bool handover_wanted_ = false;
    // While a waiting thread receives, it takes every response (and hands
    // on those it does not finish), so the receive thread stands aside
    // instead of being woken by each of them. receiving_ is set while a
    // waiting thread holds receive_mutex_ to receive; watching_queue_ while
    // the receive thread waits on the queue. Each side sets its own flag
    // before it reads the other's, so that one of them always sees the
    // other: a thread that gives receiving back wakes a receive thread that
    // stood aside when answers are still due; one that takes it over wakes
    // a watching receive thread so that it stands aside. Aside, the receive
    // thread looks again after a short period, or after a check period when
    // the same receive outlasted its last look (long_aside_): the thread
    // that ends that receive then wakes it. While receives keep beginning
    // it stays aside between them too, and only glances at the queue at the
    // end of each short period.
    std::atomic<bool> receiving_{false};
    std::atomic<bool> watching_queue_{true};
    std::atomic<bool> long_aside_{false};
    // Set before a wake-up when answers are due without a waiter: the
    // receive thread watches the queue, not standing aside.
    std::atomic<bool> watch_wanted_{false};
    // Counts the receives that waiting threads began.
    std::atomic<uint64_t> receive_count_{0};
    // Sends share it; a reconnection takes it alone.
    std::shared_mutex connection_mutex_;
    std::atomic<bool> connected_{false};
    // Steady-clock millisecond before which no look for a service starts.
    std::atomic<int64_t> next_look_ms_{0};
    // The last look was refused: this client's user holds the most sessions
    // the service holds of one user.
    std::atomic<bool> held_out_{false};
    int32_t response_timeout_ms_ = kRelayResponseTimeoutDefaultMs;
};

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: the looks for a service this process's session began.
QVX_EXPORT uint64_t ServiceLooksForTest();
// Test builds only: the checks of its service the session's receive thread
// ended (each takes a changed service for gone and looks for one).
QVX_EXPORT uint64_t ServiceChecksForTest();
// Test builds only: hook runs on the thread that took an answer, after its
// task left the outstanding ones and before its delivery marks it done
// (null for none).
QVX_EXPORT void SetAnswerTakenHookForTest(void (*hook)(const QVXBaseTask* task));
// Test builds only: the lock of this process's session over its queued and
// outstanding tasks, null while it has none.
QVX_EXPORT std::mutex* SessionLockForTest();
#endif

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
