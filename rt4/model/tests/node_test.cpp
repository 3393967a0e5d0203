/*
 * Checks nodes built from a spec or a raw record: how they classify and index their variables,
 * what they report about cores, latency and cache actions, and how they relate to checkpoints,
 * ancestors and the parent graph. A spec is turned into a node by MakeNode. Where a test needs a
 * field it sets on the record, it takes NodeRecordOf, edits the result and passes it to
 * Node::Make, which returns a node or an error. The nodes are then read mainly through C getters
 * on slot handles.
 */
#include "node.h"

#include <gtest/gtest.h>

#include "graph.h"
#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

Kxrt4ObjectHandle H(const Arc<Node>& n) { return SlotHandle(n); }
Kxrt4ObjectHandle H(const Arc<Variable>& v) { return SlotHandle(v); }

// Folds status and usage into one number so that a table can expect either. A failure is scaled by
// 100, so status -3 becomes -300 and cannot be mistaken for a usage. The start value -7 would show
// up if a call succeeded without writing.
int32_t UsageOf(const Arc<Node>& n, const Arc<Variable>& v) {
    int32_t usage = -7;
    Kxrt4Status s = kxrt4NodeGetVariableUsage(H(n), H(v), &usage);
    return s == 0 ? usage : s * 100;
}

// The usage comes from both the memspace and the variable's role in this node. A variable in a
// node cache gives 6 and one in a constant memspace 3. Otherwise an output gives 2, an input 1,
// and a mere parameter 4, also when it has no memspace. An intermediate memspace does not change
// this: inter_in gives 1 and inter_other 4.
TEST(NodeTest, VariableUsageRules) {
    auto node_cache = MakeMemspace("cache", 64, MemspaceUsage::NodeCache);
    auto intermediate = MakeMemspace("inter", 64, MemspaceUsage::Intermediate);
    auto internal = MakeMemspace("internal", 64, MemspaceUsage::Internal);
    auto graph_out = MakeMemspace("gout", 64, MemspaceUsage::GraphOutput);
    auto temporary = MakeMemspace("tmp", 64, MemspaceUsage::Temporary);
    auto constant = MakeConstantMemspace("const", 0x1000, 64);
    const TensorSpec t{KXRT4_TYPE_TAG_F32, {4}};
    auto in_cache = MakeTensorVariable("cache_var", t, node_cache);
    auto inter_input = MakeTensorVariable("inter_in", t, intermediate);
    auto inter_output = MakeTensorVariable("inter_out", t, internal);
    auto inter_other = MakeTensorVariable("inter_other", t, intermediate);
    auto no_memspace = MakeTensorVariable("loose", t);
    auto out_var = MakeTensorVariable("out", t, graph_out);
    auto tmp_var = MakeTensorVariable("tmp", t, temporary);
    auto weights = MakeTensorVariable("w", t, constant);
    auto input_only = MakeTensorVariable("input_only", t, temporary);
    auto both = MakeTensorVariable("both", t, temporary);
    // Put in none of the lists below, so the node does not know it and the query fails with -3.
    auto unused = MakeTensorVariable("unused", t);

    NodeSpec spec;
    // input_only and both are missing from the parameters, so they are found through the inputs
    // and outputs. both stands in each of these two lists, and its expected 2 shows that the
    // output role wins.
    spec.inputs = {inter_input, input_only, both};
    spec.outputs = {inter_output, out_var, both};
    spec.parameters = std::vector<Arc<Variable>>{in_cache, inter_input, inter_output, inter_other,
                                                 no_memspace, out_var, tmp_var, weights};
    auto node = MakeNode(spec);
    struct Case {
        Arc<Variable> variable;
        int32_t expected;
    };
    const Case cases[] = {
        {in_cache, 6}, {inter_input, 1}, {inter_output, 2}, {inter_other, 4}, {no_memspace, 4},
        {out_var, 2},  {tmp_var, 4},     {weights, 3},      {input_only, 1},  {both, 2},
        {unused, -300},
    };
    for (const Case& c : cases) EXPECT_EQ(UsageOf(node, c.variable), c.expected) << c.variable->name;
}

