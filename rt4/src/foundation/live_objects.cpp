#include "live_objects.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "kxrt4/kxrt4_status.h"
#include "log.hpp"
#include "os.hpp"
#include "panic.hpp"

// How the table is read with no lock and no write that other threads see:
//
// - A generation is the entry's index in its low bits and, above them, how
//   often the entry was used: a handle's generation finds its entry at once,
//   and names no later object of the entry. Entries are never given back to
//   the system, only reused, so a lookup may read an entry that left or was
//   reused meanwhile: it reads only atomics of it and checks every answer
//   against the entry's word (generation and state).
// - A call pins its entry by writing it into one of its thread's slots, then
//   checks that the entry still holds the live object it wants; it ends by
//   clearing the slot. The rare destroy of an object that another thread
//   called pays for the order of the two sides: a process-wide barrier
//   (membarrier), after which it reads the slots. Where the kernel has no
//   such barrier, every call fences instead.
// - So that a destroy reads no slots at all in the common case, each entry
//   notes who has pinned it since it was made: its maker's thread, one
//   other, or many. A thread that pins an entry another noted first says so
//   with one read-modify-write, once, before its pin counts.
// - A thread's slots, with a small cache of free entries, are its caller
//   record, found through a thread-local pointer with no destructor: calls
//   from the last key destructors and after the thread's thread-local
//   objects are gone find it as before. No thread key is taken. The thread
//   holds its record's robust mutex, which the kernel marks when the thread
//   ends, however it ends: the record of an ended thread goes to a new one.
// - A forked child's threads are its own; the parent's others never run
//   there, and their calls never end. Each record carries the era of the
//   process its thread took it in; a child's era, above every era of its
//   forebears, is set at its first look at the table (in the fork handler,
//   or, after a raw fork that ran none, at the first call from whichever
//   thread), kept in a page that the kernel empties in every child. That
//   first look lets the pins of every record of another era go, all but the
//   record of the thread that forked, which only that thread knows and
//   claims for the child's era. The inlined lookup stays off until then, so
//   no pin of the child is taken before it.
namespace kxrt4::handle::live_objects {

namespace {

constexpr uint64_t kOwned = KXRT4_HANDLE_KIND_OWNED;
constexpr uint64_t kBorrowed = KXRT4_HANDLE_KIND_BORROWED;

using namespace layout;
constexpr uint64_t kLastUse = (uint64_t{1} << (61 - kIndexBits)) - 1;

// An entry's state, in the low three bits of its word.
constexpr uint64_t kFree = 0;      // in a free list
// kLive: in the table, its object lives
constexpr uint64_t kRetired = 2;   // out of the table: freed once no call pins it
constexpr uint64_t kTaken = 3;     // out for an into function, which keeps the entry
constexpr uint64_t kClaimed = 4;   // out of the table, one thread's to free

constexpr uint64_t word_of(uint64_t generation, uint64_t state) { return generation << 3 | state; }
constexpr uint64_t generation_of(uint64_t word) { return word >> 3; }
constexpr uint64_t index_of(uint64_t generation) { return generation & kIndexMask; }
constexpr uint64_t use_of(uint64_t generation) { return generation >> kIndexBits; }

constexpr uint32_t kCallerChunk = 64;
constexpr uint32_t kCallerChunks = 1u << 14;

// How long an into function waits for the calls on its builder from other
// threads (a getter takes microseconds) before it refuses.
constexpr uint64_t kTakeBoundNs = 10'000'000'000;
constexpr uint64_t kTakeSleepNs = 100'000'000;

}  // namespace

// ---- process-wide state: plain words, so no lock guards its first use ----

std::atomic<Entry*> layout::g_blocks[kBlocks];
std::atomic<int> layout::g_order{0};  // 0 not known yet, 1 calls fence, 2 destroys fence
std::atomic<std::atomic<int>*> layout::g_gate{&layout::g_order};
__thread Caller* layout::t_caller = nullptr;

namespace {

Caller* const kMany = many();

std::atomic<uint32_t> g_entries{0};          // entries made so far
std::atomic<uint64_t> g_free_entries{0};     // stack head: tag << 32 | index + 1
std::atomic<Caller*> g_caller_chunks[kCallerChunks];
std::atomic<uint32_t> g_callers{0};
std::atomic<uint64_t> g_free_callers{0};
std::atomic<uint32_t> g_released{0};         // bumped as a call on a taken object ends
// A page that the kernel empties in a forked child (also one that no fork
// handler ran in): the process's era (0: not set yet), and the inlined
// lookup's gate (0 until the parent's pins are let go).
struct OwnPage {
    std::atomic<uint64_t> era;
    std::atomic<int> gate;
};
std::atomic<OwnPage*> g_own{nullptr};
// The eras handed out by this process and its forebears: copied into a
// child, so that the child's era is above every era its records carry.
std::atomic<uint64_t> g_eras{0};
// A record's era while another thread lets its pins go as a parent's, and
// once it did.
constexpr uint64_t kLettingGo = ~uint64_t{0};
constexpr uint64_t kLetGo = ~uint64_t{0} - 1;

Entry* entry_at(uint64_t index) {
    Entry* block = g_blocks[index >> kBlockBits].load(std::memory_order_acquire);
    return block ? &block[index & (kBlockEntries - 1)] : nullptr;
}

Caller* caller_at(uint32_t index) {
    Caller* chunk = g_caller_chunks[index / kCallerChunk].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kCallerChunk] : nullptr;
}

// ---- the order of a call's pin and a destroy's look at the slots ----

long membarrier(int command) { return ::syscall(__NR_membarrier, command, 0, 0); }

void after_fork_in_child();

int order_slow() {
    const long supported = membarrier(MEMBARRIER_CMD_QUERY);
    const bool asymmetric = supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                            membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    int expected = 0;
    if (g_order.compare_exchange_strong(expected, asymmetric ? 2 : 1, std::memory_order_acq_rel)) {
        // A child runs the forking thread alone: the calls of the parent's
        // other threads never end there, so their records go.
        ::pthread_atfork(nullptr, nullptr, &after_fork_in_child);
        // The library stays loaded from now on: each thread that called in
        // holds its record's robust mutex, which the kernel finds through
        // the thread for as long as it lives, and the table that holds the
        // records must stay reachable.
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void*>(&g_order), &self) && self.dli_fname)
            ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        const long page = ::sysconf(_SC_PAGESIZE);
        void* word = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (word != MAP_FAILED) {
            if (::madvise(word, static_cast<size_t>(page), MADV_WIPEONFORK) == 0) {
                auto* own = new (word) OwnPage{};
                own->era.store(g_eras.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                own->gate.store(asymmetric ? 2 : 1, std::memory_order_relaxed);
                g_own.store(own, std::memory_order_release);
                g_gate.store(&own->gate, std::memory_order_release);
            } else {
                ::munmap(word, static_cast<size_t>(page));
            }
        }
        return asymmetric ? 2 : 1;
    }
    return expected;
}

