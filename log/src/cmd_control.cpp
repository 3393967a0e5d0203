#include "cmd_control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cmd_handler.h"
#include "exit_watch.h"
#include "json_int32.h"
#include "kx_static/process_static.h"
#include "os_utils.h"
#include "sink/raw_socket/connection/io_watcher/io_watcher.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "sink/raw_socket/connection/udp_connection/udp_server.h"
#include "sink/raw_socket/net_utils.h"

namespace vantor::vnlog {

namespace {

// The IO watcher the channels of a process share, made by the first Start.
class SharedWatcher {
  public:
    // At the exit (kx_static::ProcessStatic, which leaves a forked child's
    // copy alone): the watcher's stop is a wait of the exit. The object
    // stays whole for a call that comes later.
    void EndAtExit() {
        LeaveParents();
        ExitWait wait(ExitWaitId::kCommandChannelStop);
        watcher_.reset();
    }

    // This process's watcher, made and started when there is none; null
    // when it cannot be made (a later call tries anew).
    std::shared_ptr<IOWatcher> Get() {
        LeaveParents();
        if (!watcher_) {
            auto watcher = std::make_shared<IOWatcherUnix>();
            if (!watcher->Init()) return nullptr;
            watcher->Start();
            watcher_ = std::move(watcher);
            owner_process_ = os::utils::process_token();
        }
        return watcher_;
    }

  private:
    // In a forked child the watcher is the parent's, its thread and the lock
    // that thread may have held at the fork among it: never stopped or
    // destroyed, only the child's copy of its epoll set closed.
    void LeaveParents() {
        if (!watcher_ || owner_process_ == os::utils::process_token()) return;
        CloseInherited(watcher_->Descriptor());
        KeepUndestroyed(std::move(watcher_));
    }

    std::shared_ptr<IOWatcher> watcher_;
    uint64_t owner_process_ = 0;
};

SharedWatcher& Shared() {
    static kx_static::ProcessStatic<SharedWatcher, &os::utils::process_token> shared;
    return shared.Get();
}

}  // namespace

uint16_t CmdControl::GroupPort() { return PortOfThisBuild(kGroupPort, kCommandChannelInBlock); }

CmdControl::CmdControl(int pid, const std::string& app_name, uint16_t port)
    : pid_(pid), app_name_(app_name), port_(port) {}

CmdControl::~CmdControl() {
    Stop();
}

bool CmdControl::Start() {
    LeaveParentsServer();
    std::shared_ptr<IOWatcher> watcher = Shared().Get();
    if (!watcher) {
        // Without an epoll set nothing can be received.
        std::cerr << "CmdControl::Start udp_server_multicast_ init failed" << std::endl;
        return false;
    }
    udp_server_multicast_ = std::make_shared<UdpServerMulticastUnix>(
        kGroupAddress, port_,
        [this](std::shared_ptr<RawData> data) { OnDataRecv(std::move(data)); },
        kUdpServerMulticast);
    server_owner_process_ = os::utils::process_token();
    bool ok = udp_server_multicast_->Init(watcher);
    if (!ok) std::cerr << "CmdControl::Start udp_server_multicast_ init failed" << std::endl;
    return ok;
}

bool CmdControl::Stop() {
    LeaveParentsServer();
    std::shared_ptr<UdpServerMulticastUnix> server = std::move(udp_server_multicast_);
    udp_server_multicast_.reset();
    server.reset();
    return true;
}

void CmdControl::LeaveParentsServer() {
    if (!udp_server_multicast_ || server_owner_process_ == os::utils::process_token()) return;
    CloseInherited(udp_server_multicast_->Descriptor());
    KeepUndestroyed(std::move(udp_server_multicast_));
}

void CmdControl::OnDataRecv(std::shared_ptr<RawData> data) {
    if (!data || data->data == nullptr) return;
    std::ostringstream out;
    std::ostringstream err;
    Handle(*data, out, err);
    Report(out.str(), err.str());
}

void CmdControl::Report(const std::string& out, const std::string& err) {
    if (out.empty() && err.empty()) return;
    uint64_t held_back = 0;
    if (!report_throttle_.Allow(ReportThrottle::Clock::now(), held_back)) return;
    if (held_back > 0)
        std::cerr << "CmdControl::OnDataRecv " << held_back << " reports of bad requests held back"
                  << std::endl;
    if (!out.empty()) std::cout << out << std::flush;
    if (!err.empty()) std::cerr << err << std::flush;
}

void CmdControl::Handle(const RawData& data, std::ostream& out, std::ostream& err) {
    // Levels are changed only on behalf of tools on this machine.
    if (!IsLocalIpv4(data.source_ip)) {
        err << "CmdControl::OnDataRecv drop request from " << data.source_ip << std::endl;
        return;
    }
    std::string text(data.data, static_cast<size_t>(data.length));
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded()) return;
    if (!request.is_object() || !request.contains("type")) {
        out << "CmdControl::OnDataRecv recv_json can not find type."
                  << " recv_json " << request.dump() << std::endl;
        return;
    }
    if (!request.contains("reply_port")) {
        out << "CmdControl::OnDataRecv recv_json can not find reply_port."
                  << " recv_json " << request.dump() << std::endl;
        return;
    }
    const auto& type_value = request["type"];
    const auto& port_value = request["reply_port"];
    if (!type_value.is_string() || !(port_value.is_number() || port_value.is_boolean())) return;
    std::string type = type_value.get<std::string>();
    int32_t reply_port = 0;
    try {
        reply_port = JsonInt32(port_value);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    std::string result;
    if (type == "SetLogLevel") {
        HandlerSetLevelCmd(request, pid_, result, out, err);
        if (!result.empty()) ReplyResult("127.0.0.1", reply_port, result, out);
    } else if (type == "GetLogLevel") {
        if (HandlerGetLevelCmd(request, pid_, app_name_, result, out, err)) {
            if (!result.empty()) ReplyResult("127.0.0.1", reply_port, result, out);
        } else {
            err << "CmdControl::OnDataRecv HandlerGetLevelCmd failed."
                      << "recv cmd " << text << std::endl;
        }
    }
}

void CmdControl::ReplyResult(const std::string& ip, int reply_port, const std::string& text,
                             std::ostream& out) {
    UdpClientUnix client(ip, static_cast<unsigned int>(reply_port), kUdpClientUnicast);
    if (!client.Init()) {
        out << "CmdControl::ReplyResult udp_client_unicast_ Init failed."
                  << " reply_port " << reply_port << std::endl;
        return;
    }
    auto data = std::make_shared<RawData>(static_cast<int>(text.size()) + 1);
    std::copy(text.begin(), text.end(), data->data);
    data->SetLength(static_cast<int>(text.size()));
    client.Send(data);
}

}  // namespace vantor::vnlog
