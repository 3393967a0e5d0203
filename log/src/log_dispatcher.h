// The bounded queue of buffered records and the dispatcher thread that hands
// them to the sinks.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_msg.h"

namespace vantor::vnlog {

class BaseSink;
class LogContext;

// The producers' lock: held for a few stores of a put. A take spins a
// little, then waits on a futex, as a mutex does, without a mutex's calls
// and checks on every record.
class ProducersLock {
  public:
    bool try_lock() {
        int free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void lock() {
        if (try_lock()) return;
        LockSlowly();
    }
    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == kWaited) WakeOne();
    }

  private:
    static constexpr int kWaited = 2;
    void LockSlowly();
    void WakeOne();
    // 0 free, 1 held, 2 held with a waiter perhaps asleep.
    std::atomic<int> state_{0};
};

struct LogQueue {
    static constexpr uint64_t kSlots = 32768;
    static constexpr uint64_t kMaxLimit = 32766;
    static constexpr uint64_t kMask = kSlots - 1;

    LogQueue();
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Puts a record; false (the record stays with the caller) when refused.
    bool Put(LogMsgPtr& msg, bool blocking_mode);
    // After the head has advanced: wakes the producer that waits for room.
    void PostRoom();

    // Called by a producer that has found the queue full and is about to
    // wait for room; a seam for tests, null otherwise.
    static void (*before_room_wait)();

    // Producers only; a line of its own, away from what the dispatcher reads.
    alignas(64) ProducersLock queue_mutex;
    // The head as producers last read it, under queue_mutex.
    uint64_t known_head = 0;
    // Held by the one producer that waits for room (without queue_mutex).
    std::mutex room_mutex;
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> limit{kMaxLimit};
    std::atomic<bool> stop{false};
    // Set for good when the dispatcher's thread went into an exit inside a
    // pass (a sink's Save that called exit): it takes no record again, so
    // records are refused (their loggers write them themselves).
    std::atomic<bool> frozen{false};
    // Whether a put is refused: the queue is stopped or frozen.
    bool Refusing() const {
        return stop.load(std::memory_order_acquire) || frozen.load(std::memory_order_acquire);
    }
    // 1 while the producer that holds room_mutex has announced its wait and
    // no post has been made for it; set back to 0 by whichever of that
    // producer and the dispatcher comes first.
    std::atomic<int32_t> waiting_producers{0};
    // Set by the dispatcher just before it waits on data_sem: producers post
    // only then, so a busy dispatcher costs them no semaphore traffic.
    alignas(64) std::atomic<bool> dispatcher_sleeping{false};
    sem_t space_sem;
    sem_t data_sem;
    LogMsgPtr* slots;

  private:
    void WaitForRoom();
};

class LogDispatcher {
  public:
    // The timed wait on the data semaphore; a seam for fault tests.
    using TimedWaitFunc = int (*)(sem_t* sem, const struct timespec* deadline);
    static TimedWaitFunc timed_wait;

    // Whether the calling thread is the dispatcher's, which makes room in
    // the queue and writes the records: a record it logs itself (a sink's
    // Save that logs) waits for neither.
    static bool OnDispatcherThread();

    explicit LogDispatcher(LogContext* context);
    ~LogDispatcher();
    LogDispatcher(const LogDispatcher&) = delete;
    LogDispatcher& operator=(const LogDispatcher&) = delete;

