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
    // without them, so that a fork never waits on a stalled console.
    void LockForFork() override {
        mutex_.lock();        // exit wait: kForkLocks
        funcs_mutex_.lock();  // exit wait: kForkLocks
    }
    void UnlockAfterFork() override {
        funcs_mutex_.unlock();
        mutex_.unlock();
    }
    // Each record is written whole in Save: nothing is held back.
    void ForgetPendingAfterFork() override {}

    // How long a change of the redirect waits for a call of the functions in
    // use to return: the old ones are not called once the change is made.
    static constexpr std::chrono::milliseconds kRedirectChangeWait{5000};
    // Refused (KX_ETIMEOUT) when a call of the functions in use lasts past
    // kRedirectChangeWait, and at once (KX_EBUSY) from inside such a call,
    // which would wait for itself: the functions in use stay.
    bool SetRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                         bool keep_console_output);
    ConsoleLogFunc GetRedirectFunc();
    void Output(LogLevel level, const char* module_name, const std::string& text);

    bool ConfigSetShowColor(const std::string& key, const std::string& value);
    bool ConfigGetShowColor(const std::string& key, std::string& value);

  private:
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
};

// The option texts accepted for a boolean: "true"/"True"/"TRUE", "false"/...
bool ParseBoolOption(const std::string& value, bool& out);

}  // namespace vantor::vnlog
