#include "log_dispatcher.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "executor.h"
#include "exit_watch.h"
#include "log_context.h"
#include "log_report.h"
#include "logger.h"
#include "os_utils.h"
#include "recycled_alloc.h"
#include "sink/base_sink.h"

namespace vantor::vnlog {

namespace {
// Shared by every dispatcher of the process; written only by the dispatcher
// thread. A line of their own: producers read settings that would otherwise
// sit beside them.
struct alignas(64) IdleState {
    int32_t sleep_time = 1;
    int32_t timeout_count = 0;
    // When the zone's offsets were last looked at again (coarse monotonic
    // seconds).
    int64_t zone_renewed_s = 0;
    // The records refused inside their thread's own: whether a run of them
    // was told, how many since its last line, and when that was (coarse
    // monotonic milliseconds).
    bool refusals_told = false;
    // Taken too by the process's last word (TellRefusalsLeft), on another
    // thread.
    std::atomic<uint64_t> refusals_untold{0};
    int64_t refusals_told_ms = 0;
};
IdleState idle;
int32_t& sleep_time = idle.sleep_time;
int32_t& timeout_count = idle.timeout_count;

// Rounds a producer retries the queue lock before it blocks: the lock is held
// for a few stores only, so waiting in the kernel costs far more than it saves.
constexpr int kLockSpins = 64;
// Rounds an idle dispatcher keeps looking for records before it sleeps, so a
// steady stream of records seldom has to wake it.
constexpr int kIdleRounds = 64;
// A pass of fewer records than this is followed by a pause of this many spin
// rounds (a microsecond or two) before the next look at the queue.
constexpr uint64_t kSmallPass = 8;
constexpr int kBackOffSpins = 32;
// How many times, 100 us apart, a drain from inside the calling thread's own
// record looks whether the producers' mutex is free (10 ms in all).
constexpr int kOwnPutTries = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// The record shared among the sinks; its deleter moves straight into the
// shared record (release() leaves it in place). Built in line: on every
// record's way.
__attribute__((always_inline)) inline std::shared_ptr<LogMsg> Share(LogMsgPtr& msg) {
    return std::shared_ptr<LogMsg>(msg.release(), std::move(msg.get_deleter()),
                                   RecycledAllocator<LogMsg>());
}

// Set on the dispatcher's thread, the one that makes room in the queue.
thread_local bool on_dispatcher_thread = false;
// Set while the thread hands records to the sinks or flushes them.
thread_local bool in_pass = false;

// Clears in_pass when the pass ends the ordinary way.
struct PassScope {
    PassScope() { in_pass = true; }
    ~PassScope() { in_pass = false; }
};

}  // namespace

void ProducersLock::LockSlowly() {
    // The lock is held for a few stores only: waiting in the kernel costs far
    // more than a short spin saves.
    for (int i = 0; i < kLockSpins; ++i) {
        CpuRelax();
        if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    }
    while (state_.exchange(kWaited, std::memory_order_acquire) != 0)
        ::syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kWaited, nullptr,  // exit wait: kFewStores
                  nullptr, 0);
}

