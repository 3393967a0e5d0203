// Tests of the table of live objects as hosts use it: calls from a thread's
// last key destructors, after its thread-local objects are gone, and from
// thousands of threads that end; a host that took every thread key; a
// million objects made and destroyed on 8 threads; a raw fork while other
// threads change the table; fork children and grandchildren that keep no
// pin of the parent's other threads, also with a pid one of them had, nor
// (after a raw fork) lose one of their own threads'; forks of each kind
// beside 8 threads that make and destroy; the version getters from key
// destructors, exit handlers and static destructors; exits beside host
// threads that make objects and load models.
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "busy_threads.h"
#include "child_process.hpp"
#include "runtime_limits.h"
#include "soak.h"
#include "foundation/handle.hpp"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_version.h"
#include "model_fixture.h"
#include "test_dir.h"

namespace {

using namespace kxrt4::handle;
using rt4_test::Reaped;
using rt4_test::RunInChild;

struct Tracked : KindHeader<ObjectKind::Node> {
    explicit Tracked(std::atomic<int>* alive) : alive(alive) { alive->fetch_add(1); }
    ~Tracked() { alive->fetch_sub(1); }
    std::atomic<int>* alive;
    std::atomic<int> touched{0};
};

// A make, a call and a destroy through the table, as a host's thread does
// them; false when one of them failed.
bool MakeCallDestroy(std::atomic<int>* alive) {
    Kxrt4ObjectHandle h = owned(new Tracked(alive));
    const bool found = static_cast<bool>(hold<Tracked>(h));
    return found && destroy_owned<Tracked>(&h) == KXRT4_STATUS_OK && !hold<Tracked>(h);
}

long Fork(bool raw) { return raw ? ::syscall(SYS_fork) : ::fork(); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
// No step of the table waits on what the parent's other thread held. A
// child that a lock of the sanitizer's runtime holds, copied held from the
// churning thread, is counted apart and not judged.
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
    int hung = 0, failed = 0, held = 0;
    const char* held_why = "";
    const int rounds = kx_test::SoakRuns(200);
    for (int round = 0; round < rounds; ++round) {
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
        if (pid < 0) {
            ++failed;
            break;
        }
        // Looked at before the child's own alarm ends it.
        const kx_test::ForkedChildEnd end =
            kx_test::AwaitForkedChild(static_cast<pid_t>(pid), std::chrono::seconds(3), std::chrono::seconds(20));
        if (end.held != nullptr) {
            ++held;
            held_why = end.held->why;
        } else if (!end.status || rt4_test::EndCode(*end.status) == 100 + SIGALRM) {
            ++hung;
        } else if (*end.status != 0) {
            ++failed;
        }
    }
    stop.store(true);
    churn.join();
    destroy_owned<Tracked>(&kept);
    std::fprintf(stderr,
                 "of %d raw-fork children, %d hung, %d failed, %d held by the sanitizer's runtime (not judged%s%s)\n",
                 rounds, hung, failed, held, held > 0 ? ": " : "", held_why);
    return hung ? 10 : failed ? 11 : 0;
}

TEST(Rt4LiveObjects, ARawForkBesideAThreadChangingTheTableLeavesTheChildServed) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer keeps locks of its own around every atomic step,
    // which a raw fork leaves held in the child.
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    EXPECT_EQ(RunInChild(&RawForksBesideAChurningThread, 240), 0) << "10: a child hung, 11: a child failed";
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
        result = Reaped(pid, std::chrono::seconds(30), "the child forked beside a held call");
    }
    scene.state.store(2);
    holder.join();
    destroy_owned<Tracked>(&scene.taken);
    destroy_owned<Tracked>(&scene.destroyed);
    return result;
}

