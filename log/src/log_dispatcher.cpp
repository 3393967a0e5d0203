#include "log_dispatcher.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "executor.h"
#include "log_context.h"
#include "os_utils.h"
#include "sink/base_sink.h"

namespace vantor::vnlog {

namespace {
// Shared by every dispatcher of the process; written only by the dispatcher thread.
int32_t sleep_time = 1;
int32_t timeout_count = 0;
}  // namespace

LogDispatcher::TimedWaitFunc LogDispatcher::timed_wait = &::sem_timedwait;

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

bool LogQueue::Put(LogMsgPtr& msg, bool blocking_mode) {
    if (!blocking_mode &&
        tail.load(std::memory_order_acquire) + 30 >=
            head.load(std::memory_order_acquire) + limit.load(std::memory_order_relaxed)) {
        return false;
    }
    std::unique_lock<std::mutex> lock(queue_mutex);
    while (tail.load(std::memory_order_relaxed) >=
           head.load(std::memory_order_acquire) + limit.load(std::memory_order_relaxed)) {
        if (stop.load(std::memory_order_acquire)) return false;
        waiting_producers.fetch_add(1);
        while (sem_wait(&space_sem) != 0 && errno == EINTR) {
        }
    }
    if (stop.load(std::memory_order_acquire)) return false;
    uint64_t next = tail.load(std::memory_order_relaxed) + 1;
    slots[next & mask] = std::move(msg);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    tail.store(next, std::memory_order_release);
    if (static_cast<uint32_t>(next - head.load(std::memory_order_acquire)) <= 3)
        sem_post(&data_sem);
    return true;
}

LogDispatcher::LogDispatcher(LogContext* context)
    : context_(context), queue_(context->log_queue_.get()) {}

LogDispatcher::~LogDispatcher() {
    OnTimeout();
}

void LogDispatcher::RegisterExecutorTask(const std::string& name) {
    context_->executor_->PushPersistentTask([this] { return DoDispatch(); },
                                            [this] {
                                                StopDispatch();
                                                return true;
                                            },
                                            name);
}

void LogDispatcher::StopDispatch() {
    queue_->stop.store(true, std::memory_order_release);
    sem_post(&queue_->data_sem);
    sem_post(&queue_->space_sem);
}

bool LogDispatcher::DoDispatch() {
    int32_t wait_ms = sleep_time;
    if (queue_->head.load(std::memory_order_relaxed) !=
        queue_->tail.load(std::memory_order_acquire)) {
        DispatchOne();
        return true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += wait_ms / 1000;
    deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        if (queue_->stop.load(std::memory_order_acquire)) return false;
        int result = timed_wait(&queue_->data_sem, &deadline);
        int error = result == 0 ? 0 : errno;
        if (result == 0) {
            if (queue_->head.load(std::memory_order_relaxed) !=
                queue_->tail.load(std::memory_order_acquire)) {
                DispatchOne();
                return true;
            }
            continue;
        }
        if (error == EINTR) continue;
        if (error == ETIMEDOUT) break;
        // Ending the thread here would leave producers blocked for good:
        // report the fault and keep dispatching.
        context_->ErrorOutput(__FILE__, __LINE__, "LogDispatcher::DoDispatch wait failed: %s",
                              std::strerror(error));
        os::utils::thread_sleep(wait_ms * 1000);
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
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t next = queue_->head.load(std::memory_order_relaxed) + 1;
    LogMsgPtr msg = std::move(queue_->slots[next & queue_->mask]);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    queue_->head.store(next, std::memory_order_release);
    if (queue_->waiting_producers.load() > 0) {
        sem_post(&queue_->space_sem);
        queue_->waiting_producers.fetch_sub(1);
    }
    sleep_time = 1;
    timeout_count = 0;
    if (!msg) return;
    msg->log_prof.msg_dequeue_start_ts = 0;
    if (copied_version_ < context_->sink_list_version_.load(std::memory_order_acquire))
        CopySinkList();
    LogMsgDeleter deleter = std::move(msg.get_deleter());
    std::shared_ptr<LogMsg> shared(msg.release(), std::move(deleter));
    int64_t target = shared->log_info.bind_sink_id;
    for (BaseSink* sink : sink_copy_) {
        if (target != 0 && sink->SinkId() != target) continue;
        if (sink->enabled_.load(std::memory_order_relaxed)) sink->Log(shared);
    }
}

void LogDispatcher::DrainAfterStop() {
    // Taking the producers' mutex waits out a put that passed its stop check;
    // every later put sees the stop and is refused.
    { std::lock_guard<std::mutex> lock(queue_->queue_mutex); }
    while (queue_->head.load(std::memory_order_relaxed) !=
           queue_->tail.load(std::memory_order_acquire)) {
        DispatchOne();
    }
}

void LogDispatcher::OnTimeout() {
    for (BaseSink* sink : sink_copy_) {
        if (!sink->enabled_.load(std::memory_order_relaxed)) continue;
        uint64_t saved = sink->stats_.saved.load(std::memory_order_acquire);
        if (saved > sink->flushed_count_) {
            sink->Flush();
            sink->flushed_count_ = saved;
        }
    }
}

void LogDispatcher::CopySinkList() {
    std::lock_guard<std::mutex> lock(context_->sink_mutex_);
    copied_version_ = context_->sink_list_version_.load();
    sink_copy_.clear();
    for (auto& sink : context_->sinks_) sink_copy_.push_back(sink.get());
}

}  // namespace vantor::vnlog
