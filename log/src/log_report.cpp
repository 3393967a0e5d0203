/*
 * Keeps the process's identity and routes the library's reports. Reports and identity queries go
 * to the installed holder's objects or, with none installed, to a pair made on first use.
 * ReportFromTheStack goes round both and writes to descriptor 2 itself.
 */
#include "log_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "log_error_output.h"
#include "os_utils.h"

namespace vantor::vnlog {

// The owner token is read here, so the object belongs to the process that constructs it. The guard
// is kept by reference and must outlive it.
ProcessIdentity::ProcessIdentity(std::mutex& guard, int32_t pid, std::string app_name)
    : guard_(guard), pid_(pid), owner_(os::utils::process_token()), app_name_(std::move(app_name)) {}

void ProcessIdentity::SetAppName(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(guard_);  // exit wait: kFewStores
        app_name_ = name;
    }
    // Raised only after the name is stored: raised earlier, a reader could keep the old name under
    // the new version and never renew it.
    version_.fetch_add(1);
}

void ProcessIdentity::SetPid(int32_t pid) {
    pid_.store(pid, std::memory_order_relaxed);
    owner_.store(os::utils::process_token(), std::memory_order_relaxed);
    version_.fetch_add(1);
}

namespace {

std::atomic<LogErrorOutput*> installed_output{nullptr};
std::atomic<const ProcessIdentity*> installed_identity{nullptr};

// Reports made while no holder is installed: to standard error, as a
// holder's fresh channel writes them. Made on first use, never freed, so
// that a report during the process's end finds it.
struct OwnRoom {
    // Declared first because members are built in order: identity refers to guard, and output gets
    // identity's address.
    std::mutex guard;
    ProcessIdentity identity{guard, static_cast<int32_t>(::getpid()),
                             os::utils::get_process_name()};
    LogErrorOutput output{&identity, nullptr};
};

OwnRoom& Own() {
    static OwnRoom* room = new OwnRoom();
    return *room;
}

LogErrorOutput& Output() {
    LogErrorOutput* output = installed_output.load(std::memory_order_acquire);
    return output != nullptr ? *output : Own().output;
}

const ProcessIdentity& Identity() {
    const ProcessIdentity* identity = installed_identity.load(std::memory_order_acquire);
    return identity != nullptr ? *identity : Own().identity;
}

}  // namespace

void InstallReportRoom(LogErrorOutput* output, const ProcessIdentity* identity) {
    // Identity goes first, so a thread that sees the new output sees its identity too.
    installed_identity.store(identity, std::memory_order_release);
    installed_output.store(output, std::memory_order_release);
}

void RemoveReportRoom(const LogErrorOutput* output) {
    LogErrorOutput* expected = const_cast<LogErrorOutput*>(output);
    // Clears the room only if this output is still the installed one, so a late removal leaves a
    // newer holder's in place.
    if (installed_output.compare_exchange_strong(expected, nullptr))
        installed_identity.store(nullptr, std::memory_order_release);
}

void ReportError(const char* file, int line, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Output().Output(file, line, text);
}

void ReportError(const std::string& text) {
    Output().Output(text);
}

void ReportFromTheStack(const char* format, ...) {
    char line[256];
    int n = std::snprintf(line, sizeof(line), "vnlog_wrapper(%d): ", static_cast<int>(::getpid()));
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    if (body < 0) return;
    // vsnprintf returns the length it wanted, not what it wrote. With a 21-character prefix and a
    // body of 300, at most 233 characters are stored, n becomes 254, and the newline replaces the
    // terminating NUL, giving 255 bytes.
    n = std::min(n + body, static_cast<int>(sizeof(line)) - 2);
    line[n++] = '\n';
    [[maybe_unused]] ssize_t w = ::write(2, line, static_cast<size_t>(n));
}

namespace {
thread_local bool library_thread = false;
}  // namespace

void MarkLibraryThread() {
    library_thread = true;
}

bool OnLibraryThread() {
    return library_thread;
}

// Takes the identity's guard, so a caller must not already hold it.
std::string ProcessAppName() {
    return Identity().AppName();
}

int32_t ProcessPid() {
    return Identity().Pid();
}

}  // namespace vantor::vnlog
