/*
 * Joins one UDP server and one UDP client into an endpoint whose two directions use separate
 * sockets. Init binds the server first and makes the client after a bind has succeeded. Received
 * datagrams come in on the server's dispatch thread and pass through ConRecvCallback to the
 * owner's callback. Sends leave through the client's sockets, so a remote sees a source port other
 * than the server's bound one.
 */
#include "single_connection.h"

#include <cerrno>

#include "../../../log_report.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

SingleConnection::SingleConnection(SingleSocketAttr attr, RecvCallback callback)
    : attr_(std::move(attr)), recv_callback_(std::move(callback)) {}

// The server's thread may be sending through the client: it goes first.
SingleConnection::~SingleConnection() {
    Stop();
    server_.reset();
    client_.reset();
}

void SingleConnection::Stop() {
    // The client has no thread to end, so sending still works after Stop.
    if (server_) server_->Stop();
}

bool SingleConnection::MakeClient() {
    // Port 0 leaves the client without a default remote: each send names its own.
    client_ = std::make_shared<UdpClientUnicastUnix>("", 0, kUdpClientUnicast);
    if (!client_->Init()) {
        ReportError(__FILE__, __LINE__, "SingleConnection::Init UdpClientUnicast init failed");
        return false;
    }
    return true;
}

bool SingleConnection::Init(std::shared_ptr<IOWatcher> watcher) {
    // Assigning server_ destroys the server of the attempt before. The callback holds a bare this,
    // so the server must not outlive this object.
    auto make_server = [this](uint16_t port) {
        server_ = std::make_shared<UdpServerUnicastUnix>(
            attr_.ip, port,
            [this](std::shared_ptr<RawData> data) { ConRecvCallback(std::move(data)); },
            kUdpServerUnicast);
    };
    if (!attr_.use_port_range) {
        make_server(attr_.port);
        bool ok = false;
        try {
            ok = server_->Init(watcher);
        } catch (const BindFailedException&) {
            ok = false;
        }
        if (!ok) {
            ReportError(__FILE__, __LINE__,
                        "SingleConnection::Init UdpServerUnicast init failed ip %s port %d",
                        attr_.ip.c_str(), attr_.port);
            return false;
        }
        return MakeClient();
    }
    if (attr_.port_range_end <= attr_.port_range_start) {
        ReportError(__FILE__, __LINE__, "SingleConnection::Init port_range wrong [%d, %d]",
                    attr_.port_range_start, attr_.port_range_end);
        return false;
    }
    // The end is exclusive: a range of 5000 to 5003 tries 5000, 5001 and 5002.
    for (uint32_t port = attr_.port_range_start; port < attr_.port_range_end; ++port) {
        make_server(static_cast<uint16_t>(port));
        bool ok = false;
        try {
            ok = server_->Init(watcher);
        } catch (const BindFailedException&) {
            // A failed bind alone moves on to the next port; every other failure of the server
            // ends the search.
            continue;
        }
        if (!ok) {
            ReportError(__FILE__, __LINE__,
                        "SingleConnection::Init UdpServerUnicast init failed ip %s port %d",
                        attr_.ip.c_str(), static_cast<int>(port));
            return false;
        }
        // Kept so that GetBindPort tells the port that was found.
        attr_.port = static_cast<uint16_t>(port);
        return MakeClient();
    }
    ReportError(__FILE__, __LINE__, "SingleConnection::Init bind failed.range [%d,%d]",
                attr_.port_range_start, attr_.port_range_end);
    return false;
}

int SingleConnection::Send(std::pair<std::string, uint16_t> remote, std::shared_ptr<RawData> data) {
    if (!client_) return -1;
    return client_->SendToRemote(remote.first, remote.second, std::move(data));
}

int SingleConnection::SendMany(const std::pair<std::string, uint16_t>& remote,
                               const std::vector<std::shared_ptr<RawData>>& datagrams,
                               std::vector<char>& sent) {
    if (!client_) {
        sent.assign(datagrams.size(), 0);
        // An empty batch succeeds even without a client. The error is an errno value here, where
        // Send gives -1.
        return datagrams.empty() ? 0 : ENOTCONN;
    }
    return client_->SendManyToRemote(remote.first, remote.second, datagrams, sent);
}

void SingleConnection::ForEachDescriptor(void (*visit)(int descriptor)) const {
    if (server_) visit(server_->Descriptor());
    if (client_) client_->ForEachDescriptor(visit);
}

void SingleConnection::ConRecvCallback(std::shared_ptr<RawData> data) {
    if (recv_callback_) recv_callback_(std::move(data));
}

}  // namespace vantor::vnlog