void ProducersLock::WakeOne() {
    ::syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

LogDispatcher::TimedWaitFunc LogDispatcher::timed_wait = &::sem_timedwait;
void (*LogQueue::before_room_wait)() = nullptr;

bool LogDispatcher::OnDispatcherThread() {
    return on_dispatcher_thread;
}

void LogQueue::WaitForRoom() {
    ExitWait wait(ExitWaitId::kRoomInQueue);
    // The wait is announced to the dispatcher, whose post would find no
    // waiter had a cancel ended it: the next waiter would take that post.
    os::utils::CancelOff no_cancel;
    while (sem_wait(&space_sem) != 0 && errno == EINTR) {
    }
}

void LogQueue::PostRoom() {
    int32_t waiting = 1;
    if (waiting_producers.load(std::memory_order_seq_cst) > 0 &&
        waiting_producers.compare_exchange_strong(waiting, 0, std::memory_order_seq_cst))
        sem_post(&space_sem);
}

LogQueue::LogQueue() : slots(new LogMsgPtr[kSlots]) {
    sem_init(&space_sem, 0, 0);
    sem_init(&data_sem, 0, 0);
}

LogQueue::~LogQueue() {
    // Records still queued go back through their own deleters.
    delete[] slots;
    sem_destroy(&space_sem);
    sem_destroy(&data_sem);
}

VNLOG_RECORD_PATH bool LogQueue::Put(LogMsgPtr& msg, bool blocking_mode) {
    if (!blocking_mode &&
        tail.load(std::memory_order_acquire) + 30 >=
            head.load(std::memory_order_acquire) + limit.load(std::memory_order_relaxed)) {
        return false;
    }
    std::unique_lock<ProducersLock> lock(queue_mutex);  // exit wait: kFewStores
    // Head only grows: a head seen before still proves that much room, so
    // the dispatcher's line is read again only when the queue looks full.
    while (tail.load(std::memory_order_relaxed) >=
               known_head + limit.load(std::memory_order_relaxed) &&
           tail.load(std::memory_order_relaxed) >=
               (known_head = head.load(std::memory_order_acquire)) +
                   limit.load(std::memory_order_relaxed)) {
        // Nor does a frozen dispatcher make room: its thread went into an
        // exit inside a pass.
        if (Refusing()) return false;
        // A sink that logs from its Save, on the dispatcher's thread, would
        // wait for itself: its record is refused instead.
        if (on_dispatcher_thread) return false;
        // The wait lasts as long as the sinks' devices make it: a fork, which
        // takes the queue's lock, must not wait with it. One producer waits
        // at a time, so that the one post of a stop always reaches it.
        lock.unlock();
        {
            std::lock_guard<std::mutex> turn(room_mutex);  // exit wait: kRoomInQueue
            // Announce the wait, then look at the head: the dispatcher
            // advances the head, then looks for a waiter (both sides store,
            // then load, sequentially consistent), so either this look sees
            // the room or the dispatcher sees the waiter and posts.
            waiting_producers.store(1, std::memory_order_seq_cst);
            if (!Refusing() &&
                tail.load(std::memory_order_acquire) >=
                    head.load(std::memory_order_seq_cst) + limit.load(std::memory_order_relaxed)) {
                if (before_room_wait != nullptr) before_room_wait();
                WaitForRoom();  // exit wait: kRoomInQueue
            } else if (waiting_producers.exchange(0, std::memory_order_seq_cst) == 0) {
                // The dispatcher took the announcement first: its post is
                // this waiter's and is taken, so that no later wait finds it.
                WaitForRoom();  // exit wait: kRoomInQueue
            }
        }
        lock.lock();  // exit wait: kFewStores
    }
    if (Refusing()) return false;
    uint64_t next = tail.load(std::memory_order_relaxed) + 1;
    slots[next & kMask] = std::move(msg);
    // Pairs with the dispatcher's announcement before it sleeps: either it
    // sees this record or this put sees the announcement and wakes it (both
    // sides store, then load, sequentially consistent).
    tail.store(next, std::memory_order_seq_cst);
    if (dispatcher_sleeping.load(std::memory_order_seq_cst) &&
        dispatcher_sleeping.exchange(false, std::memory_order_seq_cst))
        sem_post(&data_sem);
    return true;
}

LogDispatcher::LogDispatcher(LogContext* context)
    : context_(context), queue_(context->log_queue_.get()) {}

LogDispatcher::~LogDispatcher() {
    OnTimeout();
}

bool LogDispatcher::RegisterExecutorTask() {
    return context_->executor_->PushPersistentTask(
        [this] {
            if (!on_dispatcher_thread) {
                on_dispatcher_thread = true;
                ExitWatch::OnThisThreadsEnd(&LogDispatcher::OnDispatcherThreadsEnd, this);
            }
            return DoDispatch();
        },
        [this] {
            StopDispatch();
            return true;
        },
        kx_threads::ThreadRow::kLogDispatcher);
}

void LogDispatcher::StopDispatch() {
    queue_->stop.store(true, std::memory_order_release);
    sem_post(&queue_->data_sem);
    sem_post(&queue_->space_sem);
}

bool LogDispatcher::HasQueued() const {
    return queue_->head.load(std::memory_order_relaxed) !=
           queue_->tail.load(std::memory_order_acquire);
}

uint64_t LogDispatcher::QueuedCount() const {
    if (parents_) return 0;
    return queue_->tail.load(std::memory_order_acquire) -
           queue_->head.load(std::memory_order_acquire);
}

void LogDispatcher::OnDispatcherThreadsEnd(void* dispatcher) {
    // A thread that ends between passes froze nothing.
    if (!in_pass) return;
    auto* self = static_cast<LogDispatcher*>(dispatcher);
    BaseSink* sink = nullptr;
    if (self->pass_sink_ >= 0 && static_cast<size_t>(self->pass_sink_) < self->sink_copy_.size())
        sink = self->sink_copy_[static_cast<size_t>(self->pass_sink_)];
    self->FreezeAt(sink);
}

void LogDispatcher::FreezeAt(BaseSink* sink) {
    if (sink != nullptr) frozen_sink_.store(sink, std::memory_order_release);
    queue_->frozen.store(true, std::memory_order_release);
    // The producer that waits for room looks again and finds it frozen.
    sem_post(&queue_->space_sem);
}

BaseSink* LogDispatcher::TakeOverStalledPass() {
    if (parents_ || queue_->frozen.load(std::memory_order_acquire)) return nullptr;
    uint64_t call = sink_call_.load(std::memory_order_acquire);
    // Taken only while the call is still under way: the thread learns of
    // it as the call returns, and waits for the end from there.
    if (call == 0 || call == kTakenOver ||
        !sink_call_.compare_exchange_strong(call, kTakenOver, std::memory_order_acq_rel))
        return nullptr;
    BaseSink* sink = static_cast<size_t>(pass_sink_) < sink_copy_.size()
                         ? sink_copy_[static_cast<size_t>(pass_sink_)]
                         : nullptr;
    // The record in the call never got out: lost on the sink, as those
    // behind it will be.
    if (delivering_ != nullptr) missed_by_frozen_.fetch_add(1);
    FreezeAt(sink);
    return sink;
}

void LogDispatcher::StayTakenOver() {
    for (;;) ::pause();  // exit wait: kPassTakenOver
}

bool LogDispatcher::LockPassUnlessFrozen(std::unique_lock<std::timed_mutex>& pass) {
    // The holder may be the dispatcher's thread, frozen in an exit with the
    // lock held: looked at again every millisecond.
    if (!pass.try_lock()) {
        do {
            if (queue_->frozen.load(std::memory_order_acquire)) return false;
        } while (!pass.try_lock_for(std::chrono::milliseconds(1)));  // exit wait: kDrain
    }
    if (!queue_->frozen.load(std::memory_order_acquire)) return true;
    pass.unlock();
    return false;
}

bool LogDispatcher::DispatchQueued() {
    if (parents_) return false;
    std::unique_lock<std::timed_mutex> pass(pass_mutex_, std::defer_lock);
    if (!LockPassUnlessFrozen(pass)) return false;
    PassScope passing;
    // The blocks of the records written in the pass go home together.
    Logger::BatchedReturns returns;
    uint64_t head = queue_->head.load(std::memory_order_relaxed);
    const uint64_t tail = queue_->tail.load(std::memory_order_acquire);
    last_pass_ = tail - head;
    // A switch asked while the queue was empty applies at once.
    if (head == tail)
        return context_->SwitchDueBefore(head + 1) && context_->ApplySwitchesDue(head);
    // Records put during the pass wait for the next one, which follows at once.
    for (; head != tail; ++head) {
        // Each record was written on another core: fetch one a few places
        // ahead while this one is handed on.
        constexpr uint64_t kAhead = 3;
        if (tail - head > kAhead)
            PrefetchRecordBlock<false>(
                queue_->slots[(head + 1 + kAhead) & LogQueue::kMask].get());
        DispatchOne();  // exit wait: kDrain
    }
    // Those asked after the pass's last record.
    if (context_->SwitchDueBefore(tail + 1)) context_->ApplySwitchesDue(tail);  // exit wait: kDrain
    sleep_time = 1;
    timeout_count = 0;
    return true;
}

namespace {

// The records refused inside their thread's own, as the sinks tell their
// losses: a line when a loss starts, then the count at most once a second
// while it goes on, and all that is left at the end (final). A second
// without one ends the run.
void TellRefusedRecords(const timespec& now, bool final) {
    const uint64_t taken = Logger::TakeRecordsRefusedInsideRecords();
    if (taken == 0 && !idle.refusals_told) return;
    const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (!idle.refusals_told) {
        ReportError(__FILE__, __LINE__,
                    "%llu records made inside a record of their thread's own were lost (a "
                    "signal handler's, a fork handler's inside the fork's locks, a clone's "
                    "sharing its memory, or any after a long jump out of a handler); later ones "
                    "are told once a second",
                    static_cast<unsigned long long>(taken));
        idle.refusals_told = true;
        idle.refusals_told_ms = now_ms;
        return;
    }
    idle.refusals_untold.fetch_add(taken, std::memory_order_relaxed);
    if (!final && now_ms - idle.refusals_told_ms < 1000) return;
    const uint64_t untold = idle.refusals_untold.exchange(0, std::memory_order_relaxed);
    if (untold == 0) {
        idle.refusals_told = false;
        return;
    }
    ReportError(__FILE__, __LINE__,
                "%llu records made inside a record of their thread's own were lost since the "
                "line before",
                static_cast<unsigned long long>(untold));
    idle.refusals_told_ms = now_ms;
}

// Between passes, on the dispatcher's thread, which no signal handler runs
// on (final: once the dispatcher has stopped, on the thread that drains):
// the records refused inside their thread's own are told, and the kept
// offsets of local time, which records read without the C library, follow
// the zone once a second.
void TendBetweenPasses(bool final = false) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    TellRefusedRecords(now, final);
    if (now.tv_sec != idle.zone_renewed_s) {
        idle.zone_renewed_s = now.tv_sec;
        os::utils::renew_local_time();
    }
}

}  // namespace

