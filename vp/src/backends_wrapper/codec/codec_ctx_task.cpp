// The codec context tasks' relay forms, their service hooks, the service's
// per-client record of contexts, and the load-time registrations.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/time_util.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_param.h"
#include "vp_log.h"

namespace vantor::qvx::vp {

namespace {

// Byte positions in the relay messages, shared by the writing and the reading side, so both must
// change together. The buffer descriptor sits at 24 in a create request; the context address sits
// at 56 in a create response and in a release request.
constexpr size_t kDescOffset = 24;
constexpr size_t kContextOffset = 56;
constexpr size_t kServicePoolSize = 4096;
// Size of the fixed part of a video encode request; a QP map, if there is one, starts right behind
// it.
constexpr uint64_t kVideoEncParamSize = sizeof(kxVPVideoEncParam);

// Copies the bytes out, so the offset need not be aligned for V. There is no length here: the
// caller must know that offset plus sizeof(V) lies inside the data.
template <typename V>
V ReadAt(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

// Grows the message with zeros when it is too short and never shrinks it. An 8-byte address
// written at 56 needs at least 64 bytes.
template <typename V>
void WriteAt(std::vector<uint8_t>& msg, size_t offset, V value) {
    if (msg.size() < offset + sizeof(value)) msg.resize(offset + sizeof(value), 0);
    std::memcpy(msg.data() + offset, &value, sizeof(value));
}

bool QpMapMode(kxVPVideoRcMode mode) { return mode == KX_VP_VIDEO_RC_H264_QPMAP || mode == KX_VP_VIDEO_RC_H265_QPMAP; }

// The cast is unchecked and relies on the factory registered for kCodecContext at the end of this
// file, which makes CodecCtxResource objects. The result can be null, and the callers test for
// that.
std::shared_ptr<CodecCtxResource> ResourceOf(int32_t pid) {
    return std::static_pointer_cast<CodecCtxResource>(
        ClientResourceManager::GetIns().TryGetClientResource(pid, kCodecContext));
}

// Reads the error under the task's mutex, the same one the create actions hold when they store a
// failure. The lock is gone on return, so a caller may take the mutex again.
int32_t ErrorOf(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    return task->error_code_;
}

}  // namespace

// The client's pid is the 4 bytes at offset 4 of the message; a message shorter than 8 bytes gives
// 0.
int32_t RelayClientPid(QVXBaseTask* task) {
    return task->msg_.size() >= 8 ? ReadAt<int32_t>(task->msg_.data(), 4) : 0;
}

bool InRelayService() {
    const Configuration& config = Configuration::GetInstance();
    return config.relay_mode_ && config.is_service_;
}

// ---- create tasks ----

CodecCreateCtxTask::CodecCreateCtxTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

int CodecCreateCtxTask::GetTypeId() { return 0; }
const char* CodecCreateCtxTask::GetType() { return "CodecCreateCtxTask"; }
int32_t CodecCreateCtxTask::GetPriority() const { return 0; }

// Service side, before the create runs: the client's room for the context
// is taken now, so that creates under way count against its bound too.
int32_t CodecCreateCtxTask::Register() {
    const int32_t pid = RelayClientPid(this);
    auto resource = ResourceOf(pid);
    if (!resource) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return -1;
    }
    if (!resource->Reserve()) {
        VPQVX_LOGE("Codec create ctx task {} of pid {} refused, the client holds {} codec contexts already", task_id_,
                   pid, kMaxCodecContextsPerClient);
        return -1;
    }
    // The task shares ownership of the record until Unregister or Reset, so the slot can be
    // settled even if the manager has let go of the record by then.
    reserved_ = std::move(resource);
    return 0;
}

void CodecCreateCtxTask::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    cursor = nullptr;
    context = nullptr;
    // A reservation that Unregister has not consumed is given back here. Without this the slot
    // would go on counting against the client after the task is reused.
    if (reserved_) reserved_->CancelReservation();
    reserved_.reset();
}