inline bool calls_fence() {
    int order = g_order.load(std::memory_order_acquire);
    if (__builtin_expect(order == 0, 0)) order = order_slow();
    return order == 1;
}

// A call's slot written (or cleared) before the entry is read. Where calls
// fence, the slot changes in a sequentially consistent read-modify-write,
// which the entry's sequentially consistent read follows, as a destroy's
// change of the entry precedes its reads of the slots.
inline void write_slot(std::atomic<Entry*>& slot, Entry* e) {
    if (calls_fence()) {
        slot.exchange(e, std::memory_order_seq_cst);
    } else {
        slot.store(e, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

// Before a destroy reads other threads' slots: every slot written before a
// call read the entry is seen, or that call sees the entry's new state.
void destroy_fence() {
    if (calls_fence()) return;
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // Registered for this process, so this holds in a forked child too;
    // should the kernel forget it, register again.
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    fatal_stop("the process-wide memory barrier the handle table relies on failed");
}

// ---- free lists: stacks of indices whose head carries a tag, so that a
// head popped and pushed back meanwhile is told apart ----

template <class Node, Node* (*At)(uint32_t)>
void push_chain(std::atomic<uint64_t>& head, uint32_t first, uint32_t last) {
    uint64_t seen = head.load(std::memory_order_relaxed);
    for (;;) {
        At(last)->next_free.store(static_cast<uint32_t>(seen), std::memory_order_relaxed);
        const uint64_t next = ((seen >> 32) + 1) << 32 | (first + 1);
        if (head.compare_exchange_weak(seen, next, std::memory_order_release, std::memory_order_relaxed)) return;
    }
}

template <class Node, Node* (*At)(uint32_t)>
Node* pop(std::atomic<uint64_t>& head) {
    uint64_t seen = head.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t top = static_cast<uint32_t>(seen);
        if (top == 0) return nullptr;
        Node* node = At(top - 1);
        const uint32_t below = node->next_free.load(std::memory_order_relaxed);
        const uint64_t next = ((seen >> 32) + 1) << 32 | below;
        if (head.compare_exchange_weak(seen, next, std::memory_order_acquire, std::memory_order_acquire))
            return node;
    }
}

// Of an index in a free list, whose block exists.
Entry* entry_by_index(uint32_t index) {
    return &g_blocks[index >> kBlockBits].load(std::memory_order_acquire)[index & (kBlockEntries - 1)];
}
Caller* caller_by_index(uint32_t index) {
    return &g_caller_chunks[index / kCallerChunk].load(std::memory_order_acquire)[index % kCallerChunk];
}

uint32_t index_of_entry(const Entry* e) {
    return static_cast<uint32_t>(index_of(generation_of(e->word.load(std::memory_order_relaxed))));
}

// ---- caller records ----

void init_holder(Caller& c) {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&c.holder, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

void clear_slots(Caller& c) {
    for (auto& slot : c.slots) slot.store(nullptr, std::memory_order_relaxed);
    c.taken.store(0, std::memory_order_relaxed);
}

void give_back_caller(Caller& c) {
    c.in_use.store(false, std::memory_order_relaxed);
    push_chain<Caller, caller_by_index>(g_free_callers, c.index, c.index);
}

// Gives the records of ended threads back; whether it found one.
bool reclaim_ended_callers() {
    bool found = false;
    const uint32_t made = g_callers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        Caller* c = caller_at(i);
        if (!c || c == t_caller || !c->in_use.load(std::memory_order_acquire)) continue;
        const int rc = ::pthread_mutex_trylock(&c->holder);
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(&c->holder);
            // A thread that ended inside a call (a callback that ended it)
            // keeps no pin.
            clear_slots(*c);
            ::pthread_mutex_unlock(&c->holder);
            give_back_caller(*c);
            found = true;
        } else if (rc == 0) {
            // Being taken by a thread right now: it is that thread's.
            ::pthread_mutex_unlock(&c->holder);
        }
    }
    return found;
}

Caller* new_caller() {
    const uint32_t index = g_callers.load(std::memory_order_relaxed);
    if (index / kCallerChunk >= kCallerChunks) fatal_stop("more threads call the runtime at once than it holds");
    std::atomic<Caller*>& chunk = g_caller_chunks[index / kCallerChunk];
    if (!chunk.load(std::memory_order_acquire)) {
        auto* made = new Caller[kCallerChunk];
        const uint32_t first = index / kCallerChunk * kCallerChunk;
        for (uint32_t i = 0; i < kCallerChunk; ++i) {
            made[i].index = first + i;
            init_holder(made[i]);
        }
        Caller* none = nullptr;
        if (!chunk.compare_exchange_strong(none, made, std::memory_order_acq_rel)) delete[] made;
    }
    uint32_t seen = index;
    // Taken one at a time, so a record is counted once it exists.
    if (!g_callers.compare_exchange_strong(seen, index + 1, std::memory_order_acq_rel)) return nullptr;
    return caller_at(index);
}

// The calling thread's record made of the process's era. One that another
// thread is letting go as a parent's (this thread forked, and another made
// the child's first call) is waited for: a short walk of its slots.
void claim(Caller& c, uint64_t era) {
    uint64_t seen = c.era.load(std::memory_order_acquire);
    while (seen != era) {
        if (seen == kLettingGo) {
            ::sched_yield();
            seen = c.era.load(std::memory_order_acquire);
        } else if (c.era.compare_exchange_weak(seen, era, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return;
        }
    }
}

// The pins of the records of other eras go: their threads are the parent's,
// whose calls never end here. Their records stay out of use (their mutexes
// still name those threads), as many as the parent's threads. The caller's
// own record, which only the thread that forked brings in, is the child's.
void let_go_of_parents(uint64_t era) {
    if (Caller* mine = t_caller) mine->era.store(era, std::memory_order_release);
    const uint32_t made = g_callers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        Caller* c = caller_at(i);
        if (!c || !c->in_use.load(std::memory_order_acquire)) continue;
        uint64_t seen = c->era.load(std::memory_order_acquire);
        // (One that a forebear was letting go at the fork is let go here.)
        while (seen != era &&
               !c->era.compare_exchange_weak(seen, kLettingGo, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        if (seen == era) continue;  // a thread of this process took or claimed it
        clear_slots(*c);
        c->era.store(kLetGo, std::memory_order_release);
    }
    g_released.store(0, std::memory_order_relaxed);
}

// The process's era (0 where the kernel has no page emptied on fork). A
// forked child's first look sets it and lets its parent's pins go before
// the inlined lookup is let on.
uint64_t own_era() {
    OwnPage* own = g_own.load(std::memory_order_acquire);
    if (!own) return 0;
    uint64_t era = own->era.load(std::memory_order_acquire);
    if (__builtin_expect(era != 0, 1)) return era;
    const uint64_t mine = g_eras.fetch_add(1, std::memory_order_relaxed) + 1;
    // Once, should two threads (or a call from a signal handler) meet.
    if (!own->era.compare_exchange_strong(era, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return era;
    let_go_of_parents(mine);
    own->gate.store(g_order.load(std::memory_order_relaxed), std::memory_order_release);
    return mine;
}

Caller* adopt_caller(uint64_t era) {
    Caller* c = nullptr;
    while (!c) {
        c = pop<Caller, caller_by_index>(g_free_callers);
        if (!c && !reclaim_ended_callers()) c = new_caller();
    }
    if (::pthread_mutex_lock(&c->holder) == EOWNERDEAD) ::pthread_mutex_consistent(&c->holder);
    // Of this era before it is in use: a child's first look lets it be.
    claim(*c, era);
    c->in_use.store(true, std::memory_order_release);
    t_caller = c;
    return c;
}

Caller* me_slow() {
    calls_fence();  // the table's order, fork handling and era set up before its first use
    const uint64_t era = own_era();
    if (Caller* c = t_caller) {
        claim(*c, era);
        return c;
    }
    return adopt_caller(era);
}

// The calling thread's record, of the process's era.
inline Caller* me() {
    Caller* c = t_caller;
    const OwnPage* own = g_own.load(std::memory_order_acquire);
    if (__builtin_expect(c == nullptr || (own && c->era.load(std::memory_order_relaxed) !=
                                                     own->era.load(std::memory_order_relaxed)),
                         0))
        c = me_slow();
    return c;
}

// ---- slots ----

// The calling thread's own record: its slots in use are noted beside it.
uint32_t announce(Caller& self, Entry* e) {
    const uint32_t taken = self.taken.load(std::memory_order_relaxed);
    const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(~taken));
    if (slot >= kSlots) fatal_stop("more handle lookups nested on one thread than the runtime allows");
    // Taken before it is written: a signal handler's call meanwhile takes another.
    self.taken.store(taken | 1u << slot, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    write_slot(self.slots[slot], e);
    return slot;
}

inline void withdraw(Caller& self, uint32_t slot) {
    write_slot(self.slots[slot], nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    self.taken.store(self.taken.load(std::memory_order_relaxed) & ~(1u << slot), std::memory_order_relaxed);
}

bool holds(const Caller& c, const Entry* e) {
    for (const auto& slot : c.slots)
        if (slot.load(std::memory_order_seq_cst) == e) return true;
    return false;
}

bool held_by_me(const Caller& self, const Entry* e) {
    for (uint32_t taken = self.taken.load(std::memory_order_relaxed); taken; taken &= taken - 1)
        if (self.slots[__builtin_ctz(taken)].load(std::memory_order_relaxed) == e) return true;
    return false;
}

// Whether a call of another thread may pin the entry, which is out of the
// table (its state changed by a sequentially consistent step before).
bool others_pin(const Entry* e, const Caller* self) {
    const Caller* pinners = e->pinners.load(std::memory_order_seq_cst);
    if (pinners == nullptr || pinners == self) return false;
    destroy_fence();
    if (pinners != kMany) return holds(*pinners, e);
    const uint32_t made = g_callers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        const Caller* c = caller_at(i);
        if (c && c != self && holds(*c, e)) return true;
    }
    return false;
}

// ---- entries ----

Entry* refill(Caller& c) {
    // From the shared list, else new ones, a block's worth at a time.
    uint32_t n = c.cached.load(std::memory_order_relaxed);
    while (n < kCache / 2) {
        Entry* e = pop<Entry, entry_by_index>(g_free_entries);
        if (!e) break;
        c.cache[n++].store(index_of_entry(e), std::memory_order_relaxed);
    }
    if (n == 0) {
        const uint32_t first = g_entries.fetch_add(kCache / 2, std::memory_order_relaxed);
        if (first >= (uint64_t{1} << kIndexBits) - kCache) fatal_stop("more live objects than the runtime's table holds");
        for (uint32_t index = first; index < first + kCache / 2; ++index) {
            std::atomic<Entry*>& block = g_blocks[index >> kBlockBits];
            if (!block.load(std::memory_order_acquire)) {
                auto* made = new Entry[kBlockEntries];
                const uint64_t base = index >> kBlockBits << kBlockBits;
                for (uint32_t i = 0; i < kBlockEntries; ++i)
                    made[i].word.store(word_of(base + i, kFree), std::memory_order_relaxed);
                Entry* none = nullptr;
                if (!block.compare_exchange_strong(none, made, std::memory_order_acq_rel)) delete[] made;
            }
            c.cache[n++].store(index, std::memory_order_relaxed);
        }
    }
    c.cached.store(n, std::memory_order_relaxed);
    return nullptr;
}

inline Entry* take_entry(Caller& c) {
    uint32_t n = c.cached.load(std::memory_order_relaxed);
    if (__builtin_expect(n == 0, 0)) {
        refill(c);
        n = c.cached.load(std::memory_order_relaxed);
    }
    // Counted out before it is used: a fork meanwhile loses it, never gives it twice.
    c.cached.store(n - 1, std::memory_order_relaxed);
    return entry_by_index(c.cache[n - 1].load(std::memory_order_relaxed));
}

// The entry of an object that left goes back to the caller's free entries
// (to the shared list when they are many); one used up stays out for good.
void free_entry(Caller& c, Entry* e, uint64_t generation) {
    if (use_of(generation) == kLastUse) return;
    e->word.store(word_of(generation, kFree), std::memory_order_release);
    uint32_t n = c.cached.load(std::memory_order_relaxed);
    if (n == kCache) {
        // Half of them, linked, in one step.
        const uint32_t keep = kCache / 2;
        for (uint32_t i = keep; i + 1 < kCache; ++i)
            entry_by_index(c.cache[i].load(std::memory_order_relaxed))
                ->next_free.store(c.cache[i + 1].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        push_chain<Entry, entry_by_index>(g_free_entries, c.cache[keep].load(std::memory_order_relaxed),
                                          c.cache[kCache - 1].load(std::memory_order_relaxed));
        n = keep;
    }
    c.cache[n].store(static_cast<uint32_t>(index_of(generation)), std::memory_order_relaxed);
    c.cached.store(n + 1, std::memory_order_relaxed);
}


// The object of an entry this thread claimed is freed, and the entry with it.
void finish(Caller& self, Entry* e, uint64_t generation) {
    void (*free)(void*) = e->free.load(std::memory_order_relaxed);
    void* argument = e->free_argument.load(std::memory_order_relaxed);
    free_entry(self, e, generation);
    if (free) free(argument);
}

// An entry out of the table that no slot names any more is freed, with its
// object, by the one thread that claims it.
void reclaim(Caller& self, Entry* e, uint64_t generation) {
    if (held_by_me(self, e) || others_pin(e, &self)) return;  // the last of those calls frees it
    uint64_t expected = word_of(generation, kRetired);
    if (!e->word.compare_exchange_strong(expected, word_of(generation, kClaimed), std::memory_order_seq_cst))
        return;
    finish(self, e, generation);
}

// The live entry of that generation taken out of the table by this thread
// (its word made `claimed` with one step): freed now when no call pins it,
// else by the last call that does.
void leave_claimed(Caller& self, Entry* e, uint64_t generation) {
    const Caller* pinners = e->pinners.load(std::memory_order_seq_cst);
    if ((pinners == nullptr || pinners == &self) && !held_by_me(self, e)) {
        finish(self, e, generation);
        return;
    }
    e->word.store(word_of(generation, kRetired), std::memory_order_seq_cst);
    reclaim(self, e, generation);
}

// The entry a generation names, whatever it holds now (null: none made).
inline Entry* entry_of(uint64_t generation) {
    if (generation >= (uint64_t{1} << 61)) return nullptr;
    return entry_at(index_of(generation));
}

// A call that saw the entry's word change under its pin: a destroy or an
// into function may have seen the pin and wait for its end.
void withdrawn_from_changed(Caller& self, Entry* e, uint64_t generation, uint64_t word) {
    if (generation_of(word) != generation) return;
    const uint64_t state = word & kStateMask;
    if (state == kTaken) {
        g_released.fetch_add(1, std::memory_order_release);
        kxrt4_os::sync::wake_all(g_released);
    } else if (state == kRetired) {
        const Caller* pinners = e->pinners.load(std::memory_order_seq_cst);
        // Only a call that a destroy looks for can be the one it left the
        // entry to.
        if (pinners == &self || pinners == kMany) reclaim(self, e, generation);
    }
}

// Notes this thread among the entry's pinners: one step, once, seen by
// every destroy from then on; false when the entry left meanwhile.
bool join(Caller& self, Entry* e, uint64_t live_word) {
    Caller* seen = e->pinners.load(std::memory_order_relaxed);
    while (seen != &self && seen != kMany &&
           !e->pinners.compare_exchange_weak(seen, seen == nullptr ? &self : kMany, std::memory_order_seq_cst)) {
    }
    return e->word.load(std::memory_order_seq_cst) == live_word;
}

// A pin on the live entry of that generation: its slot written, then the
// entry checked, so that it cannot be freed and reused under the check.
bool pin_generation(Caller& self, Entry* e, uint64_t generation, uint32_t& slot) {
    slot = announce(self, e);
    const uint64_t live = word_of(generation, kLive);
    const uint64_t word = e->word.load(std::memory_order_seq_cst);
    if (__builtin_expect(word == live, 1)) {
        const Caller* pinners = e->pinners.load(std::memory_order_relaxed);
        if (__builtin_expect(pinners == &self || pinners == kMany, 1) || join(self, e, live)) return true;
    }
    withdraw(self, slot);
    withdrawn_from_changed(self, e, generation, e->word.load(std::memory_order_seq_cst));
    return false;
}

void ended(Caller& self, Entry* e, uint64_t word) {
    if ((word & kStateMask) == kTaken) {
        g_released.fetch_add(1, std::memory_order_release);
        kxrt4_os::sync::wake_all(g_released);
    } else if ((word & kStateMask) == kRetired) {
        reclaim(self, e, generation_of(word));
    }
}

void end_pin(Caller& self, Entry* e, uint32_t slot) {
    withdraw(self, slot);
    const uint64_t word = e->word.load(std::memory_order_seq_cst);
    if (__builtin_expect((word & kStateMask) != kLive, 0)) ended(self, e, word);
}

bool matches(const Entry& e, const Name& name) {
    return e.object.load(std::memory_order_relaxed) == name.object &&
           e.kind.load(std::memory_order_relaxed) == static_cast<uint8_t>(name.kind) && handed(e, name.handle_kind);
}

// The live entry of the object at the address, of whatever generation (a
// caller that gives the object word alone): the entries are looked through.
uint64_t live_generation_at(uint64_t object, ObjectKind kind) {
    const uint32_t made = g_entries.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        const Entry* e = entry_at(i);
        if (!e) continue;
        const uint64_t word = e->word.load(std::memory_order_acquire);
        if ((word & kStateMask) == kLive && e->object.load(std::memory_order_relaxed) == object &&
            e->kind.load(std::memory_order_relaxed) == static_cast<uint8_t>(kind))
            return generation_of(word);
    }
    return 0;
}

// The taken or live entry checked and changed from `from` to `to` in one
// step, for a consumer of an owned handle; the entry, or null.
Entry* consume(const Name& name, uint64_t to) {
    if (name.handle_kind != kOwned || name.object == 0) return nullptr;
    Entry* e = entry_of(name.generation);
    if (!e) return nullptr;
    uint64_t word = word_of(name.generation, kLive);
    if (e->word.load(std::memory_order_acquire) != word || !matches(*e, name)) return nullptr;
    // The word still names this generation live: what was read is its own.
    if (!e->word.compare_exchange_strong(word, word_of(name.generation, to), std::memory_order_seq_cst))
        return nullptr;
    return e;
}

// The child of a fork that ran the fork handler: the child's first look at
// the table, made now, by its only thread. (Without the page, its records
// are told apart by the thread's own alone.)
void after_fork_in_child() {
    if (g_own.load(std::memory_order_acquire)) {
        own_era();
        return;
    }
    Caller* mine = t_caller;
    const uint32_t made = g_callers.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < made; ++i) {
        Caller* c = caller_at(i);
        if (c && c != mine && c->in_use.load(std::memory_order_relaxed)) clear_slots(*c);
    }
    g_released.store(0, std::memory_order_relaxed);
}

}  // namespace

uint64_t enter(uint64_t object, ObjectKind kind) {
    Caller& self = *me();
    Entry* e = take_entry(self);
    const uint64_t old = generation_of(e->word.load(std::memory_order_relaxed));
    const uint64_t generation = (use_of(old) + 1) << kIndexBits | index_of(old);
    e->object.store(object, std::memory_order_relaxed);
    e->kind.store(static_cast<uint8_t>(kind), std::memory_order_relaxed);
    e->handed.store(0, std::memory_order_relaxed);
    e->owned_out.store(0, std::memory_order_relaxed);
    e->owner_generation.store(0, std::memory_order_relaxed);
    // (free and its argument are written by whoever takes it out of the table.)
    e->pinners.store(&self, std::memory_order_relaxed);
    e->word.store(word_of(generation, kLive), std::memory_order_release);
    return generation;
}

void leave(uint64_t generation) {
    Entry* e = entry_of(generation);
    if (!e) return;
    uint64_t word = word_of(generation, kLive);
    if (e->word.load(std::memory_order_relaxed) != word ||
        !e->word.compare_exchange_strong(word, word_of(generation, kClaimed), std::memory_order_seq_cst))
        return;
    e->free.store(nullptr, std::memory_order_relaxed);
    leave_claimed(*me(), e, generation);
}

void layout::pin_slow(const Name& name, Pin& out) {
    out.entry = nullptr;
    uint64_t generation = name.generation;
    if (__builtin_expect(generation == kAnyGeneration, 0)) generation = live_generation_at(name.object, name.kind);
    Entry* e = generation ? entry_of(generation) : nullptr;
    if (!e) return;
    Caller& self = *me();
    uint32_t slot = 0;
    if (!pin_generation(self, e, generation, slot)) return;
    if (__builtin_expect(!matches(*e, name), 0)) {
        end_pin(self, e, slot);
        return;
    }
    const uint64_t owner = e->owner_generation.load(std::memory_order_acquire);
    uint32_t owner_slot = 0;
    Entry* o = nullptr;
    if (__builtin_expect(owner != 0, 0)) {
        // The member was live when pinned, so its owner was; the owner found
        // live now holds both until unpin. An owner gone means the member is
        // gone too: none of it is read.
        o = entry_of(owner);
        if (!o || !pin_generation(self, o, owner, owner_slot)) {
            end_pin(self, e, slot);
            return;
        }
    }
    out.caller = &self;
    out.object = name.object;
    out.owner = o;
    out.inlined = false;
    out.slot = slot;
    out.owner_slot = owner_slot;
    out.entry = e;
}

void layout::ended_on_changed(Caller& self, Entry* e) { ended(self, e, e->word.load(std::memory_order_acquire)); }

void layout::unpin_slow(const Pin& p) {
    // The member's pin ends first: the owner's end may free both.
    end_pin(*p.caller, p.entry, p.slot);
    if (p.owner) end_pin(*p.caller, p.owner, p.owner_slot);
}

namespace {

void note_handed(Entry& e, uint64_t handle_kind, bool first_owned) {
    if (handle_kind == kOwned && first_owned) {
        // An object just made, which no other thread knows yet.
        e.owned_out.store(1, std::memory_order_release);
    } else if (handle_kind == kOwned) {
        e.owned_out.fetch_add(1, std::memory_order_release);
    } else if (!((e.handed.load(std::memory_order_relaxed) >> handle_kind) & 1)) {
        // Looked at first: a getter that hands out one child's handle on
        // many threads writes it once.
        e.handed.fetch_or(static_cast<uint8_t>(1u << handle_kind), std::memory_order_release);
    }
}

}  // namespace

uint64_t hand_out(uint64_t object, ObjectKind kind, uint64_t generation, uint64_t handle_kind, Holding holding) {
    const bool held = holding != Holding::MaybeGone;
    if (handle_kind >= 8 || !(handle_kind & 1) || object == 0) return 0;
    Entry* e = entry_of(generation);
    if (!e) return 0;
    const Name name{object, kind, generation, kAnyHandleKind};
    if (held) {
        // The caller keeps the object alive: its entry stays this generation's.
        if (e->word.load(std::memory_order_acquire) != word_of(generation, kLive) || !matches(*e, name)) return 0;
        note_handed(*e, handle_kind, holding == Holding::JustMade);
        return generation;
    }
    Caller& self = *me();
    uint32_t slot = 0;
    if (!pin_generation(self, e, generation, slot)) return 0;
    uint64_t out = 0;
    if (matches(*e, name)) {
        note_handed(*e, handle_kind, false);
        out = generation;
    }
    end_pin(self, e, slot);
    return out;
}

uint64_t lend(uint64_t member, ObjectKind kind, uint64_t member_generation, uint64_t owner,
              uint64_t owner_generation) {
    Entry* o = entry_of(owner_generation);
    Entry* e = entry_of(member_generation);
    if (!o || !e || member == 0) return 0;
    Caller& self = *me();
    uint32_t owner_slot = 0, slot = 0;
    if (!pin_generation(self, o, owner_generation, owner_slot)) return 0;
    // Owners are held by their own pins: a pin holds one owner, not a chain.
    const bool owner_lives = o->object.load(std::memory_order_relaxed) == owner &&
                             o->owner_generation.load(std::memory_order_acquire) == 0;
    uint64_t out = 0;
    if (owner_lives && pin_generation(self, e, member_generation, slot)) {
        if (matches(*e, Name{member, kind, member_generation, kAnyHandleKind})) {
            uint64_t expected = 0;
            if (!e->owner_generation.compare_exchange_strong(expected, owner_generation, std::memory_order_release,
                                                             std::memory_order_relaxed) &&
                expected != owner_generation)
                fatal_stop("a lent member was lent by another owner");
            if (!((e->handed.load(std::memory_order_relaxed) >> kBorrowed) & 1))
                e->handed.fetch_or(static_cast<uint8_t>(1u << kBorrowed), std::memory_order_release);
            out = member_generation;
        }
        end_pin(self, e, slot);
    }
    end_pin(self, o, owner_slot);
    return out;
}

bool retire_owned(const Name& name, void (*free)(void*)) {
    Entry* e = consume(name, kClaimed);
    if (!e) return false;
    e->free.store(free, std::memory_order_relaxed);
    e->free_argument.store(reinterpret_cast<void*>(name.object), std::memory_order_relaxed);
    leave_claimed(*me(), e, name.generation);
    return true;
}

bool give_back_owned(const Name& name) {
    if (name.handle_kind != kOwned || name.object == 0) return false;
    Entry* e = entry_of(name.generation);
    if (!e) return false;
    Caller& self = *me();
    uint32_t slot = 0;
    if (!pin_generation(self, e, name.generation, slot)) return false;
    bool given = false;
    if (matches(*e, Name{name.object, name.kind, name.generation, kAnyHandleKind})) {
        uint32_t out = e->owned_out.load(std::memory_order_relaxed);
        while (out > 0 && !e->owned_out.compare_exchange_weak(out, out - 1, std::memory_order_acq_rel)) {
        }
        given = out > 0;
    }
    end_pin(self, e, slot);
    return given;
}

void retire_shared(uint64_t generation, void (*free)(void*), void* argument) {
    Entry* e = entry_of(generation);
    uint64_t word = word_of(generation, kLive);
    if (!e || !e->word.compare_exchange_strong(word, word_of(generation, kClaimed), std::memory_order_seq_cst)) {
        free(argument);
        return;
    }
    e->free.store(free, std::memory_order_relaxed);
    e->free_argument.store(argument, std::memory_order_relaxed);
    leave_claimed(*me(), e, generation);
}

Entry* take_owned(const Name& name) {
    Caller& self = *me();
    {
        // A call of this very thread runs on it (a callback consuming it):
        // waiting would never end.
        Entry* e = entry_of(name.generation);
        if (e && held_by_me(self, e)) return nullptr;
    }
    Entry* e = consume(name, kTaken);
    if (!e) return nullptr;
    uint64_t deadline = 0;
    for (;;) {
        const uint32_t seen = g_released.load(std::memory_order_acquire);
        if (!others_pin(e, &self)) return e;
        const uint64_t now = kxrt4_os::time::monotonic_raw_ns();
        if (deadline == 0) deadline = now + kTakeBoundNs;
        if (now >= deadline) {
            e->word.store(word_of(name.generation, kLive), std::memory_order_seq_cst);
            KXRT4_LOG_ERROR("kxrt4_handle", "A builder stays in use by another thread's call for more than {} s: "
                            "it is not consumed", kTakeBoundNs / 1'000'000'000);
            return nullptr;
        }
        kxrt4_os::sync::wait_while_equal(g_released, seen, std::min(deadline - now, kTakeSleepNs));
    }
}

void keep_taken(Entry* taken) {
    free_entry(*me(), taken, generation_of(taken->word.load(std::memory_order_relaxed)));
}

void restore_taken(Entry* taken) {
    const uint64_t generation = generation_of(taken->word.load(std::memory_order_relaxed));
    taken->word.store(word_of(generation, kLive), std::memory_order_seq_cst);
}

uint64_t count() {
    uint64_t n = 0;
    const uint32_t made = g_entries.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        const Entry* e = entry_at(i);
        if (e && (e->word.load(std::memory_order_acquire) & kStateMask) == kLive) ++n;
    }
    return n;
}

uint64_t callers() { return g_callers.load(std::memory_order_acquire); }

bool handed_out(uint64_t object, uint64_t handle_kind) {
    const uint32_t made = g_entries.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < made; ++i) {
        const Entry* e = entry_at(i);
        if (e && (e->word.load(std::memory_order_acquire) & kStateMask) == kLive &&
            e->object.load(std::memory_order_relaxed) == object)
            return handed(*e, handle_kind);
    }
    return false;
}

}  // namespace kxrt4::handle::live_objects
