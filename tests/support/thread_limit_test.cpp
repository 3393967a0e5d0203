// Processes bound by the thread limit at the same moment, as two runs of
// the tests on one machine bind theirs, are counted apart: each is a user
// of its own, and starts what its own limit allows however many threads
// the other holds.
#include <pthread.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "thread_limit.h"

namespace {

// In a child: bound, two threads more allowed; says its user on its pipe,
// waits for the go, then starts threads until the limit refuses one. The
// count it started (2 when its limit is its own; the thread sanitizer's
// runtime may take one of them), or 90 and more when a step failed.
int BoundChild(int said, int go) {
    if (!kx_test::ThreadLimit::Bind() || !kx_test::ThreadLimit::Allow(2)) return 90;
    const uid_t user = getuid();
    char byte = 0;
    if (write(said, &user, sizeof(user)) != static_cast<ssize_t>(sizeof(user)) || read(go, &byte, 1) != 1) return 91;
    int started = 0;
    std::vector<pthread_t> threads;
    for (int i = 0; i < 8; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, [](void*) -> void* { pause(); return nullptr; }, nullptr) != 0) break;
        threads.push_back(thread);
        ++started;
    }
    return started;
}

TEST(ThreadLimit, ProcessesBoundAtOnceAreCountedApart) {
    constexpr int kChildren = 3;
    int said[2];
    int go[2];
    ASSERT_EQ(pipe(said), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<kx_test::ChildProcess> children(kChildren);
    for (kx_test::ChildProcess& child : children) ASSERT_TRUE(child.Fork([&] { return BoundChild(said[1], go[0]); }));
    close(said[1]);
    std::vector<pid_t> pids;
    for (const kx_test::ChildProcess& child : children) pids.push_back(child.pid());
    uid_t told[kChildren] = {};
    ASSERT_TRUE(kx_test::ReadFromChildren(said[0], told, sizeof(told), pids, "a bound child"));
    const std::set<uid_t> users(std::begin(told), std::end(told));
    EXPECT_EQ(users.size(), static_cast<size_t>(kChildren)) << "two bound processes share a user";
    ASSERT_EQ(write(go[1], "ggg", kChildren), kChildren);
    for (kx_test::ChildProcess& child : children) {
        const int started = child.WaitExit();
        EXPECT_GE(started, 1) << "threads started at its limit";
        EXPECT_LE(started, 2) << "threads started at its limit";
    }
    for (const int fd : {said[0], go[0], go[1]}) close(fd);
}

}  // namespace
