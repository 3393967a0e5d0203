#include "log_plugin.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "exit_watch.h"
#include "inside_the_library.h"
#include "log_error_no.h"
#include "log_report.h"
#include "sink/base_sink.h"

namespace vantor::vnlog {

namespace {
template <typename Func>
void Bind(DynLoader* loader, const char* name, Func& entry) {
    void* symbol = nullptr;
    if (loader->GetSymbol(name, symbol)) entry = reinterpret_cast<Func>(symbol);
}
}  // namespace

LogPlugin::LogPlugin() : loader_(DynLoader::CreateDynLoader()) {}

LogPlugin::~LogPlugin() {
    if (release_ != nullptr) {
        PluginSinks::Guard guard(true);
        release_();
    }
    DynLoader::DestroyDynLoader(loader_);
}

bool LogPlugin::Load(const std::string& path, void* arg) {
    if (!loader_->LoadDynLibrary(path)) return false;
    Bind(loader_, "vnlog_plugin_init", init_);
    Bind(loader_, "vnlog_plugin_release", release_);
    Bind(loader_, "vnlog_plugin_get_sink_type", get_sink_type_);
    Bind(loader_, "vnlog_plugin_create_sink", create_sink_);
    Bind(loader_, "vnlog_plugin_destroy_sink", destroy_sink_);
    if (init_ == nullptr || release_ == nullptr || get_sink_type_ == nullptr ||
        create_sink_ == nullptr || destroy_sink_ == nullptr) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetLastErrorMsg(path + ": not all plugin interfaces are supported");
        return false;
    }
    int init_result = 0;
    {
        PluginSinks::Guard guard(true);
        init_result = init_(arg);
    }
    if (init_result < 0) {
        VNLOG_SET_ERROR(KX_EACCESS);
        return false;
    }
    return true;
}

std::string LogPlugin::GetFileName() const {
    return loader_->path();
}

std::string LogPlugin::GetSinkType() const {
    if (get_sink_type_ == nullptr) return "";
    PluginSinks::Guard guard(true);
    const char* type = get_sink_type_();
    return type != nullptr ? type : "";
}

BaseSink* LogPlugin::CreateSink(const std::string& name) {
    PluginSinks::Guard guard(true);
    return create_sink_(name.c_str());
}

void LogPlugin::DestorySink(BaseSink* sink) {
    PluginSinks::Guard guard(true);
    destroy_sink_(sink);
}

namespace {

// Shared by the calls into sinks' code from outside the library, held whole
// by a fork. A share is taken without a lock while no fork waits; the rest
// waits on the condition.
class CallLock {
  public:
    static constexpr int32_t kWhole = -1;
    // How long a new share lets a waiting fork go first. Calls under way
    // then drain, so that calls that overlap one another without a break
    // still let a fork in; a share past it goes ahead beside the calls under
    // way, one of which may be waiting for this thread.
    static constexpr std::chrono::milliseconds kForkFirst{10};

    void LockShared() {
        int32_t state = state_.load(std::memory_order_relaxed);
        while (state >= 0 && forks_waiting_.load() == 0) {
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
        const auto bound = std::chrono::steady_clock::now() + kForkFirst;
        bool late = false;
        ExitWait wait(ExitWaitId::kPluginCallShare);
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1);
        for (;;) {
            state = state_.load();
            if (ShareFree(state, late) &&
                state_.compare_exchange_strong(state, state + 1, std::memory_order_acquire))
                break;
            if (ShareFree(state, late)) continue;
            if (late) {
                changed_.wait(lock);                        // exit wait: kPluginCallShare
            } else if (changed_.wait_until(lock, bound) ==  // exit wait: kPluginCallShare
                       std::cv_status::timeout) {
                late = true;
            }
        }
        sleepers_.fetch_sub(1);
    }

    void UnlockShared() {
        // Ordered before the read of the sleepers, as their count is before
        // their read of the state.
        if (state_.fetch_sub(1) == 1) WakeSleepers();
    }

    // How long a fork waits for the calls in progress before it says so:
    // one that waits for the forking thread never ends.
    static constexpr std::chrono::seconds kForkSaysItWaits{2};

    // Whole, from no share (from, 0) or from this thread's one (1).
    void LockWhole(int32_t from) {
        ExitWait wait(ExitWaitId::kForkPluginCalls);
        std::unique_lock<std::mutex> lock(mutex_);
        forks_waiting_.fetch_add(1);
        sleepers_.fetch_add(1);
        const auto say_at = std::chrono::steady_clock::now() + kForkSaysItWaits;
        bool said = false;
        for (;;) {
            int32_t expected = from;
            if (state_.compare_exchange_strong(expected, kWhole, std::memory_order_acquire)) break;
            if (said) {
                changed_.wait(lock);                         // exit wait: kForkPluginCalls
            } else if (changed_.wait_until(lock, say_at) ==  // exit wait: kForkPluginCalls
                       std::cv_status::timeout) {
                said = true;
                const int32_t state = state_.load();
                lock.unlock();
                // Held whole, the lock is another fork's, not calls'.
                SayTheForkWaits(state == kWhole ? -1 : state - from);
                lock.lock();  // exit wait: kForkPluginCalls
            }
        }
        sleepers_.fetch_sub(1);
        forks_waiting_.fetch_sub(1);
    }

