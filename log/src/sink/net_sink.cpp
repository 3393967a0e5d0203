#include "net_sink.h"

#include <thread>

#include "os_utils.h"
#include "test_build_ports.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

// The receivers' meeting port, a test program's own in a test build.
NetSink::NetSink(const std::string& name) : NetSink(name, PortOfThisBuild(LogSender::kGroupPort, kNetSinkInBlock)) {}

NetSink::NetSink(const std::string& name, uint16_t group_port, size_t queue_bytes,
                 std::chrono::milliseconds queue_wait)
    : ForkHookedSink(name),
      log_sender_(std::make_unique<LogSender>(group_port, queue_bytes, queue_wait)) {}

NetSink::~NetSink() {
    FinishSwitchOff();
    std::unique_lock<std::mutex> lock = LockWhenStopped();
    log_sender_.reset();
}

std::unique_lock<std::mutex> NetSink::LockWhenStopped() {
    std::unique_lock<std::mutex> lock(sender_mutex_);
    // In a forked child a stop of the parent's is the parent's.
    log_sender_->LeaveParentsTransport();
    // Rare (a disable on another thread still sending its queue), and
    // polled: a fork never meets a waiter on a condition of this sink.
    while (log_sender_->IsStopping()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return lock;
}

bool NetSink::BeginSwitchOff() {
    auto stopping = std::make_unique<LogSender::Stopping>();
    std::lock_guard<std::mutex> lock(sender_mutex_);
    if (begun_stop_ || !log_sender_->BeginStop(*stopping)) return false;
    begun_stop_ = std::move(stopping);
    begun_in_ = os::utils::process_token();
    return true;
}

void NetSink::FinishSwitchOff() {
    std::unique_ptr<LogSender::Stopping> stopping;
    {
        std::lock_guard<std::mutex> lock(sender_mutex_);
        stopping = std::move(begun_stop_);
        if (stopping && begun_in_ != os::utils::process_token()) {
            // The parent's: its thread is not this process's to join.
            static_cast<void>(stopping.release());
            return;
        }
    }
    if (stopping) log_sender_->FinishStop(*stopping);
}

bool NetSink::OnSinkEnable() {
    FinishSwitchOff();
    std::unique_lock<std::mutex> lock = LockWhenStopped();
    return log_sender_->Init();
}

// The queue (up to its whole bound) goes out without the lock: Save, which
// the dispatcher and so every other sink waits for, and a fork take it.
bool NetSink::OnSinkDisable() {
    FinishSwitchOff();
    LogSender::Stopping stopping;
    {
        std::lock_guard<std::mutex> lock(sender_mutex_);
        if (!log_sender_->BeginStop(stopping)) return true;
    }
    log_sender_->FinishStop(stopping);
    return true;
}

// Save holds the lock only to make a record ready, never while it waits for
// room or a send, so a fork waits for neither.
void NetSink::LockForFork() {
    sender_mutex_.lock();
    log_sender_->LockForFork();
}

void NetSink::UnlockAfterFork() {
    log_sender_->UnlockAfterFork();
    sender_mutex_.unlock();
}

// Inside a handler's fork the child may not allocate: the rest of the
// leaving waits for the sender's first use.
void NetSink::ForgetPendingAfterFork() {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    log_sender_->CloseParentsDescriptors();
}

bool NetSink::Save(std::shared_ptr<LogMsg>& msg) {
    LogSender::Pending pending;
    {
        std::unique_lock<std::mutex> lock(sender_mutex_, std::defer_lock);
        if (!LockForRecord(lock) || !log_sender_->Prepare(msg, pending)) return false;
    }
    return !pending.Ready() || LogSender::Enqueue(pending);
}

bool NetSink::SendLogOut(std::shared_ptr<LogMsg>& msg) {
    return Save(msg);
}

}  // namespace vantor::vnlog
