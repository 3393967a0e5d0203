// A host as the task interface invites one: an op class and a task object
// of its own, run on the CPU backend through the handle calls. Built
// against this library's headers it runs its task to the end; built
// against headers of another layout, the dynamic loader refuses it.
#include <atomic>
#include <cstdio>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"

namespace {

using namespace vantor::qvx;

class HostOp : public QVXOp {
public:
    int Infer() override {
        runs.fetch_add(1);
        return 0;
    }
    const char* GetType() override { return "HostOp"; }
    int64_t CheckBackend(BackendType type) override { return type == CPU ? 0 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {CPU}; }

    std::atomic<int> runs{0};
};

class HostTask : public QVXTask {
public:
    explicit HostTask(HostOp* op) : op_(op) {}
    const char* GetType() override { return "HostTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        return {op_};
    }

private:
    HostOp* op_;
    bool taken_ = false;
};

}  // namespace

int main() {
    HostOp op;
    HostTask task(&op);
    task.Reset();
    op.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, &task, "HostTask") != 0) return 2;
    kxQVXSchedParam param{};
    int32_t code = kxQVXSubmitTask(handle, &param);
    if (code == 0) code = kxQVXWaitTaskDone(handle, 0);
    const int32_t released = kxQVXReleaseTask(handle);
    std::printf("the host's task ended with %d, its op ran %d times, its release %d\n", code, op.runs.load(),
                released);
    return code == 0 && op.runs.load() == 1 && released == 0 ? 0 : 1;
}
