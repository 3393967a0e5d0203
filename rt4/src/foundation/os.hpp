// The thin layer between the runtime and the kernel: pages, files, ids,
// raw writes and clocks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "any_error.hpp"

namespace kxrt4_os {

namespace mem {
uint64_t page_size();
// The smallest multiple of the page size that is at least n; a panic on overflow.
uint64_t align_up_to_page_size(uint64_t n);
// Makes the page-aligned range read-only; `code` only names the caller in the
// failure message.
void protect(void* address, uint64_t length, int code);
void protect_read_only(void* address, uint64_t length);
void protect_image(void* address, uint64_t length);
}  // namespace mem

namespace io {

// A file operation that failed: "Error to process file: <path>", caused by
// the system's error text.
struct FileError {
    std::string path;
    std::string cause;
    std::string to_string() const { return "Error to process file: " + path; }
    kxrt4::AnyError to_any_error() const {
        kxrt4::AnyError error(kxrt4::Status::IoError, cause);
        error.context(to_string());
        return error;
    }
};

template <typename T>
struct FileResult {
    bool ok() const { return !failed; }
    T value{};
    bool failed = false;
    FileError error;
};

FileResult<std::vector<uint8_t>> read_file(const std::string& path);
FileResult<std::vector<uint8_t>> read_file_head(const std::string& path, uint64_t n);
// posix_fadvise over the whole file. Advice is a hint: a failure is returned,
// never fatal; ENOSYS counts as success (0).
int advise(int fd, int advice);
int drop_file_cache(int fd);

}  // namespace io

pid_t process_id();
// The kernel id of the calling thread; never negative.
int64_t thread_id();
ssize_t write_stderr(std::string_view bytes);
ssize_t write_stdout(std::string_view bytes);
ssize_t write_fd(int fd, std::string_view bytes);
// strerror text of errno, then "(<errno>)".
std::string last_os_error_text();
std::string os_error_text(int errnum);

namespace time {
uint64_t now_unix_ns();
uint64_t monotonic_raw_ns();
}  // namespace time

// Sleeping on a word of memory (the kernel's futex): nothing of it lives in
// the process but the word, so a forked child inherits no waiter's state.
namespace sync {
// Sleeps while the word holds `expected`, at most `bound_ns`; it may also
// return early, so the caller checks its condition again.
void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t bound_ns);
// Wakes every thread asleep on the word.
void wake_all(const std::atomic<uint32_t>& word);
}  // namespace sync

}  // namespace kxrt4_os

namespace kxcore_time {

// A count of nanoseconds; wall-clock stamps are spans since the Unix epoch.
class Span {
public:
    constexpr Span() = default;
    constexpr explicit Span(uint64_t ns) : ns_(ns) {}
    constexpr uint64_t nanos() const { return ns_; }
    // "HHh:MMm:SSs:NNNNNNNNNns", hours modulo 24: the UTC time of day.
    std::string to_string() const;
    void append_to(std::string& out) const;
    // "1.5s", "250ms", "3µs", "40ns".
    std::string to_diagnostic_string() const;
    Span operator/(uint64_t divisor) const;
    Span& operator/=(uint64_t divisor);

private:
    uint64_t ns_ = 0;
};

// A (seconds, nanoseconds) duration.
struct Duration {
    uint64_t secs;
    uint32_t nanos;
    friend bool operator==(const Duration&, const Duration&) = default;
};
Duration abs_diff(Duration a, Duration b);
Duration divide(Duration d, uint64_t divisor);

inline constexpr const char* kUnitMs = "ms";
inline constexpr const char* kUnitUs = "us";
inline constexpr const char* kUnitNs = "ns";

}  // namespace kxcore_time

namespace kxrt4_ffi {

// Bytes whose last byte is a NUL terminator outside the content.
class NullTerminatedBinary {
public:
    explicit NullTerminatedBinary(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // The content without the terminator; a panic when there is no terminator.
    std::string_view content() const;
    const uint8_t* content_bytes() const;
    uint64_t content_size() const;
    // All stored bytes, the terminator included.
    std::vector<uint8_t> to_owned() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The empty defaults that exported getters hand out.
inline constexpr const char kEmptyText[] = "";

}  // namespace kxrt4_ffi
