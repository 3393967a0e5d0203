// A done callback on each thread of each backend schedule that serves a
// lane (backend_schedules.def): a wait there for a task with an op queued
// or out on that lane could never end, and is refused at once (-100002);
// a release of that task joined in the callback takes it out and returns.
// Beside them, waits that can end stay served: for a task on another core,
// on another unit, already done, or under several workers. Each unit with
// no device here is driven by host ops on its schedule: the NMU's and the
// DSP's answered by threads of the test's own (a DSP core's marked as the
// one that takes its answers, and its calls withdrawn as the DSP client's
// are), the codec's collected by its waiters. Each case runs in a child
// process of its own, the schedules made as its row says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "host_backend_ops.h"
#include "test_ops.h"
#include "test_util.h"

namespace {

using namespace vantor::qvx;
using qvx_test::Counter;

constexpr const char* kCaseEnv = "QVX_CALLBACK_LANES_CASE";
// Bound of the whole child: its own waits are bounded well inside it.
constexpr int kChildBoundMs = 60000;
constexpr int32_t kWaitMs = 10000;

// The thread a case's first callback runs on.
enum class Lane {
    kCore,       // the thread of the first task's core (its worker, waiter, answers)
    kScheduler,  // the thread that starts every core's queued ops (its run fails there)
    kNone,       // a schedule with no thread of its own
};

// Where the task that the callback waits for (or releases) has its op.
enum class Placement {
    kSameLane,   // queued or out on the callback's own lane: refused
    kDone,       // on the same lane, ended before the callback waits
    kOtherCore,  // another core of the same unit
    kOtherUnit,  // another unit
    kServed,     // the same unit, served by another of its threads
    kCallToLane, // dispatched to another core, its call sent to the callback's (a DSP host op may)
    kQueuedBehind, // on the same lane, submitted before the callback runs, behind it there
};

enum class Action { kWaits, kJoinsARelease };

struct LaneCase {
    const char* name;
    BackendType type;
    uint32_t category;
    int cores;
    Lane lane;
    Placement placement;
    Action action;
    // KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM, or null for the default.
    const char* cpu_workers;
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

// The schedule category of the host's own schedule (HostSchedule below).
constexpr uint32_t kHostCategory = 7;

// Each lane of each schedule's row, refused (with the joined release) and
// beside it the waits that stay served.
const LaneCase kCases[] = {
    {"CpuWorkerWaits", CPU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, "1"},
    {"CpuWorkerJoinsARelease", CPU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, "1"},
    {"CpuWorkerTaskDone", CPU, 0, 1, Lane::kCore, Placement::kDone, Action::kWaits, "1"},
    {"CpuWorkerOtherUnit", CPU, 0, 1, Lane::kCore, Placement::kOtherUnit, Action::kWaits, "1"},
    {"CpuDefaultWorkers", CPU, 0, 1, Lane::kCore, Placement::kServed, Action::kWaits, nullptr},
    {"GdcCoreWaits", GDC, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"GdcCoreJoinsARelease", GDC, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"GdcCoreTaskDone", GDC, 0, 1, Lane::kCore, Placement::kDone, Action::kWaits, nullptr},
    {"GdcCoreOtherUnit", GDC, 0, 1, Lane::kCore, Placement::kOtherUnit, Action::kWaits, nullptr},
    {"GdcTwoCoresBothOnCore0", GDC, 0, 2, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"GdcTwoCoresOtherCore", GDC, 0, 2, Lane::kCore, Placement::kOtherCore, Action::kWaits, nullptr},
    {"PymCoreWaits", PYM, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"PymCoreJoinsARelease", PYM, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"StitchCoreWaits", STITCH, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"StitchCoreJoinsARelease", STITCH, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"GpuCoreWaits", GPU, 0, 2, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"GpuCoreJoinsARelease", GPU, 0, 2, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"GpuOtherCore", GPU, 0, 2, Lane::kCore, Placement::kOtherCore, Action::kWaits, nullptr},
    {"NmuOneCoreSchedulerWaits", NMU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"NmuOneCoreSchedulerJoinsARelease", NMU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease,
     nullptr},
    {"NmuWorkerWaits", NMU, 0, 2, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"NmuWorkerJoinsARelease", NMU, 0, 2, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"NmuWorkerOtherCore", NMU, 0, 2, Lane::kCore, Placement::kOtherCore, Action::kWaits, nullptr},
    {"NmuSimpleProcess", NMU, 1, 1, Lane::kNone, Placement::kServed, Action::kWaits, nullptr},
    {"VpuWaiterWaits", VPU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"VpuWaiterJoinsARelease", VPU, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"VpuWaiterTaskDone", VPU, 0, 1, Lane::kCore, Placement::kDone, Action::kWaits, nullptr},
    {"JpuSchedulerWaits", JPU, 0, 1, Lane::kScheduler, Placement::kSameLane, Action::kWaits, nullptr},
    {"JpuSchedulerJoinsARelease", JPU, 0, 1, Lane::kScheduler, Placement::kSameLane, Action::kJoinsARelease,
     nullptr},
    {"DspAnswersWaits", DSP, 0, 2, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"DspAnswersJoinsARelease", DSP, 0, 2, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"DspAnswersOtherCore", DSP, 0, 2, Lane::kCore, Placement::kOtherCore, Action::kWaits, nullptr},
    {"DspCallToItsCoreWaits", DSP, 0, 2, Lane::kCore, Placement::kCallToLane, Action::kWaits, nullptr},
    {"DspCallToItsCoreJoinsARelease", DSP, 0, 2, Lane::kCore, Placement::kCallToLane, Action::kJoinsARelease,
     nullptr},
    {"DspSchedulerWaits", DSP, 0, 2, Lane::kScheduler, Placement::kSameLane, Action::kWaits, nullptr},
    {"DspSchedulerJoinsARelease", DSP, 0, 2, Lane::kScheduler, Placement::kSameLane, Action::kJoinsARelease,
     nullptr},
    {"IspContextWaits", ISP, 0, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"IspContextJoinsARelease", ISP, 0, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease, nullptr},
    {"IspContextTaskDone", ISP, 0, 1, Lane::kCore, Placement::kDone, Action::kWaits, nullptr},
    // A host's own schedule (its category kHostCategory), whose one worker,
    // a queue started from the host's code, it names with AddLane.
    {"HostScheduleWorkerWaits", GDC, kHostCategory, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
    {"HostScheduleWorkerJoinsARelease", GDC, kHostCategory, 1, Lane::kCore, Placement::kSameLane, Action::kJoinsARelease,
     nullptr},
    {"HostScheduleWorkerOtherUnit", GDC, kHostCategory, 1, Lane::kCore, Placement::kOtherUnit, Action::kWaits, nullptr},
};

// ---- the units' host ops ----

// The DSP cores' answer threads, and the withdrawal the DSP client makes.
host_ops::Unit* dsp_answers[2] = {nullptr, nullptr};

// The calls a DSP core never answers: each ends when it is withdrawn.
struct Unanswered {
    std::mutex mutex;
    std::vector<QVXASyncCallBackOp*> calls;
    bool Withdraw(QVXASyncCallBackOp* op) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find(calls.begin(), calls.end(), op);
        if (found == calls.end()) return false;
        calls.erase(found);
        return true;
    }
};
Unanswered unanswered;

int32_t WithdrawFromTheAnswers(QVXASyncCallBackOp* op, int32_t core, bool) {
    if (unanswered.Withdraw(op)) return 0;
    if (core < 0 || core > 1 || dsp_answers[core] == nullptr) return KX_QVX_ERR_TASK_FAILED;
    return dsp_answers[core]->Withdraw(op) ? 0 : KX_QVX_ERR_TASK_FAILED;
}

template <typename Base>
class LaneOp : public Base {
public:
    const char* GetType() override { return "LaneOp"; }
    int64_t CheckBackend(BackendType type) override { return type == backend ? 100 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {static_cast<uint8_t>(backend)}; }

