// Sends log records to the log receivers that announce themselves by
// heartbeat, over the raw-socket endpoint. Records are sent on a thread of
// the sender's own, so that the callers of Send (the dispatcher, which the
// other sinks wait for) never wait for the fan-out to the receivers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../../log_msg.h"
#include "com_raw_socket.h"
#include "net_sink_message.h"
#include "reliable_timer.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

class LogSender {
  public:
    static constexpr const char* kGroupAddress = "224.0.0.88";
    static constexpr uint16_t kGroupPort = 18888;
    static constexpr int kRefreshIntervalMs = 4000;
    static constexpr uint64_t kAnyModule = ~uint64_t{0};
    // Heartbeats from more receivers than this are ignored, so that the
    // table and the traffic per record stay bounded.
    static constexpr size_t kMaxReceivers = 32;
    // Receivers whose heartbeats come from one address, so that one source
    // announcing ever new ids cannot take the whole table.
    static constexpr size_t kMaxReceiversPerSource = kMaxReceivers / 4;
    // Bytes of records waiting for the sending thread (each record counts
    // its encoded size and its queue entry): a burst the file sink holds
    // whole fits, and the memory stays bounded.
    static constexpr size_t kSendQueueBytes = size_t{8} << 20;
    // How long Send waits for room in a full queue before it counts the
    // record lost. Once a wait has run out, Send waits no more, counting
    // records lost at once, until the queue is down to half.
    static constexpr std::chrono::milliseconds kSendQueueWait{50};
    // Records the sending thread takes per wake-up.
    static constexpr size_t kSendBatch = 64;
    // The longest a record waits in the queue for its batch to fill. The
    // callers wake the sending thread only for a full batch (or a full
    // queue) and for the first record after the thread has had nothing to
    // send for this long, so that at a steady pace a call costs a push.
    static constexpr std::chrono::milliseconds kSendDelay{1};
    // The shortest run of losses: its end is reported once the sender has
    // caught up after at least this long.
    static constexpr std::chrono::seconds kLossRunPeriod{1};

    struct ReceiverInfo {
        std::string ip;
        uint16_t port = 0;
        uint64_t module_id = 0;
        std::chrono::steady_clock::time_point expire_time;
        // Its port was found closed: its records are counted lost, unsent,
        // until its next heartbeat.
        bool refused = false;
    };

    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    explicit LogSender(uint16_t group_port = kGroupPort, size_t queue_bytes = kSendQueueBytes,
                       std::chrono::milliseconds queue_wait = kSendQueueWait);
    ~LogSender();
    LogSender(const LogSender&) = delete;
    LogSender& operator=(const LogSender&) = delete;

    bool Init();
    bool DeInit();

    // The clock the queue's delay is measured by; set before Init (tests
    // hold the time still).
    void SetClock(NowFunction now) { now_ = now; }

  private:
    struct SendQueue;

  public:
    // A stop in two steps, so that a caller that guards the sender with a
    // lock of its own sends the queue out without it: BeginStop under that
    // lock (the sender takes no record after it), FinishStop without it.
    // Until FinishStop has ended the sender is stopping and cannot start.
    class Stopping {
      private:
        friend class LogSender;
        std::shared_ptr<SendQueue> queue_;
        std::unique_ptr<ComRawSocket> socket_;
        std::unique_ptr<ReliableTimer> timer_;
    };
    // False when the sender was not started (nothing to finish).
    bool BeginStop(Stopping& stopping);
    // The records queued go out, then the transport closes.
    void FinishStop(Stopping& stopping);
    bool IsStopping() const { return stopping_.load(std::memory_order_acquire); }

  private:
    // One record on its way: encoded once, its receiver id set per receiver.
    struct Outgoing {
        uint64_t module_id = 0;
        std::string encoded;
    };

  public:
    // Send in two steps, so that a caller that guards the sender with a
    // lock of its own waits for room without it: Prepare under that lock,
    // then Enqueue without it, which takes only the queue's lock.
    class Pending {
      public:
        // Whether there is a record to queue (none when nobody listens).
        bool Ready() const { return queue_ != nullptr; }

      private:
        friend class LogSender;
        std::shared_ptr<SendQueue> queue_;
        Outgoing record_;
        size_t bound_ = 0;
        std::chrono::milliseconds wait_{0};
    };
    // False when the sender is not started.
    bool Prepare(std::shared_ptr<LogMsg>& record, Pending& pending);
    // False when no room came (the record is counted lost) or the sender
    // was stopped meanwhile.
    static bool Enqueue(Pending& pending);

