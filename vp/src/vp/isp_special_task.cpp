// The ISP context tasks: their actions, relay forms and service hooks, the
// service's per-client record of contexts, and the load-time registrations.
#include <sched.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/time_util.h"
#include "vp/isp_context.h"
#include "vp_log.h"

namespace vantor::qvx::vp {

namespace {

// Fixed places in the relay message that both processes must agree on. The create request carries
// its buffer descriptor at the first; the create response and the release request carry the
// context address at the second.
constexpr size_t kDescOffset = 24;
constexpr size_t kContextOffset = 56;
constexpr size_t kServicePoolSize = 4096;
constexpr uint64_t kParamSize = sizeof(kxVPISPCtxParam);
// The parameters cross the relay as raw bytes, so a change of the struct's size has to stop the
// build.
static_assert(kParamSize == 24);

// Copies the bytes out, so the offset need not be aligned for V. There is no bounds check: the
// caller must have compared the length first.
template <typename V>
V ReadAt(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

// Grows the message with zeros when it is too short: 8 bytes at offset 56 make it at least 64
// bytes long. Growing may move the storage, so pointers into the message do not survive a call.
template <typename V>
void WriteAt(std::vector<uint8_t>& msg, size_t offset, V value) {
    if (msg.size() < offset + sizeof(value)) msg.resize(offset + sizeof(value), 0);
    std::memcpy(msg.data() + offset, &value, sizeof(value));
}

// The pid sits in bytes 4 to 7 of the message; a message shorter than 8 bytes gives pid 0.
int32_t ClientPid(QVXBaseTask* task) { return task->msg_.size() >= 8 ? ReadAt<int32_t>(task->msg_.data(), 4) : 0; }

bool InService() {
    const Configuration& config = Configuration::GetInstance();
    return config.relay_mode_ && config.is_service_;
}

// May return null, which callers have to check. The shared pointer keeps the client's record alive
// for as long as the caller holds it.
std::shared_ptr<ISPCtxResource> ResourceOf(int32_t pid) {
    return std::static_pointer_cast<ISPCtxResource>(
        ClientResourceManager::GetIns().TryGetClientResource(pid, kIspContext));
}

int32_t ErrorOf(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    return task->error_code_;
}

void SetError(QVXBaseTask* task, int32_t code) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    task->error_code_ = code;
}

}  // namespace

// ---- create ----

ISPCreateCtxTask::ISPCreateCtxTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

int ISPCreateCtxTask::GetTypeId() { return kISPCreateCtxTaskTypeId; }
const char* ISPCreateCtxTask::GetType() { return "ISPCreateCtxTask"; }
int32_t ISPCreateCtxTask::GetPriority() const { return 0; }

// Service side, after the parameters were checked and before the create
// runs: the client's room on the core is taken now, so that creates under
// way count against its bound too.
int32_t ISPCreateCtxTask::Register() {
    const int32_t pid = ClientPid(this);
    auto resource = ResourceOf(pid);
    if (!resource) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return -1;
    }
    const int32_t core = IspCoreIndex(param.backend);
    if (!resource->Reserve(core)) {
        VPQVX_LOGE("ISP create ctx task {} of pid {} refused, the client holds {} contexts on isp core {} already",
                   task_id_, pid, kMaxIspContextsPerClientPerCore, core);
        return -1;
    }
    // From here the task holds the reservation. Unregister turns it into a recorded context or
    // cancels it, and Reset cancels it if Unregister has not taken it over.
    reserved_ = std::move(resource);
    reservedCore_ = core;
    return 0;
}

void ISPCreateCtxTask::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    paramBuffer = nullptr;
    ispCtx = nullptr;
    param = kxVPISPCtxParam{};
    // Must come before the two lines below, which clear the record and the core this call needs.
    // Without it, a task reset before Unregister would keep the client's room on the core
    // occupied.
    if (reserved_) reserved_->CancelReservation(reservedCore_);
    reserved_.reset();
    reservedCore_ = -1;
}