TEST(Rt4LiveObjects, AForkChildKeepsNoPinOfTheParentsOtherThreads) {
    const int fork_result = ForkBesideAHeldCall(false);
    EXPECT_EQ(fork_result, 0) << "fork (100 + 14: the into function waited for the parent's other thread; 91: "
                                 "the child did not end)";
#if !defined(__SANITIZE_THREAD__)
    const int raw_result = ForkBesideAHeldCall(true);
    EXPECT_EQ(raw_result, 0) << "raw fork (100 + 14: the into function waited for the parent's other thread; 91: "
                                "the child did not end)";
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
        ::_exit(Reaped(grandchild, std::chrono::seconds(8), "the grandchild of a raw fork"));
    }
    return Reaped(pid, std::chrono::seconds(30), "the raw-fork child that forks at once");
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
            ::_exit(Reaped(grandchild, std::chrono::seconds(18), "the grandchild with the holder's pid"));
        }
        result = Reaped(child, std::chrono::seconds(40), "the holder's forked child");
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
    return Reaped(pid, std::chrono::seconds(50), "the holder, pid 1 of its namespace");
}

TEST(Rt4LiveObjects, AForkGrandchildWithTheHoldersPidIsServed) {
    const int result = RunInChild(&PidAliasingTheHolder<false>, 60);
    if (result == 77) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(result, 0) << "20-24: the grandchild's step that failed; 100 + 14: it waited; 91: a process did "
                            "not end";
}

TEST(Rt4LiveObjects, ARawForkGrandchildWithTheHoldersPidIsServed) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    const int result = RunInChild(&PidAliasingTheHolder<true>, 60);
    if (result == 77) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(result, 0) << "20-24: the grandchild's step that failed; 100 + 14: it waited; 91: a process did "
                            "not end";
}

// ---- a raw-fork child whose first call comes from a thread it started ----

// A thread of the parent holds a call on `held` through a raw fork. In the
// child the first thread never calls in; a thread it starts consumes `held`
// by an into function. The parent's holder never ends its call there, so
// the child's view should hold none of its pins: served at once.
// Child's result: 0 served, 1 refused (after the into function's bound), 2
// the thread's own make-call-destroy failed; 100 + 14 it waited past 15 s.
struct HeldByParentThread {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle held{};
    std::atomic<int> state{0};  // 1: holding; 2: may let go; 3: let go
};

int WorkerFirstChild(HeldByParentThread& scene) {
    ::alarm(15);
    int result = 0;
    double waited = 0;
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        Taken<Tracked> t = take_owned<Tracked>(scene.held);
        waited = SecondsSince(start);
        if (!t) {
            result = 1;
            return;
        }
        delete t.keep().release();
        std::atomic<int> own{0};
        if (!MakeCallDestroy(&own)) result = 2;
    });
    worker.join();
    std::fprintf(stderr, "raw-fork child, worker first: into function %s after %.3f s\n",
                 result == 1 ? "refused" : "served", waited);
    return result;
}

int RawForkWorkerFirst() {
    HeldByParentThread scene;
    scene.held = owned(new Tracked(&scene.alive));
    std::thread holder([&] {
        const Held<Tracked> h = hold<Tracked>(scene.held);
        scene.state.store(h ? 1 : -1);
        while (scene.state.load() == 1) std::this_thread::yield();
        scene.state.store(3);
    });
    while (scene.state.load() == 0) std::this_thread::yield();
    int result = 80;
    if (scene.state.load() == 1) {
        std::fflush(nullptr);
        const long pid = ::syscall(SYS_fork);
        if (pid == 0) ::_exit(WorkerFirstChild(scene));
        result = Reaped(pid, std::chrono::seconds(35), "the raw-fork child whose thread calls in first");
    }
    scene.state.store(2);
    holder.join();
    destroy_owned<Tracked>(&scene.held);
    return result;
}


// ---- a raw-fork child's first thread, calling in after a thread of its own did ----

// In a raw-fork child, a thread the child started makes an object and holds
// a call on it; then the child's first thread, which had not called in yet,
// destroys it. The destroy must leave the object to the end of the held
// call: it is freed only when that call ends.
// Child's result: 0 right; 1 the object was freed under the held call; 2 the
// held call failed; 3 the destroy refused; 4 the object never freed.
struct ChildHolder {
    std::atomic<int> alive{0};
    Kxrt4ObjectHandle h{};
    std::atomic<int> state{0};  // 1: holding; 2: may let go; 3: let go
    std::atomic<int> seen_alive{-1};
};

