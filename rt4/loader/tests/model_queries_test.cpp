// A builder-made model with NMU, CPU and DSP nodes and SPU code, loaded from
// a file: every graph, node, variable and memspace answers its queries.
#include <set>

#include "kxm.h"
#include "loader_test_support.h"

namespace kxrt4_loader::testing {
namespace {

// Each test gets its own freshly loaded copy of the sample model. The helpers wrap the exported
// getters by signature: they check the status and return the result by value, so that queries can
// be nested inside expectations.
class ModelQueriesTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        SampleOptions all;
        // Both options are needed: the tests expect a DSP node as the third node and an SPU task
        // on the first.
        all.with_spu = all.with_dsp = true;
        file = SampleModel(all);
        Loaded l = LoadFromFile(Write("sample.kxm", file));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on an empty
        // handle.
        ASSERT_EQ(l.status, KXRT4_STATUS_OK);
        // Keep() also stores the handle for release in TearDown, so tests need not free the model
        // themselves.
        model = Keep(l);
    }
    // A null text becomes an empty string, since building a std::string from null is undefined;
    // the caller's comparison then fails in the ordinary way.
    std::string Text(Kxrt4Status (*get)(Kxrt4ObjectHandle, const char**), Kxrt4ObjectHandle h) {
        const char* text = nullptr;
        EXPECT_EQ(get(h, &text), KXRT4_STATUS_OK);
        return text ? text : "";
    }
    // T is deduced from the getter's out parameter, so one helper serves counts, tags and
    // enumerations. After a failed query the value is whatever the getter left, zero if it wrote
    // nothing.
    template <class T>
    T Value(Kxrt4Status (*get)(Kxrt4ObjectHandle, T*), Kxrt4ObjectHandle h) {
        T v{};
        EXPECT_EQ(get(h, &v), KXRT4_STATUS_OK);
        return v;
    }
    // For getters that take an index. A failure is recorded but does not stop the test, so a
    // nested query may go on with an empty handle.
    Kxrt4ObjectHandle At(Kxrt4Status (*get)(Kxrt4ObjectHandle, uint64_t, Kxrt4ObjectHandle*), Kxrt4ObjectHandle h,
                         uint64_t i) {
        Kxrt4ObjectHandle out{};
        EXPECT_EQ(get(h, i, &out), KXRT4_STATUS_OK);
        return out;
    }
    Kxrt4ObjectHandle model{};
    // The bytes as written to disk, kept so that tests can compare sizes in the loaded model with
    // the file and its sections.
    std::vector<uint8_t> file;
};

TEST_F(ModelQueriesTest, ModelAndGraph) {
    EXPECT_EQ(Value(kxrt4KxmGetNumGraphs, model), 1u);
    EXPECT_EQ(Value(kxrt4KxmGetNumGraphGroups, model), 1u);
    Kxrt4Array names{};
    ASSERT_EQ(kxrt4KxmGetGraphNames(model, &names), KXRT4_STATUS_OK);
    // Fatal, because the next line reads element 0 of the array.
    ASSERT_EQ(names.len, 1u);
    EXPECT_STREQ(static_cast<const char* const*>(names.data)[0], "main");
    Kxrt4ObjectHandle group = At(kxrt4KxmGetGraphGroup, model, 0);
    EXPECT_EQ(Text(kxrt4GraphGroupGetName, group), "main");
    EXPECT_EQ(Value(kxrt4GraphGroupGetClassification, group), KXRT4_GRAPH_GROUP_CLASSIFICATION_SINGLE);
    Kxrt4ObjectHandle description{};
    ASSERT_EQ(kxrt4KxmGetDescription(model, &description), KXRT4_STATUS_OK);
    Kxrt4Array data{};
    ASSERT_EQ(kxrt4DescriptionGetData(description, &data), KXRT4_STATUS_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(data.data)), "sample model");
    Kxrt4ObjectHandle graph{};
    ASSERT_EQ(kxrt4KxmGetGraphByName(model, "main", &graph), KXRT4_STATUS_OK);
    EXPECT_EQ(Value(kxrt4GraphGetNumNodes, graph), 3u);
    EXPECT_EQ(Value(kxrt4GraphGetNumInputVariables, graph), 1u);
    EXPECT_EQ(Value(kxrt4GraphGetNumOutputVariables, graph), 1u);
    EXPECT_EQ(Text(kxrt4VariableGetName, At(kxrt4GraphGetInputVariable, graph, 0)), "in");
    EXPECT_EQ(Text(kxrt4VariableGetName, At(kxrt4GraphGetOutputVariable, graph, 0)), "out");
    Kxrt4GraphMemoryRequirements req{};
    ASSERT_EQ(KXRT4_GRAPH_IAPI.memory_requirements(graph, &req), KXRT4_STATUS_OK);
    // Inputs and outputs have just a lower bound of 64 bytes, whereas static memory must match
    // exactly: it is the size of the whole file, not of the weights alone.
    EXPECT_GE(req.input_memory, 64u);
    EXPECT_GE(req.output_memory, 64u);
    EXPECT_EQ(req.static_memory, file.size());
}