// Opens the node, wraps its handle in a new context and gives that context its own queue, whose
// handler passes each op to the ISP backend schedule. A failure is both returned and stored as the
// task's error, because Unregister and SerializeRsp decide by the stored code.
int32_t ISPCreateCtxTask::operator()() {
    int64_t handle = 0;
    int32_t slot = -1;
    int32_t ret = kxCreateISPCtx(&handle, &param, &slot);
    if (ret != 0) {
        VP_LOGE("kxCreateISPCtx failed, error code {}", ret);
        SetError(this, ret);
        return ret;
    }
    auto* context = new kxISPCtx;
    context->vnodeHandle = handle;
    context->slotId = slot;
    context->core_id_ = IspCoreIndex(param.backend);
    context->bufNum = param.bufNum;
    auto* schedule = static_cast<ISPBackendSchedule*>(TaskSchedule::GetIns()->GetBackendSchedule(ISP));
    if (schedule == nullptr) {
        // Without the schedule no op could ever reach the queue.
        VP_LOGE("ISP backend schedule is missing, isp core {} can not run tasks", context->core_id_);
        // The node is already open and nothing else knows the context yet, so it has to be given
        // up here.
        ReleaseISPCtx(context);
        SetError(this, KX_QVX_ERR_UNKNOWN);
        return KX_QVX_ERR_UNKNOWN;
    }
    // The handler keeps a plain pointer, so the schedule must outlive the queue.
    context->op_queue_ = std::make_shared<OpQueue>([schedule](QVXOp*& op) { schedule->InferOp(op); });
    const std::string name =
        "ISP-Scheduler-core_id:" + std::to_string(context->core_id_) + "-slot_id:" + std::to_string(slot);
    context->op_queue_->Start(1, name.c_str(), std::nullopt, SCHED_FIFO, std::nullopt);
    // Set last, once the queue has been started, so a failed create leaves no half-built context
    // to be recorded or sent to the client.
    ispCtx = context;
    return 0;
}

// The parameters travel in a shared buffer and the message carries only its descriptor. The buffer
// is allocated first, so a failed allocation returns before any message is built; the base class
// then writes its part before the descriptor is added.
int ISPCreateCtxTask::SerializeReq() {
    Timer timer("ISPCreateCtxTask::SerializeReq");
    int ret = TryMallocKxmBuffer(&req_buf_, kParamSize);
    if (ret != 0) return ret;
    QVXBaseTask::SerializeReq();
    WriteAt(msg_, kDescOffset, req_buf_);
    paramBuffer = reinterpret_cast<uint8_t*>(req_buf_.virt_addr);
    std::memcpy(paramBuffer, &param, kParamSize);
    return 0;
}

int ISPCreateCtxTask::DeSerializeReq(const void* data, int len) {
    Timer timer("ISPCreateCtxTask::DeSerializeReq");
    // Has to come before the reads below, since ReadAt does not check the length.
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    auto desc = ReadAt<kx_mem_common_buf_t>(data, kDescOffset);
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, this, kParamSize) != 0) {
        return KX_QVX_ERR_MEM_INVALID;
    }
    paramBuffer = reinterpret_cast<uint8_t*>(virtual_address);
    // The check and the later create both use this copy, so a change to the shared buffer in
    // between cannot make them see different values.
    std::memcpy(&param, paramBuffer, kParamSize);
    // The client's checks count for nothing here: the node is opened with
    // these parameters in this process.
    return CheckISPCtxParam(&param);
}

int ISPCreateCtxTask::SerializeRsp() {
    Timer timer("ISPCreateCtxTask::SerializeRsp");
    QVXBaseTask::SerializeRsp();
    if (ErrorOf(this) == 0) WriteAt<uint64_t>(msg_, kContextOffset, reinterpret_cast<uint64_t>(ispCtx));
    return 0;
}

int ISPCreateCtxTask::DeSerializeRsp(const void* data, int len) {
    Timer timer("ISPCreateCtxTask::DeSerializeRsp");
    QVXBaseTask::DeSerializeRsp(data, len);
    if (ErrorOf(this) == 0 && data != nullptr && len >= static_cast<int>(kContextOffset + sizeof(uint64_t))) {
        // This is an address in the service process. A relay client must not dereference it, only
        // hand it back to name the context.
        ispCtx = reinterpret_cast<kxISPCtx*>(ReadAt<uint64_t>(data, kContextOffset));
    }
    return 0;
}

