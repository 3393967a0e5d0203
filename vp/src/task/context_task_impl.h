// The members of the context tasks and of the service's record of a
// client's contexts, instantiated once for each unit in its own source.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/time_util.h"
#include "vp/context_task.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace context_task {

// Where a context task's fields lie in the relay messages.
inline constexpr size_t kDescOffset = 24;
inline constexpr size_t kContextOffset = 56;

template <typename V>
V ReadAt(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

template <typename V>
void WriteAt(std::vector<uint8_t>& msg, size_t offset, const V& value) {
    if (msg.size() < offset + sizeof(value)) msg.resize(offset + sizeof(value), 0);
    std::memcpy(msg.data() + offset, &value, sizeof(value));
}

inline int32_t ErrorOf(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    return task->error_code_;
}

inline void SetError(QVXBaseTask* task, int32_t code) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    task->error_code_ = code;
}

inline std::string TimerName(const char* task, const char* step) { return std::string(task) + "::" + step; }

// The pool the service rebuilds a relayed context task of type T from.
inline constexpr size_t kServicePoolSize = 4096;
template <typename T>
QVXBaseTask* FromServicePool() {
    return MsgPoolSingle<T, kServicePoolSize>::Alloc();
}

// Lets the service make a client's record of a unit's contexts on first use.
template <typename Traits>
struct RecordRegistrar {
    RecordRegistrar() {
        ClientResourceManager::GetIns().RegisterCreateFunc(Traits::kResource,
                                                           [] { return std::make_shared<ContextRecord<Traits>>(); });
    }
};

}  // namespace context_task

// ---- create ----

template <typename Traits>
ContextCreateTask<Traits>::ContextCreateTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

template <typename Traits>
int32_t ContextCreateTask<Traits>::GetPriority() const {
    return 0;
}

// Service side, after the parameters were read and checked and before the
// create runs: the client's room is taken now, so that creates under way
// count against its bound too.
template <typename Traits>
int32_t ContextCreateTask<Traits>::Register() {
    const int32_t pid = RelayClientPid(this);
    auto record = ContextRecord<Traits>::ForRequest(*this);
    if (!record) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return -1;
    }
    const int32_t room = Room();
    if (!record->Reserve(room)) {
        Traits::LogRefused(task_id_, pid, room);
        return -1;
    }
    reserved_ = std::move(record);
    reservedRoom_ = room;
    return 0;
}

template <typename Traits>
void ContextCreateTask<Traits>::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    paramBuffer = nullptr;
    Made() = nullptr;
    if (reserved_) reserved_->CancelReservation(reservedRoom_);
    reserved_.reset();
    reservedRoom_ = -1;
}

template <typename Traits>
int ContextCreateTask<Traits>::SerializeReq() {
    Timer timer(context_task::TimerName(Traits::kCreateName, "SerializeReq"));
    int ret = TryMallocKxmBuffer(&req_buf_, GetParamSize());
    if (ret != 0) return ret;
    QVXBaseTask::SerializeReq();
    context_task::WriteAt(msg_, context_task::kDescOffset, req_buf_);
    paramBuffer = reinterpret_cast<uint8_t*>(req_buf_.virt_addr);
    std::memcpy(paramBuffer, ParamData(), RecordSize());
    return 0;
}

template <typename Traits>
int ContextCreateTask<Traits>::DeSerializeReq(const void* data, int len) {
    Timer timer(context_task::TimerName(Traits::kCreateName, "DeSerializeReq"));
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    auto desc = context_task::ReadAt<kx_mem_common_buf_t>(data, context_task::kDescOffset);
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    const uint64_t record = RecordSize();
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this, record) != 0) {
        return KX_QVX_ERR_MEM_INVALID;
    }
    const uint64_t available = desc.offset < desc.size ? desc.size - desc.offset : 0;
    paramBuffer = reinterpret_cast<uint8_t*>(virtual_address);
    return ReadParam(paramBuffer, available < record ? record : available);
}

