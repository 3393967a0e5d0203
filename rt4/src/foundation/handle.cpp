#include "handle.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <unordered_map>

namespace kxrt4::handle {

namespace live_objects {
namespace {

struct Entry {
    ObjectKind kind;
    uint64_t generation;
};

// The table in shards by address, so that calls on several threads seldom
// wait for one another.
class Table {
public:
    uint64_t Enter(uint64_t object, ObjectKind kind) {
        const uint64_t generation = next_generation_.fetch_add(1, std::memory_order_relaxed);
        // 61 bits: at a billion objects a second, some seventy years.
        if (generation >> 61) fatal_stop("the objects' generations are used up");
        Shard& shard = ShardOf(object);
        std::lock_guard lock(shard.mutex);
        shard.entries.insert_or_assign(object, Entry{kind, generation});
        return generation;
    }
    void Leave(uint64_t object) {
        Shard& shard = ShardOf(object);
        std::lock_guard lock(shard.mutex);
        shard.entries.erase(object);
    }
    template <class Match>
    bool Holds(uint64_t object, Match&& match) {
        Shard& shard = ShardOf(object);
        std::lock_guard lock(shard.mutex);
        auto it = shard.entries.find(object);
        return it != shard.entries.end() && match(it->second);
    }
    uint64_t Count() {
        uint64_t n = 0;
        for (Shard& shard : shards_) {
            std::lock_guard lock(shard.mutex);
            n += shard.entries.size();
        }
        return n;
    }

private:
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<uint64_t, Entry> entries;
    };
    Shard& ShardOf(uint64_t address) { return shards_[(address >> 4) * 0x9E3779B97F4A7C15ull >> 58]; }

    std::array<Shard, 64> shards_;
    std::atomic<uint64_t> next_generation_{1};
};

Table& table() {
    static Table* instance = new Table();  // outlives every static object that leaves it
    return *instance;
}

}  // namespace

uint64_t enter(uint64_t object, ObjectKind kind) { return table().Enter(object, kind); }

void leave(uint64_t object) { table().Leave(object); }

bool holds(uint64_t object, ObjectKind kind, uint64_t generation) {
    return table().Holds(object, [&](const Entry& e) { return e.kind == kind && e.generation == generation; });
}

bool holds_any(uint64_t object, uint64_t generation) {
    return table().Holds(object, [&](const Entry& e) { return e.generation == generation; });
}

uint64_t count() { return table().Count(); }

}  // namespace live_objects

void check_aligned(const void* p, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    if (address % alignment == 0) return;
    // A caller's programming error: the process stops whatever the entry point.
    fatal_stop(fmt::format("KXRT4: Caller BUG: misaligned pointer: address must be a multiple of "
                           "{} but is 0x{:x}",
                           alignment, address));
}

const char* empty_text() {
    static const char text[] = "";
    return text;
}

void acquire_strong(ArcHeader* header) {
    const uint64_t old = header->strong.fetch_add(1, std::memory_order_relaxed);
    if (old >= UINT64_MAX / 2) fatal_stop("share count overflow");
}

void release_strong(ArcHeader* header) {
    if (header->strong.fetch_sub(1, std::memory_order_release) != 1) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    header->drop_value(header);
    release_weak(header);
}

void acquire_weak(ArcHeader* header) {
    const uint64_t old = header->weak.fetch_add(1, std::memory_order_relaxed);
    if (old >= UINT64_MAX / 2) fatal_stop("weak count overflow");
}

void release_weak(ArcHeader* header) {
    if (header->weak.fetch_sub(1, std::memory_order_release) != 1) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    header->free_block(header);
}

ArcHeader* upgrade(ArcHeader* header) {
    uint64_t count = header->strong.load(std::memory_order_relaxed);
    while (count != 0) {
        if (count >= UINT64_MAX / 2) fatal_stop("share count overflow");
        if (header->strong.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            return header;
    }
    return nullptr;
}

ShareResult take_share(const Kxrt4ObjectHandle& h) {
    if (h.object == 0) return {KXRT4_STATUS_NULL_OBJECT, nullptr};
    const uint64_t handle_kind = kind(h);
    if (handle_kind != kOwned && handle_kind != kWeakSlot && handle_kind != kStrongSlot)
        fatal_stop("bad arc or weak ref");
    if (!live_objects::holds_any(h.object, generation(h)))
        fatal_stop("bad arc or weak ref: the object of the handle is gone");
    ArcHeader* header = header_of(reinterpret_cast<void*>(h.object));
    if (handle_kind == kWeakSlot) {
        ArcHeader* share = upgrade(header);
        if (!share) fatal_stop("bad arc or weak ref: the object of the weak slot is gone");
        return {KXRT4_STATUS_OK, share};
    }
    acquire_strong(header);
    return {KXRT4_STATUS_OK, header};
}

}  // namespace kxrt4::handle
