/*
 * Wraps Linux system calls for pages, files, ids, raw writes, clocks and futex sleeps, and adds
 * arithmetic on time spans and views of NUL-terminated bytes. File reads report failure as a
 * FileResult carrying the system's error text, while a bad page size, a failed mprotect, an
 * overflow or a zero divisor raises a panic. Both file readers open a descriptor, fill a buffer
 * completely and then ask the kernel to drop the cached pages. The page size is the only state
 * kept between calls; it is computed once and the alignment and protection code builds on it.
 */
#include "os.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include <fmt/format.h>

#include "log.hpp"
#include "panic.hpp"

namespace kxrt4_os {

namespace mem {

uint64_t page_size() {
    static const uint64_t size = [] {
        long answer = ::sysconf(_SC_PAGESIZE);
        if (answer < 0) kxrt4::panic(fmt::format("Fail to get page size: {}", answer));
        const uint64_t value = static_cast<uint64_t>(answer);
        // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 6144 & 6143 is
        // 4096. Zero needs its own test because it would pass the bit test and then be a divisor
        // in align_up_to_page_size.
        if (value == 0 || (value & (value - 1)) != 0)
            kxrt4::panic(fmt::format("Page size is not power of 2: {}", value));
        return value;
    }();
    return size;
}

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] const uint64_t g_page_size_at_load = page_size();

}  // namespace

uint64_t align_up_to_page_size(uint64_t n) {
    const uint64_t page = page_size();
    // Tested before the addition, which would otherwise wrap round and yield a small, plausible
    // size.
    if (n > UINT64_MAX - (page - 1)) kxrt4::panic("Number overflow while align to page size");
    // With 4096-byte pages, 4097 gives 8192 / 4096 * 4096 = 8192; 4096 stays 4096 and 0 stays 0.
    return (n + page - 1) / page * page;
}

void protect(void* address, uint64_t length, int code) {
    kxrt4::assert_eq(length % page_size(), uint64_t{0},
                     fmt::format("We requires page aligned size of `mprotect`, but got {}", length));
    int result = ::mprotect(address, length, PROT_READ);
    if (result != 0) {
        // The message is an argument and so is built before assert_eq compares anything; the outer
        // test keeps that cost, and the reading of errno, to real failures.
        kxrt4::assert_eq(result, 0,
                         fmt::format("mprotect for address=0x{:x}, len={}, prot={}, fails with {}",
                                     reinterpret_cast<uintptr_t>(address), length, code,
                                     last_os_error_text()));
    }
}

void protect_read_only(void* address, uint64_t length) { protect(address, length, 0); }
void protect_image(void* address, uint64_t length) { protect(address, length, 1); }

}  // namespace mem

namespace io {
namespace {

constexpr const char* kShortRead = "failed to fill whole buffer";

FileResult<std::vector<uint8_t>> fail(const std::string& path, std::string cause) {
    FileResult<std::vector<uint8_t>> result;
    result.failed = true;
    result.error = FileError{path, std::move(cause)};
    return result;
}

// Reads until the buffer is full; "" on success, else the cause.
std::string fill(int fd, std::vector<uint8_t>& buffer) {
    // One read may deliver fewer bytes than asked, so `done` marks where the next one continues.
    // An empty buffer succeeds without any read.
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        // End of file before the buffer is full is a failure: a partial result is never handed
        // out.
        if (n == 0) return kShortRead;
        done += static_cast<size_t>(n);
    }
    return {};
}

// Closes the descriptor on every return path. A returned error is built before this destructor
// runs, so close cannot change the errno it reports.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

int advise(int fd, int advice) {
    // posix_fadvise returns the error number itself and does not set errno, hence the test on the
    // result.
    int result = ::posix_fadvise(fd, 0, 0, advice);
    if (result == 0 || result == ENOSYS) return 0;
    // The advice is only a hint to the page cache: reading goes on without it.
    KXRT4_LOG_WARN("kxrt4_os::io", "posix_fadvise({}, 0, 0, {}) fails with {}", fd, advice,
                   result);
    return result;
}

int drop_file_cache(int fd) { return advise(fd, POSIX_FADV_DONTNEED); }

namespace {

// The first `size` bytes of an open file, which then leave the page cache.
FileResult<std::vector<uint8_t>> read_open_file(const std::string& path, int fd, size_t size) {
    std::vector<uint8_t> buffer(size);
    std::string cause = fill(fd, buffer);
    if (!cause.empty()) return fail(path, std::move(cause));
    // Only after a complete read; the result is ignored because the bytes are already in the
    // buffer.
    drop_file_cache(fd);
    FileResult<std::vector<uint8_t>> result;
    result.value = std::move(buffer);
    return result;
}

}  // namespace

FileResult<std::vector<uint8_t>> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path, os_error_text(errno));
    FdCloser closer{fd};
    advise(fd, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(path, os_error_text(errno));
    // The size is the one fstat saw: a file that shrinks before the read ends fails as a short
    // read, and bytes appended later are not read.
    return read_open_file(path, fd, static_cast<size_t>(st.st_size));
}

// Needs at least n bytes in the file; a shorter one is an error, not a shorter result.
FileResult<std::vector<uint8_t>> read_file_head(const std::string& path, uint64_t n) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path, os_error_text(errno));
    FdCloser closer{fd};
    return read_open_file(path, fd, static_cast<size_t>(n));
}

}  // namespace io

pid_t process_id() { return ::getpid(); }

int64_t thread_id() {
    long tid = ::syscall(SYS_gettid);
    return tid < 0 ? 0 : tid;
}

