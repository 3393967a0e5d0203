// Task and op order, backend and core choice, backend schedule creation and
// the CPU, GPU, sync-process and ISP schedules.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/gpu_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/load_balance.h"
#include "qvx/schedule/sync_process_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "test_ops.h"

using namespace vantor::qvx;
using qvx_test::Gate;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

// Checks scheduling on two levels. Comparators, core masks and core selection are called directly
// with tables of inputs, with LoadOnly supplying the loads. CPU, GPU and GDC ops go through the
// task calls instead: StashOrSyncRun gives a handle, kxQVXSubmitTask starts the task,
// kxQVXWaitTaskDone returns its result and kxQVXReleaseTask ends it, while the ISP test hands ops
// to its schedule itself. A core count is set before the test asks for the schedule that depends
// on it.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// Both comparators answer whether the first argument comes after the second. A higher priority
// goes first, then the smaller customId, then the earlier submitted time.
TEST(QvxOrder, TasksAndOpsByPriorityThenCustomIdThenSubmission) {
    struct Case {
        int32_t pa;
        int64_t ca;
        uint64_t ta;
        int32_t pb;
        int64_t cb;
        uint64_t tb;
        bool a_after_b;
    };
    // The first difference settles the order: with priority 255 against 0, the larger customId and
    // later time of the last row do not matter. Equal tasks must give false, as strict weak
    // ordering demands.
    const std::vector<Case> cases = {
        {1, 0, 0, 2, 0, 0, true},     {2, 0, 0, 1, 0, 0, false},     {5, 3, 0, 5, 2, 0, true},
        {5, -1, 0, 5, 2, 0, false},   {5, 2, 20, 5, 2, 10, true},    {5, 2, 10, 5, 2, 20, false},
        {5, 2, 10, 5, 2, 10, false},  {255, 99, 99, 0, -99, 0, false},
    };
    for (const auto& c : cases) {
        SegTask a, b;
        a.sched_param_.priority = c.pa;
        a.sched_param_.customId = c.ca;
        a.task_time_[submitted] = c.ta;
        b.sched_param_.priority = c.pb;
        b.sched_param_.customId = c.cb;
        b.task_time_[submitted] = c.tb;
        EXPECT_EQ(PriorTaskCmp()(&a, &b), c.a_after_b);
        TestOp oa, ob;
        oa.SetTask(&a);
        ob.SetTask(&b);
        EXPECT_EQ(OpPriorCmp()(&oa, &ob), c.a_after_b);
    }
}

