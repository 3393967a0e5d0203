// The vision task: an ordered list of op segments, the union of the
// backends its ops can run on, and its relay form.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/task/qvx_task.h"
#include "qvx/utils/msg_pool.h"
#include "vp/vp_export.h"

namespace vantor::qvx::vp {

inline constexpr int kVPTaskTypeId = 34;
// Bytes of the relay payload: scheduling parameters and segment count, one
// count byte per segment, one record per op (type id and buffer descriptor).
inline constexpr uint64_t kPayloadHeadSize = 34;
inline constexpr uint64_t kOpRecordSize = 52;

class VP_EXPORT VPTask : public QVXTask {
public:
    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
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
    uint64_t GetSerializeDataSize();

    std::vector<std::vector<QVXOp*>> segments_;
    uint64_t support_backend_ = 0;
    uint64_t cur_seg_num_ = 0;
};

// The pool of the calling process's operation functions, and the one the
// relay service rebuilds relayed tasks from.
using VPTaskPool = MsgPoolSingle<VPTask, 0>;
using VPServiceTaskPool = MsgPoolSingle<VPTask, 4096>;

}  // namespace vantor::qvx::vp
