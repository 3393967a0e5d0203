// Every internal failure is logged at error level under its module's target.
#include <gtest/gtest.h>

#include <functional>

#include "model_fixture.h"
#include "spu_task_info.h"

namespace kxrt4_model {
namespace {

using namespace testing;

// Each case pairs a target and message with a callback that triggers one failure. The callbacks
// also check the failing call's own result, so the error return and the log line are tested
// together.
TEST(ErrorLogTest, FailuresAreLoggedUnderTheirTargets) {
    EnsureTestMarch();
    struct Case {
        const char* target;
        const char* message;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"kxrt4_graph::types", "Expect dims of 4, but 3",
         [] {
             // The type has four dims and the new list has three, which gives the 4 and the 3 in
             // the expected message. SetDims returns true when it fails.
             Type t = *MakeTensorType({KXRT4_TYPE_TAG_F32, {1, 2, 3, 4}});
             const int64_t dims[] = {1, 2, 3};
             EXPECT_TRUE(t.SetDims(dims, 3));
         }},
        {"kxrt4_graph::value", "Different buffer already set in value builder",
         [] {
             auto ms = MakeMemspace("m", 64, MemspaceUsage::GraphInput);
             auto v = MakeTensorVariable("v", {KXRT4_TYPE_TAG_UI8, {64}}, ms);
             ValueBuilder b(*v);
             // Setting the first buffer succeeds and returns false. The second has another
             // address, 0x2000 against 0x1000, so it is refused and SetBuffer returns true.
             kxrt4_model::Buffer first(0x1000, 64, {}), second(0x2000, 64, {});
             EXPECT_FALSE(b.SetBuffer(first));
             EXPECT_TRUE(b.SetBuffer(second));
         }},
        {"kxrt4_graph::value", "Buffer not set for value that requires it",
         [] {
             auto v = MakeTensorVariable("v", {KXRT4_TYPE_TAG_UI8, {64}}, MakeMemspace("m", 64, MemspaceUsage::GraphInput));
             // Into is called with no buffer ever set, so no value comes back.
             EXPECT_FALSE(ValueBuilder::Into(std::make_unique<ValueBuilder>(*v)).value);
         }},
        {"kxrt4_graph::node", "Only have one check point",
         [] {
             Node::Record r = NodeRecordOf(NodeSpec{});
             // Only the begin check point is filled in on an otherwise default record, and Make
             // then returns no node.
             r.begin_check_point = CheckPoint{MakeMemspace("cp", 64, MemspaceUsage::Temporary), 0, 1};
             EXPECT_FALSE(Node::Make(std::move(r)).node);
         }},
        {"kxrt4_graph::node", "This node has no hardware perf memspace",
         [] { EXPECT_EQ(MakeNode(NodeSpec{})->HardwarePerfMemspace(1).slot, nullptr); }},
        {"kxrt4_graph::spu", "Unsupported SyncPointType in com task conversion, expected Wait/Notify",
         [] { EXPECT_FALSE(ToSyncPointType(3).value); }},
        {"kxrt4_graph::variable", "Only resizer input variable can have resizer dest dims",
         [] {
             auto v = MakeTensorVariable("v", {KXRT4_TYPE_TAG_UI8, {1}});
             Kxrt4Array dims{};
             EXPECT_EQ(kxrt4VariableGetResizerDestDims(SlotHandle(v), &dims), -3);
         }},
        {"kxrt4_graph::variable", "tuple variable should have children",
         [] {
             Variable::Record r;
             r.name = "t";
             r.type = Arc<Type>::Make(Type::Tuple(0));
             EXPECT_FALSE(Variable::Make(r).variable);
         }},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a line logged by an earlier case from satisfying a
        // later one.
        LogCapture log;
        c.fail();
        const std::string line = log.Line(c.target, c.message);
        // Looking for the level and target as one string ties them together. If no line matched,
        // line is empty and the check fails, and the last captured line is printed instead.
        EXPECT_NE(line.find(" ERROR " + std::string(c.target)), std::string::npos)
            << c.target << ": " << c.message << "\n" << (line.empty() ? log.Lines().back() : line);
    }
}

}  // namespace
}  // namespace kxrt4_model
