// Fixed-capacity object pools. Objects are reset when handed out, never
// when taken back.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "qvx/utils/configuration.h"
#include "qvx/utils/process_static.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/recyclable.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

QVX_EXPORT void PoolLogExhausted();
QVX_EXPORT void PoolLogDoubleFree();
// Every pool's lock is taken by a fork and let go of in the parent and the
// child (utils/fork_locks.def), from its pool's construction to its end.
QVX_EXPORT void JoinForkLocks(std::mutex* pool_lock);
QVX_EXPORT void LeaveForkLocks(std::mutex* pool_lock);

template <typename T>
class MsgPool {
public:
    explicit MsgPool(size_t capacity) : capacity_(capacity) { JoinForkLocks(&mutex_); }
    // Taken once, so that the items' teardown comes after every hand-back
    // to the pool: the exit frees the process-wide pools while threads that
    // gave items back may still run, and nothing else orders the two.
    virtual ~MsgPool() {
        LeaveForkLocks(&mutex_);
        std::lock_guard<std::mutex> lock(mutex_);
    }
    MsgPool(const MsgPool&) = delete;
    MsgPool& operator=(const MsgPool&) = delete;

    // An item reset for use, or null when the pool is exhausted.
    T* Alloc() {
        T* item = nullptr;
        bool make = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                item = free_.back();
                free_.pop_back();
            } else if (all_.size() + making_ < capacity_) {
                ++making_;
                make = true;
            }
        }
        // Made outside the lock, which a fork takes: an item's constructor
        // may log, or take the locks of other libraries.
        if (make) item = Make();
        if (item == nullptr) {
            PoolLogExhausted();
            return nullptr;
        }
        item->Reset();
        return item;
    }

    void Recycle(T* item) {
        if (item == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (free_.size() < all_.size()) {
                free_.push_back(item);
                return;
            }
        }
        PoolLogDoubleFree();
    }

    size_t Capacity() const { return capacity_; }
    // The items handed out and not taken back yet.
    size_t InUse() {
        std::lock_guard<std::mutex> lock(mutex_);
        return all_.size() - free_.size();
    }

private:
    // A new item for the place Alloc counted in making_, taken out of the
    // count again whatever happens.
    T* Make() {
        struct Made {
            MsgPool& pool;
            ~Made() {
                std::lock_guard<std::mutex> lock(pool.mutex_);
                --pool.making_;
            }
        } made{*this};
        auto created = std::make_unique<T>();
        if constexpr (std::is_base_of_v<Recyclable, T>) {
            created->recycle_func_ = [this](Recyclable* r) { Recycle(static_cast<T*>(r)); };
        }
        T* item = created.get();
        std::lock_guard<std::mutex> lock(mutex_);
        all_.push_back(std::move(created));
        return item;
    }

    std::mutex mutex_;
    size_t capacity_;
    // The items being made outside the lock: a place each.
    size_t making_ = 0;
    std::vector<T*> free_;
    std::vector<std::unique_ptr<T>> all_;
};

// The process-wide pool of one object type; capacity 0 takes the configured
// maximum task number.
template <typename T, size_t N = 0>
class QVX_EXPORT MsgPoolSingle {
public:
    static MsgPool<T>& GetIns() {
        // Each process's own: a forked child's items are never its parent's,
        // whose records in shared memory and conditions its parent's threads
        // still use (its exit leaves them).
        return pools_.Get([] {
            return new MsgPool<T>(N != 0 ? N : static_cast<size_t>(Configuration::GetInstance().max_task_num_));
        });
    }
    static T* Alloc() { return GetIns().Alloc(); }
    static void Recycle(T* item) { GetIns().Recycle(item); }

private:
    // Constant initialised: no guard of a first ask's making.
    static inline constinit PerProcess<MsgPool<T>> pools_{};
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
