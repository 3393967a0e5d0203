#include "qvx/utils/msg_pool.h"

#include <algorithm>

#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// The locks of the pools alive, under their own lock, which a fork takes
// first.
struct PoolLocks {
    std::mutex mutex;
    std::vector<std::mutex*> locks;
};

PoolLocks& Pools() {
    static PoolLocks* const pools = new PoolLocks;  // outlives every pool
    return *pools;
}

}  // namespace

void PoolLogExhausted() { QVX_LOGE("no more element can be alloc"); }
void PoolLogDoubleFree() { QVX_LOGE("free list is full, but do double free"); }

void JoinForkLocks(std::mutex* pool_lock) {
    PoolLocks& pools = Pools();
    std::lock_guard<std::mutex> lock(pools.mutex);
    pools.locks.push_back(pool_lock);
}

void LeaveForkLocks(std::mutex* pool_lock) {
    PoolLocks& pools = Pools();
    std::lock_guard<std::mutex> lock(pools.mutex);
    std::erase(pools.locks, pool_lock);
}

// A pool's lock is held only to take or give back an item, never while one
// is made: no pool lock is taken while another is held.
void TakeForForkPools() {
    PoolLocks& pools = Pools();
    // Without the list's lock the list is not read.
    if (!TakeForFork(pools.mutex)) return;
    for (std::mutex* pool_lock : pools.locks) TakeForFork(*pool_lock);
}

void InChildAfterForkPools() {}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
