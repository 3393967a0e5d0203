#include "net_sink.h"

namespace vantor::vnlog {

NetSink::NetSink(const std::string& name) : NetSink(name, LogSender::kGroupPort) {}

NetSink::NetSink(const std::string& name, uint16_t group_port)
    : BaseSink(name), log_sender_(std::make_unique<LogSender>(group_port)) {}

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

// Save holds the lock only to queue a record, so a fork waits for no send.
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
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return log_sender_->Send(msg);
}

bool NetSink::SendLogOut(std::shared_ptr<LogMsg>& msg) {
    return Save(msg);
}

}  // namespace vantor::vnlog
