#include "log_msg.h"

#include <cstdlib>
#include <cstring>

namespace vantor::vnlog {

BlockStore::BlockStore(int32_t size, int32_t cap) : block_size(size), capacity(cap) {
    if (capacity > 0) items = new char*[capacity];
}

BlockStore::~BlockStore() {
    while (top >= 0) std::free(items[top--]);
    delete[] items;
}

void BlockStore::Close() {
    std::lock_guard<std::mutex> lock(mutex);  // exit wait: kFewStores
    closed = true;
}

namespace {
int32_t ReadBigEndian32(const char* p) {
    auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
    return static_cast<int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}
}  // namespace

bool ReadBinaryPayload(const LogMsg& msg, BinaryPayload& out) {
    const LogBuf& buf = msg.log_buf;
    const char* payload = buf.payload_addr;
    const char* end = payload + buf.payload_size;
    if (!msg.log_info.binary_log || buf.payload_size <= 0 || end > buf.end_addr) return false;
    const char* nul = static_cast<const char*>(std::memchr(payload, '\0', end - payload));
    if (nul == nullptr || end - (nul + 1) < 8) return false;
    out.description = payload;
    out.requested_length = ReadBigEndian32(nul + 1);
    out.stored_length = ReadBigEndian32(nul + 5);
    out.data = reinterpret_cast<const uint8_t*>(nul + 9);
    if (out.stored_length < 0 || out.stored_length > end - (nul + 9)) return false;
    return true;
}

}  // namespace vantor::vnlog
