#include "cmd_control.h"

#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cmd_handler.h"
#include "json_int32.h"
#include "sink/raw_socket/connection/io_watcher/io_watcher.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "sink/raw_socket/connection/udp_connection/udp_server.h"
#include "sink/raw_socket/net_utils.h"

namespace vantor::vnlog {

namespace {
std::shared_ptr<IOWatcher>& SharedWatcher() {
    static std::shared_ptr<IOWatcher> cmd_io_watcher;
    return cmd_io_watcher;
}
}  // namespace

CmdControl::CmdControl(int pid, const std::string& app_name, uint16_t port)
    : pid_(pid), app_name_(app_name), port_(port) {}

CmdControl::~CmdControl() {
    Stop();
}

bool CmdControl::Start() {
    std::shared_ptr<IOWatcher>& cmd_io_watcher = SharedWatcher();
    if (!cmd_io_watcher) {
        cmd_io_watcher = std::make_shared<IOWatcherUnix>();
        if (!cmd_io_watcher->Init()) {
            // Without an epoll set nothing can be received; a later Start tries anew.
            cmd_io_watcher.reset();
            std::cerr << "CmdControl::Start udp_server_multicast_ init failed" << std::endl;
            return false;
        }
        cmd_io_watcher->Start();
    }
    udp_server_multicast_ = std::make_shared<UdpServerMulticastUnix>(
        kGroupAddress, port_,
        [this](std::shared_ptr<RawData> data) { OnDataRecv(std::move(data)); },
        kUdpServerMulticast);
    bool ok = udp_server_multicast_->Init(cmd_io_watcher);
    if (!ok) std::cerr << "CmdControl::Start udp_server_multicast_ init failed" << std::endl;
    return ok;
}

bool CmdControl::Stop() {
    std::shared_ptr<UdpServerMulticastUnix> server = std::move(udp_server_multicast_);
    udp_server_multicast_.reset();
    server.reset();
    return true;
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
