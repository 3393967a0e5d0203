// Packs received per payload, until the payload is complete or abandoned.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../protocol/raw_socket_protocol.h"

namespace vantor::vnlog {

struct DatalackInfo {
    std::string uuid;
    std::string domain_name;
    std::string ip;
    uint16_t port = 0;
    std::vector<uint16_t> lost_pack_ids;
    // Where the packs actually came from (empty when unknown).
    std::string source_ip;
};

class DataRecverCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int64_t kRequestAfterNs = 40000000;
    static constexpr int64_t kDropAfterNs = 160000000;
    static constexpr size_t kDroppedUuids = 10;
    // Bytes the held packs may keep (each keeps its whole datagram buffer);
    // past it the payloads quiet longest are abandoned, so that packs of
    // payloads that never complete cannot exhaust memory.
    static constexpr size_t kDefaultByteLimit = 8u << 20;

    explicit DataRecverCache(size_t byte_limit = kDefaultByteLimit) : byte_limit_(byte_limit) {}

    bool AddData(std::shared_ptr<RawSocketNormalData> data, bool& complete);
    std::vector<std::shared_ptr<RawSocketNormalData>> GetData(const std::string& uuid);
    void RemoveData(const std::string& uuid);
    std::map<std::string, DatalackInfo> GetTimeoutData() { return GetTimeoutData(Clock::now()); }
    void CleanLongTimeoutData() { CleanLongTimeoutData(Clock::now()); }

    // The same with the present given, so that the time-outs can be checked
    // at nanosecond resolution.
    std::map<std::string, DatalackInfo> GetTimeoutData(Clock::time_point now);
    void CleanLongTimeoutData(Clock::time_point now);
    bool AddData(std::shared_ptr<RawSocketNormalData> data, bool& complete, Clock::time_point now);
    size_t HeldBytes();

  private:
    static size_t Cost(const RawSocketNormalData& pack);
    // Forgets a payload, remembering it as abandoned; under recv_mutex_.
    void Abandon(const std::string& uuid);
    void Forget(const std::string& uuid);

    std::map<std::string, std::map<uint16_t, std::shared_ptr<RawSocketNormalData>>> cache_datas_;
    std::map<std::string, Clock::time_point> recv_times_;
    std::mutex recv_mutex_;
    std::list<std::string> dropped_uuids_;
    const size_t byte_limit_;
    size_t held_bytes_ = 0;
};

}  // namespace vantor::vnlog