// Puts the parameters into a shared buffer and sends just its descriptor in the message.
// GetParamSize comes first because it decides the size of the buffer and, for a video encode, also
// sets qpMapSize.
int CodecCreateCtxTask::SerializeReq() {
    Timer timer("CodecCreateCtxTask::SerializeReq");
    const uint64_t size = GetParamSize();
    int ret = TryMallocKxmBuffer(&req_buf_, size);
    if (ret != 0) return ret;
    QVXBaseTask::SerializeReq();
    // This copy does not grow msg_, so it has to follow the base class call that prepares the
    // message.
    std::memcpy(msg_.data() + kDescOffset, &req_buf_, sizeof(req_buf_));
    cursor = reinterpret_cast<uint8_t*>(req_buf_.virt_addr);
    // For a video encode, size also counts the QP map, which is not part of the param object.
    // Copying size bytes would read past the end of param, so only the record is copied and the
    // subclass adds the map.
    const uint64_t fixed = GetTypeId() == kVEncCreateCtxTaskTypeId ? kVideoEncParamSize : size;
    std::memcpy(cursor, ParamData(), fixed);
    return 0;
}

// Rebuilds the task in the service: the descriptor is read from the message, the client's buffer
// is resolved to a local address, and ReadParam copies and checks the record. A refused parameter
// record comes back as this method's return value.
int CodecCreateCtxTask::DeSerializeReq(const void* data, int len) {
    Timer timer("CodecCreateCtxTask::DeSerializeReq");
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    kx_mem_common_buf_t desc;
    std::memcpy(&desc, static_cast<const uint8_t*>(data) + kDescOffset, sizeof(desc));
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    // The fixed record must lie inside the client's buffer; what follows it
    // is bounded by the same buffer.
    const uint64_t fixed = GetTypeId() == kVEncCreateCtxTaskTypeId ? kVideoEncParamSize : GetParamSize();
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this, fixed) != 0) {
        return KX_QVX_ERR_MEM_INVALID;
    }
    // Bytes from the descriptor's offset to the end of the buffer: size 5000 and offset 1000 give
    // 4000. An offset at or past the end gives 0 instead of wrapping around.
    const uint64_t available = desc.offset < desc.size ? desc.size - desc.offset : 0;
    cursor = reinterpret_cast<uint8_t*>(virtual_address);
    // The value handed on is at least fixed, which lets the video encoder's ReadParam subtract the
    // record size without wrapping below zero.
    return ReadParam(cursor, available < fixed ? fixed : available);
}

int CodecCreateCtxTask::SerializeRsp() {
    Timer timer("CodecCreateCtxTask::SerializeRsp");
    QVXBaseTask::SerializeRsp();
    // The address is sent on success only. It is also the key under which the service records the
    // context, so the client can name the context in a later release.
    if (error_code_ == 0) WriteAt<uint64_t>(msg_, kContextOffset, reinterpret_cast<uint64_t>(context));
    return 0;
}

int CodecCreateCtxTask::DeSerializeRsp(const void* data, int len) {
    Timer timer("CodecCreateCtxTask::DeSerializeRsp");
    QVXBaseTask::DeSerializeRsp(data, len);
    // On an error or a response too short to hold the address, context keeps its earlier value.
    if (error_code_ == 0 && len >= static_cast<int>(kContextOffset + sizeof(uint64_t))) {
        context = reinterpret_cast<CodecContext*>(ReadAt<uint64_t>(data, kContextOffset));
    }
    return 0;
}

