// Watching client processes of the service through process descriptors:
// a client is watched from its first message until it is seen to exit.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT PidfdProcManager {
public:
    explicit PidfdProcManager(int32_t period_ms = 1000) : period_(period_ms) {}
    // Before the watch starts: how long one wait for exits lasts.
    void SetPeriod(int32_t period_ms) { period_ = period_ms; }
    // A descriptor whose readability ends every wait for exits at once (the
    // service's stop); -1, the default, for none.
    void SetWake(int fd) { wake_ = fd; }

    // A watched process that exited, and the number of its watch.
    struct ClosedWatch {
        int32_t pid;
        uint64_t watch;
    };

    // True when pid is watched, already or now; false when it has gone.
    // With watch, the number of that watch is stored there: each watch of
    // a pid (a later process of the same number is watched anew) has its
    // own, larger than those before.
    bool CheckProcess(int32_t pid, uint64_t* watch = nullptr);
    // The descriptor the next CheckProcess of pid watches instead of one it
    // opens (the manager owns it from here on): one the kernel gave for a
    // client that made itself known, which holds for a client of another
    // pid namespace too. One offered before and not taken closes.
    void Offer(int32_t pid, int descriptor);
    // Closes that offer of pid when no CheckProcess took it: one for a
    // process watched already (announced again), or for an announcement
    // that was refused. An offer lives no longer than its announcement.
    void Withdraw(int32_t pid, int descriptor);
    // The number of the watch of pid, 0 while pid is not watched.
    uint64_t CurrentWatch(int32_t pid);
    // A wait that watches every watch's descriptor beside this manager's
    // own: add is called as a watch begins (false refuses the watch),
    // remove before its descriptor closes, both under mutex_. Without
    // remove, a copy of the descriptor held by a child of the process would
    // keep the wait telling an exit that is long cleared.
    struct WaitSet {
        std::function<bool(int32_t pid, int fd)> add;
        std::function<void(int fd)> remove;
    };
    // Set before the first watch.
    void SetWaitSet(WaitSet wait_set);
    // The watched processes that exited within one period, each reported
    // once and no longer watched.
    std::vector<int32_t> GetClosedProcesses();
    // The same, with the number of each watch that ended.
    std::vector<ClosedWatch> GetClosedWatches();
    // Waits up to a period for watched processes to exit, as
    // GetClosedWatches, but leaves them watched until Forget.
    std::vector<ClosedWatch> WaitForExits();
    // Stops watching the process of that watch: true when it was still
    // watched under it (a later process given the pid keeps its own).
    bool Forget(const ClosedWatch& closed);
    // When the process watched under pid has exited, stops watching it at
    // once, without waiting for a period: true then, with its watch in
    // closed. Its descriptor names that process alone, so a later process
    // given the same pid is never taken for it.
    bool TakeExited(int32_t pid, ClosedWatch& closed);

    struct Watched {
        pollfd record;
        uint64_t watch;
    };

    // Ends the watch it points at: out of the wait set, closed, erased.
    void EndWatchLocked(std::unordered_map<int32_t, Watched>::iterator it);

    std::mutex mutex_;
    int32_t period_;
    int wake_ = -1;
    WaitSet wait_set_;
    std::unordered_map<int32_t, Watched> watched_;
    uint64_t last_watch_ = 0;  // guarded by mutex_
    std::unordered_map<int32_t, int> offered_;  // guarded by mutex_
};

// A FIFO under /userdata/tmp/pidfd that names a process and stays open as
// long as that process lives.
class QVX_EXPORT FakePidfdFileManager {
public:
    explicit FakePidfdFileManager(int32_t pid);
    ~FakePidfdFileManager();
    FakePidfdFileManager(const FakePidfdFileManager&) = delete;
    FakePidfdFileManager& operator=(const FakePidfdFileManager&) = delete;

    static std::string GetFakePidfdPath(int32_t pid);

    std::string path_;
    // The FIFO, held open for the life of the process (its destructor
    // leaves it open): it tells whether the path is still this FIFO.
    int held_ = -1;
    // The FIFO's directory, as its walk found it: the name is removed there.
    int directory_ = -1;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
