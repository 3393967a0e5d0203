// The completion trace of DSP ops: one "OpFnish" line per finished op in
// JSON trace mode, read from a child process's log; nothing otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "qvx/utils/trace_manager.h"
#include "test_util.h"
#include "dspop/dsp_op_table.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;

// Runs in the child: one op of a vision task, one without a task.
TEST(DspOpTraceChild, EmitLines) {
    if (std::getenv("VP_TRACE_CHILD") == nullptr) GTEST_SKIP();
    dsp_test::ConfigureDspCores();
    vp::VPTask task;
    task.Reset();
    task.sched_param_.priority = 4;
    VPResizeDspOp resize;
    resize.Reset();
    task.AddOp(&resize, true);
    resize.SetTask(&task);
    resize.running_core_ = 1;
    resize.TraceStart();
    resize.TraceEnd();
    VPFlipDspOp flip;
    flip.Reset();
    flip.TraceEnd();
}

std::string RunChild(bool json_trace) {
    std::vector<std::pair<std::string, std::string>> env{{"VP_TRACE_CHILD", "1"}};
    if (json_trace) env.emplace_back("KX_QVX_TRACE_LOG_LEVEL", "0");
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=DspOpTraceChild.EmitLines"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

TEST(DspOpTrace, AFinishedOpWritesOneInstantWithItsTaskCoreTypeAndProcess) {
    const std::string out = RunChild(true);
    const std::string pid = "[0-9]+";
    // The task's own members sit inside "args", after the thread id.
    const std::regex with_task("\\{\"name\":\"OpFnish\",\"ph\":\"I\",\"ts\":[0-9]+,\"pid\":" + pid +
                               ",\"tid\":[0-9]+,\"args\":\\{\"thid\":[0-9]+,[^{}]*\"desc\":\"VPTask\"[^{}]*,"
                               "\"core\":1,\"op_type\":\"VPResizeDspOp\",\"pid\":" + pid + "\\}\\}");
    EXPECT_TRUE(std::regex_search(out, with_task)) << out;
    const std::regex without_task("\"args\":\\{\"thid\":[0-9]+,\"core\":-1,\"op_type\":\"VPFlipDspOp\",\"pid\":" + pid +
                                  "\\}\\}");
    EXPECT_TRUE(std::regex_search(out, without_task)) << out;
    EXPECT_EQ(qvx_test::CountOccurrences(out, "\"name\":\"OpFnish\""), 2);
    // A DSP op writes no start event.
    EXPECT_EQ(qvx_test::CountOccurrences(out, "\"name\":\"OpInfer\""), 0);
}

TEST(DspOpTrace, NothingIsWrittenWithTracingOff) {
    EXPECT_EQ(qvx_test::CountOccurrences(RunChild(false), "OpFnish"), 0);
}

}  // namespace
