// The payloads of the network log transport: heartbeats of log receivers
// and log-content messages sent to them, as tag-length-value fields.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::vnlog {

class NetSinkMessage {
  public:
    virtual ~NetSinkMessage() = default;
    virtual std::string SerilializeTo() = 0;
    virtual bool DeseriliazeFrom(const std::string& bytes) = 0;

    static bool big_endian_;
};

class HeartbeatMessage : public NetSinkMessage {
  public:
    static constexpr size_t kEncodedSize = 105;

    std::string SerilializeTo() override;
    bool DeseriliazeFrom(const std::string& bytes) override;

    uint8_t msg_kind = 0;
    uint16_t port = 0;
    char ip[16] = {};
    char receiver_id[37] = {};
    char target[26] = {};
    bool offline = false;
    uint64_t module_id = 0;
};

class LogContentMessage : public NetSinkMessage {
  public:
    LogContentMessage() = default;
    ~LogContentMessage() override;
    LogContentMessage(const LogContentMessage&) = delete;
    LogContentMessage& operator=(const LogContentMessage&) = delete;

    std::string SerilializeTo() override;
    bool DeseriliazeFrom(const std::string& bytes) override;
    void SetContent(const char* data, uint32_t length);

    // Where the receiver id lies in an encoded message: the tag, length and
    // kind of field 1, then the tag and length of field 4.
    static constexpr size_t kReceiverIdOffset = 5;
    // The encoding of a message with this content and an all-zero receiver
    // id, which PutReceiverId then sets for each receiver in turn.
    static std::string Encode(const char* data, uint32_t length);
    static void PutReceiverId(std::string& encoded, const std::string& id);

    uint8_t msg_kind = 1;
    char receiver_id[37] = {};
    uint32_t content_len = 0;
    char* content = nullptr;
};

// A fixed-width text field read up to its first zero byte.
std::string FieldText(const char* field, size_t width);

}  // namespace vantor::vnlog
