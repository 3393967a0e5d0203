// Steps the relay's lock tests share: one doubled task of a client, and a
// service started by mistake beside those running once the lock's file
// went.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_release_task.h"
#include "relay_names_left.h"
#include "relay_test_tasks.h"

namespace relay_test {

// One task of this client, doubled by the service within wait_ms: 0 when
// it was served right, else the step that failed (11 check, 12 wait, 13
// a wrong output).
inline int OneDoubledTask(int32_t wait_ms) {
    DoubleTask task;
    task.type_id = kDoubleTypeId;
    task.input = 21;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task.CheckStatusAndUpdateSubmit() != 0) return 11;
    task.Submit();
    const int32_t ret = task.Wait(wait_ms);
    vantor::qvx::ReleaseTask(&task);
    if (ret != 0) return 12;
    return task.output == 42 ? 0 : 13;
}

// Starts a service by mistake (a child of role, with args) beside those
// running, after the lock's file went: they are stopped meanwhile
// (SIGSTOP), so that it takes the names before any of them passes again,
// as one started between two passes of a monitor does. Left to chance, a
// running service may see its file gone first and make it again, and the
// one started finds the lock held (both right, but not the case a test of
// a service started by mistake is about).
inline void StartBeside(kx_test::ChildProcess& next, std::initializer_list<kx_test::ChildProcess*> running,
                        const std::string& role, const std::vector<long>& args = {}) {
    for (kx_test::ChildProcess* service : running) ASSERT_TRUE(service->Pause());
    const bool unlinked = unlink(vantor::qvx::ServerMessageQueues::GetPidLock().c_str()) == 0;
    next = kx_test::ChildProcess(Spawn(role, args));
    const bool ready = next.AwaitReady(
        [&] { return names_left::RecordPid() == static_cast<uint64_t>(next.pid()); }, "the service started beside");
    for (kx_test::ChildProcess* service : running) service->Signal(SIGCONT);
    ASSERT_TRUE(unlinked);
    ASSERT_TRUE(ready);
}

}  // namespace relay_test