    BackendType backend = CPU;
    // Its run fails at once: its end runs on the thread that started it.
    bool fails = false;
};

class SyncLaneOp : public LaneOp<QVXOp> {
public:
    int Infer() override { return fails ? KX_QVX_ERR_OP_COMMAND : 0; }
};

// Answered inside its run (NMU: its end then runs on the thread that
// started it), or by the answer thread of the DSP core its call goes to:
// its own, or the one it names, told as the DSP client tells it.
class AnsweredLaneOp : public LaneOp<QVXASyncCallBackOp> {
public:
    int Infer() override {
        if (fails) return KX_QVX_ERR_OP_COMMAND;
        if (backend == DSP) {
            const int32_t core = call_to >= 0 ? call_to : (running_core_ == 1 ? 1 : 0);
            DspBackendSchedule::CallSentTo(this, core);
            dsp_answers[core]->Post(this);
        } else {
            CallBack();
        }
        return 0;
    }

    int32_t call_to = -1;
};

class CodecLaneOp : public LaneOp<QVXASyncWaitOp> {
public:
    int Infer() override { return fails ? KX_QVX_ERR_OP_COMMAND : 0; }
    int Wait() override { return 0; }
};

ISPScheduleContext* isp_context = nullptr;

class IspLaneOp : public LaneOp<ISPScheduleOp> {
public:
    int Infer() override { return fails ? KX_QVX_ERR_OP_COMMAND : 0; }
    ISPScheduleContext* GetContext() override { return isp_context; }
};

// A task of one op, a host's own object.
class LaneTask : public QVXTask {
public:
    // With beside, a second op in the same segment.
    explicit LaneTask(std::unique_ptr<QVXOp> op, std::unique_ptr<QVXOp> beside = nullptr)
        : op_(std::move(op)), beside_(std::move(beside)) {
        Reset();
        op_->Reset();
        if (beside_) beside_->Reset();
    }
    LaneTask(BackendType type, bool fails) {
        switch (type) {
            case NMU:
            case DSP: op_.reset(new AnsweredLaneOp); break;
            case VPU:
            case JPU: op_.reset(new CodecLaneOp); break;
            case ISP: op_.reset(new IspLaneOp); break;
            default: op_.reset(new SyncLaneOp); break;
        }
        Reset();
        op_->Reset();
        SetBackend(type, fails);
    }
    const char* GetType() override { return "LaneTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        if (beside_) return {op_.get(), beside_.get()};
        return {op_.get()};
    }
    // A DSP op's call goes to that core, whichever it is dispatched to.
    void CallTo(int32_t core) {
        if (auto* op = dynamic_cast<AnsweredLaneOp*>(op_.get())) op->call_to = core;
    }

private:
    void SetBackend(BackendType type, bool fails) {
        if (auto* op = dynamic_cast<LaneOp<QVXOp>*>(op_.get())) {
            op->backend = type;
            op->fails = fails;
        } else if (auto* op = dynamic_cast<LaneOp<QVXASyncCallBackOp>*>(op_.get())) {
            op->backend = type;
            op->fails = fails;
        } else if (auto* op = dynamic_cast<LaneOp<QVXASyncWaitOp>*>(op_.get())) {
            op->backend = type;
            op->fails = fails;
        } else if (auto* op = dynamic_cast<LaneOp<ISPScheduleOp>*>(op_.get())) {
            op->backend = type;
            op->fails = fails;
        }
    }

