/*
 * Checks the thin layer over the operating system, covering page protection, file reads,
 * descriptors, error text and clocks, and then the time span and null-terminated buffer types.
 * Failures reach callers in different ways, and the tests pin down which: misuse of memory
 * protection panics, file reads return a result carrying an error, and file advice returns an
 * error number. Most checks use real system calls on temporary files, pipes and anonymous
 * mappings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "foundation/os.hpp"
#include "foundation/panic.hpp"
#include "test_support.hpp"

namespace {

// Lets a test compare the text of an expected panic. Only Panic is caught, so an exception of
// another type still fails the test that raised it.
std::string panic_message(auto&& body) {
    try {
        body();
    } catch (const kxrt4::Panic& p) {
        return p.message();
    }
    return "";
}

TEST(Rt4Os, AlignUpToPageSize) {
    const uint64_t page = kxrt4_os::mem::page_size();
    ASSERT_GT(page, 0u);
    // A power of two has a single bit set, so masking it with itself minus one gives zero.
    ASSERT_EQ(page & (page - 1), 0u);
    const uint64_t cases[][2] = {{0, 0}, {1, page}, {page, page}, {page + 1, 2 * page}};
    for (const auto& c : cases) EXPECT_EQ(kxrt4_os::mem::align_up_to_page_size(c[0]), c[1]);
    // Rounding UINT64_MAX up would wrap around to a small size, so it must panic.
    EXPECT_EQ(panic_message([] { kxrt4_os::mem::align_up_to_page_size(UINT64_MAX); }),
              "Number overflow while align to page size");
}

// Two pages are mapped so that a length of page + 1 stays inside the mapping. What is refused is
// then the uneven length itself and not an unmapped address.
TEST(Rt4Os, ProtectRequiresWholePages) {
    const uint64_t page = kxrt4_os::mem::page_size();
    void* mem = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const std::string message =
        panic_message([&] { kxrt4_os::mem::protect_read_only(mem, page + 1); });
    EXPECT_NE(message.find("We requires page aligned size of `mprotect`, but got " +
                           std::to_string(page + 1)),
              std::string::npos)
        << message;
    ::munmap(mem, 2 * page);
}

// Both protection codes must leave the page readable and make a write fatal. The value is stored
// before protecting, since no write is possible afterwards, and the fatal write happens in the
// death test's child process.
TEST(Rt4OsDeathTest, ProtectedPagesAreReadOnly) {
    const uint64_t page = kxrt4_os::mem::page_size();
    for (int code : {0, 1}) {
        // volatile keeps the compiler from dropping the write or answering the later read from a
        // remembered value.
        auto* mem = static_cast<volatile uint8_t*>(
            ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(static_cast<void*>(const_cast<uint8_t*>(mem)), MAP_FAILED);
        mem[0] = 42;
        kxrt4_os::mem::protect(const_cast<uint8_t*>(mem), page, code);
        EXPECT_EQ(mem[0], 42);
        EXPECT_DEATH(mem[1] = 1, "");
        ::munmap(const_cast<uint8_t*>(mem), page);
    }
}

TEST(Rt4Os, ProtectFailureNamesTheRange) {
    const uint64_t page = kxrt4_os::mem::page_size();
    // An address that is not page aligned makes mprotect fail with EINVAL.
    void* unaligned = reinterpret_cast<void*>(page + 8);
    // The length is a whole page, so the size check passes and the call reaches mprotect. The
    // address is only passed along and never dereferenced.
    const std::string message = panic_message([&] { kxrt4_os::mem::protect(unaligned, page, 1); });
    EXPECT_NE(message.find("mprotect for address=0x" + fmt::format("{:x}", page + 8) +
                           ", len=" + std::to_string(page) + ", prot=1, fails with "),
              std::string::npos)
        << message;
    // 22 is EINVAL on Linux, printed in brackets after the system's error text.
    EXPECT_NE(message.find("(22)"), std::string::npos) << message;
}

TEST(Rt4Os, ReadFiles) {
    rt4_test::TempDir dir;
    const std::string empty = (dir.path() / "empty").string();
    const std::string ten = (dir.path() / "ten").string();
    std::ofstream(empty).close();
    std::ofstream(ten) << "0123456789";

    auto whole = kxrt4_os::io::read_file(empty);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole.value.empty());

    auto full = kxrt4_os::io::read_file(ten);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(std::string(full.value.begin(), full.value.end()), "0123456789");

    auto head = kxrt4_os::io::read_file_head(ten, 4);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(std::string(head.value.begin(), head.value.end()), "0123");

    // Asking for 16 bytes of a 10-byte file is an error, not a shorter result. The cause is kept
    // apart from the printed text, which names only the path.
    auto short_head = kxrt4_os::io::read_file_head(ten, 16);
    ASSERT_FALSE(short_head.ok());
    EXPECT_EQ(short_head.error.cause, "failed to fill whole buffer");
    EXPECT_EQ(short_head.error.to_string(), "Error to process file: " + ten);

    auto missing = kxrt4_os::io::read_file((dir.path() / "missing").string());
    ASSERT_FALSE(missing.ok());
    // A failed open keeps the system's own text as its cause, and converting it to the general
    // error type gives the IoError status with the same message.
    EXPECT_EQ(missing.error.cause, kxrt4_os::os_error_text(ENOENT));
    auto as_error = missing.error.to_any_error();
    EXPECT_EQ(as_error.status(), kxrt4::Status::IoError);
    EXPECT_EQ(as_error.to_string(), "Error to process file: " + (dir.path() / "missing").string());
}

// posix_fadvise is a hint: a descriptor that refuses it (a pipe) must not stop
// the process, and a file read goes on without the advice.
TEST(Rt4Os, AdviceFailureIsNotFatal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe has no file position, so the kernel answers ESPIPE, and both helpers hand that number
    // back.
    EXPECT_EQ(kxrt4_os::io::advise(fds[0], POSIX_FADV_SEQUENTIAL), ESPIPE);
    EXPECT_EQ(kxrt4_os::io::drop_file_cache(fds[0]), ESPIPE);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Rt4Os, IdsWritesAndErrorText) {
    EXPECT_EQ(kxrt4_os::process_id(), ::getpid());
    EXPECT_GT(kxrt4_os::thread_id(), 0);
    // errno is set by hand to make the text predictable. It must be read before any other call
    // that could change it.
    errno = EPERM;
    EXPECT_EQ(kxrt4_os::last_os_error_text(), "Operation not permitted(1)");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(kxrt4_os::write_fd(fds[1], "abc"), 3);
    // Zero filled, so the three bytes read are followed by a terminator for the string comparison.
    char buf[4] = {};
    EXPECT_EQ(::read(fds[0], buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Rt4Os, ClocksMove) {
    const uint64_t a = kxrt4_os::time::monotonic_raw_ns();
    const uint64_t b = kxrt4_os::time::monotonic_raw_ns();
    // Two readings may be equal when the clock has not advanced between them, so only going
    // backwards is wrong.
    EXPECT_LE(a, b);
    // The bound is in nanoseconds, so a clock that returned seconds or microseconds would fall far
    // below it.
    EXPECT_GT(kxrt4_os::time::now_unix_ns(), 1600000000ull * 1000000000ull);
}

TEST(Rt4Span, TextForms) {
    using kxcore_time::Span;
    EXPECT_EQ(Span(0).to_string(), "00h:00m:00s:000000000ns");
    // 90061 seconds are 25 hours, 1 minute and 1 second. The hours wrap at 24, so the text shows
    // 01h and the full day is lost.
    EXPECT_EQ(Span(90061000000001ull).to_string(), "01h:01m:01s:000000001ns");
    EXPECT_EQ(Span(7 * 3600000000000ull + 5 * 60000000000ull + 9000000000ull + 123456).to_string(),
              "07h:05m:09s:000123456ns");
    // The diagnostic form picks the largest unit that gives at least 1 and keeps the fraction, so
    // 1500000000 ns reads as 1.5s but 250000000 ns as 250ms.
    EXPECT_EQ(Span(1500000000).to_diagnostic_string(), "1.5s");
    EXPECT_EQ(Span(250000000).to_diagnostic_string(), "250ms");
    EXPECT_EQ(Span(3000).to_diagnostic_string(), "3µs");
    EXPECT_EQ(Span(40).to_diagnostic_string(), "40ns");
    EXPECT_EQ((Span(100) / 3).nanos(), 33u);
    EXPECT_THROW(Span(1) / 0, kxrt4::Panic);
    // 1 s minus 0.999999999 s has to borrow from the seconds to give 1 ns.
    EXPECT_EQ(kxcore_time::abs_diff({1, 0}, {0, 999999999}), (kxcore_time::Duration{0, 1}));
    // Halving 3 s leaves a remainder of one second, which must carry into the nanoseconds as
    // 500000000.
    EXPECT_EQ(kxcore_time::divide({3, 0}, 2), (kxcore_time::Duration{1, 500000000}));
}

// The content leaves out the terminator, so 'a', 'b', 0 has a content size of 2, while an owned
// copy keeps it. A buffer with no bytes has no terminator either, and reading its content panics.
TEST(Rt4NullTerminatedBinary, ContentAndCopy) {
    kxrt4_ffi::NullTerminatedBinary just_nul(std::vector<uint8_t>{0});
    EXPECT_EQ(just_nul.content(), "");
    EXPECT_EQ(just_nul.to_owned().size(), 1u);
    kxrt4_ffi::NullTerminatedBinary text(std::vector<uint8_t>{'a', 'b', 0});
    EXPECT_EQ(text.content(), "ab");
    EXPECT_EQ(text.content_size(), 2u);
    kxrt4_ffi::NullTerminatedBinary broken(std::vector<uint8_t>{});
    EXPECT_THROW(broken.content(), kxrt4::Panic);
}

}  // namespace
