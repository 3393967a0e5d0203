// What the rows of the libraries' fork tables and of a forked child's end
// share: a child forked while a thread of the parent holds a lock, the fork
// waiting for the holder, judged within a bound; and children that end by
// exit() beside what the parent runs, counted by how they ended.
#pragma once

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "child_process.h"
#include "process_ending.h"
#include "runtime_limits.h"
#include "task_threads.h"

namespace kx_test {

// Set in a forked child that ends through exit(): the blocks on the stacks
// of its parent's other threads, which it lacks, are reachable from nothing
// in it, and the leak check would take them for leaks.
inline std::atomic<bool> leaks_unchecked_in_child{false};

}  // namespace kx_test

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) inline int __lsan_is_turned_off() {
    return kx_test::leaks_unchecked_in_child.load() ? 1 : 0;
}
#endif

namespace kx_test {

// A forked child's end by exit(code), its leak check off (see above).
[[noreturn]] inline void ExitForkedChild(int code) {
    leaks_unchecked_in_child = true;
    std::exit(code);
}

// Polls pred until it holds or bound passes; whether it held.
template <typename Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How a child forked beside a held lock ended.
struct ForkBesideHolder {
    // The fork waited for the holder (it let go while the fork stood in its
    // prepare handler).
    bool fork_waited = false;
    // The child's raw status within the bound; nothing when it was held (it
    // is killed then, and where it waited is said).
    std::optional<int> status;
    // Children held by a lock of the sanitizer's runtime copied held, where
    // the running test is listed for that limit (the last child among them
    // when there are kMostForksHeldByTheRuntime): each is said and ended,
    // and says nothing of the code.
    int held_by_the_runtime = 0;
};

// A row forks anew after a child the runtime held, up to this many times:
// a limit met that often in a row is judged as the row's own hold.
inline constexpr int kMostForksHeldByTheRuntime = 3;

// Forks a child that ends with _exit(child()) while a thread of this
// process holds what hold() takes, until the fork waits for it (the forking
// thread sleeps in the polls of its prepare handler) or has forked: then
// let_go(). With hold empty no thread holds anything and the fork is taken
// to wait. held: the runtime's limit that held the child (AwaitForkedChild).
inline ForkBesideHolder ForkOnceWhileHeld(const std::function<void()>& hold, const std::function<void()>& let_go,
                                          const std::function<int()>& child, std::chrono::milliseconds bound,
                                          const RuntimeLimit** held) {
    ForkBesideHolder result;
    const pid_t forker = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> holding{false}, forking{false}, forked{false}, letting_go{false};
    std::thread holder;
    if (hold) {
        holder = std::thread([&] {
            hold();
            holding = true;
            PollUntil([&] { return forking.load(); });
            PollUntil([&] { return forked.load() || TaskThreadAsleep(forker); });
            letting_go = true;
            let_go();
            // Alive until the fork is made: the child copies no thread that
            // ended unjoined, which the thread sanitizer takes for a leak.
            PollUntil([&] { return forked.load(); });
        });
        PollUntil([&] { return holding.load(); });
    }
    std::fflush(stdout);
    std::fflush(stderr);
    forking = true;
    const pid_t pid = ::fork();
    if (pid == 0) {
        EnterChildsOwnGroup(false);
        const int code = child();
        std::fflush(stderr);
        ::_exit(code);
    }
    forked = true;
    result.fork_waited = !hold || letting_go.load();
    if (holder.joinable()) holder.join();
    if (pid < 0) return result;
    const ForkedChildEnd end = AwaitForkedChild(pid, bound, bound);
    result.status = end.status;
    *held = end.held;
    if (end.held != nullptr) {
        std::printf("OUTCOME child %d held by the sanitizer's runtime: %s (%s), not judged\n", static_cast<int>(pid),
                    end.held->name, end.hold->name);
    } else if (!end.status) {
        std::printf("OUTCOME child %d held; where it waits:\n%s\n", static_cast<int>(pid), end.where.c_str());
    }
    return result;
}

// As ForkOnceWhileHeld, forking again, hold taken again, after a child the
// sanitizer's runtime held.
inline ForkBesideHolder ForkWhileHeld(const std::function<void()>& hold, const std::function<void()>& let_go,
                                      const std::function<int()>& child,
                                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    for (int held_by_the_runtime = 0;;) {
        const RuntimeLimit* held = nullptr;
        ForkBesideHolder result = ForkOnceWhileHeld(hold, let_go, child, bound, &held);
        if (held != nullptr) ++held_by_the_runtime;
        result.held_by_the_runtime = held_by_the_runtime;
        if (held == nullptr || held_by_the_runtime == kMostForksHeldByTheRuntime) return result;
    }
}

// How children that end by exit() ended.
struct ChildEnds {
    int forked = 0;
    int own_code = 0;
    int held = 0;
};

// Forks children one at a time, each ending at once by exit(code), which
// runs the destructors of the statics it copied; each judged within bound,
// another end said. Stops after most_held held ones: each costs its bound.
inline ChildEnds ForkChildrenThatExit(int children, int code,
                                      std::chrono::milliseconds bound = std::chrono::seconds(10),
                                      int most_held = 3) {
    ChildEnds ends;
    for (; ends.forked < children && ends.held < most_held; ++ends.forked) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        if (child == 0) {
            EnterChildsOwnGroup(false);
            ExitForkedChild(code);
        }
        if (child < 0) break;
        const std::optional<int> status = WaitChild(child, bound);
        if (!status) {
            ++ends.held;
            std::printf("OUTCOME child %d held past its bound; where it waits:\n%s\n", static_cast<int>(child),
                        WhereItWaits(child).c_str());
            KillChild(child);
        } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == code) {
            ++ends.own_code;
        } else {
            std::printf("OUTCOME child %d: %s\n", static_cast<int>(child), StatusText(*status).c_str());
        }
    }
    std::printf("children %d of %d: ended with their own code %d, held %d\n", ends.forked, children, ends.own_code,
                ends.held);
    return ends;
}

}  // namespace kx_test
