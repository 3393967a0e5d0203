// What a host does with each class of the layouts' table that it makes or
// derives from (qvx/utils/host_layouts.def), one function a row, named by
// the row's type. Built against headers of another layout only: each row's
// program calls its function alone (the others' code is left out at its
// link), and the dynamic loader refuses it before any of it runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/fair_request_queue.h"
#include "qvx/relay/file_lock.h"
#include "qvx/relay/pidfd_proc_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/codec_backend_schedule.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/env_init.h"
#include "qvx/schedule/gpu_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/load_balance.h"
#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/schedule/nmu_simple_backend_schedule.h"
#include "qvx/schedule/sync_process_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_special_task.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/lib_symbol_manager.h"
#include "qvx/utils/lifo_condition.h"
#include "qvx/utils/recyclable.h"
#include "qvx/utils/serializer.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"

using namespace vantor::qvx;

namespace {

// The pure functions of the bases, answered as a host's own classes do.
class HostTask : public QVXTask {
public:
    // The full mask leaves no valid backend out, as the host task of task_host.cpp does.
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    // An empty list means there is no next segment, so this task carries no ops. The rows only
    // make it, reset it, compare it or hand over its address.
    std::vector<QVXOp*> GetNextSeg() override { return {}; }
};

// Base is a parameter so that the same three answers serve several op classes of the library.
// QVXOp and QVXASyncCallBackOp can be made from it directly, while the wait and ISP rows derive
// once more to answer the one function still pure.
template <typename Base>
class HostOp : public Base {
public:
    int Infer() override { return 0; }
    int64_t CheckBackend(BackendType) override { return 0; }
    std::vector<uint8_t> GetSupportBackends() override { return {CPU}; }
};

// Serves two rows, BaseBackendSchedule and OpQueue, since making one schedule also makes a queue.
class HostSchedule : public BaseBackendSchedule {
public:
    HostSchedule() : BaseBackendSchedule(1) {
        queue_ = std::make_shared<OpQueue>([](QVXOp*&) {});
        // AddLane gets a bare pointer, while ownership stays with queue_. The queue therefore has
        // to be made before this call.
        AddLane(queue_.get(), 0);
    }
    int32_t Submit(QVXOp*, int32_t) override { return 0; }
    std::vector<uint64_t> GetCoreLoad() override { return {0}; }

private:
    std::shared_ptr<OpQueue> queue_;
};

// A host's own class of a concrete one, made and dropped.
template <typename Base, typename... Args>
void DeriveAndMake(Args... args) {
    // Inheriting the constructors lets one template fit classes with different arguments:
    // DeriveAndMake<DspBackendSchedule>(1u, 1) deduces unsigned and int and passes both to the
    // base's constructor. Base must be neither final nor left with a pure function, or this does
    // not compile.
    class Derived : public Base {
    public:
        using Base::Base;
    };
    // With no arguments this is still a variable, not a function declaration: an empty pack does
    // not change how the line is parsed. DeriveAndMake<QVXReleaseTask>() thus really makes and
    // destroys an object.
    Derived made(args...);
}

// A library function that takes the class, as a host hands it over; kept
// where the loader resolves it as the program starts.
template <typename F>
F Keep(F f) {
    // Volatile obliges the compiler to perform the store and the read, so the function's address
    // stays referenced in the program although nobody calls it.
    static volatile F kept;
    kept = f;
    return kept;
}

}  // namespace

