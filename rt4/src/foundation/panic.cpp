#include "panic.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace kxrt4 {
namespace {

std::atomic<PanicReportHook> g_report_hook{nullptr};

// The standard report: what the process writes on every fatal error, whether
// or not a logger is installed.
void standard_report(const source_location& location, const std::string& message) {
    std::string text = fmt::format("kxrt4 panicked at {}:{}:{}:\n{}\n", location.file_name(),
                                   location.line(), location.column(),
                                   message.empty() ? "NO PANIC MESSAGE" : message);
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
}

void report(const source_location& location, const std::string& message) {
    if (PanicReportHook hook = g_report_hook.load(std::memory_order_acquire)) {
        try {
            hook(location, message);
        } catch (...) {
            // A report that fails must not hide the original failure.
        }
    }
    standard_report(location, message);
}

}  // namespace

void set_panic_report_hook(PanicReportHook hook) {
    g_report_hook.store(hook, std::memory_order_release);
}

void panic(std::string message, source_location location) {
    report(location, message);
    throw Panic(std::move(message), location);
}

void fatal_stop(std::string message, source_location location) {
    report(location, message);
    std::abort();
}

}  // namespace kxrt4
