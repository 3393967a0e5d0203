#include "qvx/relay/client_resource_manager.h"

#include "qvx/utils/configuration.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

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
    static ClientResourceManager instance;
    return instance;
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
    if (!ValidType(type)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slots = clients_[pid];
    if (!slots[type]) {
        if (!creators_[type]) {
            QVX_LOGE("resource create func of type {} is empty", static_cast<int>(type));
            return nullptr;
        }
        slots[type] = creators_[type]();
    }
    return slots[type];
}

std::shared_ptr<BaseClientResource> ClientResourceManager::FindClientResource(int pid, ResourceType type) {
    if (!ValidType(type)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(pid);
    return it == clients_.end() ? nullptr : it->second[type];
}

int ClientResourceManager::ClearClientResource(int pid) {
    std::array<std::shared_ptr<BaseClientResource>, kSlots> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = clients_.find(pid);
        if (it == clients_.end()) return 0;
        dropped = std::move(it->second);
        clients_.erase(it);
    }
    // Outside the lock. Each resource gives back what it holds while it is
    // still held here, so that what it gave out can still reach it; then
    // it is destroyed.
    for (auto& resource : dropped) {
        if (resource) resource->Drop();
    }
    for (auto& resource : dropped) resource.reset();
    return 0;
}

}  // namespace vantor::qvx
