// The task both task benchmarks submit: one segment of one empty CPU op,
// reusable after each release.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"

namespace kx_bench {

class EmptyCpuOp : public vantor::qvx::QVXOp {
  public:
    int Infer() override { return 0; }
    const char* GetType() override { return "EmptyCpuOp"; }
    // Gives 1 for CPU and -1 for every other backend, in step with the single entry of
    // GetSupportBackends().
    int64_t CheckBackend(vantor::qvx::BackendType type) override {
        return type == vantor::qvx::CPU ? 1 : -1;
    }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }
};

class OneOpTask : public vantor::qvx::QVXTask {
  public:
    OneOpTask() { op_.SetTask(this); }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    // The first call hands out op_ and sets given_; later calls return an empty segment until
    // Reset() clears it. The pointer is to a member, so the caller must not delete it.
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (given_) return {};
        given_ = true;
        return {&op_};
    }
    void Reset() override {
        QVXTask::Reset();
        op_.Reset();
        // Linked again after op_.Reset(), so the op points to this task whatever that reset does
        // to the link.
        op_.SetTask(this);
        given_ = false;
    }

  private:
    EmptyCpuOp op_;
    bool given_ = false;
};

}  // namespace kx_bench