int MainCallsAfterChildThread() {
    ::alarm(15);
    ChildHolder scene;
    std::thread worker([&] {
        scene.h = owned(new Tracked(&scene.alive));
        Held<Tracked> held = hold<Tracked>(scene.h);
        if (!held) {
            scene.state.store(-1);
            return;
        }
        scene.state.store(1);
        while (scene.state.load() == 1) std::this_thread::yield();
        // Still inside the call: the object must be there.
        scene.seen_alive.store(scene.alive.load());
        held->touched.fetch_add(1);
        scene.state.store(3);
    });
    while (scene.state.load() == 0) std::this_thread::yield();
    if (scene.state.load() != 1) {
        worker.join();
        return 2;
    }
    // The first thread's first call into the table in this process.
    const Kxrt4Status destroyed = destroy_owned<Tracked>(&scene.h);
    const int alive_after_destroy = scene.alive.load();
    scene.state.store(2);
    worker.join();
    const int alive_at_end = scene.alive.load();
    std::fprintf(stderr,
                 "raw-fork child: destroy %d beside a held call of its own thread; alive after the destroy %d, "
                 "inside the held call %d, at the end %d\n",
                 static_cast<int>(destroyed), alive_after_destroy, scene.seen_alive.load(), alive_at_end);
    if (destroyed != KXRT4_STATUS_OK) return 3;
    if (alive_after_destroy != 1 || scene.seen_alive.load() != 1) return 1;
    return alive_at_end == 0 ? 0 : 4;
}

int RawForkThenThreadThenMain() {
    std::atomic<int> alive{0};
    if (!MakeCallDestroy(&alive)) return 70;  // the parent has used the table
    std::fflush(nullptr);
    const long pid = ::syscall(SYS_fork);
    if (pid == 0) ::_exit(MainCallsAfterChildThread());
    return Reaped(pid, std::chrono::seconds(35), "the raw-fork child whose first thread calls in last");
}

