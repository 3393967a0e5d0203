// The exported command, pipeline and task functions: their statuses and
// check order, a kxm4 model with SPU work made into a task whose SPU
// information reads back, and the DSP task of a pipeline.
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <cstring>
#include <set>
#include <type_traits>

#include "command_fixture.h"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"
#include "nmu_task_info.h"
#include "pipeline.h"
#include "sample_with_dsp.h"

namespace kxrt4_cmd::testing {
namespace {


constexpr Kxrt4ObjectHandle kNull{0, 0};

// Every function refuses a null out-parameter first, then a null object;
// the functions that take an object before an out-parameter test the
// object first.
TEST(CommandExports, StatusesOfNullArguments) {
    Kxrt4ObjectHandle out{7, 7};
    bool flag = true;
    uint64_t count = 9;
    const Kxrt4NmuDriverTask* driver = reinterpret_cast<const Kxrt4NmuDriverTask*>(&out);
    Kxrt4NmuTaskDoneCallback callback = nullptr;
    void* data = &out;
    struct Row {
        const char* name;
        Kxrt4Status status;
        Kxrt4Status expected;
    };
    const Row rows[] = {
        {"BuilderCreate null out", kxrt4CommandBuilderCreate(kNull, nullptr), KXRT4_STATUS_INVALID_ARGUMENT},
        {"BuilderCreate null node", kxrt4CommandBuilderCreate(kNull, &out), KXRT4_STATUS_NULL_OBJECT},
        {"BindBuffer", kxrt4CommandBuilderBindBuffer(kNull, kNull), KXRT4_STATUS_NULL_OBJECT},
        {"BindValue", kxrt4CommandBuilderBindValue(kNull, kNull), KXRT4_STATUS_NULL_OBJECT},
        {"EnableEarly", kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(kNull), KXRT4_STATUS_NULL_OBJECT},
        {"BuilderInto null", kxrt4CommandBuilderInto(nullptr, &out), KXRT4_STATUS_OK},
        {"IsStarted null out", kxrt4CommandIsStarted(kNull, nullptr), KXRT4_STATUS_INVALID_ARGUMENT},
        {"IsDone null command", kxrt4CommandIsDone(kNull, &flag), KXRT4_STATUS_NULL_OBJECT},
        {"Notify", kxrt4CommandNotifyAllInputsReady(kNull), KXRT4_STATUS_NULL_OBJECT},
        {"CommandDestroy null", kxrt4CommandDestroy(nullptr), KXRT4_STATUS_OK},
        {"PipelineBuilderCreate", kxrt4PipelineBuilderCreate(kNull, nullptr), KXRT4_STATUS_INVALID_ARGUMENT},
        {"PushCommand", kxrt4PipelineBuilderPushCommand(kNull, kNull), KXRT4_STATUS_NULL_OBJECT},
        {"PipelineBuilderInto", kxrt4PipelineBuilderInto(nullptr, &out), KXRT4_STATUS_OK},
        {"PipelineDestroy", kxrt4PipelineDestroy(nullptr), KXRT4_STATUS_OK},
        {"NumNmuTasks object first", kxrt4PipelineGetNumNmuTasks(kNull, nullptr), KXRT4_STATUS_NULL_OBJECT},
        {"NumNmuTasks", kxrt4PipelineGetNumNmuTasks(kNull, &count), KXRT4_STATUS_NULL_OBJECT},
        {"GetNmuTask null out", kxrt4PipelineGetNmuTask(kNull, 0, nullptr), KXRT4_STATUS_INVALID_ARGUMENT},
        {"GetNmuTask2", kxrt4PipelineGetNmuTask2(kNull, 0, &out), KXRT4_STATUS_NULL_OBJECT},
        {"GetDspTask", kxrt4PipelineGetDspTask(kNull, &out), KXRT4_STATUS_NULL_OBJECT},
        {"NmuTaskConfig", kxrt4NmuTaskConfig(kNull, nullptr), KXRT4_STATUS_NULL_OBJECT},
        {"DriverHandle object first", kxrt4NmuTaskGetDriverHandle(kNull, nullptr), KXRT4_STATUS_NULL_OBJECT},
        {"CallBackAndData null out", kxrt4NmuTaskGetCallBackAndData(kNull, nullptr, &data), KXRT4_STATUS_INVALID_ARGUMENT},
        {"CallBackAndData", kxrt4NmuTaskGetCallBackAndData(kNull, &callback, &data), KXRT4_STATUS_NULL_OBJECT},
    };
    for (const Row& row : rows) EXPECT_EQ(row.status, row.expected) << row.name;
    EXPECT_EQ(out.object, 0u) << "cleared before the object is tested";
    EXPECT_FALSE(flag);
    EXPECT_EQ(count, 9u) << "an object tested first leaves the out-parameter alone";
    EXPECT_EQ(driver, reinterpret_cast<const Kxrt4NmuDriverTask*>(&out));
    EXPECT_EQ(data, nullptr);
    Kxrt4ObjectHandle cleared{};
    EXPECT_EQ(kxrt4CommandDestroy(&cleared), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(kxrt4PipelineDestroy(&cleared), KXRT4_STATUS_OK);
}

extern "C" int rt4_c_host_typed_handles(void);

TEST(CommandExports, CHostCompilesAgainstTheTypedHandles) {
    EXPECT_EQ(rt4_c_host_typed_handles(), 13);
}

// The typed forms are the handle itself: code written against either
// compiles, and the interface's layout stays.
static_assert(std::is_same_v<Kxrt4Graph, Kxrt4ObjectHandle> && std::is_same_v<Kxrt4Buffer, Kxrt4ObjectHandle> &&
              std::is_same_v<Kxrt4Value, Kxrt4ObjectHandle> && std::is_same_v<Kxrt4CommandBuilder, Kxrt4ObjectHandle> &&
              std::is_same_v<Kxrt4Command, Kxrt4ObjectHandle> &&
              std::is_same_v<Kxrt4PipelineBuilder, Kxrt4ObjectHandle> &&
              std::is_same_v<Kxrt4Pipeline, Kxrt4ObjectHandle> && std::is_same_v<Kxrt4NmuTask, Kxrt4ObjectHandle> &&
              std::is_same_v<Kxrt4DspTask, Kxrt4ObjectHandle>);
static_assert(
    std::is_same_v<decltype(&kxrt4CommandBuilderCreate), Kxrt4Status (*)(Kxrt4ObjectHandle, Kxrt4CommandBuilder*)>);

// The sample model of the kxm4 writer, loaded and bound through the
// exported functions.
class LoadedModel : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = SampleWithDsp();
        ASSERT_EQ(kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, &kxm_), KXRT4_STATUS_OK);
        Kxrt4ObjectHandle graph{};
        ASSERT_EQ(kxrt4KxmGetGraphByName(kxm_, "main", &graph), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4GraphGetNode(graph, 0, &node_), KXRT4_STATUS_OK);
    }
    void TearDown() override {
        kxrt4PipelineDestroy(&pipeline_);
        kxrt4CommandDestroy(&command_);
        for (auto& b : buffers_) kxrt4BufferDestroy(&b);
        kxrt4KxmDestroy(&kxm_);
        kx_nmu_test_reset();
    }
    // Binds a buffer to every memspace of the node that the caller provides.
    Kxrt4ObjectHandle Builder() {
        Kxrt4ObjectHandle builder{};
        EXPECT_EQ(kxrt4CommandBuilderCreate(node_, &builder), KXRT4_STATUS_OK);
        uint64_t count = 0;
        EXPECT_EQ(kxrt4NodeGetNumMemspaces(node_, &count), KXRT4_STATUS_OK);
        for (uint64_t i = 0; i < count; ++i) {
            Kxrt4ObjectHandle memspace{}, buffer{}, constant{};
            EXPECT_EQ(kxrt4NodeGetMemspace(node_, i, &memspace), KXRT4_STATUS_OK);
            if (kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK && constant.object) continue;
            blocks_.push_back(std::make_unique<HostBlock>(4096));
            EXPECT_EQ(kxrt4BufferCreate(memspace, blocks_.back()->address(), &buffer), KXRT4_STATUS_OK);
            buffers_.push_back(buffer);
            EXPECT_EQ(kxrt4CommandBuilderBindBuffer(builder, buffer), KXRT4_STATUS_OK);
        }
        return builder;
    }
    void MakePipeline() {
        Kxrt4ObjectHandle builder = Builder();
        ASSERT_EQ(kxrt4CommandBuilderInto(&builder, &command_), KXRT4_STATUS_OK);
        Kxrt4ObjectHandle pipeline_builder{};
        ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &pipeline_builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderPushCommand(pipeline_builder, command_), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderInto(&pipeline_builder, &pipeline_), KXRT4_STATUS_OK);
    }

    std::vector<uint8_t> file_;
    Kxrt4ObjectHandle kxm_{}, node_{}, command_{}, pipeline_{};
    std::vector<Kxrt4ObjectHandle> buffers_;
    std::vector<std::unique_ptr<HostBlock>> blocks_;
};

