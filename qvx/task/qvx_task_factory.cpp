/*
 * Maps integer task ids to functions that create tasks. Register fills the table under the mutex,
 * and creation and queries go through Find, which reads ids below kDirectIds from atomic slots and
 * takes the lock for the rest. No code here changes or removes an entry once stored, so Find's
 * pointer outlives the lock.
 */
#include "qvx/task/qvx_task_factory.h"

#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

QVXTaskFactory& QVXTaskFactory::GetIns() {
    static ProcessStatic<QVXTaskFactory> instance;
    return instance.Get();
}

void QVXTaskFactory::Register(int id, Creator creator, const char* name) {
    std::string new_name = name != nullptr ? name : "";
    std::lock_guard<std::mutex> lock(mutex_);
    const bool direct = id >= 0 && id < kDirectIds;
    const Entry* known = nullptr;
    if (direct) {
        known = direct_[id].load(std::memory_order_relaxed);
    } else if (auto it = others_.find(id); it != others_.end()) {
        known = it->second;
    }
    // The first registration wins: a repeat under the same name is dropped silently, under another
    // name with a log line.
    if (known != nullptr) {
        if (known->name != new_name) {
            QVX_LOGE("id {} is registered repeatly, cur task {}, last task {}", id, new_name, known->name);
        }
        return;
    }
    // Each entry has its own allocation, so growth of entries_ leaves the pointers already handed
    // out valid.
    entries_.push_back(std::make_unique<Entry>(Entry{std::move(creator), std::move(new_name)}));
    const Entry* entry = entries_.back().get();
    if (direct) {
        // Whole before it is seen: a reader takes it without the lock.
        direct_[id].store(entry, std::memory_order_release);
    } else {
        others_.emplace(id, entry);
    }
}

const QVXTaskFactory::Entry* QVXTaskFactory::Find(int id) {
    if (id >= 0 && id < kDirectIds) return direct_[id].load(std::memory_order_acquire);
    // Also makes a late registration from another library safe.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = others_.find(id);
    return it == others_.end() ? nullptr : it->second;
}

QVXBaseTask* QVXTaskFactory::Create(int id) {
    const Entry* entry = Find(id);
    if (entry == nullptr || !entry->creator) {
        QVX_LOGE("task type {} has not been registered", id);
        return nullptr;
    }
    // Runs with mutex_ free, so a creator may itself use the factory.
    return entry->creator();
}

QVXBaseTask* QVXTaskFactory::CreateIfRegistered(int id) {
    const Entry* entry = Find(id);
    return entry == nullptr || !entry->creator ? nullptr : entry->creator();
}

// True even for an entry with an empty creator, for which Create returns null.
bool QVXTaskFactory::IsRegistered(int id) { return Find(id) != nullptr; }

QVXTaskGenFuncRegistry::QVXTaskGenFuncRegistry(int id, std::function<QVXBaseTask*()> creator, const char* name) {
    QVXTaskFactory::GetIns().Register(id, std::move(creator), name);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
