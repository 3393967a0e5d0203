// What every room of the library needs of the process: its identity (the
// pid and the program's name that records and reports show) and the
// library's own report channel. The context holds both and sets them; the
// sinks, the transport and the rest call them here, without the context.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "os_utils.h"

namespace vantor::vnlog {

class LogErrorOutput;

// The pid and the program's name; the version changes with either, so that
// a holder of a copy knows when to take them again.
class ProcessIdentity {
  public:
    // guard is the holder's lock for its settings, which a fork takes.
    ProcessIdentity(std::mutex& guard, int32_t pid, std::string app_name);

    std::string AppName() const {
        std::lock_guard<std::mutex> lock(guard_);  // exit wait: kFewStores
        return app_name_;
    }
    // The name where its lock is free at once: a child forked without the
    // fork handlers may find it held by a thread it lacks.
    bool TryAppName(std::string& name) const {
        std::unique_lock<std::mutex> lock(guard_, std::try_to_lock);  // exit wait: kFewStores
        if (!lock.owns_lock()) return false;
        name = app_name_;
        return true;
    }
    void SetAppName(const std::string& name);
    int32_t Pid() const { return pid_.load(std::memory_order_relaxed); }
    // In a forked child, its only thread the one that forked.
    void SetPid(int32_t pid);
    // False in a child forked without the fork handlers (a raw fork or
    // clone): the identity, and every thread behind it, are its parent's,
    // whatever the pids say (a child may be pid 1 as its parent is).
    bool InOwnProcess() const { return IsOwner(os::utils::process_token()); }
    // The same for the token the caller already read.
    bool IsOwner(uint64_t token) const { return owner_.load(std::memory_order_relaxed) == token; }
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  private:
    std::mutex& guard_;
    // Atomic: a child forked from one thread sets them while, to the thread
    // sanitizer, its parent's other threads may still be reading them.
    std::atomic<int32_t> pid_;
    std::atomic<uint64_t> owner_;
    std::string app_name_;
    std::atomic<uint64_t> version_{0};
};

// The channel and identity reports use: the holder's while installed; before
// it and after it, a channel of the process's own to standard error.
void InstallReportRoom(LogErrorOutput* output, const ProcessIdentity* identity);
void RemoveReportRoom(const LogErrorOutput* output);

// A report of the library, with its source position; cut at 255 characters.
void ReportError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ReportError(const std::string& text);
// Straight to standard error from a line on the stack, "vnlog_wrapper(<pid>):
// " before it: for a thread whose allocator's lock may be held (a signal
// handler's, a child forked without the fork handlers), where the report
// channel would allocate and wait for good. Cut at 255 characters.
void ReportFromTheStack(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's own threads, which an exit joins, each marks itself: a
// critical record one of them logs never waits for an exit under way.
void MarkLibraryThread();
bool OnLibraryThread();

// The identity reports and records carry.
std::string ProcessAppName();
int32_t ProcessPid();

}  // namespace vantor::vnlog