// Settles the client's record after the create has run. A failure gives the slot back, a success
// turns the reservation into an entry, and a task without a reservation looks the record up again.
void CodecCreateCtxTask::Unregister() {
    const int32_t pid = RelayClientPid(this);
    // Dropped at the end: when the client went meanwhile, the last holder
    // of its record is this task, and the record releases the new context.
    std::shared_ptr<CodecCtxResource> reserved = std::move(reserved_);
    if (ErrorOf(this) != 0) {
        VPQVX_LOGE("Codec Create ctx task {} of pid {} failed, so do not register ctx", task_id_, pid);
        if (reserved) reserved->CancelReservation();
        return;
    }
    if (reserved) {
        reserved->RecordReserved(context);
        return;
    }
    auto resource = ResourceOf(pid);
    if (!resource) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return;
    }
    // No slot was reserved on this path, so the context is recorded without testing the client's
    // bound.
    resource->Register(this);
}

int JEncCreateCtxTask::GetTypeId() { return kJEncCreateCtxTaskTypeId; }
const char* JEncCreateCtxTask::GetType() { return "JEncCreateCtxTask"; }
uint64_t JEncCreateCtxTask::GetParamSize() { return sizeof(param); }
void* JEncCreateCtxTask::ParamData() { return &param; }
void JEncCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPJPEGEncParam{};
}
// The check runs on the task's own copy, not on the shared buffer, so the values tested are the
// ones the create action uses later. The other tasks' ReadParam methods keep the same order.
int32_t JEncCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckJEncCommonParam(&param);
}

int JDecCreateCtxTask::GetTypeId() { return kJDecCreateCtxTaskTypeId; }
const char* JDecCreateCtxTask::GetType() { return "JDecCreateCtxTask"; }
uint64_t JDecCreateCtxTask::GetParamSize() { return sizeof(param); }
void* JDecCreateCtxTask::ParamData() { return &param; }
void JDecCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPJPEGDecParam{};
}
int32_t JDecCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckJDecParam(&param);
}

int VEncCreateCtxTask::GetTypeId() { return kVEncCreateCtxTaskTypeId; }
const char* VEncCreateCtxTask::GetType() { return "VEncCreateCtxTask"; }
void* VEncCreateCtxTask::ParamData() { return &param; }
void VEncCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    qpMapSize = 0;
    param = kxVPVideoEncParam{};
}

// Has a side effect: it refreshes qpMapSize from the current param, and SerializeReq relies on
// that. The map takes one byte per entry, so 510 entries ask for the record size plus 510; in
// other modes the map adds nothing.
uint64_t VEncCreateCtxTask::GetParamSize() {
    qpMapSize = QpMapMode(param.rcMode) ? param.rcParam.qpMap.qpMapArrayCount : 0;
    return kVideoEncParamSize + qpMapSize;
}

int VEncCreateCtxTask::SerializeReq() {
    // The base call must come first: it allocates the buffer with room for the map, sets qpMapSize
    // and leaves cursor at the start of the record.
    int ret = CodecCreateCtxTask::SerializeReq();
    if (ret != 0) return ret;
    // The map travels after the record; the service reads it in place.
    if (qpMapSize != 0 && param.rcParam.qpMap.qpMapArray != nullptr) {
        std::memcpy(cursor + kVideoEncParamSize, param.rcParam.qpMap.qpMapArray, qpMapSize);
    }
    return 0;
}

int32_t VEncCreateCtxTask::ReadParam(const uint8_t* data, uint64_t available) {
    std::memcpy(&param, data, sizeof(param));
    // Cleared first, so that a mode without a map does not keep the size from an earlier request.
    qpMapSize = 0;
    if (QpMapMode(param.rcMode)) {
        const uint64_t count = param.rcParam.qpMap.qpMapArrayCount;
        // The map is read only inside the buffer the client handed over.
        if (count > available - kVideoEncParamSize) {
            VP_LOGE("QP map of {} entries does not fit the {} bytes relayed after the record", count,
                    available - kVideoEncParamSize);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        qpMapSize = count;
        // The pointer in the record is an address in the client's process and means nothing here,
        // so it is redirected to the relayed map. The buffer must stay mapped for as long as param
        // is used.
        param.rcParam.qpMap.qpMapArray = const_cast<uint8_t*>(data) + kVideoEncParamSize;
    }
    return CheckVEncCommonParam(&param);
}

int VDecCreateCtxTask::GetTypeId() { return kVDecCreateCtxTaskTypeId; }
const char* VDecCreateCtxTask::GetType() { return "VDecCreateCtxTask"; }
uint64_t VDecCreateCtxTask::GetParamSize() { return sizeof(param); }
void* VDecCreateCtxTask::ParamData() { return &param; }
void VDecCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPVideoDecParam{};
}
int32_t VDecCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckVDecParam(&param);
}