// Ends what Register began. A failed create gives its reservation back, a successful one turns it
// into a recorded context, and a task without a reservation looks the record up by pid and adds
// the context there.
void ISPCreateCtxTask::Unregister() {
    const int32_t pid = ClientPid(this);
    // Dropped at the end: when the client went meanwhile, the last holder
    // of its record is this task, and the record releases the new context.
    std::shared_ptr<ISPCtxResource> reserved = std::move(reserved_);
    if (ErrorOf(this) != 0) {
        VPQVX_LOGE("ISP Create ctx task {} of pid {} failed, so do not register ctx", task_id_, pid);
        if (reserved) reserved->CancelReservation(reservedCore_);
        return;
    }
    if (reserved) {
        reserved->RecordReserved(ispCtx);
        return;
    }
    auto resource = ResourceOf(pid);
    if (!resource) {
        VPQVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return;
    }
    resource->Register(this);
}

// ---- release ----

ISPReleaseCtxTask::ISPReleaseCtxTask() {
    timeout_ms_ = kSpecialTaskTimeoutMs;
    AssignTaskId();
}

int ISPReleaseCtxTask::GetTypeId() { return kISPReleaseCtxTaskTypeId; }
const char* ISPReleaseCtxTask::GetType() { return "ISPReleaseCtxTask"; }
int32_t ISPReleaseCtxTask::Register() { return 0; }
int32_t ISPReleaseCtxTask::GetPriority() const { return 0; }

void ISPReleaseCtxTask::Reset() {
    QVXSpecialTask::Reset();
    timeout_ms_ = kSpecialTaskTimeoutMs;
    ispCtx = nullptr;
    unrecorded_ = false;
}

// In the service the address is looked up in the client's own record, while elsewhere the pointer
// is released directly and null is refused. The error is stored as well as returned, so that
// Unregister can see it.
int32_t ISPReleaseCtxTask::operator()() {
    int32_t ret;
    if (InService()) {
        // Only a context that this client made and still holds is touched,
        // and it is freed and forgotten in one locked step.
        auto resource = ResourceOf(ClientPid(this));
        ret = resource ? resource->ReleaseRecorded(reinterpret_cast<uint64_t>(ispCtx)) : KX_QVX_ERR_INVALID_ARGUMENT;
        // Tells Unregister that the entry is already erased. A second removal would not find it
        // and would turn a successful release into an invalid argument error.
        unrecorded_ = ret == 0;
    } else {
        ret = ispCtx != nullptr ? ReleaseISPCtx(ispCtx) : KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (ret != 0) SetError(this, ret);
    return ret;
}

int ISPReleaseCtxTask::SerializeReq() {
    Timer timer("ISPReleaseCtxTask::SerializeReq");
    QVXBaseTask::SerializeReq();
    WriteAt<uint64_t>(msg_, kContextOffset, reinterpret_cast<uint64_t>(ispCtx));
    return 0;
}

int ISPReleaseCtxTask::DeSerializeReq(const void* data, int len) {
    Timer timer("ISPReleaseCtxTask::DeSerializeReq");
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    QVXBaseTask::DeSerializeReq(data, len);
    // In the service this value is just a lookup key; the context that gets released is the one
    // stored in the record.
    ispCtx = reinterpret_cast<kxISPCtx*>(ReadAt<uint64_t>(data, kContextOffset));
    return 0;
}

void ISPReleaseCtxTask::Unregister() {
    const int32_t pid = ClientPid(this);
    if (ErrorOf(this) != 0) {
        VPQVX_LOGE("ISP Release ctx task {} of pid {} failed, so do not unregister ctx", task_id_, pid);
        return;
    }
    if (unrecorded_) return;
    auto resource = ResourceOf(pid);
    if (!resource) {
        VPQVX_LOGE("here register ISP context failed");
        return;
    }
    if (resource->UnRegister(this) == nullptr) SetError(this, KX_QVX_ERR_INVALID_ARGUMENT);
}

// ---- the client's record in the service ----

ISPCtxResource::~ISPCtxResource() {
    // The client is gone: a context that cannot be released stays allocated.
    for (auto& entry : contexts_) ReleaseISPCtx(entry.second);
    contexts_.clear();
}

// Adds the recorded contexts on the core to the creates still under way. With a limit of 4, three
// contexts and one reservation refuse the next create. Counting and reserving share one lock, so
// two creates cannot both take the last place.
bool ISPCtxResource::Reserve(int32_t core) {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t held = reservations_[core];
    for (const auto& entry : contexts_) held += entry.second->core_id_ == core ? 1 : 0;
    if (held >= maxPerCore_) return false;
    ++reservations_[core];
    return true;
}

void ISPCtxResource::CancelReservation(int32_t core) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reservations_.find(core);
    // An unknown core is ignored and the count stops at 0; a negative count would let the client
    // exceed its limit.
    if (it != reservations_.end() && it->second > 0) --it->second;
}