TEST_F(LoadedModel, IntoConsumesTheBuilder) {
    Kxrt4ObjectHandle builder{};
    ASSERT_EQ(kxrt4CommandBuilderCreate(node_, &builder), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4CommandBuilderInto(&builder, nullptr), KXRT4_STATUS_OK);
    EXPECT_EQ(builder.object, 0u) << "a null out destroys the builder";
    EXPECT_EQ(kxrt4CommandBuilderInto(&builder, nullptr), KXRT4_STATUS_OK) << "a second call does nothing";

    builder = Builder();
    ASSERT_EQ(kxrt4CommandBuilderInto(&builder, &command_), KXRT4_STATUS_OK);
    EXPECT_EQ(builder.object, 0u);
    bool done = true;
    EXPECT_EQ(kxrt4CommandIsDone(command_, &done), KXRT4_STATUS_OK);
    EXPECT_FALSE(done);
    EXPECT_EQ(kxrt4CommandNotifyAllInputsReady(command_), KXRT4_STATUS_INVALID_ARGUMENT) << "made without counters";
}

TEST_F(LoadedModel, CommandOutlivesItsHandleInsideThePipeline) {
    MakePipeline();
    ASSERT_EQ(kxrt4CommandDestroy(&command_), KXRT4_STATUS_OK);
    EXPECT_EQ(command_.object, 0u);
    Kxrt4ObjectHandle task{};
    ASSERT_EQ(kxrt4PipelineGetNmuTask2(pipeline_, 0, &task), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4PipelineGetNmuTask2(pipeline_, 1, &task), KXRT4_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(kxrt4PipelineGetNmuTask2(pipeline_, 0, &task), KXRT4_STATUS_OK);
    const Kxrt4NmuDriverTask* driver = reinterpret_cast<const Kxrt4NmuDriverTask*>(&task);
    EXPECT_EQ(kxrt4NmuTaskGetDriverHandle(task, &driver), KXRT4_STATUS_NULL_OBJECT) << "prepared without one";
    EXPECT_EQ(driver, nullptr);
    Kxrt4ObjectHandle bound{};
    ASSERT_EQ(kxrt4PipelineGetNmuTask(pipeline_, 0, &bound), KXRT4_STATUS_OK);
    EXPECT_EQ(bound.object, task.object) << "slot 0 is already prepared";
}

TEST_F(LoadedModel, PipelineBuilderRefusals) {
    Kxrt4ObjectHandle builder{}, pipeline{1, 1};
    ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &builder), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4PipelineBuilderInto(&builder, &pipeline), KXRT4_STATUS_NOT_SUPPORTED) << "no command";
    EXPECT_EQ(builder.object, 0u) << "released on failure";
    EXPECT_EQ(pipeline.object, 0u);
}

