/*
 * Builds small graphs and models from fixture specs and checks what is derived from them, mostly
 * through the exported getters that take object handles. The graph tests cover what graph
 * construction works out from inputs, node parameters and outputs: variable order, logical
 * devices, core counts, memory totals and which memspaces are visible. The model tests cover graph
 * groups, lookup by name, architecture names, descriptions and the separately owned header.
 * Handles point at objects held by local variables, so those must stay alive while the handles are
 * in use. Status 0 is success, -2 a null object, -3 a bad argument or index, and -5 something that
 * is absent.
 */
#include "graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kxm.h"
#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

Kxrt4ObjectHandle H(const Arc<Graph>& g) { return SlotHandle(g); }

std::vector<std::string> NamesOf(const std::vector<Arc<Variable>>& list) {
    std::vector<std::string> names;
    for (const auto& v : list) names.push_back(v->name);
    return names;
}

// The expected lists follow from adding inputs, then node parameters, then outputs, with a
// variable that is added again moving to the end. For the node list b, a, c the order goes from a
// to a b, then b a, then b a c, and adding output c again changes nothing.
TEST(GraphTest, VariableOrderMovesReinsertedVariablesToTheEnd) {
    struct Case {
        std::vector<std::string> node_list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"b", "a", "c"}, {"b", "a", "c"}},
        {{"a", "b"}, {"a", "b", "c"}},
        {{"c", "b"}, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        auto ms = MakeMemspace("m", 256, MemspaceUsage::Intermediate);
        std::map<std::string, Arc<Variable>> vars;
        // The variables are shared between the inputs, the node and the outputs, so adding one
        // again means the same object and not just an equal name.
        for (const char* name : {"a", "b", "c"}) vars[name] = MakeTensorVariable(name, {KXRT4_TYPE_TAG_F32, {4}}, ms);
        std::vector<Arc<Variable>> params;
        for (const auto& n : c.node_list) params.push_back(vars[n]);
        NodeSpec node;
        node.parameters = params;
        auto g = MakeGraph(GraphSpec{"g", {vars["a"]}, {vars["c"]}, {MakeNode(node)}});
        EXPECT_EQ(NamesOf(g->variables), c.expected);
    }
}

// The order is depth first, with each parent before its children: outer, its child x, then inner
// followed by its own child y.
TEST(GraphTest, TupleChildrenFollowTheirParent) {
    auto ms = MakeMemspace("m", 256, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {4}}, ms);
    auto y = MakeTensorVariable("y", {KXRT4_TYPE_TAG_F32, {4}}, ms, 16);
    auto inner = MakeTupleVariable("inner", {y});
    auto outer = MakeTupleVariable("outer", {x, inner});
    auto g = MakeGraph(GraphSpec{"g", {outer}, {}, {}});
    EXPECT_EQ(NamesOf(g->variables), (std::vector<std::string>{"outer", "x", "inner", "y"}));
    uint64_t n = 0;
    // No node uses this memspace, so the call succeeds with a count of zero instead of failing.
    EXPECT_EQ(kxrt4MemspaceGetNumLogicalDevices(SlotHandle(ms), &n), 0);
    EXPECT_EQ(n, 0u);
}

