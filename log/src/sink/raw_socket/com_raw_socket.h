// The endpoint of the network log transport: payloads of any size go out as
// packs, come in reassembled, and lost packs are asked for again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/group_connection.h"
#include "connection/io_watcher/io_watcher.h"
#include "connection/single_connection.h"
#include "data_cache/data_recver_cache.h"
#include "data_cache/data_sender_cache.h"
#include "net_utils.h"
#include "protocol/data_spiliter.h"
#include "protocol/raw_socket_protocol.h"
#include "reliable_timer.h"

namespace vantor::vnlog {

class ComRawSocket {
  public:
    static constexpr int kPackSize = 40000;
    static constexpr int kSendCacheCapacity = 5;
    static constexpr int kTimerIntervalMs = 5;
    // Reports of bad datagrams let through per second; the rest are counted.
    static constexpr int kReportsPerSecond = 10;

    using PayloadCallback = std::function<void(char* data, int len)>;
    // The same, with the address the payload's last pack came from.
    using PayloadFromCallback =
        std::function<void(char* data, int len, const std::string& source_ip)>;
    // Whether ip and port belong to a receiver this endpoint's owner knows.
    using ReceiverCheck = std::function<bool(const std::string& ip, uint16_t port)>;

    ComRawSocket(const GroupSocketAttr& group_attr, const SingleSocketAttr& single_attr,
                 PayloadCallback recv_callback, std::string domain_name);
    ComRawSocket(const GroupSocketAttr& group_attr, const SingleSocketAttr& single_attr,
                 PayloadFromCallback recv_callback, std::string domain_name);
    ~ComRawSocket();
    ComRawSocket(const ComRawSocket&) = delete;
    ComRawSocket& operator=(const ComRawSocket&) = delete;

    bool Init();
    // Missing packs are then sent again only to endpoints the check accepts;
    // set before Init.
    void SetReceiverCheck(ReceiverCheck check) { receiver_check_ = std::move(check); }
    // Returns len once every pack went out; -1 when one could not be sent,
    // errno then holding that send's error.
    int SingleSend(char* data, int len, const std::string& remote_ip, uint16_t remote_port);
    // Each payload of records to one remote, as SingleSend sends it, with
    // several datagrams a system call; whole tells which payloads had every
    // pack sent. The errno of the first failed send, or 0.
    int SingleSendMany(const std::vector<std::pair<char*, int>>& records,
                       const std::string& remote_ip, uint16_t remote_port,
                       std::vector<char>& whole);
    int GroupSend(char* data, int len);
    uint16_t GetSingleBindPort() const { return single_connection_->GetBindPort(); }
    // Visits the sockets and the epoll set the endpoint has open, allocating
    // nothing: a forked child closes them inside a signal handler's fork.
    void ForEachDescriptor(void (*visit)(int descriptor)) const;

    void GroupDataRecvCallback(std::shared_ptr<RawData> raw);
    void SingleDataRecvCallback(std::shared_ptr<RawData> raw);
    void HandleRecvedNormalData(std::shared_ptr<RawSocketNormalData> pack);
    void HandleRecvedRequestData(std::shared_ptr<RawSocketRequestData> request);
    void OnTimterIntervalCallback();

  private:
    std::vector<std::shared_ptr<RawSocketNormalData>> PreparePacks(char* data, int len);
    // Whether a report of a bad datagram may be written now; first reports
    // how many were held back before it.
    bool MayReport();
    // The same through throttle, whose held-back reports are named what.
    bool MayReport(ReportThrottle& throttle, const char* what);
    // Decodes a datagram; a failure is reported (as the caller names it) when
    // the throttle allows.
    std::shared_ptr<RawSocketData> Parse(const std::shared_ptr<RawData>& raw, const char* caller);

    GroupSocketAttr group_attr_;
    SingleSocketAttr single_attr_;
    PayloadFromCallback recv_callback_;
    std::string domain_name_;
    std::shared_ptr<GroupConnection> group_connection_;
    std::shared_ptr<SingleConnection> single_connection_;
    std::shared_ptr<DataRecverCache> recv_cache_;
    std::shared_ptr<DataSenderCache> send_cache_;
    std::shared_ptr<RawSocketProtocol> protocol_;
    std::shared_ptr<DataSpiliter> spiliter_;
    std::shared_ptr<IOWatcher> io_watcher_;
    std::shared_ptr<ReliableTimer> timer_;
    ReceiverCheck receiver_check_;
    ReportThrottle report_throttle_{kReportsPerSecond, std::chrono::seconds(1)};
    ReportThrottle send_report_throttle_{kReportsPerSecond, std::chrono::seconds(1)};
};

}  // namespace vantor::vnlog
