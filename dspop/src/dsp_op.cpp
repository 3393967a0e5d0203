#include "dspop/dsp_op.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "dspop/dsp_op_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr uint64_t kRelayRecordSize = 3 * sizeof(uint64_t);
constexpr uint8_t kDspBackend = DSP;

// The relay record: the record's DSP address word, its address in the
// client and its size.
struct RelayRecord {
    uint64_t phyAddr;
    uint64_t virAddr;
    uint64_t memSize;
};
static_assert(sizeof(RelayRecord) == kRelayRecordSize);

// Asked each time: a forked child's lines carry its own.
int TracePid() { return static_cast<int>(getpid()); }

// The DSP core whose answer this thread is completing (-1: none). While it
// is, no other answer of that core can come: the receive thread of the core,
// or the failed-core sweep, delivers them one after another.
thread_local int32_t completing_core = -1;

}  // namespace

PrePostProcessor::~PrePostProcessor() = default;

DspBaseOp::DspBaseOp() = default;
DspBaseOp::~DspBaseOp() = default;

const char* DspBaseOp::GetType() { return "DspBaseOp"; }

void DspBaseOp::Construct(int32_t id, uint64_t spec_size) {
    mem_ = kxQVXSysMem{};
    rpcCtrlParam_ = DspRpcCtrlParam{0, id, 0, 0};
    mapped_ = false;
    owns_spec_ = false;
    isRelayService_ = Configuration::GetInstance().is_service_;
    if (isRelayService_) return;
    if (kxQVXMallocMem(&mem_, spec_size, false, static_cast<kxQVXMemUsage>(8), 0, "Others",
                       static_cast<kxQvxMemDetailUsage>(5), static_cast<kxQVXMemLocation>(0)) != 0) {
        DSPOP_LOGE("dsp op alloc {} failed.", spec_size);
        mem_.virAddr = nullptr;
        return;
    }
    int32_t rc = DSPMap(mem_.virAddr, mem_.memSize, &mem_.phyAddr, -1);
    if (rc != 0) {
        DSPOP_LOGE(" map Call {}, virAddr {}, memSize {} failed to map spec mem, error code {}", GetType(),
                   mem_.virAddr, mem_.memSize, rc);
        DSPOP_LOGE("dsp op alloc {} failed.", spec_size);
        kxQVXFree(&mem_);
        mem_.virAddr = nullptr;
        return;
    }
    owns_spec_ = true;
    ClearSpec();
}

void DspBaseOp::Teardown() {
    // A DSP that never answers must not hold the process at exit.
    if (WithdrawUnlessAnswered()) {
        DSPOP_LOGE("op {} still waits for its DSP answer, destroyed without it", GetType());
    }
    const auto deadline = std::chrono::steady_clock::now() + kExitAnswerWait;
    OpSpecUnmap();
    FreeCallBuffer();
    preProcessFunc_ = nullptr;
    postProcessFunc_ = nullptr;
    ReleaseBounded(deadline);
    // Only the record this process mapped is unmapped: in the relay service
    // mem_ names the client's record.
    if (owns_spec_) {
        int32_t rc = DSPUnmap(mem_.virAddr, -1);
        if (rc != 0) DSPOP_LOGE("map Call {}, failed to unmap spec mem, error code {}", GetType(), rc);
        kxQVXFree(&mem_);
        owns_spec_ = false;
    }
}

void DspBaseOp::ReleaseBounded(std::chrono::steady_clock::time_point deadline) {
    while (in_process_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        DSPOP_LOGW("op {} of task {} is still inferring, wait here.", GetType(),
                   task_ != nullptr ? task_->GetType() : "");
        timespec wait{0, 10000};
        timespec left{};
        while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
    }
    if (!in_process_.load(std::memory_order_acquire)) {
        QVXOp::Release();
        return;
    }
    DSPOP_LOGE("op {} is still inferring, destroyed without waiting further", GetType());
    name_.clear();
    core_num_ = 1;
    Serializer::Release();
}

int64_t DspBaseOp::CheckBackend(BackendType backend) {
    if (backend == kDspBackend) return 100;
    DSPOP_LOGE("Dspop only support backend {}, but get {}.", static_cast<unsigned>(kDspBackend),
               static_cast<unsigned>(backend));
    return -1;
}

std::vector<uint8_t> DspBaseOp::GetSupportBackends() { return {kDspBackend}; }

