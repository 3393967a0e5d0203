// Ops and tasks of the scheduler's tests: an op with a chosen result,
// backends and latency that can be held inside Infer, and a task made of
// segments of such ops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/backend_type.h"

namespace qvx_test {

// Bound for every wait on a condition that must come true.
inline constexpr auto kWaitBound = std::chrono::seconds(20);

// A door that ops wait at inside Infer until a test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    // False when the bound passed first.
    bool WaitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitBound, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

// Counts events; a thread waits, within the bound, until they reach a number.
class Counter {
public:
    void Add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        cond_.notify_all();
    }
    // False when the bound passed first.
    bool WaitFor(int n, std::chrono::milliseconds bound = kWaitBound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, bound, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int count_ = 0;
};

// Waits until pred holds, within the bound.
template <typename Pred>
bool WaitFor(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class TestOp : public vantor::qvx::QVXOp {
public:
    int Infer() override {
        seen_priority = priority_;
        run_thread = std::this_thread::get_id();
        ++runs;
        if (started != nullptr) started->fetch_add(1);
        if (gate != nullptr && !gate->WaitOpen()) return -1;
        if (order != nullptr) {
            std::lock_guard<std::mutex> lock(*order_mutex);
            order->push_back(tag);
        }
        return result;
    }
    const char* GetType() override { return "TestOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override {
        if (type == vantor::qvx::GDC && gdc_latency != 0) return gdc_latency;
        return type == vantor::qvx::CPU ? 0 : latency;
    }
    std::vector<uint8_t> GetSupportBackends() override { return backends; }
    void CancelInprocessing() override {
        ++cancel_inprocessing;
        if (gate != nullptr) gate->Open();
    }

    int result = 0;
    int64_t latency = 100;
    int64_t gdc_latency = 0;  // 0: the same as latency
    std::vector<uint8_t> backends{vantor::qvx::CPU};
    Gate* gate = nullptr;
    std::atomic<int>* started = nullptr;
    std::vector<int>* order = nullptr;
    std::mutex* order_mutex = nullptr;
    int tag = 0;
    std::atomic<int> runs{0};
    std::atomic<int> cancel_inprocessing{0};
    std::atomic<int32_t> seen_priority{-1};
    std::thread::id run_thread;
};

class SegTask : public vantor::qvx::QVXTask {
public:
    uint64_t GetSupportBackend() override { return support; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (hook) hook(this);
        if (next_seg >= segments.size()) return {};
        return segments[next_seg++];
    }
    int Release() override {
        ++releases;
        return vantor::qvx::QVXTask::Release();
    }
    // Counted last: once the count is up the library is done with the
    // object, and a test may destroy it.
    void Free() override {
        vantor::qvx::QVXTask::Free();
        ++frees;
    }

    // A fresh task as a pool would hand it out.
    static void Prepare(SegTask& task) { task.Reset(); }

    uint64_t support = KX_QVX_VALID_BACKEND_MASK;
    std::vector<std::vector<vantor::qvx::QVXOp*>> segments;
    size_t next_seg = 0;
    std::function<void(SegTask*)> hook;
    std::atomic<int> releases{0};
    std::atomic<int> frees{0};
};

}  // namespace qvx_test
