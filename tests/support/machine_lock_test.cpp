// The lock every run on the machine shares: another process's hold is
// waited for, within the bound, and said; a hold that outlasts the bound is
// a failure that names the lock, as is anything at its name that is no
// plain file, at once.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_lock.h"

namespace {

using namespace std::chrono_literals;

TEST(MachineLock, AnotherProcessesHoldIsWaitedForWithinTheBound) {
    // A lock of this test's own, which no other run takes.
    const std::string name = "machine_lock_test_" + std::to_string(getpid());
    kx_test::MachineLock mine(name);
    int held[2];
    int go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    kx_test::ChildProcess holder;
    ASSERT_TRUE(holder.Fork([&] {
        kx_test::MachineLock theirs(name);
        char byte = 0;
        if (!theirs.Take(1s) || write(held[1], "h", 1) != 1 || read(go[0], &byte, 1) != 1) return 1;
        return 0;
    }));
    close(held[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(held[0], &byte, 1, holder.pid(), "the holder"));
    const ::testing::AssertionResult refused = mine.Take(200ms);
    EXPECT_FALSE(refused);
    EXPECT_NE(std::string(refused.message()).find(mine.path()), std::string::npos) << refused.message();
    // Let go once this process waits: the wait ends with the hold.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(write(go[1], "g", 1), 1);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mine.Take(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    release.join();
    EXPECT_EQ(holder.WaitExit(), 0);
    // Let go, it is free again.
    mine.Release();
    kx_test::MachineLock again(name);
    EXPECT_TRUE(again.Take(1s));
    unlink(mine.path().c_str());
    for (const int fd : {held[0], go[0], go[1]}) close(fd);
}

// Whatever any user made at the lock's name in the shared directory, a
// FIFO above all (whose open would wait for a writer), is refused at once
// with the lock's name.
TEST(MachineLock, AnythingButAPlainFileAtItsNameIsRefusedAtOnce) {
    struct Case {
        const char* what;
        int (*make)(const char* path);
        int (*remove)(const char* path);
    };
    const Case cases[] = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }, unlink},
        {"a directory", [](const char* path) { return mkdir(path, 0700); }, rmdir},
        {"a symbolic link", [](const char* path) { return symlink("/dev/null", path); }, unlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx_test::MachineLock lock("machine_lock_test_kind_" + std::to_string(getpid()));
        ASSERT_EQ(c.make(lock.path().c_str()), 0) << lock.path();
        const auto start = std::chrono::steady_clock::now();
        const ::testing::AssertionResult taken = lock.Take(30s);
        EXPECT_FALSE(taken);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "refused at once, not at the bound";
        EXPECT_NE(std::string(taken.message()).find(lock.path()), std::string::npos) << taken.message();
        EXPECT_EQ(c.remove(lock.path().c_str()), 0);
    }
}

}  // namespace
