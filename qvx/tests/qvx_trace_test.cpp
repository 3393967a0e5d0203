/*
 * Checks the JSON trace lines, the flow ids, the clocks and the end of tracing. The line tests
 * call QvxTraceInfo directly and compare its text with one built by Head. The tests of the log run
 * the probe program as a child process and search its output, so the trace setting in the child's
 * environment does not touch this process.
 */
#include <gtest/gtest.h>

#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::CountOccurrences;

namespace {

// Gives the expected line up to and including thid and leaves both "args" and the outer object
// open: the caller adds further members and then "}}". The tid is the caller's number, whereas
// thid is the real id of the calling thread, so Head must run on the thread that makes the line.
std::string Head(uint64_t tid, uint64_t ts, const char* name, const char* ph) {
    return std::string("{\"name\":\"") + name + "\",\"ph\":\"" + ph + "\",\"ts\":" + std::to_string(ts) +
           ",\"pid\":" + std::to_string(GetPid()) + ",\"tid\":" + std::to_string(tid) +
           ",\"args\":{\"thid\":" + std::to_string(GetTid());
}

struct LineCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string args;
    std::string members;  // what follows "thid" inside "args"
};

class QvxTraceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(QvxTraceLine, ArgsMembersJoinThid) {
    const LineCase& c = GetParam();
    EXPECT_EQ(QvxTraceInfo(7, 123, "kxQVXSubmitTask", c.args, "B"),
              Head(7, 123, "kxQVXSubmitTask", "B") + c.members + "}}");
}

// Args of two characters or fewer add nothing, be they "{}", "ab" or empty. Longer ones lose their
// outer braces and follow thid after a comma: {"priority":3} would become ,"priority":3.
INSTANTIATE_TEST_SUITE_P(QvxArgs, QvxTraceLine,
                         ::testing::Values(LineCase{"EmptyObject", "{}", ""}, LineCase{"TwoChars", "ab", ""},
                                           LineCase{"Empty", "", ""},
                                           LineCase{"Members", "{\"priority\":3,\"desc\":\"QVXTask\"}",
                                                    ",\"priority\":3,\"desc\":\"QVXTask\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs come after the members taken from args, in the order given. Numbers of either sign stay
// bare and text gets quotes.
TEST(QvxTraceLinePairs, IntegersBareTextsQuoted) {
    std::string line = QvxTraceInfo(9, 5, "kxQVXReleaseTask", "{\"desc\":\"T\"}", "B",
                                    {{"err_code", int32_t{-200002}}, {"clock_id", uint64_t{5}}, {"op", "dsp"}});
    EXPECT_EQ(line, Head(9, 5, "kxQVXReleaseTask", "B") +
                        ",\"desc\":\"T\",\"err_code\":-200002,\"clock_id\":5,\"op\":\"dsp\"}}");
}

TEST(QvxTraceLineEscaping, OrdinaryNamesUnchangedOthersEscaped) {
    EXPECT_EQ(JsonEscape("QVXTask::Wait"), "QVXTask::Wait");
    EXPECT_EQ(JsonEscape("a\"b\\c\nd\x01"), "a\\\"b\\\\c\\nd\\u0001");
    // The name and both halves of a pair go through the escaping, so a quote or backslash in them
    // cannot break the line's JSON.
    std::string line = QvxTraceInfo(1, 2, "we\"ird", "{}", "I", {{"k\"", "v\\"}});
    EXPECT_NE(line.find("\"name\":\"we\\\"ird\""), std::string::npos) << line;
    EXPECT_NE(line.find(",\"k\\\"\":\"v\\\\\"}}"), std::string::npos) << line;
}

// The flow id is the task id XORed with track_id_. With 0 it is the id itself, so 42 stays 42;
// with a nonzero value distinct ids still give distinct flow ids. Calling SetTrackId(false) again
// must keep the value, or a task's flow id would change midway.
TEST(QvxTrackId, RelayGivesZeroOtherwiseProcessUuid) {
    QVXTraceManager* m = QVXTraceManager::GetInstance();
    m->SetTrackId(true);
    EXPECT_EQ(m->track_id_, 0u);
    EXPECT_EQ(QvxFlowId(42), 42u);
    m->SetTrackId(false);
    uint64_t first = m->track_id_;
    m->SetTrackId(false);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(m->track_id_, first);
    EXPECT_EQ(QvxFlowId(42), 42u ^ first);
}

// The callback has run by the time TraceShutdown returns, so a plain int is enough to count it. A
// null callback is accepted and does nothing.
TEST(QvxTraceShutdownNoPerfetto, RunsCallbackAtOnce) {
    int runs = 0;
    TraceShutdown([&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    TraceShutdown(nullptr);
    EXPECT_EQ(runs, 1);
}

TEST(QvxClocks, MicrosecondsFollowNanoseconds) {
    uint64_t ts1 = TimeUtil::CurrentTs();
    uint64_t ns = TimeUtil::CurrentNano();
    uint64_t ts2 = TimeUtil::CurrentTs();
    // Both readings must come from one clock for this to hold. Equality is allowed because the
    // calls may fall within the same microsecond.
    EXPECT_LE(ts1, ns / 1000);
    EXPECT_LE(ns / 1000, ts2);
    EXPECT_EQ(GetTid(), GetTid());
}

TEST(QvxJsonTraceMode, EventsAndThreadLinesReachTheLog) {
    auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"trace"}, {{"KX_QVX_TRACE_LOG_LEVEL", "0"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& out = result.output;
    EXPECT_NE(out.find("trace_type=1"), std::string::npos) << out;
    // One line per thread; the unnamed thread goes by the process name.
    EXPECT_EQ(CountOccurrences(out, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":"), 2) << out;
    EXPECT_NE(out.find("\"args\":{\"name\":\"qvx_probe\"}}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\":\"ProbeEvent3\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"args\":{\"name\":\"probe-worker\"}}"), std::string::npos) << out;
    size_t thread_line = out.find("probe-worker");
    // The closing quote after the name keeps ProbeEvent2 and ProbeEvent3 from matching.
    size_t event = out.find("{\"name\":\"ProbeEvent\",\"ph\":\"I\",\"ts\":");
    ASSERT_NE(event, std::string::npos) << out;
    // A thread's name has to be logged before its events. Were the name missing, find would give
    // npos, the largest value, and this would fail too.
    EXPECT_LT(thread_line, event);
    // Searching from the event's position skips any description logged before it.
    EXPECT_NE(out.find(",\"desc\":\"QVXBaseTask\"}}", event), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\":\"ProbeEvent2\""), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\":\"ProbeScope\",\"ph\":\"E\""), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\":\"ProbeScopeCopy\",\"ph\":\"E\""), std::string::npos) << out;
}

TEST(QvxJsonTraceMode, NothingWhenTraceIsOff) {
    auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"trace"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // As a prefix this also rules out ProbeEvent2 and ProbeEvent3.
    EXPECT_EQ(result.output.find("ProbeEvent"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("thread_name"), std::string::npos) << result.output;
}

TEST(QvxTraceShutdownProcess, ImmediateOutsidePerfetto) {
    auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"trace-shutdown"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The order of the two texts shows that the callback ran before TraceShutdown returned.
    EXPECT_LT(result.output.find("callback ran"), result.output.find("after TraceShutdown")) << result.output;
}

}  // namespace
