// The event loop: handlers for readable and hung-up descriptors, removal,
// replacement and stopping from inside a handler.
#include "watch_task_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantor::qvx::monitor {
namespace {

// Drives a WatchTaskRunner with real pipes: read ends are registered, made ready before Run, and a
// handler calls Stop so that Run returns. Handlers capture counters by reference, and the checks
// read them afterwards. An unread byte keeps a pipe readable, so a handler that never reads is
// called pass after pass, which is how the tests count passes. Closing a pipe end sets it to -1,
// so the destructor does not close it twice.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    void Put(const char* text) { ASSERT_GT(write(fds[1], text, strlen(text)), 0); }
    int fds[2] = {-1, -1};
};

// Makes one read of at most 64 bytes; end of file and a failed read both give an empty string.
std::string Drain(int fd) {
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(WatchTaskRunnerTest, WriterClosingGivesDataThenHangUpThenNoWatch) {
    WatchTaskRunner runner;
    Pipe data, stopper;
    std::vector<std::string> seen;
    int stopper_calls = 0;
    runner.AddTask(data.fds[0], [&](int fd) { seen.push_back(Drain(fd)); });
    // Counts passes; the loop stops on the third.
    stopper.Put("x");
    runner.AddTask(stopper.fds[0], [&](int) {
        if (++stopper_calls == 3) runner.Stop();
    });
    data.Put("abc");
    // Closing before Run leaves "abc" buffered with the hang-up already pending, so the second
    // read finds end of file and records "".
    data.CloseWrite();
    runner.Run();
    // Readable and hung up in the first pass: the handler twice, then gone.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "abc");
    EXPECT_EQ(seen[1], "");
    EXPECT_EQ(stopper_calls, 3);
}

TEST(WatchTaskRunnerTest, SecondRegistrationReplacesTheFirst) {
    WatchTaskRunner runner;
    Pipe p;
    p.Put("x");
    int first = 0, second = 0;
    runner.AddTask(p.fds[0], [&](int) { ++first; });
    runner.AddTask(p.fds[0], [&](int) {
        ++second;
        runner.Stop();
    });
    runner.Run();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(WatchTaskRunnerTest, HandlerRemovingItselfIsNotCalledAgain) {
    WatchTaskRunner runner;
    Pipe watched, stopper;
    watched.Put("x");
    stopper.Put("x");
    int watched_calls = 0, passes = 0;
    runner.AddTask(watched.fds[0], [&](int fd) {
        ++watched_calls;
        // The byte stays unread, so only the removal prevents calls in passes two and three.
        runner.RemoveTask(fd);
    });
    runner.AddTask(stopper.fds[0], [&](int) {
        if (++passes == 3) runner.Stop();
    });
    runner.Run();
    EXPECT_EQ(watched_calls, 1);
    EXPECT_EQ(passes, 3);
}

TEST(WatchTaskRunnerTest, StopFinishesThePassInProgress) {
    WatchTaskRunner runner;
    Pipe a, b;
    a.Put("x");
    b.Put("x");
    int calls = 0;
    // Both handlers stop the loop, so the count does not depend on which runs first.
    runner.AddTask(a.fds[0], [&](int) {
        ++calls;
        runner.Stop();
    });
    runner.AddTask(b.fds[0], [&](int) {
        ++calls;
        runner.Stop();
    });
    runner.Run();
    EXPECT_EQ(calls, 2);  // both ready entries of the pass were handled
    runner.Run();         // no restart
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vantor::qvx::monitor
