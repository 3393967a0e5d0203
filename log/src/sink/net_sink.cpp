#include "net_sink.h"

namespace vantor::vnlog {

NetSink::NetSink(const std::string& name) : NetSink(name, LogSender::kGroupPort) {}

NetSink::NetSink(const std::string& name, uint16_t group_port, size_t queue_bytes,
                 std::chrono::milliseconds queue_wait)
    : BaseSink(name), log_sender_(std::make_unique<LogSender>(group_port, queue_bytes, queue_wait)) {}

NetSink::~NetSink() {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    log_sender_.reset();
}

bool NetSink::OnSinkEnable() {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return log_sender_->Init();
}

bool NetSink::OnSinkDisable() {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return log_sender_->DeInit();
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

void NetSink::ForgetPendingAfterFork() {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    log_sender_->LeaveParentsTransport();
}

bool NetSink::Save(std::shared_ptr<LogMsg>& msg) {
    LogSender::Pending pending;
    {
        std::lock_guard<std::mutex> lock(sender_mutex_);
        if (!log_sender_->Prepare(msg, pending)) return false;
    }
    return !pending.Ready() || LogSender::Enqueue(pending);
}

bool NetSink::SendLogOut(std::shared_ptr<LogMsg>& msg) {
    return Save(msg);
}

}  // namespace vantor::vnlog
