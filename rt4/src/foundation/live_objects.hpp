// The process-wide table of live objects that handles are looked up in.
//
// Every object a handle may designate enters the table when it is made and
// leaves it when it is destroyed, with its kind and a generation that no
// other object of the process ever has. A handle carries the generation in
// its owner word, above the handle kind; the generation names the table's
// entry, so an exported function finds the handle's entry directly and
// checks it before it reads anything of the object: the handle of a
// destroyed object (also when a new one now lies at its address), one a
// caller made up, or a random one names no live entry and is refused,
// without a byte of its memory read.
//
// What a handle needs lives in the table's entry, not in the object: the
// generation, the handle kinds handed out for the object, the owned handles
// not yet consumed, and the calls that run on the object. A lookup pins its
// entry for the call; an object destroyed meanwhile leaves the table at once
// (no lookup finds it any more) and is freed when the last call on it ends.
// Consuming an owned handle (a destroy, an into function) checks it and
// takes the object out of the table in one step, so of two threads that
// consume one handle at once only one succeeds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace kxrt4::handle {

// The kinds of object that a handle designates, one row each.
#define KXRT4_OBJECT_KINDS(X)                                                                   \
    X(Version) X(Logger) X(InstanceBuilder) X(Instance) X(PreInitBuilder) X(PreInit)           \
    X(KxmHeader) X(Kxm) X(Graph) X(GraphGroup) X(Description) X(Memspace) X(LogicalDevice)     \
    X(Buffer) X(DynamicInfo) X(Node) X(Type) X(Variable) X(ValueBuilder) X(Value)              \
    X(CommandBuilder) X(Command) X(PipelineBuilder) X(Pipeline) X(NmuTask) X(DspTask)

enum class ObjectKind : uint64_t {
#define KXRT4_OBJECT_KIND_ROW(name) name,
    KXRT4_OBJECT_KINDS(KXRT4_OBJECT_KIND_ROW)
#undef KXRT4_OBJECT_KIND_ROW
};

