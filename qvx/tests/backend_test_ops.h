// Test ops and tasks for the asynchronous backend schedules: ops that record
// when and on which thread they start, whose completion the test fires from
// a thread of its own, and tasks whose end the test waits for with a bound.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"

namespace backend_test {

using namespace vantor::qvx;

inline constexpr auto kWaitLimit = std::chrono::seconds(10);

// The order in which ops were started, and the thread each started on.
class StartLog {
public:
    void Add(QVXOp* op) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> lock(mutex_);
        started_.push_back(op);
        threads_.push_back(name);
        cond_.notify_all();
    }

    // True once n ops have started; false when the bound passes first.
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] { return started_.size() >= n; });
    }

    bool WaitFor(QVXOp* op) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] { return IndexLocked(op) >= 0; });
    }

    std::vector<QVXOp*> Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }

    bool Has(QVXOp* op) {
        std::lock_guard<std::mutex> lock(mutex_);
        return IndexLocked(op) >= 0;
    }

    std::string ThreadOf(QVXOp* op) {
        std::lock_guard<std::mutex> lock(mutex_);
        int i = IndexLocked(op);
        return i < 0 ? std::string() : threads_[i];
    }

private:
    int IndexLocked(QVXOp* op) {
        for (size_t i = 0; i < started_.size(); ++i) {
            if (started_[i] == op) return static_cast<int>(i);
        }
        return -1;
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<QVXOp*> started_;
    std::vector<std::string> threads_;
};

// A gate that blocks the threads passing it until the test opens it.
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        cond_.notify_all();
        cond_.wait_for(lock, kWaitLimit, [&] { return open_; });
    }
    bool WaitWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] { return waiting_ >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
    int waiting_ = 0;
};

// A task whose segments the test gives; it counts as submitted at the
// given time, and its end is observed through its done callback.
class TestTask : public QVXTask {
public:
    TestTask(int32_t priority, int64_t custom_id = 0, uint64_t backend_mask = 0, uint64_t submit_time = 1) {
        SetCallback(&TestTask::OnDone, this);
        sched_param_.priority = priority;
        sched_param_.customId = custom_id;
        sched_param_.backend = backend_mask;
        status_ = submitted;
        task_time_[submitted] = submit_time;
        static std::atomic<uint64_t> next_id{1};
        task_id_ = next_id++;
    }

    // The library lets go of its use of the task after the done callback
    // returns: a task on a test's stack lives until then, as a pooled one
    // does.
    ~TestTask() {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (use_holders_ == 0) return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::yield();
        }
    }

    const char* GetType() override { return "TestTask"; }
    uint64_t GetSupportBackend() override { return 0; }
    std::vector<QVXOp*> GetNextSeg() override {
        if (next_seg_ < segments_.size()) return segments_[next_seg_++];
        return {};
    }

    // Takes the first segment as the task scheduler does before dispatch.
    std::vector<QVXOp*> Begin() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = scheduled;
        }
        return CheckAndNextSeg();
    }

    // True once the task is finished; false when the bound passes first.
    bool WaitDone() {
        std::unique_lock<std::mutex> lock(done_mutex_);
        return done_cond_.wait_for(lock, kWaitLimit, [&] { return finished_; });
    }
    bool IsDone() {
        std::lock_guard<std::mutex> lock(done_mutex_);
        return finished_;
    }
    int32_t DoneCode() {
        std::lock_guard<std::mutex> lock(done_mutex_);
        return done_code_;
    }
    int DoneCount() {
        std::lock_guard<std::mutex> lock(done_mutex_);
        return done_count_;
    }

    std::vector<std::vector<QVXOp*>> segments_;

private:
    static void OnDone(QVXBaseTask*, int32_t code, void* user_data) {
        auto* task = static_cast<TestTask*>(user_data);
        std::lock_guard<std::mutex> lock(task->done_mutex_);
        task->finished_ = true;
        ++task->done_count_;
        task->done_code_ = code;
        task->done_cond_.notify_all();
    }

    size_t next_seg_ = 0;
    std::mutex done_mutex_;
    std::condition_variable done_cond_;
    bool finished_ = false;
    int done_count_ = 0;
    int32_t done_code_ = 0;
};

