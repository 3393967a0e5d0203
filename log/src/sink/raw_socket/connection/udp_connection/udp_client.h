// The sending side of the UDP transport: one datagram per call.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udp_connection.h"

namespace vantor::vnlog {

class UdpClientConnection : public UdpConnection {
  public:
    using UdpConnection::UdpConnection;
    ~UdpClientConnection() override = default;
    virtual bool Init() = 0;
    virtual int Send(std::shared_ptr<RawData> data) = 0;
};

class UdpClientUnix : public UdpClientConnection {
  public:
    UdpClientUnix(std::string ip, unsigned int port, UdpClientType type);
    ~UdpClientUnix() override;
    bool Init() override;
    int Send(std::shared_ptr<RawData> data) override;
    // The socket; -1 before Init.
    int Descriptor() const { return sock_ > 0 ? sock_ : -1; }

  protected:
    int32_t sock_ = 0;
    struct sockaddr_in remote_addr_ {};
    UdpClientType udp_client_type_;
};

class UdpClientUnicastUnix : public UdpClientUnix {
  public:
    using UdpClientUnix::UdpClientUnix;
    ~UdpClientUnicastUnix() override;
    // Sends to ip and port for this call only.
    int SendToRemote(std::string ip, unsigned int port, std::shared_ptr<RawData> data);
    // Sends each datagram to ip and port, several per system call; sent
    // tells which went out. The errno of the first that failed, or 0:
    // ECONNREFUSED once the remote's port was found closed. Called from one
    // thread at a time.
    int SendManyToRemote(const std::string& ip, unsigned int port,
                         const std::vector<std::shared_ptr<RawData>>& datagrams,
                         std::vector<char>& sent);
    // Visits the socket and those connected to one remote each, allocating
    // nothing.
    void ForEachDescriptor(void (*visit)(int descriptor)) const;

    static constexpr size_t kConnectedRemotes = 32;

  private:
    // A socket connected to one remote, so that the kernel tells when the
    // remote's port is closed (an unconnected socket is never told).
    struct Connected {
        uint32_t address = 0;
        uint16_t port = 0;
        std::atomic<int> fd{-1};
        uint64_t used = 0;
    };
    // The remote's connected socket, made on first use (the least recently
    // used one closed when all are taken); the unconnected one where none
    // can be made.
    int ConnectedTo(const struct sockaddr_in& address);

    Connected connected_[kConnectedRemotes];
    uint64_t uses_ = 0;
};

class UdpClientBroadcastUnix : public UdpClientUnix {
  public:
    using UdpClientUnix::UdpClientUnix;
};

class UdpClientMulticastUnix : public UdpClientUnix {
  public:
    using UdpClientUnix::UdpClientUnix;
};

}  // namespace vantor::vnlog
