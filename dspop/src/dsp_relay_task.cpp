/*
 * Carries ops, grouped in segments, from a client process to a relay service. On the client side
 * AddOp fills segments_, Submit checks the records, and SerializeReq writes one shared payload
 * whose descriptor travels inside the request message. On the receiving side DeSerializeReq walks
 * that payload in the same order, rebuilds the ops through the factory, and GetNextSeg hands the
 * segments out one by one. kind_ supplies the type id, the log texts and the switches by which
 * task types sharing this code differ.
 */
#include "dspop/dsp_relay_task.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "dspop/dsp_op.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/time_util.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Byte position of the payload descriptor in the request message. SerializeReq writes there and
// DeSerializeReq reads there, so both sides must agree on it.
constexpr size_t kDescOffset = 24;
constexpr size_t kDescSize = sizeof(kx_mem_common_buf_t);
// The payload is copied field by field without padding: 32 bytes of schedule parameters and a 2
// byte segment count make a 34 byte head. A changed struct size must stop the build, not shift the
// fields.
static_assert(sizeof(kxQVXSchedParam) == 32);
static_assert(kPayloadHeadSize == sizeof(kxQVXSchedParam) + sizeof(uint16_t));
static_assert(kOpRecordSize == sizeof(int32_t) + kDescSize);

// Bytes usable behind the address of an imported descriptor.
uint64_t Available(const kx_mem_common_buf_t& desc) {
    // An offset at or past the size gives 0, since the unsigned subtraction would wrap to a huge
    // length. Size 100 with offset 40 leaves 60.
    return desc.offset < desc.size ? desc.size - desc.offset : 0;
}

