/*
 * Encodes and decodes two messages as runs of fields: a tag byte, a length and the value, with
 * integers little-endian. SerilializeTo appends fields in a fixed order, while DeseriliazeFrom
 * gives WalkFields a table of widths and a callback that copies recognised values into the
 * members. Tag 8 alone has a four-byte length. LogContentMessage::Encode lays the receiver id at a
 * fixed offset, so PutReceiverId can rewrite it in place without encoding the content again.
 */
#include "net_sink_message.h"

#include <algorithm>
#include <cstring>

namespace vantor::vnlog {

bool NetSinkMessage::big_endian_ = false;

namespace {
template <typename T>
void PutInt(std::string& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

template <typename T>
T GetInt(const char* at) {
    uint64_t value = 0;
    // The step through uint8_t matters where char is signed: byte 0x80 would otherwise widen with
    // ones in its upper bits and spoil the bytes above it.
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    return static_cast<T>(value);
}

// The length is written as one byte, so a value must not exceed 255 bytes; log content takes tag 8
// with its wider length instead.
void PutField(std::string& out, uint8_t tag, const void* value, size_t length) {
    out.push_back(static_cast<char>(tag));
    out.push_back(static_cast<char>(length));
    out.append(static_cast<const char*>(value), length);
}

// Walks the fields; visit gets the tag and the value, which lies wholly
// inside the input. A field that runs past the end stops the walk.
template <typename Visit>
bool WalkFields(const std::string& bytes, const size_t fixed_width[9], Visit visit) {
    size_t offset = 0;
    const size_t size = bytes.size();
    while (offset < size) {
        uint8_t tag = static_cast<uint8_t>(bytes[offset]);
        size_t value_at = 0;
        size_t length = 0;
        if (tag == 8) {
            if (offset + 5 > size) return true;
            length = GetInt<uint32_t>(bytes.data() + offset + 1);
            value_at = offset + 5;
        } else {
            if (offset + 2 > size) return true;
            // Known fields have fixed widths; the length byte is not consulted.
            length = (tag >= 1 && tag <= 7 && fixed_width[tag] != 0)
                         ? fixed_width[tag]
                         : static_cast<uint8_t>(bytes[offset + 1]);
            value_at = offset + 2;
        }
        // Both branches leave value_at at or below size, so the subtraction cannot wrap. With 10
        // bytes and value_at 7, a length of 4 stops the walk.
        if (length > size - value_at) return true;
        // Only a refusal by visit makes the walk fail; a cut-off field ends it with true. Fields
        // visited before either one keep their effect.
        if (!visit(tag, bytes.data() + value_at, length)) return false;
        offset = value_at + length;
    }
    return true;
}
}  // namespace

// A field filled to its width needs no zero byte: the scan stops at width and the whole field is
// returned.
std::string FieldText(const char* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != '\0') ++length;
    return std::string(field, length);
}

std::string HeartbeatMessage::SerilializeTo() {
    std::string out;
    out.reserve(kEncodedSize);
    PutField(out, 1, &msg_kind, 1);
    out.push_back(2);
    out.push_back(2);
    PutInt<uint16_t>(out, port);
    PutField(out, 3, ip, sizeof(ip));
    PutField(out, 4, receiver_id, sizeof(receiver_id));
    PutField(out, 5, target, sizeof(target));
    uint8_t offline_byte = offline ? 1 : 0;
    PutField(out, 6, &offline_byte, 1);
    out.push_back(7);
    out.push_back(8);
    PutInt<uint64_t>(out, module_id);
    return out;
}

bool HeartbeatMessage::DeseriliazeFrom(const std::string& bytes) {
    static const size_t kWidths[9] = {0, 1, 2, 16, 37, 26, 1, 8, 0};
    // Empty input succeeds and changes nothing; a member whose field is absent keeps its value.
    // Tags outside the switch are skipped.
    return WalkFields(bytes, kWidths, [this](uint8_t tag, const char* value, size_t) {
        switch (tag) {
            case 1:
                if (value[0] != 0) return false;
                msg_kind = 0;
                break;
            case 2:
                port = GetInt<uint16_t>(value);
                break;
            case 3:
                std::memcpy(ip, value, sizeof(ip));
                break;
            case 4:
                std::memcpy(receiver_id, value, sizeof(receiver_id));
                break;
            case 5:
                std::memcpy(target, value, sizeof(target));
                break;
            case 6:
                offline = value[0] != 0;
                break;
            case 7:
                module_id = GetInt<uint64_t>(value);
                break;
            default:
                break;
        }
        return true;
    });
}

LogContentMessage::~LogContentMessage() {
    delete[] content;
}

// Copies data into an array this message owns. The old array is freed first, so data must not
// point into content; length 0 leaves content null.
void LogContentMessage::SetContent(const char* data, uint32_t length) {
    delete[] content;
    content = length > 0 ? new char[length] : nullptr;
    if (length > 0) std::memcpy(content, data, length);
    content_len = length;
}

std::string LogContentMessage::SerilializeTo() {
    std::string out = Encode(content, content_len);
    out[2] = static_cast<char>(msg_kind);
    std::memcpy(out.data() + kReceiverIdOffset, receiver_id, sizeof(receiver_id));
    return out;
}

std::string LogContentMessage::Encode(const char* data, uint32_t length) {
    static const char kNoReceiver[sizeof(receiver_id)] = {};
    const uint8_t kind = 1;
    std::string out;
    // Field 1 takes 3 bytes, field 4 takes 2 + 37 and the tag and length of field 8 take 5: 47
    // before the content.
    out.reserve(47 + static_cast<size_t>(length));
    PutField(out, 1, &kind, 1);
    PutField(out, 4, kNoReceiver, sizeof(kNoReceiver));
    out.push_back(8);
    PutInt<uint32_t>(out, length);
    if (length > 0) out.append(data, length);
    return out;
}

void LogContentMessage::PutReceiverId(std::string& encoded, const std::string& id) {
    constexpr size_t kWidth = sizeof(LogContentMessage::receiver_id);
    if (encoded.size() < kReceiverIdOffset + kWidth) return;
    char* field = encoded.data() + kReceiverIdOffset;
    std::memset(field, 0, kWidth);
    // An id longer than 37 bytes is cut; a shorter one keeps the zeros from memset behind it, so
    // nothing of the previous receiver's id remains.
    std::memcpy(field, id.data(), std::min(id.size(), kWidth));
}

bool LogContentMessage::DeseriliazeFrom(const std::string& bytes) {
    static const size_t kWidths[9] = {0, 1, 0, 0, 37, 0, 0, 0, 0};
    return WalkFields(bytes, kWidths, [this](uint8_t tag, const char* value, size_t length) {
        switch (tag) {
            case 1:
                if (value[0] != 1) return false;
                msg_kind = 1;
                break;
            case 4:
                std::memcpy(receiver_id, value, sizeof(receiver_id));
                break;
            case 8:
                SetContent(value, static_cast<uint32_t>(length));
                break;
            default:
                break;
        }
        return true;
    });
}

}  // namespace vantor::vnlog
