#include "data_sender_cache.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

bool DataSenderCache::AddData(const std::vector<std::shared_ptr<RawSocketNormalData>>& packs) {
    if (packs.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& uuid = packs.front()->uuid;
    if (static_cast<int32_t>(send_order_.size()) >= capacity_) {
        send_datas_.erase(send_order_.front());
        send_order_.pop_front();
    }
    send_datas_[uuid] = packs;
    send_order_.push_back(uuid);
    return true;
}

std::shared_ptr<RawSocketNormalData> DataSenderCache::GetData(const std::string& uuid, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = send_datas_.find(uuid);
    if (it == send_datas_.end() ||
        static_cast<size_t>(static_cast<unsigned>(index)) >= it->second.size())
        return {};
    return it->second[static_cast<size_t>(static_cast<unsigned>(index))];
}

}  // namespace vantor::vnlog
