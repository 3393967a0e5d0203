#include "qvx/relay/client_resource_manager.h"

#include <iterator>

#include "qvx/utils/configuration.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// A type that names a slot; one that does not is logged.
bool ValidType(ResourceType type) {
    if (static_cast<int>(type) <= kResourceTypeMax && static_cast<int>(type) >= 0) return true;
    QVX_LOGE("resource type {} is invalid, max is {}", static_cast<int>(type), static_cast<int>(kResourceTypeMax));
    return false;
}

}  // namespace

ClientResourceManager& ClientResourceManager::GetIns() {
    // Built after the configuration, so destroyed before it.
    Configuration::GetInstance();
    static ProcessStatic<ClientResourceManager> instance;
    return instance.Get();
}

void ClientResourceManager::RegisterCreateFunc(ResourceType type, const Creator& creator) {
    if (!ValidType(type)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (creators_[type]) {
        QVX_LOGW("resource func of type {} is registered repeatly", static_cast<int>(type));
        return;
    }
    creators_[type] = creator;
}

std::shared_ptr<BaseClientResource> ClientResourceManager::TryGetClientResource(int pid, ResourceType type) {
    return TryGetClientResource(pid, type, 0);
}

std::shared_ptr<BaseClientResource> ClientResourceManager::TryGetClientResource(int pid, ResourceType type,
                                                                                uint64_t watch) {
    if (!ValidType(type)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (watch != 0) {
        // A request of a client that died after it was taken in, and whose
        // entry was cleared: nothing would clear one made now.
        auto cleared = cleared_.find(pid);
        if (cleared != cleared_.end() && cleared->second >= watch) return nullptr;
    }
    auto [it, made] = clients_.try_emplace(pid);
    Client& client = it->second;
    if (client.watch == 0) {
        client.watch = watch;
    } else if (watch != 0 && client.watch != watch) {
        // The entry of the process that had the pid before, whose cleanup
        // is still to come, or a late request of that process.
        return nullptr;
    }
    // Older watches meet this entry's number from now on.
    if (made && watch != 0) cleared_.erase(pid);
    return SlotLocked(client, type);
}

std::shared_ptr<BaseClientResource> ClientResourceManager::SlotLocked(Client& client, ResourceType type) {
    auto& slot = client.slots[type];
    if (!slot) {
        if (!creators_[type]) {
            QVX_LOGE("resource create func of type {} is empty", static_cast<int>(type));
            return nullptr;
        }
        slot = creators_[type]();
    }
    return slot;
}

std::shared_ptr<BaseClientResource> ClientResourceManager::FindClientResource(int pid, ResourceType type) {
    if (!ValidType(type)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(pid);
    return it == clients_.end() ? nullptr : it->second.slots[type];
}

int ClientResourceManager::ClearClientResource(int pid) {
    Slots dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = clients_.find(pid);
        if (it == clients_.end()) return 0;
        dropped = std::move(it->second.slots);
        clients_.erase(it);
    }
    Drop(dropped);
    return 0;
}

int ClientResourceManager::ClearClientResource(int pid, uint64_t watch) {
    std::vector<std::shared_ptr<BaseClientResource>> dropped = DetachClientResource(pid, watch);
    DropResources(dropped);
    return 0;
}

std::vector<std::shared_ptr<BaseClientResource>> ClientResourceManager::DetachClientResource(int pid,
                                                                                            uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t& cleared = cleared_[pid];
    if (watch > cleared) cleared = watch;
    auto it = clients_.find(pid);
    if (it == clients_.end() || it->second.watch > watch) return {};
    std::vector<std::shared_ptr<BaseClientResource>> detached(std::make_move_iterator(it->second.slots.begin()),
                                                              std::make_move_iterator(it->second.slots.end()));
    clients_.erase(it);
    return detached;
}

std::vector<std::shared_ptr<BaseClientResource>> ClientResourceManager::DetachAllClientResources() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<BaseClientResource>> detached;
    for (auto& entry : clients_) {
        for (auto& slot : entry.second.slots) detached.push_back(std::move(slot));
    }
    clients_.clear();
    return detached;
}

void ClientResourceManager::DropResources(std::vector<std::shared_ptr<BaseClientResource>>& resources) {
    // Outside the lock, in type order. Each resource gives back what it
    // holds while it is still held here, so that what it gave out can still
    // reach it; then it is destroyed.
    for (auto& resource : resources) {
        if (resource) resource->Drop();
    }
    for (auto& resource : resources) resource.reset();
}

void ClientResourceManager::Drop(Slots& dropped) {
    std::vector<std::shared_ptr<BaseClientResource>> resources(std::make_move_iterator(dropped.begin()),
                                                               std::make_move_iterator(dropped.end()));
    DropResources(resources);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