    std::unique_ptr<QVXOp> op_;
    std::unique_ptr<QVXOp> beside_;
    bool taken_ = false;
};

// The mask bit of a unit's core, and the scheduling parameters of a task
// there (the GPU names its core by deviceId).
uint64_t CoreBit(BackendType type, int core) {
    const auto map = GetScheduleCoreIndexMap();
    return static_cast<size_t>(core) < map[type].size() ? map[type][core] : 0;
}

kxQVXSchedParam ParamFor(BackendType type, int core) {
    kxQVXSchedParam param{};
    param.backend = CoreBit(type, core);
    if (type == GPU) param.deviceId = core;
    return param;
}

struct Made {
    std::unique_ptr<LaneTask> task;
    kxQVXTaskHandle handle = nullptr;
};

Made MakeTask(BackendType type, bool fails) {
    Made made{std::make_unique<LaneTask>(type, fails), nullptr};
    EXPECT_EQ(QVXTask::StashOrSyncRun(&made.handle, made.task.get(), "qvx_callback_lanes_test"), 0);
    return made;
}

// A host's schedule of one queue whose one worker serves lane 0. Its queue
// is built into this program, not the library: the worker's mark must be
// the one the library's look reads. Written from the interface alone: it
// names its queue as its lane (AddLane) and answers nothing of its own for
// what the lane holds (HoldsTaskOnLane) nor for a release (WithdrawQueuedOf).
class HostScheduleNamingItsQueue : public BaseBackendSchedule {
public:
    explicit HostScheduleNamingItsQueue(uint32_t cores, const char* worker = "Host-Named")
        : BaseBackendSchedule(cores) {
        queue_ = std::make_shared<OpQueue>([](QVXOp*& op) { Run(op); });
        queue_->Start(1, worker, std::nullopt, SCHED_OTHER, std::nullopt);
        AddLane(queue_.get(), 0);
    }
    ~HostScheduleNamingItsQueue() override { RemoveLane(queue_.get()); }
    int32_t Submit(QVXOp* op, int32_t core) override {
        op->running_core_ = core;
        queue_->Post(op);
        return 0;
    }
    std::vector<uint64_t> GetCoreLoad() override { return std::vector<uint64_t>(core_num_, 0); }

protected:
    static void Run(QVXOp* op) {
        RunSyncOp(op, "HostSchedule");
        FniOp(op);
    }
    std::shared_ptr<OpQueue> queue_;
};

// The same schedule answering for its lane and for a release itself.
class HostSchedule : public HostScheduleNamingItsQueue {
public:
    explicit HostSchedule(uint32_t cores) : HostScheduleNamingItsQueue(cores, "Host-Worker") {}
    void WithdrawQueuedOf(QVXTask* task) override {
        std::vector<QVXOp*> taken;
        queue_->WithdrawIf(CancelledOpOf(task), taken);
        for (QVXOp* op : taken) Run(op);
    }
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override {
        return lane == 0 && queue_->AnyQueued(NotStartedOpOf(task));
    }
};

// ---- the child ----

const LaneCase* CaseOfThisChild() {
    const char* name = std::getenv(kCaseEnv);
    if (name == nullptr) return nullptr;
    for (const LaneCase& c : kCases) {
        if (std::string(c.name) == name) return &c;
    }
    return nullptr;
}

// Makes the schedules of the case: its unit with its cores, and a GDC core
// for a task on another unit.
void MakeSchedules(const LaneCase& c) {
    Configuration& config = Configuration::GetInstance();
    if (c.category == kHostCategory) {
        BackendSchedulerFactory::GetIns().Register(c.type, kHostCategory, GenBackendFunc<HostSchedule>);
        config.custom_schedule_config_[c.type] = kHostCategory;
    }
    if (c.type != CPU) config.SetDeviceCoreNum(c.type, static_cast<uint32_t>(c.cores));
    if (c.placement == Placement::kOtherUnit && c.type == CPU) config.SetDeviceCoreNum(GDC, 1);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    if (c.type == NMU || c.type == GPU) {
        ASSERT_EQ(schedule->CreateBackendSchedule(c.type), 0);
    }
    ASSERT_NE(schedule->GetBackendSchedule(c.type), nullptr);
    if (c.type == DSP) {
        dsp_answers[0] = new host_ops::Unit(0, true);
        dsp_answers[1] = new host_ops::Unit(1, true);
        DspBackendSchedule::SetCallWithdrawer(&WithdrawFromTheAnswers);
    }
    if (c.type == ISP) {
        auto* isp = static_cast<ISPBackendSchedule*>(schedule->GetBackendSchedule(ISP));
        isp_context = new ISPScheduleContext;
        isp_context->core_id_ = 0;
        isp->StartContext(isp_context, "ISP-Scheduler-core_id:0-slot_id:0");
    }
}

struct Shared {
    const LaneCase* c = nullptr;
    kxQVXTaskHandle other = nullptr;
    kxQVXSchedParam other_param{};
    std::atomic<int32_t> submitted{1};
    std::atomic<int32_t> result{1};
    std::atomic<int64_t> took_ms{-1};
    Counter finished;
};

void WaitsOrJoinsARelease(kxQVXTaskHandle, int32_t, void* data) {
    auto* s = static_cast<Shared*>(data);
    if (s->c->placement != Placement::kDone && s->c->placement != Placement::kQueuedBehind) {
        s->submitted = kxQVXSubmitTask(s->other, &s->other_param);
    } else {
        s->submitted = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    if (s->c->action == Action::kWaits) {
        s->result = kxQVXWaitTaskDone(s->other, 0);
    } else {
        std::thread([s] { s->result = kxQVXReleaseTask(s->other); }).join();
    }
    s->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                     .count();
    s->finished.Add();
}

TEST(CallbackLanesChild, RunsItsCase) {
    const LaneCase* c = CaseOfThisChild();
    if (c == nullptr) GTEST_SKIP();
    MakeSchedules(*c);
    if (HasFatalFailure()) return;
    // The first task's callback runs on its core's thread (core 0), or on
    // the thread that starts the queued ops, where its run fails.
    const bool first_fails = c->lane == Lane::kScheduler;
    for (int round = 0; round < 5; ++round) {
        Made first = MakeTask(c->type, first_fails);
        const BackendType other_type = c->placement == Placement::kOtherUnit ? (c->type == CPU ? GDC : CPU)
                                                                            : c->type;
        Made other = MakeTask(other_type, false);
        Shared shared;
        shared.c = c;
        shared.other = other.handle;
        const bool other_core = c->placement == Placement::kOtherCore || c->placement == Placement::kCallToLane;
        shared.other_param = ParamFor(other_type, other_core ? 1 : 0);
        if (c->placement == Placement::kCallToLane) other.task->CallTo(0);
        if (c->placement == Placement::kDone) {
            ASSERT_EQ(kxQVXSubmitTask(other.handle, &shared.other_param), 0);
            ASSERT_EQ(kxQVXWaitTaskDone(other.handle, kWaitMs), 0);
            shared.submitted = 0;
        }
        ASSERT_EQ(kxQVXSetTaskDoneCb(first.handle, WaitsOrJoinsARelease, &shared), 0);
        kxQVXSchedParam param = ParamFor(c->type, 0);
        ASSERT_EQ(kxQVXSubmitTask(first.handle, &param), 0);
        if (!shared.finished.WaitFor(1)) {
            ADD_FAILURE() << c->name << " round " << round << ": the callback's "
                          << (c->action == Action::kWaits ? "wait" : "joined release") << " never returned";
            std::_Exit(3);
        }
        EXPECT_EQ(shared.submitted.load(), 0) << c->name;
        const bool refused = c->placement == Placement::kSameLane || c->placement == Placement::kCallToLane;
        if (c->action == Action::kJoinsARelease) {
            EXPECT_EQ(shared.result.load(), 0) << c->name << " round " << round << ": the joined release";
        } else if (refused) {
            EXPECT_EQ(shared.result.load(), KX_QVX_ERR_API_USAGE) << c->name << " round " << round;
            EXPECT_LT(shared.took_ms.load(), kWaitMs / 2) << c->name << ": refused at once";
        } else {
            EXPECT_EQ(shared.result.load(), 0) << c->name << " round " << round << ": a wait that can end";
        }
        if (c->action == Action::kWaits) {
            EXPECT_EQ(kxQVXWaitTaskDone(other.handle, kWaitMs), 0) << c->name;
            EXPECT_EQ(kxQVXReleaseTask(other.handle), 0) << c->name;
        }
        const int32_t first_code = kxQVXWaitTaskDone(first.handle, kWaitMs);
        EXPECT_EQ(first_code, first_fails ? KX_QVX_ERR_OP_COMMAND : 0) << c->name;
        EXPECT_EQ(kxQVXReleaseTask(first.handle), 0) << c->name;
        if (HasFailure()) return;
    }
}

// ---- a released op that its scheduler moves to a core's worker ----

constexpr const char* kHeldOpEnv = "QVX_CALLBACK_LANES_HELD_OP";

// Ended when the test says, as a unit's end comes later.
class LaterNmuOp : public LaneOp<QVXASyncCallBackOp> {
public:
    LaterNmuOp() { backend = NMU; }
    int Infer() override {
        ran.Add();
        return 0;
    }
    Counter ran;
};

// Holds its core's worker until the test opens its gate.
class GatedNmuOp : public LaneOp<QVXASyncCallBackOp> {
public:
    GatedNmuOp() { backend = NMU; }
    int Infer() override {
        entered.Add();
        gate.WaitOpen();
        CallBack();
        return 0;
    }
    Counter entered;
    qvx_test::Gate gate;
};

class QuickNmuOp : public LaneOp<QVXASyncCallBackOp> {
public:
    QuickNmuOp() { backend = NMU; }
    int Infer() override {
        CallBack();
        return 0;
    }
};

struct HeldShared {
    kxQVXTaskHandle on_idle_core = nullptr;
    std::atomic<int32_t> code{1};
    std::atomic<int32_t> waited{1};
    Counter finished;
};

void WaitsForTheIdleCore(kxQVXTaskHandle, int32_t code, void* data) {
    auto* s = static_cast<HeldShared*>(data);
    s->code = code;
    kxQVXSchedParam core1 = ParamFor(NMU, 1);
    int32_t r = kxQVXSubmitTask(s->on_idle_core, &core1);
    if (r == 0) r = kxQVXWaitTaskDone(s->on_idle_core, kWaitMs);
    s->waited = r;
    s->finished.Add();
}

// Two NMU cores of two ops in flight each; core 0 full (one op whose end
// comes later, one that holds the worker), X held back by the scheduler for
// core 0 and released from a thread of its own. When the first op ends, the
// scheduler moves X to core 0's worker, and X, cancelled, is taken out by
// its release: its done callback must run where a wait for a task on the
// idle core 1 is served, never on the scheduler that alone moves that task.
TEST(CallbackLanesChild, ReleasedOpMovedToItsWorkerEndsWhereAWaitForAnotherCoreIsServed) {
    if (std::getenv(kHeldOpEnv) == nullptr) GTEST_SKIP();
    Configuration& config = Configuration::GetInstance();
    config.nmu_schedule_max_dispatch_cnt_ = 2;
    config.SetDeviceCoreNum(NMU, 2);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    ASSERT_EQ(schedule->CreateBackendSchedule(NMU), 0);
    auto* later = new LaterNmuOp;
    auto* gated = new GatedNmuOp;
    LaneTask first{std::unique_ptr<QVXOp>(later)}, second{std::unique_ptr<QVXOp>(gated)};
    LaneTask x{std::make_unique<QuickNmuOp>()}, on_idle{std::make_unique<QuickNmuOp>()};
    LaneTask marker{std::make_unique<QuickNmuOp>()};
    kxQVXTaskHandle h_first, h_second, h_x, h_on_idle, h_marker;
    const std::pair<LaneTask*, kxQVXTaskHandle*> made[] = {
        {&first, &h_first}, {&second, &h_second}, {&x, &h_x}, {&on_idle, &h_on_idle}, {&marker, &h_marker}};
    for (const auto& [task, handle] : made) {
        ASSERT_EQ(QVXTask::StashOrSyncRun(handle, task, "qvx_callback_lanes_test"), 0);
    }
    kxQVXSchedParam core0 = ParamFor(NMU, 0);
    kxQVXSchedParam core1 = ParamFor(NMU, 1);
    ASSERT_EQ(kxQVXSubmitTask(h_first, &core0), 0);
    ASSERT_TRUE(later->ran.WaitFor(1));
    ASSERT_EQ(kxQVXSubmitTask(h_second, &core0), 0);
    ASSERT_TRUE(gated->entered.WaitFor(1));
    HeldShared shared;
    shared.on_idle_core = h_on_idle;
    ASSERT_EQ(kxQVXSetTaskDoneCb(h_x, WaitsForTheIdleCore, &shared), 0);
    ASSERT_EQ(kxQVXSubmitTask(h_x, &core0), 0);
    // One dispatch thread and the scheduler's order: once a task for core 1
    // submitted after X has ended, X is held back for core 0.
    ASSERT_EQ(kxQVXSubmitTask(h_marker, &core1), 0);
    ASSERT_EQ(kxQVXWaitTaskDone(h_marker, kWaitMs), 0);
    std::atomic<pid_t> releaser{0};
    std::atomic<int32_t> released{1};
    std::thread release([&] {
        releaser = qvx_test::CurrentThreadId();
        released = kxQVXReleaseTask(h_x);
    });
    ASSERT_TRUE(qvx_test::WaitFor([&] { return releaser.load() != 0; }));
    EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(releaser.load(), [&] { return released.load() != 1; }));
    // A place on core 0 frees: the scheduler moves X to the busy worker.
    later->CallBack();
    const bool ended = shared.finished.WaitFor(1);
    gated->gate.Open();
    if (!ended) {
        ADD_FAILURE() << "X's callback's wait for a task on the idle core 1 never returned";
        std::_Exit(3);
    }
    release.join();
    EXPECT_EQ(released.load(), 0);
    EXPECT_EQ(shared.code.load(), KX_QVX_ERR_TASK_FAILED) << "X, cancelled";
    EXPECT_EQ(shared.waited.load(), 0) << "the wait for a task on the idle core 1";
    EXPECT_EQ(kxQVXWaitTaskDone(h_first, kWaitMs), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(h_second, kWaitMs), 0);
    for (kxQVXTaskHandle h : {h_first, h_second, h_on_idle, h_marker}) EXPECT_EQ(kxQVXReleaseTask(h), 0);
}

// ---- the DSP withdrawal thread ----

constexpr const char* kWithdrawalEnv = "QVX_CALLBACK_LANES_WITHDRAWAL";

// Its call goes out and is never answered.
class UnansweredDspOp : public LaneOp<QVXASyncCallBackOp> {
public:
    UnansweredDspOp() { backend = DSP; }
    int Infer() override {
        {
            std::lock_guard<std::mutex> lock(unanswered.mutex);
            unanswered.calls.push_back(this);
        }
        out.Add();
        return 0;
    }
    Counter out;
};

// Beside such an op in its segment: once that op's call is out (and its
// gate, when it has one, opened), its dispatch fails, and the task is
// cancelled and that op given up.
class DispatchFailsOp : public LaneOp<QVXOp> {
public:
    DispatchFailsOp(UnansweredDspOp* beside, qvx_test::Gate* gate) : beside_(beside), gate_(gate) { backend = DSP; }
    int Infer() override { return 0; }
    QVXOp* SelectBackend(BackendType) override {
        beside_->out.WaitFor(1);
        if (gate_ != nullptr) gate_->WaitOpen();
        return nullptr;
    }

private:
    UnansweredDspOp* beside_;
    qvx_test::Gate* gate_;
};

// Whether the task that the first one's callback waits for has its op given
// up before that wait, while it waits, or never (answered on a core); or,
// given up before or as the callback starts it, the callback joins a
// release of it instead of waiting.
enum class OtherGivenUp {
    kBeforeTheWait,
    kWhileItWaits,
    kAnsweredOnACore,
    kBeforeAJoinedRelease,
    kAsAJoinedReleaseStarts,
};

bool JoinsARelease(OtherGivenUp given_up) {
    return given_up == OtherGivenUp::kBeforeAJoinedRelease || given_up == OtherGivenUp::kAsAJoinedReleaseStarts;
}

struct WithdrawalShared {
    OtherGivenUp other_given_up = OtherGivenUp::kBeforeTheWait;
    kxQVXTaskHandle other = nullptr;
    qvx_test::Gate other_fails;
    char thread[16] = {};
    std::thread opener;
    std::atomic<int32_t> submitted{1};
    std::atomic<int32_t> waited{1};
    std::atomic<int64_t> took_ms{-1};
    std::atomic<bool> returned{false};
    Counter finished;
    // The joined release of the other, and the other's done callbacks.
    std::thread releaser;
    Counter released;
    std::atomic<bool> released_in_time{false};
    std::atomic<int32_t> other_callbacks{0};
};

void CountsTheOthersCallbacks(kxQVXTaskHandle, int32_t, void* data) {
    static_cast<WithdrawalShared*>(data)->other_callbacks.fetch_add(1);
}

void WaitsOnTheWithdrawalThread(kxQVXTaskHandle, int32_t, void* data) {
    auto* s = static_cast<WithdrawalShared*>(data);
    pthread_getname_np(pthread_self(), s->thread, sizeof(s->thread));
    if (JoinsARelease(s->other_given_up)) {
        // Only this thread withdraws the other's given-up op on its own;
        // the release may not wait for it.
        s->submitted = 0;
        if (s->other_given_up == OtherGivenUp::kAsAJoinedReleaseStarts) s->other_fails.Open();
        const auto start = std::chrono::steady_clock::now();
        s->releaser = std::thread([s] {
            s->waited = kxQVXReleaseTask(s->other);
            s->released.Add();
        });
        s->released_in_time = s->released.WaitFor(1, std::chrono::milliseconds(kWaitMs));
        s->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        s->returned = true;
        s->finished.Add();
        return;
    }
    if (s->other_given_up == OtherGivenUp::kWhileItWaits) {
        // The other's dispatch fails once this thread waits.
        const pid_t here = qvx_test::CurrentThreadId();
        s->opener = std::thread([s, here] {
            (void)qvx_test::WaitUntilAsleepOr(here, [s] { return s->returned.load(); });
            s->other_fails.Open();
        });
    }
    s->submitted = 0;
    if (s->other_given_up == OtherGivenUp::kAnsweredOnACore) {
        kxQVXSchedParam core1 = ParamFor(DSP, 1);
        s->submitted = kxQVXSubmitTask(s->other, &core1);
    }
    const auto start = std::chrono::steady_clock::now();
    s->waited = kxQVXWaitTaskDone(s->other, kWaitMs);
    s->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                     .count();
    s->returned = true;
    s->finished.Add();
}

// Two DSP cores. The first task's DSP op is out and never answered, and the
// task is cancelled by the failed dispatch of its second op: the
// "dsp-withdraw" thread withdraws the DSP op and runs the task's done
// callback, which waits for a second task. One whose DSP op is given up too
// (before the wait, or while it waits) ends only by that same thread's
// withdrawal: the wait is refused at once. One answered on a core is
// served. A release of such a task joined in the callback withdraws its
// op itself and returns, the op ended once (one done callback).
TEST(CallbackLanesChild, WaitOnTheWithdrawalThreadForATaskOnlyItWithdrawsIsRefused) {
    if (std::getenv(kWithdrawalEnv) == nullptr) GTEST_SKIP();
    Configuration::GetInstance().SetDeviceCoreNum(DSP, 2);
    ASSERT_NE(TaskSchedule::GetIns()->GetBackendSchedule(DSP), nullptr);
    dsp_answers[0] = new host_ops::Unit(0, true);
    dsp_answers[1] = new host_ops::Unit(1, true);
    DspBackendSchedule::SetCallWithdrawer(&WithdrawFromTheAnswers);
    for (OtherGivenUp given_up :
         {OtherGivenUp::kBeforeTheWait, OtherGivenUp::kWhileItWaits, OtherGivenUp::kAnsweredOnACore,
          OtherGivenUp::kBeforeAJoinedRelease, OtherGivenUp::kAsAJoinedReleaseStarts}) {
        const int variant = static_cast<int>(given_up);
        WithdrawalShared shared;
        shared.other_given_up = given_up;
        auto* first_op = new UnansweredDspOp;
        LaneTask first{std::unique_ptr<QVXOp>(first_op), std::make_unique<DispatchFailsOp>(first_op, nullptr)};
        std::unique_ptr<LaneTask> other;
        UnansweredDspOp* other_op = nullptr;
        if (given_up == OtherGivenUp::kAnsweredOnACore) {
            other = std::make_unique<LaneTask>(DSP, false);
        } else {
            other_op = new UnansweredDspOp;
            const bool gated =
                given_up == OtherGivenUp::kWhileItWaits || given_up == OtherGivenUp::kAsAJoinedReleaseStarts;
            qvx_test::Gate* gate = gated ? &shared.other_fails : nullptr;
            other = std::make_unique<LaneTask>(std::unique_ptr<QVXOp>(other_op),
                                               std::make_unique<DispatchFailsOp>(other_op, gate));
        }
        kxQVXTaskHandle h_first = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h_first, &first, "qvx_callback_lanes_test"), 0);
        ASSERT_EQ(QVXTask::StashOrSyncRun(&shared.other, other.get(), "qvx_callback_lanes_test"), 0);
        ASSERT_EQ(kxQVXSetTaskDoneCb(h_first, WaitsOnTheWithdrawalThread, &shared), 0);
        ASSERT_EQ(kxQVXSetTaskDoneCb(shared.other, CountsTheOthersCallbacks, &shared), 0);
        kxQVXSchedParam core0 = ParamFor(DSP, 0);
        kxQVXSchedParam core1 = ParamFor(DSP, 1);
        ASSERT_EQ(kxQVXSubmitTask(h_first, &core0), 0);
        if (other_op != nullptr) {
            ASSERT_EQ(kxQVXSubmitTask(shared.other, &core1), 0);
        }
        const bool ended = shared.finished.WaitFor(1);
        shared.other_fails.Open();
        if (!ended) {
            ADD_FAILURE() << "variant " << variant << ": the first task's callback never returned";
            std::_Exit(3);
        }
        if (shared.opener.joinable()) shared.opener.join();
        EXPECT_STREQ(shared.thread, "dsp-withdraw") << variant;
        EXPECT_EQ(shared.submitted.load(), 0) << variant;
        if (JoinsARelease(given_up)) {
            // Ends once the callback has returned, whatever it did before.
            if (!shared.released.WaitFor(1)) {
                ADD_FAILURE() << "variant " << variant << ": the other's release never returned";
                std::_Exit(3);
            }
            shared.releaser.join();
            EXPECT_TRUE(shared.released_in_time.load())
                << variant << ": the joined release of the other had not returned after " << shared.took_ms.load()
                << " ms";
            EXPECT_EQ(shared.waited.load(), 0) << variant;
            EXPECT_EQ(shared.other_callbacks.load(), 1) << variant << ": the other's op ended once";
            EXPECT_NE(kxQVXWaitTaskDone(h_first, kWaitMs), 0) << variant;
            EXPECT_EQ(kxQVXReleaseTask(h_first), 0) << variant;
            if (HasFailure()) return;
            continue;
        }
        if (given_up == OtherGivenUp::kAnsweredOnACore) {
            EXPECT_EQ(shared.waited.load(), 0) << variant << ": a wait that can end";
        } else {
            EXPECT_EQ(shared.waited.load(), KX_QVX_ERR_API_USAGE) << variant;
            EXPECT_LT(shared.took_ms.load(), kWaitMs / 2) << variant << ": refused at once";
        }
        // Failed, and its DSP op withdrawn.
        EXPECT_NE(kxQVXWaitTaskDone(h_first, kWaitMs), 0) << variant;
        const int32_t other_code = kxQVXWaitTaskDone(shared.other, kWaitMs);
        if (given_up == OtherGivenUp::kAnsweredOnACore) {
            EXPECT_EQ(other_code, 0) << variant;
        } else {
            EXPECT_NE(other_code, 0) << variant;
        }
        EXPECT_EQ(kxQVXReleaseTask(h_first), 0) << variant;
        EXPECT_EQ(kxQVXReleaseTask(shared.other), 0) << variant;
        EXPECT_EQ(shared.other_callbacks.load(), 1) << variant;
        if (HasFailure()) return;
    }
}

