/*
 * Groups ops into ordered segments and carries them through scheduling, relay to the service and
 * release. Adding an op widens the task's backend mask, and the segments are then handed out one
 * at a time through a cursor that Reset rewinds. For the relay, SerializeReq packs the schedule
 * parameters and the op records into a buffer whose descriptor travels in the message.
 * DeSerializeReq rebuilds the ops from it through the factory, checking lengths as it reads.
 * Results return through the ops' own buffers, and Release must run before Reset because the
 * segments hold plain pointers.
 */
#include "vp/kx_vp_task.h"

#include <cstring>
#include <limits>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/time_util.h"
#include "vp/dsp_op.h"
#include "vp_log.h"

namespace vantor::qvx::vp {

namespace {

// Position of the payload's buffer descriptor in the message; SerializeReq writes it there and
// DeSerializeReq reads it from there.
constexpr size_t kDescOffset = 24;
constexpr size_t kDescSize = sizeof(kx_mem_common_buf_t);
// The segment count is written at byte 32, directly behind the parameters, while the reader takes
// the two in sequence. Another size would make the two sides disagree.
static_assert(sizeof(kxQVXSchedParam) == 32);

// Bytes usable behind the address of an imported descriptor; the import
// has checked that the offset lies inside the buffer.
uint64_t Available(const kx_mem_common_buf_t& desc) {
    // A size of 4096 with an offset of 4000 leaves 96 bytes. An offset at or past the end gives 0
    // instead of wrapping to a huge unsigned number.
    return desc.offset < desc.size ? desc.size - desc.offset : 0;
}

// Reads a client payload without ever passing its end.
class PayloadReader {
public:
    PayloadReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    template <typename V>
    bool Take(V* value) {
        // offset_ never passes size_, so the subtraction cannot wrap. With 5 bytes left, a 4-byte
        // type id is taken and the descriptor after it is refused; a refused read changes neither
        // the value nor the offset.
        if (size_ - offset_ < sizeof(V)) return false;
        // Copied bytewise because the one-byte op counts leave the later fields unaligned.
        std::memcpy(value, data_ + offset_, sizeof(V));
        offset_ += sizeof(V);
        return true;
    }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t offset_ = 0;
};

// For an op that has not joined segments_ yet, which VPTask::Release would therefore miss.
void ReleaseOp(QVXOp* op) {
    op->Release();
    op->Free();
}

}  // namespace

int VPTask::GetTypeId() { return kVPTaskTypeId; }
int32_t VPTask::Submit() {
    // A failed check returns its code before the base class sees the task.
    if (int32_t rc = CheckRecordsBeforeRelay(segments_, GetType()); rc != 0) return rc;
    return QVXTask::Submit();
}

const char* VPTask::GetType() { return "VPTask"; }
void VPTask::Unregister() {}
int32_t VPTask::GetPriority() const { return sched_param_.priority; }
uint64_t VPTask::GetSupportBackend() { return support_backend_; }

void VPTask::Reset() {
    QVXTask::Reset();
    support_backend_ = 0;
    cur_seg_num_ = 0;
    // Drops the pointers without releasing the ops; Release has to have done that before.
    segments_.clear();
}

void VPTask::AddOp(QVXOp* op, bool new_segment) {
    // The first op opens a segment even when new_segment is false, so back() below always has one
    // to return.
    if (new_segment || segments_.empty()) segments_.emplace_back();
    segments_.back().push_back(op);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    for (uint8_t type : op->GetSupportBackends()) {
        // The mask is a union over the ops: a set bit says that some op supports the backend, not
        // that all of them do.
        support_backend_ |= scheduler->SupportBackendTrans(static_cast<BackendType>(type));
    }
}

std::vector<QVXOp*> VPTask::GetNextSeg() {
    // Returns a copy and moves the cursor on. An empty vector means the end, since neither AddOp
    // nor a successful DeSerializeReq leaves an empty segment behind.
    if (cur_seg_num_ < segments_.size()) return segments_[cur_seg_num_++];
    VP_LOGD("vp task has no next seg, total seg is {}, but cur_seg_num_ is {}", segments_.size(), cur_seg_num_);
    return {};
}

uint64_t VPTask::GetSerializeDataSize() {
    uint64_t size = kPayloadHeadSize;
    // One count byte per segment plus one record per op: segments of 2 and 1 ops need the head, 2
    // count bytes and 3 records.
    for (const auto& segment : segments_) size += 1 + kOpRecordSize * segment.size();
    return size;
}

int VPTask::SerializeReq() {
    Timer timer("VPTask::SerializeReq");
    // The record widths hold 65535 segments of 255 ops each.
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
    std::memcpy(out + 32, &segment_count, sizeof(segment_count));
    // The reader takes 32 + 2 bytes before the first op count, so kPayloadHeadSize must match that
    // sum.
    uint8_t* cursor = out + kPayloadHeadSize;
    for (const auto& segment : segments_) {
        *cursor++ = static_cast<uint8_t>(segment.size());
        for (QVXOp* op : segment) {
            const int32_t type_id = op->GetTypeId();
            std::memcpy(cursor, &type_id, sizeof(type_id));
            // Must come before the copy of req_buf_, the descriptor by which the service finds
            // this op's data.
            if (op->SerializeReq() != 0) return KX_QVX_ERR_TASK_FAILED;
            std::memcpy(cursor + sizeof(type_id), &op->req_buf_, kDescSize);
            cursor += kOpRecordSize;
        }
    }
    return 0;
}

int VPTask::DeSerializeReq(const void* data, int len) {
    Timer timer("VPTask::DeSerializeReq");
    // The message must be long enough before the descriptor is copied out of it.
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    kx_mem_common_buf_t desc;
    std::memcpy(&desc, static_cast<const uint8_t*>(data) + kDescOffset, kDescSize);
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this) != 0) return KX_QVX_ERR_MEM_INVALID;
    // Every count of the payload is the client's: it is read against the
    // bytes the imported buffer really holds.
    PayloadReader reader(reinterpret_cast<const uint8_t*>(virtual_address), Available(desc));
    uint16_t segment_count = 0;
    if (!reader.Take(&sched_param_) || !reader.Take(&segment_count)) {
        VP_LOGE("vp task payload of {} bytes is too short", Available(desc));
        return KX_QVX_ERR_MEM_INVALID;
    }
    for (uint16_t s = 0; s < segment_count; ++s) {
        uint8_t op_count = 0;
        if (!reader.Take(&op_count)) {
            VP_LOGE("vp task payload ends before segment {} of {}", s, segment_count);
            return KX_QVX_ERR_MEM_INVALID;
        }
        // Skipped so that GetNextSeg does not return an empty segment, which would read as the end
        // of the task.
        if (op_count == 0) continue;
        segments_.emplace_back();
        for (uint8_t i = 0; i < op_count; ++i) {
            int32_t type_id = 0;
            kx_mem_common_buf_t op_desc;
            if (!reader.Take(&type_id) || !reader.Take(&op_desc)) {
                VP_LOGE("vp task payload ends inside op {} of segment {}", i, s);
                return KX_QVX_ERR_MEM_INVALID;
            }
            QVXOp* op = QVXOpFactory::GetIns().Create(type_id);
            if (op == nullptr) {
                VPQVX_LOGE("op type {} create failed of task {}.", type_id, GetType());
                // No op exists yet, so there is nothing to release; the ops read earlier stay in
                // segments_ for Release.
                return KX_QVX_ERR_OP_LIMIT;
            }
            // The op's record must fit in the buffer the client names.
            if (op_desc.size < op_desc.offset || op_desc.size - op_desc.offset < op->GetSerializeDataSize()) {
                VP_LOGE("op type {} data buffer of {} bytes is too short", type_id, Available(op_desc));
                ReleaseOp(op);
                return KX_QVX_ERR_TASK_FAILED;
            }
            if (op->DeSerializeData(&op_desc) != 0) {
                ReleaseOp(op);
                return KX_QVX_ERR_TASK_FAILED;
            }
            // From here the task owns the op, and Release frees it even if a later record fails.
            segments_.back().push_back(op);
        }
    }
    return 0;
}