namespace live_objects {

struct Entry;
struct Caller;

// What a lookup asks for: a live object of a kind at an address, of one
// generation (or of any: kAnyGeneration), handed out under one handle kind
// (or under any: kAnyHandleKind).
constexpr uint64_t kAnyGeneration = ~uint64_t{0};  // no handle names it: generations have 61 bits
constexpr uint64_t kAnyHandleKind = 8;              // no handle kind is 8
struct Name {
    uint64_t object;
    ObjectKind kind;
    uint64_t generation;
    uint64_t handle_kind;
};

// Enters the object at that address; its generation, never 0. (An address,
// not a pointer: the object is not made yet.)
uint64_t enter(uint64_t object, ObjectKind kind);
// The object of that generation leaves, as it is destroyed (nothing when it
// left already: a destroy takes it out before freeing it).
void leave(uint64_t generation);

// Pins the named live object for a call: it is not freed until unpin. An
// empty pin when the table holds no such object. A pin writes only to the
// calling thread's own slots, so calls on many threads through one handle
// do not wait for one another. A lent member (see lend) is freed with its
// owner, so its pin holds the owner too, and is empty once the owner left.
// (The rest is read only while `entry` is set: a call's pin is filled in
// place, with no stores beforehand.)
struct Pin {
    Entry* entry;  // null: no such object
    Caller* caller;
    uint64_t object;
    Entry* owner;
    bool inlined;  // made by the inlined lookup
    uint32_t slot;
    uint32_t owner_slot;
};
// Pins into `out` (made in place: a call's pin is not copied about).
inline void pin(const Name& name, Pin& out);
inline void unpin(const Pin& pin);

// Notes a handle of that kind handed out for the live object of that kind,
// address and generation (an owned one counts as not yet consumed); the
// generation, or 0 when no such object lives, so that the handle names none.
// Nothing of the object is read.
enum class Holding {
    JustMade,   // made by this call, known to no other thread yet (its first owned handle)
    Held,       // kept alive by the caller meanwhile
    MaybeGone,  // a holder's note of it: it may be gone
};
uint64_t hand_out(uint64_t object, ObjectKind kind, uint64_t generation, uint64_t handle_kind, Holding holding);
// The first owned handle of an object this call has just made (Holding::JustMade), inlined.
inline uint64_t hand_out_first_owned(uint64_t generation);

// Notes a borrowed handle handed out for a member that the owner (a live
// object of that generation, which no other owner holds) frees with itself:
// a pin on the member from now on also pins the owner. The member's
// generation as hand_out, or 0 also when the owner is itself a lent member.
uint64_t lend(uint64_t member, ObjectKind kind, uint64_t member_generation, uint64_t owner,
              uint64_t owner_generation);

// Consumes a live owned handle of a sole-owner object: the object leaves the
// table and free(object) runs now, or when the last call on it ends. False
// (and nothing done) for any other handle, or when it was consumed already.
bool retire_owned(const Name& name, void (*free)(void*));

// Consumes a live owned handle of a shared object: one owned handle fewer
// is out; the caller then gives its share back. False as above.
bool give_back_owned(const Name& name);

// The last share of a shared object is gone: it leaves the table, and
// free(argument) runs now, or when the last call on it ends.
void retire_shared(uint64_t generation, void (*free)(void*), void* argument);

// Takes the object of a live owned handle out of the table for an into
// function, once the calls on it from other threads have ended. Null (and
// nothing done) for any other handle, when it was consumed already, when a
// call on this thread runs on it, or when the calls do not end within the
// bound (the refusal is logged).
Entry* take_owned(const Name& name);
// The taken object stays out: the caller owns it now.
void keep_taken(Entry* taken);
// The taken object goes back into the table, its handles valid as before.
void restore_taken(Entry* taken);

// For tests: the live objects in the table, and whether a handle of that
// kind was handed out for the live object at the address (an owned one must
// still be out).
uint64_t count();
bool handed_out(uint64_t object, uint64_t handle_kind);
// For tests: the records of threads' calls the table holds (in use or free).
uint64_t callers();

// ---- the table's layout, for the lookup that every call inlines ----

namespace layout {
// A generation: the entry's index, then how often the entry was used, from 1
// (61 bits in all).
constexpr uint32_t kIndexBits = 26;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint32_t kBlockBits = 12;
constexpr uint32_t kBlockEntries = 1u << kBlockBits;
constexpr uint32_t kBlocks = 1u << (kIndexBits - kBlockBits);
constexpr uint64_t kLive = 1;  // an entry's state in the low three bits of its word
constexpr uint64_t kStateMask = 7;
// Slots of one thread: calls nest only as deep as callbacks that call in
// again. Its cache holds free entries for the objects it makes.
constexpr uint32_t kSlots = 16;
constexpr uint32_t kInlineSlots = 4;  // those the inlined lookup takes
constexpr uint32_t kCache = 64;
constexpr int kDestroysFence = 2;  // the order in force: see destroy_fence
}  // namespace layout

struct alignas(64) Entry {
    std::atomic<uint64_t> word{0};  // generation << 3 | state
    std::atomic<uint64_t> object{0};
    // Who pinned it since it was made: null, one caller, or layout::many().
    std::atomic<Caller*> pinners{nullptr};
    // A lent member's owner (0: none), written before the member's borrowed
    // handle is first noted.
    std::atomic<uint64_t> owner_generation{0};
    // Written by the thread that takes it out of the table, read by the one
    // that frees it.
    std::atomic<void (*)(void*)> free{nullptr};
    std::atomic<void*> free_argument{nullptr};
    std::atomic<uint32_t> owned_out{0};  // owned handles not yet consumed
    std::atomic<uint32_t> next_free{0};  // the free list's link: index + 1
    std::atomic<uint8_t> kind{0};
    std::atomic<uint8_t> handed{0};  // the handle kinds handed out, one bit each
};
static_assert(sizeof(Entry) == 64);

struct alignas(64) Caller {
    // The slots in use, a bit each: the record's thread's own.
    std::atomic<uint32_t> taken{0};
    std::atomic<Entry*> slots[layout::kSlots] = {};
    std::atomic<uint32_t> cached{0};
    std::atomic<uint32_t> cache[layout::kCache] = {};
    std::atomic<bool> in_use{false};
    std::atomic<uint32_t> next_free{0};
    // The era of the process that the record's thread took it in (see
    // live_objects.cpp): a child tells its own threads' records from its
    // parent's by it, never by a thread id.
    std::atomic<uint64_t> era{0};
    uint32_t index = 0;
    pthread_mutex_t holder;  // robust: held by the thread the record serves
};

namespace layout {
inline Caller* many() { return reinterpret_cast<Caller*>(alignof(Caller)); }
extern std::atomic<Entry*> g_blocks[kBlocks];
extern std::atomic<int> g_order;
// The order as far as the inlined lookup goes by it: 0 in a forked child
// until the parent's threads' pins are let go there.
extern std::atomic<std::atomic<int>*> g_gate;
// A thread's record. Plain data with no destructor: found in every phase of
// a thread's end.
extern __thread Caller* t_caller;
void pin_slow(const Name& name, Pin& out);
void unpin_slow(const Pin& pin);
// A call's slot is cleared, and its entry's word was no longer live.
void ended_on_changed(Caller& self, Entry* e);

inline bool handed(const Entry& e, uint64_t handle_kind) {
    if (handle_kind == kAnyHandleKind) return true;
    if (handle_kind >= 8 || !(handle_kind & 1)) return false;
    if (handle_kind == 3) return e.owned_out.load(std::memory_order_acquire) > 0;
    // Acquired: a lent member's owner is written before its bit.
    return (e.handed.load(std::memory_order_acquire) >> handle_kind) & 1;
}
}  // namespace layout

// A pin on a free slot of the first few, checked after it is written: the
// entry cannot then be freed and reused under the check. Anything else (a
// lent member, a first call of this thread on the object, a stale handle)
// goes the long way.
__attribute__((always_inline)) inline void pin(const Name& name, Pin& out) {
    using namespace layout;
    const uint64_t generation = name.generation;
    Caller* const self = t_caller;
    if (__builtin_expect((generation >> 61) == 0 && self != nullptr &&
                             g_gate.load(std::memory_order_acquire)->load(std::memory_order_acquire) ==
                                 kDestroysFence,
                         1)) {
        const uint32_t taken = self->taken.load(std::memory_order_relaxed);
        const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(~taken));
        if (__builtin_expect(slot < kInlineSlots, 1)) {
            Entry* const block = g_blocks[(generation & kIndexMask) >> kBlockBits].load(std::memory_order_acquire);
            if (!block) {
                out.entry = nullptr;
                return;
            }
            Entry* const e = block + (generation & (kBlockEntries - 1));
            // The slot is taken before it is written: a signal handler's call
            // meanwhile takes another.
            self->taken.store(taken | 1u << slot, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            self->slots[slot].store(e, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            const uint64_t word = e->word.load(std::memory_order_acquire);
            const Caller* pinners = e->pinners.load(std::memory_order_relaxed);
            if (__builtin_expect(word == (generation << 3 | kLive) && (pinners == self || pinners == many()) &&
                                     e->object.load(std::memory_order_relaxed) == name.object &&
                                     e->kind.load(std::memory_order_relaxed) == static_cast<uint8_t>(name.kind) &&
                                     handed(*e, name.handle_kind) &&
                                     e->owner_generation.load(std::memory_order_relaxed) == 0,
                                 1)) {
                out.caller = self;
                out.object = name.object;
                out.inlined = true;
                out.slot = slot;
                out.entry = e;
                return;
            }
            self->slots[slot].store(nullptr, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            self->taken.store(taken, std::memory_order_relaxed);
        }
    }
    pin_slow(name, out);
}

__attribute__((always_inline)) inline void unpin(const Pin& p) {
    using namespace layout;
    if (__builtin_expect(p.inlined, 1)) {
        Caller& self = *p.caller;
        self.slots[p.slot].store(nullptr, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        self.taken.store(self.taken.load(std::memory_order_relaxed) & ~(1u << p.slot), std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect((p.entry->word.load(std::memory_order_acquire) & kStateMask) == kLive, 1)) return;
        ended_on_changed(*p.caller, p.entry);
        return;
    }
    unpin_slow(p);
}

inline uint64_t hand_out_first_owned(uint64_t generation) {
    using namespace layout;
    if ((generation >> 61) != 0) return 0;
    Entry* const block = g_blocks[(generation & kIndexMask) >> kBlockBits].load(std::memory_order_acquire);
    if (!block) return 0;
    Entry& e = block[generation & (kBlockEntries - 1)];
    // Known to no other thread yet: nothing else changes it meanwhile.
    if (e.word.load(std::memory_order_relaxed) != (generation << 3 | kLive)) return 0;
    e.owned_out.store(1, std::memory_order_release);
    return generation;
}

}  // namespace live_objects
}  // namespace kxrt4::handle
