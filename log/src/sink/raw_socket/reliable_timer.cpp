#include "reliable_timer.h"

#include <chrono>

#include "../../log_report.h"
#include "kx_threads/thread_start.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

ReliableTimer::ReliableTimer(int interval_ms, std::function<void()> callback)
    : interval_ms_(interval_ms), callback_(std::move(callback)) {}

ReliableTimer::~ReliableTimer() {
    // Owners stop the timer first; a thread still running here would be
    // destroyed joinable, so stop it rather than terminate.
    if (thread_.joinable()) stop();
}

void ReliableTimer::start() {
    if (state_.load() == 1) return;
    if (thread_.joinable()) thread_.join();
    state_.store(1);
    if (kx_threads::StartThread(kx_threads::ThreadRow::kNetReliableTimer, thread_, [this] {
            MarkLibraryThread();
            Loop();
        }) != 0)
        state_.store(0);
}

void ReliableTimer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.store(2);
        cond_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

void ReliableTimer::Loop() {
    while (state_.load() == 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline =
            std::chrono::system_clock::now() + std::chrono::milliseconds(interval_ms_.load());
        while (true) {
            if (state_.load() == 2) return;
            cond_.wait_until(lock, deadline);
            if (std::chrono::system_clock::now() >= deadline) break;
        }
        if (state_.load() == 2) return;
        lock.unlock();
        periods_.fetch_add(1);
        if (callback_) callback_();
    }
}

}  // namespace vantor::vnlog