bool LogDispatcher::DoDispatch() {
    TendBetweenPasses();
    // A pass that found a record or two trails right behind the producers:
    // let them queue a few more first, so that the queue's lines change
    // cores once per handful of records rather than once per record.
    if (last_pass_ > 0 && last_pass_ < kSmallPass) {
        for (int i = 0; i < kBackOffSpins; ++i) CpuRelax();
    }
    if (DispatchQueued()) return true;
    for (int round = 0; round < kIdleRounds; ++round) {
        if (queue_->stop.load(std::memory_order_acquire)) break;
        std::this_thread::yield();
        if (DispatchQueued()) return true;
    }
    int32_t wait_ms = sleep_time;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += wait_ms / 1000;
    deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        TendBetweenPasses();
        // Announce the sleep, then look once more: a put that missed the
        // announcement published its record before this look.
        // A switch asked is looked for as a record is (its asker stores,
        // then looks at the announcement).
        queue_->dispatcher_sleeping.store(true, std::memory_order_seq_cst);
        const uint64_t head = queue_->head.load(std::memory_order_relaxed);
        if (head != queue_->tail.load(std::memory_order_seq_cst) ||
            context_->SwitchDueBefore(head + 1)) {
            queue_->dispatcher_sleeping.store(false, std::memory_order_relaxed);
            DispatchQueued();
            return true;
        }
        if (queue_->stop.load(std::memory_order_acquire)) {
            queue_->dispatcher_sleeping.store(false, std::memory_order_relaxed);
            return false;
        }
        int result = timed_wait(&queue_->data_sem, &deadline);  // exit wait: kDispatcherIdle
        int error = result == 0 ? 0 : errno;
        queue_->dispatcher_sleeping.store(false, std::memory_order_relaxed);
        if (result == 0) {
            if (DispatchQueued()) return true;
            continue;
        }
        if (error == EINTR) continue;
        if (error == ETIMEDOUT) break;
        // Ending the thread here would leave producers blocked for good:
        // report the fault and keep dispatching.
        ReportError(__FILE__, __LINE__, "LogDispatcher::DoDispatch wait failed: %s",
                    std::strerror(error));
        os::utils::thread_sleep(wait_ms * 1000);  // exit wait: kDispatcherIdle
        return true;
    }
    OnTimeout();
    ++timeout_count;
    if (timeout_count <= 9) {
        sleep_time = 1;
    } else if (timeout_count <= 19) {
        sleep_time = 100;
    } else {
        sleep_time = 10000;
        timeout_count = 100;
    }
    return true;
}

