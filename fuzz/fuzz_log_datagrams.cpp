// Datagrams of the network log transport and their reassembly. The input is
// a sequence of datagrams, each with a two-byte little-endian length before
// it. Each is decoded; the packs of a payload are gathered as the transport
// gathers them, and a complete payload is decoded as a heartbeat and as a
// log-content message. Time moves 10 ms per datagram, so that requests for
// missing packs and abandoned payloads come up too.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "log_context.h"
#include "sink/raw_socket/data_cache/data_recver_cache.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/protocol/raw_socket_protocol.h"

using namespace vantor::vnlog;

namespace {

void Reassembled(DataRecverCache& cache, const std::string& uuid) {
    std::string payload;
    for (const auto& pack : cache.GetData(uuid)) payload.append(pack->data, pack->data_len);
    cache.RemoveData(uuid);
    HeartbeatMessage heartbeat;
    heartbeat.DeseriliazeFrom(payload);
    LogContentMessage content;
    if (content.DeseriliazeFrom(payload) && content.content_len > 0 && content.content == nullptr)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        LogContext::Instance()->SetErrorOutputFunc([](const char*, int) {});
        return true;
    }();
    (void)quiet;
    RawSocketProtocol protocol;
    DataRecverCache cache;
    DataRecverCache::Clock::time_point now{};
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (length == 0 || length > size - at) length = size - at;
        if (length == 0) break;
        auto raw = std::make_shared<RawData>(static_cast<int>(length));
        std::memcpy(raw->data, data + at, length);
        raw->SetLength(static_cast<int>(length));
        at += length;
        now += std::chrono::milliseconds(10);
        auto message = protocol.ParseData(raw);
        if (!message || message->msg_type != Normal) continue;
        auto pack = std::dynamic_pointer_cast<RawSocketNormalData>(message);
        if (!pack) __builtin_trap();
        std::string uuid = pack->uuid;
        bool complete = false;
        cache.AddData(pack, complete, now);
        if (complete) Reassembled(cache, uuid);
        (void)cache.GetTimeoutData(now);
        cache.CleanLongTimeoutData(now);
    }
    return 0;
}
