// JSON trace lines of ops (trace level on for "QVXT"), read from a child
// process's log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/trace_manager.h"
#include "test_ops.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

// Has a type name of its own, so its lines can be told from those of a plain TestOp.
class PreprocessFails : public TestOp {
public:
    int Preprocess() override { return -300003; }
    const char* GetType() override { return "PreOp"; }
};

// Runs in the child: a cancelled op and an op whose Preprocess fails.
TEST(QvxOpTraceChild, EmitLines) {
    // In an ordinary run of the test binary the variable is unset and this test is skipped;
    // LinesOfEachTracePoint sets it.
    if (std::getenv("QVX_OP_TRACE_CHILD") == nullptr) GTEST_SKIP();
    ASSERT_EQ(QVXTraceManager::GetInstance()->trace_type_, json);
    SegTask task;
    SegTask::Prepare(task);
    TestOp cancelled;
    cancelled.Reset();
    cancelled.SetTask(&task);
    cancelled.Cancel();
    cancelled();
    // The only Fni in the child, so the finish line checked by the parent comes from this op, with
    // core -1 because it never got one.
    cancelled.Fni();
    PreprocessFails failing;
    failing.Reset();
    failing.SetTask(&task);
    failing();
    TestOp fine;
    fine.Reset();
    fine.SetTask(&task);
    // Set by hand, so that the trace shows a core other than the default -1.
    fine.running_core_ = 3;
    fine();
}

TEST(QvxOpTrace, LinesOfEachTracePoint) {
    // Runs this same binary again with only the child test selected, which gives the trace
    // settings a fresh process to be read in.
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=QvxOpTraceChild.EmitLines"},
                                       {{"QVX_OP_TRACE_CHILD", "1"}, {"KX_QVX_TRACE_LOG_LEVEL", "0"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& out = result.output;
    auto has = [&out](const std::string& what) { return out.find(what) != std::string::npos; };
    EXPECT_TRUE(has("{\"name\":\"OpInfer\",\"ph\":\"B\",\"ts\":")) << out;
    EXPECT_TRUE(has(",\"desc\":\"QVXTask\",\"op_type\":\"TestOp\"}}"));
    EXPECT_TRUE(has(",\"desc\":\"QVXTask\",\"msg\":\"invalid status\"}}"));
    EXPECT_TRUE(has(",\"desc\":\"QVXTask\",\"msg\":\"preprocess failed\"}}"));
    EXPECT_TRUE(has("{\"name\":\"OpFnish\",\"ph\":\"I\""));
    EXPECT_TRUE(has(",\"desc\":\"QVXTask\",\"core\":-1,\"op_type\":\"TestOp\"}}"));
    EXPECT_TRUE(has(",\"desc\":\"QVXTask\",\"core\":3}}"));
    // Three ops are called: one refused, one failing in Preprocess, one successful. Each must
    // write both a begin and an end, so an early return may not leave an open event.
    EXPECT_EQ(qvx_test::CountOccurrences(out, "\"name\":\"OpInfer\",\"ph\":\"B\""), 3);
    EXPECT_EQ(qvx_test::CountOccurrences(out, "\"name\":\"OpInfer\",\"ph\":\"E\""), 3);
}

}  // namespace
