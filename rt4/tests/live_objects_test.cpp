// Tests of the table of live objects as hosts use it: calls from a thread's
// last key destructors, after its thread-local objects are gone, and from
// thousands of threads that end; a host that took every thread key; a
// million objects made and destroyed on 8 threads; a raw fork while other
// threads change the table; fork children and grandchildren that keep no
// pin of the parent's other threads, also with a pid one of them had.
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "foundation/handle.hpp"

namespace {

using namespace kxrt4::handle;

struct Tracked : KindHeader<ObjectKind::Node> {
    explicit Tracked(std::atomic<int>* alive) : alive(alive) { alive->fetch_add(1); }
    ~Tracked() { alive->fetch_sub(1); }
    std::atomic<int>* alive;
};

// A make, a call and a destroy through the table, as a host's thread does
// them; false when one of them failed.
bool MakeCallDestroy(std::atomic<int>* alive) {
    Kxrt4ObjectHandle h = owned(new Tracked(alive));
    const bool found = static_cast<bool>(hold<Tracked>(h));
    return found && destroy_owned<Tracked>(&h) == KXRT4_STATUS_OK && !hold<Tracked>(h);
}

long Fork(bool raw) { return raw ? ::syscall(SYS_fork) : ::fork(); }

// Waits for a child; its result as RunInChild gives it.
int Reaped(long pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return 90;  // the fork failed
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The runs a forked child makes, so that a hang or a crash is its result.
int RunInChild(int (*body)(), int bound_seconds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(bound_seconds));
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// ---- calls as a thread ends ----

struct LateWork {
    std::atomic<int>* alive;
    Kxrt4ObjectHandle made;  // made by the thread while it ran, destroyed at its end
    std::atomic<int>* failures;
};

void DestroyAtTheEnd(void* argument) {
    auto* work = static_cast<LateWork*>(argument);
    Kxrt4ObjectHandle h = work->made;
    if (!hold<Tracked>(h) || destroy_owned<Tracked>(&h) != KXRT4_STATUS_OK || hold<Tracked>(work->made))
        work->failures->fetch_add(1);
    // A whole make, call and destroy, as the last thing the thread does.
    if (!MakeCallDestroy(work->alive)) work->failures->fetch_add(1);
}

// A thread-local object of the host whose destructor calls in: it runs
// before the key destructors and beside the runtime's own end of the thread.
struct HostThreadLocal {
    LateWork* work = nullptr;
    ~HostThreadLocal() {
        if (work && !MakeCallDestroy(work->alive)) work->failures->fetch_add(1);
    }
};
thread_local HostThreadLocal t_host;

pthread_key_t g_key;

// Threads, one after another, that call in, then call again from their
// thread-local destructors and from the last round of key destructors (a
// key set again from its own destructor runs once more, in the next round).
// Each works, and the table keeps no record of a thread that ended: the
// records stay as many as the threads alive at once.
TEST(Rt4LiveObjects, CallsFromAnEndingThreadsLastDestructorsWorkAndLeaveNothingBehind) {
    ASSERT_EQ(::pthread_key_create(&g_key,
                                   [](void* argument) {
                                       auto* work = static_cast<LateWork*>(argument);
                                       if (work->made.object) {
                                           // This round's destroy; the next round makes and destroys.
                                           DestroyAtTheEnd(work);
                                           work->made = {};
                                           ::pthread_setspecific(g_key, work);
                                       } else {
                                           if (!MakeCallDestroy(work->alive)) work->failures->fetch_add(1);
                                       }
                                   }),
              0);
    std::atomic<int> alive{0}, failures{0};
    const uint64_t objects_before = live_objects::count();
    // The first threads may make the records the rest reuse.
    constexpr int kThreads = 3000;
    uint64_t records_after_first = 0;
    for (int i = 0; i < kThreads; ++i) {
        LateWork work{&alive, {}, &failures};
        std::thread([&] {
            if (!MakeCallDestroy(&alive)) failures.fetch_add(1);
            work.made = owned(new Tracked(&alive));
            t_host.work = &work;
            ::pthread_setspecific(g_key, &work);
        }).join();
        if (i == 9) records_after_first = live_objects::callers();
    }
    ::pthread_key_delete(g_key);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(alive.load(), 0) << "objects of ended threads were not freed";
    EXPECT_EQ(live_objects::count(), objects_before);
    EXPECT_LE(live_objects::callers(), records_after_first + 2)
        << "the table keeps a record for each of " << kThreads << " threads that ended";
}

// The table takes no thread key: with every key the process can have taken
// by the host, threads make, call and destroy as before.
int CallsWithEveryKeyTaken() {
    pthread_key_t key;
    int taken = 0;
    while (::pthread_key_create(&key, nullptr) == 0) ++taken;
    if (taken == 0) return 2;
    std::atomic<int> alive{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (!MakeCallDestroy(&alive)) failures.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    return failures.load() == 0 && alive.load() == 0 ? 0 : 3;
}

TEST(Rt4LiveObjects, AHostThatTookEveryThreadKey) { EXPECT_EQ(RunInChild(&CallsWithEveryKeyTaken, 60), 0); }

// ---- many threads ----

// A million objects made and destroyed on 8 threads, each keeping up to 64
// alive: no two live objects share an entry (a handle's entry is the low
// bits of its generation), no generation comes twice on a thread, and the
// table ends as it began.
TEST(Rt4LiveObjects, AMillionObjectsOnEightThreadsShareAndLeakNoEntry) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kEach = 25000;
#else
    constexpr int kEach = 125000;
#endif
    const uint64_t before = live_objects::count();
    std::atomic<int> alive{0}, failures{0};
    std::vector<std::vector<uint64_t>> live_entries(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 8) std::this_thread::yield();
            std::vector<Kxrt4ObjectHandle> window(64);
            std::set<uint64_t> seen;
            for (int i = 0; i < kEach; ++i) {
                Kxrt4ObjectHandle& slot = window[static_cast<size_t>(i) % window.size()];
                if (slot.object && destroy_owned<Tracked>(&slot) != KXRT4_STATUS_OK) failures.fetch_add(1);
                slot = owned(new Tracked(&alive));
                if (!hold<Tracked>(slot) || !seen.insert(generation(slot)).second) failures.fetch_add(1);
                if (seen.size() > 4096) seen.erase(seen.begin(), std::next(seen.begin(), 2048));
            }
            for (const Kxrt4ObjectHandle& h : window) live_entries[t].push_back(generation(h) & ((1u << 26) - 1));
            // The others' last objects are alive too: the entries are compared below.
            ready.fetch_add(1);
            while (ready.load() < 16) std::this_thread::yield();
            for (Kxrt4ObjectHandle& h : window)
                if (destroy_owned<Tracked>(&h) != KXRT4_STATUS_OK) failures.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> entries;
    size_t total = 0;
    for (const auto& list : live_entries) {
        entries.insert(list.begin(), list.end());
        total += list.size();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(entries.size(), total) << "two live objects shared an entry";
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(live_objects::count(), before);
}

// An entry given back is reused by the next object made; the handle of the
// object it held before is refused by lookups and by the destroy.
TEST(Rt4LiveObjects, AReusedEntrysEarlierHandlesAreRefused) {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle first = owned(new Tracked(&alive));
    const Kxrt4ObjectHandle stale = first;
    ASSERT_EQ(destroy_owned<Tracked>(&first), KXRT4_STATUS_OK);
    std::vector<Kxrt4ObjectHandle> made;
    bool reused = false;
    for (int i = 0; i < 4096 && !reused; ++i) {
        made.push_back(owned(new Tracked(&alive)));
        reused = ((generation(made.back()) ^ generation(stale)) & ((1u << 26) - 1)) == 0;
    }
    ASSERT_TRUE(reused) << "no object came into the entry";
    const Kxrt4ObjectHandle forged{made.back().object, stale.owner};
    for (const Kxrt4ObjectHandle& h : {stale, forged}) {
        EXPECT_FALSE(hold<Tracked>(h));
        Kxrt4ObjectHandle copy = h;
        EXPECT_EQ(destroy_owned<Tracked>(&copy), KXRT4_STATUS_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(hold<Tracked>(made.back()));
    for (Kxrt4ObjectHandle& h : made) EXPECT_EQ(destroy_owned<Tracked>(&h), KXRT4_STATUS_OK);
    EXPECT_EQ(alive.load(), 0);
}

// ---- a raw fork ----

// Objects in static storage, so that no step of the churn below asks the
// C library's allocator for memory, which a raw fork leaves locked in the
// child when another thread held it.
alignas(Tracked) unsigned char g_storage[2][sizeof(Tracked)];
std::atomic<int> g_static_alive{0};

Tracked* MakeAt(int i) { return new (g_storage[i]) Tracked(&g_static_alive); }

// A thread makes, looks up and destroys objects without pause; the process
// forks with the raw system call (no fork handler runs); the child looks up
// an object made before the fork, then makes, looks up and destroys its own.
// No step of the table waits on what the parent's other thread held.
int RawForksBesideAChurningThread() {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle kept = owned(new Tracked(&alive));
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 2; ++i) {
                Tracked* t = MakeAt(i);
                Kxrt4ObjectHandle h = owned(t);
                if (hold<Tracked>(h)) t->~Tracked();
            }
        }
    });
    int hung = 0, failed = 0;
    for (int round = 0; round < 200; ++round) {
        const long pid = ::syscall(SYS_fork);
        if (pid == 0) {
            ::alarm(5);
            int rc = hold<Tracked>(kept) ? 0 : 1;
            for (int i = 0; i < 1000; ++i) {
                // At the churning thread's addresses, which it may have left half changed.
                Tracked* t = MakeAt(i % 2);
                Kxrt4ObjectHandle h = owned(t);
                if (!hold<Tracked>(h)) rc |= 2;
                t->~Tracked();
                if (hold<Tracked>(h)) rc |= 4;
            }
            ::_exit(rc);
        }
        if (pid < 0) return 90;
        int status = 0;
        if (::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return 91;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop.store(true);
    churn.join();
    destroy_owned<Tracked>(&kept);
    std::fprintf(stderr, "of 200 raw-fork children, %d hung and %d failed\n", hung, failed);
    return hung ? 10 : failed ? 11 : 0;
}

TEST(Rt4LiveObjects, ARawForkBesideAThreadChangingTheTableLeavesTheChildServed) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer keeps locks of its own around every atomic step,
    // which a raw fork leaves held in the child.
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    EXPECT_EQ(RunInChild(&RawForksBesideAChurningThread, 240), 0);
}

// ---- a child's view: its own thread's pins only ----

// Another thread of the parent holds a call on two objects through the
// fork, and never ends it in the child. The child's into function on one is
// served at once (it does not wait for that call), and its destroy of the
// other frees it at once.
struct HeldThroughTheFork {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle taken{}, destroyed{};
    std::atomic<int> state{0};  // 1: the holder holds both; 2: it may let go; 3: it did

    void Hold() {
        const Held<Tracked> a = hold<Tracked>(taken);
        const Held<Tracked> b = hold<Tracked>(destroyed);
        state.store(a && b ? 1 : -1);
        while (state.load() == 1) std::this_thread::yield();
        state.store(3);
    }
    // In the child: 0, or what failed.
    int Child() {
        ::alarm(5);  // under the into function's 10 s bound
        const int before = alive.load();
        Taken<Tracked> t = take_owned<Tracked>(taken);
        if (!t) return 1;
        delete t.keep().release();
        if (alive.load() != before - 1) return 2;
        if (destroy_owned<Tracked>(&destroyed) != KXRT4_STATUS_OK) return 3;
        return alive.load() == before - 2 ? 0 : 4;
    }
};

// The holder is joined before the function returns: a raw fork beside a
// thread that is still ending (freeing its memory) can leave the child an
// allocator lock that no thread of it will give back.
int ForkBesideAHeldCall(bool raw) {
    HeldThroughTheFork scene;
    scene.taken = owned(new Tracked(&scene.alive));
    scene.destroyed = owned(new Tracked(&scene.alive));
    std::thread holder([&scene] { scene.Hold(); });
    while (scene.state.load() == 0) std::this_thread::yield();
    int result = 80;
    if (scene.state.load() == 1) {
        std::fflush(nullptr);
        const long pid = Fork(raw);
        if (pid == 0) ::_exit(scene.Child());
        result = Reaped(pid);
    }
    scene.state.store(2);
    holder.join();
    destroy_owned<Tracked>(&scene.taken);
    destroy_owned<Tracked>(&scene.destroyed);
    return result;
}

TEST(Rt4LiveObjects, AForkChildKeepsNoPinOfTheParentsOtherThreads) {
    const int fork_result = ForkBesideAHeldCall(false);
    EXPECT_EQ(fork_result, 0) << "fork (100 + 14: the into function waited for the parent's other thread)";
#if !defined(__SANITIZE_THREAD__)
    const int raw_result = ForkBesideAHeldCall(true);
    EXPECT_EQ(raw_result, 0) << "raw fork (100 + 14: the into function waited for the parent's other thread)";
#endif
}

// A raw-fork child whose first use of the table is a fork of its own: the
// grandchild makes, calls and destroys as any process.
int RawForkThenFork() {
    const long pid = ::syscall(SYS_fork);
    if (pid == 0) {
        ::alarm(10);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            std::atomic<int> alive{0};
            int rc = 0;
            for (int i = 0; i < 100; ++i)
                if (!MakeCallDestroy(&alive)) rc = 1;
            ::_exit(rc);
        }
        int status = 0;
        if (grandchild < 0 || ::waitpid(grandchild, &status, 0) != grandchild) ::_exit(2);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    return Reaped(pid);
}

TEST(Rt4LiveObjects, ARawForkChildThatForksAtOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    std::atomic<int> alive{0};
    ASSERT_TRUE(MakeCallDestroy(&alive));  // the parent has used the table
    EXPECT_EQ(RawForkThenFork(), 0);
}

// ---- a pid that another process had ----

// A fork grandchild whose pid is the thread id of a thread that held a call
// in its grandparent (both are pid 1, each in a pid namespace of its own):
// it takes that thread's record for nobody's, never for its own, and the
// held call keeps nothing from it. Its first call (made with no record of
// its own) is served, its into function on the held object at once, and so
// are a destroy and a thread of its own. With raw forks no fork handler
// tells the grandchild it is a new process.
struct AliasScene {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle taken{}, destroyed{};
    bool raw = false;
};

int GrandchildServed(AliasScene& scene) {
    ::alarm(8);  // under the into function's 10 s bound
    if (::getpid() != 1) return 20;
    const int before = scene.alive.load();
    Taken<Tracked> t = take_owned<Tracked>(scene.taken);
    if (!t) return 21;
    delete t.keep().release();
    if (destroy_owned<Tracked>(&scene.destroyed) != KXRT4_STATUS_OK) return 22;
    if (scene.alive.load() != before - 2) return 23;
    std::atomic<int> alive{0};
    bool served = true;
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer ends a child of a threaded process that starts a thread.)
    std::thread([&] { served = MakeCallDestroy(&alive); }).join();
#endif
    return served && MakeCallDestroy(&alive) && alive.load() == 0 ? 0 : 24;
}

// Pid 1 of a namespace of its own: its first thread (thread id 1) holds a
// call on both objects; a second thread, which never called in, forks a
// child, which forks the grandchild into a new namespace, where it is pid 1
// again.
int HolderIsPidOne(bool raw) {
    auto* scene = new AliasScene;
    scene->raw = raw;
    scene->taken = owned(new Tracked(&scene->alive));
    scene->destroyed = owned(new Tracked(&scene->alive));
    const Held<Tracked> a = hold<Tracked>(scene->taken);
    const Held<Tracked> b = hold<Tracked>(scene->destroyed);
    if (!a || !b || ::syscall(SYS_gettid) != 1) return 30;
    int result = 31;
    // The fork waits until the first thread is out of the thread's making
    // (which takes the C library's locks) and only waits for it.
    std::atomic<bool> made{false};
    std::thread forker([&] {
        while (!made.load()) std::this_thread::yield();
        const long child = Fork(scene->raw);
        if (child == 0) {
            ::alarm(20);
            if (::unshare(CLONE_NEWPID) != 0) ::_exit(32);
            const long grandchild = Fork(scene->raw);
            if (grandchild == 0) ::_exit(GrandchildServed(*scene));
            ::_exit(Reaped(grandchild));
        }
        result = Reaped(child);
    });
    made.store(true);
    forker.join();
    return result;
}

template <bool kRaw>
int PidAliasingTheHolder() {
    if (::unshare(CLONE_NEWPID) != 0) return errno == EPERM || errno == EINVAL ? 77 : 78;
    const pid_t pid = ::fork();  // pid 1 of the new namespace
    if (pid == 0) ::_exit(HolderIsPidOne(kRaw));
    return Reaped(pid);
}

TEST(Rt4LiveObjects, AForkGrandchildWithTheHoldersPidIsServed) {
    const int result = RunInChild(&PidAliasingTheHolder<false>, 60);
    if (result == 77) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(result, 0) << "20-24: the grandchild's step that failed; 100 + 14: it waited";
}

TEST(Rt4LiveObjects, ARawForkGrandchildWithTheHoldersPidIsServed) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    const int result = RunInChild(&PidAliasingTheHolder<true>, 60);
    if (result == 77) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(result, 0) << "20-24: the grandchild's step that failed; 100 + 14: it waited";
}

}  // namespace
