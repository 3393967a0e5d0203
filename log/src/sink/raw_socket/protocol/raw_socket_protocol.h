// The two datagram formats of the network log transport: a normal message
// carries one pack of a payload, a request asks for missing packs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../connection/udp_connection/udp_connection.h"

namespace vantor::vnlog {

enum RawSocketType : uint8_t { Normal = 0, Request = 1 };

struct RawSocketData {
    virtual ~RawSocketData() = default;

    uint8_t version_id = 1;
    uint8_t msg_type = Normal;
    std::string uuid;
    std::string domain_name;
    std::string ip;
    uint16_t port = 0;
    std::shared_ptr<RawData> raw_data;
};

struct RawSocketNormalData : RawSocketData {
    RawSocketNormalData() { msg_type = Normal; }

    uint16_t pack_id = 0;
    uint16_t pack_num = 0;
    const char* data = nullptr;  // not owned: see the protocol's encoder and decoder
    uint16_t data_len = 0;
};

struct RawSocketRequestData : RawSocketData {
    RawSocketRequestData() { msg_type = Request; }

    std::vector<uint16_t> pack_ids;
};

class RawSocketProtocol {
  public:
    static constexpr int kUuidSize = 36;
    static constexpr size_t kMaxRequestIds = 255;

    bool BuildNormalData(std::shared_ptr<RawSocketNormalData> data);
    bool BuildRequestData(std::shared_ptr<RawSocketRequestData> data);
    bool BuildCommonHeader(std::shared_ptr<RawSocketData> data, RawSocketType type,
                           int& header_len);
    // Each failure is reported unless report is false.
    std::shared_ptr<RawSocketData> ParseData(std::shared_ptr<RawData> data, bool report = true);
    std::shared_ptr<RawSocketData> ParseNormalData(std::shared_ptr<RawData> data,
                                                   bool report = true);
    std::shared_ptr<RawSocketData> ParseRequestData(std::shared_ptr<RawData> data,
                                                    bool report = true);

  private:
    // Reads the fields both kinds share, up to the port; parser names the caller in the error.
    bool ParseCommonHeader(RawSocketData& record, const char* buffer, int max_domain_length,
                           const char* parser, bool report);
};

}  // namespace vantor::vnlog