// Waits, with a bound, until no thread is inside the op's run any more.
inline void WaitNotInProcess(QVXOp* op) {
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (op->in_process_.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Backend costs of the test ops: 100 on their own backend, unusable
// elsewhere.
inline constexpr int64_t kOpCost = 100;

// An NMU or DSP op: its start is recorded, and its completion is fired by
// the test as the driver or the DSP receive thread would.
class CallBackTestOp : public QVXASyncCallBackOp {
public:
    CallBackTestOp(StartLog* log, BackendType backend, int infer_rc = 0)
        : log_(log), backend_(backend), infer_rc_(infer_rc) {}
    ~CallBackTestOp() override { WaitNotInProcess(this); }

    int Infer() override {
        log_->Add(this);
        if (gate_ != nullptr) gate_->Pass();
        return infer_rc_;
    }
    const char* GetType() override { return "CallBackTestOp"; }
    int64_t CheckBackend(BackendType type) override { return type == backend_ ? kOpCost : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {static_cast<uint8_t>(backend_)}; }

    // Completes the op on a thread of its own.
    void Complete() {
        std::thread completer([this] { CallBack(); });
        completer.join();
    }

    Gate* gate_ = nullptr;

private:
    StartLog* log_;
    BackendType backend_;
    int infer_rc_;
};

// A video or JPEG op: its start is recorded, and its wait blocks until the
// test releases it.
class WaitTestOp : public QVXASyncWaitOp {
public:
    WaitTestOp(StartLog* log, BackendType backend, int infer_rc = 0, int wait_rc = 0)
        : log_(log), backend_(backend), infer_rc_(infer_rc), wait_rc_(wait_rc) {}
    ~WaitTestOp() override { WaitNotInProcess(this); }

    int Infer() override {
        log_->Add(this);
        return infer_rc_;
    }
    int Wait() override {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            wait_thread_ = name;
        }
        cond_.notify_all();
        cond_.wait_for(lock, kWaitLimit, [&] { return released_; });
        return wait_rc_;
    }
    const char* GetType() override { return "WaitTestOp"; }
    int64_t CheckBackend(BackendType type) override { return type == backend_ ? kOpCost : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {static_cast<uint8_t>(backend_)}; }

    void ReleaseWait() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cond_.notify_all();
    }
    bool WaitWaiting() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] { return waiting_; });
    }
    bool IsWaiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    std::string WaitThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wait_thread_;
    }

private:
    StartLog* log_;
    BackendType backend_;
    int infer_rc_;
    int wait_rc_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool waiting_ = false;
    bool released_ = false;
    std::string wait_thread_;
};

// One op in a task of its own, bound as the task scheduler binds it.
template <typename Op>
struct OpInTask {
    template <typename... Args>
    OpInTask(int32_t priority, int64_t custom_id, uint64_t mask, uint64_t submit_time, Args&&... args)
        : task(priority, custom_id, mask, submit_time), op(std::forward<Args>(args)...) {
        task.segments_.push_back({&op});
        task.Begin();
    }
    TestTask task;
    Op op;
};

// The ops of one case on one backend, each in its own task, with distinct
// submit times so that none ties with another.
template <typename Op>
class CaseOps {
public:
    CaseOps(StartLog* log, BackendType backend) : log_(log), backend_(backend) {}

    template <typename... OpArgs>
    OpInTask<Op>& AddOp(int32_t priority, int64_t custom_id, uint64_t mask, OpArgs... op_args) {
        items_.push_back(
            std::make_unique<OpInTask<Op>>(priority, custom_id, mask, ++time_, log_, backend_, op_args...));
        items_.back()->op.SelectBackend(backend_);
        return *items_.back();
    }
    std::vector<std::unique_ptr<OpInTask<Op>>>& All() { return items_; }

    // True once every task has finished; false when a bound passes first.
    bool WaitAllDone() {
        for (auto& item : items_) {
            if (!item->task.WaitDone()) return false;
        }
        return true;
    }

protected:
    StartLog* log_;

private:
    BackendType backend_;
    uint64_t time_ = 0;
    std::vector<std::unique_ptr<OpInTask<Op>>> items_;
};

}  // namespace backend_test