void LogDispatcher::DispatchOne() {
    uint64_t next = queue_->head.load(std::memory_order_relaxed) + 1;
    // The acquire load of tail that found this record made its slot visible;
    // the release store of head hands the slot back only after it is emptied.
    LogMsgPtr msg = std::move(queue_->slots[next & LogQueue::kMask]);
    queue_->head.store(next, std::memory_order_seq_cst);
    queue_->PostRoom();
    if (!msg) return;
    DeliverRecord(msg, next);
}

// Flattened: what it calls on every record's way is built into it.
__attribute__((flatten)) void LogDispatcher::DeliverRecord(LogMsgPtr& msg, uint64_t position) {
    msg->log_prof.msg_dequeue_start_ts = 0;
    // The switches asked before the record was put apply to it.
    if (context_->SwitchDueBefore(position)) [[unlikely]]
        context_->ApplySwitchesDue(position - 1);  // exit wait: kDrain
    if (copied_version_ < context_->sink_list_version_.load(std::memory_order_acquire))
        CopySinkList();
    // A drain behind a pass that an exit froze finds it here: the frozen
    // thread never leaves this frame.
    std::shared_ptr<LogMsg> shared = Share(msg);
    delivering_ = &shared;
    int64_t target = shared->log_info.bind_sink_id;
    // The sinks asked on when the record was logged, and their white lists
    // then: a switch or a list since changes nothing for it.
    const LogSinks& to = shared->sinks;
    const uint64_t asked = to.carried ? to.asked_on : ~uint64_t{0};
    const size_t count = sink_copy_.size();
    for (size_t i = 0; i < count; ++i) {
        if (i < LogContext::kMaxSinks && (asked >> i & 1) == 0) continue;
        BaseSink* sink = sink_copy_[i];
        if (target != 0 && sink->SinkId() != target) continue;
        if (!sink->enabled_.load(std::memory_order_relaxed)) continue;
        EnterSinkCall(i);
        if (to.carried && i < LogContext::kMaxSinks) {
            sink->Log(shared, (to.listing >> i & 1) != 0);  // exit wait: kDrain
        } else {
            sink->Log(shared);  // exit wait: kDrain
        }
        LeaveSinkCall();
    }
    pass_sink_ = -1;
    delivering_ = nullptr;
}

