// Process-wide sets of live handles, so that a stale or foreign pointer is
// refused instead of used.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT QVXTask;

template <typename T>
class QVX_EXPORT Registry {
public:
    static Registry& GetIns();

    bool IsRegistered(T* p);
    void Register(T* p);
    // False, with a warning, when p was not registered.
    bool Unregister(T* p);
    // Runs step(p) under the registry's lock when p is registered, and
    // returns whether it was: an Unregister of p comes wholly before the
    // check or after the step. The step takes no lock that is held while
    // the registry's is taken.
    // A fork takes the lock and lets go of it in the parent and the child
    // (utils/fork_locks.def): a child finds it free.
    std::mutex& ForkLock() { return mutex_; }
    template <typename Step>
    bool IfRegistered(T* p, Step&& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!RegisteredLocked(p)) return false;
        step(p);
        return true;
    }

private:
    friend ProcessStatic<Registry>;
    Registry() = default;
    // Slot of p, or of the empty slot where p would go. Caller holds mutex_.
    size_t Slot(const T* p) const;
    bool RegisteredLocked(const T* p) const;
    void Grow();
    // Register's and Unregister's steps under the lock: whether p went in,
    // or was found and taken out.
    bool Insert(T* p);
    bool Remove(T* p);

    std::mutex mutex_;
    // Open addressing with linear probing over a power-of-two table, empty
    // slots null: a handle costs no node of its own and a look-up no
    // division, as it is checked on every call of the task interface.
    std::vector<T*> slots_;
    size_t count_ = 0;
    // Null has no slot of its own.
    bool has_null_ = false;
};

// The two registries live in the platform core, one per process.
extern template class Registry<QVXTask>;
extern template class Registry<void>;

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