// ---- a host's own schedule that names its queue and does not answer ----

constexpr const char* kNamedQueueEnv = "QVX_CALLBACK_LANES_NAMED_QUEUE";
// The schedule category of the host's schedule below.
constexpr uint32_t kNamedQueueCategory = 8;

// Holds the schedule's one worker until the test opens its gate.
class HeldLaneOp : public LaneOp<QVXOp> {
public:
    HeldLaneOp() { backend = GDC; }
    int Infer() override {
        entered.Add();
        gate.WaitOpen();
        return 0;
    }
    Counter entered;
    qvx_test::Gate gate;
};

std::unique_ptr<LaneTask> GdcTask(int ops) {
    auto op = std::make_unique<SyncLaneOp>();
    op->backend = GDC;
    if (ops == 1) return std::make_unique<LaneTask>(std::move(op));
    auto beside = std::make_unique<SyncLaneOp>();
    beside->backend = GDC;
    return std::make_unique<LaneTask>(std::move(op), std::move(beside));
}

// The host's schedule below as GDC's, of one core.
void UseTheHostScheduleNamingItsQueue() {
    BackendSchedulerFactory::GetIns().Register(GDC, kNamedQueueCategory,
                                               GenBackendFunc<HostScheduleNamingItsQueue>);
    Configuration& config = Configuration::GetInstance();
    config.custom_schedule_config_[GDC] = kNamedQueueCategory;
    config.SetDeviceCoreNum(GDC, 1);
    ASSERT_NE(TaskSchedule::GetIns()->GetBackendSchedule(GDC), nullptr);
}

