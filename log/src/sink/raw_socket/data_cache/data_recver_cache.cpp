/*
 * Gathers the packs of each payload under its uuid until the caller can take the whole set.
 * AddData files a pack and says whether the set is complete; GetData then hands the packs out and
 * RemoveData releases them. Payloads that stall are listed by GetTimeoutData, and given up by
 * CleanLongTimeoutData or when the byte limit is passed. The packs, the last arrival times and the
 * byte total change together under recv_mutex_.
 */
#include "data_recver_cache.h"

#include <algorithm>

#include "../../../log_report.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

bool DataRecverCache::AddData(std::shared_ptr<RawSocketNormalData> data, bool& complete) {
    return AddData(std::move(data), complete, Clock::now());
}

// Returns true on every path, so only complete tells the caller whether to fetch the payload. data
// must not be null.
bool DataRecverCache::AddData(std::shared_ptr<RawSocketNormalData> data, bool& complete,
                              Clock::time_point now) {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    if (std::find(dropped_uuids_.begin(), dropped_uuids_.end(), data->uuid) !=
        dropped_uuids_.end()) {
        complete = false;
        return true;
    }
    recv_times_[data->uuid] = now;
    // Copied because data is moved from below, while the uuid is still needed for eviction.
    const std::string uuid = data->uuid;
    auto& packs = cache_datas_[uuid];
    uint16_t count = data->pack_num;
    auto& slot = packs[data->pack_id];
    // A repeated pack id replaces the earlier pack, whose cost comes off first so that it is not
    // counted twice.
    if (slot) held_bytes_ -= Cost(*slot);
    held_bytes_ += Cost(*data);
    slot = std::move(data);
    while (held_bytes_ > byte_limit_) {
        // The payload quiet longest goes first; the one just added last.
        auto oldest = recv_times_.end();
        for (auto it = recv_times_.begin(); it != recv_times_.end(); ++it) {
            if (it->first == uuid) continue;
            if (oldest == recv_times_.end() || it->second < oldest->second) oldest = it;
        }
        if (oldest == recv_times_.end()) {
            Abandon(uuid);
            complete = false;
            return true;
        }
        // Passed as a copy, since Abandon erases the recv_times_ entry that owns this key. Erasing
        // other payloads leaves the packs reference valid.
        Abandon(std::string(oldest->first));
    }
    complete = true;
    if (count == 0) return true;
    if (packs.empty()) {
        complete = false;
        return true;
    }
    // With pack_num 3 and ids 0 and 2 held, the search stops at 1 and the payload stays
    // incomplete.
    for (uint32_t id = 0; id < count; ++id) {
        if (packs.count(static_cast<uint16_t>(id)) == 0) {
            complete = false;
            break;
        }
    }
    return true;
}

// Packs come out in ascending id order, the map's own; an unknown uuid gives an empty vector.
std::vector<std::shared_ptr<RawSocketNormalData>> DataRecverCache::GetData(
    const std::string& uuid) {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    std::vector<std::shared_ptr<RawSocketNormalData>> result;
    auto it = cache_datas_.find(uuid);
    if (it == cache_datas_.end()) return result;
    for (const auto& [id, pack] : it->second) result.push_back(pack);
    return result;
}

void DataRecverCache::RemoveData(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    Forget(uuid);
}

size_t DataRecverCache::HeldBytes() {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    return held_bytes_;
}

// Must give the same figure when a pack is added and when it leaves, or the unsigned held_bytes_
// would drift or wrap.
size_t DataRecverCache::Cost(const RawSocketNormalData& pack) {
    return pack.raw_data ? static_cast<size_t>(pack.raw_data->capacity) : pack.data_len;
}

// The caller holds recv_mutex_, which is not recursive.
void DataRecverCache::Forget(const std::string& uuid) {
    auto it = cache_datas_.find(uuid);
    if (it != cache_datas_.end()) {
        for (const auto& [id, pack] : it->second) held_bytes_ -= Cost(*pack);
        cache_datas_.erase(it);
    }
    recv_times_.erase(uuid);
}

void DataRecverCache::Abandon(const std::string& uuid) {
    // The eleventh uuid pushes out the first, whose packs would then be accepted again.
    if (dropped_uuids_.size() > kDroppedUuids - 1) dropped_uuids_.pop_front();
    dropped_uuids_.push_back(uuid);
    Forget(uuid);
}

std::map<std::string, DatalackInfo> DataRecverCache::GetTimeoutData(Clock::time_point now) {
    std::map<std::string, DatalackInfo> result;
    std::lock_guard<std::mutex> lock(recv_mutex_);
    for (const auto& [uuid, time] : recv_times_) {
        // A payload quiet for exactly 40 ms is already listed, and again on later calls, as its
        // arrival time is left unchanged.
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - time).count() <
            kRequestAfterNs)
            continue;
        auto it = cache_datas_.find(uuid);
        if (it == cache_datas_.end()) {
            ReportError(__FILE__, __LINE__, "cache_datas_ can not find uuid %s", uuid.c_str());
            continue;
        }
        if (it->second.empty()) {
            ReportError(__FILE__, __LINE__, "uuid %s in cache_datas_ is null", uuid.c_str());
            continue;
        }
        const auto& first = it->second.begin()->second;
        DatalackInfo info;
        info.uuid = uuid;
        info.domain_name = first->domain_name;
        info.ip = first->ip;
        info.port = first->port;
        if (first->raw_data) info.source_ip = first->raw_data->source_ip;
        for (uint32_t id = 0; id < first->pack_num; ++id)
            if (it->second.count(static_cast<uint16_t>(id)) == 0)
                info.lost_pack_ids.push_back(static_cast<uint16_t>(id));
        result.emplace(uuid, std::move(info));
    }
    return result;
}

void DataRecverCache::CleanLongTimeoutData(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(recv_mutex_);
    // Collected first, because Abandon erases from recv_times_ and would break a loop running over
    // it.
    std::vector<std::string> expired;
    for (const auto& [uuid, time] : recv_times_)
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - time).count() >=
            kDropAfterNs)
            expired.push_back(uuid);
    for (const auto& uuid : expired) Abandon(uuid);
}

}  // namespace vantor::vnlog