// A single write call: it may write only part of the bytes, and returns the count written or -1
// with errno set.
ssize_t write_fd(int fd, std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); }
ssize_t write_stderr(std::string_view bytes) { return write_fd(2, bytes); }
ssize_t write_stdout(std::string_view bytes) { return write_fd(1, bytes); }

std::string os_error_text(int errnum) {
    char buffer[128] = {0};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
    std::string result(text ? text : "");
    // Cut before the number is appended, so a long text never costs the errno value.
    if (result.size() > 127) result.resize(127);
    return result + "(" + std::to_string(errnum) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

namespace time {

uint64_t now_unix_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    // Widened to 128 bits so that the product cannot wrap before the range check below.
    unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u +
                           static_cast<unsigned __int128>(ts.tv_nsec);
    if (ns > UINT64_MAX) kxrt4::panic("The wall clock does not fit in 64 bits of nanoseconds");
    return static_cast<uint64_t>(ns);
}

uint64_t monotonic_raw_ns() {
    struct timespec ts {};
    int result = ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    kxrt4::assert_eq(result, 0, fmt::format("clock_gettime fails with return code = {}", result));
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace time

namespace sync {

// The word is the atomic's value: std::atomic<uint32_t> holds nothing else.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// The kernel compares the word with `expected` as it goes to sleep, so a waker that changes the
// word before calling wake_all is not missed. The bound is relative: 1500000000 becomes 1 s and
// 500000000 ns.
void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t bound_ns) {
    struct timespec bound {};
    bound.tv_sec = static_cast<time_t>(bound_ns / 1000000000u);
    bound.tv_nsec = static_cast<long>(bound_ns % 1000000000u);
    // EAGAIN (the word changed), EINTR and ETIMEDOUT all mean: look again.
    ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, &bound, nullptr, 0);
}

void wake_all(const std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace sync

}  // namespace kxrt4_os

namespace kxcore_time {

void Span::append_to(std::string& out) const {
    // Whole days are dropped: 90061000000005 ns is 25 h, 1 min, 1 s and 5 ns, and prints as
    // 01h:01m:01s:000000005ns.
    const uint64_t hours = (ns_ / 3600000000000ull) % 24;
    const uint64_t secs = ns_ / 1000000000ull;
    fmt::format_to(std::back_inserter(out), "{:02}h:{:02}m:{:02}s:{:09}ns", hours,
                   (secs % 3600) / 60, secs % 60, ns_ % 1000000000ull);
}

std::string Span::to_string() const {
    std::string text;
    append_to(text);
    return text;
}

std::string Span::to_diagnostic_string() const {
    auto with_unit = [](uint64_t value, uint64_t unit, const char* name) {
        std::string text = std::to_string(value / unit);
        uint64_t frac = value % unit;
        if (frac != 0) {
            int digits = 0;
            for (uint64_t u = unit; u > 1; u /= 10) ++digits;
            // Padding to the unit's digit count keeps leading zeros: 1050000000 ns in seconds
            // leaves 50000000, padded to 050000000 and trimmed to give 1.05s.
            std::string f = fmt::format("{:0{}}", frac, digits);
            while (!f.empty() && f.back() == '0') f.pop_back();
            text += "." + f;
        }
        return text + name;
    };
    if (ns_ >= 1000000000ull) return with_unit(ns_, 1000000000ull, "s");
    if (ns_ >= 1000000ull) return with_unit(ns_, 1000000ull, "ms");
    if (ns_ >= 1000ull) return with_unit(ns_, 1000ull, "µs");
    return std::to_string(ns_) + "ns";
}

Span Span::operator/(uint64_t divisor) const {
    if (divisor == 0) kxrt4::panic("attempt to divide a span by zero");
    return Span(ns_ / divisor);
}

Span& Span::operator/=(uint64_t divisor) {
    *this = *this / divisor;
    return *this;
}

Duration abs_diff(Duration a, Duration b) {
    auto total = [](Duration d) {
        return static_cast<unsigned __int128>(d.secs) * 1000000000u + d.nanos;
    };
    unsigned __int128 x = total(a), y = total(b);
    // The values are unsigned, so the smaller is subtracted from the larger: 2.1 s and 1.9 s give
    // {0, 200000000} in either order.
    unsigned __int128 diff = x > y ? x - y : y - x;
    return Duration{static_cast<uint64_t>(diff / 1000000000u),
                    static_cast<uint32_t>(diff % 1000000000u)};
}

Duration divide(Duration d, uint64_t divisor) {
    if (divisor == 0) kxrt4::panic("attempt to divide a duration by zero");
    unsigned __int128 total = static_cast<unsigned __int128>(d.secs) * 1000000000u + d.nanos;
    // Dividing the total carries the remainder of the seconds into the nanoseconds: {3, 0} / 2 is
    // {1, 500000000}. Fractions of a nanosecond are dropped.
    total /= divisor;
    return Duration{static_cast<uint64_t>(total / 1000000000u),
                    static_cast<uint32_t>(total % 1000000000u)};
}

}  // namespace kxcore_time

namespace kxrt4_ffi {

std::string_view NullTerminatedBinary::content() const {
    if (bytes_.empty()) kxrt4::panic("NullTerminatedBinary holds no terminator");
    // The view points into bytes_ and is valid only while this object lives unchanged. A lone
    // terminator gives empty content.
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size() - 1);
}

const uint8_t* NullTerminatedBinary::content_bytes() const {
    (void)content();
    return bytes_.data();
}

uint64_t NullTerminatedBinary::content_size() const { return content().size(); }

}  // namespace kxrt4_ffi
