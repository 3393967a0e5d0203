#include "exit_watch.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kx_threads/thread_start.h"
#include "os_utils.h"
#include "own_pages.h"

namespace vantor::vnlog {

std::atomic<uint64_t>* ExitWatch::entered_for_tests = nullptr;

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The exit under way: the process it is under way in (a forked child finds
// its parent's here and knows it for one), its code and when it began.
// Atomics only: the watching thread, the exit handlers and a child that
// copied them read them at any moment.
std::atomic<uint64_t> ending_process{0};
std::atomic<int> ending_code{0};
std::atomic<int64_t> ending_since_ms{0};
std::atomic<uint64_t> watcher_process{0};
// The process that said it has no watching thread: each of the exit's
// handlers tries the start again, but the line is said once.
std::atomic<uint64_t> unwatched_told_process{0};
std::atomic<bool> bounds_held{false};
// The process in which a wait's bound passed.
std::atomic<uint64_t> gave_up_process{0};
std::atomic<int> stalled_for_tests{-1};
std::atomic<int> shortened_for_tests{-1};
std::atomic<int32_t> bound_for_tests{0};

std::atomic<ExitWatch::BoundHook> bound_hook{nullptr};
std::atomic<bool> hook_returned{false};
// The thread that runs the hook is started with the watching thread, long
// before a bound passes, and waits on this word until one does: a thread
// made then would allocate, and the allocator's lock may be held by the very
// thread whose wait passed its bound (a signal handler's, inside it).
std::atomic<uint32_t> hook_due{0};
std::atomic<uint64_t> hook_thread_process{0};
// What the hook says for the line: each written once, read once ready.
struct HookNote {
    std::atomic<bool> taken{false};
    std::atomic<bool> ready{false};
    char text[256] = {};
};
HookNote notes[2];  // [0] should the hook not return in time, [1] once it did

// The waits of one thread, nested at most kDepth deep; blocks are kept for
// good in one list, in pages of the library's own, and taken again by later
// threads.
struct ThreadWaits {
    static constexpr int kDepth = 8;
    struct Slot {
        std::atomic<int> id{-1};
        std::atomic<int64_t> since_ms{0};
        std::atomic<const char*> detail{nullptr};
    };
    std::atomic<ThreadWaits*> next{nullptr};
    std::atomic<bool> taken{false};
    // The process of the thread that holds it: a forked child's copies of
    // its parent's threads' blocks are not its own waits.
    std::atomic<uint64_t> process{0};
    Slot slots[kDepth];
    int depth = 0;  // the holder's only
};

std::atomic<ThreadWaits*> all_waits{nullptr};

// The thread's block, let go when the thread ends. A key's destructor, not
// a thread_local one: those run as well when the thread enters exit, whose
// waits are still to come.
thread_local ThreadWaits* my_waits = nullptr;
pthread_key_t waits_key;
pthread_once_t waits_key_once = PTHREAD_ONCE_INIT;

void LetWaitsGo(void* block) {
    auto* waits = static_cast<ThreadWaits*>(block);
    for (auto& slot : waits->slots) slot.id.store(-1, std::memory_order_release);
    waits->depth = 0;
    waits->taken.store(false, std::memory_order_release);
}

void MakeWaitsKey() {
    pthread_key_create(&waits_key, &LetWaitsGo);
}

ThreadWaits* MyWaits() {
    if (my_waits != nullptr) return my_waits;
    pthread_once(&waits_key_once, &MakeWaitsKey);
    ThreadWaits* found = nullptr;
    for (ThreadWaits* w = all_waits.load(std::memory_order_acquire); w != nullptr;
         w = w->next.load(std::memory_order_acquire)) {
        bool free = false;
        if (w->taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
            found = w;
            break;
        }
    }
    if (found == nullptr) {
        // A page of blocks, as the thread's store of records is, for the
        // first wait may be a signal handler's: the first block is this
        // thread's, the rest are published free.
        size_t made = 0;
        ThreadWaits* blocks = MapObjects<ThreadWaits>(made);
        if (blocks == nullptr) return nullptr;
        blocks[0].taken.store(true, std::memory_order_relaxed);
        for (size_t i = 0; i + 1 < made; ++i)
            blocks[i].next.store(&blocks[i + 1], std::memory_order_relaxed);
        ThreadWaits* head = all_waits.load(std::memory_order_relaxed);
        do {
            blocks[made - 1].next.store(head, std::memory_order_relaxed);
        } while (!all_waits.compare_exchange_weak(head, &blocks[0], std::memory_order_acq_rel));
        found = &blocks[0];
    }
    found->depth = 0;
    my_waits = found;
    pthread_setspecific(waits_key, found);
    return found;
}

int64_t BoundOf(int id) {
    if (id == stalled_for_tests.load(std::memory_order_relaxed) ||
        id == shortened_for_tests.load(std::memory_order_relaxed))
        return bound_for_tests.load(std::memory_order_relaxed);
    return kExitWaitRows[id].bound_ms;
}

void* WatchTheExit(void*) {
    kx_threads::NameThisThread(kx_threads::ThreadRow::kLogExitWatcher);
    const uint64_t self = os::utils::process_token();
    for (;;) {
        os::utils::thread_sleep(10 * 1000);  // exit wait: kFixedSleep
        if (ending_process.load(std::memory_order_acquire) != self ||
            bounds_held.load(std::memory_order_acquire))
            continue;
        const int64_t now = NowMs();
        const int64_t began = ending_since_ms.load(std::memory_order_acquire);
        for (ThreadWaits* w = all_waits.load(std::memory_order_acquire); w != nullptr;
             w = w->next.load(std::memory_order_acquire)) {
            if (!w->taken.load(std::memory_order_acquire) ||
                w->process.load(std::memory_order_acquire) != self)
                continue;
            for (auto& slot : w->slots) {
                const int id = slot.id.load(std::memory_order_acquire);
                if (id < 0 || kExitWaitRows[id].excluded) continue;
                const int64_t since =
                    std::max(slot.since_ms.load(std::memory_order_acquire), began);
                if (now - since > BoundOf(id))
                    ExitWatch::BoundPassed(static_cast<ExitWaitId>(id),
                                           slot.detail.load(std::memory_order_acquire),
                                           now - since);
            }
        }
    }
    return nullptr;
}

void* RunTheHook(void*) {
    kx_threads::NameThisThread(kx_threads::ThreadRow::kLogExitHook);
    while (hook_due.load(std::memory_order_acquire) == 0) {
        // exit wait: kHookDue
        ::syscall(SYS_futex, &hook_due, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    if (ExitWatch::BoundHook hook = bound_hook.load(std::memory_order_acquire)) hook();
    hook_returned.store(true, std::memory_order_release);
    return nullptr;
}

void StartWatching() {
    const uint64_t self = os::utils::process_token();
    // Taken before the thread starts, so that two exits start one; given
    // back should it not start, for a later exit to try again.
    uint64_t before = watcher_process.load(std::memory_order_acquire);
    if (before == self || !watcher_process.compare_exchange_strong(before, self)) return;
    // A forked child has none of its parent's hook thread: its own waits
    // for its first bound to pass, its word cleared first.
    if (bound_hook.load(std::memory_order_acquire) != nullptr &&
        hook_thread_process.load(std::memory_order_acquire) != self) {
        hook_due.store(0, std::memory_order_relaxed);
        hook_returned.store(false, std::memory_order_relaxed);
        if (kx_threads::StartDetached(&RunTheHook, nullptr) == 0)
            hook_thread_process.store(self, std::memory_order_release);
    }
    // It takes no asynchronous signal: a handler that ran on it could wait
    // on what the thread waits for.
    const int error = kx_threads::StartDetached(&WatchTheExit, nullptr);
    if (error != 0) {
        watcher_process.store(before, std::memory_order_release);
        if (unwatched_told_process.exchange(self, std::memory_order_acq_rel) == self) return;
        char line[160];
        const int n = std::snprintf(line, sizeof(line),
                                    "vnlog_wrapper(%d): no thread to bound the exit's waits: %s\n",
                                    static_cast<int>(::getpid()), std::strerror(error));
        if (n > 0) {
            [[maybe_unused]] ssize_t w = ::write(2, line, static_cast<size_t>(n));
        }
    }
}

// The hook on its thread: the watching thread waits for it within the
// hook's allowance, as the hook may meet what stalled (or forks of the
// host's that hold the locks it takes: the bound is said at once all the
// same). The note it leaves, or "".
const char* RunTheHookWithinItsAllowance() {
    if (bound_hook.load(std::memory_order_acquire) == nullptr ||
        hook_thread_process.load(std::memory_order_acquire) != os::utils::process_token())
        return "";
    hook_due.store(1, std::memory_order_release);
    ::syscall(SYS_futex, &hook_due, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    const int64_t bound =
        std::min(BoundOf(static_cast<int>(ExitWaitId::kDrain)), ExitWatch::kHookAllowanceMs);
    for (const int64_t start = NowMs();
         !hook_returned.load(std::memory_order_acquire) && NowMs() - start <= bound;)
        os::utils::thread_sleep(1000);  // exit wait: kFixedSleep
    const HookNote& note = notes[hook_returned.load(std::memory_order_acquire) ? 1 : 0];
    return note.ready.load(std::memory_order_acquire) ? note.text : "";
}

// Hooks of a thread's end; run once, by whichever comes first of the exit's
// entry on the thread and the thread's end.
struct EndHooks {
    void (*hooks[2])(void*) = {nullptr, nullptr};
    void* args[2] = {nullptr, nullptr};
    void Run() {
        for (int i = 0; i < 2; ++i) {
            void (*hook)(void*) = hooks[i];
            hooks[i] = nullptr;
            if (hook != nullptr) hook(args[i]);
        }
    }
    ~EndHooks() { Run(); }
};

// The calling thread's hooks, once it has any. Only such a thread (one of
// the library's, at its start) registers a destructor of its own, whose
// registration takes the dynamic loader's lock: a record or an exit on
// another thread registers none.
thread_local EndHooks* this_threads_hooks = nullptr;

EndHooks& ArmHooks() {
    static thread_local EndHooks hooks;
    return hooks;
}

// Registered as an exit begins, so run first of the exit's handlers.
void MarkTheExitBegun(int status, void*) {
    if (!ExitWatch::EndingHere()) ExitWatch::SetEnding(status);
}

}  // namespace

ExitWait::ExitWait(ExitWaitId id, const char* detail, When when) {
    if (when == kDuringAnExit && ending_process.load(std::memory_order_acquire) == 0) return;
    ThreadWaits* waits = MyWaits();
    if (waits == nullptr || waits->depth >= ThreadWaits::kDepth) return;
    auto& slot = waits->slots[waits->depth++];
    waits->process.store(os::utils::process_token(), std::memory_order_relaxed);
    slot.since_ms.store(NowMs(), std::memory_order_relaxed);
    slot.detail.store(detail, std::memory_order_relaxed);
    slot.id.store(static_cast<int>(id), std::memory_order_release);
    slot_ = &slot;
    if (ExitWatch::entered_for_tests != nullptr && ExitWatch::EndingHere())
        ExitWatch::entered_for_tests->fetch_or(uint64_t{1} << static_cast<int>(id));
    if (stalled_for_tests.load(std::memory_order_relaxed) == static_cast<int>(id) &&
        ExitWatch::EndingHere()) {
        for (;;) os::utils::thread_sleep(1000 * 1000);  // exit wait: kFixedSleep
    }
}

ExitWait::~ExitWait() {
    if (slot_ == nullptr) return;
    auto* slot = static_cast<ThreadWaits::Slot*>(slot_);
    slot->id.store(-1, std::memory_order_release);
    if (my_waits != nullptr && my_waits->depth > 0) --my_waits->depth;
}

void ExitWatch::SetEnding(int code) {
    const uint64_t self = os::utils::process_token();
    ending_code.store(code, std::memory_order_relaxed);
    if (ending_process.load(std::memory_order_acquire) != self) {
        ending_since_ms.store(NowMs(), std::memory_order_relaxed);
        ending_process.store(self, std::memory_order_release);
    }
    StartWatching();
}

void ExitWatch::CallOff() {
    if (EndingHere()) ending_process.store(0, std::memory_order_release);
}

void ExitWatch::HoldBounds() {
    bounds_held.store(true, std::memory_order_release);
}

void ExitWatch::ReleaseBounds() {
    ending_since_ms.store(NowMs(), std::memory_order_release);
    bounds_held.store(false, std::memory_order_release);
}

bool ExitWatch::EndingHere() {
    const uint64_t process = ending_process.load(std::memory_order_acquire);
    return process != 0 && process == os::utils::process_token();
}

int ExitWatch::EndingCode() {
    return ending_code.load(std::memory_order_relaxed);
}

void ExitWatch::OnThisThreadsEnd(void (*hook)(void*), void* arg) {
    if (this_threads_hooks == nullptr) this_threads_hooks = &ArmHooks();
    EndHooks& end_hooks = *this_threads_hooks;
    for (int i = 0; i < 2; ++i) {
        if (end_hooks.hooks[i] == nullptr) {
            end_hooks.hooks[i] = hook;
            end_hooks.args[i] = arg;
            return;
        }
    }
}

void ExitWatch::ThisThreadEntersExit() {
    if (this_threads_hooks != nullptr) this_threads_hooks->Run();
}

void ExitWatch::MainThreadEntersExit() {
    // The C library runs the handlers registered last first, those that
    // an exit registers as it walks them among them.
    ::on_exit(&MarkTheExitBegun, nullptr);
}

void ExitWatch::BoundPassed(ExitWaitId id, const char* detail, int64_t waited_ms) {
    const ExitWaitRow& row = RowOf(id);
    gave_up_process.store(os::utils::process_token(), std::memory_order_seq_cst);
    const char* note = RunTheHookWithinItsAllowance();
    const int code = EndingCode();
    char line[640];
    const int n = std::snprintf(
        line, sizeof(line),
        "vnlog_wrapper(%d): the exit gave up after %lld ms waiting for %s%s%s%s%s; the process "
        "ends with %d, the code of the exit that came first\n",
        static_cast<int>(::getpid()), static_cast<long long>(waited_ms), row.text,
        detail != nullptr ? ": " : "", detail != nullptr ? detail : "", *note != '\0' ? "; " : "",
        note, code);
    // Standard error may be what the exit waits for: the line is written
    // only where it takes it without a wait, and the process ends either way.
    pollfd err{2, POLLOUT, 0};
    // exit wait: kFixedSleep
    if (n > 0 && ::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
        size_t size = std::min(static_cast<size_t>(n), sizeof(line) - 1);
        line[size - 1] = '\n';
        [[maybe_unused]] ssize_t w = ::write(2, line, size);
    }
    ::_exit(code);
}

bool ExitWatch::GaveUp() {
    const uint64_t process = gave_up_process.load(std::memory_order_seq_cst);
    return process != 0 && process == os::utils::process_token();
}

void ExitWatch::OnBoundPassed(BoundHook hook) {
    bound_hook.store(hook, std::memory_order_release);
}

void ExitWatch::Note(bool done, const char* format, ...) {
    HookNote& note = notes[done ? 1 : 0];
    if (note.taken.exchange(true, std::memory_order_acq_rel)) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(note.text, sizeof(note.text), format, args);
    va_end(args);
    note.ready.store(true, std::memory_order_release);
}

void ExitWatch::ShortenForTests(ExitWaitId id, int32_t bound_ms) {
    bound_for_tests.store(bound_ms, std::memory_order_relaxed);
    shortened_for_tests.store(static_cast<int>(id), std::memory_order_relaxed);
}

void ExitWatch::StallForTests(ExitWaitId id, int32_t bound_ms) {
    bound_for_tests.store(bound_ms, std::memory_order_relaxed);
    stalled_for_tests.store(static_cast<int>(id), std::memory_order_relaxed);
}

}  // namespace vantor::vnlog
