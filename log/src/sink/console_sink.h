// Writes records to standard output, coloured by level, or hands them to a
// redirect function.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "fork_hooked_sink.h"

namespace vantor::vnlog {

using ConsoleLogFunc =
    std::function<void(LogLevel level, const char* module_name, const char* text, int length)>;
using LogFlushFunc = std::function<void()>;

class ConsoleSink : public ForkHookedSink {
  public:
    explicit ConsoleSink(const std::string& name);
    ~ConsoleSink() override;

    bool Save(std::shared_ptr<LogMsg>& msg) override;
    bool Flush() override;
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
    // The locks guard the redirect alone: standard output is written
    // without them, so that a fork never waits on a stalled console. Nor
    // does it wait for a call of the redirect functions under way, which may
    // call the library and wait for the locks the fork holds: its child
    // takes the call's lock by try, as a raw fork's child does.
    void LockForFork() override;
    void UnlockAfterFork() override;
    // Each record is written whole in Save: nothing is held back.
    void ForgetPendingAfterFork() override;

    // How long a change of the redirect waits for a call of the functions in
    // use to return: the old ones are not called once the change is made.
    static constexpr std::chrono::milliseconds kRedirectChangeWait{5000};
    // Refused (KX_ETIMEOUT) when a call of the functions in use lasts past
    // kRedirectChangeWait, and at once (KX_EBUSY) from inside such a call,
    // which would wait for itself: the functions in use stay.
    // In a process whose call's lock may be held by a thread it lacks (a
    // raw fork's child, at_once, or a child forked during a call), the
    // change is made or refused (KX_EBUSY) at once.
    bool SetRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                         bool keep_console_output, bool at_once = false);
    ConsoleLogFunc GetRedirectFunc();
    void Output(LogLevel level, const char* module_name, const std::string& text);

    bool ConfigSetShowColor(const std::string& key, const std::string& value);
    bool ConfigGetShowColor(const std::string& key, std::string& value);

  private:
    // The call's lock, taken by try where the fork went on without it.
    bool LockForCall(std::unique_lock<std::mutex>& lock);

    // Set with the redirect; read without the lock to decide on the write.
    std::atomic<bool> redirected_{false};
    std::atomic<bool> keep_console_output_{false};
    std::atomic<bool> show_color_{true};
    // Changed under both locks; called under mutex_, copied under
    // funcs_mutex_, so that a copy never waits for a call.
    ConsoleLogFunc redirect_func_;
    LogFlushFunc flush_func_;
    // Held while the functions run.
    std::mutex mutex_;
    std::mutex funcs_mutex_;
    // Whether a call of the functions is under way, under mutex_: a fork
    // waits for mutex_ only while it is not (a change holds it a moment).
    std::atomic<bool> calling_{false};
    // Set in a child forked without mutex_, which may be held for good.
    std::atomic<bool> calls_by_try_{false};
    // Whether the fork under way took mutex_; the forking thread's alone.
    bool fork_took_call_lock_ = false;
};

// The option texts accepted for a boolean: "true"/"True"/"TRUE", "false"/...
bool ParseBoolOption(const std::string& value, bool& out);

}  // namespace vantor::vnlog
