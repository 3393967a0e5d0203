// An asynchronous callback op built against other headers than the
// library's (its layout stamp another's, or none) is refused by each
// backend schedule that would run it, before any member of it is written;
// one of this layout is taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "backend_test_ops.h"
#include "kx_qvx.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/schedule/nmu_simple_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"

namespace {

using namespace backend_test;

constexpr uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aULL;

// The stamp its program's constructor left, as one built against other
// headers leaves it.
class StampedOp : public CallBackTestOp {
public:
    StampedOp(uint32_t stamp, StartLog* log, BackendType backend) : CallBackTestOp(log, backend) {
        layout_stamp_ = stamp;
    }
    uint64_t own_member = kUntouched;
};

struct Stamp {
    const char* what;
    uint32_t stamp;
    bool taken;
};

const Stamp kStamps[] = {
    {"this header's", QVXASyncCallBackOp::LayoutStamp(sizeof(QVXASyncCallBackOp)), true},
    {"none (headers before the stamp)", 0, false},
    {"a layout 8 bytes shorter", QVXASyncCallBackOp::LayoutStamp(sizeof(QVXASyncCallBackOp) - 8), false},
    {"another version of this size",
     QVXASyncCallBackOp::LayoutStamp(sizeof(QVXASyncCallBackOp)) ^ (uint32_t{1} << 16), false},
};

struct Schedule {
    const char* what;
    BackendType backend;
    // Submits op to a schedule made for the row, completes it when it was
    // taken, and gives the submission's code.
    std::function<int32_t(QVXOp& op, StartLog& log, bool complete)> submit;
};

int32_t Completed(int32_t code, QVXOp& op, StartLog& log, bool complete) {
    if (code == 0 && complete && log.WaitFor(&op)) static_cast<CallBackTestOp&>(op).Complete();
    return code;
}

const Schedule kSchedules[] = {
    {"the simple NMU schedule", NMU,
     [](QVXOp& op, StartLog& log, bool complete) {
         NmuBackendScheduleSimpleProcess schedule(1);
         return Completed(schedule.Submit(&op, 0), op, log, complete);
     }},
    {"the load-balancing NMU schedule", NMU,
     [](QVXOp& op, StartLog& log, bool complete) {
         Configuration::GetInstance().SetDeviceCoreNum(NMU, 1);
         TaskSchedule* scheduler = TaskSchedule::GetIns();
         if (scheduler->GetBackendSchedule(NMU) == nullptr && scheduler->CreateBackendSchedule(NMU) != 0) return -1;
         auto* schedule = dynamic_cast<NmuBackendScheduleWithLoadBalance*>(scheduler->GetBackendSchedule(NMU));
         if (schedule == nullptr) return -1;
         return Completed(schedule->Submit(&op, 0), op, log, complete);
     }},
    {"the DSP schedule", DSP,
     [](QVXOp& op, StartLog& log, bool complete) {
         DspBackendSchedule schedule(1);
         return Completed(schedule.Submit(&op, 0), op, log, complete);
     }},
};

TEST(AsyncOpLayout, EachScheduleRefusesAnOpOfAnotherLayoutAndTakesOneOfItsOwn) {
    for (const Schedule& schedule : kSchedules) {
        for (const Stamp& stamp : kStamps) {
            SCOPED_TRACE(std::string(schedule.what) + ", stamp " + stamp.what);
            StartLog log;
            OpInTask<StampedOp> item(0, 0, 0, 1, stamp.stamp, &log, schedule.backend);
            item.op.SelectBackend(schedule.backend);
            const int32_t code = schedule.submit(item.op, log, stamp.taken);
            if (stamp.taken) {
                EXPECT_EQ(code, 0);
                EXPECT_TRUE(item.task.WaitDone());
                EXPECT_EQ(item.task.DoneCode(), 0);
            } else {
                EXPECT_EQ(code, KX_QVX_ERR_INVALID_ARGUMENT);
                EXPECT_FALSE(log.Has(&item.op));
                EXPECT_EQ(item.op.status_.load(), QVXOp::idle);
                EXPECT_FALSE(item.task.IsDone());
            }
            // What lies past the base as another layout has it is never written.
            EXPECT_EQ(item.op.own_member, kUntouched);
        }
    }
}

}  // namespace
