#include "console_sink.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "../inside_the_library.h"
#include "../log_error_no.h"
#include "ansi_color.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

bool ParseBoolOption(const std::string& value, bool& out) {
    if (value == "true" || value == "True" || value == "TRUE") {
        out = true;
        return true;
    }
    if (value == "false" || value == "False" || value == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

namespace {

// The console whose redirect functions the calling thread is inside.
thread_local const ConsoleSink* calling_redirect_of = nullptr;

// For the scope of a call of sink's functions, under its lock: says so to
// this thread and to a fork.
class CallingRedirect {
  public:
    CallingRedirect(const ConsoleSink* sink, std::atomic<bool>& calling)
        : outer_(calling_redirect_of), calling_(calling) {
        calling_redirect_of = sink;
        calling_.store(true, std::memory_order_release);
    }
    ~CallingRedirect() {
        calling_.store(false, std::memory_order_release);
        calling_redirect_of = outer_;
    }
    CallingRedirect(const CallingRedirect&) = delete;
    CallingRedirect& operator=(const CallingRedirect&) = delete;

  private:
    const ConsoleSink* outer_;
    std::atomic<bool>& calling_;
};

// Whether mutex was taken within bound. The wait is cut in slices of the
// real-time clock the lock's timed wait reads, so that a change of that
// clock moves one slice at most; the last slice ends at the bound, so that
// the slices' late wake-ups do not add up past it.
bool LockWithin(std::mutex& mutex, std::chrono::milliseconds bound) {
    constexpr long kSliceNanos = 100 * 1000 * 1000;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count());
        if (left <= 0) return false;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += std::min(left, kSliceNanos);
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        // exit wait: kNotOnTheWayOut
        if (pthread_mutex_timedlock(mutex.native_handle(), &until) == 0) return true;
    }
}

}  // namespace

ConsoleSink::ConsoleSink(const std::string& name) : ForkHookedSink(name) {
    using namespace std::placeholders;
    RegConfigSetFunc("ShowColor", std::bind(&ConsoleSink::ConfigSetShowColor, this, _1, _2));
    RegConfigGetFunc("ShowColor", std::bind(&ConsoleSink::ConfigGetShowColor, this, _1, _2));
}

ConsoleSink::~ConsoleSink() = default;

void ConsoleSink::LockForFork() {
    fork_took_call_lock_ = true;
    // exit wait: kForkLocks
    while (!mutex_.try_lock()) {
        if (calling_.load(std::memory_order_acquire)) {
            fork_took_call_lock_ = false;
            break;
        }
        sched_yield();
    }
    funcs_mutex_.lock();  // exit wait: kForkLocks
}

void ConsoleSink::UnlockAfterFork() {
    funcs_mutex_.unlock();
    if (fork_took_call_lock_) mutex_.unlock();
}

void ConsoleSink::ForgetPendingAfterFork() {
    // The call's thread is the parent's: its lock may never be let go here.
    if (!fork_took_call_lock_) calls_by_try_.store(true, std::memory_order_relaxed);
}

bool ConsoleSink::LockForCall(std::unique_lock<std::mutex>& lock) {
    if (calls_by_try_.load(std::memory_order_relaxed)) return TryForRecord(lock);
    return LockForRecord(lock);
}

bool ConsoleSink::Save(std::shared_ptr<LogMsg>& msg) {
    const LogInfo& info = msg->log_info;
    std::string text;
    BinaryPayload binary{};
    if (info.binary_log && ReadBinaryPayload(*msg, binary)) {
        text.assign(msg->log_buf.header_addr, static_cast<size_t>(msg->log_buf.header_size));
        text += binary.description;
        text += " (BIN: " + std::to_string(binary.requested_length) + "/" +
                std::to_string(binary.stored_length) + ")\n";
    } else {
        text.assign(msg->log_buf.header_addr,
                    static_cast<size_t>(msg->log_buf.header_size + msg->log_buf.payload_size));
    }
    if (show_color_.load(std::memory_order_relaxed)) {
        text = ansi_color::Coloured(info.level, text.data(), text.size());
    }
    Output(info.level, info.module_name, text);
    return true;
}

bool ConsoleSink::Flush() {
    // Under the lock its swap takes: the console stays on through a change.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForCall(lock)) return true;
    if (flush_func_) {
        CallingRedirect calling(this, calling_);
        flush_func_();
    }
    return true;
}

bool ConsoleSink::SetRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                                  bool keep_console_output, bool at_once) {
    if (calling_redirect_of == this) {
        VNLOG_SET_ERROR(KX_EBUSY);
        SetLastErrorMsg("the console's redirect cannot be changed from inside its own functions");
        return false;
    }
    // The locks a fork takes are held: a signal handler's record or fork on
    // this thread meanwhile is refused, or takes none of them.
    InsideTheLibrary inside;
    if (at_once || calls_by_try_.load(std::memory_order_relaxed)) {
        // No call is under way on a thread of this process's.
        if (!mutex_.try_lock()) {
            VNLOG_SET_ERROR(KX_EBUSY);
            SetLastErrorMsg("the console's redirect function was in use as this process was "
                            "forked; it stays in use");
            return false;
        }
    } else if (!LockWithin(mutex_, kRedirectChangeWait)) {
        // A function in use that waits for this thread would hold the
        // change for good: it is refused past the bound instead.
        VNLOG_SET_ERROR(KX_ETIMEOUT);
        SetLastErrorMsg("the console's redirect function in use did not return within " +
                        std::to_string(kRedirectChangeWait.count()) + " ms; it stays in use");
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    std::lock_guard<std::mutex> funcs(funcs_mutex_);  // exit wait: kNotOnTheWayOut
    redirect_func_ = func;
    flush_func_ = flush_func;
    keep_console_output_.store(keep_console_output);
    redirected_.store(static_cast<bool>(func));
    return true;
}

ConsoleLogFunc ConsoleSink::GetRedirectFunc() {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> funcs(funcs_mutex_);  // exit wait: kNotOnTheWayOut
    return redirect_func_;
}

void ConsoleSink::Output(LogLevel level, const char* module_name, const std::string& text) {
    bool to_output = true;
    if (redirected_.load()) {
        // The function and whether the console keeps its output are read
        // together with the call: a change beside the record leaves it to
        // the one setting or the other, never to neither.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (LockForCall(lock)) {
            to_output = !redirect_func_ || keep_console_output_.load();
            if (redirect_func_) {
                CallingRedirect calling(this, calling_);
                redirect_func_(level, module_name, text.data(), static_cast<int>(text.size()));
            }
        } else {
            to_output = keep_console_output_.load();
        }
    }
    // One write per record, without the lock, which would make it no more
    // whole and a fork wait for a stalled output.
    if (to_output) {
        [[maybe_unused]] ssize_t written = ::write(1, text.data(), text.size());
    }
}

bool ConsoleSink::ConfigSetShowColor(const std::string&, const std::string& value) {
    bool show = false;
    if (!ParseBoolOption(value, show)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    show_color_.store(show, std::memory_order_relaxed);
    return true;
}

bool ConsoleSink::ConfigGetShowColor(const std::string&, std::string& value) {
    value = show_color_.load(std::memory_order_relaxed) ? "true" : "false";
    return true;
}

}  // namespace vantor::vnlog
