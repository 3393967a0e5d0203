// Writes records to standard output, coloured by level, or hands them to a
// redirect function.
#pragma once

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
    // The lock guards the redirect alone: standard output is written
    // without it, so that a fork never waits on a stalled console.
    void LockForFork() override { mutex_.lock(); }
    void UnlockAfterFork() override { mutex_.unlock(); }
    // Each record is written whole in Save: nothing is held back.
    void ForgetPendingAfterFork() override {}

    bool SetRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                         bool keep_console_output);
    ConsoleLogFunc GetRedirectFunc() { return redirect_func_; }
    void Output(LogLevel level, const char* module_name, const std::string& text);

    bool ConfigSetShowColor(const std::string& key, const std::string& value);
    bool ConfigGetShowColor(const std::string& key, std::string& value);

  private:
    // Set with the redirect; read without the lock to decide on the write.
    std::atomic<bool> redirected_{false};
    std::atomic<bool> keep_console_output_{false};
    std::atomic<bool> show_color_{true};
    ConsoleLogFunc redirect_func_;  // under mutex_
    LogFlushFunc flush_func_;
    std::mutex mutex_;
};

// The option texts accepted for a boolean: "true"/"True"/"TRUE", "false"/...
bool ParseBoolOption(const std::string& value, bool& out);

}  // namespace vantor::vnlog