// The host's schedule names its lane with its queue: a done callback's wait
// there for a task queued behind it is refused at once (-100002) in every
// form, where it would otherwise wait for good, the task behind then run in
// its turn.
TEST(CallbackLanesChild, HostScheduleThatNamesItsQueueHasAWaitBehindItsCallbackRefused) {
    if (std::getenv(kNamedQueueEnv) == nullptr) GTEST_SKIP();
    UseTheHostScheduleNamingItsQueue();
    if (HasFatalFailure()) return;
    // Where the task that the first one's done callback waits for is
    // queued on the worker that runs the callback: submitted while the
    // first task's op held the worker, submitted by the callback itself,
    // the second of two submitted so, or a task of two ops submitted so.
    const struct {
        LaneCase c;
        int tasks;
        int ops;
    } kForms[] = {
        {{"behind", GDC, kNamedQueueCategory, 1, Lane::kCore, Placement::kQueuedBehind, Action::kWaits, nullptr}, 1, 1},
        {{"inside a submit", GDC, kNamedQueueCategory, 1, Lane::kCore, Placement::kSameLane, Action::kWaits, nullptr},
         1, 1},
        {{"two behind", GDC, kNamedQueueCategory, 1, Lane::kCore, Placement::kQueuedBehind, Action::kWaits, nullptr},
         2, 1},
        {{"a pair", GDC, kNamedQueueCategory, 1, Lane::kCore, Placement::kQueuedBehind, Action::kWaits, nullptr}, 1,
         2},
    };
    kxQVXSchedParam param = ParamFor(GDC, 0);
    for (const auto& form : kForms) {
        const char* name = form.c.name;
        auto* held = new HeldLaneOp;
        LaneTask first{std::unique_ptr<QVXOp>(held)};
        std::vector<std::unique_ptr<LaneTask>> behind;
        std::vector<kxQVXTaskHandle> handles(form.tasks, nullptr);
        for (int t = 0; t < form.tasks; ++t) {
            behind.push_back(GdcTask(form.ops));
            ASSERT_EQ(QVXTask::StashOrSyncRun(&handles[t], behind.back().get(), "qvx_callback_lanes_test"), 0);
        }
        kxQVXTaskHandle h_first = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h_first, &first, "qvx_callback_lanes_test"), 0);
        Shared shared;
        shared.c = &form.c;
        shared.other = handles.back();
        shared.other_param = param;
        ASSERT_EQ(kxQVXSetTaskDoneCb(h_first, WaitsOrJoinsARelease, &shared), 0);
        ASSERT_EQ(kxQVXSubmitTask(h_first, &param), 0);
        ASSERT_TRUE(held->entered.WaitFor(1)) << name;
        if (form.c.placement == Placement::kQueuedBehind) {
            for (kxQVXTaskHandle h : handles) ASSERT_EQ(kxQVXSubmitTask(h, &param), 0) << name;
        }
        held->gate.Open();
        if (!shared.finished.WaitFor(1)) {
            ADD_FAILURE() << name << ": the callback's wait never returned";
            std::_Exit(3);
        }
        EXPECT_EQ(shared.submitted.load(), 0) << name;
        EXPECT_EQ(shared.result.load(), KX_QVX_ERR_API_USAGE) << name;
        EXPECT_LT(shared.took_ms.load(), kWaitMs / 2) << name << ": refused at once";
        // Run in their turn once the callback has returned.
        EXPECT_EQ(kxQVXWaitTaskDone(h_first, kWaitMs), 0) << name;
        EXPECT_EQ(kxQVXReleaseTask(h_first), 0) << name;
        for (kxQVXTaskHandle h : handles) {
            EXPECT_EQ(kxQVXWaitTaskDone(h, kWaitMs), 0) << name;
            EXPECT_EQ(kxQVXReleaseTask(h), 0) << name;
        }
        if (HasFailure()) return;
    }
}