// Reads a client payload without ever passing its end: its counts are the
// client's word only.
class PayloadReader {
public:
    PayloadReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    template <typename V>
    bool Take(V* value) {
        // offset_ never exceeds size_, so the subtraction cannot wrap. A refused read consumes
        // nothing and leaves the value untouched.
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

template <typename... Args>
std::string Text(const char* format, const Args&... args) {
    // The texts come from kind_ at run time, so fmt cannot check them while compiling.
    // Placeholders and arguments must be kept in step by hand.
    return fmt::format(fmt::runtime(format), args...);
}

}  // namespace

DspRelayTask::~DspRelayTask() = default;

int DspRelayTask::GetTypeId() { return kind_.typeId; }
const char* DspRelayTask::GetType() { return kind_.typeName; }
void DspRelayTask::Unregister() {}
int32_t DspRelayTask::GetPriority() const { return sched_param_.priority; }
uint64_t DspRelayTask::GetSupportBackend() { return support_backend_; }

int32_t DspRelayTask::Submit() {
    // A record that fails the check stops the task here, before the base class submits anything.
    if (int32_t rc = CheckRecordsBeforeRelay(segments_, GetType()); rc != 0) return rc;
    return QVXTask::Submit();
}

void DspRelayTask::Reset() {
    QVXTask::Reset();
    support_backend_ = 0;
    cur_seg_num_ = 0;
    // Drops the op pointers without releasing the ops; that is the work of Release.
    segments_.clear();
}

void DspRelayTask::AddOp(QVXOp* op, bool new_segment) {
    // The first op opens a segment even when none is asked for, so back() is valid.
    if (new_segment || segments_.empty()) segments_.emplace_back();
    segments_.back().push_back(op);
    for (uint8_t type : op->GetSupportBackends()) {
        // The mask is a union over the ops: a backend counts as soon as one op supports it.
        support_backend_ |= TaskSchedule::SupportedBackends(static_cast<BackendType>(type));
    }
}

std::vector<QVXOp*> DspRelayTask::GetNextSeg() {
    // An empty result marks the end, which works because neither AddOp nor DeSerializeReq stores
    // an empty segment.
    if (cur_seg_num_ < segments_.size()) return segments_[cur_seg_num_++];
    kind_.logDebug(Text(kind_.noNextSegment, segments_.size(), cur_seg_num_));
    return {};
}

uint64_t DspRelayTask::GetSerializeDataSize() const {
    uint64_t size = kPayloadHeadSize;
    // One count byte per segment plus its op records. Segments of 3 and 1 ops take 34 + 2 + 4 *
    // kOpRecordSize bytes.
    for (const auto& segment : segments_) size += 1 + kOpRecordSize * segment.size();
    return size;
}

int DspRelayTask::Release() {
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

int DspRelayTask::SerializeReq() {
    Timer timer(std::string(GetType()) + "::SerializeReq");
    // The count fields hold 65535 segments of 255 ops each.
    if (segments_.size() > std::numeric_limits<uint16_t>::max()) return KX_QVX_ERR_TASK_FAILED;
    for (const auto& segment : segments_) {
        // Checked before the narrowing casts below, where 256 ops would be written as a count of
        // 0.
        if (segment.size() > std::numeric_limits<uint8_t>::max()) return KX_QVX_ERR_TASK_FAILED;
    }
    int ret = TryMallocKxmBuffer(&req_buf_, GetSerializeDataSize());
    if (ret != 0) return ret;
    QVXBaseTask::SerializeReq();
    // Copied after the base call, so nothing the base writes into msg_ can overwrite the
    // descriptor.
    std::memcpy(msg_.data() + kDescOffset, &req_buf_, kDescSize);
    auto* out = reinterpret_cast<uint8_t*>(req_buf_.virt_addr);
    std::memcpy(out, &sched_param_, sizeof(sched_param_));
    const auto segment_count = static_cast<uint16_t>(segments_.size());
    std::memcpy(out + sizeof(sched_param_), &segment_count, sizeof(segment_count));
    uint8_t* cursor = out + kPayloadHeadSize;
    for (const auto& segment : segments_) {
        *cursor++ = static_cast<uint8_t>(segment.size());
        for (QVXOp* op : segment) {
            const int32_t type_id = op->GetTypeId();
            std::memcpy(cursor, &type_id, sizeof(type_id));
            // Must come before the copy of req_buf_, because the record has to describe the buffer
            // as this call leaves it.
            if (op->SerializeReq() != 0) return KX_QVX_ERR_TASK_FAILED;
            std::memcpy(cursor + sizeof(type_id), &op->req_buf_, kDescSize);
            cursor += kOpRecordSize;
        }
    }
    return 0;
}

int DspRelayTask::DeSerializeReq(const void* data, int len) {
    Timer timer(std::string(GetType()) + "::DeSerializeReq");
    // The comparison is made in int, so a negative length is refused as well.
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    kx_mem_common_buf_t desc;
    std::memcpy(&desc, static_cast<const uint8_t*>(data) + kDescOffset, kDescSize);
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this) != 0) return KX_QVX_ERR_MEM_INVALID;
    PayloadReader reader(reinterpret_cast<const uint8_t*>(virtual_address), Available(desc));
    uint16_t segment_count = 0;
    if (!reader.Take(&sched_param_) || !reader.Take(&segment_count)) {
        kind_.logError(Text(kind_.payloadShort, Available(desc)));
        return KX_QVX_ERR_MEM_INVALID;
    }
    for (uint16_t s = 0; s < segment_count; ++s) {
        uint8_t op_count = 0;
        if (!reader.Take(&op_count)) {
            kind_.logError(Text(kind_.payloadEndsBeforeSegment, s, segment_count));
            return KX_QVX_ERR_MEM_INVALID;
        }
        if (op_count == 0 && !kind_.segmentPerOp) continue;
        // Without segmentPerOp a count of 3 gives one segment of three ops; with it, three
        // segments of one op.
        if (!kind_.segmentPerOp) segments_.emplace_back();
        for (uint8_t i = 0; i < op_count; ++i) {
            int32_t type_id = 0;
            kx_mem_common_buf_t op_desc;
            if (!reader.Take(&type_id) || !reader.Take(&op_desc)) {
                kind_.logError(Text(kind_.payloadEndsInsideOp, i, s));
                return KX_QVX_ERR_MEM_INVALID;
            }
            QVXOp* op = QVXOpFactory::GetIns().Create(type_id);
            if (op == nullptr) {
                kind_.logOpCreateFailed(Text(kind_.opCreateFailed, type_id, GetType()));
                return KX_QVX_ERR_OP_LIMIT;
            }
            // The op reads its record from the buffer the client names.
            const bool too_short = Available(op_desc) < op->GetSerializeDataSize();
            if (too_short || op->DeSerializeData(&op_desc) != 0) {
                // A short buffer is logged for every kind, while a refusal by the op itself is
                // logged only where the kind asks for it.
                if (too_short || kind_.logRefusedOpData) {
                    kind_.logError(Text(kind_.opDataRefused, type_id, Available(op_desc), GetType()));
                }
                // The op is not in segments_ yet, so Release on the task would not find it. Ops
                // stored earlier stay there for that call.
                op->Release();
                op->Free();
                return KX_QVX_ERR_TASK_FAILED;
            }
            if (kind_.segmentPerOp) segments_.emplace_back();
            segments_.back().push_back(op);
        }
    }
    return 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
