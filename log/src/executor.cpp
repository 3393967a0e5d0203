#include "executor.h"

#include <memory>

#include "log_error_no.h"
#include "log_report.h"
#include "os_utils.h"

namespace vantor::vnlog {

Executor::Executor(int max_one_shot_tasks, int max_persistent_tasks)
    : max_persistent_tasks_(max_persistent_tasks), max_one_shot_tasks_(max_one_shot_tasks) {}

Executor::~Executor() {
    StopThreads();
    for (auto* task : one_shot_tasks_) delete task;
    one_shot_tasks_.clear();
}

void Executor::StopThreads() {
    std::vector<std::function<bool()>*> stops;
    std::vector<std::thread*> workers;
    {
        std::lock_guard<std::mutex> lock(persistent_mutex_);
        stops.swap(stop_funcs_);
        workers.swap(workers_);
    }
    for (auto* stop : stops) {
        if (*stop) (*stop)();
        delete stop;
    }
    for (auto* worker : workers) {
        if (worker->get_id() == std::this_thread::get_id()) {
            worker->detach();
        } else if (worker->joinable()) {
            worker->join();
        }
        delete worker;
    }
}

bool Executor::PushPersistentTask(std::function<bool()>&& task, std::function<bool()>&& stop,
                                  const std::string& name) {
    auto owned = std::make_shared<std::function<bool()>>(std::move(task));
    auto body = [owned, name]() mutable {
        MarkLibraryThread();
        os::utils::set_thread_name(name);
        while ((*owned)()) {
        }
        owned.reset();
    };
    std::lock_guard<std::mutex> lock(persistent_mutex_);
    if (static_cast<int64_t>(workers_.size()) >= max_persistent_tasks_) {
        VNLOG_SET_ERROR(KX_EAGAIN);
        return false;
    }
    workers_.push_back(new std::thread(std::move(body)));
    stop_funcs_.push_back(new std::function<bool()>(std::move(stop)));
    return true;
}

void Executor::LaunchOneShotWorker(const std::string& name) {
    PushPersistentTask([this] { return OneShotWorkerLoop(); },
                       [this] {
                           StopOneShotWorker();
                           return true;
                       },
                       name);
}

bool Executor::OneShotWorkerLoop() {
    std::function<bool()>* task = nullptr;
    {
        std::unique_lock<std::mutex> lock(one_shot_mutex_);
        while (!stop_one_shot_ && one_shot_tasks_.empty()) {
            worker_waiting_ = true;
            cond_.wait(lock);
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
    std::lock_guard<std::mutex> lock(one_shot_mutex_);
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
        if (worker->joinable()) worker->detach();
    }
}

void Executor::StopOneShotWorker() {
    std::lock_guard<std::mutex> lock(one_shot_mutex_);
    stop_one_shot_ = true;
    cond_.notify_all();
}

}  // namespace vantor::vnlog
