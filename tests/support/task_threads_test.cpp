// Counting a process's threads by the names they took: a thread that shows
// a name it did not take is waited for only while a start is under way.
#include "task_threads.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"

// The start seam the libraries' thread start calls (task_threads.cpp).
extern "C" void kx_threads_name_pending(int change);

namespace {

using namespace std::chrono_literals;

// A thread named name that starts a helper which never names itself, so
// that the helper shows name for good; both run until the end.
class NamedThreadWithAHelper {
  public:
    explicit NamedThreadWithAHelper(const char* name)
        : named_([this, name] {
              ::prctl(PR_SET_NAME, name, 0, 0, 0);
              std::thread helper([this] {
                  helper_runs_ = true;
                  while (!stop_) std::this_thread::sleep_for(1ms);
              });
              while (!stop_) std::this_thread::sleep_for(1ms);
              helper.join();
          }) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!helper_runs_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~NamedThreadWithAHelper() {
        stop_ = true;
        named_.join();
    }
    bool HelperRuns() const { return helper_runs_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> helper_runs_{false};
    std::thread named_;
};

// The helper has the name only as its creator's: one thread has it, told
// at once; while a start is under way the count waits, for the thread still
// starting may be one that takes the name, and counts once it has ended.
TEST(TaskThreads, AThreadThatNeverNamesItselfIsNotCountedNorWaitedFor) {
    const NamedThreadWithAHelper threads("kxcount");
    ASSERT_TRUE(threads.HelperRuns());
    struct Case {
        const char* what;
        int starts_under_way;
        int count;
    };
    const Case cases[] = {
        {"no start under way", 0, 1},
        {"a start under way", 1, -1},
        {"the start over", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.starts_under_way; ++i) kx_threads_name_pending(+1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kx_test::CountThreadsNamed("kxcount", 0, 1000ms), c.count);
        // Told at once, not at the bound.
        if (c.count >= 0) EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
        for (int i = 0; i < c.starts_under_way; ++i) kx_threads_name_pending(-1);
    }
}

// A child of a fork has none of its parent's starts under way: looked at
// from the parent, its thread shows the parent's name, never takes it, and
// is not counted, though the parent's start goes on.
TEST(TaskThreads, AStartUnderWayInTheParentIsNoneInItsChild) {
    char shown[16] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, shown, 0, 0, 0), 0);
    kx_threads_name_pending(+1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    kx_threads_name_pending(-1);
    ASSERT_GT(pid, 0);
    kx_test::ChildProcess child(pid);
    EXPECT_EQ(kx_test::CountThreadsNamed(shown, pid, 1000ms), 0);
    child.Kill();
}

}  // namespace