// The first node runs on two NMU cores and uses both variables, while the DSP node uses only b.
// This separates a memspace seen by one node from a memspace shared by two.
TEST(GraphTest, LogicalDevicesAndMemspaceDevices) {
    auto only_nmu = MakeMemspace("only_nmu", 64, MemspaceUsage::Temporary);
    auto shared = MakeMemspace("shared", 64, MemspaceUsage::Intermediate);
    auto a = MakeTensorVariable("a", {KXRT4_TYPE_TAG_F32, {4}}, only_nmu);
    auto b = MakeTensorVariable("b", {KXRT4_TYPE_TAG_F32, {4}}, shared);
    NodeSpec nmu;
    nmu.name = "nmu";
    nmu.num_cores = 2;
    nmu.parameters = std::vector<Arc<Variable>>{a, b};
    NodeSpec dsp;
    dsp.name = "dsp";
    dsp.category = DeviceCategory::Dsp;
    dsp.parameters = std::vector<Arc<Variable>>{b};
    auto g = MakeGraph(GraphSpec{"g", {}, {}, {MakeNode(nmu), MakeNode(dsp)}});

    ASSERT_EQ(g->logical_devices.size(), 3u);
    // Devices follow node order and then core order, with one for each core. Core indices start
    // again at 0 for the DSP, so an index identifies a device only together with its category.
    const std::pair<DeviceCategory, int32_t> expected[] = {
        {DeviceCategory::Nmu, 0}, {DeviceCategory::Nmu, 1}, {DeviceCategory::Dsp, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g->logical_devices[i]->category, expected[i].first);
        EXPECT_EQ(g->logical_devices[i]->core_index, expected[i].second);
    }
    // Collects raw pointers so that the comparisons test identity: a memspace must refer to the
    // graph's own device objects, not to equal copies.
    auto devices_of = [](const Arc<Memspace>& m) {
        std::vector<const LogicalDevice*> list;
        for (const auto& d : m->LogicalDevices()) list.push_back(d.get());
        return list;
    };
    // A node that runs on several cores gives its memspaces the devices of all of them, here both
    // NMU cores.
    EXPECT_EQ(devices_of(only_nmu),
              (std::vector<const LogicalDevice*>{g->logical_devices[0].get(), g->logical_devices[1].get()}));
    // The shared memspace gets the union of both nodes' devices, in the same order as the graph's
    // list.
    EXPECT_EQ(devices_of(shared),
              (std::vector<const LogicalDevice*>{g->logical_devices[0].get(), g->logical_devices[1].get(),
                                                 g->logical_devices[2].get()}));
    // The NMU node's per-core performance areas get their own core's device.
    const auto& perf = g->nodes[0]->hardware_perf_memspaces;
    ASSERT_EQ(perf.size(), 2u);
    EXPECT_EQ(devices_of(perf[0]).size(), 2u);
    uint64_t cores = 0;
    EXPECT_EQ(kxrt4GraphGetNumCores(H(g), &cores), 0);
    // The DSP node does not add to the count, although the graph has three logical devices.
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(kxrt4GraphGetNumCompileCores(H(g), &cores), 0);
    EXPECT_EQ(cores, 2u);
}

// A graph's core count is the largest among its nodes, not the sum: 1, 4 and 2 give 4, not 7.
// Without nodes it is 0.
TEST(GraphTest, CoreCounts) {
    EXPECT_EQ(MakeGraph(GraphSpec{"empty"})->num_cores, 0u);
    std::vector<Arc<Node>> nodes;
    for (uint64_t n : {1, 4, 2}) {
        NodeSpec s;
        s.num_cores = n;
        nodes.push_back(MakeNode(s));
    }
    auto g = MakeGraph(GraphSpec{"g", {}, {}, nodes});
    EXPECT_EQ(g->num_cores, 4u);
    EXPECT_EQ(g->num_compile_cores, 4u);
}

