// Probes of the table of live objects and the version getters in the states
// beside their fork paths: raw-fork children whose first call comes from a
// thread of their own, forks, raw forks and clones beside 8 threads that
// make and destroy objects, children that fork again; the version getters
// from key destructors, exit handlers and static destructors, and (in the
// second program built from this file) through a load of the shared library
// that is closed and opened again.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kxrt4/kxrt4_version.h"

#if defined(KXRT4_PROBE_DL)
#include "compiled_paths.h"
#else
#include "foundation/handle.hpp"
#endif

namespace {

// Waits for a child: its exit code, 100 + the signal that ended it, or 90.
int Reaped(long pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return 90;
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A body run in a forked child, so that a hang or a crash is its result.
int RunInChild(int (*body)(), int bound_seconds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(bound_seconds));
        ::_exit(body());
    }
    return Reaped(pid);
}

#if !defined(KXRT4_PROBE_DL)

using namespace kxrt4::handle;

struct Tracked : KindHeader<ObjectKind::Node> {
    explicit Tracked(std::atomic<int>* alive) : alive(alive) { alive->fetch_add(1); }
    ~Tracked() { alive->fetch_sub(1); }
    std::atomic<int>* alive;
    std::atomic<int> touched{0};
};

bool MakeCallDestroy(std::atomic<int>* alive) {
    Kxrt4ObjectHandle h = owned(new Tracked(alive));
    const bool found = static_cast<bool>(hold<Tracked>(h));
    return found && destroy_owned<Tracked>(&h) == KXRT4_STATUS_OK && !hold<Tracked>(h);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        result = Reaped(pid);
    }
    scene.state.store(2);
    holder.join();
    destroy_owned<Tracked>(&scene.held);
    return result;
}

TEST(Rt4AttackProbe, RawForkChildWhoseFirstCallIsFromItsOwnThreadIsNotHeldByTheParentsThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    const int result = RunInChild(&RawForkWorkerFirst, 60);
    EXPECT_EQ(result, 0) << "1: the into function waited out its bound for a parent thread's pin and refused";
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
    return Reaped(pid);
}

TEST(Rt4AttackProbe, RawForkChildsFirstThreadKeepsTheHeldCallsOfTheChildsOwnThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a raw fork child of a thread-sanitized process can wait on the sanitizer's own locks";
#endif
    const int result = RunInChild(&RawForkThenThreadThenMain, 60);
    EXPECT_EQ(result, 0) << "1: the object was freed under a call the child's own thread held";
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
alignas(Tracked) unsigned char g_storage[kChurners][2][sizeof(Tracked)];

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
        Tracked* t = new (g_storage[i % kChurners][i % 2]) Tracked(&alive);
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
        const int g = Reaped(pid);
        if (g != 0) rc |= 64;
    }
    return rc;
}