TEST_F(ModelQueriesTest, Nodes) {
    Kxrt4ObjectHandle graph = At(kxrt4KxmGetGraph, model, 0);
    // One row per node in graph order, since the loop uses the same index for the table and for
    // the graph.
    struct Expected {
        const char* name;
        int32_t category;
        uint64_t inputs, outputs, variables, ancestors;
    };
    // The variable counts go beyond inputs plus outputs: conv_node has 1 + 1 and then weight and
    // scratch, making 4. Ancestors are the direct ones, so dsp_node counts cpu_node but not
    // conv_node.
    const Expected nodes[] = {
        {"conv_node", KXRT4_DEVICE_CATEGORY_NMU, 1, 1, 4, 0},  // in, out, weight and the scratch variable
        {"cpu_node", KXRT4_DEVICE_CATEGORY_CPU, 1, 0, 1, 1},
        {"dsp_node", KXRT4_DEVICE_CATEGORY_DSP, 1, 1, 3, 1},  // in, out and the scratch variable
    };
    for (uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Kxrt4ObjectHandle node = At(kxrt4GraphGetNode, graph, i);
        EXPECT_EQ(Text(kxrt4NodeGetName, node), nodes[i].name);
        EXPECT_EQ(Value(kxrt4NodeGetDeviceCategory, node), nodes[i].category);
        EXPECT_EQ(Value(kxrt4NodeGetNumInputVariables, node), nodes[i].inputs);
        EXPECT_EQ(Value(kxrt4NodeGetNumOutputVariables, node), nodes[i].outputs);
        EXPECT_EQ(Value(kxrt4NodeGetNumVariables, node), nodes[i].variables);
        EXPECT_EQ(Value(kxrt4NodeGetNumAncestors, node), nodes[i].ancestors);
        // The core count is asked of the NMU node alone.
        if (nodes[i].category == KXRT4_DEVICE_CATEGORY_NMU) {
            EXPECT_EQ(Value(kxrt4NodeGetNumCores, node), 1u);
        }
        for (uint64_t v = 0; v < nodes[i].variables; ++v) {
            Kxrt4ObjectHandle variable = At(kxrt4NodeGetVariable, node, v);
            // Zero is the starting value, so a usage that differs from it below shows that the
            // getter wrote one. Of the cache action just the status is checked.
            int32_t usage = 0, before = 0;
            EXPECT_EQ(kxrt4NodeGetVariableUsage(node, variable, &usage), KXRT4_STATUS_OK);
            EXPECT_NE(usage, 0);
            // Listed variables have their cache actions; the memspace variables added for the node have none.
            const bool added = Text(kxrt4VariableGetName, variable) == "intermediate_var";
            // For conv_node this means three variables answer OK and the added one NOT_FOUND;
            // cpu_node's single variable is a listed one.
            EXPECT_EQ(kxrt4NodeGetVariableCacheActionBefore(node, variable, &before),
                      added ? KXRT4_STATUS_NOT_FOUND : KXRT4_STATUS_OK);
        }
    }
    // By the table above, index 0 is conv_node, 1 is cpu_node and 2 is dsp_node.
    Kxrt4ObjectHandle conv = At(kxrt4GraphGetNode, graph, 0);
    EXPECT_EQ(Value(kxrt4NodeGetEstimatedLatencyMicros, conv), 1500000u);
    EXPECT_EQ(Text(kxrt4NodeGetOperationName, At(kxrt4GraphGetNode, graph, 1)), "post_process");
    EXPECT_EQ(Text(kxrt4NodeGetName, At(kxrt4NodeGetAncestor, At(kxrt4GraphGetNode, graph, 2), 0)), "cpu_node");
    // The device parts: one SPU task on core 0, the DSP code in NMU memory.
    const auto* kxm = reinterpret_cast<const kxrt4_model::Kxm*>(model.object);
    // From here the test reads the loaded model's classes through the handle's object pointer,
    // because it checks kernels, code sizes and calls inside the nodes.
    const auto& nmu = *kxm->graphs[0]->nodes[0];
    // Fatal, as the following lines index the first task.
    ASSERT_EQ(nmu.spu_task_infos.size(), 1u);
    EXPECT_EQ(nmu.spu_task_infos[0].kernels[0].entry_func_name, "spu_main");
    EXPECT_EQ(nmu.spu_task_infos[0].kernels[0].entry_address, 0x8000u);
    // The SPU object is placed whole, one copy per core.
    EXPECT_EQ(nmu.spu_task_infos[0].code.code_size, FindSection(file, ".korvane.spu_elf")->size);
    const auto& dsp = *kxm->graphs[0]->nodes[2];
    ASSERT_TRUE(dsp.dsp_info);
    EXPECT_EQ(dsp.dsp_info->kernels[0].entry_address, 0x9000u);
    // As with the SPU code, the length is that of the whole ELF section, not of the code inside
    // it.
    EXPECT_EQ(dsp.dsp_info->image_length, FindSection(file, ".korvane.dsp_elf")->size);
    ASSERT_EQ(dsp.acu_function_calls.size(), 3u);  // one pseudo call per listed memspace
    // Every pseudo call belongs to core 0 and carries one sync object that is present but has
    // nothing to wait for or to signal; the pointer is tested before its lists are read.
    for (const auto& group : dsp.acu_function_calls) {
        EXPECT_EQ(group.core_id, 0u);
        ASSERT_EQ(group.syncs.size(), 1u);
        EXPECT_TRUE(group.syncs[0] && group.syncs[0]->pre.empty() && group.syncs[0]->post.empty());
    }
}