void DspBaseOp::Reset() {
    QVXOp::Reset();
    mapped_ = false;
}

void DspBaseOp::ClearSpec() {
    // The relay service's record is the client's, written there.
    if (owns_spec_ && mem_.virAddr != nullptr) std::memset(mem_.virAddr, 0, SpecSize());
}

int DspBaseOp::Preprocess() { return preProcessFunc_ ? preProcessFunc_(this) : 0; }
int DspBaseOp::Postprocess() { return postProcessFunc_ ? postProcessFunc_(this) : 0; }

void DspBaseOp::TraceStart() {}

void DspBaseOp::TraceEnd() {
    QVXTraceType mode = QVXTraceManager::GetInstance()->trace_type_;
    if (mode == none) return;
    const uint64_t task_id = task_ != nullptr ? task_->task_id_ : 0;
    const char* op_type = GetType();
    if (mode == perfetto) {
        QvxTraceInstant("OpFnish", task_id, task_, QvxFlow::next,
                        {{"task_id", task_id},
                         {"task_info", task_ != nullptr ? task_->CStr() : ""},
                         {"core", running_core_},
                         {"op_type", op_type != nullptr ? op_type : ""},
                         {"pid", static_cast<int>(getpid())}});
        return;
    }
    if (!vnlog_wrapper::detail::LogLevelEnabled("QVXT", VNLOG_MODULE_ID("QVXT"), vnlog_wrapper::log_trace)) {
        return;
    }
    std::string line = "{\"name\":\"OpFnish\",\"ph\":\"I\",\"ts\":" + std::to_string(TimeUtil::CurrentTs()) +
                       ",\"pid\":" + std::to_string(TracePid()) + ",\"tid\":" + std::to_string(task_id) +
                       ",\"args\":{\"thid\":" + std::to_string(GetTid());
    std::string info = task_ != nullptr ? task_->CStr() : "";
    if (info.size() > 2) line += "," + info.substr(1, info.size() - 2);
    line += ",\"core\":" + std::to_string(running_core_);
    line += ",\"op_type\":\"" + std::string(op_type != nullptr ? op_type : "") + "\"";
    line += ",\"pid\":" + std::to_string(getpid()) + "}}";
    VNLOG_FMT("QVXT", ::vantor::qvx::vnlog_wrapper::log_trace, "{}", line);
}

int32_t DspBaseOp::OpSpecMap() {
    if (isRelayService_) return 0;
    DSPOP_LOGD("call OpSpecMap");
    int32_t rc = SpecMemMapImpl(true);
    if (rc != 0) {
        DSPOP_LOGE("call {} failed, error code {}", GetType(), rc);
        return rc;
    }
    mapped_ = true;
    return 0;
}

void DspBaseOp::OpSpecUnmap() {
    if (!mapped_) return;
    DSPOP_LOGD("call OpSpecUnmap");
    int32_t rc = SpecMemMapImpl(false);
    if (rc != 0) DSPOP_LOGE("call {} failed, error code {}", GetType(), rc);
    mapped_ = false;
    // The unmap has released the call's buffer, or kept it because the DSP
    // may still see it: either way it is no longer the op's to free.
    call_buffer_ = kxQVXSysMem{};
}

void DspBaseOp::FreeCallBuffer() {
    if (call_buffer_.virAddr == nullptr) return;
    int32_t rc = kxQVXFree(&call_buffer_);
    if (rc != 0) DSPOP_LOGE("{} failed to free its call buffer, error code {}", GetType(), rc);
    call_buffer_ = kxQVXSysMem{};
}

int DspBaseOp::Infer() {
    if (mem_.virAddr == nullptr) {
        DSPOP_LOGE("mem_.virAddr is null pointer");
        return KX_QVX_ERR_MEM_INVALID;
    }
    rpcCtrlParam_.coreId = running_core_;
    rpcCtrlParam_.priority = priority_;
    DSPOP_LOGD("running core id {}", running_core_);
    int32_t rc = OpSpecMap();
    if (rc != 0) {
        SetErrorCode(rc);
        DSPOP_LOGE("call {} OpSpecMap failed, error code {}", GetType(), rc);
        return rc;
    }
    // Marked before the send: the answer may complete the op before DSPRpc
    // returns. The DSP client completes only an op that has a completion
    // function; without one no answer will ever be awaited.
    if (call_back_) {
        std::lock_guard<std::mutex> lock(answer_mutex_);
        answer_pending_ = true;
    }
    rc = DSPRpc(&mem_, nullptr, this, reinterpret_cast<int32_t*>(&rpcCtrlParam_));
    if (rc != 0) {
        AnswerDone();
        SetErrorCode(rc);
        OpSpecUnmap();
        DSPOP_LOGE("call {} failed, error code {}", GetType(), rc);
        return rc;
    }
    return 0;
}

