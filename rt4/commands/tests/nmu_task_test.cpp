#include "nmu_task.h"

#include <cstring>

#include "command_fixture.h"

namespace kxrt4_cmd::testing {
namespace {

constexpr uint32_t kRegisters = 32;

// A command with one instruction call and, optionally, check points.
struct TaskSetup {
    std::vector<Arc<Node>> nodes;
    std::vector<std::shared_ptr<Command>> commands;
    std::shared_ptr<TaskRecordTable> records = std::make_shared<TaskRecordTable>();

    explicit TaskSetup(int command_count, bool check_points = false, uint64_t num_cores = 1) {
        EnsureTestMarch();
        kx_nmu_test_reset();
        kx_nmu_test_set_defer_pre_process(1);
        for (int i = 0; i < command_count; ++i) {
            NodeSpec spec("node" + std::to_string(i));
            spec.num_cores = num_cores;
            Node::Record record = NodeRecordOf(spec);
            record.acu_function_calls.push_back(
                {0, {{GprEntry{GprKey::Instruction, GprUnifiedRef{0x40000, 64}, 0}}}, {std::nullopt}});
            if (check_points) {
                auto checks = MakeMemspace("checks", 64, MemspaceUsage::Internal);
                record.begin_check_point = CheckPoint{checks, 0, 0x11};
                record.end_check_point = CheckPoint{checks, 8, 0x22};
            }
            nodes.push_back(MakeNodeFrom(std::move(record)));
            auto command = Into(*CommandBuilder::Create(nodes.back()));
            EXPECT_TRUE(command) << command.error().message();
            commands.push_back(command.take());
        }
        records->records.push_back({0, -1, 0});
    }
    ~TaskSetup() { kx_nmu_test_reset(); }
};

TEST(NmuTaskPrepare, BoundTaskRunsThroughTheDriver) {
    TaskSetup setup(3, true);
    auto task = PrepareNmuTask(setup.commands, setup.records, 0, true, kRegisters);
    ASSERT_TRUE(task) << task.error().message();
    NmuTask& t = *task.value();
    ASSERT_TRUE(t.driver_task);
    EXPECT_EQ(setup.records->records[0].blob_address, reinterpret_cast<uint64_t>(t.record->blob.data()));
    auto info = t.Info();
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value()->detail_info->tasks()->size(), 3u);
    EXPECT_EQ(info.value(), t.Info().value()) << "parsed once";

    for (const auto& c : setup.commands) *reinterpret_cast<uint64_t*>(c->begin_check->address) = ~uint64_t{0};
    const uint32_t cores[] = {1};
    int pre[1] = {99};
    int done = 99;
    ASSERT_EQ(kx_nmu_test_run_task(*t.driver_task, cores, 1, 0, 5, pre, &done), 0);
    EXPECT_EQ(pre[0], 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(setup.records->records[0].physical_core, 1);
    for (const auto& c : setup.commands) {
        EXPECT_EQ(*reinterpret_cast<uint64_t*>(c->begin_check->address), 0u) << "cleared before the run";
        EXPECT_FALSE(c->IsStarted()) << "follows the begin word, not the done flag";
        EXPECT_TRUE(c->done.load());
    }
    task.value().reset();
    EXPECT_EQ(kx_nmu_test_live_tasks(), 0u) << "the driver task is freed with the task";
}

// After a failed bind the driver holds callbacks to the record: the driver
// task must be gone before the record is.
TEST(NmuTaskPrepare, FailedBindFreesTheDriverTaskFirst) {
    TaskSetup setup(1);
    kx_nmu_test_fail(KX_NMU_TEST_OP_TASK_CONFIG, KX_NMU_ERR_NO_DATA, 1);
    LogCapture log;
    auto task = PrepareNmuTask(setup.commands, setup.records, 0, true, kRegisters);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().status(), kxrt4::Status::InternalError);
    EXPECT_EQ(task.error().message(), "task bind flat buffer error: caused by error code -5");
    EXPECT_EQ(kx_nmu_test_live_tasks(), 0u);
    auto again = PrepareNmuTask(setup.commands, setup.records, 0, true, kRegisters);
    ASSERT_TRUE(again) << "a failed preparation can be repeated";
}

TEST(NmuTaskCallbacks, StatusesOfTheCallbacks) {
    TaskSetup setup(2);
    auto task = PrepareNmuTask(setup.commands, setup.records, 0, false, kRegisters).take();
    void* data = task->record.get();
    LogCapture log;
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 0, nullptr), -3);
    EXPECT_EQ(nmu_task::done_callback(nullptr, 5, nullptr), -3);
    const uint32_t cores = kx_nmu_core_num();
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, cores, data), -1);
    EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_task", "The max core index is 4. But got " + std::to_string(cores) + "."));
    for (int32_t status : {0, -1, 4}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(nmu_task::done_callback(nullptr, status, data), -2);
        for (const auto& c : setup.commands) EXPECT_FALSE(c->IsDone());
    }
    EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_task", "Err status in task_post_process_cb"));
    EXPECT_EQ(nmu_task::done_callback(nullptr, 5, data), 0);
    for (const auto& c : setup.commands) EXPECT_TRUE(c->IsDone());
}

// Pre-process callbacks of both cores of a task race on its record table
// and the commands' counters; each core gets its own record.
TEST(NmuTaskCallbacks, ConcurrentCoresShareTheRecordTable) {
    for (int round = 0; round < 20; ++round) {
        TaskSetup setup(2, false, 2);
        auto task = PrepareNmuTask(setup.commands, setup.records, 0, false, kRegisters).take();
        setup.records->records.push_back({1, -1, setup.records->records[0].blob_address});
        const uint32_t cores[] = {0, 1};
        int pre[2] = {99, 99};
        int done = 99;
        ASSERT_EQ(kx_nmu_test_run_callbacks(nmu_task::pre_process_callback, task->record.get(),
                                            nmu_task::done_callback, task->record.get(), nullptr, cores, 2, 1, 5, pre,
                                            &done),
                  0);
        EXPECT_EQ(pre[0], 0);
        EXPECT_EQ(pre[1], 0);
        EXPECT_EQ(done, 0);
        std::set<int64_t> seen;
        for (const auto& r : setup.records->records) seen.insert(r.physical_core);
        EXPECT_EQ(seen, (std::set<int64_t>{0, 1}));
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing
