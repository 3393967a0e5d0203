// The signal task: ordered segments of ops, the union of the backends its
// ops can run on, and its relay request. Its relay response is the base
// task's: no op takes part in it.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_hpl.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/msg_pool.h"

namespace vantor::qvx::hpl {

inline constexpr int kHPLTaskTypeId = 35;

class KX_HPL_API HPLTask : public QVXTask {
public:
    ~HPLTask() override;

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int GetTypeId() override;
    // Refuses, in a relay client, a task with a DSP op that has no record.
    int32_t Submit() override;
    int Release() override;
    const char* GetType() override;
    void Reset() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    uint64_t GetSupportBackend() override;
    std::vector<QVXOp*> GetNextSeg() override;

    // Adds op, as a segment of its own when new_segment is set.
    void AddOp(QVXOp* op, bool new_segment);
    // Bytes of the relay request's appendix.
    uint64_t GetSerializeDataSize() const;

    std::vector<std::vector<QVXOp*>> segments_;
    uint64_t backendMask_ = 0;
    uint64_t segmentCursor_ = 0;
};

// The pool of the FFT functions and the one the relay service rebuilds
// relayed tasks from.
using HPLTaskPool = MsgPoolSingle<HPLTask, 0>;
using HPLServiceTaskPool = MsgPoolSingle<HPLTask, 4096>;

}  // namespace vantor::qvx::hpl
