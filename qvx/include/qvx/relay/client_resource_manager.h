// Per-client resources of the service (running tasks, codec and ISP
// contexts), made on first use by the creator of their type and dropped
// when the client dies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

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
    // The same for a request that the service took in while it watched the
    // client under that watch number (PidfdProcManager; 0 names none): null
    // when the entry of that watch was cleared already (the client died
    // meanwhile), or when the entry is another process's of the same pid.
    std::shared_ptr<BaseClientResource> TryGetClientResource(int pid, ResourceType type, uint64_t watch);
    // The client's resource of that type when it has one, made by nothing:
    // for the steps after a request was taken in, which find what it
    // recorded, and must not make a new entry for a client that died
    // meanwhile and whose entry was cleared.
    std::shared_ptr<BaseClientResource> FindClientResource(int pid, ResourceType type);
    int ClearClientResource(int pid);
    // Clears the entry of the client whose watch ended, unless the entry
    // is of a later watch, and from then on makes none for a request taken
    // in under that watch or an earlier one.
    int ClearClientResource(int pid, uint64_t watch);
    // The same in two steps: the entry goes at once, and what it held is
    // given back by DropResources, which may wait for the client's tasks.
    std::vector<std::shared_ptr<BaseClientResource>> DetachClientResource(int pid, uint64_t watch);
    // Every client's entry, for a service that stops and takes no request
    // in any more; given back by DropResources.
    std::vector<std::shared_ptr<BaseClientResource>> DetachAllClientResources();
    static void DropResources(std::vector<std::shared_ptr<BaseClientResource>>& resources);

    ClientResourceManager(const ClientResourceManager&) = delete;
    ClientResourceManager& operator=(const ClientResourceManager&) = delete;

private:
    friend ProcessStatic<ClientResourceManager>;
    ClientResourceManager() = default;

    static constexpr int kSlots = kResourceTypeMax + 1;
    using Slots = std::array<std::shared_ptr<BaseClientResource>, kSlots>;
    struct Client {
        Slots slots;
        uint64_t watch = 0;  // of the requests that made it; 0 when none was named
    };

    std::shared_ptr<BaseClientResource> SlotLocked(Client& client, ResourceType type);
    // Drops the resources outside the lock, in type order.
    static void Drop(Slots& dropped);

    std::mutex mutex_;
    std::unordered_map<int, Client> clients_;
    // The last watch of each pid whose entry was cleared, until an entry of
    // a later watch of that pid is made.
    std::unordered_map<int, uint64_t> cleared_;
    std::array<Creator, kSlots> creators_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
