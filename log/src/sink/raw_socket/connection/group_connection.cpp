/*
 * Opens the sockets for one group address in one of three modes and keeps sending and receiving
 * alike for the caller in each. The type picked at construction decides in Init which server and
 * client or clients are made, and later which of them Send uses. Received datagrams go from the
 * server through ConRecvCallback to the owner's callback. Init comes before Send, and Stop before
 * the owner of that callback goes away.
 */
#include "group_connection.h"

#include "../../../log_report.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

GroupConnection::GroupConnection(GroupSocketAttr attr, RecvCallback callback)
    : type_(attr.type),
      ip_(std::move(attr.ip)),
      port_(attr.port),
      unicast_peers_(std::move(attr.unicast_peers)),
      recv_callback_(std::move(callback)) {}

// Stop comes first because the server's callback holds a bare this and reads recv_callback_.
GroupConnection::~GroupConnection() {
    Stop();
    udp_server_.reset();
    udp_client_.reset();
    unicast_clients_.clear();
}

// Sets up the receiving server first, then the sending side. When a later step fails, the server
// already made stays in place until Stop or the destructor ends it.
bool GroupConnection::Init(std::shared_ptr<IOWatcher> watcher) {
    RecvCallback callback = [this](std::shared_ptr<RawData> data) {
        ConRecvCallback(std::move(data));
    };
    switch (type_) {
        case 0:
            udp_server_ =
                std::make_shared<UdpServerMulticastUnix>(ip_, port_, callback, kUdpServerMulticast);
            if (!udp_server_->Init(watcher)) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpServerMulticast init failed ip %s port %d",
                            ip_.c_str(), port_);
                return false;
            }
            udp_client_ = std::make_shared<UdpClientMulticastUnix>(ip_, port_, kUdpClientMulticast);
            if (!udp_client_->Init()) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpClientMulticast init failed ip %s port %d",
                            ip_.c_str(), port_);
                return false;
            }
            return true;
        case 1:
            udp_server_ =
                std::make_shared<UdpServerBroadcastUnix>(ip_, port_, callback, kUdpServerBroadcast);
            if (!udp_server_->Init(watcher)) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpServerBroadcast init failed ip %s port %d",
                            ip_.c_str(), port_);
                return false;
            }
            // The server uses ip_, but the client sends to the limited broadcast address, which
            // routers don't forward: such datagrams reach the local network only.
            udp_client_ = std::make_shared<UdpClientBroadcastUnix>("255.255.255.255", port_,
                                                                   kUdpClientBroadcast);
            if (!udp_client_->Init()) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpClientBroadcast init failed port %d", port_);
                return false;
            }
            return true;
        case 2: {
            udp_server_ =
                std::make_shared<UdpServerUnicastUnix>(ip_, port_, callback, kUdpServerUnicast);
            bool ok = false;
            // A failed bind is turned into the same false return as other failures, so
            // ComRawSocket::Init needs no handler for it.
            try {
                ok = udp_server_->Init(watcher);
            } catch (const BindFailedException&) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpServerUnicast init catch "
                            "BindFailedException ip %s port %d",
                            ip_.c_str(), port_);
                return false;
            }
            if (!ok) {
                ReportError(__FILE__, __LINE__,
                            "GroupConnection::Init UdpServerUnicast init failed ip %s port %d",
                            ip_.c_str(), port_);
                return false;
            }
            // One client is made per peer. An empty peer list is no error: Init succeeds and Send
            // then has nobody to send to.
            for (const auto& [address, port] : unicast_peers_) {
                auto client =
                    std::make_shared<UdpClientUnicastUnix>(address, port, kUdpClientUnicast);
                if (!client->Init()) {
                    ReportError(__FILE__, __LINE__,
                                "GroupConnection::Init UdpClientUnicast init failed ip %s port %d",
                                ip_.c_str(), port_);
                    // Drops the clients made so far, so a failed Init doesn't leave a group with
                    // only some of its peers.
                    unicast_clients_.clear();
                    return false;
                }
                unicast_clients_.push_back(std::move(client));
            }
            return true;
        }
        default:
            ReportError(__FILE__, __LINE__, "GroupConnection::Init type is wrong");
            return false;
    }
}

// Does nothing before Init has made a server. It may run twice, from the endpoint's destructor and
// again from this class's own, so the server's Stop must accept a second call. The clients are
// left open.
void GroupConnection::Stop() {
    if (udp_server_) udp_server_->Stop();
}

// Multicast and broadcast return the result of their one client, or -1 when Init hasn't made it.
int GroupConnection::Send(std::shared_ptr<RawData> data) {
    switch (type_) {
        case 0:
        case 1:
            if (!udp_client_) return -1;
            return udp_client_->Send(std::move(data));
        case 2:
            // data is copied, not moved, because each client needs it and its length is read
            // afterwards. The clients' results are not looked at: the return value is the length
            // even if a peer's send failed.
            for (auto& client : unicast_clients_) client->Send(data);
            return data ? data->length : -1;
        default:
            ReportError(__FILE__, __LINE__, "GroupConnection::Send type is wrong");
            return -1;
    }
}

void GroupConnection::ForEachDescriptor(void (*visit)(int descriptor)) const {
    // The server or client can be null here, when Init hasn't run, stopped early, or set up
    // unicast, which leaves udp_client_ unset.
    if (udp_server_) visit(udp_server_->Descriptor());
    if (udp_client_) visit(udp_client_->Descriptor());
    for (const auto& client : unicast_clients_) visit(client->Descriptor());
}

// Passes on what the server received; with an empty callback the datagram is dropped.
void GroupConnection::ConRecvCallback(std::shared_ptr<RawData> data) {
    if (recv_callback_) recv_callback_(std::move(data));
}

}  // namespace vantor::vnlog
