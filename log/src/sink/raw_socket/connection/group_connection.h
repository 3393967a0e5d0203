// The one-to-many side of the raw-socket endpoint: a server that receives
// what is sent to the group and the client or clients that send to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "udp_connection/udp_client.h"
#include "udp_connection/udp_server.h"

namespace vantor::vnlog {

struct GroupSocketAttr {
    int32_t type = 0;  // 0 multicast, 1 broadcast, 2 unicast
    std::string ip;
    uint16_t port = 0;
    std::vector<std::pair<std::string, uint16_t>> unicast_peers;
};

class GroupConnection {
  public:
    GroupConnection(GroupSocketAttr attr, RecvCallback callback);
    ~GroupConnection();

    bool Init(std::shared_ptr<IOWatcher> watcher);
    // Ends the server's dispatch thread, so that no callback runs after it.
    void Stop();
    int Send(std::shared_ptr<RawData> data);
    // Visits each socket this connection has open, allocating nothing.
    void ForEachDescriptor(void (*visit)(int descriptor)) const;
    void ConRecvCallback(std::shared_ptr<RawData> data);

  private:
    int32_t type_;
    std::string ip_;
    uint16_t port_;
    std::vector<std::pair<std::string, uint16_t>> unicast_peers_;
    RecvCallback recv_callback_;
    std::shared_ptr<UdpServerUnix> udp_server_;
    std::shared_ptr<UdpClientUnix> udp_client_;
    std::vector<std::shared_ptr<UdpClientUnicastUnix>> unicast_clients_;
};

}  // namespace vantor::vnlog
