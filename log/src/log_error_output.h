// The library's own report channel: standard error, an optional rotating
// error file and an optional application function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "prefix_formatter.h"
#include "sink/file_store.h"

namespace vantor::vnlog {

class Executor;
class ProcessIdentity;

using ErrorOutputFunc = std::function<void(const char* text, int length)>;

class LogErrorOutput {
  public:
    LogErrorOutput(const ProcessIdentity* identity, Executor* executor);
    ~LogErrorOutput();

    void SetConsoleOutputEnable(bool enable) { console_output_enabled_.store(enable); }
    void SetOutputFunc(const ErrorOutputFunc& func);
    ErrorOutputFunc GetOutputFunc();
    void SetErrorOutputPrefix(const std::string& app_name, int pid);
    bool SetOutputFile(const std::string& path);
    std::string GetOutputFile();
    bool OpenFile();
    void SaveFile(std::string_view text);
    // A report, its prefix before it; made on the stack, without the
    // allocator, where it fits the room of a report line (the exit's reports
    // among them: a signal handler's fork may land in any of them).
    void Output(const char* file, int line, std::string_view text);
    void Output(std::string_view text);
    void SetNoExecutorMode() { no_executor_mode_.store(true); }
    // Held across fork, so that the child's first report finds it free.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }

    // The size at which the error file is rotated.
    void SetMaxFileSizeForTest(int64_t size) { max_file_size_ = size; }

  private:
    std::atomic<bool> file_output_enabled_{false};
    std::atomic<bool> console_output_enabled_{true};
    std::atomic<bool> no_executor_mode_{false};
    [[maybe_unused]] Executor* executor_;
    const ProcessIdentity* identity_;
    uint64_t app_name_version_ = 0;
    ErrorOutputFunc output_func_;
    std::atomic<bool> has_output_func_{false};
    FileStore file_store_;
    std::mutex mutex_;
    int64_t max_file_size_ = 16777216;
    PrefixFormatter formatter_;
};

}  // namespace vantor::vnlog