int VPTask::SerializeRsp() {
    Timer timer("VPTask::SerializeRsp");
    QVXBaseTask::SerializeRsp();
    // A failed task has no op results to send; the return value of 0 only says that the response
    // was built.
    if (error_code_ != 0) return 0;
    for (const auto& segment : segments_) {
        for (QVXOp* op : segment) {
            int ret = op->SerializeRspData();
            if (ret == 0) continue;
            error_code_ = ret;
            // The base class has already built the message, so the op's error is also written over
            // its first bytes to reach the client.
            std::memcpy(msg_.data(), &ret, sizeof(ret));
            return KX_QVX_ERR_TASK_FAILED;
        }
    }
    return 0;
}

int VPTask::DeSerializeRsp(const void* data, int len) {
    Timer timer("VPTask::DeSerializeRsp");
    QVXBaseTask::DeSerializeRsp(data, len);
    // Returns 0 although the task failed: the failure is carried by error_code_, and the ops'
    // results are not read.
    if (error_code_ != 0) return 0;
    for (const auto& segment : segments_) {
        for (QVXOp* op : segment) {
            if (op == nullptr) continue;
            int ret = op->DeSerializeRspData();
            if (ret == 0) continue;
            error_code_ = ret;
            return KX_QVX_ERR_TASK_FAILED;
        }
    }
    return 0;
}

int VPTask::Release() {
    QVXBaseTask::Release();
    int ret = 0;
    for (const auto& segment : segments_) {
        // The loop walks a copy, so a change to the segment during an op's release cannot
        // invalidate it.
        const std::vector<QVXOp*> ops = segment;
        for (QVXOp* op : ops) {
            ret = op->Release();
            op->Free();
        }
    }
    // Leaves no pointers to freed ops, so a second Release finds nothing to free.
    segments_.clear();
    return ret;
}

namespace {

// Registers the creator at load time, so that a request bearing this type id gets its task from
// the service pool.
QVXTaskGenFuncRegistry vp_task_registry(
    kVPTaskTypeId, []() -> QVXBaseTask* { return VPServiceTaskPool::Alloc(); }, "VPTask");

}  // namespace

}  // namespace vantor::qvx::vp