TEST(GraphTest, MemoryRequirements) {
    struct Spec {
        uint64_t size;
        MemspaceUsage usage;
        MemspaceLocation location;
    };
    struct Case {
        const char* what;
        std::vector<Spec> memspaces;
        // In order: minimum, static, dynamic, input, output, temporary, intermediate and L2m
        // memory. In these cases the minimum is static plus dynamic, and L2m is in neither.
        Kxrt4GraphMemoryRequirements expected;  // static memory 1000 throughout
    };
    using U = MemspaceUsage;
    using L = MemspaceLocation;
    // Temporaries of 100 and 300 need only 300, because the largest one covers both, while inputs
    // of the same sizes add up to 400. In the third case Intermediate 70 and Internal 30 make 100
    // of intermediate memory, and output 50 brings dynamic memory to 150. The NodeCache 10 is
    // counted nowhere. The L2m case reports 64 in its own field and leaves input memory at 0, so
    // location is decided before usage.
    const Case cases[] = {
        {"temporaries take the largest", {{100, U::Temporary, L::Ddr}, {300, U::Temporary, L::Ddr}},
         {1300, 1000, 300, 0, 0, 300, 0, 0}},
        {"inputs add up", {{100, U::GraphInput, L::Ddr}, {300, U::GraphInput, L::Ddr}},
         {1400, 1000, 400, 400, 0, 0, 0, 0}},
        {"outputs and intermediates", {{50, U::GraphOutput, L::Ddr}, {70, U::Intermediate, L::Ddr},
                                       {30, U::Internal, L::Ddr}, {10, U::NodeCache, L::Ddr}},
         {1150, 1000, 150, 0, 50, 0, 100, 0}},
        {"L1m counts nowhere", {{4096, U::Temporary, L::L1m}}, {1000, 1000, 0, 0, 0, 0, 0, 0}},
        {"L2m counts whatever its usage", {{64, U::GraphInput, L::L2m}}, {1000, 1000, 0, 0, 0, 0, 0, 64}},
    };
    for (const Case& c : cases) {
        std::vector<Arc<Variable>> params;
        std::vector<Arc<Memspace>> keep;
        for (const Spec& s : c.memspaces) {
            auto m = MakeMemspace("m", s.size, s.usage, s.location);
            // Each memspace reaches the graph only through a variable in the node's parameters, so
            // this also checks that node parameters are searched for memspaces.
            keep.push_back(m);
            params.push_back(MakeTensorVariable("v", {KXRT4_TYPE_TAG_UI8, {1}}, m));
        }
        NodeSpec node;
        node.parameters = params;
        GraphSpec spec{"g", {}, {}, {MakeNode(node)}, 1000};
        auto g = MakeGraph(spec);
        Kxrt4GraphMemoryRequirements got{};
        ASSERT_EQ(KXRT4_GRAPH_IAPI.memory_requirements(H(g), &got), 0);
        // Comparing the whole struct at once covers every field, including the static memory that
        // the failure text leaves out.
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
            << c.what << ": min " << got.min_memory_requirement << " dyn " << got.dynamic_memory << " in "
            << got.input_memory << " out " << got.output_memory << " tmp " << got.temporary_memory << " inter "
            << got.intermediate_memory << " l2m " << got.l2m_memory;
    }
}

// An L1m memspace stays out of the exported count and index range and is found only in
// internal_memspaces. Both memspaces have the same size and usage, so location alone makes the
// difference.
TEST(GraphTest, L1mMemspacesAreInternalOnly) {
    auto l1m = MakeMemspace("l1m", 64, MemspaceUsage::Temporary, MemspaceLocation::L1m);
    auto ddr = MakeMemspace("ddr", 64, MemspaceUsage::Temporary);
    NodeSpec node;
    node.parameters = std::vector<Arc<Variable>>{MakeTensorVariable("a", {KXRT4_TYPE_TAG_UI8, {1}}, l1m),
                                                 MakeTensorVariable("b", {KXRT4_TYPE_TAG_UI8, {1}}, ddr)};
    auto g = MakeGraph(GraphSpec{"g", {}, {}, {MakeNode(node)}});
    uint64_t n = 0;
    EXPECT_EQ(kxrt4GraphGetNumMemspaces(H(g), &n), 0);
    ASSERT_EQ(n, 1u);
    Kxrt4ObjectHandle m{};
    ASSERT_EQ(kxrt4GraphGetMemspace(H(g), 0, &m), 0);
    EXPECT_EQ(m.object, reinterpret_cast<uint64_t>(ddr.get()));
    // Index 1 is out of range even though the node uses two memspaces, so the L1m one cannot be
    // reached this way.
    EXPECT_EQ(kxrt4GraphGetMemspace(H(g), 1, &m), -3);
    ASSERT_EQ(g->internal_memspaces.size(), 1u);
    EXPECT_EQ(g->internal_memspaces[0].get(), l1m.get());
}