// The same schedule, a task queued behind the callback on its one worker,
// the callback's call for it bounded: a wait of 500 ms refused at once, and
// a release of it that the callback joins returns (the release, on
// another thread, cancels the queued task; its op cannot run before the
// callback returns).
constexpr const char* kNamedQueueBoundEnv = "QVX_CALLBACK_LANES_NAMED_QUEUE_BOUND";

struct BoundedCall {
    Action action;
    std::atomic<int32_t> result{1};
    std::atomic<int64_t> took_ms{-1};
    kxQVXTaskHandle other = nullptr;
    Counter finished;
};

void WaitsBoundedOrJoinsARelease(kxQVXTaskHandle, int32_t, void* data) {
    auto* b = static_cast<BoundedCall*>(data);
    const auto start = std::chrono::steady_clock::now();
    if (b->action == Action::kWaits) {
        b->result = kxQVXWaitTaskDone(b->other, 500);
    } else {
        std::thread([b] { b->result = kxQVXReleaseTask(b->other); }).join();
    }
    b->took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    b->finished.Add();
}

TEST(CallbackLanesChild, HostScheduleThatNamesItsQueueEndsABoundedCallForATaskBehindItsCallback) {
    if (std::getenv(kNamedQueueBoundEnv) == nullptr) GTEST_SKIP();
    UseTheHostScheduleNamingItsQueue();
    if (HasFatalFailure()) return;
    kxQVXSchedParam param = ParamFor(GDC, 0);
    for (const Action action : {Action::kWaits, Action::kJoinsARelease}) {
        const char* name = action == Action::kWaits ? "a wait of 500 ms" : "a joined release";
        auto* held = new HeldLaneOp;
        LaneTask first{std::unique_ptr<QVXOp>(held)};
        std::unique_ptr<LaneTask> behind = GdcTask(1);
        kxQVXTaskHandle h_behind = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h_behind, behind.get(), "qvx_callback_lanes_test"), 0);
        kxQVXTaskHandle h_first = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h_first, &first, "qvx_callback_lanes_test"), 0);
        BoundedCall call;
        call.action = action;
        call.other = h_behind;
        ASSERT_EQ(kxQVXSetTaskDoneCb(h_first, WaitsBoundedOrJoinsARelease, &call), 0);
        ASSERT_EQ(kxQVXSubmitTask(h_first, &param), 0);
        ASSERT_TRUE(held->entered.WaitFor(1)) << name;
        ASSERT_EQ(kxQVXSubmitTask(h_behind, &param), 0) << name;
        held->gate.Open();
        if (!call.finished.WaitFor(1)) {
            std::printf("%s: the callback's call never returned\n", name);
            std::fflush(stdout);
            std::_Exit(3);
        }
        if (action == Action::kWaits) {
            EXPECT_EQ(call.result.load(), KX_QVX_ERR_API_USAGE) << name;
            EXPECT_LT(call.took_ms.load(), 250) << name << ": refused at once, not timed out";
            EXPECT_EQ(kxQVXWaitTaskDone(h_behind, kWaitMs), 0) << name;
            EXPECT_EQ(kxQVXReleaseTask(h_behind), 0) << name;
        } else {
            EXPECT_EQ(call.result.load(), 0) << name;
        }
        EXPECT_EQ(kxQVXWaitTaskDone(h_first, kWaitMs), 0) << name;
        EXPECT_EQ(kxQVXReleaseTask(h_first), 0) << name;
        if (HasFailure()) return;
    }
}

