/*
 * Builds and parses two message formats, Normal for one pack of data and Request for a list of
 * pack ids. Both start with the same header and close with an end byte and a zero. The Build
 * methods check sizes, allocate raw_data at the exact length, then let BuildCommonHeader fill the
 * front before adding their own part. ParseData checks the marks, version and type and passes the
 * buffer to the parser for that type, which checks each length before reading what lies behind it.
 * A failed build returns false, a failed parse a null pointer.
 */
#include "raw_socket_protocol.h"

#include <cstring>

#include "../../../log_report.h"

namespace vantor::vnlog {

namespace {
constexpr uint8_t kMark0 = 0xAB;
constexpr uint8_t kMark1 = 0xBA;
constexpr uint8_t kEndByte = 0x16;

// High byte first: 0x0102 is stored as 01 02, the reverse of the order in net_sink_message.cpp.
void Put16(char* at, uint16_t value) {
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value & 0xFF);
}

uint16_t Get16(const char* at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(at[0]) << 8) | static_cast<uint8_t>(at[1]));
}

uint8_t Byte(const char* at) {
    return static_cast<uint8_t>(*at);
}

// Four dotted numbers; one that cannot be read, and every one after it, is 0.
void PutAddress(char* at, const std::string& ip) {
    uint8_t parts[4] = {0, 0, 0, 0};
    size_t position = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = position;
        unsigned value = 0;
        while (end < ip.size() && ip[end] >= '0' && ip[end] <= '9' && end - position < 3) {
            value = value * 10 + static_cast<unsigned>(ip[end] - '0');
            ++end;
        }
        if (end == position || value > 255) break;
        parts[i] = static_cast<uint8_t>(value);
        if (i < 3) {
            if (end >= ip.size() || ip[end] != '.') break;
            position = end + 1;
        }
    }
    std::memcpy(at, parts, 4);
}

std::string GetAddress(const char* at) {
    return std::to_string(Byte(at)) + "." + std::to_string(Byte(at + 1)) + "." +
           std::to_string(Byte(at + 2)) + "." + std::to_string(Byte(at + 3));
}

// A decoder's report, written only when the caller wants reports.
template <typename... Args>
void Report(bool report, const char* file, int line, const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    if (report) ReportError(file, line, format, args...);
#pragma GCC diagnostic pop
}
}  // namespace

// Writes, from offset 0: two marks, version, type, total length in bytes 4-5, uuid in 6-41, domain
// length in 42, the domain name, four address bytes and the port. It checks no bounds: the caller
// must have allocated raw_data, set its length and kept the domain name within 255 bytes, as its
// length is a single byte.
bool RawSocketProtocol::BuildCommonHeader(std::shared_ptr<RawSocketData> data, RawSocketType type,
                                          int& header_len) {
    char* buffer = data->raw_data->data;
    size_t domain_length = data->domain_name.size();
    buffer[0] = static_cast<char>(kMark0);
    buffer[1] = static_cast<char>(kMark1);
    buffer[2] = static_cast<char>(data->version_id);
    buffer[3] = static_cast<char>(type);
    Put16(buffer + 4, static_cast<uint16_t>(data->raw_data->length));
    std::memset(buffer + 6, 0, kUuidSize);
    std::memcpy(buffer + 6, data->uuid.data(), std::min<size_t>(data->uuid.size(), kUuidSize));
    buffer[42] = static_cast<char>(domain_length);
    std::memcpy(buffer + 43, data->domain_name.data(), domain_length);
    PutAddress(buffer + 43 + domain_length, data->ip);
    Put16(buffer + 47 + domain_length, data->port);
    header_len = 49 + static_cast<int>(domain_length);
    return true;
}