void LogDispatcher::DrainAfterStop() {
    ExitWait wait(ExitWaitId::kDrain);
    // Written on a host's thread: a cancel cuts no sink's write short.
    os::utils::CancelOff no_cancel;
    // Taking the producers' mutex waits out a put that passed its stop check;
    // every later put sees the stop and is refused. An exit that a signal
    // handler made inside this thread's own record may hold the mutex
    // itself, in the put it interrupted, which never goes on: the mutex is
    // then looked at for a moment only.
    if (!Logger::ThisThreadInsideRecord()) {
        std::lock_guard<ProducersLock> lock(queue_->queue_mutex);
    } else {
        for (int tries = 0; tries < kOwnPutTries; ++tries) {
            if (queue_->queue_mutex.try_lock()) {
                queue_->queue_mutex.unlock();
                break;
            }
            os::utils::thread_sleep(100);  // exit wait: kFixedSleep
        }
    }
    while (DispatchQueued()) {
    }
    if (queue_->frozen.load(std::memory_order_acquire)) DrainBehindFrozenPass();
    TendBetweenPasses(true);
}

void LogDispatcher::DrainLeftBehind() {
    if (OnDispatcherThread()) {
        DrainBehindFrozenPass();  // exit wait: kDrain
    } else {
        DrainAfterStop();  // exit wait: kDrain
    }
}