// A raw-fork child's view of the table, whichever of its threads calls in
// first: none of the parent's threads' pins, every one of its own.
TEST(Rt4LiveObjects, ARawForkChildHoldsItsOwnThreadsPinsOnly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    struct Row {
        const char* name;
        int (*body)();
        const char* one;  // what a result of 1 means
    };
    const Row rows[] = {
        {"a thread of the child calls in first", &RawForkWorkerFirst,
         "the into function waited out its bound for a parent thread's pin and refused"},
        {"the first thread calls in after a thread of the child", &RawForkThenThreadThenMain,
         "the object was freed under a call the child's own thread held"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RunInChild(row.body, 60), 0) << row.name << " (1: " << row.one << "; 91: the child did not end)";
}

// ---- forks of each kind beside 8 threads that make and destroy ----

enum class ForkKind { Fork, RawFork, Clone };

long ForkOf(ForkKind kind) {
    switch (kind) {
        case ForkKind::Fork: return ::fork();
        case ForkKind::RawFork: return ::syscall(SYS_fork);
        case ForkKind::Clone: return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    }
    return -1;
}

// Objects the churning threads make in place (no allocator lock that a raw
// fork could leave held in the child): 2 a thread.
constexpr int kChurners = 8;
alignas(Tracked) unsigned char g_churn_storage[kChurners][2][sizeof(Tracked)];

struct Churn {
    std::atomic<int> alive{0};
    std::atomic<bool> stop{false};
    std::atomic<long> pairs{0};
    Kxrt4ObjectHandle kept{}, taken{}, destroyed{};
};

// The child: looks up what was made before the fork, consumes one object by
// its into function and destroys another (neither held by the child's
// thread), consumes the one the churning threads hold calls on, makes 1,000 of its own, forks a grandchild that does the same
// with its own objects, and exits. 0, or a bit for each failed step.
int ChurnChild(Churn& churn, ForkKind kind, bool grandchild) {
    ::alarm(12);  // above the into function's 10 s bound: a refusal shows as 8
    int rc = hold<Tracked>(churn.kept) || grandchild ? 0 : 1;
    if (!grandchild) {
        Taken<Tracked> t = take_owned<Tracked>(churn.taken);
        if (t) {
            delete t.keep().release();
        } else {
            rc |= 8;
        }
        if (destroy_owned<Tracked>(&churn.destroyed) != KXRT4_STATUS_OK) rc |= 16;
        // The object every churning thread holds calls on, at any moment of the fork.
        Taken<Tracked> k = take_owned<Tracked>(churn.kept);
        if (k) {
            delete k.keep().release();
        } else {
            rc |= 128;
        }
    }
    std::atomic<int> alive{0};
    for (int i = 0; i < 1000; ++i) {
        Tracked* t = new (g_churn_storage[i % kChurners][i % 2]) Tracked(&alive);
        Kxrt4ObjectHandle h = owned(t);
        if (!hold<Tracked>(h)) rc |= 2;
        // In place: consumed by its into function and ended by hand.
        Taken<Tracked> taken = take_owned<Tracked>(h);
        if (taken) {
            taken.keep().release()->~Tracked();
        } else {
            rc |= 32;
        }
        if (hold<Tracked>(h)) rc |= 4;
    }
    if (!grandchild) {
        std::fflush(nullptr);
        const long pid = ForkOf(kind);
        if (pid == 0) ::_exit(ChurnChild(churn, kind, true));
        // Within the child's own alarm.
        const int g = Reaped(pid, std::chrono::seconds(8), "the grandchild beside eight churning threads");
        if (g != 0) rc |= 64;
    }
    return rc;
}

// The 8 threads churn; 100 forks of the kind; counts of children hung
// (alarm), crashed and failed, by failure bits. A child that a lock of the
// sanitizer's runtime holds, copied held from a churning thread, is
// counted apart and not judged.
int ForksBesideEightChurners(ForkKind kind) {
    Churn churn;
    churn.kept = owned(new Tracked(&churn.alive));
    std::vector<std::thread> threads;
    for (int t = 0; t < kChurners; ++t)
        threads.emplace_back([&churn, t] {
            while (!churn.stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 2; ++i) {
                    Tracked* o = new (g_churn_storage[t][i]) Tracked(&churn.alive);
                    Kxrt4ObjectHandle h = owned(o);
                    // Held across a pair of lookups so that forks meet pins too.
                    if (Held<Tracked> a = hold<Tracked>(h)) {
                        const Held<Tracked> b = hold<Tracked>(churn.kept);
                        (void)b;
                    }
                    // The in-place object is ended by hand, its handle left behind.
                    Taken<Tracked> taken = take_owned<Tracked>(h);
                    if (taken) taken.keep().release()->~Tracked();
                    churn.pairs.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    int hung = 0, crashed = 0, failed = 0, bits = 0, held = 0;
    const char* held_why = "";
    const int rounds = kx_test::SoakRuns(100);
    for (int round = 0; round < rounds; ++round) {
        churn.taken = owned(new Tracked(&churn.alive));
        churn.destroyed = owned(new Tracked(&churn.alive));
        std::fflush(nullptr);
        const long pid = ForkOf(kind);
        if (pid == 0) ::_exit(ChurnChild(churn, kind, false));
        // Looked at before the child's own alarm ends it.
        const kx_test::ForkedChildEnd end =
            pid > 0 ? kx_test::AwaitForkedChild(static_cast<pid_t>(pid), std::chrono::seconds(5),
                                                std::chrono::seconds(40))
                    : kx_test::ForkedChildEnd{};
        const int r = end.status ? rt4_test::EndCode(*end.status) : 90;
        if (end.held != nullptr) {
            ++held;
            held_why = end.held->why;
        } else if (pid > 0 && !end.status) {
            ++hung;
        } else if (r == 100 + SIGALRM) {
            ++hung;
        } else if (r >= 100) {
            ++crashed;
        } else if (r != 0) {
            ++failed;
            bits |= r;
        }
        destroy_owned<Tracked>(&churn.taken);
        destroy_owned<Tracked>(&churn.destroyed);
    }
    churn.stop.store(true);
    for (auto& t : threads) t.join();
    destroy_owned<Tracked>(&churn.kept);
    std::fprintf(stderr,
                 "%s: of %d children beside %d threads (%ld pairs), %d hung, %d crashed, %d failed (bits %#x), %d "
                 "held by the sanitizer's runtime (not judged%s%s)\n",
                 kind == ForkKind::Fork ? "fork" : kind == ForkKind::RawFork ? "raw fork" : "clone", rounds,
                 kChurners, churn.pairs.load(), hung, crashed, failed, bits, held, held > 0 ? ": " : "", held_why);
    return hung ? 10 : crashed ? 11 : failed ? 12 : 0;
}

int ForksBesideEightChurnersFork() { return ForksBesideEightChurners(ForkKind::Fork); }
int ForksBesideEightChurnersRaw() { return ForksBesideEightChurners(ForkKind::RawFork); }
int ForksBesideEightChurnersClone() { return ForksBesideEightChurners(ForkKind::Clone); }

TEST(Rt4LiveObjects, ForksOfEachKindBesideEightThreadsThatMakeAndDestroy) {
    struct Row {
        const char* name;
        int (*body)();
        bool raw;
    };
    const Row rows[] = {{"fork", &ForksBesideEightChurnersFork, false},
                        {"raw fork", &ForksBesideEightChurnersRaw, true},
                        {"clone", &ForksBesideEightChurnersClone, true}};
    for (const Row& row : rows) {
#if defined(__SANITIZE_THREAD__)
        // The sanitizer's own locks can stay held in a raw child.
        if (row.raw) continue;
#endif
        EXPECT_EQ(RunInChild(row.body, 240), 0) << row.name << ": 10 hung, 11 crashed, 12 a step failed";
    }
}

// ---- the version getters at a thread's and the process's end ----

// Every getter's answer as text (statuses and values), through the
// toolkit's borrowed handle, a null handle and a made-up one. Written into a
// fixed buffer: no allocation, which the last key destructors of a
// thread-sanitized thread cannot make.
struct Answers {
    char text[1024];
    bool operator==(const Answers& other) const { return std::strcmp(text, other.text) == 0; }
};

Answers GetterAnswers() {
    Answers out{};
    size_t used = 0;
    auto add = [&](const char* format, auto... values) {
        if (used < sizeof out.text)
            used += static_cast<size_t>(std::snprintf(out.text + used, sizeof out.text - used, format, values...));
    };
    Kxrt4Version v{};
    add("toolkit=%d;", static_cast<int>(kxrt4GetToolkitVersion(&v)));
    const Kxrt4Version none{0, 0};
    const Kxrt4Version made_up{v.object, v.owner ^ (uint64_t{1} << 20)};
    for (const Kxrt4Version& h : {v, none, made_up}) {
        Kxrt4SemanticVersion s{9, 9, 9, 9, "x", "y"};
        const int st = kxrt4VersionGetSemantic(h, &s);
        add("semantic=%d:%u.%u.%u.%u/%s/%s;", st, s.major, s.minor, s.patch, s.reserved,
            s.pre_release ? s.pre_release : "(null)", s.extra ? s.extra : "(null)");
        const char* text = "x";
        const int st_text = kxrt4VersionGetCString(h, &text);
        add("cstring=%d:%s;", st_text, text ? text : "(null)");
        const char* hash = "x";
        const int st_hash = kxrt4VersionGetCommitHash(h, &hash);
        add("hash=%d:%s;", st_hash, hash ? hash : "(null)");
        int32_t cmp = 7;
        const int st_cmp = kxrt4VersionCompare(h, v, &cmp);
        add("compare=%d:%d;", st_cmp, static_cast<int>(cmp));
    }
    return out;
}

Answers g_expected_answers{};
std::atomic<int> g_end_failures{0};
pthread_key_t g_getter_key;

void CheckAnswers() {
    if (!(GetterAnswers() == g_expected_answers)) g_end_failures.fetch_add(1);
}

void AtKeyDestructor(void* round) {
    CheckAnswers();
    // Set again for the later rounds, up to the last.
    const auto left = reinterpret_cast<uintptr_t>(round);
    if (left > 1) ::pthread_setspecific(g_getter_key, reinterpret_cast<void*>(left - 1));
}

struct AtStaticEnd {
    ~AtStaticEnd() {
        if (g_expected_answers.text[0]) CheckAnswers();
    }
};

int GettersAtEveryEnd() {
    g_expected_answers = GetterAnswers();
    if (!std::strstr(g_expected_answers.text, "semantic=0:4.8.0.0//")) return 2;
    ::pthread_key_create(&g_getter_key, &AtKeyDestructor);
    std::thread([] {
        // The thread's first call is from its key destructors.
        ::pthread_setspecific(g_getter_key, reinterpret_cast<void*>(uintptr_t{PTHREAD_DESTRUCTOR_ITERATIONS}));
    }).join();
    std::thread([] {
        CheckAnswers();
        ::pthread_setspecific(g_getter_key, reinterpret_cast<void*>(uintptr_t{PTHREAD_DESTRUCTOR_ITERATIONS}));
    }).join();
    if (g_end_failures.load() != 0) return 3;
    // At exit: an exit handler and a static destructor, each on a fresh
    // grandchild whose exit code tells.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        static AtStaticEnd at_end;
        (void)at_end;
        std::atexit([] {
            CheckAnswers();
            if (g_end_failures.load() != 0) ::_exit(5);
        });
        std::exit(0);
    }
    const int r = Reaped(pid, std::chrono::seconds(30), "the child that checks the getters at its exit");
    return r == 0 ? 0 : 10 + r;
}

TEST(Rt4LiveObjects, EveryVersionGetterFromKeyDestructorsExitHandlersAndStaticDestructors) {
    EXPECT_EQ(RunInChild(&GettersAtEveryEnd, 60), 0);
}

// The exit rows: three host threads call the runtime over and over while
// main ends the process by exit(), many times a row. Each run ends with
// the exit's code, no thread meeting an object of the runtime's that the
// exit destroyed: the table of live objects, and the settings a model's
// load reads.
// Plain characters: the exit destroys nothing of it under the threads.
char sample_model_path[4096];

void MakeCallDestroyOnce(int) {
    static std::atomic<int> alive{0};
    (void)MakeCallDestroy(&alive);
}

void LoadAndDestroyAModel(int) {
    Kxrt4ObjectHandle model{};
    if (kxrt4KxmCreateByFilename({}, sample_model_path, 0, &model) == KXRT4_STATUS_OK)
        (void)kxrt4KxmDestroy(&model);
}

const kx_test::ExitRow kExitRows[] = {
    {"MakeCallAndDestroyObjects", nullptr, &MakeCallDestroyOnce, 1000},
    {"LoadAndDestroyModels", nullptr, &LoadAndDestroyAModel, 20},
};

class Rt4ExitBesideHostThreads : public ::testing::TestWithParam<kx_test::ExitRow> {};

TEST_P(Rt4ExitBesideHostThreads, EveryRunEndsWithTheExitsCode) {
    kxrt4_model::testing::TestDir dir;
    const std::string path = dir.File("sample.kxm");
    ASSERT_LT(path.size(), sizeof(sample_model_path));
    std::memcpy(sample_model_path, path.c_str(), path.size() + 1);
    // The march the loader's tests fix, which the sample model is for.
    kxrt4_model::testing::EnsureTestMarch();
    ASSERT_TRUE(kxrt4_model::testing::WriteFile(path, kxrt4_loader::testing::SampleModel()));
    Kxrt4ObjectHandle model{};
    // The model loads here, before any exit.
    ASSERT_EQ(kxrt4KxmCreateByFilename({}, sample_model_path, 0, &model), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4KxmDestroy(&model), KXRT4_STATUS_OK);
    EXPECT_EQ(kx_test::ExitRowRunsNotEndingWithItsCode(GetParam(), kx_test::SoakRuns(40)), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Rt4ExitBesideHostThreads, ::testing::ValuesIn(kExitRows),
                         [](const ::testing::TestParamInfo<kx_test::ExitRow>& info) { return info.param.name; });

}  // namespace