bool RawSocketProtocol::BuildNormalData(std::shared_ptr<RawSocketNormalData> data) {
    // The format has room for no more: refuse what cannot be written whole.
    size_t total = data->data_len + 59u + data->domain_name.size();
    // The 59 is the 49-byte header without the domain name, four 16-bit fields and two closing
    // bytes. With an empty domain name, data_len can reach 65476 before total outgrows the 16-bit
    // length field.
    if (data->domain_name.size() > 255 || total > 65535 || data->uuid.size() != kUuidSize ||
        (data->data == nullptr && data->data_len > 0)) {
        ReportError(__FILE__, __LINE__,
                    "RawSocketProtocol::BuildNormalData BuildCommonHeader failed");
        return false;
    }
    int length = static_cast<int>(total);
    data->raw_data = std::make_shared<RawData>(length);
    // The length must be set before BuildCommonHeader runs, which copies raw_data->length into
    // bytes 4-5.
    data->raw_data->SetLength(length);
    int header = 0;
    if (!BuildCommonHeader(data, Normal, header)) {
        ReportError(__FILE__, __LINE__,
                    "RawSocketProtocol::BuildNormalData BuildCommonHeader failed");
        return false;
    }
    char* buffer = data->raw_data->data;
    Put16(buffer + header, data->pack_id);
    Put16(buffer + header + 2, data->pack_num);
    Put16(buffer + header + 4, 0);
    Put16(buffer + header + 6, data->data_len);
    if (data->data_len > 0) std::memcpy(buffer + header + 8, data->data, data->data_len);
    // From here data points at the copy inside raw_data, so this record no longer needs the
    // caller's payload.
    data->data = buffer + header + 8;
    buffer[header + 8 + data->data_len] = static_cast<char>(kEndByte);
    buffer[header + 9 + data->data_len] = 0;
    return true;
}

bool RawSocketProtocol::BuildRequestData(std::shared_ptr<RawSocketRequestData> data) {
    // The 49 header bytes, one for the count, two for the extension length and two closing bytes
    // make 54; three ids and a 6-byte domain name give 54 + 6 + 6 = 66.
    size_t total = data->domain_name.size() + 54u + 2 * data->pack_ids.size();
    if (data->domain_name.size() > 255 || data->pack_ids.size() > kMaxRequestIds ||
        data->uuid.size() != kUuidSize) {
        ReportError(__FILE__, __LINE__,
                    "RawSocketProtocol::BuildRequestData BuildCommonHeader failed");
        return false;
    }
    int length = static_cast<int>(total);
    data->raw_data = std::make_shared<RawData>(length);
    data->raw_data->SetLength(length);
    int header = 0;
    if (!BuildCommonHeader(data, Request, header)) {
        ReportError(__FILE__, __LINE__,
                    "RawSocketProtocol::BuildRequestData BuildCommonHeader failed");
        return false;
    }
    char* buffer = data->raw_data->data;
    buffer[header] = static_cast<char>(data->pack_ids.size());
    int at = header + 1;
    for (uint16_t id : data->pack_ids) {
        Put16(buffer + at, id);
        at += 2;
    }
    Put16(buffer + at, 0);
    buffer[at + 2] = static_cast<char>(kEndByte);
    buffer[at + 3] = 0;
    return true;
}

std::shared_ptr<RawSocketData> RawSocketProtocol::ParseData(std::shared_ptr<RawData> data, bool report) {
    if (!data || data->data == nullptr) {
        Report(report, __FILE__, __LINE__, "RawSocketProtocol::ParseData buffer is null");
        return {};
    }
    // The type parsers read the length field in bytes 4 and 5 before any check of their own, so
    // six bytes must be there.
    if (data->length <= 5) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseData total_data_len is less %d",
                               data->length);
        return {};
    }
    const char* buffer = data->data;
    if (Byte(buffer) != kMark0 || Byte(buffer + 1) != kMark1) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseData header is wrong %d %d", Byte(buffer),
                               Byte(buffer + 1));
        return {};
    }
    if (Byte(buffer + 2) > 1) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseData version_id is wrong  %d",
                               Byte(buffer + 2));
        return {};
    }
    switch (Byte(buffer + 3)) {
        case Normal:
            return ParseNormalData(data, report);
        case Request:
            return ParseRequestData(data, report);
        default:
            Report(report, __FILE__, __LINE__,
                                   "RawSocketProtocol::ParseData msg_type %d error",
                                   Byte(buffer + 3));
            return {};
    }
}

// Both callers have checked that the message has at least 54 bytes, so reads up to byte 42 are in
// range. max_domain_length is what the total leaves after the caller's fixed part; checking it
// first keeps the name, address and port inside the message. parser only names the caller in the
// report.
bool RawSocketProtocol::ParseCommonHeader(RawSocketData& record, const char* buffer,
                                          int max_domain_length, const char* parser,
                                          bool report) {
    record.version_id = Byte(buffer + 2);
    record.uuid.assign(buffer + 6, kUuidSize);
    int domain_length = Byte(buffer + 42);
    if (domain_length > max_domain_length) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::%s domain_name_len too long %d", parser,
                               domain_length);
        return false;
    }
    record.domain_name.assign(buffer + 43, static_cast<size_t>(domain_length));
    const char* at = buffer + 43 + domain_length;
    record.ip = GetAddress(at);
    record.port = Get16(at + 4);
    return true;
}