    // Held across a fork, so that the child finds them free.
    void LockForFork();
    void UnlockAfterFork();
    // In a forked child: the endpoint, the timer and the sending thread are
    // the parent's. They are left alone, never stopped or destroyed, their
    // descriptors closed, and the receivers (which asked for the parent)
    // forgotten; the sender is idle until started again.
    void LeaveParentsTransport();
    // In a forked child, from the fork's handler (which may run inside a
    // signal handler): the child's copies of the parent's descriptors
    // closed, allocating nothing, and never again, as the child may open
    // others under the same numbers. The rest of the leaving is left to
    // the sender's first use, each of which leaves first.
    void CloseParentsDescriptors();
    // One reassembled payload and the address it actually came from.
    void ProcessIncommingMessage(char* data, int len, const std::string& source_ip);
    bool IdMatched(const std::string& target, const std::string& ip);
    bool ModuleMatched(uint64_t module_id);
    // Whether a receiver in the table listens on ip and port.
    bool IsReceiver(const std::string& ip, uint16_t port);
    void RefreshReceiver();

    // The receivers known now, by receiver id.
    std::unordered_map<std::string, ReceiverInfo> GetReceivers();

  private:
    // The queue and the thread that empties it, apart from the sender so
    // that a forked child can leave the parent's untouched.
    struct SendQueue {
        // What the sending thread does: sends, waits for a batch with a
        // bound (the callers wake it only for a full one), or sleeps until
        // a caller wakes it.
        enum class Thread { kSending, kCollecting, kIdle };
        std::mutex mutex;
        std::condition_variable cond;
        // Signalled when the thread has taken records out.
        std::condition_variable room;
        std::deque<Outgoing> records;
        size_t bytes = 0;      // what records holds, as QueuedBytes counts it
        uint64_t refused = 0;  // records Send turned away since the thread last looked
        bool overflowing = false;  // a wait for room ran out: Send waits no more
        Thread thread_state = Thread::kSending;
        // When the oldest record of records came, or earlier.
        Clock::time_point oldest{};
        NowFunction now = &Clock::now;
        bool stop = false;
        // The endpoint the thread sends through; owned by the sender, or by
        // a stop until the thread has ended.
        ComRawSocket* socket = nullptr;
        std::thread thread;
    };

    void AcceptNewReceiver(const HeartbeatMessage& message, const std::string& source_ip);
    // Whether the transport objects were made by another process (this one
    // is a forked child of it).
    bool MadeByAnotherProcess() const;
    void SendLoop(SendQueue& queue);
    // Waits until the queue has a batch to send: a full one, a record that
    // has waited kSendDelay, a stop or records turned away.
    void WaitForBatch(SendQueue& queue, std::unique_lock<std::mutex>& lock,
                      Clock::time_point last_sent);
    static size_t QueuedBytes(const Outgoing& record) {
        return record.encoded.size() + sizeof(Outgoing);
    }
    // Sends each record to every receiver it is for; the number of records
    // that did not reach all of theirs, with the reason of the first failure.
    size_t SendToReceivers(ComRawSocket& socket, std::vector<Outgoing>& records,
                           std::string& reason);
    // Counts records lost; the first of a run is reported with its reason.
    void NoteLoss(uint64_t count, const std::string& reason);
    // Ends the run of losses, reporting what it lost.
    void EndLossRun(const char* what);

    std::unique_ptr<ComRawSocket> com_raw_socket_;
    std::unique_ptr<ReliableTimer> refresh_timer_;
    std::mutex receivers_mutex_;
    std::unordered_map<std::string, ReceiverInfo> receivers_;
    bool inited_ = false;
    std::unordered_set<std::string> local_targets_;
    std::unordered_set<std::string> local_ips_;
    std::string pid_text_;
    uint16_t group_port_;
    size_t queue_bytes_;
    std::chrono::milliseconds queue_wait_;
    bool receivers_full_reported_ = false;
    bool source_full_reported_ = false;
    // Shared with the callers waiting in Enqueue.
    std::shared_ptr<SendQueue> send_queue_;
    // The process that made the endpoint, the timer and the queue.
    uint64_t owner_process_ = 0;
    // Records lost since the last report of a resumption; the sending
    // thread's, and DeInit's once that thread has ended.
    uint64_t lost_records_ = 0;
    std::chrono::steady_clock::time_point loss_run_start_{};
    // The size of receivers_, read by Send without the lock.
    std::atomic<size_t> receiver_count_{0};
    NowFunction now_ = &Clock::now;
    // Between BeginStop and the end of FinishStop, with the endpoint that
    // stop still sends through (a forked child closes its descriptors).
    std::atomic<bool> stopping_{false};
    std::atomic<ComRawSocket*> stopping_socket_{nullptr};
    // A forked child's copies of the parent's descriptors are closed (this
    // process's or an ancestor's, up to the leaving).
    bool parents_descriptors_closed_ = false;
};

}  // namespace vantor::vnlog
