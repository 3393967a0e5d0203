#include "hpl/hpl_task.h"

#include <cstring>
#include <limits>

#include "hpl_log.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/time_util.h"
#include "vp/dsp_op.h"

namespace vantor::qvx::hpl {

namespace {

// Appendix layout: scheduling parameters and segment count, one count byte
// per segment, one record per op (type id and data buffer descriptor).
constexpr uint64_t kAppendixHeadSize = 34;
constexpr uint64_t kOpRecordSize = 52;
constexpr size_t kDescOffset = 24;
constexpr size_t kDescSize = sizeof(kx_mem_common_buf_t);
static_assert(sizeof(kxQVXSchedParam) == 32);
static_assert(kOpRecordSize == sizeof(int32_t) + kDescSize);

// Bytes that an imported buffer holds behind its address.
uint64_t Available(const kx_mem_common_buf_t& desc) {
    return desc.offset < desc.size ? desc.size - desc.offset : 0;
}

// Reads the client's appendix without ever passing the imported buffer's
// end: its counts are the client's word only.
class AppendixReader {
public:
    AppendixReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    template <typename V>
    bool Take(V* value) {
        if (size_ - offset_ < sizeof(V)) return false;
        std::memcpy(value, data_ + offset_, sizeof(V));
        offset_ += sizeof(V);
        return true;
    }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t offset_ = 0;
};

}  // namespace

HPLTask::~HPLTask() = default;

int HPLTask::GetTypeId() { return kHPLTaskTypeId; }
int32_t HPLTask::Submit() {
    if (int32_t rc = CheckRecordsBeforeRelay(segments_, GetType()); rc != 0) return rc;
    return QVXTask::Submit();
}

const char* HPLTask::GetType() { return "HPLTask"; }
void HPLTask::Unregister() {}
int32_t HPLTask::GetPriority() const { return sched_param_.priority; }
uint64_t HPLTask::GetSupportBackend() { return backendMask_; }

void HPLTask::Reset() {
    QVXTask::Reset();
    backendMask_ = 0;
    segmentCursor_ = 0;
    segments_.clear();
}

void HPLTask::AddOp(QVXOp* op, bool new_segment) {
    if (new_segment || segments_.empty()) segments_.emplace_back();
    segments_.back().push_back(op);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    for (uint8_t type : op->GetSupportBackends()) {
        backendMask_ |= scheduler->SupportBackendTrans(static_cast<BackendType>(type));
    }
}

std::vector<QVXOp*> HPLTask::GetNextSeg() {
    if (segmentCursor_ < segments_.size()) return segments_[segmentCursor_++];
    HPL_LOGD("hpl task has no next seg, total seg is {}, but cur_seg_num_ is {}", segments_.size(), segmentCursor_);
    return {};
}

uint64_t HPLTask::GetSerializeDataSize() const {
    uint64_t size = kAppendixHeadSize;
    for (const auto& segment : segments_) size += 1 + kOpRecordSize * segment.size();
    return size;
}

int HPLTask::Release() {
    QVXBaseTask::Release();
    int ret = 0;
    for (const auto& segment : segments_) {
        const std::vector<QVXOp*> ops = segment;
        for (QVXOp* op : ops) {
            ret = op->Release();
            op->Free();
        }
    }
    segments_.clear();
    return ret;
}

int HPLTask::SerializeReq() {
    Timer timer("HPLTask::SerializeReq");
    // The count fields hold 65535 segments of 255 ops each.
    if (segments_.size() > std::numeric_limits<uint16_t>::max()) return KX_QVX_ERR_TASK_FAILED;
    for (const auto& segment : segments_) {
        if (segment.size() > std::numeric_limits<uint8_t>::max()) return KX_QVX_ERR_TASK_FAILED;
    }
    int ret = TryMallocKxmBuffer(&req_buf_, GetSerializeDataSize());
    if (ret != 0) return ret;
    QVXBaseTask::SerializeReq();
    std::memcpy(msg_.data() + kDescOffset, &req_buf_, kDescSize);
    auto* out = reinterpret_cast<uint8_t*>(req_buf_.virt_addr);
    std::memcpy(out, &sched_param_, sizeof(sched_param_));
    const auto segment_count = static_cast<uint16_t>(segments_.size());
    std::memcpy(out + sizeof(sched_param_), &segment_count, sizeof(segment_count));
    uint8_t* cursor = out + kAppendixHeadSize;
    for (const auto& segment : segments_) {
        *cursor++ = static_cast<uint8_t>(segment.size());
        for (QVXOp* op : segment) {
            const int32_t type_id = op->GetTypeId();
            std::memcpy(cursor, &type_id, sizeof(type_id));
            if (op->SerializeReq() != 0) return KX_QVX_ERR_TASK_FAILED;
            std::memcpy(cursor + sizeof(type_id), &op->req_buf_, kDescSize);
            cursor += kOpRecordSize;
        }
    }
    return 0;
}

int HPLTask::DeSerializeReq(const void* data, int len) {
    Timer timer("HPLTask::DeSerializeReq");
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    kx_mem_common_buf_t desc;
    std::memcpy(&desc, static_cast<const uint8_t*>(data) + kDescOffset, kDescSize);
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this) != 0) return KX_QVX_ERR_MEM_INVALID;
    AppendixReader reader(reinterpret_cast<const uint8_t*>(virtual_address), Available(desc));
    uint16_t segment_count = 0;
    if (!reader.Take(&sched_param_) || !reader.Take(&segment_count)) {
        HPL_LOGE("hpl task appendix of {} bytes is too short", Available(desc));
        return KX_QVX_ERR_MEM_INVALID;
    }
    for (uint16_t s = 0; s < segment_count; ++s) {
        uint8_t op_count = 0;
        if (!reader.Take(&op_count)) {
            HPL_LOGE("hpl task appendix ends before segment {} of {}", s, segment_count);
            return KX_QVX_ERR_MEM_INVALID;
        }
        for (uint8_t i = 0; i < op_count; ++i) {
            int32_t type_id = 0;
            kx_mem_common_buf_t op_desc;
            if (!reader.Take(&type_id) || !reader.Take(&op_desc)) {
                HPL_LOGE("hpl task appendix ends inside op {} of segment {}", i, s);
                return KX_QVX_ERR_MEM_INVALID;
            }
            QVXOp* op = QVXOpFactory::GetIns().Create(type_id);
            if (op == nullptr) {
                HPL_LOGE("op type {} create failed of task {}.", type_id, GetType());
                return KX_QVX_ERR_OP_LIMIT;
            }
            // The op reads its record from the buffer the client names.
            if (Available(op_desc) < op->GetSerializeDataSize() || op->DeSerializeData(&op_desc) != 0) {
                HPL_LOGE("op type {} data of task {} cannot be rebuilt", type_id, GetType());
                op->Release();
                op->Free();
                return KX_QVX_ERR_TASK_FAILED;
            }
            // Every rebuilt op stands in a segment of its own.
            segments_.emplace_back();
            segments_.back().push_back(op);
        }
    }
    return 0;
}

namespace {

QVXTaskGenFuncRegistry hpl_task_registry(
    kHPLTaskTypeId, []() -> QVXBaseTask* { return HPLServiceTaskPool::Alloc(); }, "HPLTask");

}  // namespace

}  // namespace vantor::qvx::hpl
