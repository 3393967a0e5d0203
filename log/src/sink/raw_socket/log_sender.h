// Sends log records to the log receivers that announce themselves by
// heartbeat, over the raw-socket endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "../../log_msg.h"
#include "com_raw_socket.h"
#include "net_sink_message.h"
#include "reliable_timer.h"

namespace vantor::vnlog {

class LogContext;

class LogSender {
  public:
    static constexpr const char* kGroupAddress = "224.0.0.88";
    static constexpr uint16_t kGroupPort = 18888;
    static constexpr int kRefreshIntervalMs = 4000;
    static constexpr uint64_t kAnyModule = ~uint64_t{0};
    // Heartbeats from more receivers than this are ignored, so that the
    // table and the traffic per record stay bounded.
    static constexpr size_t kMaxReceivers = 32;

    struct ReceiverInfo {
        std::string ip;
        uint16_t port = 0;
        uint64_t module_id = 0;
        std::chrono::steady_clock::time_point expire_time;
    };

    explicit LogSender(uint16_t group_port = kGroupPort);
    ~LogSender();
    LogSender(const LogSender&) = delete;
    LogSender& operator=(const LogSender&) = delete;

    bool Init();
    bool DeInit();
    bool Send(std::shared_ptr<LogMsg>& record);
    // One reassembled payload and the address it actually came from.
    void ProcessIncommingMessage(char* data, int len, const std::string& source_ip);
    bool IdMatched(const std::string& target, const std::string& ip);
    bool ModuleMatched(uint64_t module_id);
    // Whether a receiver in the table listens on ip and port.
    bool IsReceiver(const std::string& ip, uint16_t port);
    void RefreshReceiver();

    // The receivers known now, by receiver id.
    std::unordered_map<std::string, ReceiverInfo> GetReceivers();

  private:
    void AcceptNewReceiver(const HeartbeatMessage& message, const std::string& source_ip);

    std::unique_ptr<ComRawSocket> com_raw_socket_;
    std::unique_ptr<ReliableTimer> refresh_timer_;
    std::mutex receivers_mutex_;
    std::unordered_map<std::string, ReceiverInfo> receivers_;
    bool inited_ = false;
    std::unordered_set<std::string> local_targets_;
    std::unordered_set<std::string> local_ips_;
    std::string pid_text_;
    LogContext* log_context_;
    uint16_t group_port_;
    bool receivers_full_reported_ = false;
};

}  // namespace vantor::vnlog
