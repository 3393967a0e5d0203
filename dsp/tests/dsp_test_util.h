// Shared helpers of the DSP client tests (and its benchmark): a stand-in op
// whose completion can be awaited and clean-up of the fixed system names.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dsp_loading.h"
#include "direct_client_ipcf.h"
#include "kx_ipcfhal_sim.h"
#include "kx_vdsp.h"
#include "kx_vdsp_core.h"
#include "op_access.h"
#include "qvx/utils/configuration.h"

namespace vantor::dsp::test {

// An op as the engine sees it: a task id, an error code and a completion.
struct FakeOp {
    uint64_t task_id = 0;
    std::mutex mutex;
    std::condition_variable cond;
    int32_t error = INT_MIN;
    int callbacks = 0;
    std::thread::id completed_on;

    bool WaitCallbacks(int count, int timeout_ms = 5000) {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return callbacks >= count; });
    }
    int Callbacks() {
        std::lock_guard lock(mutex);
        return callbacks;
    }
    int32_t Error() {
        std::lock_guard lock(mutex);
        return error;
    }
    qvx::QVXASyncCallBackOp* handle() { return reinterpret_cast<qvx::QVXASyncCallBackOp*>(this); }
};

inline FakeOp* AsFake(qvx::QVXASyncCallBackOp* op) { return reinterpret_cast<FakeOp*>(op); }

inline void InstallFakeOps() {
    Ops().task_id = [](qvx::QVXASyncCallBackOp* op) { return AsFake(op)->task_id; };
    Ops().task_desc = [](qvx::QVXASyncCallBackOp*) { return std::string("{}"); };
    Ops().set_error_code = [](qvx::QVXASyncCallBackOp* op, int32_t code) {
        std::lock_guard lock(AsFake(op)->mutex);
        AsFake(op)->error = code;
    };
    Ops().call_back = [](qvx::QVXASyncCallBackOp* op) {
        FakeOp* fake = AsFake(op);
        // Notified under the lock: a waiter that sees the count may destroy
        // the op as soon as it has the lock back.
        std::lock_guard lock(fake->mutex);
        ++fake->callbacks;
        fake->completed_on = std::this_thread::get_id();
        fake->cond.notify_all();
    };
}

// Removes every fixed name the DSP client may leave, as this test program
// names them (another run's are left alone): load tables, their lock files
// and the channel lock files.
inline void RemoveFixedNames() {
    for (uint32_t core = 0; core < 2; ++core) {
        shm_unlink(LoadingTableName(core).c_str());
        unlink(LoadingLockPath(core).c_str());
        for (int index = 0; index < kChannelsPerCore; ++index) {
            unlink(ChannelLockPath(static_cast<int>(core), index).c_str());
        }
    }
}

// Resets both stand-ins.
inline void ResetPlatform() {
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset();
    kx_vdsp_test_reset_cores();
}

// A client of two cores on fresh stand-ins: no fixed name left, both
// stand-ins reset, the stand-in ops installed.
inline void StartTwoCoreClient() {
    RemoveFixedNames();
    ResetPlatform();
    InstallFakeOps();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);
}

}  // namespace vantor::dsp::test
