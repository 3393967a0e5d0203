// Per-client resources of the service (running tasks, codec and ISP
// contexts), made on first use by the creator of their type and dropped
// when the client dies.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVXBaseTask;

enum ResourceType : int {
    kRunningTask = 0,
    kCodecContext = 1,
    kIspContext = 2,
    kResourceTypeMax = 3,
};

class QVX_EXPORT BaseClientResource {
public:
    virtual ~BaseClientResource() = default;
    virtual void Register(QVXBaseTask* task) = 0;
    virtual QVXBaseTask* UnRegister(QVXBaseTask* task) = 0;
    // Gives back what the resource holds for its client, when the client's
    // entry is cleared: called while the resource is still held.
    virtual void Drop() {}
};

class QVX_EXPORT ClientResourceManager {
public:
    using Creator = std::function<std::shared_ptr<BaseClientResource>()>;

    static ClientResourceManager& GetIns();

    void RegisterCreateFunc(ResourceType type, const Creator& creator);
    std::shared_ptr<BaseClientResource> TryGetClientResource(int pid, ResourceType type);
    // The client's resource of that type when it has one, made by nothing:
    // for the steps after a request was taken in, which find what it
    // recorded, and must not make a new entry for a client that died
    // meanwhile and whose entry was cleared.
    std::shared_ptr<BaseClientResource> FindClientResource(int pid, ResourceType type);
    int ClearClientResource(int pid);

    ClientResourceManager(const ClientResourceManager&) = delete;
    ClientResourceManager& operator=(const ClientResourceManager&) = delete;

private:
    ClientResourceManager() = default;

    static constexpr int kSlots = kResourceTypeMax + 1;
    std::mutex mutex_;
    std::unordered_map<int, std::array<std::shared_ptr<BaseClientResource>, kSlots>> clients_;
    std::array<Creator, kSlots> creators_;
};

}  // namespace vantor::qvx