std::shared_ptr<RawSocketData> RawSocketProtocol::ParseNormalData(std::shared_ptr<RawData> data, bool report) {
    const char* buffer = data->data;
    int total = Get16(buffer + 4);
    int available = data->length;
    // An empty domain name and no data make the smallest message, 59 bytes. total may be less than
    // available; the bytes past it are ignored.
    if (total <= 58 || total > available) {
        Report(report, 
            __FILE__, __LINE__,
            "RawSocketProtocol::ParseNormalData data_total_len %d wrong. buffer_total_len %d",
            total, available);
        return {};
    }
    if (Byte(buffer + total - 2) != kEndByte) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseNormalData end check %d is not 0x16",
                               Byte(buffer + total - 2));
        return {};
    }
    auto record = std::make_shared<RawSocketNormalData>();
    // The whole fixed part after the domain name must fit too.
    if (!ParseCommonHeader(*record, buffer, total - 59, "ParseNormalData", report)) return {};
    int domain_length = static_cast<int>(record->domain_name.size());
    const char* at = buffer + 43 + domain_length;
    record->pack_id = Get16(at + 6);
    record->pack_num = Get16(at + 8);
    int extend_length = Get16(at + 10);
    // Room is needed for the data length, the data and the two closing bytes.
    if (extend_length > total - domain_length - 59) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseNormalData extend_len too long %d",
                               extend_length);
        return {};
    }
    // The extension is stepped over, not kept. The check above leaves this field in range: with
    // total 70 and a 3-byte domain name, extend_length is at most 8, which puts the field at bytes
    // 66 and 67, just before the closing two.
    int data_length = Get16(buffer + 55 + domain_length + extend_length);
    if (data_length >= total - (57 + domain_length + extend_length)) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseNormalData data_len too long %d",
                               data_length);
        return {};
    }
    record->data_len = static_cast<uint16_t>(data_length);
    // The record points into the received buffer instead of copying; raw_data on the next line
    // shares ownership, so the payload lives as long as the record holds it.
    record->data = buffer + 57 + domain_length + extend_length;
    record->raw_data = data;
    return record;
}

std::shared_ptr<RawSocketData> RawSocketProtocol::ParseRequestData(std::shared_ptr<RawData> data, bool report) {
    const char* buffer = data->data;
    int total = Get16(buffer + 4);
    if (total <= 53 || total > data->length) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseRequestData data_total_len %d error",
                               total);
        return {};
    }
    if (Byte(buffer + total - 2) != kEndByte) {
        Report(report, 
            __FILE__, __LINE__,
            "RawSocketProtocol::ParseRequestData check data is not 0x16.data_total_len %d", total);
        return {};
    }
    auto record = std::make_shared<RawSocketRequestData>();
    if (!ParseCommonHeader(*record, buffer, total - 54, "ParseRequestData", report)) return {};
    int domain_length = static_cast<int>(record->domain_name.size());
    int count = Byte(buffer + 49 + domain_length);
    // The ids and the extension length after them must lie inside the message.
    if (total - (50 + domain_length) < 2 * count + 2) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseRequestData pack_num too long %d", count);
        return {};
    }
    int position = 50 + domain_length;
    for (int i = 0; i < count; ++i, position += 2)
        record->pack_ids.push_back(Get16(buffer + position));
    // This field follows the last id: with a 6-byte domain name and three ids, position is 56 + 6
    // = 62, and a total of 66 leaves 2 bytes behind the field, more than an extend_length of 0.
    int extend_length = Get16(buffer + position);
    if (total - (position + 2) <= extend_length) {
        Report(report, __FILE__, __LINE__,
                               "RawSocketProtocol::ParseRequestData extend_len too long %d",
                               extend_length);
        return {};
    }
    // The ids were copied out, so unlike a Normal record this one is not given the received
    // buffer.
    return record;
}

}  // namespace vantor::vnlog