template <typename Traits>
int ContextCreateTask<Traits>::SerializeRsp() {
    Timer timer(context_task::TimerName(Traits::kCreateName, "SerializeRsp"));
    QVXBaseTask::SerializeRsp();
    if (context_task::ErrorOf(this) == 0) {
        context_task::WriteAt<uint64_t>(msg_, context_task::kContextOffset, reinterpret_cast<uint64_t>(Made()));
    }
    return 0;
}

template <typename Traits>
int ContextCreateTask<Traits>::DeSerializeRsp(const void* data, int len) {
    Timer timer(context_task::TimerName(Traits::kCreateName, "DeSerializeRsp"));
    QVXBaseTask::DeSerializeRsp(data, len);
    if (context_task::ErrorOf(this) == 0 && data != nullptr &&
        len >= static_cast<int>(context_task::kContextOffset + sizeof(uint64_t))) {
        Made() = reinterpret_cast<Context*>(context_task::ReadAt<uint64_t>(data, context_task::kContextOffset));
    }
    return 0;
}

template <typename Traits>
void ContextCreateTask<Traits>::Unregister() {
    const int32_t pid = RelayClientPid(this);
    // Dropped at the end: when the client went meanwhile, the last holder
    // of its record is this task, and the record releases the new context.
    std::shared_ptr<ContextRecord<Traits>> reserved = std::move(reserved_);
    if (context_task::ErrorOf(this) != 0) {
        VPQVX_LOGE("{} Create ctx task {} of pid {} failed, so do not register ctx", Traits::kUnit, task_id_, pid);
        if (reserved) reserved->CancelReservation(reservedRoom_);
        return;
    }
    if (reserved) {
        reserved->RecordReserved(Made());
        return;
    }
    auto record = ContextRecord<Traits>::OfClient(pid);
    if (!record) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return;
    }
    record->Register(this);
}

// ---- release ----

template <typename Traits>
ContextReleaseTask<Traits>::ContextReleaseTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

template <typename Traits>
int ContextReleaseTask<Traits>::GetTypeId() {
    return Traits::kReleaseTypeId;
}

template <typename Traits>
const char* ContextReleaseTask<Traits>::GetType() {
    return Traits::kReleaseName;
}

template <typename Traits>
int32_t ContextReleaseTask<Traits>::Register() {
    return 0;
}

template <typename Traits>
int32_t ContextReleaseTask<Traits>::GetPriority() const {
    return 0;
}

template <typename Traits>
void ContextReleaseTask<Traits>::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    Target() = nullptr;
    unrecorded_ = false;
}