void LogDispatcher::DrainBehindFrozenPass() {
    if (!queue_->frozen.load(std::memory_order_acquire) || parents_) return;
    ExitWait wait(ExitWaitId::kDrain);
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::timed_mutex> behind(behind_mutex_);
    Logger::BatchedReturns returns;
    BaseSink* frozen = frozen_sink_.load(std::memory_order_acquire);
    uint64_t missed = 0;
    // What the frozen sink would have been handed: it takes nothing more.
    auto hand_on = [&](const std::shared_ptr<LogMsg>& record, size_t first) {
        std::shared_ptr<LogMsg> shared = record;
        const int64_t target = shared->log_info.bind_sink_id;
        const LogSinks& to = shared->sinks;
        const uint64_t asked = to.carried ? to.asked_on : ~uint64_t{0};
        for (size_t i = first; i < sink_copy_.size(); ++i) {
            if (i < LogContext::kMaxSinks && (asked >> i & 1) == 0) continue;
            BaseSink* sink = sink_copy_[i];
            if (target != 0 && sink->SinkId() != target) continue;
            if (!sink->enabled_.load(std::memory_order_relaxed)) continue;
            if (sink == frozen) {
                ++missed;
                continue;
            }
            if (to.carried && i < LogContext::kMaxSinks) {
                sink->Log(shared, (to.listing >> i & 1) != 0);
            } else {
                sink->Log(shared);
            }
        }
    };
    // The record the frozen pass was handing on goes to the sinks after the
    // one whose call froze it.
    if (delivering_ != nullptr) {
        std::shared_ptr<LogMsg> record = *delivering_;
        delivering_ = nullptr;
        hand_on(record, static_cast<size_t>(pass_sink_ + 1));
    }
    // The switches asked up to here, and each before the records after it.
    auto switch_up_to = [&](uint64_t position) {
        if (context_->SwitchDueBefore(position + 1)) context_->ApplySwitchesDue(position);
    };
    switch_up_to(queue_->head.load(std::memory_order_relaxed));
    pass_sink_ = -1;
    if (copied_version_ < context_->sink_list_version_.load(std::memory_order_acquire))
        CopySinkList();
    // Puts refuse records once the pass is frozen; one under way is waited
    // out, so that its record is drained here, before the record its
    // thread writes itself next.
    { std::lock_guard<ProducersLock> lock(queue_->queue_mutex); }  // exit wait: kDrain
    const uint64_t tail = queue_->tail.load(std::memory_order_acquire);
    for (uint64_t head = queue_->head.load(std::memory_order_relaxed); head != tail; ++head) {
        const uint64_t next = head + 1;
        LogMsgPtr msg = std::move(queue_->slots[next & LogQueue::kMask]);
        queue_->head.store(next, std::memory_order_seq_cst);
        queue_->PostRoom();
        if (!msg) continue;
        msg->log_prof.msg_dequeue_start_ts = 0;
        switch_up_to(head);
        hand_on(Share(msg), 0);
    }
    switch_up_to(tail);
    missed_by_frozen_.fetch_add(missed);
}