// ---- the parent ----

TEST(CallbackLanes, WaitOnTheWithdrawalThreadForATaskOnlyItWithdrawsIsRefused) {
    const auto result = qvx_test::RunProcess(
        "/proc/self/exe", {"--gtest_filter=CallbackLanesChild.WaitOnTheWithdrawalThreadForATaskOnlyItWithdrawsIsRefused"},
        {{kWithdrawalEnv, "1"}}, kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
    const std::string named = std::string("(thread \"dsp-withdraw\", lane 3 of the ") + LanesOfSchedule(DSP, 0) + ")";
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, named), 2) << "the refusals' lines naming" << named;
    // A given-up op withdrawn by two threads would end twice.
    EXPECT_EQ(result.output.find("but is not running there"), std::string::npos) << "an op ended twice";
}

TEST(CallbackLanes, ReleasedOpMovedToItsWorkerEndsWhereAWaitForAnotherCoreIsServed) {
    const auto result = qvx_test::RunProcess(
        "/proc/self/exe",
        {"--gtest_filter=CallbackLanesChild.ReleasedOpMovedToItsWorkerEndsWhereAWaitForAnotherCoreIsServed"},
        {{kHeldOpEnv, "1"}, {"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "1"}}, kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

TEST(CallbackLanes, HostScheduleThatNamesItsQueueHasAWaitBehindItsCallbackRefused) {
    const auto result = qvx_test::RunProcess(
        "/proc/self/exe",
        {"--gtest_filter=CallbackLanesChild.HostScheduleThatNamesItsQueueHasAWaitBehindItsCallbackRefused"},
        {{kNamedQueueEnv, "1"}}, kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
    const std::string named =
        std::string("(thread \"Host-Named\", lane 0 of the ") + LanesOfSchedule(GDC, kNamedQueueCategory) + ")";
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, named), 4) << "the refusals' lines naming" << named;
}

TEST(CallbackLanes, HostScheduleThatNamesItsQueueEndsABoundedCallForATaskBehindItsCallback) {
    const auto result = qvx_test::RunProcess(
        "/proc/self/exe",
        {"--gtest_filter=CallbackLanesChild.HostScheduleThatNamesItsQueueEndsABoundedCallForATaskBehindItsCallback"},
        {{kNamedQueueBoundEnv, "1"}}, 30000);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output) << result.output;
}

class CallbackLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(CallbackLanes, WaitOnItsOwnLaneIsRefusedAndEveryOtherServed) {
    std::vector<std::pair<std::string, std::string>> env{{kCaseEnv, GetParam().name}};
    if (GetParam().cpu_workers != nullptr) env.emplace_back("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", GetParam().cpu_workers);
    if (GetParam().category == 1) env.emplace_back("KX_QVX_CUSTOM_SCHEDULE_CONFIG", "1");
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=CallbackLanesChild.RunsItsCase"}, env,
                                             kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
    // A refusal's line names the lane that refused, and its schedule's lanes.
    const LaneCase& c = GetParam();
    if (c.action == Action::kWaits && (c.placement == Placement::kSameLane || c.placement == Placement::kCallToLane)) {
        const std::string named = std::string(" of the ") + LanesOfSchedule(c.type, c.category) + "), which runs";
        EXPECT_NE(result.output.find(named), std::string::npos) << "no refusal line naming" << named;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbackLanes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LaneCase>& info) { return std::string(info.param.name); });

// Every schedule the factory makes has its cases: a new row of the
// schedules' table with none fails here.
TEST(CallbackLanes, EveryScheduleHasItsCases) {
    struct Row {
        BackendType type;
        uint32_t category;
        const char* lanes;
    };
    const Row rows[] = {
#define BACKEND_SCHEDULE(type, category, creator, lanes) {type, category, lanes},
#include "schedule/backend_schedules.def"
#undef BACKEND_SCHEDULE
    };
    for (const Row& row : rows) {
        bool found = false;
        for (const LaneCase& c : kCases) found = found || (c.type == row.type && c.category == row.category);
        EXPECT_TRUE(found) << "no case for the schedule of backend " << static_cast<int>(row.type) << ", category "
                           << row.category << " (" << row.lanes << ")";
    }
}

}  // namespace