// These functions stand outside the unnamed namespace because row_main.cpp, compiled on its own,
// declares one of them by name and links to it. Each must keep the form void and no arguments, and
// the name UseRow_ followed by the row's type.
void UseRow_Recyclable() {
    class Pooled : public Recyclable {};
    Pooled pooled;
    pooled.Free();
}
void UseRow_Serializer() {
    class Relayed : public Serializer {};
    Relayed relayed;
    relayed.SerializeReq();
}
void UseRow_QVXBaseTask() {
    // Derives from the base task itself, not through HostTask, so Submit, Register and Unregister
    // need answers here.
    class Base : public QVXBaseTask {
    public:
        int32_t Submit() override { return 0; }
        int32_t Register() override { return 0; }
        void Unregister() override {}
    };
    Base task;
    task.Reset();
}
void UseRow_QVXTask() {
    HostTask task;
    task.Reset();
}
void UseRow_QVXSpecialTask() {
    class Job : public QVXSpecialTask {
    public:
        int32_t operator()() override { return 0; }
    };
    Job job;
    job.Infer();
}
void UseRow_QVXReleaseTask() { DeriveAndMake<QVXReleaseTask>(); }
void UseRow_QVXOp() {
    HostOp<QVXOp> op;
    op.Reset();
}
void UseRow_QVXASyncCallBackOp() {
    HostOp<QVXASyncCallBackOp> op;
    op.Reset();
}
void UseRow_QVXASyncWaitOp() {
    // HostOp leaves Wait pure for this base, hence the second level.
    class WaitOp : public HostOp<QVXASyncWaitOp> {
    public:
        int Wait() override { return 0; }
    };
    WaitOp op;
    op.Reset();
}
void UseRow_ISPScheduleOp() {
    class IspOp : public HostOp<ISPScheduleOp> {
    public:
        // Null will do because the op is only made and reset here, never submitted.
        ISPScheduleContext* GetContext() override { return nullptr; }
    };
    IspOp op;
    op.Reset();
}
// No context is made: the row refers to a library function that works with one, and the cast drops
// the pointer Keep returns.
void UseRow_ISPScheduleContext() { (void)Keep(&ISPBackendSchedule::StartContext); }
void UseRow_BaseBackendSchedule() { HostSchedule schedule; }
void UseRow_BaseNmuBackendSchedule() {
    // HostSchedule cannot stand in here, as it derives from BaseBackendSchedule directly and would
    // not use this base's constructor.
    class Nmu : public BaseNmuBackendSchedule {
    public:
        Nmu() : BaseNmuBackendSchedule(1) {}
        int32_t Submit(QVXOp*, int32_t) override { return 0; }
        std::vector<uint64_t> GetCoreLoad() override { return {0}; }
    };
    Nmu schedule;
}
void UseRow_CodecBackendSchedule() { DeriveAndMake<CodecBackendSchedule>(1u); }
void UseRow_CpuBackendSchedule() { DeriveAndMake<CpuBackendSchedule>(1u); }
void UseRow_DspBackendSchedule() { DeriveAndMake<DspBackendSchedule>(1u, 1); }
void UseRow_GpuBackendSchedule() { DeriveAndMake<GpuBackendSchedule>(1u); }
void UseRow_ISPBackendSchedule() { DeriveAndMake<ISPBackendSchedule>(1u); }
void UseRow_NmuBackendScheduleWithLoadBalance() { DeriveAndMake<NmuBackendScheduleWithLoadBalance>(1u); }
void UseRow_NmuBackendScheduleSimpleProcess() { DeriveAndMake<NmuBackendScheduleSimpleProcess>(1u); }
void UseRow_SyncProcessBackendSchedule() { DeriveAndMake<SyncProcessBackendSchedule>(1u); }
void UseRow_RunningTaskResource() { DeriveAndMake<RunningTaskResource>(size_t{1}); }
void UseRow_BaseLoadBalance() {
    class Balance : public BaseLoadBalance {
    public:
        // Leaves both reference arguments as they came and reports 0.
        int32_t Select(uint64_t&, int32_t&, const BackendCandidates&, const std::vector<uint64_t>&) override {
            return 0;
        }
    };
    // The assignment shares ownership with the singleton, so the object outlives this function,
    // and the balance held there before loses that owner.
    TaskSchedule::GetIns()->load_balance_ = std::make_shared<Balance>();
}
void UseRow_NMUPreferLoadBalance() {
    class Balance : public NMUPreferLoadBalance {};
    TaskSchedule::GetIns()->load_balance_ = std::make_shared<Balance>();
}
void UseRow_UniqueIdAssignInProcess() {
    class Ids : public UniqueIdAssignInProcess {};
    Ids ids;
    ids.Assign();
}
void UseRow_UniqueIdAssignCrossProcess() { DeriveAndMake<UniqueIdAssignCrossProcess>(); }
void UseRow_LibSymbolManager() {
    class Symbols : public LibSymbolManager {};
    Symbols symbols;
    // The name is one that the test drivers nmu_symbols_all.c and nmu_symbols_lock_only.c export.
    // The result is dropped, so the row does not depend on its being found.
    symbols.GetSymbol("kx_nmu_core_lock");
}
// HostSchedule's constructor makes the OpQueue with an empty handler, and its destructor drops the
// schedule's share of it.
void UseRow_OpQueue() { HostSchedule schedule; }
void UseRow_FileLock() {
    FileLock lock("/nonexistent/host_layout.lock");
    // The result is dropped, so the row does not depend on getting the lock.
    lock.TryLock();
}
void UseRow_ClientMessageQueues() { ClientMessageQueues queues; }
void UseRow_ServerMessageQueues() { ServerMessageQueues queues; }
void UseRow_AdaptiveSpin() {
    AdaptiveSpin spin;
    spin.ShouldLook();
}
void UseRow_LifoCondition() {
    LifoCondition condition;
    condition.notify_one();
}
void UseRow_Thread() { Thread thread("host", 0, 0, {}, [] {}); }
void UseRow_FairRequestQueue() {
    FairRequestQueue queue(1, 1, 1);
    FairRequest request;
    queue.Pop(request);
}
void UseRow_PidfdProcManager() {
    PidfdProcManager manager(10);
    manager.CheckProcess(1);
}
void UseRow_FakePidfdFileManager() { FakePidfdFileManager manager(1); }
void UseRow_CallbackWait() {
    HostTask task;
    // The task is declared first so that it is destroyed last: the wait is given its address and
    // must not outlive it. The ReleaseWatch row keeps the same order.
    CallbackWait wait(&task);
}
void UseRow_ReleaseWatch() {
    HostTask task;
    ReleaseWatch watch(&task);
}
void UseRow_EnvInit() { EnvInit init; }
void UseRow_QVXTaskGenFuncRegistry() {
    // The cast gives the lambda the return type QVXBaseTask*; a plain nullptr would make it
    // std::nullptr_t. This generator makes no task.
    QVXTaskGenFuncRegistry registry(1000, [] { return static_cast<QVXBaseTask*>(nullptr); }, "HostTask");
}
void UseRow_Timer() { Timer timer("host"); }
// The temporary lives to the end of the full expression, so Get still runs on a live object.
void UseRow_QvxTaskInfo() { QvxTaskInfo("{}").Get(); }
void UseRow_QvxTraceScope() { QvxTraceScope scope("host", 1); }
void UseRow_TimeUtil() { TimeUtil::CurrentNano(); }
void UseRow_PriorTaskCmp() {
    HostTask a, b;
    PriorTaskCmp{}(&a, &b);
}
void UseRow_OpPriorCmp() {
    HostOp<QVXOp> a, b;
    OpPriorCmp{}(&a, &b);
}
void UseRow_NmuMsgPriorCmp() { NmuMsgPriorCmp{}(NMUMessage{}, NMUMessage{}); }
// Pop takes a FairRequest, so naming it is enough for this row, where the FairRequestQueue row
// calls it on a real queue.
void UseRow_FairRequest() { (void)Keep(&FairRequestQueue::Pop); }
// Same body as the NmuMsgPriorCmp row: one call uses both the comparator and two messages the host
// makes.
void UseRow_NMUMessage() { NmuMsgPriorCmp{}(NMUMessage{}, NMUMessage{}); }
// The class of the row's name is not spelled out: the inner braces give one key with its value.
void UseRow_QvxTraceArg() { QvxTraceInstant("host", 1, nullptr, QvxFlow::none, {{"key", "value"}}); }