    // Back to the share the whole take came from.
    void UnlockWhole(int32_t to) {
        state_.store(to);
        WakeSleepers();
    }

    // In a forked child, whose one thread holds the lock whole: the parent's
    // other threads, sleepers among them, are not the child's.
    void RenewInChild(int32_t to) {
        new (&mutex_) std::mutex();
        new (&changed_) std::condition_variable();
        sleepers_.store(0);
        forks_waiting_.store(0);
        upgrading.store(false);
        state_.store(to);
    }

    // One thread at a time takes the lock whole from a share of its own:
    // two such would wait for each other.
    std::atomic<bool> upgrading{false};

  private:
    // Straight to standard error from a line on the stack: the fork may be
    // a signal handler's that interrupted its thread inside the allocator,
    // whose lock the calls waited for may be waiting on too; the report
    // channel would allocate and wait for good.
    // calls: -1 for another fork that holds the lock whole.
    static void SayTheForkWaits(int32_t calls) {
        if (calls < 0) {
            ReportFromTheStack(
                "fork waits for another fork, which holds the plug-in sink calls, "
                "for %d s",
                static_cast<int>(kForkSaysItWaits.count()));
            return;
        }
        ReportFromTheStack("fork waits for %d plug-in sink calls in progress for %d s: a call "
                           "that waits for the forking thread, or for a record waiting for "
                           "room, never ends",
                           static_cast<int>(calls), static_cast<int>(kForkSaysItWaits.count()));
    }

    // A share may be taken while no fork waits or holds the lock; once it
    // has let a waiting fork go first for kForkFirst, also while calls are
    // under way.
    bool ShareFree(int32_t state, bool late) const {
        return (late && state > 0) || (state >= 0 && forks_waiting_.load() == 0);
    }

    void WakeSleepers() {
        if (sleepers_.load() == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kFewStores
        changed_.notify_all();
    }

    std::atomic<int32_t> state_{0};  // shares held, or kWhole
    std::atomic<int32_t> forks_waiting_{0};
    std::atomic<int32_t> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

CallLock& TheCallLock() {
    // Outlives every static sink; made in static storage, not by the
    // allocator, for a fork's handler may make it, the fork a signal
    // handler's that interrupted an allocation.
    alignas(CallLock) static unsigned char storage[sizeof(CallLock)];
    static CallLock* lock = new (storage) CallLock();
    return *lock;
}

// This thread's nested takes: a call into a sink that logs, or makes or
// switches a sink, meets the lock again and must not wait for itself.
thread_local int call_depth = 0;

// What this thread's fork took: 0 nothing, 1 whole from no share, 2 whole
// from this thread's share.
thread_local int fork_took = 0;

}  // namespace

PluginSinks::Guard::Guard(const BaseSink* sink) : Guard(sink->outside_) {}

// The depth and the share change together inside the library: a signal
// handler's fork between the two would take the lock whole from a share
// this thread has not (or no longer) counted, and wait for itself, as it
// would inside the share's own waits on the lock's mutex.
PluginSinks::Guard::Guard(bool wanted) : held_(wanted) {
    if (!held_) return;
    {
        InsideTheLibrary inside;
        if (call_depth == 0) TheCallLock().LockShared();  // exit wait: kPluginCallShare
        ++call_depth;
    }
    calling_out_.emplace();
}

PluginSinks::Guard::~Guard() {
    if (!held_) return;
    calling_out_.reset();
    InsideTheLibrary inside;
    if (--call_depth == 0) TheCallLock().UnlockShared();
}

void PluginSinks::LockForFork() {
    CallLock& lock = TheCallLock();
    if (call_depth == 0) {
        lock.LockWhole(0);  // exit wait: kForkPluginCalls
        fork_took = 1;
    } else if (!lock.upgrading.exchange(true)) {
        lock.LockWhole(1);  // exit wait: kForkPluginCalls
        fork_took = 2;
    } else {
        // Another call forks from inside itself and waits for this one's
        // share: this fork goes on beside the calls under way.
        fork_took = 0;
    }
}

void PluginSinks::UnlockAfterFork(bool in_child) {
    CallLock& lock = TheCallLock();
    const int took = fork_took;
    fork_took = 0;
    if (took == 0) {
        // A child of a fork that went on beside other calls keeps only the
        // shares of its one thread.
        if (in_child) lock.RenewInChild(call_depth > 0 ? 1 : 0);
        return;
    }
    const int32_t to = took == 2 ? 1 : 0;
    if (in_child) {
        lock.RenewInChild(to);
        return;
    }
    if (took == 2) lock.upgrading.store(false);
    lock.UnlockWhole(to);
}

bool LogPlugin::Unload() {
    VNLOG_SET_ERROR(KX_ENOTSUP);
    return false;
}

}  // namespace vantor::vnlog