TEST_F(ModelQueriesTest, VariablesAndMemspaces) {
    Kxrt4ObjectHandle graph = At(kxrt4KxmGetGraph, model, 0);
    const uint64_t n = Value(kxrt4GraphGetNumMemspaces, graph);
    // A set, so the expected names hold whatever order the graph lists its memspaces in.
    std::set<std::string> names;
    for (uint64_t i = 0; i < n; ++i) {
        Kxrt4ObjectHandle m = At(kxrt4GraphGetMemspace, graph, i);
        names.insert(Text(kxrt4MemspaceGetName, m));
        EXPECT_EQ(Value(kxrt4MemspaceGetLocation, m), KXRT4_MEMSPACE_LOCATION_DDR);
        EXPECT_EQ(Value(kxrt4MemspaceGetAlignment, m), 64u);
        EXPECT_GT(Value(kxrt4MemspaceGetNumLogicalDevices, m), 0u);
    }
    EXPECT_EQ(names, (std::set<std::string>{"input", "output", "weights", "scratch"}));
    Kxrt4ObjectHandle conv = At(kxrt4GraphGetNode, graph, 0);
    // Index 2 follows from the node's order of in, out, weight; the name check on the next line
    // guards that assumption for everything read from this handle.
    Kxrt4ObjectHandle weight = At(kxrt4NodeGetVariable, conv, 2);
    EXPECT_EQ(Text(kxrt4VariableGetName, weight), "weight");
    EXPECT_EQ(Value(kxrt4VariableIsConstant, weight), 1u);
    // The weight starts 64 bytes into its memspace, whose size is checked below as 128, so 64
    // bytes remain from there to the end.
    EXPECT_EQ(Value(kxrt4VariableGetOffsetInMemspace, weight), 0x40u);
    Kxrt4ObjectHandle memspace{};
    ASSERT_EQ(kxrt4VariableGetMemspace(weight, &memspace), KXRT4_STATUS_OK);
    EXPECT_EQ(Value(kxrt4MemspaceGetUsage, memspace), KXRT4_MEMSPACE_USAGE_CONSTANT);
    EXPECT_EQ(Value(kxrt4MemspaceGetSize, memspace), 128u);  // the ACU .rodata
    Kxrt4ObjectHandle type{};
    ASSERT_EQ(kxrt4VariableGetType(weight, &type), KXRT4_STATUS_OK);
    EXPECT_EQ(Value(kxrt4TypeGetTag, type), KXRT4_TYPE_TAG_TENSOR);
    Kxrt4Array dims{};
    ASSERT_EQ(kxrt4TypeGetTensorDims(type, &dims), KXRT4_STATUS_OK);
    // Fatal, because the next line reads the second dimension.
    ASSERT_EQ(dims.len, 2u);
    EXPECT_EQ(static_cast<const int64_t*>(dims.data)[1], 16);
    Kxrt4DefaultQuantizationInfo q{};
    ASSERT_EQ(kxrt4TypeGetDefaultQuantizationInfo(type, &q), KXRT4_STATUS_OK);
    EXPECT_EQ(q.range_min, -128);
    EXPECT_EQ(q.range_max, 127);
    // Guards the read of the first scale. Exact comparison is fine there, since 0.5 has an exact
    // float form.
    ASSERT_EQ(q.num_scales, 1u);
    EXPECT_EQ(q.scales[0], 0.5f);
}

// Nodes keep their own share of the model image: it outlives the model.
TEST_F(ModelQueriesTest, HeldNodeKeepsTheImage) {
    const auto* kxm = reinterpret_cast<const kxrt4_model::Kxm*>(model.object);
    // This copy of the Arc is a share of its own in the node, which keeps the node alive once the
    // model lets go of it.
    kxrt4_model::Arc<kxrt4_model::Node> node = kxm->graphs[0]->nodes[0];
    // Taken as a bare address for comparison, and the live count with it, before Destroy(): after
    // that kxm dangles and must not be read.
    const void* image = kxm->model_image.get();
    const uint32_t live = kx_nmu_test_live_blocks();
    // Destroy() also clears the handle kept by the fixture, so TearDown does not free this model a
    // second time.
    Destroy(model);
    EXPECT_EQ(node->device_memory[0].get(), image);
    EXPECT_EQ(kx_nmu_test_live_blocks(), live - 1);  // the DSP image went with its node; the model image stays
    // Dropping the last share must free the image too. With a live count of 2 at the start, there
    // would be 1 after Destroy() and 0 here.
    node.Reset();
    EXPECT_LT(kx_nmu_test_live_blocks(), live - 1);
}

}  // namespace
}  // namespace kxrt4_loader::testing
