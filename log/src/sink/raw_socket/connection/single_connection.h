// The unicast side of the raw-socket endpoint: a server on a fixed port or
// the first free port of a range, and a client that sends anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "udp_connection/udp_client.h"
#include "udp_connection/udp_server.h"

namespace vantor::vnlog {

struct SingleSocketAttr {
    std::string ip;
    uint16_t port = 0;
    bool use_port_range = false;
    uint16_t port_range_start = 0;
    uint16_t port_range_end = 0;
};

class SingleConnection {
  public:
    SingleConnection(SingleSocketAttr attr, RecvCallback callback);
    ~SingleConnection();

    bool Init(std::shared_ptr<IOWatcher> watcher);
    // Ends the server's dispatch thread, so that no callback runs after it.
    void Stop();
    int Send(std::pair<std::string, uint16_t> remote, std::shared_ptr<RawData> data);
    // Several datagrams to one remote; see UdpClientUnicastUnix::SendManyToRemote.
    int SendMany(const std::pair<std::string, uint16_t>& remote,
                 const std::vector<std::shared_ptr<RawData>>& datagrams, std::vector<char>& sent);
    void ConRecvCallback(std::shared_ptr<RawData> data);
    uint16_t GetBindPort() const { return attr_.port; }
    SingleSocketAttr GetSingleSocketAttr() const { return attr_; }
    // Visits each socket this connection has open, allocating nothing.
    void ForEachDescriptor(void (*visit)(int descriptor)) const;

  private:
    bool MakeClient();

    SingleSocketAttr attr_;
    RecvCallback recv_callback_;
    std::shared_ptr<UdpServerUnicastUnix> server_;
    std::shared_ptr<UdpClientUnicastUnix> client_;
};

}  // namespace vantor::vnlog