void DspBaseOp::CallBack() {
    {
        std::lock_guard<std::mutex> lock(answer_mutex_);
        completing_thread_ = std::this_thread::get_id();
    }
    // The op counts as answered only once its completion has run, also when
    // the completion throws.
    struct Done {
        DspBaseOp* op;
        int32_t outer_core;
        ~Done() {
            completing_core = outer_core;
            op->AnswerDone();
        }
    } done{this, completing_core};
    completing_core = running_core_;
    OpSpecUnmap();
    QVXASyncCallBackOp::CallBack();
}

void DspBaseOp::AnswerDone() {
    // Notified under the lock: the woken release may hand the op on at once.
    std::lock_guard<std::mutex> lock(answer_mutex_);
    answer_pending_ = false;
    completing_thread_ = std::thread::id{};
    answer_cond_.notify_all();
}

bool DspBaseOp::AnswerPending() {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    return answer_pending_;
}

bool DspBaseOp::WithdrawUnlessAnswered() {
    {
        std::unique_lock<std::mutex> lock(answer_mutex_);
        if (!answer_pending_ || completing_thread_ == std::this_thread::get_id()) return false;
        DSPOP_LOGW("op {} of task {} waits for its DSP answer before it is released.", GetType(),
                   task_ != nullptr ? task_->GetType() : "");
        const auto deadline = std::chrono::steady_clock::now() + kExitAnswerWait;
        if (answer_cond_.wait_until(lock, deadline, [this] { return !answer_pending_; })) return false;
    }
    // Not under the lock, which an answer's completion takes: the withdrawal
    // takes the DSP client's own lock.
    if (DSPWithdraw(this, running_core_) != 0) {
        // The answer is being delivered: its completion ends soon.
        std::unique_lock<std::mutex> lock(answer_mutex_);
        answer_cond_.wait(lock, [this] { return !answer_pending_; });
        return false;
    }
    AnswerDone();
    return true;
}

void DspBaseOp::CancelInprocessing() {
    // Inside a done callback run by the completion of another answer of this
    // core, the op's answer is one that only this thread delivers: the op
    // is left to end by its answer, which finishes the cancelled task, as
    // the ops of the other units are. Its release comes after that. On any
    // other thread the answer can come while this one waits.
    if (InsideDoneCallback() && completing_core == running_core_) return;
    // The task is given up while its remote call is out: its release waits
    // for the answer only a bounded time, then withdraws the call and
    // completes the op without it, so that the task ends.
    if (!WithdrawUnlessAnswered()) return;
    DSPOP_LOGE("op {} still waits for its DSP answer, its task is given up without it", GetType());
    OpSpecUnmap();
    SetErrorCode(KX_QVX_ERR_TASK_TIMEOUT);
    QVXASyncCallBackOp::CallBack();
}

int DspBaseOp::Release() {
    // An answer that never comes must not hold the release: after the bound
    // the call is withdrawn and its late answer, should one come, dropped.
    if (WithdrawUnlessAnswered()) {
        DSPOP_LOGE("op {} still waits for its DSP answer, released without it", GetType());
    }
    OpSpecUnmap();
    FreeCallBuffer();
    preProcessFunc_ = nullptr;
    postProcessFunc_ = nullptr;
    return QVXOp::Release();
}

uint64_t DspBaseOp::GetSerializeDataSize() { return kRelayRecordSize; }

