#include "executor.h"

#include <memory>

#include "exit_watch.h"
#include "log_error_no.h"
#include "log_report.h"

namespace vantor::vnlog {

Executor::Executor(int max_one_shot_tasks, int max_persistent_tasks)
    : max_persistent_tasks_(max_persistent_tasks), max_one_shot_tasks_(max_one_shot_tasks) {}

Executor::~Executor() {
    StopThreads();
    for (auto* task : one_shot_tasks_) delete task;
    one_shot_tasks_.clear();
}

void Executor::Worker::Become(State next) {
    std::lock_guard<std::mutex> lock(mutex);  // exit wait: kFewStores
    if (state != kRunning) return;
    state = next;
    changed.notify_all();
}

void Executor::StopThreads() {
    std::vector<std::function<bool()>*> stops;
    std::vector<Worker*> workers;
    {
        std::lock_guard<std::mutex> lock(persistent_mutex_);  // exit wait: kFewStores
        stops.swap(stop_funcs_);
        workers.swap(workers_);
    }
    for (auto* stop : stops) {
        if (*stop) (*stop)();
        delete stop;
    }
    for (auto* worker : workers) {
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            worker->thread.detach();
            continue;  // its record stays: the thread's end hook still holds it
        }
        ExitWait wait(ExitWaitId::kLibraryThreadJoin, worker->name);
        Worker::State state = Worker::kRunning;
        {
            std::unique_lock<std::mutex> lock(worker->mutex);
            worker->changed.wait(lock, [worker] { return worker->state != Worker::kRunning; });
            state = worker->state;
        }
        if (state == Worker::kInExit) {
            // It went into an exit and never comes back from it: joining it
            // would wait for the end of the process, which may wait for this.
            worker->thread.detach();
            continue;
        }
        // It has returned from its task: the join waits for its last steps.
        worker->thread.join();
        delete worker;
    }
}

bool Executor::PushPersistentTask(std::function<bool()>&& task, std::function<bool()>&& stop,
                                  kx_threads::ThreadRow row) {
    auto owned = std::make_shared<std::function<bool()>>(std::move(task));
    auto* worker = new Worker();
    worker->name = kx_threads::ThreadName(row);
    auto body = [owned, worker]() mutable {
        MarkLibraryThread();
        // Run first thing in an exit called on this thread (a task's code
        // that ends the process), or at its end.
        ExitWatch::OnThisThreadsEnd(
            [](void* arg) { static_cast<Worker*>(arg)->Become(Worker::kInExit); }, worker);
        while ((*owned)()) {
        }
        owned.reset();
        worker->Become(Worker::kReturned);
    };
    // Blocked until the lock is let go, as the start leaves them (a
    // handler on this thread may stop the threads, which takes the lock).
    kx_threads::AsynchronousSignalsBlocked blocked;
    std::lock_guard<std::mutex> lock(persistent_mutex_);  // exit wait: kFewStores
    if (static_cast<int64_t>(workers_.size()) >= max_persistent_tasks_) {
        delete worker;
        VNLOG_SET_ERROR(KX_EAGAIN);
        return false;
    }
    if (kx_threads::StartThread(row, worker->thread, std::move(body)) != 0) {
        // The host is at its limit of threads: the caller goes on without one.
        delete worker;
        VNLOG_SET_ERROR(KX_EAGAIN);
        return false;
    }
    workers_.push_back(worker);
    stop_funcs_.push_back(new std::function<bool()>(std::move(stop)));
    return true;
}

void Executor::LaunchOneShotWorker() {
    PushPersistentTask([this] { return OneShotWorkerLoop(); },
                       [this] {
                           StopOneShotWorker();
                           return true;
                       },
                       kx_threads::ThreadRow::kLogOneShotWorker);
}

bool Executor::OneShotWorkerLoop() {
    std::function<bool()>* task = nullptr;
    {
        std::unique_lock<std::mutex> lock(one_shot_mutex_);  // exit wait: kOneShotWorker
        while (!stop_one_shot_ && one_shot_tasks_.empty()) {
            worker_waiting_ = true;
            cond_.wait(lock);  // exit wait: kOneShotWorker
        }
        if (one_shot_tasks_.empty()) return false;
        worker_waiting_ = false;
        task = one_shot_tasks_.front();
        one_shot_tasks_.pop_front();
    }
    (*task)();
    delete task;
    return true;
}

bool Executor::PushOneShotTask(std::function<bool()>&& task) {
    std::lock_guard<std::mutex> lock(one_shot_mutex_);  // exit wait: kOneShotWorker
    if (static_cast<int64_t>(one_shot_tasks_.size()) >= max_one_shot_tasks_) {
        VNLOG_SET_ERROR(KX_EAGAIN);
        return false;
    }
    one_shot_tasks_.push_back(new std::function<bool()>(std::move(task)));
    if (worker_waiting_) cond_.notify_all();
    return true;
}

void Executor::ForgetThreadsAfterFork() {
    for (auto* worker : workers_) {
        if (worker->thread.joinable()) worker->thread.detach();
    }
}

void Executor::StopOneShotWorker() {
    std::lock_guard<std::mutex> lock(one_shot_mutex_);  // exit wait: kOneShotWorker
    stop_one_shot_ = true;
    cond_.notify_all();
}

}  // namespace vantor::vnlog
