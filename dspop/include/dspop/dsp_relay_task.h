// The task of the vision and of the signal library: ordered segments of
// ops, the union of the backends its ops can run on, and its relay
// request. The two differ only in what RelayTaskKind gives: the type id
// and name, how the service forms segments of rebuilt ops, and the log
// texts; the vision task adds its response data itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dspop/dsp_op_export.h"
#include "qvx/task/qvx_task.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Bytes of the relay payload: scheduling parameters and segment count, one
// count byte per segment, one record per op (type id and buffer descriptor).
inline constexpr uint64_t kPayloadHeadSize = 34;
inline constexpr uint64_t kOpRecordSize = 52;

struct RelayTaskKind {
    using Log = void (*)(const std::string& text);

    int typeId;
    const char* typeName;
    // Rebuilt ops: a record's ops in one segment with empty records
    // skipped, or every op in a segment of its own.
    bool segmentPerOp;
    // Texts with their arguments in order: payloadShort (available bytes),
    // payloadEndsBeforeSegment (segment, count), payloadEndsInsideOp (op,
    // segment), noNextSegment (segments, cursor), opCreateFailed (type id,
    // task name), opDataRefused (type id, available bytes, task name).
    const char* payloadShort;
    const char* payloadEndsBeforeSegment;
    const char* payloadEndsInsideOp;
    const char* noNextSegment;
    const char* opCreateFailed;
    const char* opDataRefused;
    // Whether opDataRefused is logged also when the op refuses its data,
    // not only when the buffer is too short for it.
    bool logRefusedOpData;
    Log logError;
    Log logDebug;
    Log logOpCreateFailed;
};

class DSP_OP_EXPORT DspRelayTask : public QVXTask {
public:
    explicit DspRelayTask(const RelayTaskKind& kind) : kind_(kind) {}
    ~DspRelayTask() override;

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int GetTypeId() override;
    const char* GetType() override;
    // Refuses, in a relay client, a task with a DSP op that has no record.
    int32_t Submit() override;
    int Release() override;
    void Reset() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    uint64_t GetSupportBackend() override;
    std::vector<QVXOp*> GetNextSeg() override;

    // Adds op, as a segment of its own when new_segment is set.
    void AddOp(QVXOp* op, bool new_segment);
    uint64_t GetSerializeDataSize() const;

    std::vector<std::vector<QVXOp*>> segments_;
    uint64_t support_backend_ = 0;
    uint64_t cur_seg_num_ = 0;

private:
    const RelayTaskKind& kind_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
