#include "nmu_task.h"

#include <set>

#include "pipeline.h"

#include <cstring>

#include "command_fixture.h"

namespace kxrt4_cmd::testing {
namespace {

// A command with one instruction call and, optionally, check points.
struct TaskSetup {
    std::vector<Arc<Node>> nodes;
    std::vector<Arc<Command>> commands;

    explicit TaskSetup(int command_count, bool check_points = false, uint64_t num_cores = 1) {
        EnsureTestMarch();
        kx_nmu_test_reset();
        kx_nmu_test_set_defer_pre_process(1);
        for (int i = 0; i < command_count; ++i) {
            NodeSpec spec("node" + std::to_string(i));
            spec.num_cores = num_cores;
            Node::Record record = NodeRecordOf(spec);
            // The smallest group that makes a task: core 0, one call that has only instructions,
            // and no sync.
            record.acu_function_calls.push_back(
                {0, {{GprEntry{GprKey::Instruction, GprUnifiedRef{0x40000, 64}, 0}}}, {std::nullopt}});
            if (check_points) {
                auto checks = MakeMemspace("checks", 64, MemspaceUsage::Internal);
                // The begin word lies at byte 0 and the end word at byte 8 of a 64-byte memspace
                // that each command has to itself.
                record.begin_check_point = CheckPoint{checks, 0, 0x11};
                record.end_check_point = CheckPoint{checks, 8, 0x22};
            }
            nodes.push_back(MakeNodeFrom(std::move(record)));
            auto command = Into(*CommandBuilder::Create(nodes.back()));
            EXPECT_TRUE(command) << command.error().message();
            commands.push_back(command.take());
        }
    }
    ~TaskSetup() { kx_nmu_test_reset(); }
    std::unique_ptr<Pipeline> MakePipeline() {
        auto pipeline = Pipeline::Make(commands);
        EXPECT_TRUE(pipeline) << pipeline.error().message();
        return pipeline.take();
    }
};

TEST(NmuTaskPrepare, BoundTaskRunsThroughTheDriver) {
    TaskSetup setup(3, true);
    auto pipeline = setup.MakePipeline();
    auto task = pipeline->nmu_task(0);
    ASSERT_TRUE(task) << task.error().message();
    NmuTask& t = *task.value();
    ASSERT_TRUE(t.driver_task);
    // With a single task in the pipeline, index 7 leads to the same object as index 0.
    EXPECT_EQ(task.value(), pipeline->nmu_task(7).value()) << "prepared once";
    const auto& records = pipeline->task_records()->records;
    EXPECT_EQ(records[0].blob_address, reinterpret_cast<uint64_t>(t.record->blob.data()));
    auto info = t.Info();
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value()->detail_info->tasks()->size(), 3u);
    EXPECT_EQ(info.value(), t.Info().value()) << "parsed once";

    // All bits are set beforehand, so that a zero found afterwards must have been written by the
    // pre-process callback.
    for (const auto& c : setup.commands) *reinterpret_cast<uint64_t*>(c->begin_check->address) = ~uint64_t{0};
    const uint32_t cores[] = {1};
    // 99 is returned by no callback, so a result that was never written cannot pass for success.
    int pre[1] = {99};
    int done = 99;
    // The 5 is the status handed to the done callback, the one value it takes as success among
    // those tried in StatusesOfTheCallbacks.
    ASSERT_EQ(kx_nmu_test_run_task(*t.driver_task, cores, 1, 0, 5, pre, &done), 0);
    EXPECT_EQ(pre[0], 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(records[0].physical_core, 1);
    for (const auto& c : setup.commands) {
        EXPECT_EQ(*reinterpret_cast<uint64_t*>(c->begin_check->address), 0u) << "cleared before the run";
        EXPECT_FALSE(c->IsStarted()) << "follows the begin word, not the done flag";
        EXPECT_TRUE(c->done.load());
    }
    // Dropping the pipeline while the setup still holds the commands shows that the pipeline, not
    // the commands, owns the driver task.
    pipeline.reset();
    EXPECT_EQ(kx_nmu_test_live_tasks(), 0u) << "the driver task is freed with the pipeline";
}

// After a failed bind the driver holds callbacks to the record: the driver
// task must be gone before the record is.
TEST(NmuTaskPrepare, FailedBindFreesTheDriverTaskFirst) {
    TaskSetup setup(1);
    // The failure is injected for one call only, so the second preparation below gets through the
    // same step.
    kx_nmu_test_fail(KX_NMU_TEST_OP_TASK_CONFIG, KX_NMU_ERR_NO_DATA, 1);
    LogCapture log;
    auto pipeline = setup.MakePipeline();
    auto task = pipeline->nmu_task(0);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().status(), kxrt4::Status::InternalError);
    EXPECT_EQ(task.error().message(), "task bind flat buffer error: caused by error code -5");
    EXPECT_EQ(kx_nmu_test_live_tasks(), 0u);
    EXPECT_EQ(pipeline->task_records()->records[0].blob_address, 0u) << "the slot stays empty";
    auto again = pipeline->nmu_task(0);
    ASSERT_TRUE(again) << "a failed preparation can be repeated";
}

TEST(NmuTaskCallbacks, StatusesOfTheCallbacks) {
    TaskSetup setup(2);
    auto pipeline = setup.MakePipeline();
    void* data = pipeline->nmu_task_by_index(0).value()->record.get();
    LogCapture log;
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 0, nullptr), -3);
    EXPECT_EQ(nmu_task::done_callback(nullptr, 5, nullptr), -3);
    // Core indices start at 0, so the number of cores is the first index out of range.
    const uint32_t cores = kx_nmu_core_num();
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, cores, data), -1);
    EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_task", "The max core index is 4. But got " + std::to_string(cores) + "."));
    // A refused status returns -2 and leaves all commands not done, so a later good status can
    // still finish them.
    for (int32_t status : {0, -1, 4}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(nmu_task::done_callback(nullptr, status, data), -2);
        for (const auto& c : setup.commands) EXPECT_FALSE(c->IsDone());
    }
    EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_task", "Err status in task_post_process_cb"));
    EXPECT_EQ(nmu_task::done_callback(nullptr, 5, data), 0);
    for (const auto& c : setup.commands) EXPECT_TRUE(c->IsDone());
}

}  // namespace
}  // namespace kxrt4_cmd::testing
