/*
 * Counts the lock, allocation and clock-read calls of a thread by defining those C library
 * functions again in front of the library's own. StartStepCounting has to succeed first, and
 * ArmStepCounting then switches counting on and off; a counted call passes through Count and
 * CountArmed into its thread's slot and on to the real function. The slots lie in memory shared
 * across fork, so a parent can read what a child's threads counted by their thread ids. With
 * KX_BENCH_STEP_SITES set, RecordSite also keeps the call chains, and PrintSiteGrowth names those
 * that grew between two SitesOfThread snapshots. Sanitizer builds get stubs that count nothing.
 */
#include "step_counters.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own versions of malloc and the pthread calls in place, which
// definitions here would collide with.
#define KX_BENCH_STEPS_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse it beside the defined() check.
#define KX_BENCH_STEPS_COUNTED 0
#endif
#endif
#ifndef KX_BENCH_STEPS_COUNTED
#define KX_BENCH_STEPS_COUNTED 1
#endif

#if KX_BENCH_STEPS_COUNTED

namespace kx_bench {

namespace {

// One thread's counts, written by that thread alone.
struct Slot {
    // Zero until the owner stores its id, so a slot just taken matches no real thread.
    std::atomic<pid_t> tid;
    // Indexed by Kind.
    std::atomic<uint64_t> counts[3];
};

// Slots are not given back, so this bounds the threads that count over the whole run, forked
// processes included, and not those alive at once. The 16,385th gets no slot and its calls go
// uncounted.
constexpr size_t kSlots = 16384;
// Lives in an anonymous mapping, which starts as zero bytes: not armed, no slot used, each count
// 0. A new field must also be right when it starts as zero.
struct Table {
    // Counting only between ArmStepCounting calls: elsewhere a counted
    // function costs a load and a call more than the C library's.
    std::atomic<bool> armed;
    // Goes up once for each thread that asks, even when no slot is left, so it can pass kSlots and
    // a reader has to clamp it.
    std::atomic<uint32_t> used;
    Slot slots[kSlots];
};

// The values index Slot::counts and the names in PrintSiteGrowth, and take the low two bits of the
// site hash. A new kind needs room in all three.
enum Kind { kLock = 0, kAllocation = 1, kClockRead = 2 };

// Set once, before the first fork and before any thread but main runs.
Table* table = nullptr;
// The calling thread's slot; -1 before its first count, -2 when none was left.
thread_local int32_t own_slot = -1;

void ForgetSlotInChild();

// Where counts come from, with KX_BENCH_STEP_SITES: one slot per thread,
// kind and first frames.
struct SiteSlot {
    // 0 free, 1 being filled, 2 filled.
    std::atomic<uint32_t> state;
    // The id, kind and frames are plain fields: they are written while state is 1 and may be read
    // once state is seen as 2, after which they stay as they are.
    pid_t tid;
    int kind;
    // Return addresses, the innermost first, with zeros after the last when the chain is short.
    uintptr_t frames[StepSite::kFrames];
    std::atomic<uint64_t> count;
};
// Must stay a power of two, since RecordSite wraps its index with a mask of kSiteSlots - 1.
constexpr size_t kSiteSlots = size_t{1} << 16;
// Bounds the search when the table fills up: a site that finds neither its own slot nor a free one
// in this many steps is dropped.
constexpr size_t kSiteProbes = 256;
// Null unless sites were asked for and their mapping succeeded; CountArmed takes that as the
// switch.
SiteSlot* sites = nullptr;
// True while this thread is inside RecordSite, whose unwinding may itself call a counted function.
thread_local bool unwinding = false;
// Kept so that the system call is made once a thread; 0 means not asked yet.
thread_local pid_t own_tid = 0;

// Runs in the child of a fork, whose thread starts with copies of the forking thread's values.
// Without the reset, parent and child would both write one slot and lose counts, and the child's
// id would find nothing.
void ForgetSlotInChild() {
    own_slot = -1;
    own_tid = 0;
}

// Not inlined, so that the frames to leave out are known: this one,
// CountArmed and the function counted.
[[gnu::noinline]] void RecordSite(Kind kind) {
    // Stops the recursion when backtrace allocates or locks. Such an inner call still adds to the
    // thread's tally, but gets no site.
    if (unwinding) return;
    unwinding = true;
    constexpr int kOwnFrames = 3;
    void* raw[StepSite::kFrames + kOwnFrames];
    const int got = backtrace(raw, StepSite::kFrames + kOwnFrames);
    uintptr_t frames[StepSite::kFrames] = {};
    for (int i = kOwnFrames; i < got; ++i) frames[i - kOwnFrames] = reinterpret_cast<uintptr_t>(raw[i]);
    if (own_tid == 0) own_tid = static_cast<pid_t>(syscall(SYS_gettid));
    // The kind fills the two bits the shift leaves free: id 5 and kind 2 give 20 | 2 = 22.
    uint64_t hash = 1469598103934665603ULL ^ (static_cast<uint64_t>(own_tid) << 2 | static_cast<uint64_t>(kind));
    for (uintptr_t frame : frames) hash = (hash ^ frame) * 1099511628211ULL;
    for (size_t probe = 0; probe < kSiteProbes; ++probe) {
        // The mask wraps the probe, so slot 65535 is followed by slot 0.
        SiteSlot& slot = sites[(hash + probe) & (kSiteSlots - 1)];
        uint32_t state = slot.state.load(std::memory_order_acquire);
        // A lost exchange leaves the slot's present value in state, so the wait below sees 1 or 2
        // and not the old 0.
        if (state == 0 && slot.state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
            slot.tid = own_tid;
            slot.kind = kind;
            std::memcpy(slot.frames, frames, sizeof(frames));
            slot.count.store(1, std::memory_order_relaxed);
            // Published last, with release, so that whoever reads 2 also sees the fields filled
            // above.
            slot.state.store(2, std::memory_order_release);
            break;
        }
        while (state == 1) state = slot.state.load(std::memory_order_acquire);
        // The id is part of the match, so one thread alone raises this count and a plain load and
        // store is enough.
        if (slot.tid == own_tid && slot.kind == kind && std::memcmp(slot.frames, frames, sizeof(frames)) == 0) {
            slot.count.store(slot.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            break;
        }
    }
    // The loop is left by break and not by return so that this line is reached; otherwise the
    // thread would record no further site.
    unwinding = false;
}

[[gnu::noinline]] void CountArmed(Kind kind, Table* counted) {
    if (sites != nullptr) RecordSite(kind);
    // Read after RecordSite, not before: a counted call inside the unwinder may have taken this
    // thread's slot already, and an older -1 would make it take a second one.
    int32_t slot = own_slot;
    if (slot < 0) {
        if (slot == -2) return;
        const uint32_t taken = counted->used.fetch_add(1, std::memory_order_relaxed);
        if (taken >= kSlots) {
            own_slot = -2;
            return;
        }
        slot = static_cast<int32_t>(taken);
        counted->slots[slot].tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
        own_slot = slot;
    }
    // One writer: no read-modify-write needed, so no locked instruction.
    std::atomic<uint64_t>& count = counted->slots[slot].counts[kind];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// In line, so that a counted function costs two loads more than the C
// library's while counting is not armed.
inline void Count(Kind kind) {
    // Null until StartStepCounting is done, so calls made before main go straight to the C
    // library.
    Table* counted = table;
    if (counted != nullptr && counted->armed.load(std::memory_order_relaxed)) CountArmed(kind, counted);
}

// The C library's own function of that name, looked up once.
template <typename Fn>
Fn Real(std::atomic<Fn>& cached, const char* name) {
    Fn fn = cached.load(std::memory_order_relaxed);
    if (fn == nullptr) {
        // RTLD_NEXT searches the objects after this one; a plain lookup could find the wrapper
        // here, which would then call itself without end. Threads that race store the same
        // address.
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        cached.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwlockFn = int (*)(pthread_rwlock_t*);
using ClockFn = int (*)(clockid_t, timespec*);
using TimeOfDayFn = int (*)(timeval*, void*);
using TimeFn = time_t (*)(time_t*);

// These start as constants, with no constructor to run, so a wrapper called during start-up finds
// a valid null and looks its function up.
std::atomic<MutexFn> real_mutex_lock{nullptr};
std::atomic<MutexFn> real_mutex_trylock{nullptr};
std::atomic<RwlockFn> real_rdlock{nullptr};
std::atomic<RwlockFn> real_wrlock{nullptr};
std::atomic<RwlockFn> real_tryrdlock{nullptr};
std::atomic<RwlockFn> real_trywrlock{nullptr};
std::atomic<ClockFn> real_clock_gettime{nullptr};
std::atomic<TimeOfDayFn> real_gettimeofday{nullptr};
std::atomic<TimeFn> real_time{nullptr};

}  // namespace

// Call it from main while no other thread runs and before the first fork. A second call changes
// nothing and returns true; false means that no table is in place and nothing is counted.
bool StartStepCounting() {
    if (table != nullptr) return true;
    // Looked up before any other thread runs.
    Real(real_mutex_lock, "pthread_mutex_lock");
    Real(real_mutex_trylock, "pthread_mutex_trylock");
    Real(real_rdlock, "pthread_rwlock_rdlock");
    Real(real_wrlock, "pthread_rwlock_wrlock");
    Real(real_tryrdlock, "pthread_rwlock_tryrdlock");
    Real(real_trywrlock, "pthread_rwlock_trywrlock");
    Real(real_clock_gettime, "clock_gettime");
    Real(real_gettimeofday, "gettimeofday");
    Real(real_time, "time");
    // Shared and not private, so that counts made in a forked child reach the parent.
    void* shared = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    if (pthread_atfork(nullptr, nullptr, ForgetSlotInChild) != 0) {
        munmap(shared, sizeof(Table));
        return false;
    }
    if (std::getenv("KX_BENCH_STEP_SITES") != nullptr) {
        // The unwinder loads its library at its first use: here, not inside
        // a count.
        void* first[2];
        backtrace(first, 2);
        void* kept = mmap(nullptr, sizeof(SiteSlot) * kSiteSlots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
        // A failed mapping costs the sites alone: counting still starts, and StepSitesOn tells the
        // caller.
        if (kept != MAP_FAILED) sites = static_cast<SiteSlot*>(kept);
    }
    // Set last, so that a failure above leaves counting off.
    table = static_cast<Table*>(shared);
    return true;
}

bool StepSitesOn() { return sites != nullptr; }

// Walks the whole table. Sites are kept by id, so a thread given the id of an ended one adds to
// the same entries; the difference of two snapshots leaves the earlier counts out.
std::vector<StepSite> SitesOfThread(pid_t tid) {
    std::vector<StepSite> found;
    if (sites == nullptr) return found;
    for (size_t i = 0; i < kSiteSlots; ++i) {
        const SiteSlot& slot = sites[i];
        if (slot.state.load(std::memory_order_acquire) != 2 || slot.tid != tid) continue;
        StepSite site{};
        site.kind = slot.kind;
        std::memcpy(site.frames, slot.frames, sizeof(site.frames));
        site.count = slot.count.load(std::memory_order_relaxed);
        found.push_back(site);
    }
    return found;
}

namespace {

using SiteKey = std::pair<int, std::vector<uintptr_t>>;

// Takes the whole frame array, trailing zeros included, so that equal chains give equal keys in
// both snapshots.
SiteKey KeyOf(const StepSite& site) { return {site.kind, {site.frames, site.frames + StepSite::kFrames}}; }

// "function (file:line)" of the call before each return address, the
// innermost of what was inlined there, with the function it sits in.
std::map<uintptr_t, std::string> Name(const std::vector<uintptr_t>& addresses) {
    // Grouped by object file so that addr2line is started once for each and answers its addresses
    // in one go.
    std::map<std::string, std::vector<std::pair<uintptr_t, uintptr_t>>> by_object;
    for (uintptr_t address : addresses) {
        Dl_info info{};
        if (address == 0 || dladdr(reinterpret_cast<void*>(address - 1), &info) == 0 || info.dli_fname == nullptr) {
            continue;
        }
        // A return address is that of the instruction after the call, which may belong to another
        // line; one byte less falls inside the call. With the object at 0x1000, return address
        // 0x1235 becomes offset 0x234.
        by_object[info.dli_fname].push_back({address, address - 1 - reinterpret_cast<uintptr_t>(info.dli_fbase)});
    }
    std::map<uintptr_t, std::string> names;
    for (const auto& [object, offsets] : by_object) {
        // With -a each answer opens with its address, and -f and -i then give pairs of lines,
        // function and place, from the innermost inlined call outward.
        std::string command = "addr2line -a -f -C -i -e '" + object + "'";
        for (const auto& [address, offset] : offsets) {
            char hex[32];
            std::snprintf(hex, sizeof(hex), " %#lx", static_cast<unsigned long>(offset));
            command += hex;
        }
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) continue;
        std::vector<std::vector<std::string>> answers;
        char line[4096];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.rfind("0x", 0) == 0) {
                answers.emplace_back();
            } else if (!answers.empty()) {
                answers.back().push_back(text);
            }
        }
        pclose(pipe);
        // Answers come in the order asked, so the index pairs them; the double bound covers a tool
        // that stopped early.
        for (size_t i = 0; i < answers.size() && i < offsets.size(); ++i) {
            const std::vector<std::string>& lines = answers[i];
            if (lines.size() < 2) continue;
            // The innermost call, and the function it was inlined into.
            auto shorten = [](std::string function) {
                // Drops the arguments first, then the scopes: "a::B::run(int)" becomes "run".
                const size_t args = function.find('(');
                if (args != std::string::npos) function.resize(args);
                const size_t scope = function.rfind("::", function.size() > 2 ? function.size() - 2 : 0);
                return scope == std::string::npos ? function : function.substr(scope + 2);
            };
            std::string file = lines[1];
            const size_t slash = file.rfind('/');
            if (slash != std::string::npos) file = file.substr(slash + 1);
            // Cuts what addr2line may add after the line number: "a.cc:12 (discriminator 3)"
            // becomes "a.cc:12".
            const size_t blank = file.find(' ');
            if (blank != std::string::npos) file.resize(blank);
            std::string name = shorten(lines[0]) + "@" + file;
            if (lines.size() > 2) name += "[" + shorten(lines[lines.size() - 2]) + "]";
            names[offsets[i].first] = name;
        }
    }
    return names;
}

}  // namespace

// Prints up to most sites by growth, the largest first. A site missing from the earlier snapshot
// counts from 0, and one that did not grow is left out. Both snapshots should be of the same
// thread, since the keys do not hold the id.
void PrintSiteGrowth(const std::vector<StepSite>& before, const std::vector<StepSite>& now, double per, size_t most,
                     FILE* out) {
    std::map<SiteKey, uint64_t> earlier;
    for (const StepSite& site : before) earlier[KeyOf(site)] = site.count;
    std::vector<std::pair<uint64_t, StepSite>> grown;
    for (const StepSite& site : now) {
        const auto it = earlier.find(KeyOf(site));
        const uint64_t was = it == earlier.end() ? 0 : it->second;
        if (site.count > was) grown.push_back({site.count - was, site});
    }
    std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Cut before the names are looked up, so that addr2line is asked just about the sites printed.
    if (grown.size() > most) grown.resize(most);
    std::vector<uintptr_t> addresses;
    for (const auto& entry : grown) addresses.insert(addresses.end(), entry.second.frames, entry.second.frames + StepSite::kFrames);
    const std::map<uintptr_t, std::string> names = Name(addresses);
    static const char* const kKinds[] = {"lock", "allocation", "clock read"};
    for (const auto& [count, site] : grown) {
        std::string chain;
        for (uintptr_t frame : site.frames) {
            if (frame == 0) break;
            const auto name = names.find(frame);
            if (!chain.empty()) chain += " < ";
            chain += name == names.end() ? "?" : name->second;
        }
        // per scales the growth to the caller's unit: 500 more calls over 100 steps, with per
        // 0.01, print as 5.00.
        std::fprintf(out, "    %6.2f %-10s %s\n", static_cast<double>(count) * per, kKinds[site.kind], chain.c_str());
    }
}

bool StepCountingOn() { return table != nullptr; }

// Does nothing before StartStepCounting. The flag is in the shared table, so it also switches
// forked children; the store is relaxed, so a running thread may notice it a little late.
void ArmStepCounting(bool armed) {
    if (table != nullptr) table->armed.store(armed, std::memory_order_relaxed);
}

// The counts run on from the thread's first counted call and arming does not reset them, so a span
// is measured as the difference of two readings. A thread without a slot gives a default
// StepTally.
StepTally StepsOfThread(pid_t tid) {
    StepTally tally;
    if (table == nullptr) return tally;
    const uint32_t used = table->used.load(std::memory_order_acquire);
    // The newest slot of the id: an id is given again once its thread ends.
    for (uint32_t i = used < kSlots ? used : kSlots; i-- > 0;) {
        const Slot& slot = table->slots[i];
        if (slot.tid.load(std::memory_order_acquire) != tid) continue;
        tally.locks = slot.counts[kLock].load(std::memory_order_relaxed);
        tally.allocations = slot.counts[kAllocation].load(std::memory_order_relaxed);
        tally.clock_reads = slot.counts[kClockRead].load(std::memory_order_relaxed);
        break;
    }
    return tally;
}

}  // namespace kx_bench

extern "C" {

// The allocator is reached through glibc's own entry points and not through Real, because dlsym
// may allocate and would come back into malloc.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);

// free needs no wrapper: the memory still comes from glibc's allocator, whose free takes it back.
void* malloc(size_t size) {
    kx_bench::Count(kx_bench::kAllocation);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    kx_bench::Count(kx_bench::kAllocation);
    return __libc_calloc(count, size);
}

// Counts as one allocation whether the block grows in place, moves or is new.
void* realloc(void* old, size_t size) {
    kx_bench::Count(kx_bench::kAllocation);
    return __libc_realloc(old, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_mutex_lock, "pthread_mutex_lock")(mutex);
}

// An attempt counts even when the mutex is busy and is not taken.
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_mutex_trylock, "pthread_mutex_trylock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_rdlock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_wrlock, "pthread_rwlock_wrlock")(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_tryrdlock, "pthread_rwlock_tryrdlock")(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) {
    kx_bench::Count(kx_bench::kLock);
    return kx_bench::Real(kx_bench::real_trywrlock, "pthread_rwlock_trywrlock")(lock);
}

// Counted for any clock id, processor-time clocks included.
int clock_gettime(clockid_t clock, timespec* now) {
    kx_bench::Count(kx_bench::kClockRead);
    return kx_bench::Real(kx_bench::real_clock_gettime, "clock_gettime")(clock, now);
}

int gettimeofday(timeval* now, void* zone) {
    kx_bench::Count(kx_bench::kClockRead);
    return kx_bench::Real(kx_bench::real_gettimeofday, "gettimeofday")(now, zone);
}

time_t time(time_t* now) {
    kx_bench::Count(kx_bench::kClockRead);
    return kx_bench::Real(kx_bench::real_time, "time")(now);
}

}  // extern "C"

#else

namespace kx_bench {

// The false tells a caller that the empty tallies below mean "not counted" and not "no steps".
bool StartStepCounting() { return false; }
bool StepCountingOn() { return false; }
void ArmStepCounting(bool) {}
StepTally StepsOfThread(pid_t) { return {}; }
bool StepSitesOn() { return false; }
std::vector<StepSite> SitesOfThread(pid_t) { return {}; }
void PrintSiteGrowth(const std::vector<StepSite>&, const std::vector<StepSite>&, double, size_t, FILE*) {}

}  // namespace kx_bench

#endif