TEST(GraphTest, GraphGetters) {
    auto model = MakeThreeGraphModel();
    const Arc<Graph>& g = model->graphs[1];
    const char* text = nullptr;
    EXPECT_EQ(kxrt4GraphGetName(H(g), &text), 0);
    EXPECT_STREQ(text, "b");
    EXPECT_EQ(KXRT4_GRAPH_IAPI.internal_name(H(g), &text), 0);
    EXPECT_STREQ(text, "b_internal");
    uint64_t n = 0;
    EXPECT_EQ(kxrt4GraphGetNumBatches(H(g), &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(kxrt4GraphGetNumBatches(Kxrt4ObjectHandle{0, 0}, &n), -2);
    // The previous call left 1 in n, so the 0 shows that the failing call wrote its default.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kxrt4GraphGetId(H(g), &n), 0);
    EXPECT_EQ(n, g->unique_id);
    Kxrt4ObjectHandle h{};
    // This graph has no description, which is reported as -5 and not as a null object or a bad
    // argument.
    EXPECT_EQ(kxrt4GraphGetDescription(H(g), &h), -5);
    ASSERT_EQ(kxrt4GraphGetToolkitVersion(H(g), &h), 0);
    // The low three bits of owner hold a tag. It is 1 for the toolkit version here and 5 for the
    // input variable below, so code that reads owner must allow for these bits.
    EXPECT_EQ(h.owner & 7, 1u);
    EXPECT_EQ(ObjectOf<kxrt4::Version>(h)->minor(), 5u);
    ASSERT_EQ(kxrt4GraphGetInputVariable(H(g), 0, &h), 0);
    EXPECT_EQ(h.owner & 7, 5u);
    EXPECT_EQ(ShareFromHandle<Variable>(h)->name, "b_x");
    ASSERT_EQ(kxrt4GraphGetOutputVariable(H(g), 0, &h), 0);
    EXPECT_EQ(ObjectOf<Variable>(h)->name, "b_y");
    ASSERT_EQ(kxrt4GraphGetNode(H(g), 0, &h), 0);
    EXPECT_EQ(ShareFromHandle<Node>(h)->name, "b_node");
    EXPECT_EQ(kxrt4GraphGetNode(H(g), 1, &h), -3);
    Kxrt4GraphMemoryRequirements req{};
    // The graph is checked before the out-parameter here, so two nulls give -2. The next line has
    // a valid graph and gets -3 for the same null out-parameter.
    EXPECT_EQ(KXRT4_GRAPH_IAPI.memory_requirements(Kxrt4ObjectHandle{0, 0}, nullptr), -2);
    EXPECT_EQ(KXRT4_GRAPH_IAPI.memory_requirements(H(g), nullptr), -3);
    EXPECT_EQ(KXRT4_GRAPH_IAPI.memory_requirements(H(g), &req), 0);
    EXPECT_EQ(req.input_memory, 64u);
    EXPECT_EQ(req.output_memory, 64u);
}

// The shape memspace is reachable only through the dynamic info of x, not as the memspace of a
// variable. Building the graph must then stop the process. The id varies, so the pattern accepts
// whatever digits appear.
TEST(GraphTest, MemspaceWithoutDevicesStops) {
    // A dynamic tensor's shape memspace that no node touches has no devices.
    auto shapes = MakeMemspace("shapes", 64, MemspaceUsage::Temporary);
    auto in_ms = MakeMemspace("in", 64, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, {}, {}, DynamicInfo{{}, shapes, 0, 8}}, in_ms);
    EXPECT_DEATH(MakeGraph(GraphSpec{"g", {x}, {}, {}}),
                 "Memspace shapes, category = Heap, id = [0-9]+ not have its logical devices inited");
}

// Every graph has exactly one group of its own, at the same index and with the same name.
TEST(ModelTest, OneSingleGroupPerGraph) {
    auto model = MakeThreeGraphModel();
    Kxrt4ObjectHandle h = OwnedHandle(model.get());
    uint64_t n = 0;
    EXPECT_EQ(kxrt4KxmGetNumGraphs(h, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(kxrt4KxmGetNumGraphGroups(h, &n), 0);
    EXPECT_EQ(n, 3u);
    Kxrt4Array names{}, group_names{};
    ASSERT_EQ(kxrt4KxmGetGraphNames(h, &names), 0);
    ASSERT_EQ(kxrt4KxmGetGraphGroupNames(h, &group_names), 0);
    // Both calls must return the same array, not two arrays with equal contents.
    EXPECT_EQ(names.data, group_names.data);
    ASSERT_EQ(names.len, 3u);
    const auto* list = static_cast<const char* const*>(names.data);
    for (size_t i = 0; i < 3; ++i) {
        // The names are compared by address, so the list points into the graphs' own strings. The
        // pointers are therefore good only while the model lives and the names stay unchanged.
        EXPECT_EQ(list[i], model->graphs[i]->name.c_str());
        Kxrt4ObjectHandle group{};
        ASSERT_EQ(kxrt4KxmGetGraphGroup(h, i, &group), 0);
        EXPECT_EQ(group.owner & 7, 1u);
        const char* name = nullptr;
        EXPECT_EQ(kxrt4GraphGroupGetName(group, &name), 0);
        EXPECT_EQ(name, list[i]);
        int32_t classification = 0;
        EXPECT_EQ(kxrt4GraphGroupGetClassification(group, &classification), 0);
        EXPECT_EQ(classification, 2);
        uint64_t count = 0;
        EXPECT_EQ(kxrt4GraphGroupGetNumGraphs(group, &count), 0);
        EXPECT_EQ(count, 1u);
        Kxrt4ObjectHandle graph{};
        ASSERT_EQ(kxrt4GraphGroupGetGraph(group, 0, &graph), 0);
        EXPECT_EQ(graph.object, reinterpret_cast<uint64_t>(model->graphs[i].get()));
        // A group holds one graph, so index 1 is already out of range.
        EXPECT_EQ(kxrt4GraphGroupGetGraph(group, 1, &graph), -3);
    }
    Kxrt4ObjectHandle g{};
    EXPECT_EQ(kxrt4KxmGetGraph(h, 3, &g), -3);
    EXPECT_EQ(g.object, 0u);
    EXPECT_EQ(kxrt4KxmGetGraphGroup(h, 3, &g), -3);
}

TEST(ModelTest, ByNameLookups) {
    auto model = MakeThreeGraphModel();
    Kxrt4ObjectHandle h = OwnedHandle(model.get());
    struct Case {
        const char* name;
        Kxrt4Status status;
        int index;
    };
    // Lookup needs an exact match: "A" fails on case, "ab" is not cut down to "a", and an empty
    // name is simply not found. A null name is a bad argument and gives -3 instead of -5.
    const Case cases[] = {{"a", 0, 0}, {"c", 0, 2}, {"A", -5, -1}, {"ab", -5, -1}, {"", -5, -1}, {nullptr, -3, -1}};
    for (const Case& c : cases) {
        // The handles start out non-zero so that the failing cases prove they are cleared.
        Kxrt4ObjectHandle graph{1, 1}, group{1, 1};
        EXPECT_EQ(kxrt4KxmGetGraphByName(h, c.name, &graph), c.status) << (c.name ? c.name : "null");
        EXPECT_EQ(kxrt4KxmGetGraphGroupByName(h, c.name, &group), c.status) << (c.name ? c.name : "null");
        if (c.index < 0) {
            EXPECT_EQ(graph.object, 0u);
            EXPECT_EQ(group.object, 0u);
        } else {
            EXPECT_EQ(graph.object, reinterpret_cast<uint64_t>(model->graphs[c.index].get()));
            EXPECT_EQ(group.object, reinterpret_cast<uint64_t>(model->graph_groups[c.index].get()));
        }
    }
    Kxrt4ObjectHandle out{};
    // With both a null model and a null name the result is -3, so the name is checked first. With
    // a valid name the null model gives -2.
    EXPECT_EQ(kxrt4KxmGetGraphByName(Kxrt4ObjectHandle{0, 0}, nullptr, &out), -3);
    EXPECT_EQ(kxrt4KxmGetGraphByName(Kxrt4ObjectHandle{0, 0}, "a", &out), -2);
    // A model without graphs reports an unknown name in the same way as a model that has some.
    auto empty = MakeModel({});
    EXPECT_EQ(kxrt4KxmGetGraphByName(OwnedHandle(empty.get()), "a", &out), -5);
    EXPECT_EQ(kxrt4KxmGetGraphGroupByName(OwnedHandle(empty.get()), "a", &out), -5);
}

TEST(ModelTest, MarchNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"M3B", "tarsk-b"}, {"M3-", "tarsk-b-lite"}, {"M3+", "tarsk-b-plus"}, {"M3E", "tarsk-e"},
        {"M3M", "tarsk-m"}, {"M3P", "tarsk-p"},      {"M3H", "tarsk-h"},      {"M3A", "tarsk-a3"},
        {"MA2", "tarsk-a2p"},
    };
    for (const auto& [letters, name] : cases) {
        // Packs the three letters with the first in the lowest byte. For "M3B" the bytes are 0x4D,
        // 0x33 and 0x42, which gives 0x42334D.
        const int32_t code = letters[0] | letters[1] << 8 | letters[2] << 16;
        auto model = MakeModel({}, code);
        // The header lives on the stack, so its handle is only read from here and never passed to
        // the destroy function.
        KxmHeader header{{}, MakeToolkitVersion(), std::nullopt, code};
        const char* got = nullptr;
        int32_t got_code = 0;
        EXPECT_EQ(kxrt4KxmGetNmuMarchName(OwnedHandle(model.get()), &got), 0);
        EXPECT_STREQ(got, name);
        EXPECT_EQ(kxrt4KxmGetNmuMarch(OwnedHandle(model.get()), &got_code), 0);
        EXPECT_EQ(got_code, code);
        EXPECT_EQ(kxrt4KxmHeaderGetNmuMarchName(OwnedHandle(&header), &got), 0);
        EXPECT_STREQ(got, name);
        EXPECT_EQ(kxrt4KxmHeaderGetNmuMarch(OwnedHandle(&header), &got_code), 0);
        EXPECT_EQ(got_code, code);
    }
}

// The description is created with sizeof text, which is 12 with the terminating zero. The getter
// must report 11, the length of the text alone.
TEST(ModelTest, DescriptionAndVersion) {
    static const char text[] = "model notes";
    auto model = Kxm::Make(Description{{}, Description::Kind::String, reinterpret_cast<const uint8_t*>(text),
                                       sizeof text},
                           {}, MakeToolkitVersion(), kTestMarchCode);
    Kxrt4ObjectHandle d{};
    ASSERT_EQ(kxrt4KxmGetDescription(OwnedHandle(model.get()), &d), 0);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(d, &data), 0);
    EXPECT_EQ(data.len, sizeof text - 1);
    auto bare = MakeModel({});
    EXPECT_EQ(kxrt4KxmGetDescription(OwnedHandle(bare.get()), &d), -5);
    // The handle still held the first model's description, so the zero shows that a failed call
    // clears it.
    EXPECT_EQ(d.object, 0u);
    Kxrt4ObjectHandle v{};
    ASSERT_EQ(kxrt4KxmGetToolkitVersion(OwnedHandle(model.get()), &v), 0);
    EXPECT_EQ(ObjectOf<kxrt4::Version>(v)->major(), 2u);
}

