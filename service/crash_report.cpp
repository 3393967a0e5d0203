#include "crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::qvx {

namespace {

constexpr int kMaxFrames = 16;
// How long the log library may take to flush what it holds before the
// report ends the process anyway.
constexpr unsigned kFlushBoundSeconds = 2;

volatile sig_atomic_t caught_signal = 0;

void WriteText(int fd, const char* text, size_t len) {
    while (len > 0) {
        ssize_t done = write(fd, text, len);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += done;
        len -= static_cast<size_t>(done);
    }
}

void WriteText(int fd, const char* text) { WriteText(fd, text, std::strlen(text)); }

// Decimal digits of value, at least min_digits wide with leading zeros.
void WriteNumber(int fd, long value, int min_digits) {
    char digits[24];
    int count = 0;
    bool negative = value < 0;
    unsigned long rest = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < static_cast<int>(sizeof(digits)));
    while (count < min_digits && count < static_cast<int>(sizeof(digits))) digits[count++] = '0';
    char text[26];
    int len = 0;
    if (negative) text[len++] = '-';
    while (count > 0) text[len++] = digits[--count];
    WriteText(fd, text, static_cast<size_t>(len));
}

[[noreturn]] void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    // The handler runs with its signal blocked: let the raised one through.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    raise(signal);
    // A signal that was blocked or ignored still must end the process.
    _exit(128 + signal);
}

void OnFlushTimeout(int) { EndBySignal(caught_signal); }

// The log library takes locks: a deadlock there is cut off by the alarm.
void FlushLogBounded() {
    std::signal(SIGALRM, OnFlushTimeout);
    alarm(kFlushBoundSeconds);
    if (auto* wrapper = vnlog_wrapper::VantorLogWrapper::Instance()) wrapper->SendFlushMarker(__FILE__, __LINE__);
    alarm(0);
}

}  // namespace

void InstallCrashHandler() {
    // The first backtrace loads the unwinder, which allocates: do it now,
    // outside any handler.
    void* frames[kMaxFrames];
    backtrace(frames, kMaxFrames);
    std::signal(SIGSEGV, CatchSignal);
    std::signal(SIGABRT, CatchSignal);
}

void WriteMaps(int fd) {
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char chunk[4096];
    ssize_t got;
    while ((got = read(maps, chunk, sizeof(chunk))) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        WriteText(fd, chunk, static_cast<size_t>(got));
    }
    close(maps);
}

void WriteBacktrace(int fd) {
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    if (count <= 0) return;
    WriteText(fd, "Function backtrace() return ");
    WriteNumber(fd, count, 1);
    WriteText(fd, " address\n");
    for (int i = 0; i < count; ++i) {
        WriteText(fd, "[");
        WriteNumber(fd, i, 1);
        WriteText(fd, "] ");
        // Writes the description and a newline without allocating.
        backtrace_symbols_fd(&frames[i], 1, fd);
    }
}

void CatchSignal(int signal) {
    caught_signal = signal;
    const int fd = STDERR_FILENO;
    WriteText(fd, "=========>>> Catch signal: ");
    WriteNumber(fd, signal, 2);
    WriteText(fd, " <<<=========\n");
    WriteText(fd, "=========>>> Print maps start <<<=========\n");
    WriteMaps(fd);
    WriteText(fd, "=========>>> Print maps end   <<<=========\n");
    WriteText(fd, "=========>>> Dump stack start <<<=========\n");
    WriteBacktrace(fd);
    WriteText(fd, "=========>>> Dump stack end   <<<=========\n");
    FlushLogBounded();
    EndBySignal(signal);
}

}  // namespace vantor::qvx
