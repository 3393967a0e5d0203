#include "engine.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "direct_client_ipcf.h"
#include "dsp_log.h"
#include "fork_locks.h"
#include "kx_qvx.h"
#include "kx_vdsp_core.h"
#include "op_access.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/process_static.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "rpc_message.h"

namespace vantor::dsp {

namespace {

constexpr int kAgain = -11;
constexpr int kSchedFifo = 1;
constexpr int kPollTimeoutMs = 500;
constexpr int32_t kStateOffline = 0;
constexpr int32_t kStateRunning = 2;
// Far above a stopped thread's last receive or poll (500 ms each): what is
// still running past it is a done callback that waits, maybe for an answer
// that no thread takes any more, and the exit goes on without it.
constexpr int kThreadEndAtExitMs = 3000;

const char* StateName(int32_t state) {
    if (state == kStateOffline) return "offline";
    if (state == kStateRunning) return "running";
    return "unknown";
}

// The platform core's DSP schedule withdraws through this the calls of ops
// whose task it gave up; only the process-wide engine sends them.
int32_t WithdrawCall(qvx::QVXASyncCallBackOp* op, int32_t core, bool wait_for_answer_in_hand) {
    return Engine::GetIns().Withdraw(op, core, wait_for_answer_in_hand);
}

// The mark of the process that makes the process-wide engine (0 none
// yet): a child forked since has another.
std::atomic<uint64_t> engine_made_in{0};

}  // namespace

Engine& Engine::GetIns() {
    // Marked before the guard of its making is taken: a child forked while
    // a thread of its parent makes it finds it made elsewhere and never
    // waits on that guard.
    if (engine_made_in.load(std::memory_order_acquire) == 0) {
        uint64_t none = 0;
        engine_made_in.compare_exchange_strong(none, qvx::ThisProcessMark(), std::memory_order_acq_rel);
    }
    // A child's exit leaves its parent's engine: its threads are not there
    // to be joined, and its channels and driver sessions are the parent's.
    static qvx::ProcessStatic<Engine> engine(Config::GetIns());
    static const int started = [] {
        const int rc = engine.Get().Start();
        engine.Get().withdraws_for_schedule_ = true;
        qvx::DspBackendSchedule::SetCallWithdrawer(&WithdrawCall);
        return rc;
    }();
    (void)started;
    return engine.Get();
}

bool Engine::MadeElsewhere() {
    const uint64_t made_in = engine_made_in.load(std::memory_order_acquire);
    return made_in != 0 && made_in != qvx::ThisProcessMark();
}

Engine::Engine(const Config& config) : config_(config) {}

Engine::~Engine() {
    EndAtExit();
    for (auto& client : clients_) client.reset();
}

void Engine::EndAtExit() {
    if (withdraws_for_schedule_) qvx::DspBackendSchedule::SetCallWithdrawer(nullptr);
    stop_ = true;
    Finish();
    // Joined without the lock: a completion on a receiver may send a
    // request, which looks at the threads (and, the engine stopping, starts
    // none).
    std::shared_ptr<qvx::Thread> monitor;
    std::shared_ptr<ThreadEnd> monitor_end;
    std::vector<std::shared_ptr<qvx::Thread>> receivers;
    std::vector<std::shared_ptr<ThreadEnd>> receiver_ends;
    {
        std::lock_guard threads(threads_mutex_);
        stopping_ = true;
        monitor = std::move(monitor_thread_);
        monitor_end = std::move(monitor_end_);
        receivers = std::move(recv_threads_);
        receiver_ends = std::move(recv_ends_);
    }
    JoinAtExit(monitor, monitor_end.get(), "monitor thread", -1);
    for (size_t core = 0; core < clients_.size(); ++core) {
        const bool ended = core >= receivers.size() ||
                           JoinAtExit(receivers[core], receiver_ends[core].get(), "receive thread", static_cast<int>(core));
        // A receiver still running may be inside the channel's calls: its
        // channel is left as it is, closed with the process.
        if (ended && clients_[core]) clients_[core]->DisConnect();
    }
}

bool Engine::JoinAtExit(const std::shared_ptr<qvx::Thread>& thread, ThreadEnd* end, const char* what, int core) {
    if (!thread || !thread->thread_ || !thread->thread_->joinable()) return true;
    // The exit runs on this very thread (a done callback's): Join lets it go.
    if (thread->thread_->get_id() == std::this_thread::get_id() || end == nullptr) {
        thread->Join();
        return true;
    }
    bool ended = false;
    {
        std::unique_lock lock(end->mutex);
        ended = end->ended_cv.wait_for(lock, std::chrono::milliseconds(kThreadEndAtExitMs), [end] { return end->ended; });
    }
    if (ended) {
        thread->Join();
        return true;
    }
    // The error output, not the log: the log may have ended before this.
    if (core >= 0) {
        std::fprintf(stderr,
                     "kx dsp: vdsp core %d's %s did not end within %d ms of the process's exit (a done callback on "
                     "it still runs, maybe waiting for an op whose answer no thread takes now): the exit goes on "
                     "without it.\n",
                     core, what, kThreadEndAtExitMs);
    } else {
        std::fprintf(stderr,
                     "kx dsp: the DSP %s did not end within %d ms of the process's exit (a done callback on it "
                     "still runs): the exit goes on without it.\n",
                     what, kThreadEndAtExitMs);
    }
    thread->thread_->detach();
    return false;
}

int Engine::Start() {
    const int32_t n = config_.core_num_;
    core_num_ = n > 0 ? n : 0;
    clients_.resize(core_num_);
    recv_threads_.resize(core_num_);
    recv_ends_.resize(core_num_);
    in_flight_.resize(core_num_);
    in_hand_.resize(core_num_);
    offline_ = std::make_unique<std::atomic<bool>[]>(core_num_);
    for (int32_t core = 0; core < core_num_; ++core) {
        auto client = std::make_shared<DirectClientIPCF>(core);
        clients_[core] = client;
        DSP_LOGD("create session core {} success", core);
        offline_[core] = false;
        client->ConnectOrLetGo();
        stop_ = false;
    }
    if (config_.enable_config_vdsp_) SetVDSPLogLevel(config_.vdsp_log_level_);

    std::lock_guard threads(threads_mutex_);
    for (int32_t core = 0; core < core_num_; ++core) {
        if (clients_[core]->connected() && !StartReceiver(core))
            DSP_LOGE("vdsp core {} takes no request until a thread can start to read its answers", core);
    }
    if (!config_.enable_monitor_) {
        DSP_LOGD("monitor dsp is disabled");
    } else if (!StartMonitor()) {
        DSP_LOGE("the DSP takes no request until a thread can start to watch its cores' states");
    }
    for (int32_t core = 0; core < core_num_; ++core) {
        loadings_.push_back(std::make_unique<DspLoading>(static_cast<uint32_t>(core)));
    }
    return 0;
}

namespace {

// A thread of the engine, with the schedule's priority, policy and CPUs;
// null when it could not start.
template <typename... Body>
std::shared_ptr<qvx::Thread> StartEngineThread(const char* name, Body&&... body) {
    const auto& platform = qvx::Configuration::GetInstance();
    const std::vector<int> cpus(platform.schedule_thread_affinity_.begin(),
                                platform.schedule_thread_affinity_.end());
    auto thread = std::make_shared<qvx::Thread>(name, platform.schedule_priority_, kSchedFifo, cpus,
                                                std::forward<Body>(body)...);
    return thread->Started() ? thread : nullptr;
}

}  // namespace

bool Engine::StartReceiver(int core) {
    if (static_cast<size_t>(core) >= recv_threads_.size()) return false;
    if (!recv_threads_[core] && !stopping_) {
        auto end = std::make_shared<ThreadEnd>();
        recv_threads_[core] = StartEngineThread("DSP-Recv", [this, core, end] {
            Recv(core);
            end->Mark();
        });
        if (recv_threads_[core]) recv_ends_[core] = std::move(end);
    }
    return recv_threads_[core] != nullptr;
}

// A monitor that ended is not started again: only one that never ran.
bool Engine::StartMonitor() {
    if (!monitor_thread_ && !stopping_) {
        auto end = std::make_shared<ThreadEnd>();
        monitor_thread_ = StartEngineThread("DSP-Monitor", [this, end] {
            MonitorDsp();
            end->Mark();
        });
        if (monitor_thread_) monitor_end_ = std::move(end);
    }
    return monitor_thread_ != nullptr;
}

// Without its receiver a core's answers would never be read, and without
// the monitor an offline core's calls would never end: a request that
// finds either missing starts it, or is refused.
int Engine::StartMissingThreads(int core) {
    std::lock_guard threads(threads_mutex_);
    if (!StartReceiver(core)) {
        DSP_LOGE("vdsp core {} takes no request now: no thread could start to read its answers", core);
        return -700001;
    }
    if (config_.enable_monitor_ && !StartMonitor()) {
        DSP_LOGE("vdsp core {} takes no request now: no thread could start to watch the cores' states", core);
        return -700001;
    }
    return 0;
}

int Engine::Finish() {
    DspRpcRequest exit_request;
    exit_request.command = kCommandExit;
    const auto bytes = exit_request.Encode();
    // Each core gets its request, whatever an earlier one's send gave.
    int first_failure = 0;
    for (size_t core = 0; core < clients_.size(); ++core) {
        if (!clients_[core] || !clients_[core]->connected()) continue;
        const int rc = clients_[core]->Send(bytes.data(), kRequestSize);
        if (rc != 0) {
            DSP_LOGE("Fail to send exit msg to vdsp{}", core);
            if (first_failure == 0) first_failure = rc;
        }
    }
    return first_failure;
}

int Engine::SetVDSPLogLevel(int core, KXDSPLogLevel level) {
    if (!ValidCore(core) || !clients_[core]->connected()) {
        DSP_LOGE("Dsp core  {}  service not available", core);
        return -700001;
    }
    kxQVXSysMem record{};
    if (kxQVXMallocMem(&record, kConfigSpecSize, false, static_cast<kxQVXMemUsage>(8), 0, "Others",
                       static_cast<kxQvxMemDetailUsage>(5),
                       static_cast<kxQVXMemLocation>(0)) != 0) {
        DSP_LOGE("Alloc memory for DspConfigSpec failed");
        return -400001;
    }
    int rc = MapOnCores(config_, record.virAddr, record.memSize, &record.phyAddr, core);
    if (rc != 0) {
        DSP_LOGE("Failed to map config mem {}, ret {}", record.virAddr, rc);
        // The DSP never learnt the record's address: nothing can still read it.
        kxQVXFree(&record);
        return rc;
    }
    const auto spec = EncodeConfigSpec(level, config_.write_vdsp_log_to_arm_);
    std::memcpy(record.virAddr, spec.data(), spec.size());

    DspRpcRequest request;
    request.command = kCommandSetLogLevel;
    request.priority = 255;
    request.core = static_cast<uint8_t>(core);
    request.spec_size = static_cast<uint32_t>(record.memSize);
    request.spec_addr = record.phyAddr;
    const auto bytes = request.Encode();
    rc = clients_[core]->Send(bytes.data(), kRequestSize);
    if (rc != 0) {
        DSP_LOGD("Failed to send log level to vdsp {}, ret {}", core, rc);
        void* address = record.virAddr;
        if (int unmap_rc = UnmapOnCores(config_, address, core); unmap_rc != 0) {
            DSP_LOGE("Failed to unmap config mem {}, ret {}", address, unmap_rc);
        }
        kxQVXFree(&record);
        return rc;
    }
    for (;;) {
        uint8_t reply_bytes[kReplySize] = {};
        rc = clients_[core]->Recv(reply_bytes, kReplySize, config_.timeout_ms_);
        if (rc != 0) {
            // The firmware may still read the record later: it stays mapped.
            DSP_LOGD("Failed to recv set log level msg from vdsp {}", core);
            DSP_LOGD("Failed to recv log level msg from vdsp {}, ret {}", core, rc);
            return rc;
        }
        if (DspRpcReply::Decode(reply_bytes).command == kCommandSetLogLevel) break;
    }
    void* address = record.virAddr;
    if (int unmap_rc = UnmapOnCores(config_, address, core); unmap_rc != 0) {
        DSP_LOGE("Failed to unmap config mem {}, ret {}", address, unmap_rc);
    }
    kxQVXFree(&record);
    return 0;
}

int Engine::SetVDSPLogLevel(KXDSPLogLevel level) {
    int rc = 0;
    for (int32_t core = 0; core < core_num_; ++core) {
        rc = SetVDSPLogLevel(core, level);
        if (rc == kAgain) {
            DSP_LOGE(
                "Failed to set log level of dsp core {}, receive msg from vdsp timeout, please "
                "check whether the dsp is performing other tasks, or whether it is started, ret: "
                "{}",
                core, rc);
        } else if (rc != 0) {
            DSP_LOGE("Failed to set log level of dsp core {}, please check dsp status, ret: {}",
                     core, rc);
        }
    }
    return rc;
}

int Engine::CheckValid(int core) {
    // A core outside the configured ones has no channel to take requests.
    if (!ValidCore(core)) return -700001;
    const bool connected = clients_[core]->connected();
    const bool offline = offline_[core].load();
    DSP_LOGD("vdsp core {} check valid, connected: {}, offline: {}", core, connected, offline);
    if (!connected) return -700001;
    if (offline) return -700009;
    return 0;
}

OpHandle Engine::RegisterOp(qvx::QVXASyncCallBackOp* op, int core) {
    std::lock_guard lock(mutex_);
    InFlight& calls = in_flight_[core];
    const OpHandle handle = ++last_handle_;
    auto [entry, inserted] = calls.handles.try_emplace(op, handle);
    if (!inserted) {
        // The op waits for its latest call; an answer to the earlier one is
        // dropped.
        calls.ops.erase(entry->second);
        entry->second = handle;
        DSP_LOGW("Element has been registered before");
    } else {
        DSP_LOGD("Register Element: {}, core_id: {}, this: {}", handle, core,
                 static_cast<void*>(this));
    }
    calls.ops.emplace(handle, op);
    return handle;
}

bool Engine::UnRegisterOp(qvx::QVXASyncCallBackOp* op, int core) {
    std::lock_guard lock(mutex_);
    InFlight& calls = in_flight_[core];
    const auto entry = calls.handles.find(op);
    if (entry == calls.handles.end()) {
        DSP_LOGD("UnRegister Element: {}, core_id: {}, this: {}", static_cast<void*>(op), core,
                 static_cast<void*>(this));
        DSP_LOGD("Element has not been registered before");
        return false;
    }
    DSP_LOGD("UnRegister Element: {}, core_id: {}, this: {}", entry->second, core,
             static_cast<void*>(this));
    calls.ops.erase(entry->second);
    calls.handles.erase(entry);
    return true;
}

qvx::QVXASyncCallBackOp* Engine::TakeOp(OpHandle handle, int core) {
    std::lock_guard lock(mutex_);
    DSP_LOGD("UnRegister Element: {}, core_id: {}, this: {}", handle, core,
             static_cast<void*>(this));
    InFlight& calls = in_flight_[core];
    const auto entry = calls.ops.find(handle);
    if (entry == calls.ops.end()) {
        DSP_LOGD("Element has not been registered before");
        return nullptr;
    }
    qvx::QVXASyncCallBackOp* op = entry->second;
    calls.handles.erase(op);
    calls.ops.erase(entry);
    return op;
}

void Engine::IncLoading(int core) {
    if (static_cast<size_t>(core) < loadings_.size()) loadings_[core]->IncLoading();
}

void Engine::DecLoading(int core) {
    if (static_cast<size_t>(core) < loadings_.size()) loadings_[core]->DecLoading();
}

void Engine::ReleaseDspOp(int core) {
    DSP_LOGD("ReleaseDspOp core_id: {}", core);
    // Taken out under the lock and completed without it, as the receive
    // thread completes an answer: a completion may release or wait on any
    // task, and the other cores' answers, which need the lock, go on.
    InFlight failed;
    {
        std::lock_guard lock(mutex_);
        std::swap(failed, in_flight_[core]);
        for (const auto& [handle, op] : failed.ops) ++in_hand_[core][op];
    }
    for (const auto& [handle, op] : failed.ops) {
        DecLoading(core);
        Ops().set_error_code(op, -200003);
        Ops().call_back(op);
        Delivered(op, core);
    }
}

int Engine::ConvertVdspError(int vdsp_code, int core) {
    switch (vdsp_code) {
        case -7000001:
            DSP_LOGE("vdsp core {} invalid argument, please check dsp log", core);
            return -100001;
        case -7000002:
            DSP_LOGE("vdsp core {} malloc failed, please check dsp log", core);
            return -400001;
        case -7000004:
            return -300003;
        case -7000005:
            return -700001;
        case -7000007:
            return -300002;
        case -7000009:
            return -700002;
        case -7000010:
            return -700003;
        case -7000014:
            return -700007;
        default:
            return -200003;
    }
}

int Engine::Rpc(kxQVXSysMem* spec, kxQVXSysMem* extra, qvx::QVXASyncCallBackOp* op,
                int32_t* rpc_ctrl_param) {
    if (op == nullptr) {
        DSP_LOGE("reinterpret_cast<void *>(op) is null pointer");
        return -100001;
    }
    if (rpc_ctrl_param == nullptr) {
        DSP_LOGE("rpcCtrlParam is null pointer");
        return -100001;
    }
    const int core = rpc_ctrl_param[0];
    if (int rc = CheckValid(core); rc != 0) {
        DSP_LOGE("Service not available");
        return rc;
    }
    if (int rc = StartMissingThreads(core); rc != 0) return rc;
    DspRpcRequest request;
    request.task_id = Ops().task_id(op);
    request.command = static_cast<uint16_t>(rpc_ctrl_param[1]);
    request.priority = static_cast<uint8_t>(rpc_ctrl_param[2]);
    request.core = static_cast<uint8_t>(rpc_ctrl_param[0]);
    if (spec != nullptr) {
        request.spec_size = static_cast<uint32_t>(spec->memSize);
        request.spec_addr = spec->phyAddr;
    }
    if (extra != nullptr) {
        request.extra_addr = extra->phyAddr;
        request.extra_size = static_cast<uint32_t>(extra->memSize);
    }
    request.pid = static_cast<uint32_t>(config_.pid_);
    request.custom_id = rpc_ctrl_param[3];

    const OpHandle handle = RegisterOp(op, core);
    request.op_handle = handle;
    // A host's op may send its call to another core than its schedule's:
    // that core's receive thread takes the answer.
    qvx::DspBackendSchedule::CallSentTo(op, core);

    if (qvx::QVXTraceManager::GetInstance()->trace_type_ == qvx::json &&
        qvx::vnlog_wrapper::detail::LogLevelEnabled("QVXT", VNLOG_MODULE_ID("QVXT"),
                                                    qvx::vnlog_wrapper::log_trace)) {
        const std::string line =
            qvx::QvxTraceInfo(request.task_id, qvx::TimeUtil::CurrentTs(), "OpInfer",
                              Ops().task_desc(op), "E", {{"pid", config_.pid_}});
        VNLOG_FMT("QVXT", ::vantor::qvx::vnlog_wrapper::log_trace, "{}", line);
    }

    DSP_LOGD("send task id: {}, op: {}, pid: {}, core id: {}, rpc cmd: {}, priority: {}, custom "
             "id: {}",
             request.task_id, handle, config_.pid_, rpc_ctrl_param[0], request.command,
             rpc_ctrl_param[2], rpc_ctrl_param[3]);

    const auto bytes = request.Encode();
    // Counted in before the send: the receive thread may count the reply out
    // before Send returns.
    IncLoading(core);
    const int rc = clients_[core]->Send(bytes.data(), kRequestSize);
    if (rc == 0) return 0;
    DecLoading(core);
    DSP_LOGE("Fail to send to VDSP, return {}", rc);
    TakeOp(handle, core);
    return -700001;
}

int Engine::Wait(qvx::QVXASyncCallBackOp** op, int core) { return Receive(op, core, false); }

int Engine::Receive(qvx::QVXASyncCallBackOp** op, int core, bool in_hand) {
    if (op == nullptr) {
        DSP_LOGE("op is null pointer");
        return -100001;
    }
    *op = nullptr;
    if (!ValidCore(core)) {
        DSP_LOGE("Service not available");
        return -700001;
    }
    uint8_t bytes[kReplySize] = {};
    const int rc = clients_[core]->Recv(bytes, kReplySize, config_.timeout_ms_);
    if (rc != 0) {
        if (rc != kAgain) DSP_LOGW("Fail to recv from VDSP, return {}", rc);
        return rc;
    }
    const DspRpcReply reply = DspRpcReply::Decode(bytes);
    if (reply.pid != static_cast<uint32_t>(config_.pid_)) return -200004;
    if (reply.op_handle == 0 && reply.command == 0) return 0;
    // By the call's handle: the object of a failed or withdrawn call may be
    // in flight again in a later call, under another handle.
    {
        std::lock_guard lock(mutex_);
        InFlight& calls = in_flight_[core];
        const auto entry = calls.ops.find(reply.op_handle);
        if (entry != calls.ops.end()) {
            *op = entry->second;
            calls.handles.erase(*op);
            calls.ops.erase(entry);
            if (in_hand) ++in_hand_[core][*op];
        }
    }
    if (*op == nullptr) {
        DSP_LOGW("Fail to unregister op");
        return -200003;
    }
    DecLoading(core);
    DSP_LOGD("Unregister op success");
    return reply.code;
}

void Engine::Delivered(qvx::QVXASyncCallBackOp* op, int core) {
    {
        std::lock_guard lock(mutex_);
        auto& in_hand = in_hand_[core];
        const auto entry = in_hand.find(op);
        if (entry != in_hand.end() && --entry->second == 0) in_hand.erase(entry);
    }
    delivered_.notify_all();
}

int Engine::Withdraw(qvx::QVXASyncCallBackOp* op, int core, bool wait_for_answer_in_hand) {
    if (op == nullptr || !ValidCore(core)) return -100001;
    // Once the op is out, Wait drops this call's answer, even after the
    // object is sent again: the later call has a handle of its own.
    if (!UnRegisterOp(op, core)) {
        if (wait_for_answer_in_hand) {
            std::unique_lock lock(mutex_);
            delivered_.wait(lock, [&] { return in_hand_[core].count(op) == 0; });
        }
        return -200003;
    }
    DecLoading(core);
    DSP_LOGW("op {} withdrawn from vdsp core {} before its answer", reinterpret_cast<uint64_t>(op), core);
    return 0;
}

void Engine::Recv(int core) {
    // A done callback run here cannot wait for another op of this core.
    qvx::DspBackendSchedule::TakesAnswersOfCoreHere(core);
    while (!stop_) {
        qvx::QVXASyncCallBackOp* op = nullptr;
        const int ret = Receive(&op, core, true);
        DSP_LOGD("ret {} core_id {} op_id {}", ret, core, reinterpret_cast<uint64_t>(op));
        if (op == nullptr) {
            if (ret == 0) break;  // the exit command was acknowledged
            continue;
        }
        if (ret == 0) {
            Ops().set_error_code(op, 0);
        } else {
            const int code = ConvertVdspError(ret, core);
            DSP_LOGE("vdsp core {}, op_id {}, msg: {}", core, reinterpret_cast<uint64_t>(op),
                     kxQVXGetErrorDesc(code));
            Ops().set_error_code(op, code);
        }
        Ops().call_back(op);
        Delivered(op, core);
    }
}

void Engine::MonitorDsp() {
    DSP_LOGD("monitor dsp poll start");
    std::vector<pollfd> fds;
    bool ready = true;
    for (int32_t core = 0; core < core_num_; ++core) {
        int fd = -1;
        const int rc = InDriver([&] { return kx_vdsp_get_fd(static_cast<uint32_t>(core), &fd); });
        DSP_LOGD("vdsp {} poll start, fd: {}", core, fd);
        if (rc != 0) {
            DSP_LOGE("vdsp {} poll start failed, please restart qvx, kx_vdsp_get_fd ret: {}", core,
                     rc);
            for (int32_t earlier = core - 1; earlier >= 0; --earlier) {
                InDriver([&] { return kx_vdsp_close_fd(static_cast<uint32_t>(earlier), fds[earlier].fd); });
            }
            return;
        }
        fds.push_back(pollfd{fd, POLLIN | POLLERR | POLLHUP | POLLNVAL, 0});
    }
    while (ready && core_num_ > 0 && !stop_) {
        const int rc = poll(fds.data(), fds.size(), kPollTimeoutMs);
        // A signal's handler ran on this thread: the cores are still there.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            const int error = errno;
            DSP_LOGE("dsp poll failed, please check running environment and restart qvx, ret: {}, "
                     "errno: {}, error msg: {}",
                     rc, error, std::strerror(error));
            break;
        }
        if (rc == 0) {
            DSP_LOGD("dsp poll timeout, continue");
            continue;
        }
        for (int32_t core = 0; core < core_num_ && ready; ++core) {
            const short revents = fds[core].revents;
            if (revents == 0) continue;
            if ((revents & POLLIN) == 0) {
                DSP_LOGE("dsp {} poll fd revents invalid, monitor exiting. revents: {}", core,
                         revents);
                ready = false;
                break;
            }
            fds[core].revents = 0;
            int32_t state = 0;
            ssize_t n = 0;
            do {
                n = read(fds[core].fd, &state, sizeof(state));
            } while (n < 0 && errno == EINTR);
            if (n < 1) {
                const int error = errno;
                DSP_LOGD("dsp {} read poll fd failed, monitor dsp is invalid, please check running "
                         "environment and restart qvx, ret: {}, errno: {}, error msg: {}",
                         core, n, error, std::strerror(error));
                ready = false;
                break;
            }
            DSP_LOGW("read dsp {} poll fd ret: {}, dsp_flag: {}:{}, ", core, n, state,
                     StateName(state));
            if (state == kStateOffline) {
                offline_[core] = true;
                ReleaseDspOp(core);
                offline_[core] = false;
            }
        }
    }
    DSP_LOGI("monitor dsp poll end");
    for (int32_t core = 0; core < core_num_; ++core) {
        InDriver([&] { return kx_vdsp_close_fd(static_cast<uint32_t>(core), fds[core].fd); });
    }
}

Client* Engine::client(int core) const { return ValidCore(core) ? clients_[core].get() : nullptr; }

DspLoading* Engine::loading(int core) const {
    return static_cast<size_t>(core) < loadings_.size() ? loadings_[core].get() : nullptr;
}

bool Engine::has_recv_thread(int core) const {
    std::lock_guard threads(threads_mutex_);
    return core >= 0 && static_cast<size_t>(core) < recv_threads_.size() && recv_threads_[core] != nullptr;
}

bool Engine::has_monitor_thread() const {
    std::lock_guard threads(threads_mutex_);
    return monitor_thread_ != nullptr;
}

size_t Engine::in_flight(int core) {
    std::lock_guard lock(mutex_);
    return ValidCore(core) ? in_flight_[core].ops.size() : 0;
}

}  // namespace vantor::dsp
