// The service's crash report: what a fatal signal writes, and that the
// process still ends by that signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crash_report.h"

namespace {

// A forked child installs the crash handler and dies by a chosen signal while its standard error
// feeds a pipe. The parent gathers that text and the signal that ended the child into this struct,
// which the tests then check.
struct Crash {
    std::string report;
    // Stays 0 unless the wait shows that a signal ended the child.
    int signal = 0;
};

// Runs a child that installs the handler and raises the signal.
Crash CrashChild(int signal) {
    int err[2];
    if (pipe(err) != 0) return {};
    kx_test::ChildProcess child;
    const ::testing::AssertionResult started = child.Fork([&] {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        vantor::qvx::InstallCrashHandler();
        if (signal == SIGABRT) std::abort();
        raise(signal);
        // Reached only if the raised signal did not end the child.
        return 0;
    });
    // The parent's write end must go before the read loop, which sees end of file only once no
    // process holds one.
    close(err[1]);
    if (!started) {
        ADD_FAILURE() << started.message();
        close(err[0]);
        return {};
    }
    Crash crash;
    char chunk[4096];
    ssize_t got;
    while ((got = read(err[0], chunk, sizeof(chunk))) > 0) crash.report.append(chunk, static_cast<size_t>(got));
    close(err[0]);
    // Waiting comes after the pipe is drained: a child with more to write than the pipe holds
    // would block and not end.
    const std::optional<int> status = child.Wait();
    if (status && WIFSIGNALED(*status)) crash.signal = WTERMSIG(*status);
    return crash;
}

TEST(CrashReport, AbortWritesTheReportInOrderAndEndsBySigabrt) {
    Crash crash = CrashChild(SIGABRT);
    EXPECT_EQ(crash.signal, SIGABRT);
    const std::string& r = crash.report;
    const char* markers[] = {
        "=========>>> Catch signal: 06 <<<=========\n",
        "=========>>> Print maps start <<<=========\n",
        "=========>>> Print maps end   <<<=========\n",
        "=========>>> Dump stack start <<<=========\n",
        "Function backtrace() return ",
        "\n[0] ",
        "=========>>> Dump stack end   <<<=========\n",
    };
    size_t at = 0;
    for (const char* marker : markers) {
        size_t found = r.find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker << "\n" << r;
        // Each search starts past the start of the previous match, so a marker out of order is not
        // found.
        at = found + 1;
    }
    // The maps section holds the process's mappings, among them its stack.
    size_t maps_start = r.find("Print maps start");
    size_t maps_end = r.find("Print maps end");
    EXPECT_NE(r.substr(maps_start, maps_end - maps_start).find("[stack]"), std::string::npos);
    // As many numbered frames as the header announces.
    size_t header = r.find("Function backtrace() return ");
    // The loop above has shown that the header is there; atoi stops at the space before "address".
    int frames = std::atoi(r.c_str() + header + std::strlen("Function backtrace() return "));
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 16);
    // Frames count from 0: with 16 announced, "[15]" must start a line and "[16]" must not.
    EXPECT_NE(r.find("\n[" + std::to_string(frames - 1) + "] "), std::string::npos);
    EXPECT_EQ(r.find("\n[" + std::to_string(frames) + "] "), std::string::npos);
}

TEST(CrashReport, SegmentationFaultBannerIsTwoDigits) {
    Crash crash = CrashChild(SIGSEGV);
    EXPECT_EQ(crash.signal, SIGSEGV);
    EXPECT_NE(crash.report.find("=========>>> Catch signal: 11 <<<=========\n"), std::string::npos);
}

}  // namespace
