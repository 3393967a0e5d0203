// One datagram record and the roots of the UDP connection classes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vantor::vnlog {

class IOWatcher;

// One datagram. The buffer belongs to the record.
struct RawData {
    explicit RawData(int size);
    ~RawData();
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    // Accepts 0 < n <= capacity; anything else leaves length unchanged.
    void SetLength(int n);

    char* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    // Where a received datagram came from (empty in records made for sending);
    // receivers use it to decide whom they trust and answer.
    std::string source_ip;
    uint16_t source_port = 0;
};

enum UdpClientType : int32_t {
    kUdpClientMulticast = 0,
    kUdpClientBroadcast = 1,
    kUdpClientUnicast = 2
};
enum UdpServerType : int32_t {
    kUdpServerMulticast = 0,
    kUdpServerBroadcast = 1,
    kUdpServerUnicast = 2
};

class Connection {
  public:
    virtual ~Connection() = default;
};

class UdpConnection : public Connection {
  public:
    UdpConnection(std::string ip, unsigned int port) : ip_(std::move(ip)), port_(port) {}
    ~UdpConnection() override = default;

    std::string ip_;
    uint32_t port_;
};

using RecvCallback = std::function<void(std::shared_ptr<RawData>)>;

class UdpServerConnection : public UdpConnection {
  public:
    UdpServerConnection(std::string ip, unsigned int port, RecvCallback callback)
        : UdpConnection(std::move(ip), port), recv_callback_(std::move(callback)) {}
    ~UdpServerConnection() override = default;
    virtual bool Init(std::shared_ptr<IOWatcher> watcher) = 0;

  protected:
    RecvCallback recv_callback_;
};

class BindFailedException : public std::exception {};

}  // namespace vantor::vnlog
