// Fatal errors of the runtime. A panic is raised as a C++ exception that every
// exported entry point catches and turns into KXRT4_STATUS_PANIC; a fatal stop
// (a caller's programming error such as a misaligned pointer) ends the process.
// Both run the panic report first.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <utility>

#include "status.hpp"

namespace kxrt4 {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
// libstdc++ builds std::source_location on a builtin that clang 14 lacks:
// the same from the builtins every compiler has.
class source_location {
public:
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location location;
        location.file_ = file;
        location.function_ = function;
        location.line_ = line;
        location.column_ = column;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};
#endif

class Panic : public std::exception {
public:
    Panic(std::string message, source_location location)
        : message_(std::move(message)), location_(location) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const source_location& location() const { return location_; }

private:
    std::string message_;
    source_location location_;
};

// Runs the installed panic report (if any) and the standard report, then throws.
[[noreturn]] void panic(std::string message,
                        source_location location = source_location::current());
// Runs the same reports, then aborts the process.
[[noreturn]] void fatal_stop(std::string message,
                             source_location location = source_location::current());

// An equality assertion failure: "assertion `left == right` failed: <message>"
// followed by both values, raised as a panic.
template <typename L, typename R>
void assert_eq(const L& left, const R& right, const std::string& message,
               source_location location = source_location::current()) {
    if (left == right) return;
    panic(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message,
                      left, right),
          location);
}

// The report hook that the logger installs: called with the location text and
// message of every panic, before the standard report.
using PanicReportHook = void (*)(const source_location& location, const std::string& message);
void set_panic_report_hook(PanicReportHook hook);

// Runs an entry point body: a panic (or any other exception, reported as a
// panic) becomes KXRT4_STATUS_PANIC; nothing else leaves the interface.
template <typename Body>
Kxrt4Status guard(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const Panic&) {
        return to_c(Status::Panic);
    } catch (const std::exception& e) {
        try {
            panic(std::string("unexpected exception: ") + e.what());
        } catch (...) {
        }
        return to_c(Status::Panic);
    } catch (...) {
        return to_c(Status::Panic);
    }
}

}  // namespace kxrt4