// The sample's DSP node lists two memspaces, each in a core-0 group of its
// own: both become memories of the DSP task, and its variables resolve.
TEST_F(LoadedModel, DspNodeGivesTheDspTaskEveryBufferItLists) {
    Kxrt4ObjectHandle graph{};
    ASSERT_EQ(kxrt4KxmGetGraphByName(kxm_, "main", &graph), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4GraphGetNode(graph, 2, &node_), KXRT4_STATUS_OK);
    MakePipeline();
    Kxrt4ObjectHandle handle{};
    ASSERT_EQ(kxrt4PipelineGetDspTask(pipeline_, &handle), KXRT4_STATUS_OK);
    auto& task = *reinterpret_cast<DspTask*>(handle.object);
    auto info = task.Info();
    ASSERT_TRUE(info) << info.error().message();
    const auto memories = *info.value()->basic_info->memories();
    std::set<uint64_t> hosts;
    for (const auto m : memories) hosts.insert(m.host_addr());
    for (const auto& b : buffers_) {
        uint64_t address = 0;
        ASSERT_EQ(kxrt4BufferGetAddress(b, &address), KXRT4_STATUS_OK);
        EXPECT_TRUE(hosts.count(address)) << "a bound buffer is a memory of the task";
    }
    const auto tasks = *info.value()->detail_info->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].node_name(), "dsp_node");
    EXPECT_TRUE(tasks[0].dsp_info()) << "its variables were all found";
    EXPECT_EQ(kxrt4DspTaskSetCoreId(handle, 1), KXRT4_STATUS_OK);
}

}  // namespace
}  // namespace kxrt4_cmd::testing
