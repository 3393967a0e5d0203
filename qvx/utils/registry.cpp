#include "qvx/utils/registry.h"

#include <cstdint>

#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

template <typename T>
Registry<T>& Registry<T>::GetIns() {
    static ProcessStatic<Registry> instance;
    return instance.Get();
}

namespace {

constexpr size_t kFirstSlots = 64;

// Handles are aligned heap or stack addresses: the low bits carry little,
// so the address is mixed before the table size cuts it.
size_t HashOf(const void* p) {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
}

}  // namespace

template <typename T>
size_t Registry<T>::Slot(const T* p) const {
    const size_t mask = slots_.size() - 1;
    size_t i = HashOf(p) & mask;
    while (slots_[i] != nullptr && slots_[i] != p) i = (i + 1) & mask;
    return i;
}

template <typename T>
void Registry<T>::Grow() {
    std::vector<T*> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, nullptr);
    for (T* p : old) {
        if (p != nullptr) slots_[Slot(p)] = p;
    }
}

template <typename T>
bool Registry<T>::RegisteredLocked(const T* p) const {
    if (p == nullptr) return has_null_;
    return count_ != 0 && slots_[Slot(p)] == p;
}

template <typename T>
bool Registry<T>::IsRegistered(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return RegisteredLocked(p);
}

template <typename T>
void Registry<T>::Register(T* p) {
    // The warning is made after the lock is let go: a record takes the log
    // library's locks, which a fork takes before or after this one.
    if (!Insert(p)) QVX_LOGW("Element has been registered before");
}

template <typename T>
bool Registry<T>::Insert(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool inserted;
    if (p == nullptr) {
        inserted = !has_null_;
        has_null_ = true;
    } else {
        // At most half full, so that probe runs stay short.
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Slot(p);
        inserted = slots_[i] == nullptr;
        if (inserted) {
            slots_[i] = p;
            ++count_;
        }
    }
    return inserted;
}

template <typename T>
bool Registry<T>::Unregister(T* p) {
    if (Remove(p)) return true;
    QVX_LOGW("Element has not been registered before");
    return false;
}

template <typename T>
bool Registry<T>::Remove(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found;
    if (p == nullptr) {
        found = has_null_;
        has_null_ = false;
    } else {
        found = count_ != 0;
        size_t i = found ? Slot(p) : 0;
        found = found && slots_[i] == p;
        if (found) {
            // Shifts back the entries of the probe run behind the hole, so
            // that every entry stays reachable from its home slot.
            const size_t mask = slots_.size() - 1;
            size_t hole = i;
            for (size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
                size_t home = HashOf(slots_[j]) & mask;
                // The entry may fill the hole unless its home lies cyclically in (hole, j].
                if (((j - home) & mask) >= ((j - hole) & mask)) {
                    slots_[hole] = slots_[j];
                    hole = j;
                }
            }
            slots_[hole] = nullptr;
            --count_;
        }
    }
    return found;
}

template class Registry<QVXTask>;
template class Registry<void>;

// Held across a fork: a child copies them free, never held by a thread of
// its parent's that it does not have (its release would wait for good).
void TakeForForkHandleRegistry() { TakeForFork(Registry<QVXTask>::GetIns().ForkLock()); }
void InChildAfterForkHandleRegistry() {}
void TakeForForkPointerRegistry() { TakeForFork(Registry<void>::GetIns().ForkLock()); }
void InChildAfterForkPointerRegistry() {}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