template <typename Traits>
int32_t ContextReleaseTask<Traits>::operator()() {
    int32_t ret;
    if (InRelayService()) {
        // A client names its context by an address: only a context that
        // this client made and still holds is touched, and it is freed and
        // forgotten in one locked step.
        auto record = ContextRecord<Traits>::OfClient(RelayClientPid(this));
        ret = record ? record->ReleaseRecorded(reinterpret_cast<uint64_t>(Target())) : KX_QVX_ERR_INVALID_ARGUMENT;
        unrecorded_ = ret == 0;
    } else {
        ret = Target() != nullptr ? Traits::Release(Target()) : KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (ret != 0) context_task::SetError(this, ret);
    return ret;
}

template <typename Traits>
int ContextReleaseTask<Traits>::SerializeReq() {
    Timer timer(context_task::TimerName(Traits::kReleaseName, "SerializeReq"));
    QVXBaseTask::SerializeReq();
    context_task::WriteAt<uint64_t>(msg_, context_task::kContextOffset, reinterpret_cast<uint64_t>(Target()));
    return 0;
}

template <typename Traits>
int ContextReleaseTask<Traits>::DeSerializeReq(const void* data, int len) {
    Timer timer(context_task::TimerName(Traits::kReleaseName, "DeSerializeReq"));
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    Target() = reinterpret_cast<Context*>(context_task::ReadAt<uint64_t>(data, context_task::kContextOffset));
    return 0;
}

template <typename Traits>
void ContextReleaseTask<Traits>::Unregister() {
    const int32_t pid = RelayClientPid(this);
    if (context_task::ErrorOf(this) != 0) {
        VPQVX_LOGE("{} Release ctx task {} of pid {} failed, so do not unregister ctx", Traits::kUnit, task_id_, pid);
        return;
    }
    if (unrecorded_) return;
    auto record = ContextRecord<Traits>::OfClient(pid);
    if (!record) {
        Traits::LogNoRecord();
        return;
    }
    if (record->UnRegister(this) == nullptr) context_task::SetError(this, KX_QVX_ERR_INVALID_ARGUMENT);
}

// ---- the client's record in the service ----

template <typename Traits>
ContextRecord<Traits>::~ContextRecord() {
    // The client is gone: a context that cannot be released stays allocated.
    for (auto& entry : contexts_) Traits::Release(entry.second);
    contexts_.clear();
}

template <typename Traits>
std::shared_ptr<ContextRecord<Traits>> ContextRecord<Traits>::OfClient(int32_t pid) {
    return std::static_pointer_cast<ContextRecord>(
        ClientResourceManager::GetIns().FindClientResource(pid, Traits::kResource));
}

template <typename Traits>
std::shared_ptr<ContextRecord<Traits>> ContextRecord<Traits>::ForRequest(QVXBaseTask& task) {
    return std::static_pointer_cast<ContextRecord>(ClientResourceManager::GetIns().TryGetClientResource(
        RelayClientPid(&task), Traits::kResource, task.client_watch_));
}

template <typename Traits>
bool ContextRecord<Traits>::Reserve(int32_t room) {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t held = reservations_[room];
    for (const auto& entry : contexts_) held += Traits::RoomOf(*entry.second) == room ? 1 : 0;
    if (held >= maxPerRoom_) return false;
    ++reservations_[room];
    return true;
}

template <typename Traits>
void ContextRecord<Traits>::CancelReservation(int32_t room) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reservations_.find(room);
    if (it != reservations_.end() && it->second > 0) --it->second;
}

template <typename Traits>
void ContextRecord<Traits>::RecordReserved(Context* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reservations_.find(Traits::RoomOf(*context));
    if (it != reservations_.end() && it->second > 0) --it->second;
    Record(context);
}

template <typename Traits>
void ContextRecord<Traits>::Register(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record(static_cast<ContextCreateTask<Traits>*>(task)->Made());
}

template <typename Traits>
void ContextRecord<Traits>::Record(Context* context) {
    const auto address = reinterpret_cast<uint64_t>(context);
    if (!contexts_.emplace(address, context).second) Traits::LogRepeated(address);
}

template <typename Traits>
QVXBaseTask* ContextRecord<Traits>::UnRegister(QVXBaseTask* task) {
    const auto address = reinterpret_cast<uint64_t>(static_cast<ContextReleaseTask<Traits>*>(task)->Target());
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        Traits::LogNotFound(address);
        return nullptr;
    }
    contexts_.erase(it);
    return task;
}

template <typename Traits>
typename Traits::Context* ContextRecord<Traits>::AcquireForOp(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        Traits::LogNotFound(address);
        return nullptr;
    }
    // Counted under the lock, so a release of the same context either sees
    // this op or has already taken the context away.
    Traits::OpCount(*it->second).fetch_add(1, std::memory_order_acq_rel);
    return it->second;
}

template <typename Traits>
int32_t ContextRecord<Traits>::ReleaseRecorded(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        Traits::LogNotFound(address);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t ret = Traits::Release(it->second);
    if (ret == 0) contexts_.erase(it);
    return ret;
}

template <typename Traits>
bool ContextRecord<Traits>::Contains(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.count(address) != 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