// ---- release task ----

CodecReleaseCtxTask::CodecReleaseCtxTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

int CodecReleaseCtxTask::GetTypeId() { return kCodecReleaseCtxTaskTypeId; }
const char* CodecReleaseCtxTask::GetType() { return "CodecReleaseCtxTask"; }
// A release takes no slot, so there is nothing to reserve before it runs.
int32_t CodecReleaseCtxTask::Register() { return 0; }
int32_t CodecReleaseCtxTask::GetPriority() const { return 0; }

void CodecReleaseCtxTask::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    context = nullptr;
    unrecorded_ = false;
}

int CodecReleaseCtxTask::SerializeReq() {
    Timer timer("CodecReleaseCtxTask::SerializeReq");
    QVXBaseTask::SerializeReq();
    // The address fits in the message itself, so unlike a create request this one needs no shared
    // buffer.
    WriteAt<uint64_t>(msg_, kContextOffset, reinterpret_cast<uint64_t>(context));
    return 0;
}

int CodecReleaseCtxTask::DeSerializeReq(const void* data, int len) {
    Timer timer("CodecReleaseCtxTask::DeSerializeReq");
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    // The number is only turned back into a pointer here, not followed; UnRegister later compares
    // it with the recorded addresses.
    context = reinterpret_cast<CodecContext*>(ReadAt<uint64_t>(data, kContextOffset));
    return 0;
}

int CodecReleaseCtxTask::SerializeRsp() { return QVXBaseTask::SerializeRsp(); }
int CodecReleaseCtxTask::DeSerializeRsp(const void* data, int len) { return QVXBaseTask::DeSerializeRsp(data, len); }

// Removes the context from the client's record once the release has succeeded. After a failed
// release the entry stays, so the client can still name the context.
void CodecReleaseCtxTask::Unregister() {
    const int32_t pid = RelayClientPid(this);
    if (ErrorOf(this) != 0) {
        VPQVX_LOGE("Codec Release ctx task {} of pid {} failed, so do not unregister ctx", task_id_, pid);
        return;
    }
    // With this flag set the lookup is skipped, and with it the error that a missing entry would
    // cause.
    if (unrecorded_) return;
    auto resource = ResourceOf(pid);
    if (!resource) {
        VP_LOGE("here register codec context failed");
        return;
    }
    // An address that is not in the record turns a release that had succeeded so far into an
    // invalid argument error.
    if (resource->UnRegister(this) == nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code_ = KX_QVX_ERR_INVALID_ARGUMENT;
    }
}

// ---- the client's record in the service ----

CodecCtxResource::~CodecCtxResource() {
    // No lock is taken: the record is held through shared pointers, so nobody else holds it when
    // the destructor runs.
    for (auto& entry : contexts_) {
        // A context still in use, or refused by the codec, stays allocated.
        ReleaseCodecContext(entry.second);
    }
    contexts_.clear();
}

bool CodecCtxResource::Reserve() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates still running count as well as finished ones. With a bound of 4, three recorded
    // contexts and one reservation refuse the next create.
    if (contexts_.size() + reservations_ >= max_contexts_) return false;
    ++reservations_;
    return true;
}

void CodecCtxResource::CancelReservation() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test keeps the count from dropping below zero when there is nothing to give back.
    if (reservations_ > 0) --reservations_;
}

