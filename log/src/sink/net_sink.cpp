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

bool NetSink::Save(std::shared_ptr<LogMsg>& msg) {
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return log_sender_->Send(msg);
}

bool NetSink::SendLogOut(std::shared_ptr<LogMsg>& msg) {
    return Save(msg);
}

}  // namespace vantor::vnlog