    // Starts the dispatcher's thread; false, with the error set, when none could start.
    bool RegisterExecutorTask();
    bool DoDispatch();
    void StopDispatch();
    void OnTimeout();
    void CopySinkList();
    // After the dispatcher thread has ended: hands on, on the calling thread,
    // any record a producer put while the thread was stopping. Behind a pass
    // frozen by an exit, DrainBehindFrozenPass.
    void DrainAfterStop();
    // The dispatcher's thread went into an exit inside a pass, which never
    // goes on: hands on, on the calling thread, the rest of the record it
    // was handing on and every record queued behind it, to every enabled
    // sink but the one whose call ended the process. Once drained, later
    // calls hand on what was queued since.
    void DrainBehindFrozenPass();
    // Once the dispatcher's thread is stopped, on any thread: the records
    // still queued are handed on. On the dispatcher's thread the pass under
    // way holds them: they are written as it goes on; should the thread have
    // gone into an exit inside it (a sink's Save that ends the process),
    // which it never comes back from, they are drained from behind it.
    void DrainLeftBehind();
    // Once a bound of the exit passed: a pass still inside a call into a
    // sink (stalled in its write) is taken over, frozen as by an exit inside
    // it, and the sink is returned: the thread never goes on with the pass,
    // whose records a drain from behind it hands on; the record in the
    // call counts as one the sink did not get. Null when no pass is inside
    // a call, or one is frozen already.
    BaseSink* TakeOverStalledPass();
    // The records the frozen sink did not get, so far.
    uint64_t MissedByFrozenSink() const { return missed_by_frozen_.load(); }
    // The process's last word on the records refused inside their thread's
    // own that no line told yet (calls still under way as the release told
    // its last, or a release a passed bound cut short): from the stack, for
    // the thread may be any, in an exit or a signal handler.
    void TellRefusalsLeft();
    // A call's own refusal after the release, told by its thread from the
    // stack unless a line told it already.
    void TellARefusalLeft();
    // The records queued and not yet taken by a pass; none in a forked
    // child, whose queue is its parent's.
    uint64_t QueuedCount() const;
    // Whether this is a forked child's copy, whose queue is its parent's.
    bool InForkedChild() const { return parents_.load(std::memory_order_relaxed); }
    // The sink whose call froze the pass, or null.
    BaseSink* FrozenSink() const { return frozen_sink_.load(std::memory_order_acquire); }
    // Records the frozen sink did not get: those behind it, and those
    // written directly since (counted by the writers).
    void CountMissedByFrozenSink(uint64_t count) { missed_by_frozen_.fetch_add(count); }
    // Says once, on the error output, what the frozen sink did not get.
    void ReportFrozenSink();
    // In the child: the queued records are the parent's, which writes them,
    // and so are the dispatcher and the refused records not yet told, which
    // it tells. A fork does not wait for its thread, which
    // may be writing to a stalled device in a pass: the child never takes
    // the pass's lock, which that thread may hold.
    void ForgetQueuedAfterFork();

  private:
    bool HasQueued() const;
    // Hands on every record queued when the pass starts; false when none was.
    bool DispatchQueued();
    void DispatchOne();
    // position: the record's place in the queue, against the switches asked.
    void DeliverRecord(LogMsgPtr& msg, uint64_t position);
    // On the dispatcher's thread as it enters an exit (or ends).
    static void OnDispatcherThreadsEnd(void* dispatcher);
    // Around each call into a sink in a pass: what a take-over finds.
    void EnterSinkCall(size_t index) {
        pass_sink_ = static_cast<int64_t>(index);
        sink_call_.store(++sink_calls_, std::memory_order_release);
    }
    void LeaveSinkCall() {
        if (sink_call_.exchange(0, std::memory_order_acq_rel) == kTakenOver) StayTakenOver();
    }
    // The pass was taken over during the call: nothing of it is touched.
    [[noreturn]] static void StayTakenOver();
    // Freezes the pass inside the call to sink.
    void FreezeAt(BaseSink* sink);
    // Takes the pass lock while no exit froze the pass; false once one did.
    bool LockPassUnlessFrozen(std::unique_lock<std::timed_mutex>& pass);

    LogContext* context_;
    LogQueue* queue_;
    std::vector<BaseSink*> sink_copy_;
    uint32_t copied_version_ = 0;
    // Records the latest pass found queued.
    uint64_t last_pass_ = 0;
    // Held while records are handed to the sinks.
    std::timed_mutex pass_mutex_;
    // The record being handed on in the dispatcher's pass, and the index in
    // sink_copy_ of the sink being called (-1 none): what a drain behind a
    // pass frozen by an exit takes up.
    std::shared_ptr<LogMsg>* delivering_ = nullptr;
    int64_t pass_sink_ = -1;
    // The number of the pass's call into a sink under way (0 none), or
    // kTakenOver; published after what a take-over reads.
    static constexpr uint64_t kTakenOver = ~uint64_t{0};
    std::atomic<uint64_t> sink_call_{0};
    uint64_t sink_calls_ = 0;  // the pass's own
    std::atomic<BaseSink*> frozen_sink_{nullptr};
    std::atomic<uint64_t> missed_by_frozen_{0};
    std::atomic<bool> frozen_reported_{false};
    // Serialises the drains behind a frozen pass.
    std::timed_mutex behind_mutex_;
    // Set in a forked child, which hands on and flushes nothing here.
    // Atomic: the child's forking thread sets it where, to the thread
    // sanitizer, the parent's other threads may still be reading it.
    std::atomic<bool> parents_{false};
};

}  // namespace vantor::vnlog
