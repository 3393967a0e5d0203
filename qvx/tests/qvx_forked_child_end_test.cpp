// A child forked from a parent whose process-wide objects started threads
// ends as it likes: by exit(), which runs the destructors of the statics it
// copied, each child ends with its own code within its bound. What the
// parent had running at the forks is the table's row.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fork_rows.h"
#include "kx_qvx.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/mem_statistics.h"
#include "qvx/utils/msg_pool.h"
#include "soak.h"
#include "test_ops.h"

namespace {

constexpr int kFullChildren = 50;
constexpr int kChildCode = 7;

// A task of one CPU op, held in its op at the gate when given one; the
// pooled kind comes from a process-wide pool.
struct OneOpTask : qvx_test::SegTask {};
using OneOpPool = vantor::qvx::MsgPoolSingle<OneOpTask, 4>;

// The task submitted and waited for; its wait's code.
int32_t RunTask(OneOpTask& task, qvx_test::TestOp& op, qvx_test::Gate* gate = nullptr) {
    qvx_test::SegTask::Prepare(task);
    op.Reset();
    op.gate = gate;
    task.segments = {{&op}};
    task.next_seg = 0;
    kxQVXTaskHandle handle = nullptr;
    kxQVXSchedParam param{};
    param.priority = 10;
    int32_t code = vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "forked child end");
    if (code == 0) code = kxQVXSubmitTask(handle, &param);
    if (code == 0) code = kxQVXWaitTaskDone(handle, 20000);
    const int32_t released = handle != nullptr ? kxQVXReleaseTask(handle) : 0;
    return code != 0 ? code : released;
}

// What the parent has running while it forks, until let go.
class Running {
public:
    virtual ~Running() = default;
    // False when it could not be started.
    virtual bool Start() = 0;
    virtual void LetGo() {}
};

class OneTaskRan : public Running {
public:
    bool Start() override {
        OneOpTask task;
        qvx_test::TestOp op;
        return RunTask(task, op) == 0;
    }
};

class ThreadsRunTasks : public Running {
public:
    bool Start() override {
        OneOpTask first;
        qvx_test::TestOp first_op;
        if (RunTask(first, first_op) != 0) return false;
        for (int n = 0; n < 2; ++n) {
            threads_.emplace_back([this] {
                OneOpTask task;
                qvx_test::TestOp op;
                while (!stop_.load()) {
                    if (RunTask(task, op) != 0) failed_ = true;
                }
            });
        }
        return true;
    }
    void LetGo() override {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        EXPECT_FALSE(failed_.load()) << "a task of the parent's threads failed";
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

class StatisticsPrinted : public Running {
public:
    bool Start() override {
        vantor::qvx::MemStatistics::GetInstance().Start("/dev/null", 1000);
        kxQVXSysMem mem{};
        if (kxQVXMalloc(&mem, 4096, 0) != 0) return false;
        return kxQVXFree(&mem) == 0;
    }
};

// A parent's thread waits on a task of a process-wide pool, held in its op.
class WaitOnPooledTask : public Running {
public:
    bool Start() override {
        OneOpTask* task = OneOpPool::Alloc();
        if (task == nullptr) return false;
        op_.started = &started_;
        waiter_ = std::thread([this, task] { code_ = RunTask(*task, op_, &gate_); });
        return kx_test::PollUntil([this] { return started_.load() == 1; });
    }
    void LetGo() override {
        gate_.Open();
        if (waiter_.joinable()) waiter_.join();
        EXPECT_EQ(code_.load(), 0);
    }

private:
    qvx_test::Gate gate_;
    qvx_test::TestOp op_;
    std::atomic<int> started_{0};
    std::atomic<int32_t> code_{-1};
    std::thread waiter_;
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Running>()> make;
};

const Case kCases[] = {
    {"AfterItsOwnTask", [] { return std::make_unique<OneTaskRan>(); }},
    {"BesideTwoThreadsRunningTasks", [] { return std::make_unique<ThreadsRunTasks>(); }},
    {"BesideTheMemoryStatisticsPrinter", [] { return std::make_unique<StatisticsPrinted>(); }},
    {"BesideAThreadWaitingOnAPooledTask", [] { return std::make_unique<WaitOnPooledTask>(); }},
};

class ForkedChildEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ForkedChildEnd, EachChildEndsByExitWithItsOwnCode) {
    std::unique_ptr<Running> running = GetParam().make();
    ASSERT_TRUE(running->Start());
    const int children = kx_test::SoakRuns(kFullChildren);
    const kx_test::ChildEnds ends = kx_test::ForkChildrenThatExit(children, kChildCode);
    running->LetGo();
    EXPECT_EQ(ends.own_code, children);
}

INSTANTIATE_TEST_SUITE_P(WhatTheParentRan, ForkedChildEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
