// Process-wide sets of live handles, so that a stale or foreign pointer is
// refused instead of used.
#pragma once

#include <mutex>
#include <unordered_set>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT QVXTask;

template <typename T>
class QVX_EXPORT Registry {
public:
    static Registry& GetIns();

    bool IsRegistered(T* p);
    void Register(T* p);
    // False, with a warning, when p was not registered.
    bool Unregister(T* p);

private:
    Registry() = default;
    std::mutex mutex_;
    std::unordered_set<T*> set_;
};

// The two registries live in the platform core, one per process.
extern template class Registry<QVXTask>;
extern template class Registry<void>;

}  // namespace vantor::qvx