int DspBaseOp::SerializeData(uint64_t virtual_address) {
    if (mem_.virAddr == nullptr) {
        DSPOP_LOGE("{} has no parameter record to relay", GetType());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    int32_t rc = OpSpecMap();
    if (rc != 0) {
        DSPOP_LOGE("call {} OpSpecMap failed, error code {}", GetType(), rc);
        return rc;
    }
    RelayRecord record{mem_.phyAddr, reinterpret_cast<uint64_t>(mem_.virAddr), mem_.memSize};
    std::memcpy(reinterpret_cast<void*>(virtual_address), &record, sizeof(record));
    return 0;
}

int DspBaseOp::DeSerializeData(uint64_t virtual_address, uint64_t) {
    // An op with a record of its own would lose it, and later free the
    // client's address as if it were that record.
    if (owns_spec_) {
        DSPOP_LOGE("{} owns its record and cannot adopt a relayed one", GetType());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    RelayRecord record;
    std::memcpy(&record, reinterpret_cast<const void*>(virtual_address), sizeof(record));
    // The service hands this address word and size to the DSP as they are:
    // a record of another size, or one that names no mapped memory, is
    // refused instead of sent.
    if (record.memSize != SpecSize() || record.phyAddr == 0 || record.virAddr == 0) {
        DSPOP_LOGE("relay record of {} is invalid: dsp address {:#x}, size {}, expected size {}", GetType(),
                   record.phyAddr, record.memSize, SpecSize());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    mem_.phyAddr = record.phyAddr;
    mem_.virAddr = reinterpret_cast<void*>(record.virAddr);
    mem_.memSize = record.memSize;
    return 0;
}

int DspBaseOp::DeSerializeRspData() {
    OpSpecUnmap();
    return 0;
}

int32_t DspBaseOp::DefaultInit() {
    VP_LOGE("Unimplemented operator Init!");
    return -1;
}

int32_t DspBaseOp::DefaultCheck() {
    VP_LOGE("Unimplemented operator check!");
    return -1;
}

void DspBaseOp::CopySpec(const void* spec, uint64_t size) {
    // Only a record of this process is written: in the relay service mem_
    // holds the client's address.
    if (!owns_spec_ || mem_.virAddr == nullptr) {
        VP_LOGE("dsp op init spec failed.");
        return;
    }
    std::memcpy(mem_.virAddr, spec, size);
}

int32_t CheckRecordsBeforeRelay(const std::vector<std::vector<QVXOp*>>& segments, const char* task_type) {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_ || config.is_service_) return 0;
    for (const auto& segment : segments) {
        for (QVXOp* op : segment) {
            auto* dsp_op = dynamic_cast<DspBaseOp*>(op);
            if (dsp_op == nullptr || dsp_op->mem_.virAddr != nullptr) continue;
            DSPOP_LOGE("op {} of task {} has no parameter record, the task is not relayed", dsp_op->GetType(),
                       task_type);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

const char* DspOpName(int id) {
    switch (id) {
        case 2048: return "VPResizeDspOp";
        case 2049: return "VPCvtColorDspOp";
        case 2050: return "VPThresholdDspOp";
        case 2051: return "VPBilateralFilterDspOp";
        case 2052: return "VPBoxFilterDspOp";
        case 2053: return "VPGaussianBlurDspOp";
        case 2054: return "VPMedianBlurDspOp";
        case 2055: return "VPSobelDspOp";
        case 2056: return "VPErodeDspOp";
        case 2057: return "VPPyrUpDspOp";
        case 2058: return "VPEqualizeHistDspOp";
        case 2059: return "VPFilter2DDspOp";
        case 2060: return "VPSepFilter2DDspOp";
        case 2061: return "VPTransposeDspOp";
        case 2062: return "VPPyrDownDspOp";
        case 2063: return "VPWarpAffineDspOp";
        case 2064: return "VPWarpPerspectiveDspOp";
        case 2065: return "VPFlipDspOp";
        case 2066: return "VPDilateDspOp";
        case 2067: return "VPIntegralDspOp";
        case 2068: return "VPCannyDspOp";
        case 2069: return "VPRotateDspOp";
        case 2070: return "VPCornerHarrisDspOp";
        case 2071: return "VPRoiResizeDspOp";
        case 2072: return "VPRemapDspOp";
        case 2073: return "VPLKOFDspOp";
        case 2074: return "VPLaplacianFilterDspOp";
        case 2075: return "VPKXDemosaicingDspOp";
        case 4096: return "HPLFFT1DDspOp";
        case 4097: return "HPLIFFT1DDspOp";
        case 4098: return "HPLFFT2DDspOp";
        case 4099: return "HPLIFFT2DDspOp";
        default: return "DspBaseOp";
    }
}

void RegisterDspOpGenFunc(int id, std::function<QVXOp*()> creator, const char* name) {
    QVXOpFactory::GetIns().Register(id, std::move(creator), name);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
