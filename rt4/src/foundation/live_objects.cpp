#include "live_objects.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "kxrt4/kxrt4_status.h"
#include "log.hpp"
#include "os.hpp"
#include "panic.hpp"

// How the table is read without a lock and without a write that other
// threads see:
//
// - Entries are never given back to the system: an entry that left is
//   reused for a later object. A lookup may therefore read an entry that
//   left, or was reused, meanwhile, and reads only atomics of it; every
//   answer is checked against the entry's state and generation.
// - A shard's map is a bucket array of chains through the entries. A
//   writer (under the shard's mutex) makes its sequence number odd while it
//   changes a chain; a lookup that saw it change looks again, and after a
//   few tries takes the mutex itself. Bucket arrays outgrown stay allocated
//   (readers may still walk them): together they hold less than the one in
//   use.
// - A call pins its entry by writing it into one of its own thread's slots,
//   then checks that the entry is still the live object it wants. An entry
//   that leaves is freed (with its object) by whoever finds no slot naming
//   it: the thread that took it out, or the last call that unpins it. Each
//   side writes before it reads the other's (all sequentially consistent),
//   so one of them always sees the other.
namespace kxrt4::handle::live_objects {

// An entry's state.
constexpr uint32_t kFree = 0;      // in its shard's pool
constexpr uint32_t kLive = 1;      // in the table: its object lives
constexpr uint32_t kRetired = 2;   // out of the table: freed once no call pins it
constexpr uint32_t kTaken = 4;     // out for an into function, which keeps the entry
constexpr uint32_t kClaimed = 8;   // being freed by one thread

struct Shard;

struct Entry {
    std::atomic<uint64_t> object{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint32_t> state{kFree};
    std::atomic<ObjectKind> kind{ObjectKind::Version};
    std::atomic<uint8_t> handed{0};      // the handle kinds handed out, one bit each
    std::atomic<uint32_t> owned_out{0};  // owned handles not yet consumed
    std::atomic<Entry*> next{nullptr};   // the bucket's chain
    // The owner that frees a lent member with itself (0: none), written
    // before the member's borrowed handle is first noted.
    std::atomic<uint64_t> owner_object{0};
    std::atomic<uint64_t> owner_generation{0};
    // Under the shard's mutex, or written before the entry leaves and read
    // by the thread that claims it.
    Shard* shard = nullptr;
    Entry* pool_next = nullptr;
    void (*free)(void*) = nullptr;
    void* free_argument = nullptr;
};

// A shard's bucket array (outside the unnamed namespace: the shard, which
// the header names, holds it).
inline uint64_t mix(uint64_t address) { return (address >> 4) * 0x9E3779B97F4A7C15ull; }

struct Buckets {
    explicit Buckets(uint64_t count) : mask(count - 1), heads(new std::atomic<Entry*>[count]) {
        for (uint64_t i = 0; i < count; ++i) heads[i].store(nullptr, std::memory_order_relaxed);
    }
    std::atomic<Entry*>& at(uint64_t address) { return heads[(mix(address) >> 20) & mask]; }
    const uint64_t mask;
    std::unique_ptr<std::atomic<Entry*>[]> heads;
    // The array this one outgrew, kept (a lookup may still walk it) and
    // named here, so that it stays reachable.
    std::unique_ptr<Buckets> outgrown;
};

namespace {

constexpr uint64_t kOwned = KXRT4_HANDLE_KIND_OWNED;
constexpr uint64_t kBorrowed = KXRT4_HANDLE_KIND_BORROWED;
constexpr uint32_t kShards = 64;
constexpr uint32_t kFirstBuckets = 64;
constexpr uint32_t kEntriesABlock = 256;
// Optimistic looks before a lookup takes the shard's mutex.
constexpr int kLooks = 4;
// A chain longer than this was changed under the walk (a cycle through
// reused entries): look again.
constexpr uint32_t kLongestWalk = 1u << 16;
// How long an into function waits for the calls on its builder from other
// threads (a getter takes microseconds) before it refuses.
constexpr uint64_t kTakeBoundNs = 10'000'000'000;
constexpr uint64_t kTakeSleepNs = 100'000'000;

}  // namespace

struct alignas(64) Shard {
    std::mutex mutex;
    std::atomic<uint64_t> sequence{0};  // odd while a writer changes a chain
    std::atomic<Buckets*> buckets{new Buckets(kFirstBuckets)};
    std::atomic<uint64_t> count{0};
    Entry* pool = nullptr;
    // Bumped as a call on a taken object ends; the into function waits on it.
    std::atomic<uint32_t> released{0};
};

namespace {

// ---- the calling thread's pins ----

// The slots of one thread (a record is reused once its thread ended). Calls
// nest only as deep as callbacks that call in again.
struct alignas(64) PinRecord {
    static constexpr uint32_t kSlots = 16;
    std::atomic<Entry*> slots[kSlots] = {};
    std::atomic<bool> in_use{true};
    PinRecord* next = nullptr;  // set once, before the record is published
    uint32_t top = 0;           // the owning thread's: slots at and past it are empty
};

std::atomic<PinRecord*> g_records{nullptr};

PinRecord* take_record() {
    for (PinRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        bool used = false;
        if (!r->in_use.load(std::memory_order_relaxed) &&
            r->in_use.compare_exchange_strong(used, true, std::memory_order_acquire))
            return r;
    }
    auto* r = new PinRecord();
    r->next = g_records.load(std::memory_order_relaxed);
    while (!g_records.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return r;
}

thread_local PinRecord* t_record = nullptr;

// Gives the thread's record back as the thread ends. A call from a later
// destructor of the ending thread takes a record of its own, never given
// back, rather than use one that another thread may have taken meanwhile.
struct RecordRelease {
    PinRecord* record = nullptr;
    ~RecordRelease() {
        if (!record) return;
        t_record = nullptr;
        record->in_use.store(false, std::memory_order_release);
    }
};

thread_local RecordRelease t_release;

PinRecord& my_record() {
    if (!t_record) {
        t_record = take_record();
        t_release.record = t_record;
    }
    return *t_record;
}

// Whether any thread's slot names the entry.
bool pinned(const Entry* entry) {
    for (PinRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next)
        for (const auto& slot : r->slots)
            if (slot.load(std::memory_order_seq_cst) == entry) return true;
    return false;
}

bool pinned_by_me(const Entry* entry) {
    const PinRecord& mine = my_record();
    for (uint32_t i = 0; i < mine.top; ++i)
        if (mine.slots[i].load(std::memory_order_relaxed) == entry) return true;
    return false;
}

uint32_t announce(Entry* entry) {
    PinRecord& mine = my_record();
    uint32_t slot = 0;
    while (slot < mine.top && mine.slots[slot].load(std::memory_order_relaxed)) ++slot;
    if (slot == PinRecord::kSlots) fatal_stop("more handle lookups nested on one thread than the runtime allows");
    mine.slots[slot].store(entry, std::memory_order_seq_cst);
    if (slot == mine.top) ++mine.top;
    return slot;
}

void withdraw(uint32_t slot) {
    PinRecord& mine = my_record();
    mine.slots[slot].store(nullptr, std::memory_order_seq_cst);
    while (mine.top > 0 && !mine.slots[mine.top - 1].load(std::memory_order_relaxed)) --mine.top;
}

// ---- the table ----

class Table {
public:
    Table() {
        // A fork while another thread changes a shard would leave the child
        // that shard's mutex locked for good: the fork waits for it.
        ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    }

    Shard& ShardOf(uint64_t address) { return shards_[mix(address) >> 58]; }
    uint64_t NextGeneration() {
        const uint64_t generation = next_generation_.fetch_add(1, std::memory_order_relaxed);
        // 61 bits: at a billion objects a second, some seventy years.
        if (generation >> 61) fatal_stop("the objects' generations are used up");
        return generation;
    }
    std::array<Shard, kShards>& shards() { return shards_; }

    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

private:
    std::array<Shard, kShards> shards_;
    std::atomic<uint64_t> next_generation_{1};
};

Table& table() {
    static Table* instance = new Table();  // outlives every static object that leaves it
    return *instance;
}

void Table::BeforeFork() {
    for (Shard& shard : table().shards()) shard.mutex.lock();
}

void Table::AfterForkInParent() {
    auto& shards = table().shards();
    for (auto shard = shards.rbegin(); shard != shards.rend(); ++shard) shard->mutex.unlock();
}

// The child runs the forking thread alone: the calls of the parent's other
// threads never end here, so their pins go. An object that another thread
// was freeing or taking stays out of the table (the child leaks it).
void Table::AfterForkInChild() {
    for (PinRecord* r = g_records.load(std::memory_order_relaxed); r; r = r->next) {
        if (r == t_record) continue;
        for (auto& slot : r->slots) slot.store(nullptr, std::memory_order_relaxed);
        r->top = 0;
        r->in_use.store(false, std::memory_order_relaxed);
    }
    for (Shard& shard : table().shards()) {
        shard.released.store(0, std::memory_order_relaxed);
        shard.mutex.unlock();
    }
}

// ---- writers, under the shard's mutex ----

// A change of the shard's chains, which lookups meanwhile see as such.
class Change {
public:
    explicit Change(Shard& shard) : shard_(shard) {
        shard_.sequence.store(shard_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~Change() { shard_.sequence.store(shard_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    Shard& shard_;
};

Entry* find_locked(Shard& shard, uint64_t object) {
    Entry* e = shard.buckets.load(std::memory_order_relaxed)->at(object).load(std::memory_order_relaxed);
    while (e && e->object.load(std::memory_order_relaxed) != object) e = e->next.load(std::memory_order_relaxed);
    return e;
}

void grow(Shard& shard) {
    Buckets* old = shard.buckets.load(std::memory_order_relaxed);
    auto* grown = new Buckets(2 * (old->mask + 1));
    grown->outgrown.reset(old);
    for (uint64_t i = 0; i <= old->mask; ++i) {
        for (Entry* e = old->heads[i].load(std::memory_order_relaxed); e;) {
            Entry* next = e->next.load(std::memory_order_relaxed);
            std::atomic<Entry*>& head = grown->at(e->object.load(std::memory_order_relaxed));
            e->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
            head.store(e, std::memory_order_relaxed);
            e = next;
        }
    }
    shard.buckets.store(grown, std::memory_order_release);
}

void link(Shard& shard, Entry* entry) {
    Change change(shard);
    std::atomic<Entry*>& head = shard.buckets.load(std::memory_order_relaxed)->at(entry->object.load(std::memory_order_relaxed));
    entry->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    head.store(entry, std::memory_order_release);
    const uint64_t count = shard.count.load(std::memory_order_relaxed) + 1;
    shard.count.store(count, std::memory_order_relaxed);
    if (count > shard.buckets.load(std::memory_order_relaxed)->mask + 1) grow(shard);
}

void unlink(Shard& shard, Entry* entry) {
    Change change(shard);
    std::atomic<Entry*>* at = &shard.buckets.load(std::memory_order_relaxed)->at(entry->object.load(std::memory_order_relaxed));
    while (at->load(std::memory_order_relaxed) != entry) at = &at->load(std::memory_order_relaxed)->next;
    at->store(entry->next.load(std::memory_order_relaxed), std::memory_order_release);
    shard.count.store(shard.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

Entry* new_entry(Shard& shard) {
    if (!shard.pool) {
        // Never given back: a lookup may read an entry at any time.
        auto* block = new Entry[kEntriesABlock];
        for (uint32_t i = 0; i < kEntriesABlock; ++i) {
            block[i].shard = &shard;
            block[i].pool_next = shard.pool;
            shard.pool = &block[i];
        }
    }
    Entry* e = shard.pool;
    shard.pool = e->pool_next;
    return e;
}

// Takes the live entry out of the table: no lookup finds it from now on.
void retire_locked(Shard& shard, Entry* entry, void (*free)(void*), void* argument, uint32_t state) {
    unlink(shard, entry);
    entry->free = free;
    entry->free_argument = argument;
    entry->state.store(state, std::memory_order_seq_cst);
}

// An entry out of the table that no slot names any more is freed, with its
// object, by the one thread that claims it.
void reclaim(Entry* entry) {
    if (pinned(entry)) return;  // the last of those calls frees it
    uint32_t state = entry->state.load(std::memory_order_seq_cst);
    if (state != kRetired) return;
    if (!entry->state.compare_exchange_strong(state, kRetired | kClaimed, std::memory_order_acq_rel)) return;
    void (*free)(void*) = entry->free;
    void* argument = entry->free_argument;
    {
        Shard& shard = *entry->shard;
        std::lock_guard lock(shard.mutex);
        entry->state.store(kFree, std::memory_order_relaxed);
        entry->pool_next = shard.pool;
        shard.pool = entry;
    }
    if (free) free(argument);
}

// ---- lookups ----

// The entry of the object at the address by one look at the shard without
// its mutex; false when a writer changed the shard meanwhile.
bool look_up(Shard& shard, uint64_t object, Entry*& found) {
    const uint64_t before = shard.sequence.load(std::memory_order_acquire);
    if (before & 1) return false;
    Entry* e = shard.buckets.load(std::memory_order_acquire)->at(object).load(std::memory_order_acquire);
    uint32_t walked = 0;
    while (e && e->object.load(std::memory_order_relaxed) != object && ++walked < kLongestWalk)
        e = e->next.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (shard.sequence.load(std::memory_order_relaxed) != before || walked == kLongestWalk) return false;
    found = e;
    return true;
}

bool handed(const Entry& e, uint64_t handle_kind) {
    if (handle_kind == kAnyHandleKind) return true;
    if (handle_kind >= 8) return false;
    if (handle_kind == kOwned) return e.owned_out.load(std::memory_order_acquire) > 0;
    // Acquired: a lent member's owner is written before its bit.
    return (e.handed.load(std::memory_order_acquire) >> handle_kind) & 1;
}

bool matches(const Entry& e, const Name& name) {
    return e.kind.load(std::memory_order_relaxed) == name.kind &&
           (name.generation == kAnyGeneration || e.generation.load(std::memory_order_relaxed) == name.generation) &&
           handed(e, name.handle_kind);
}

// A pin on the live object at the address, checked after it is announced:
// the entry then cannot be freed and reused under the check.
Pin pin_live(uint64_t object) {
    if (object == 0) return {};
    Shard& shard = table().ShardOf(object);
    for (int look = 0; look < kLooks; ++look) {
        Entry* e = nullptr;
        if (!look_up(shard, object, e)) continue;
        if (!e) return {};
        const uint32_t slot = announce(e);
        const uint32_t state = e->state.load(std::memory_order_seq_cst);
        if (state == kLive && e->object.load(std::memory_order_relaxed) == object) return {e, slot};
        // It left (or was reused) since the look: look again for a newer one.
        withdraw(slot);
        if (state & kRetired) reclaim(e);
    }
    // The shard keeps changing: announced under its mutex, the entry found
    // cannot leave before the pin is seen.
    std::lock_guard lock(shard.mutex);
    Entry* e = find_locked(shard, object);
    if (!e) return {};
    return {e, announce(e)};
}

void end_pin(const Pin& p) {
    Entry* e = p.entry;
    withdraw(p.slot);
    const uint32_t state = e->state.load(std::memory_order_seq_cst);
    if (state & kTaken) {
        Shard& shard = *e->shard;
        shard.released.fetch_add(1, std::memory_order_release);
        kxrt4_os::sync::wake_all(shard.released);
    } else if (state & kRetired) {
        reclaim(e);
    }
}

}  // namespace

uint64_t enter(uint64_t object, ObjectKind kind) {
    Shard& shard = table().ShardOf(object);
    const uint64_t generation = table().NextGeneration();
    Entry* displaced = nullptr;
    {
        std::lock_guard lock(shard.mutex);
        // An object that left without its destructor: its entry goes.
        if (Entry* e = find_locked(shard, object)) {
            retire_locked(shard, e, nullptr, nullptr, kRetired);
            displaced = e;
        }
        Entry* e = new_entry(shard);
        e->object.store(object, std::memory_order_relaxed);
        e->generation.store(generation, std::memory_order_relaxed);
        e->kind.store(kind, std::memory_order_relaxed);
        e->handed.store(0, std::memory_order_relaxed);
        e->owned_out.store(0, std::memory_order_relaxed);
        e->owner_object.store(0, std::memory_order_relaxed);
        e->owner_generation.store(0, std::memory_order_relaxed);
        e->free = nullptr;
        e->free_argument = nullptr;
        e->state.store(kLive, std::memory_order_release);
        link(shard, e);
    }
    if (displaced) reclaim(displaced);
    return generation;
}

void leave(uint64_t object, uint64_t generation) {
    Shard& shard = table().ShardOf(object);
    Entry* e = nullptr;
    {
        std::lock_guard lock(shard.mutex);
        e = find_locked(shard, object);
        if (!e || e->generation.load(std::memory_order_relaxed) != generation) return;
        retire_locked(shard, e, nullptr, nullptr, kRetired);
    }
    reclaim(e);
}

Pin pin(const Name& name) {
    Pin p = pin_live(name.object);
    if (!p.entry) return {};
    if (!matches(*p.entry, name)) {
        end_pin(p);
        return {};
    }
    const uint64_t owner = p.entry->owner_object.load(std::memory_order_acquire);
    if (owner == 0) return p;
    // The member was live when pinned, so its owner was; the owner found
    // live now holds both until unpin. An owner gone (or another at its
    // address) means the member is gone too: none of it is read.
    const Pin o = pin_live(owner);
    if (!o.entry || o.entry->generation.load(std::memory_order_relaxed) !=
                        p.entry->owner_generation.load(std::memory_order_relaxed)) {
        if (o.entry) end_pin(o);
        end_pin(p);
        return {};
    }
    p.owner = o.entry;
    p.owner_slot = o.slot;
    return p;
}

void unpin(const Pin& p) {
    // The member's pin ends first: the owner's end may free both.
    end_pin(p);
    if (p.owner) end_pin(Pin{p.owner, p.owner_slot});
}

uint64_t hand_out(uint64_t object, ObjectKind kind, uint64_t handle_kind) {
    if (handle_kind >= 8) return 0;
    const Pin p = pin_live(object);
    if (!p.entry) return 0;
    Entry& e = *p.entry;
    uint64_t generation = 0;
    if (e.kind.load(std::memory_order_relaxed) == kind) {
        generation = e.generation.load(std::memory_order_relaxed);
        if (handle_kind == kOwned) {
            e.owned_out.fetch_add(1, std::memory_order_relaxed);
        } else {
            // Looked at first: a getter that hands out one child's handle on
            // many threads writes it once.
            const auto bit = static_cast<uint8_t>(1u << handle_kind);
            if (!(e.handed.load(std::memory_order_relaxed) & bit)) e.handed.fetch_or(bit, std::memory_order_relaxed);
        }
    }
    end_pin(p);
    return generation;
}

uint64_t lend(uint64_t member, ObjectKind kind, uint64_t owner, uint64_t owner_generation) {
    const Pin o = pin_live(owner);
    if (!o.entry) return 0;
    const bool owner_lives = o.entry->generation.load(std::memory_order_relaxed) == owner_generation &&
                             o.entry->owner_object.load(std::memory_order_acquire) == 0;
    end_pin(o);
    // Owners are held by their own pins: a pin holds one owner, not a chain.
    if (!owner_lives) return 0;
    const Pin p = pin_live(member);
    if (!p.entry) return 0;
    Entry& e = *p.entry;
    uint64_t generation = 0;
    if (e.kind.load(std::memory_order_relaxed) == kind) {
        uint64_t expected = 0;
        if (e.owner_object.load(std::memory_order_relaxed) == 0) {
            e.owner_generation.store(owner_generation, std::memory_order_relaxed);
            e.owner_object.compare_exchange_strong(expected, owner, std::memory_order_release);
        }
        if (e.owner_object.load(std::memory_order_relaxed) != owner ||
            e.owner_generation.load(std::memory_order_relaxed) != owner_generation)
            fatal_stop("a lent member was lent by another owner");
        generation = e.generation.load(std::memory_order_relaxed);
        const auto bit = static_cast<uint8_t>(1u << kBorrowed);
        if (!(e.handed.load(std::memory_order_relaxed) & bit)) e.handed.fetch_or(bit, std::memory_order_release);
    }
    end_pin(p);
    return generation;
}

bool retire_owned(const Name& name, void (*free)(void*)) {
    if (name.handle_kind != kOwned || name.object == 0) return false;
    Shard& shard = table().ShardOf(name.object);
    Entry* e = nullptr;
    {
        std::lock_guard lock(shard.mutex);
        e = find_locked(shard, name.object);
        if (!e || !matches(*e, name)) return false;
        retire_locked(shard, e, free, reinterpret_cast<void*>(name.object), kRetired);
    }
    reclaim(e);
    return true;
}

bool give_back_owned(const Name& name) {
    if (name.handle_kind != kOwned || name.object == 0) return false;
    Shard& shard = table().ShardOf(name.object);
    std::lock_guard lock(shard.mutex);
    Entry* e = find_locked(shard, name.object);
    if (!e || !matches(*e, name)) return false;
    e->owned_out.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

void retire_shared(uint64_t object, uint64_t generation, void (*free)(void*), void* argument) {
    Shard& shard = table().ShardOf(object);
    Entry* e = nullptr;
    {
        std::lock_guard lock(shard.mutex);
        e = find_locked(shard, object);
        if (e && e->generation.load(std::memory_order_relaxed) == generation) {
            retire_locked(shard, e, free, argument, kRetired);
        } else {
            e = nullptr;
        }
    }
    if (e) {
        reclaim(e);
    } else {
        free(argument);
    }
}

Entry* take_owned(const Name& name) {
    if (name.handle_kind != kOwned || name.object == 0) return nullptr;
    Shard& shard = table().ShardOf(name.object);
    Entry* e = nullptr;
    {
        std::lock_guard lock(shard.mutex);
        e = find_locked(shard, name.object);
        if (!e || !matches(*e, name)) return nullptr;
        // A call of this very thread runs on it (a callback consuming it):
        // waiting would never end.
        if (pinned_by_me(e)) return nullptr;
        retire_locked(shard, e, nullptr, nullptr, kRetired | kTaken);
    }
    const uint64_t deadline = kxrt4_os::time::monotonic_raw_ns() + kTakeBoundNs;
    for (;;) {
        const uint32_t seen = shard.released.load(std::memory_order_acquire);
        if (!pinned(e)) return e;
        const uint64_t now = kxrt4_os::time::monotonic_raw_ns();
        if (now >= deadline) {
            restore_taken(e);
            KXRT4_LOG_ERROR("kxrt4_handle", "A builder stays in use by another thread's call for more than {} s: "
                            "it is not consumed", kTakeBoundNs / 1'000'000'000);
            return nullptr;
        }
        kxrt4_os::sync::wait_while_equal(shard.released, seen, std::min(deadline - now, kTakeSleepNs));
    }
}

void keep_taken(Entry* taken) {
    Shard& shard = *taken->shard;
    std::lock_guard lock(shard.mutex);
    taken->state.store(kFree, std::memory_order_release);
    taken->pool_next = shard.pool;
    shard.pool = taken;
}

void restore_taken(Entry* taken) {
    Shard& shard = *taken->shard;
    std::lock_guard lock(shard.mutex);
    // Nothing else can have entered at the address: the object still lives there.
    if (find_locked(shard, taken->object.load(std::memory_order_relaxed)))
        fatal_stop("an object entered the table at the address of a taken one");
    taken->state.store(kLive, std::memory_order_seq_cst);
    link(shard, taken);
}

uint64_t count() {
    uint64_t n = 0;
    for (Shard& shard : table().shards()) n += shard.count.load(std::memory_order_relaxed);
    return n;
}

bool handed_out(uint64_t object, uint64_t handle_kind) {
    const Pin p = pin_live(object);
    if (!p.entry) return false;
    const bool out = handed(*p.entry, handle_kind);
    end_pin(p);
    return out;
}

void lock_shards() { Table::BeforeFork(); }
void unlock_shards() { Table::AfterForkInParent(); }

}  // namespace kxrt4::handle::live_objects
