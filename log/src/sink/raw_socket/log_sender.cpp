#include "log_sender.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../../log_context.h"
#include "net_utils.h"

namespace vantor::vnlog {

LogSender::LogSender(uint16_t group_port)
    : log_context_(LogContext::Instance()), group_port_(group_port) {}

LogSender::~LogSender() {
    if (inited_) DeInit();
    // A failed Init may have left both behind, the timer running.
    if (refresh_timer_) refresh_timer_->stop();
    refresh_timer_.reset();
    com_raw_socket_.reset();
}

bool LogSender::Init() {
    if (inited_) return true;
    if (refresh_timer_) refresh_timer_->stop();
    com_raw_socket_.reset();
    refresh_timer_ =
        std::make_unique<ReliableTimer>(kRefreshIntervalMs, [this] { RefreshReceiver(); });
    GroupSocketAttr group;
    group.type = 0;
    group.ip = kGroupAddress;
    group.port = group_port_;
    SingleSocketAttr single;
    com_raw_socket_ = std::make_unique<ComRawSocket>(
        group, single,
        ComRawSocket::PayloadFromCallback(
            [this](char* data, int len, const std::string& source_ip) {
                ProcessIncommingMessage(data, len, source_ip);
            }),
        "default");
    com_raw_socket_->SetReceiverCheck(
        [this](const std::string& ip, uint16_t port) { return IsReceiver(ip, port); });
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) return false;
    addresses.emplace_back("0.0.0.0");
    pid_text_ = std::to_string(::getpid());
    for (const auto& address : addresses) {
        local_targets_.insert(address + ":" + pid_text_);
        local_targets_.insert(address + ":0");
        local_ips_.insert(address);
    }
    local_ips_.erase("0.0.0.0");
    refresh_timer_->start();
    inited_ = com_raw_socket_->Init();
    return inited_;
}

bool LogSender::DeInit() {
    if (!inited_) return true;
    refresh_timer_->stop();
    refresh_timer_.reset();
    com_raw_socket_.reset();
    pid_text_.clear();
    inited_ = false;
    return true;
}

bool LogSender::Send(std::shared_ptr<LogMsg>& record) {
    if (!inited_ || !record) return false;
    LogContentMessage message;
    const LogBuf& buffer = record->log_buf;
    int32_t size = buffer.header_size + buffer.payload_size;
    if (size > 0 && buffer.header_addr != nullptr)
        message.SetContent(buffer.header_addr, static_cast<uint32_t>(size));
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    for (const auto& [id, receiver] : receivers_) {
        if (receiver.module_id != kAnyModule && receiver.module_id != record->log_info.module_id)
            continue;
        std::memset(message.receiver_id, 0, sizeof(message.receiver_id));
        std::memcpy(message.receiver_id, id.data(),
                    std::min(id.size(), sizeof(message.receiver_id)));
        std::string encoded = message.SerilializeTo();
        com_raw_socket_->SingleSend(encoded.data(), static_cast<int>(encoded.size()), receiver.ip,
                                    receiver.port);
    }
    return true;
}

void LogSender::ProcessIncommingMessage(char* data, int len, const std::string& source_ip) {
    if (data == nullptr || len <= 0) return;
    HeartbeatMessage message;
    if (!message.DeseriliazeFrom(std::string(data, static_cast<size_t>(len)))) return;
    std::string key = FieldText(message.receiver_id, sizeof(message.receiver_id));
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    if (message.offline) {
        receivers_.erase(key);
        return;
    }
    auto it = receivers_.find(key);
    if (it != receivers_.end()) {
        it->second.expire_time = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        return;
    }
    AcceptNewReceiver(message, source_ip);
}

void LogSender::AcceptNewReceiver(const HeartbeatMessage& message, const std::string& source_ip) {
    // Records go only to the address the heartbeat came from; the address a
    // heartbeat names could point anywhere.
    if (source_ip.empty()) return;
    std::string target = FieldText(message.target, sizeof(message.target));
    if (!IdMatched(target, source_ip) || !ModuleMatched(message.module_id)) return;
    if (receivers_.size() >= kMaxReceivers) {
        if (!receivers_full_reported_) {
            log_context_->ErrorOutput(__FILE__, __LINE__,
                                      "LogSender::AcceptNewReceiver receivers full %d",
                                      static_cast<int>(kMaxReceivers));
            receivers_full_reported_ = true;
        }
        return;
    }
    ReceiverInfo info;
    info.ip = source_ip;
    info.port = message.port;
    info.module_id = message.module_id;
    info.expire_time = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    receivers_.emplace(FieldText(message.receiver_id, sizeof(message.receiver_id)),
                       std::move(info));
}

bool LogSender::IsReceiver(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    for (const auto& [id, receiver] : receivers_)
        if (receiver.ip == ip && receiver.port == port) return true;
    return false;
}

bool LogSender::IdMatched(const std::string& target, const std::string& ip) {
    size_t colon = target.find(':');
    std::string host = colon == std::string::npos ? target : target.substr(0, colon);
    if (host != "127.0.0.1") return local_targets_.count(target) != 0;
    if (local_ips_.count(ip) == 0) return false;
    std::string process = colon == std::string::npos ? std::string() : target.substr(colon + 1);
    return process == "0" || process == pid_text_;
}

bool LogSender::ModuleMatched(uint64_t module_id) {
    return module_id == kAnyModule || log_context_->FindModule(module_id);
}

void LogSender::RefreshReceiver() {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        if (it->second.expire_time < now)
            it = receivers_.erase(it);
        else
            ++it;
    }
}

std::unordered_map<std::string, LogSender::ReceiverInfo> LogSender::GetReceivers() {
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    return receivers_;
}

}  // namespace vantor::vnlog