// The reservation is dropped and the entry added under one lock. Between two separate locks
// another create could take the slot and push the client over its bound.
void CodecCtxResource::RecordReserved(CodecContext* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reservations_ > 0) --reservations_;
    Record(context);
}

void CodecCtxResource::Register(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record(static_cast<CodecCreateCtxTask*>(task)->context);
}

// The caller must hold mutex_, which is not recursive, so this method does not lock it. If the
// address is already present, the existing entry stays and the repeat is only logged.
void CodecCtxResource::Record(CodecContext* context) {
    const auto address = reinterpret_cast<uint64_t>(context);
    if (!contexts_.emplace(address, context).second) {
        VP_LOGE("Codec context {} is registered repeatly, please check it.", address);
    }
}

// Erases the entry but does not touch the codec or free the context. The address is compared as a
// number and never followed; the task comes back on success and null when nothing was found.
QVXBaseTask* CodecCtxResource::UnRegister(QVXBaseTask* task) {
    const auto address = reinterpret_cast<uint64_t>(static_cast<CodecReleaseCtxTask*>(task)->context);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VP_LOGE("Codec context {} can not been found, please check it.", address);
        return nullptr;
    }
    contexts_.erase(it);
    return task;
}

// Turns an address into a usable context only if this client's record holds it. On success the
// context's inFlight count is one higher, and ReleaseCodecContext refuses the context until that
// count is back to zero.
int32_t CodecCtxResource::AcquireForOp(uint64_t address, CodecContext** context) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VP_LOGE("Codec context {} can not been found, please check it.", address);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // Counted under the lock, so a release of the same context either sees
    // this op or has already taken the context away.
    it->second->inFlight.fetch_add(1, std::memory_order_acq_rel);
    *context = it->second;
    return 0;
}

int32_t CodecCtxResource::ReleaseRecorded(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VP_LOGE("Codec context {} can not been found, please check it.", address);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // The lock is held during the whole codec release, so AcquireForOp cannot hand out the context
    // meanwhile. If the release fails the entry stays and the call can be repeated.
    const int32_t ret = ReleaseCodecContext(it->second);
    if (ret == 0) contexts_.erase(it);
    return ret;
}

// The answer holds only for the moment of the call, as the entry may go once the lock is dropped.
bool CodecCtxResource::Contains(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.count(address) != 0;
}

// ---- registrations ----

namespace {

// Gives each task type its own pool and returns the base pointer, so that all five instances fit
// the factory registrations below.
template <typename T>
QVXBaseTask* FromServicePool() {
    return MsgPoolSingle<T, kServicePoolSize>::Alloc();
}

// These objects register themselves while the library loads, linking each type id to the function
// that supplies an empty task of that type. A new task type needs its own entry.
QVXTaskGenFuncRegistry jenc_registry(kJEncCreateCtxTaskTypeId, FromServicePool<JEncCreateCtxTask>,
                                     "JEncCreateCtxTask");
QVXTaskGenFuncRegistry jdec_registry(kJDecCreateCtxTaskTypeId, FromServicePool<JDecCreateCtxTask>,
                                     "JDecCreateCtxTask");
QVXTaskGenFuncRegistry venc_registry(kVEncCreateCtxTaskTypeId, FromServicePool<VEncCreateCtxTask>,
                                     "VEncCreateCtxTask");
QVXTaskGenFuncRegistry vdec_registry(kVDecCreateCtxTaskTypeId, FromServicePool<VDecCreateCtxTask>,
                                     "VDecCreateCtxTask");
QVXTaskGenFuncRegistry release_registry(kCodecReleaseCtxTaskTypeId, FromServicePool<CodecReleaseCtxTask>,
                                        "CodecReleaseCtxTask");

struct ResourceRegistrar {
    ResourceRegistrar() {
        ClientResourceManager::GetIns().RegisterCreateFunc(
            kCodecContext, [] { return std::make_shared<CodecCtxResource>(); });
    }
} resource_registrar;

}  // namespace

}  // namespace vantor::qvx::vp