// Parameters keep their repeats, while variables and memspaces are listed once. For b, a, b there
// are three parameters but two variables, numbered by first appearance: b is 0 and a is 1. The
// memspace they share counts once.
TEST(NodeTest, RepeatedParameterVariables) {
    auto ms = MakeMemspace("m", 64, MemspaceUsage::Temporary);
    auto a = MakeTensorVariable("a", {KXRT4_TYPE_TAG_F32, {4}}, ms);
    auto b = MakeTensorVariable("b", {KXRT4_TYPE_TAG_F32, {4}}, ms, 16);
    NodeSpec spec;
    spec.parameters = std::vector<Arc<Variable>>{b, a, b};
    auto node = MakeNode(spec);
    uint64_t n = 0;
    EXPECT_EQ(kxrt4NodeGetNumVariables(H(node), &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(kxrt4NodeGetNumParameterVariables(H(node), &n), 0);
    EXPECT_EQ(n, 3u);
    Kxrt4ObjectHandle v{};
    ASSERT_EQ(kxrt4NodeGetParameterVariable(H(node), 2, &v), 0);
    EXPECT_EQ(v.object, reinterpret_cast<uint64_t>(b.get()));
    // Index 3 is one past the last parameter. The handle still holds b from the call before, so
    // the zero shows that it was cleared.
    EXPECT_EQ(kxrt4NodeGetParameterVariable(H(node), 3, &v), -3);
    EXPECT_EQ(v.object, 0u);
    EXPECT_EQ(node->VariableIndex(*b), 0u);
    EXPECT_EQ(node->VariableIndex(*a), 1u);
    EXPECT_EQ(kxrt4NodeGetNumMemspaces(H(node), &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(node->MemspaceIndex(*ms), 0u);
}

// A CPU node has no core count and no perf memspaces, and asking for the count gives -5 with 0
// written.
TEST(NodeTest, CoresLatencyAndCategory) {
    NodeSpec cpu;
    cpu.category = DeviceCategory::Cpu;
    auto cpu_node = MakeNode(cpu);
    uint64_t cores = 9;
    EXPECT_EQ(kxrt4NodeGetNumCores(H(cpu_node), &cores), -5);
    EXPECT_EQ(cores, 0u);
    int32_t category = 0;
    EXPECT_EQ(kxrt4NodeGetDeviceCategory(H(cpu_node), &category), 0);
    EXPECT_EQ(category, 2);
    EXPECT_TRUE(cpu_node->hardware_perf_memspaces.empty());

    NodeSpec nmu;
    // A core count of 0 is reported as 1 for this node.
    nmu.num_cores = 0;
    Node::Record record = NodeRecordOf(nmu);
    // One second and 2500 nanoseconds make 1000000 + 2.5 microseconds. The getter drops the
    // fraction, hence 1000002.
    record.estimated_latency = Duration{1, 2500};
    auto nmu_node = Node::Make(std::move(record)).node;
    EXPECT_EQ(kxrt4NodeGetNumCores(H(nmu_node), &cores), 0);
    EXPECT_EQ(cores, 1u);
    uint64_t micros = 0;
    EXPECT_EQ(kxrt4NodeGetEstimatedLatencyMicros(H(nmu_node), &micros), 0);
    EXPECT_EQ(micros, 1000002u);
    // No latency was set on this node, which is told apart from a latency of zero by the status
    // -5.
    EXPECT_EQ(kxrt4NodeGetEstimatedLatencyMicros(H(cpu_node), &micros), -5);
    EXPECT_EQ(micros, 0u);
    int32_t tag = 5;
    // The pseudo tag call succeeds with 0 even for an empty handle, unlike the other getters
    // tested here, which give -2 for one.
    EXPECT_EQ(kxrt4NodeGetPseudoTag(Kxrt4ObjectHandle{0, 0}, &tag), 0);
    EXPECT_EQ(tag, 0);
}

// There is one perf memspace per core, in core order, so the index matches the number in the name.
// The call without an index returns the first of them.
TEST(NodeTest, HardwarePerfMemspacesOfAnNmuNode) {
    NodeSpec spec;
    spec.num_cores = 2;
    auto node = MakeNode(spec);
    ASSERT_EQ(node->hardware_perf_memspaces.size(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        Kxrt4ObjectHandle m{};
        ASSERT_EQ(KXRT4_NODE_IAPI.hardware_perf_memspace_by_index(H(node), i, &m), 0);
        EXPECT_EQ(m.owner & 7, 5u);
        const char* name = nullptr;
        EXPECT_EQ(kxrt4MemspaceGetName(m, &name), 0);
        EXPECT_EQ(std::string(name), "hardware_perf_core_" + std::to_string(i));
    }
    Kxrt4ObjectHandle m{3, 3};
    // An index past the last core gives -5 here, not the -3 that a bad parameter index gives.
    EXPECT_EQ(KXRT4_NODE_IAPI.hardware_perf_memspace_by_index(H(node), 2, &m), -5);
    EXPECT_EQ(m.object, 0u);
    ASSERT_EQ(KXRT4_NODE_IAPI.hardware_perf_memspace(H(node), &m), 0);
    EXPECT_EQ(m.object, reinterpret_cast<uint64_t>(node->hardware_perf_memspaces[0].get()));
}

// Actions before and after the node are kept in separate lists, so a variable may be found in one
// and not in the other.
TEST(NodeTest, CacheActionsByVariable) {
    auto ms = MakeMemspace("m", 64, MemspaceUsage::Temporary);
    auto a = MakeTensorVariable("a", {KXRT4_TYPE_TAG_F32, {4}}, ms);
    auto b = MakeTensorVariable("b", {KXRT4_TYPE_TAG_F32, {4}}, ms);
    NodeSpec spec;
    spec.inputs = {a};
    spec.outputs = {b};
    Node::Record r = NodeRecordOf(spec);
    r.cache_action_before = {{a, KXRT4_CACHE_ACTION_CLEAN}};
    r.cache_action_after = {{b, KXRT4_CACHE_ACTION_INVALIDATE}};
    auto node = Node::Make(std::move(r)).node;
    int32_t action = 0;
    EXPECT_EQ(kxrt4NodeGetVariableCacheActionBefore(H(node), H(a), &action), 0);
    EXPECT_EQ(action, 3);
    // Any handle of the same variable finds it: lookups go by object id.
    EXPECT_EQ(kxrt4NodeGetVariableCacheActionAfter(H(node), BorrowedHandle(b.get()), &action), 0);
    EXPECT_EQ(action, 2);
    // b has an action for after the node alone, so the lookup before it gives -5 and resets the
    // action to 0.
    EXPECT_EQ(kxrt4NodeGetVariableCacheActionBefore(H(node), H(b), &action), -5);
    EXPECT_EQ(action, 0);
    EXPECT_EQ(kxrt4NodeGetVariableCacheActionBefore(H(node), Kxrt4ObjectHandle{0, 0}, &action), -2);
    EXPECT_EQ(kxrt4NodeGetVariableUsage(Kxrt4ObjectHandle{0, 0}, H(a), &action), -2);
}

// A node takes both checkpoints or neither. When there are two, the pair rules apply, and their
// messages come back unchanged in the error of Node::Make, with no node.
TEST(NodeTest, CheckPoints) {
    auto ms = MakeMemspace("cp", 64, MemspaceUsage::Temporary);
    auto other = MakeMemspace("cp2", 64, MemspaceUsage::Temporary);
    struct Case {
        std::optional<CheckPoint> begin, end;
        const char* error;
    };
    const Case cases[] = {
        {CheckPoint{ms, 0, 1}, std::nullopt, "Only have one check point"},
        {std::nullopt, CheckPoint{ms, 0, 1}, "Only have one check point"},
        {CheckPoint{ms, 0, 1}, CheckPoint{ms, 7, 2}, "The addr of checkpoint must be different with other checkpoint"},
        {CheckPoint{ms, 0, 1}, CheckPoint{other, 8, 2},
         "The memspace of checkpoint must be as same as other checkpoint"},
        {CheckPoint{ms, 0, 1}, CheckPoint{ms, 8, 2}, nullptr},
    };
    for (const Case& c : cases) {
        Node::Record r = NodeRecordOf(NodeSpec{});
        r.begin_check_point = c.begin;
        r.end_check_point = c.end;
        Node::Made made = Node::Make(std::move(r));
        if (c.error) {
            EXPECT_FALSE(made.node) << c.error;
            EXPECT_EQ(made.error.status, -11);
            EXPECT_EQ(made.error.message, c.error);
        } else {
            ASSERT_TRUE(made.node);
            // Both points lie in the same memspace, which the node must list once, not twice.
            ASSERT_EQ(made.node->task_memspaces.size(), 1u);
            EXPECT_EQ(made.node->task_memspaces[0].get(), ms.get());
        }
    }
}

// The node knows its graph without keeping it alive. Asking for the parent id ends the process
// both before a graph has taken the node and after that graph is gone, with different messages. A
// node can join one graph only.
TEST(NodeTest, ParentGraphIdAndItsEnd) {
    auto node = MakeNode(NodeSpec{});
    uint64_t id = 0;
    EXPECT_DEATH(KXRT4_NODE_IAPI.parent_graph_id(H(node), &id), "never set");
    Arc<Graph> graph = MakeGraph(GraphSpec{"g", {}, {}, {node}});
    EXPECT_EQ(KXRT4_NODE_IAPI.parent_graph_id(H(node), &id), 0);
    EXPECT_EQ(id, graph->unique_id);
    EXPECT_DEATH(MakeGraph(GraphSpec{"second", {}, {}, {node}}), "already belongs to a graph");
    // The graph dies here while the node lives on through the local Arc, which is the state that
    // the last check needs.
    graph.Reset();
    EXPECT_DEATH(KXRT4_NODE_IAPI.parent_graph_id(H(node), &id), "BUG: Parent graph already destroyed");
}

// An ancestor handle has kind 5 and leads back to the very node that was passed in the spec.
TEST(NodeTest, AncestorsAreSlotHandles) {
    auto first = MakeNode(NodeSpec{"first"});
    NodeSpec second;
    second.name = "second";
    second.ancestors = {first};
    auto node = MakeNode(second);
    uint64_t n = 0;
    EXPECT_EQ(kxrt4NodeGetNumAncestors(H(node), &n), 0);
    EXPECT_EQ(n, 1u);
    Kxrt4ObjectHandle ancestor{};
    ASSERT_EQ(kxrt4NodeGetAncestor(H(node), 0, &ancestor), 0);
    EXPECT_EQ(ancestor.owner & 7, 5u);
    const char* name = nullptr;
    EXPECT_EQ(kxrt4NodeGetName(ancestor, &name), 0);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(Node::FromHandle(ancestor).get(), first.get());
    // A strong slot hands out a share as well; a borrowed handle cannot.
    // A kind never handed out for the object is a made-up handle.
    EXPECT_FALSE(Node::FromHandle(Kxrt4ObjectHandle{ancestor.object, (ancestor.owner & ~uint64_t{7}) | 7}));
    const Kxrt4ObjectHandle strong = fh::strong_slot_handle(first.get());
    EXPECT_EQ(Node::FromHandle(strong).get(), first.get());
    EXPECT_FALSE(Node::FromHandle(Kxrt4ObjectHandle{0, 0}));
    // An empty or made-up handle yields an empty result, but asking for a share through a borrowed
    // one ends the process.
    EXPECT_DEATH(Node::FromHandle(BorrowedHandle(first.get())), "bad arc or weak ref");
    EXPECT_EQ(kxrt4NodeGetOperationName(ancestor, &name), 0);
    EXPECT_STREQ(name, "first_op");
}

}  // namespace
}  // namespace kxrt4_model
