// The UDP command channel: a tool on this device reads and sets the log
// levels of a running process with JSON requests to a multicast group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantor::vnlog {

struct RawData;
class UdpServerMulticastUnix;

class CmdControl {
  public:
    static constexpr const char* kGroupAddress = "224.0.0.88";
    static constexpr uint16_t kGroupPort = 8888;

    CmdControl(int pid, const std::string& app_name, uint16_t port = kGroupPort);
    ~CmdControl();
    CmdControl(const CmdControl&) = delete;
    CmdControl& operator=(const CmdControl&) = delete;

    bool Start();
    bool Stop();
    void OnDataRecv(std::shared_ptr<RawData> data);
    void ReplyResult(const std::string& ip, int reply_port, const std::string& text);

  private:
    int32_t pid_;
    std::string app_name_;
    std::shared_ptr<UdpServerMulticastUnix> udp_server_multicast_;
    uint16_t port_;
};

}  // namespace vantor::vnlog
