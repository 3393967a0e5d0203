// The UDP command channel: a tool on this device reads and sets the log
// levels of a running process with JSON requests to a multicast group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "sink/raw_socket/net_utils.h"
#include "test_build_ports.h"

namespace vantor::vnlog {

struct RawData;
class UdpServerMulticastUnix;

class CmdControl {
  public:
    static constexpr const char* kGroupAddress = "224.0.0.88";
    static constexpr uint16_t kGroupPort = 8888;
    // The port of a channel made without one: kGroupPort, or in a test build
    // the test program's own (test_build_ports.h).
    static constexpr const char* kTestPortVariable = vantor::vnlog::kTestPortVariable;
    static uint16_t GroupPort();
    // Requests whose reports reach standard output and error per second; the
    // reports of the rest are counted, so that a stream of bad requests
    // cannot flood the application's output.
    static constexpr int kReportsPerSecond = 10;

    CmdControl(int pid, const std::string& app_name, uint16_t port = GroupPort());
    ~CmdControl();
    CmdControl(const CmdControl&) = delete;
    CmdControl& operator=(const CmdControl&) = delete;

    // In a forked child both leave the parent's server (and its threads)
    // alone, never stopping or destroying it; Start then makes the child's
    // own server and watcher.
    bool Start();
    bool Stop();
    void OnDataRecv(std::shared_ptr<RawData> data);
    // A failure is reported to out.
    void ReplyResult(const std::string& ip, int reply_port, const std::string& text,
                     std::ostream& out = std::cout);

  private:
    // Handles one request, writing its reports to out and err.
    void Handle(const RawData& data, std::ostream& out, std::ostream& err);
    // Writes one request's reports when the throttle lets them through,
    // first saying how many were held back before them.
    void Report(const std::string& out, const std::string& err);
    // In a forked child: the server was made by the parent, its dispatch
    // thread is the parent's. It is kept, never destroyed, and the child's
    // copy of its socket closed.
    void LeaveParentsServer();

    int32_t pid_;
    std::string app_name_;
    std::shared_ptr<UdpServerMulticastUnix> udp_server_multicast_;
    // The process that made udp_server_multicast_.
    uint64_t server_owner_process_ = 0;
    uint16_t port_;
    ReportThrottle report_throttle_{kReportsPerSecond, std::chrono::seconds(1)};
};

}  // namespace vantor::vnlog
