// The exported command, pipeline and task functions: their statuses and
// check order, a kxm4 model with SPU work made into a task whose SPU
// information reads back, and the DSP task of a pipeline.
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <cstring>

#include "command_fixture.h"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"
#include "nmu_task_info.h"
#include "pipeline.h"

namespace kxrt4_cmd::testing {
namespace {

namespace dsp = kxfw_fb::dsp;

constexpr Kxrt4ObjectHandle kNull{0, 0};

// Every function refuses a null out-parameter first, then a null object;
// the functions that take an object before an out-parameter test the
// object first.
TEST(CommandExports, StatusesOfNullArguments) {
    Kxrt4ObjectHandle out{7, 7};
    bool flag = true;
    uint64_t count = 9;
    Kxrt4NmuDriverTask driver = &out;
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
    EXPECT_EQ(driver, &out);
    EXPECT_EQ(data, nullptr);
    Kxrt4ObjectHandle cleared{};
    EXPECT_EQ(kxrt4CommandDestroy(&cleared), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(kxrt4PipelineDestroy(&cleared), KXRT4_STATUS_OK);
}

// The sample model of the kxm4 writer, loaded and bound through the
// exported functions.
class LoadedModel : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestMarch();
        kx_nmu_test_reset();
        kx_nmu_test_set_defer_pre_process(1);
        file_ = kxrt4_loader::testing::SampleModel();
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
    Kxrt4NmuDriverTask driver = &task;
    EXPECT_EQ(kxrt4NmuTaskGetDriverHandle(task, &driver), KXRT4_STATUS_NULL_OBJECT) << "prepared without one";
    EXPECT_EQ(driver, nullptr);
    Kxrt4ObjectHandle bound{};
    ASSERT_EQ(kxrt4PipelineGetNmuTask(pipeline_, 0, &bound), KXRT4_STATUS_OK);
    EXPECT_EQ(bound.object, task.object) << "slot 0 is already prepared";
}

// ---- the DSP task ----

// The raw data of a DSP task, read back with the DSP schema.
struct DspView {
    std::optional<dsp::TaskBasicInfo> basic;
    std::optional<dsp::TaskDetailInfo> detail;
};
DspView ParseDsp(const DspTask& task) {
    const uint8_t* raw = task.raw_data.data();
    const std::span<const uint8_t> all(raw, task.raw_data.length());
    uint64_t header_size;
    std::memcpy(&header_size, raw, 8);
    auto header = kxfw_fb::TaskHeader::VerifyRoot(all.subspan(8, header_size));
    EXPECT_TRUE(header);
    DspView view;
    const auto b = header->basic_info(), d = header->detail_info();
    auto basic = dsp::TaskBasicInfo::VerifyRoot(all.subspan(8 + *b->offset(), *b->size_real()));
    auto detail = dsp::TaskDetailInfo::VerifyRoot(all.subspan(8 + *d->offset(), *d->size_real()));
    EXPECT_TRUE(basic && detail);
    if (basic) view.basic = *basic;
    if (detail) view.detail = *detail;
    return view;
}

struct DspCommands {
    Arc<Memspace> space = MakeMemspace("dsp_in", 256, MemspaceUsage::GraphInput);
    Arc<Variable> in = MakeTensorVariable("in", TensorSpec(KXRT4_TYPE_TAG_UI8, {256}), space);
    HostBlock block{4096};
    std::unique_ptr<Buffer> buffer;
    std::vector<Arc<Node>> nodes;
    std::vector<Arc<Command>> commands;

    DspCommands() {
        EnsureTestMarch();
        buffer = BufferOver(space, block);
    }
    // A command whose core-0 call (when `core` is 0) loads the buffer at
    // `offset` and a constant.
    void Add(const std::string& name, uint64_t offset, uint32_t core = 0) {
        NodeSpec spec(name);
        spec.inputs = {in};
        Node::Record record = NodeRecordOf(spec);
        record.acu_function_calls.push_back(
            {core,
             {{GprEntry{GprKey::Register, GprMemspace{space, offset, GprAddressType::Device, 0, 0}, 1},
               GprEntry{GprKey::Register, GprConstant{5}, 2}}},
             {std::nullopt}});
        nodes.push_back(MakeNodeFrom(std::move(record)));
        auto builder = CommandBuilder::Create(nodes.back());
        EXPECT_TRUE(builder->BindBuffer(*buffer));
        auto command = Into(*builder);
        EXPECT_TRUE(command) << command.error().message();
        commands.push_back(command.take());
    }
};

TEST(DspTaskOfPipeline, BufferValuesBecomeMemoriesAndNodesEntries) {
    DspCommands c;
    c.Add("first", 16);
    c.Add("beyond", 4096);  // an offset beyond the buffer maps the whole buffer
    c.Add("elsewhere", 0, 1);  // no work on core 0: nothing at all
    auto pipeline = Pipeline::Make(c.commands);
    ASSERT_TRUE(pipeline) << pipeline.error().message();
    LogCapture log;
    auto task = pipeline.value()->dsp_task();
    ASSERT_TRUE(task) << task.error().message();
    EXPECT_EQ(pipeline.value()->dsp_task().value(), task.value()) << "made once";
    EXPECT_TRUE(log.Has("kxrt4_cmd::task", "The DSP does not support the corresponding TaskValue type."));
    const DspTask& t = *task.value();
    EXPECT_EQ(t.host_address, reinterpret_cast<uint64_t>(t.raw_data.data()));
    EXPECT_EQ(t.size, 0u);
    EXPECT_EQ(t.device_addresses, 0u);
    EXPECT_EQ(std::memcmp(t.raw_data.data() + t.raw_data.length() - 8, "KXFW_END", 8), 0);
    const DspView view = ParseDsp(t);
    const auto memories = *view.basic->memories();
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0].host_addr(), c.buffer->address + 16);
    EXPECT_EQ(memories[0].size(), c.buffer->size - 16);
    EXPECT_EQ(memories[1].host_addr(), c.buffer->address);
    EXPECT_EQ(memories[1].size(), c.buffer->size);
    EXPECT_EQ(view.basic->core_index(), -1);
    const auto tasks = *view.detail->tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].node_name(), "first");
    EXPECT_EQ(tasks[1].node_name(), "beyond");
}

TEST(DspTaskOfPipeline, FailedPreparationIsTriedAgain) {
    DspCommands c;
    c.Add("empty", 256);  // the offset at the end leaves nothing to map
    auto pipeline = Pipeline::Make(c.commands).take();
    LogCapture log;
    auto failed = pipeline->dsp_task();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(failed.error().message(), "generate a invalid relocatable memory with size 0");
    EXPECT_FALSE(pipeline->dsp_task()) << "tried again, failing again";
    Kxrt4ObjectHandle handle = OwnedHandle(pipeline.release());
    Kxrt4ObjectHandle out{1, 1};
    EXPECT_EQ(kxrt4PipelineGetDspTask(handle, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out.object, 0u);
    EXPECT_EQ(kxrt4PipelineDestroy(&handle), KXRT4_STATUS_OK);
}

}  // namespace
}  // namespace kxrt4_cmd::testing