TEST(ModelTest, HeaderBuildIdAndDestroy) {
    // The header has to come from new because the destroy call further down takes ownership and
    // frees it.
    auto* header = new KxmHeader{{}, MakeToolkitVersion(), std::nullopt, kTestMarchCode};
    Kxrt4ObjectHandle h = OwnedHandle(header);
    // Starting from an invalid non-null pointer shows that the getter replaces it. A missing build
    // id returns -5 but still leaves a readable empty string.
    const char* id = reinterpret_cast<const char*>(1);
    EXPECT_EQ(kxrt4KxmHeaderGetBuildId(h, &id), -5);
    EXPECT_STREQ(id, "");
    // The handle refers to this same object, so a change made through the pointer is visible to
    // the next call.
    header->build_id = "build-42";
    EXPECT_EQ(kxrt4KxmHeaderGetBuildId(h, &id), 0);
    EXPECT_STREQ(id, "build-42");
    Kxrt4ObjectHandle v{};
    EXPECT_EQ(kxrt4KxmHeaderGetToolkitVersion(h, &v), 0);
    EXPECT_NE(v.object, 0u);
    EXPECT_EQ(kxrt4KxmHeaderDestroy(&h), 0);
    // Destroying also zeroes the caller's handle. That makes the second destroy a successful call
    // with nothing to do instead of a double free.
    EXPECT_EQ(h.object, 0u);
    EXPECT_EQ(kxrt4KxmHeaderDestroy(&h), 0);
    EXPECT_EQ(kxrt4KxmHeaderDestroy(nullptr), 0);
}

}  // namespace
}  // namespace kxrt4_model