// Swaps the reservation for the context under one lock, so Reserve sees neither both nor none of
// them. The core matches the reserved one because both come from the same backend parameter.
void ISPCtxResource::RecordReserved(kxISPCtx* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reservations_.find(context->core_id_);
    if (it != reservations_.end() && it->second > 0) --it->second;
    Record(context);
}

void ISPCtxResource::Register(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record(static_cast<ISPCreateCtxTask*>(task)->ispCtx);
}

// The caller must hold the mutex, which is not recursive and so cannot be locked again here. A
// duplicate address keeps its first entry and is only logged.
void ISPCtxResource::Record(kxISPCtx* context) {
    const auto address = reinterpret_cast<uint64_t>(context);
    if (!contexts_.emplace(address, context).second) VPQVX_LOGE("ISP context {} is registered.", address);
}

// Expects a release task, as the cast is unchecked. It only forgets the entry and does not release
// the context; the returned task signals success and null an unknown address.
QVXBaseTask* ISPCtxResource::UnRegister(QVXBaseTask* task) {
    const auto address = reinterpret_cast<uint64_t>(static_cast<ISPReleaseCtxTask*>(task)->ispCtx);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VPQVX_LOGE("ISP context {} can not been found.", address);
        return nullptr;
    }
    contexts_.erase(it);
    return task;
}

// The pending count rises only when the context is found, so a null return leaves the caller
// nothing to undo.
kxISPCtx* ISPCtxResource::AcquireForOp(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VPQVX_LOGE("ISP context {} can not been found.", address);
        return nullptr;
    }
    // Counted under the lock, so a release of the same context either sees
    // this op or has already taken the context away.
    it->second->pendingTaskNum.fetch_add(1, std::memory_order_acq_rel);
    return it->second;
}

int32_t ISPCtxResource::ReleaseRecorded(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(address);
    if (it == contexts_.end()) {
        VPQVX_LOGE("ISP context {} can not been found.", address);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t ret = ReleaseISPCtx(it->second);
    // A context that could not be released stays recorded, so the client can try again and the
    // destructor still finds it. The lock is held across the release, which keeps AcquireForOp
    // from handing the context out meanwhile.
    if (ret == 0) contexts_.erase(it);
    return ret;
}

// ---- registrations ----

namespace {

// Gives the registry one plain function per task type. Pooled objects are used again, so Reset has
// to restore every field that a task changes.
template <typename T>
QVXBaseTask* FromServicePool() {
    return MsgPoolSingle<T, kServicePoolSize>::Alloc();
}

QVXTaskGenFuncRegistry create_registry(kISPCreateCtxTaskTypeId, FromServicePool<ISPCreateCtxTask>,
                                       "ISPCreateCtxTask");
QVXTaskGenFuncRegistry release_registry(kISPReleaseCtxTaskTypeId, FromServicePool<ISPReleaseCtxTask>,
                                        "ISPReleaseCtxTask");

// Its constructor runs at load time and ties the resource kind to ISPCtxResource; the unchecked
// cast in ResourceOf relies on that pairing.
struct ResourceRegistrar {
    ResourceRegistrar() {
        ClientResourceManager::GetIns().RegisterCreateFunc(kIspContext,
                                                           [] { return std::make_shared<ISPCtxResource>(); });
    }
} resource_registrar;

}  // namespace

}  // namespace vantor::qvx::vp
