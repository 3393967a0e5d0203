// What a child forked from a busy parent calls: every call of the task
// interface on a task its parent submitted, and on tasks of its own (one
// made anew, and in a plain process one made in its copy of the parent's
// task). Each call must give its code within its bound; every other answer
// is printed as an OUTCOME line and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task.h"

namespace forked_calls {

// How much longer than its own bound (a wait's timeout) a call may take to
// answer, on a loaded machine.
inline constexpr int64_t kAnswerSlackMs = 1000;
// Every call that waits waits this long at most.
inline constexpr int32_t kWaitBoundMs = 100;

inline void NoOpDone(kxQVXTaskHandle, int32_t, void*) {}

struct Call {
    const char* what;
    int32_t want;
    int64_t bound_ms;
    std::function<int32_t()> call;
};

// Runs calls in order: the number that gave another code or answered late.
inline int RunCalls(const char* whose, const std::vector<Call>& calls) {
    int wrong = 0;
    for (const Call& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = call.call();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (code == call.want && ms <= call.bound_ms + kAnswerSlackMs) continue;
        ++wrong;
        std::fprintf(stderr, "OUTCOME forked child, %s: %s gave %d after %lld ms (want %d within %lld ms)\n", whose,
                     call.what, code, static_cast<long long>(ms), call.want,
                     static_cast<long long>(call.bound_ms + kAnswerSlackMs));
    }
    return wrong;
}

// Every call on a task the parent submitted through handle (its object,
// task): each refused at once with -200004, the release last.
inline int CallOnParentsTask(kxQVXTaskHandle handle) {
    auto* task = static_cast<vantor::qvx::QVXTask*>(handle);
    kxQVXSchedParam param{};
    return RunCalls("its parent's task",
                    {
                        {"kxQVXWaitTaskDone", KX_QVX_ERR_TASK_HANDLE, kWaitBoundMs,
                         [&] { return kxQVXWaitTaskDone(handle, kWaitBoundMs); }},
                        {"kxQVXSetTaskDoneCb", KX_QVX_ERR_TASK_HANDLE, 0,
                         [&] { return kxQVXSetTaskDoneCb(handle, NoOpDone, nullptr); }},
                        {"kxQVXSubmitTask", KX_QVX_ERR_TASK_HANDLE, 0, [&] { return kxQVXSubmitTask(handle, &param); }},
                        {"Wait", KX_QVX_ERR_TASK_HANDLE, kWaitBoundMs, [&] { return task->Wait(kWaitBoundMs); }},
                        {"CheckStatusAndUpdateSubmit", KX_QVX_ERR_TASK_HANDLE, 0,
                         [&] { return task->CheckStatusAndUpdateSubmit(); }},
                        {"ReleaseTask", KX_QVX_ERR_TASK_HANDLE, 0, [&] { return vantor::qvx::ReleaseTask(task); }},
                        {"kxQVXReleaseTask", KX_QVX_ERR_TASK_HANDLE, 0, [&] { return kxQVXReleaseTask(handle); }},
                    });
}

// A task of the child's own in task (made anew, or the child's copy of a
// task of its parent's), reset and registered here, submitted with its
// done callback, waited for and released. In a plain process the child
// has none of the schedule's threads: its submission is refused at once
// (-100002), and its wait then finds it never submitted (-200004). In a
// relay client it is served through the child's own session; served, when
// given, says whether the answer is right.
inline int CallOnOwnTask(const char* whose, vantor::qvx::QVXTask& task, bool relay,
                         const std::function<bool()>& served = {}) {
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    kxQVXSchedParam param{};
    param.priority = 10;
    const int32_t submitted = relay ? 0 : KX_QVX_ERR_API_USAGE;
    const int32_t waited = relay ? 0 : KX_QVX_ERR_TASK_HANDLE;
    const int32_t relay_wait_bound_ms = 10000;
    int wrong = RunCalls(
        whose,
        {
            {"StashOrSyncRun", 0, 0,
             [&] { return vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "forked child"); }},
            {"kxQVXSetTaskDoneCb", 0, 0, [&] { return kxQVXSetTaskDoneCb(handle, NoOpDone, nullptr); }},
            {"kxQVXSubmitTask", submitted, 0, [&] { return kxQVXSubmitTask(handle, &param); }},
            {"kxQVXWaitTaskDone", waited, relay ? relay_wait_bound_ms : kWaitBoundMs,
             [&] { return kxQVXWaitTaskDone(handle, relay ? relay_wait_bound_ms : kWaitBoundMs); }},
        });
    if (served && !served()) {
        ++wrong;
        std::fprintf(stderr, "OUTCOME forked child, %s: served a wrong answer\n", whose);
    }
    return wrong + RunCalls(whose, {{"kxQVXReleaseTask", 0, 0, [&] { return kxQVXReleaseTask(handle); }}});
}

}  // namespace forked_calls