void LogDispatcher::ReportFrozenSink() {
    BaseSink* frozen = frozen_sink_.load(std::memory_order_acquire);
    if (frozen == nullptr || frozen_reported_.exchange(true)) return;
    const uint64_t missed = missed_by_frozen_.load();
    if (missed == 0) return;
    ReportError(__FILE__, __LINE__,
                "sink %s ended the process inside a call to it: %llu records after it were "
                "not written to it",
                frozen->sink_name_.c_str(), static_cast<unsigned long long>(missed));
}

void LogDispatcher::ForgetQueuedAfterFork() {
    parents_.store(true, std::memory_order_relaxed);
    // The child lets go of the queued records without freeing them: the
    // fork may have cut the dispatcher's move out of a slot in half, leaving
    // a record without its deleter. The first queued slot is the one a move
    // may have been taking.
    const uint64_t tail = queue_->tail.load();
    for (uint64_t slot = queue_->head.load(); slot != tail; ++slot) {
        LogMsgPtr& queued = queue_->slots[(slot + 1) & LogQueue::kMask];
        if (queued) static_cast<void>(queued.release());
    }
    queue_->head.store(tail);
    queue_->waiting_producers.store(0);
    // The records refused inside their thread's own so far are the
    // parent's, which tells them, but for the child's own, refused by fork
    // handlers run before this one (a host's, registered before the
    // library's): the count keeps them apart, and the child tells its own
    // at its end. The dispatcher's state of telling is the parent's.
    idle.refusals_told = false;
    idle.refusals_untold.store(0, std::memory_order_relaxed);
}

namespace {
void TellLeftFromTheStack(uint64_t left) {
    if (left == 0) return;
    ReportFromTheStack(
        "%llu records made inside a record of their thread's own were lost since "
        "the line before",
        static_cast<unsigned long long>(left));
}
}  // namespace

void LogDispatcher::TellRefusalsLeft() {
    // A forked child's count is its own; the dispatcher's state, its parent's.
    TellLeftFromTheStack(
        Logger::TakeRecordsRefusedInsideRecords() +
        (parents_ ? 0 : idle.refusals_untold.exchange(0, std::memory_order_relaxed)));
}

void LogDispatcher::TellARefusalLeft() {
    TellLeftFromTheStack(Logger::TakeARecordRefusedInsideRecords() ? 1 : 0);
}

void LogDispatcher::OnTimeout() {
    if (parents_) return;
    std::unique_lock<std::timed_mutex> pass(pass_mutex_, std::defer_lock);
    if (!LockPassUnlessFrozen(pass)) return;
    PassScope passing;
    Logger::BatchedReturns returns;
    const size_t count = sink_copy_.size();
    for (size_t i = 0; i < count; ++i) {
        BaseSink* sink = sink_copy_[i];
        if (!sink->enabled_.load(std::memory_order_relaxed)) continue;
        uint64_t saved = sink->stats_.saved.load(std::memory_order_acquire);
        if (saved > sink->flushed_count_) {
            EnterSinkCall(i);
            sink->FlushFromCore();  // exit wait: kDrain
            LeaveSinkCall();
            sink->flushed_count_ = saved;
        }
    }
    pass_sink_ = -1;
}

void LogDispatcher::CopySinkList() {
    std::lock_guard<std::mutex> lock(context_->sink_mutex_);  // exit wait: kFewStores
    copied_version_ = context_->sink_list_version_.load();
    sink_copy_.clear();
    for (auto& sink : context_->sinks_) sink_copy_.push_back(sink.get());
}

}  // namespace vantor::vnlog
