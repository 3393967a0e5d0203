// A host's op and task classes on every backend, and a unit of the tests'
// own that answers the asynchronous ops on a thread of its own, as a DSP
// core's or the NMU's answers come. Nothing in their destructors waits for
// a run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/task/qvx_task.h"

namespace host_ops {

using namespace vantor::qvx;

// A unit that answers the ops handed to it on a thread of its own. As a
// DSP core's (dsp_core), that thread is marked as the one that takes the
// core's answers; with after_run, an answer waits until the backend's run
// of its op has let go of it, so that its end runs on this thread. A call
// can be withdrawn before its answer, as the DSP client withdraws one.
class Unit {
public:
    explicit Unit(int32_t dsp_core = -1, bool after_run = false)
        : after_run_(after_run), thread_([this, dsp_core] { Run(dsp_core); }) {}
    ~Unit() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }
    void Post(QVXASyncCallBackOp* op) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ops_.push_back(op);
        }
        cond_.notify_one();
    }
    bool Withdraw(QVXASyncCallBackOp* op) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = ops_.begin(); it != ops_.end(); ++it) {
            if (*it != op) continue;
            ops_.erase(it);
            return true;
        }
        return false;
    }

private:
    void Run(int32_t dsp_core) {
        if (dsp_core >= 0) DspBackendSchedule::TakesAnswersOfCoreHere(dsp_core);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cond_.wait(lock, [this] { return stop_ || !ops_.empty(); });
            if (ops_.empty()) return;
            QVXASyncCallBackOp* op = ops_.front();
            ops_.pop_front();
            lock.unlock();
            while (after_run_ && op->run_gate_.load(std::memory_order_acquire) == QVXASyncCallBackOp::kRunning) {
                std::this_thread::yield();
            }
            op->CallBack();
            lock.lock();
        }
    }

    const bool after_run_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<QVXASyncCallBackOp*> ops_;
    bool stop_ = false;
    std::thread thread_;
};

// Ops destroyed while a backend was still inside their run.
inline std::atomic<uint64_t> destroyed_in_use{0};

// The host's own record of an op's run: a few microseconds of its own work
// after the run's trace, as a host's tracing takes.
inline void HostTraceWork() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The host's op classes: nothing in their destructors waits for a run.
template <typename Base>
class HostOp : public Base {
public:
    explicit HostOp(BackendType backend) : backend_(backend) {}
    ~HostOp() override {
        if (this->in_process_.load()) destroyed_in_use.fetch_add(1);
    }
    const char* GetType() override { return "HostOp"; }
    int64_t CheckBackend(BackendType type) override { return type == backend_ ? 100 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {static_cast<uint8_t>(backend_)}; }
    void TraceStart() override {
        QVXOp::TraceStart();
        HostTraceWork();
        trace_count_ += 1;
    }

    BackendType backend_;
    uint64_t trace_count_ = 0;
};

// Answered on the unit's thread, or inside its own run (an answer may come
// before the call that sent it has returned).
class HostCallBackOp : public HostOp<QVXASyncCallBackOp> {
public:
    HostCallBackOp(BackendType backend, Unit* unit, bool answer_inside_run)
        : HostOp(backend), unit_(unit), answer_inside_run_(answer_inside_run) {}
    int Infer() override {
        if (answer_inside_run_) {
            CallBack();
        } else {
            unit_->Post(this);
        }
        return 0;
    }

private:
    Unit* unit_;
    bool answer_inside_run_;
};

class HostSyncOp : public HostOp<QVXOp> {
public:
    using HostOp::HostOp;
    int Infer() override { return 0; }
};

class HostWaitOp : public HostOp<QVXASyncWaitOp> {
public:
    using HostOp::HostOp;
    int Infer() override { return 0; }
    int Wait() override { return 0; }
};

class HostIspOp : public HostOp<ISPScheduleOp> {
public:
    HostIspOp(BackendType backend, ISPScheduleContext* context) : HostOp(backend), context_(context) {}
    int Infer() override { return 0; }
    ISPScheduleContext* GetContext() override { return context_; }

private:
    ISPScheduleContext* context_;
};

// A task of one segment of one op, both on the host's stack.
template <typename Op>
class HostTask : public QVXTask {
public:
    template <typename... Args>
    HostTask(uint64_t backends, Args&&... args) : op(std::forward<Args>(args)...), backends_(backends) {}
    const char* GetType() override { return "HostTask"; }
    // For a host that uses it again.
    void Reset() override {
        QVXTask::Reset();
        op.Reset();
        taken_ = false;
    }
    uint64_t GetSupportBackend() override { return backends_; }
    std::vector<QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        return {&op};
    }

    Op op;

private:
    uint64_t backends_;
    bool taken_ = false;
};

}  // namespace host_ops