// The 8 threads churn; 100 forks of the kind; counts of children hung
// (alarm), crashed and failed, by failure bits.
int ForksBesideEightChurners(ForkKind kind) {
    Churn churn;
    churn.kept = owned(new Tracked(&churn.alive));
    std::vector<std::thread> threads;
    for (int t = 0; t < kChurners; ++t)
        threads.emplace_back([&churn, t] {
            while (!churn.stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 2; ++i) {
                    Tracked* o = new (g_storage[t][i]) Tracked(&churn.alive);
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
    int hung = 0, crashed = 0, failed = 0, bits = 0;
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        churn.taken = owned(new Tracked(&churn.alive));
        churn.destroyed = owned(new Tracked(&churn.alive));
        std::fflush(nullptr);
        const long pid = ForkOf(kind);
        if (pid == 0) ::_exit(ChurnChild(churn, kind, false));
        const int r = Reaped(pid);
        if (r == 100 + SIGALRM) {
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
    std::fprintf(stderr, "%s: of %d children beside %d threads (%ld pairs), %d hung, %d crashed, %d failed (bits %#x)\n",
                 kind == ForkKind::Fork ? "fork" : kind == ForkKind::RawFork ? "raw fork" : "clone", rounds,
                 kChurners, churn.pairs.load(), hung, crashed, failed, bits);
    return hung ? 10 : crashed ? 11 : failed ? 12 : 0;
}

int ForksBesideEightChurnersFork() { return ForksBesideEightChurners(ForkKind::Fork); }
int ForksBesideEightChurnersRaw() { return ForksBesideEightChurners(ForkKind::RawFork); }
int ForksBesideEightChurnersClone() { return ForksBesideEightChurners(ForkKind::Clone); }

TEST(Rt4AttackProbe, ForksOfEachKindBesideEightThreadsThatMakeAndDestroy) {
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
pthread_key_t g_key;

void CheckAnswers() {
    if (!(GetterAnswers() == g_expected_answers)) g_end_failures.fetch_add(1);
}

void AtKeyDestructor(void* round) {
    CheckAnswers();
    // Set again for the later rounds, up to the last.
    const auto left = reinterpret_cast<uintptr_t>(round);
    if (left > 1) ::pthread_setspecific(g_key, reinterpret_cast<void*>(left - 1));
}

struct AtStaticEnd {
    ~AtStaticEnd() {
        if (g_expected_answers.text[0]) CheckAnswers();
    }
};

int GettersAtEveryEnd() {
    g_expected_answers = GetterAnswers();
    if (!std::strstr(g_expected_answers.text, "semantic=0:4.8.0.0//")) return 2;
    ::pthread_key_create(&g_key, &AtKeyDestructor);
    std::thread([] {
        // The thread's first call is from its key destructors.
        ::pthread_setspecific(g_key, reinterpret_cast<void*>(uintptr_t{PTHREAD_DESTRUCTOR_ITERATIONS}));
    }).join();
    std::thread([] {
        CheckAnswers();
        ::pthread_setspecific(g_key, reinterpret_cast<void*>(uintptr_t{PTHREAD_DESTRUCTOR_ITERATIONS}));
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
    const int r = Reaped(pid);
    return r == 0 ? 0 : 10 + r;
}

TEST(Rt4AttackProbe, EveryVersionGetterFromKeyDestructorsExitHandlersAndStaticDestructors) {
    EXPECT_EQ(RunInChild(&GettersAtEveryEnd, 60), 0);
}

#else  // KXRT4_PROBE_DL

// ---- the version getters through a load of the shared library ----

struct Getters {
    void* handle = nullptr;
    Kxrt4Status (*toolkit)(Kxrt4Version*) = nullptr;
    Kxrt4Status (*semantic)(Kxrt4Version, Kxrt4SemanticVersion*) = nullptr;
    Kxrt4Status (*cstring)(Kxrt4Version, const char**) = nullptr;
    Kxrt4Status (*hash)(Kxrt4Version, const char**) = nullptr;
    Kxrt4Status (*compare)(Kxrt4Version, Kxrt4Version, int32_t*) = nullptr;

    explicit Getters(int mode) {
        handle = ::dlopen(KXRT4_LIBRARY_FILE, mode);
        if (!handle) return;
        toolkit = reinterpret_cast<decltype(toolkit)>(::dlsym(handle, "kxrt4GetToolkitVersion"));
        semantic = reinterpret_cast<decltype(semantic)>(::dlsym(handle, "kxrt4VersionGetSemantic"));
        cstring = reinterpret_cast<decltype(cstring)>(::dlsym(handle, "kxrt4VersionGetCString"));
        hash = reinterpret_cast<decltype(hash)>(::dlsym(handle, "kxrt4VersionGetCommitHash"));
        compare = reinterpret_cast<decltype(compare)>(::dlsym(handle, "kxrt4VersionCompare"));
    }
    ~Getters() {
        if (handle) ::dlclose(handle);
    }
    bool usable() const { return toolkit && semantic && cstring && hash && compare; }

    // Every getter's answer as text; values copied out while loaded.
    std::string Answers() const {
        std::string out;
        Kxrt4Version v{};
        out += "toolkit=" + std::to_string(toolkit(&v)) + ";";
        const Kxrt4Version none{0, 0};
        const Kxrt4Version made_up{v.object, v.owner ^ (uint64_t{1} << 20)};
        const Kxrt4Version wrong_kind{v.object, (v.owner & ~uint64_t{7}) | 3};  // as if owned
        for (const Kxrt4Version& h : {v, none, made_up, wrong_kind}) {
            Kxrt4SemanticVersion s{9, 9, 9, 9, "x", "y"};
            const int st = semantic(h, &s);
            out += "semantic=" + std::to_string(st) + ":" + std::to_string(s.major) + "." + std::to_string(s.minor) +
                   "." + std::to_string(s.patch) + "." + std::to_string(s.reserved) + "/" +
                   (s.pre_release ? s.pre_release : "(null)") + "/" + (s.extra ? s.extra : "(null)") + ";";
            const char* text = "x";
            out += "cstring=" + std::to_string(cstring(h, &text)) + ":" + (text ? text : "(null)") + ";";
            const char* commit = "x";
            out += "hash=" + std::to_string(hash(h, &commit)) + ":" + (commit ? commit : "(null)") + ";";
            int32_t c = 7;
            out += "compare=" + std::to_string(compare(h, v, &c)) + ":" + std::to_string(c) + ";";
        }
        return out;
    }
};

// The answers of every getter in each of 20 loads (local and global, closed
// between them) equal the first load's, also while another load is open;
// the empty default a refused semantic getter writes is the library's empty
// text in each.
int GettersAcrossLoads() {
    if (::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD)) return 2;  // linked to it
    std::string first;
    int differed = 0;
    for (int round = 0; round < 20; ++round) {
        const Getters g(RTLD_NOW | (round % 2 ? RTLD_GLOBAL : RTLD_LOCAL));
        if (!g.usable()) return 3;
        const std::string a = g.Answers();
        if (first.empty()) first = a;
        if (a != first) {
            ++differed;
            std::fprintf(stderr, "load %d: %s\nfirst:  %s\n", round, a.c_str(), first.c_str());
        }
        // The empty texts of the null handle's answers are one text.
        Kxrt4SemanticVersion s{};
        const char* text = nullptr;
        g.semantic(Kxrt4Version{0, 0}, &s);
        g.cstring(Kxrt4Version{0, 0}, &text);
        if (s.pre_release != text || s.extra != text || !text || *text) ++differed;
    }
    if (first.find("semantic=0:4.8.0.0//") == std::string::npos) {
        std::fprintf(stderr, "first: %s\n", first.c_str());
        return 4;
    }
    return differed ? 5 : 0;
}

TEST(Rt4AttackProbe, EveryVersionGetterAnswersAlikeInEachLoadOfTheLibrary) {
    EXPECT_EQ(RunInChild(&GettersAcrossLoads, 60), 0);
}

// The semantic getter on 8 threads at once, each on its own first load's
// first call (the made-once default is first made there), 200 times in
// fresh processes: never a wait or a wrong default.
int FirstCallsOnEightThreads() {
    const Getters g(RTLD_NOW | RTLD_LOCAL);
    if (!g.usable()) return 3;
    std::atomic<int> go{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            go.fetch_add(1);
            while (go.load() < 8) {
            }
            Kxrt4SemanticVersion s{9, 9, 9, 9, "x", "y"};
            if (g.semantic(Kxrt4Version{0, 0}, &s) != KXRT4_STATUS_NULL_OBJECT || s.major != 0 ||
                !s.pre_release || *s.pre_release || !s.extra || *s.extra)
                wrong.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    return wrong.load();
}

TEST(Rt4AttackProbe, TheSemanticGettersFirstCallsOnEightThreads) {
    int bad = 0;
    for (int i = 0; i < 200; ++i)
        if (RunInChild(&FirstCallsOnEightThreads, 20) != 0) ++bad;
    EXPECT_EQ(bad, 0) << "of 200 processes";
}

#endif  // KXRT4_PROBE_DL

}  // namespace
