// Latency statistics of tasks and ops, reported as JSON to "profiler.log"
// and as a table to "profiler.csv" in the configured directory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "qvx/utils/process_static.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class Thread;

struct TimerInfo {
    uint64_t count = 0;
    uint64_t max = 0;
    uint64_t min = 0;
    uint64_t total = 0;
};

class QVX_EXPORT OperationTimer {
public:
    static OperationTimer& GetInstance();

    void UpdateTimerMap(std::string name, uint64_t duration_us);
    std::string JsonStr();
    void Profile();
    void RegularProfile();

    OperationTimer(const OperationTimer&) = delete;
    OperationTimer& operator=(const OperationTimer&) = delete;

    // A fork takes the table's lock and lets go of it in the parent and the
    // child (utils/fork_locks.def).
    std::mutex& ForkLock() { return mutex_; }

private:
    friend ProcessStatic<OperationTimer>;
    OperationTimer();
    ~OperationTimer();
    void EndAtExit();

    std::mutex mutex_;
    std::unordered_map<std::string, TimerInfo> timer_map_;
    std::unordered_map<std::string, int32_t> order_map_;
    std::set<std::string> warm_up_set_;
    std::atomic<bool> enabled_{false};
    std::shared_ptr<Thread> profile_thread_;
    // Keeps a periodic report and the last one at exit from interleaving.
    std::mutex report_mutex_;
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cond_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