// DSP with 2 cores gives 0x8300, which is bits 8 and 9 plus bit 15; with 1 core bit 9 drops out
// and bit 15 stays. ISP with 2 cores has just bits 42 and 43.
TEST(QvxBackendMask, EnabledCoreMasks) {
    struct Case {
        BackendType type;
        int32_t n;
        uint64_t mask;
    };
    // A count that is too high is capped and does not spill into other bits: NMU with 9 gives
    // 0x8f, bits 0 to 3 and bit 7. Zero and negative counts give an empty mask.
    const std::vector<Case> cases = {
        {DSP, 2, 0x8300},          {DSP, 1, 0x8100},     {NMU, 1, 0x81},        {NMU, 9, 0x8f},
        {STITCH, 1, 0x100000},     {GDC, 0, 0},          {GDC, -1, 0},          {ISP, 2, 0xc0000000000},
        {VPU, 3, 0x3c0000000},     {JPU, 1, 0x22000000}, {PYM, 5, 0x1f800000000}, {CPU, 6, 0},
        {GPU, 2, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(EnabledCoreMask(c.type, c.n), c.mask) << int(c.type) << " " << c.n;
}

// A schedule that only reports loads: a host's own, which overrides Submit
// and GetCoreLoad (the rest has defaults) and answers the lane look itself,
// as a host's may.
class LoadOnly : public BaseBackendSchedule {
public:
    // The base is built before loads_, so loads.size() is read before the vector is moved from.
    explicit LoadOnly(std::vector<uint64_t> loads) : BaseBackendSchedule(loads.size()), loads_(std::move(loads)) {}
    int32_t Submit(QVXOp*, int32_t) override { return 0; }
    std::vector<uint64_t> GetCoreLoad() override { return loads_; }
    int32_t LaneOfThisThread() override { return -1; }
    std::vector<uint64_t> loads_;
};

// Backend and core choice by the op's backends, the task's mask, the
// enabled cores and the loads.
TEST(QvxLoadBalance, ChoosesBackendAndCore) {
    struct Sched {
        BackendType type;
        std::vector<uint64_t> loads;
        int32_t enabled;
    };
    struct Case {
        const char* name;
        std::vector<Sched> schedules;
        std::vector<uint8_t> backends;
        int64_t latency;  // for every backend but CPU (and GDC when gdc is set)
        uint64_t mask;
        int32_t code;
        uint64_t backend;
        int32_t core;
        // Last and defaulted so that rows may leave it out; 50 makes GDC cheaper than DSP, and -1
        // makes GDC alone unusable.
        int64_t gdc = 0;
    };
    // A core's score is its load plus the op's latency on that backend, and the lowest wins: GDC
    // at 5 + 50 = 55 beats DSP at 0 + 100. NMU is preferred regardless of score, taken at 7 + 100
    // = 107 although DSP stands at 100. ISP and CPU are still chosen with a mask that names just a
    // DSP core. A negative latency drops that backend and leaves the others in play.
    const std::vector<Case> cases = {
        {"mask 0 least loaded", {{DSP, {30, 10}, 2}}, {DSP}, 100, 0, 0, DSP, 1},
        {"core 0 only", {{DSP, {30, 10}, 2}}, {DSP}, 100, KX_QVX_DSP_CORE_0, 0, DSP, 0},
        {"any core", {{DSP, {30, 10}, 2}}, {DSP}, 100, KX_QVX_DSP_CORE_ANY, 0, DSP, 1},
        {"core not enabled", {{DSP, {30}, 1}}, {DSP}, 100, KX_QVX_DSP_CORE_1, -100001, 0, 0},
        {"lower score wins", {{GDC, {5}, 1}, {DSP, {0, 0}, 2}}, {GDC, DSP}, 100, 0, 0, GDC, 0, 50},
        {"tie to smaller number", {{GDC, {0}, 1}, {DSP, {0, 0}, 2}}, {GDC, DSP}, 100, 0, 0, DSP, 0},
        {"nmu preferred", {{NMU, {500, 7}, 2}, {DSP, {0, 0}, 2}}, {DSP, NMU}, 100, 0, 0, NMU, 1},
        {"isp not masked", {{ISP, {0, 0}, 2}}, {ISP}, 100, KX_QVX_DSP_CORE_0, 0, ISP, 0},
        {"dsp before cpu", {{DSP, {0, 0}, 2}, {CPU, {100000}, 6}}, {DSP, CPU}, 100, 0, 0, DSP, 0},
        {"cpu alone", {{CPU, {100000}, 6}}, {CPU}, 100, KX_QVX_DSP_CORE_0, 0, CPU, 0},
        {"stitch core 0", {{STITCH, {3}, 1}}, {STITCH}, 100, 0, 0, STITCH, 0},
        {"no schedule", {}, {DSP}, 100, 0, -100001, 0, 0},
        {"bad latency", {{DSP, {0, 0}, 2}}, {DSP}, -1, 0, -100001, 0, 0},
        {"bad latency skips only it", {{GDC, {0}, 1}, {DSP, {9, 0}, 2}}, {GDC, DSP}, 100, 0, 0, DSP, 1, -1},
        // A core the schedule does not report is never chosen by overflow.
        {"allowed core beyond loads", {{DSP, {0}, 2}}, {DSP}, 100, KX_QVX_DSP_CORE_1, -100001, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<BaseBackendSchedule>> schedules(kBackendTypeNum);
        std::vector<uint64_t> masks(kBackendTypeNum, 0);
        for (const auto& s : c.schedules) {
            schedules[s.type] = std::make_shared<LoadOnly>(s.loads);
            masks[s.type] = EnabledCoreMask(s.type, s.enabled);
        }
        TestOp op;
        op.backends = c.backends;
        op.latency = c.latency;
        op.gdc_latency = c.gdc;
        BackendCandidates candidates;
        std::vector<uint64_t> latencies;
        CollectCandidates(&op, c.mask, schedules, masks, GetScheduleCoreIndexMap(), candidates, latencies);
        NMUPreferLoadBalance balance;
        // Start values that no row expects, so a successful Select that leaves an output unwritten
        // fails the checks below.
        uint64_t backend = kAll;
        int32_t core = -7;
        EXPECT_EQ(balance.Select(backend, core, candidates, latencies), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(backend, c.backend) << c.name;
            EXPECT_EQ(core, c.core) << c.name;
        }
    }
}

// A core shut out by the task's mask keeps its place with an all-ones entry, so list positions
// still equal core numbers. Core 1 is less loaded at 10, yet becomes kAll. The entries are plain
// loads, 30 and not 130; the latency is kept apart.
TEST(QvxLoadBalance, CandidatesOfMaskedCoresAreAllOnes) {
    std::vector<std::shared_ptr<BaseBackendSchedule>> schedules(kBackendTypeNum);
    std::vector<uint64_t> masks(kBackendTypeNum, 0);
    schedules[DSP] = std::make_shared<LoadOnly>(std::vector<uint64_t>{30, 10});
    masks[DSP] = EnabledCoreMask(DSP, 2);
    TestOp op;
    op.backends = {DSP};
    BackendCandidates candidates;
    std::vector<uint64_t> latencies;
    CollectCandidates(&op, KX_QVX_DSP_CORE_0, schedules, masks, GetScheduleCoreIndexMap(), candidates, latencies);
    EXPECT_EQ(candidates[DSP], (std::vector<uint64_t>{30, kAll}));
    EXPECT_EQ(latencies[DSP], 100u);
    NMUPreferLoadBalance balance;
    uint64_t backend = 0;
    int32_t core = 0;
    EXPECT_EQ(balance.Select(backend, core, BackendCandidates(3), latencies), -100001);
}

// Dispatching reuses the candidate storage of the op before; nothing of
// that op may remain in the next one's candidates.
TEST(QvxLoadBalance, ReusedCandidatesKeepNothingOfTheOpBefore) {
    std::vector<std::shared_ptr<BaseBackendSchedule>> schedules(kBackendTypeNum);
    std::vector<uint64_t> masks(kBackendTypeNum, 0);
    schedules[DSP] = std::make_shared<LoadOnly>(std::vector<uint64_t>{30, 10});
    masks[DSP] = EnabledCoreMask(DSP, 2);
    schedules[GDC] = std::make_shared<LoadOnly>(std::vector<uint64_t>{5});
    masks[GDC] = EnabledCoreMask(GDC, 1);
    TestOp first;
    first.backends = {DSP};
    TestOp second;
    second.backends = {GDC};
    BackendCandidates candidates;
    std::vector<uint64_t> latencies;
    // The DSP op leaves loads and a latency in the shared vectors. The next call must clear them,
    // or Select could send the GDC op to a backend it does not support.
    CollectCandidates(&first, 0, schedules, masks, GetScheduleCoreIndexMap(), candidates, latencies);
    CollectCandidates(&second, 0, schedules, masks, GetScheduleCoreIndexMap(), candidates, latencies);
    BackendCandidates fresh_candidates;
    std::vector<uint64_t> fresh_latencies;
    CollectCandidates(&second, 0, schedules, masks, GetScheduleCoreIndexMap(), fresh_candidates, fresh_latencies);
    EXPECT_EQ(candidates, fresh_candidates);
    EXPECT_EQ(latencies, fresh_latencies);
    EXPECT_TRUE(candidates[DSP].empty());
    EXPECT_EQ(latencies[DSP], 0u);
}

// The old values must be replaced, not appended to, and the length must follow the schedule, two
// entries for LoadOnly. LoadOnly does not override ReadCoreLoad, so that half checks the inherited
// one.
TEST(QvxLoadBalance, CoreLoadReadIntoKeptStorageIsTheCoreLoad) {
    CpuBackendSchedule cpu(0);
    LoadOnly other(std::vector<uint64_t>{4, 2});
    std::vector<uint64_t> loads{7, 8, 9};
    cpu.ReadCoreLoad(loads);
    EXPECT_EQ(loads, cpu.GetCoreLoad());
    other.ReadCoreLoad(loads);
    EXPECT_EQ(loads, other.GetCoreLoad());
}

// The CPU schedule has six threads but a single load entry of 100000. With a load that high, the
// selection table above expects DSP to be taken before CPU.
TEST(QvxTaskSchedule, DefaultProcessHasCpuAndNoNmuOrGpu) {
    TaskSchedule* schedule = TaskSchedule::GetIns();
    auto* cpu = dynamic_cast<CpuBackendSchedule*>(schedule->GetBackendSchedule(CPU));
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->thread_num_, 6u);
    EXPECT_EQ(cpu->GetCoreLoad(), (std::vector<uint64_t>{100000}));
    EXPECT_EQ(schedule->GetBackendSchedule(NMU), nullptr);
    EXPECT_EQ(schedule->GetBackendSchedule(GPU), nullptr);
    EXPECT_EQ(schedule->SupportBackendTrans(CPU), 0u);
    EXPECT_EQ(schedule->SupportBackendTrans(GPU), 0u);
    EXPECT_EQ(schedule->CreateBackendSchedule(CPU), -1);  // started already
}

// Units with a core count get a schedule without a create call from the test, while PYM, whose
// count is not set here, stays null. A further create for GDC is refused because its schedule
// exists already.
TEST(QvxTaskSchedule, EnabledUnitsGetSchedulesAndMasks) {
    Configuration::GetInstance().SetDeviceCoreNum(GDC, 2);
    Configuration::GetInstance().SetDeviceCoreNum(STITCH, 1);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    EXPECT_NE(dynamic_cast<SyncProcessBackendSchedule*>(schedule->GetBackendSchedule(GDC)), nullptr);
    EXPECT_NE(dynamic_cast<SyncProcessBackendSchedule*>(schedule->GetBackendSchedule(STITCH)), nullptr);
    EXPECT_EQ(schedule->GetBackendSchedule(PYM), nullptr);
    EXPECT_EQ(schedule->SupportBackendTrans(GDC), 0xb0000u);
    EXPECT_EQ(schedule->SupportBackendTrans(STITCH), 0x100000u);
    EXPECT_EQ(schedule->CreateBackendSchedule(GDC), -1);
}

// A GDC op restricted to core 1 runs there and counts in that core's load.
TEST(QvxSyncProcessSchedule, CountsOpsPerCore) {
    Configuration::GetInstance().SetDeviceCoreNum(GDC, 2);
    auto* gdc = TaskSchedule::GetIns()->GetBackendSchedule(GDC);
    ASSERT_NE(gdc, nullptr);
    Gate gate;
    std::atomic<int> started{0};
    SegTask task;
    SegTask::Prepare(task);
    std::vector<std::unique_ptr<TestOp>> ops;
    std::vector<QVXOp*> seg;
    for (int i = 0; i < 3; ++i) {
        ops.push_back(std::make_unique<TestOp>());
        ops.back()->Reset();
        ops.back()->backends = {GDC};
        ops.back()->gate = &gate;
        ops.back()->started = &started;
        seg.push_back(ops.back().get());
    }
    task.segments = {seg};
    kxQVXTaskHandle handle = nullptr;
    QVXTask::StashOrSyncRun(&handle, &task, "Gdc");
    kxQVXSchedParam p{};
    p.backend = KX_QVX_GDC_CORE_1;
    ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0);
    // The load is read while the gate is shut, when none of the ops can finish: one running and
    // two waiting count 3 x 100 = 300 on core 1.
    ASSERT_TRUE(qvx_test::WaitFor([&] { return started.load() == 1; }));
    EXPECT_EQ(gdc->GetCoreLoad(), (std::vector<uint64_t>{0, 300}));
    gate.Open();
    // The load must be back to zero once the wait returns, so an op's latency has to come off
    // before the task is reported done.
    EXPECT_EQ(kxQVXWaitTaskDone(handle, 0), 0);
    EXPECT_EQ(gdc->GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
    for (auto& op : ops) EXPECT_EQ(op->running_core_, 1);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// An op that stands for another: the backend it is dispatched to queues
// and runs the op it hands over, or fails the task when it hands none.
class HandingOverOp : public TestOp {
public:
    // The op handed over gets this op's task, so that its completion counts for the task being
    // waited on.
    QVXOp* SelectBackend(BackendType type) override {
        QVXOp::SelectBackend(type);
        if (stand_in != nullptr) stand_in->SetTask(task_);
        return stand_in;
    }
    int Infer() override {
        ++runs;
        return -1;
    }
    QVXOp* stand_in = nullptr;
};

// Submitting succeeds in both rows; a missing op shows up as the result of the wait. The first op
// itself may not run in either row.
TEST(QvxTaskSchedule, TheOpThatSelectBackendHandsOverIsTheOneRun) {
    struct Case {
        const char* name;
        bool hand_over;
        int32_t result;
    } cases[] = {{"HandsOver", true, 0}, {"HandsNone", false, KX_QVX_ERR_TASK_FAILED}};
    for (const Case& c : cases) {
        TestOp member;
        member.Reset();
        member.backends = {CPU};
        HandingOverOp op;
        op.Reset();
        op.backends = {CPU};
        if (c.hand_over) op.stand_in = &member;
        SegTask task;
        SegTask::Prepare(task);
        task.segments = {{&op}};
        kxQVXTaskHandle handle = nullptr;
        QVXTask::StashOrSyncRun(&handle, &task, "HandOver");
        kxQVXSchedParam p{};
        ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0) << c.name;
        EXPECT_EQ(kxQVXWaitTaskDone(handle, 10000), c.result) << c.name;
        EXPECT_EQ(op.runs.load(), 0) << c.name;
        EXPECT_EQ(member.runs.load(), c.hand_over ? 1 : 0) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

// deviceId picks the GPU queue; one outside the GPU cores is refused.
TEST(QvxGpuSchedule, DeviceIdSelectsQueueAndIsChecked) {
    Configuration::GetInstance().SetDeviceCoreNum(GPU, 2);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    ASSERT_EQ(schedule->CreateBackendSchedule(GPU), 0);
    auto* gpu = schedule->GetBackendSchedule(GPU);
    ASSERT_NE(gpu, nullptr);
    // One entry for two cores: the load does not tell the GPUs apart, since deviceId makes that
    // choice.
    EXPECT_EQ(gpu->GetCoreLoad(), (std::vector<uint64_t>{100000}));
    struct Case {
        int32_t device_id;
        int32_t code;
    };
    // With two cores the valid ids are 0 and 1, so 2 is the first one out of range. The submit
    // call accepts a bad id too; the task then fails at the wait and its op does not run.
    for (Case c : std::vector<Case>{{0, 0}, {1, 0}, {2, -100001}, {-1, -100001}, {1 << 30, -100001}}) {
        SegTask task;
        SegTask::Prepare(task);
        TestOp op;
        op.Reset();
        op.backends = {GPU};
        task.segments = {{&op}};
        kxQVXTaskHandle handle = nullptr;
        QVXTask::StashOrSyncRun(&handle, &task, "Gpu");
        kxQVXSchedParam p{};
        p.deviceId = c.device_id;
        ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0);
        EXPECT_EQ(kxQVXWaitTaskDone(handle, 0), c.code) << c.device_id;
        if (c.code == 0) {
            EXPECT_EQ(op.running_core_, c.device_id);
            EXPECT_EQ(op.runs, 1);
        } else {
            EXPECT_EQ(op.runs, 0);
        }
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    }
}

class TestIspContext : public ISPScheduleContext {};

class TestIspOp : public ISPScheduleOp {
public:
    int Infer() override {
        ++runs;
        return 0;
    }
    int64_t CheckBackend(BackendType) override { return 100; }
    std::vector<uint8_t> GetSupportBackends() override { return {ISP}; }
    ISPScheduleContext* GetContext() override { return context; }
    ISPScheduleContext* context = nullptr;
    std::atomic<int> runs{0};
};

// A mask is accepted when its ISP part names the core of the op's context, core 1 here, and not
// core 0 as well. The DSP bit beside it is ignored but cannot replace an ISP bit, and a mask of 0
// is refused, not taken as a free choice.
TEST(QvxIspSchedule, ForwardsToTheContextOfTheMaskedCore) {
    ISPBackendSchedule isp(2);
    EXPECT_EQ(isp.GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
    TestIspContext context;
    context.core_id_ = 1;
    // The context's queue hands each op to the schedule, as a context's
    // scheduler threads do; with no thread that happens on posting.
    context.op_queue_ = std::make_shared<OpQueue>([&isp](QVXOp*& op) { isp.InferOp(op); });
    struct Case {
        uint64_t mask;
        int32_t code;
    };
    for (Case c : std::vector<Case>{{KX_QVX_ISP_CORE_1, 0},
                                    {KX_QVX_ISP_CORE_1 | KX_QVX_DSP_CORE_0, 0},
                                    {KX_QVX_ISP_CORE_0, -100001},
                                    {KX_QVX_ISP_CORE_0 | KX_QVX_ISP_CORE_1, -100001},
                                    {KX_QVX_DSP_CORE_0, -100001},
                                    {0, -100001}}) {
        SegTask task;
        SegTask::Prepare(task);
        // The op skips kxQVXSubmitTask, so the test fills in the mask and the pending count
        // itself. A count of 1 lets this single op finish the task.
        task.sched_param_.backend = c.mask;
        TestIspOp op;
        op.Reset();
        op.context = &context;
        op.SetTask(&task);
        task.pending_op_num_ = 1;
        // The core argument is 0, yet the op must run on core 1, the one in the mask and the
        // context. The queue has no thread, so an accepted op has finished when Submit returns.
        EXPECT_EQ(isp.Submit(&op, 0), c.code) << std::hex << c.mask;
        EXPECT_EQ(op.runs, c.code == 0 ? 1 : 0);
        if (c.code == 0) {
            EXPECT_EQ(op.running_core_, 1);
            EXPECT_EQ(task.status_, done);
        } else {
            EXPECT_EQ(task.error_code_, -100001);
        }
    }
    EXPECT_EQ(IspIndexOfMask(KX_QVX_ISP_CORE_3), 3);
    EXPECT_EQ(IspIndexOfMask(KX_QVX_PYM_CORE_ANY), -1);
}

// Zero is treated differently by type: a CPU schedule is still made for 0 and refused for -1,
// while 0 GPU cores already gives null.
TEST(QvxBackendFactory, CreatesByCoreNumber) {
    EXPECT_EQ(GenCpuBackendFunc(-1), nullptr);
    auto inline_cpu = GenCpuBackendFunc(0);
    ASSERT_NE(inline_cpu, nullptr);
    EXPECT_EQ(GenBackendFunc<GpuBackendSchedule>(0), nullptr);
    EXPECT_NE(GenBackendFunc<SyncProcessBackendSchedule>(1), nullptr);
}

}  // namespace
