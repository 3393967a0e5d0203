/*
 * Builds the NMU task of one core, binds it to a driver task and answers the driver's callbacks
 * around a run. PrepareNmuTask feeds the commands to an NmuTaskBuilder, moves the finished blob
 * into a PreprocessingRecord and gives the driver that record's address. pre_process_callback then
 * resets the commands and readies the blob for the core it is told, and post_process_callback
 * marks the commands done. The record must therefore keep its address and outlive the driver task.
 */
#include "nmu_task.h"

#include <fmt/format.h>

#include "driver_binding.hpp"
#include "fork_locks.hpp"
#include "graph.h"
#include "log.hpp"
#include "nmu_memory.hpp"
#include "nmu_task_builder.h"
#include "task.h"
#include "task_preprocessor.h"

namespace kxrt4_cmd {
namespace {

constexpr const char* kHookTarget = "kxrt4_target_impl::m30_series";
constexpr const char* kNullData =
    "In task pre-process callback, the data ptr of nmu task raw data is null. Please check the task generated data.";

// The default location is evaluated where HookError is called, so the log names the failing
// function and not this helper.
kxrt4::AnyError HookError(std::string message,
                          kxrt4::source_location location = kxrt4::source_location::current()) {
    return kxrt4::make_logged_error(kxrt4::Status::InternalError, kHookTarget, std::move(message),
                                    location);
}

}  // namespace

// Each call into the driver is a step (fork_locks.def): no thread is inside
// the driver at a fork.
kxrt4::Result<kx_nmu_task_t> AllocTask(int32_t value) {
    kx_nmu_task_t task = nullptr;
    const int code = kxrt4::fork::in_step([&] { return kx_nmu_task_alloc(&task, value); });
    if (code != 0) return HookError(fmt::format("alloc task error: caused by error code {}", code));
    return task;
}

kxrt4::Result<void> BindTask(kx_nmu_task_t task, PreprocessingRecord& record) {
    if (record.blob.length() > UINT32_MAX)
        return HookError(fmt::format("task blob of {} bytes does not fit 32 bits", record.blob.length()));
    const int r = kxrt4_kx_nmu_task_pt_config(task, record.blob.data(), static_cast<int32_t>(record.blob.length()));
    (void)kxrt4_kx_nmu_task_set_pre_process_cb(task, nmu_task::pre_process_callback, &record);
    uint32_t type = 0;
    kxrt4::fork::in_step([&] {
        (void)kx_nmu_task_type(task, &type);
        // type starts at 0, so the completion callback is registered only when the driver reports
        // a non-zero type.
        if (type != 0) (void)kx_nmu_task_set_cb(task, nmu_task::post_process_callback, &record);
    });
    // Reported after the callbacks are registered, so even a failed bind leaves the driver with a
    // pointer to the record.
    if (r != 0) return HookError(fmt::format("task bind flat buffer error: caused by error code {}", r));
    return {};
}

kxrt4::Result<void> FreeTask(kx_nmu_task_t task) {
    const int code = kxrt4::fork::in_step([&] { return kx_nmu_task_free(task); });
    if (code != 0) return HookError(fmt::format("task free error: caused by error code {}", code));
    return {};
}

NmuTask::~NmuTask() {
    // A destructor has no way to return the error, so a failed free ends as a warning.
    if (driver_task && !task::free_task(*driver_task)) KXRT4_LOG_WARN(kNmuTaskTarget, "nmu task leak");
}

// Needs record to be set, which holds for a task that PrepareNmuTask returned.
kxrt4::Result<const NmuTaskInfo*> NmuTask::Info() { return info.Get(record->blob.data(), record->blob.length()); }

kxrt4::Result<std::unique_ptr<NmuTask>> PrepareNmuTask(const Pipeline* pipeline,
                                                       const std::vector<Arc<Command>>& commands,
                                                       std::shared_ptr<TaskRecordTable> task_records, uint32_t core,
                                                       std::optional<int32_t> driver_value) {
    std::string graph_name;
    // The name stays empty without commands, without a parent or when the graph is already gone.
    // The builder compares it with the graph that a duplication setting names.
    if (!commands.empty() && commands[0]->node->parent.Get()) {
        if (auto graph = commands[0]->node->parent.Get()->Upgrade()) graph_name = graph->name;
    }
    NmuTaskBuilder builder(core, graph_name);
    for (const auto& command : commands) {
        auto added = AddToNmuTask(*command, builder, core);
        if (!added) return added.take_error();
    }
    auto task = std::make_unique<NmuTask>();
    if (driver_value) {
        auto driver = task::alloc_task(*driver_value);
        if (!driver) return driver.take_error();
        task->driver_task = driver.value();  // freed with the task from here on
    }
    auto blob = builder.Finish();
    if (!blob) return blob.take_error();
    auto record = std::make_unique<PreprocessingRecord>();
    const uint32_t cores = kxrt4_mem::nmu_core_num();
    if (cores > 4) record->acquired_counters.reserve(cores);
    // The record is filled before bind_task, because the callbacks read the blob, the commands and
    // the table from it.
    record->blob = blob.take();
    record->pipeline = pipeline;
    record->commands = commands;
    record->task_records = std::move(task_records);
    // The blob refers to these copies by address, so they have to live as long as the task.
    task->owned_allocations = builder.TakeOwnedAllocations();
    if (task->driver_task) {
        auto bound = task::bind_task(*task->driver_task, *record);
        if (!bound) {
            // The driver still holds callbacks that point at the record: the
            // driver task goes first, then the record.
            (void)task::free_task(*task->driver_task);
            task->driver_task.reset();
            return bound.take_error();
        }
    }
    // Only a task that is kept names its blob in the table: a failed
    // preparation has freed it.
    {
        const kxrt4::fork::Step step;
        std::lock_guard lock(record->task_records->mutex);
        for (auto& r : record->task_records->records) {
            if (r.core_key == core) {
                r.blob_address = reinterpret_cast<uint64_t>(record->blob.data());
                r.blob_length = record->blob.length();
                break;
            }
        }
    }
    // Moving the unique_ptr leaves the record itself in place, so the address given to the driver
    // stays valid.
    task->record = std::move(record);
    return task;
}

namespace nmu_task {

// Returns 0 on success, -3 without user data, -1 for a core outside the range, and -2 when
// recording, counter collection or patching fails.
int pre_process_callback(kx_nmu_task_t, uint32_t core, void* data) {
    if (!data) {
        KXRT4_LOG_ERROR(kNmuTaskTarget, "{}", kNullData);
        return -3;
    }
    auto& record = *static_cast<PreprocessingRecord*>(data);
    for (const auto& command : record.commands) {
        for (const auto* check : {&command->begin_check, &command->end_check}) {
            if (!*check) continue;
            // The check word is zeroed and its 8 bytes are written back from the CPU cache before
            // the run, so a value left by the last run is not taken for a new one.
            auto* word = reinterpret_cast<uint64_t*>((*check)->address);
            *reinterpret_cast<volatile uint64_t*>(word) = 0;
            kxrt4_mem::nmu_cache_clean(word, 8);
        }
    }
    // Lowered before the run; post_process_callback raises them on success only, so a failed run
    // leaves them false.
    for (const auto& command : record.commands) command->SetDoneFlag(false);
    if (core >= kxrt4_mem::nmu_core_num()) {
        KXRT4_LOG_ERROR(kNmuTaskTarget,
                        "The core index of nmu task pre-process callback is out of range. The max core index is 4. "
                        "But got {}.",
                        core);
        return -1;
    }
    const uint64_t identity = reinterpret_cast<uint64_t>(record.blob.data());
    auto recorded = task_preprocessor::record(record, core, identity);
    if (!recorded) return -2;
    if (!task_preprocessor::collect_counters(record, core)) return -2;
    // The result has two levels: an error has already returned -2, while a plain false means there
    // is nothing to patch now and is a success. The counters are collected in both of the
    // non-error cases.
    if (!recorded.value()) return 0;
    if (!task_preprocessor::patch_and_clean(record)) return -2;
    return 0;
}

int post_process_callback(kx_nmu_task_t, int32_t status, void* data) {
    if (!data) {
        KXRT4_LOG_ERROR(kNmuTaskTarget, "{}", kNullData);
        return -3;
    }
    auto& record = *static_cast<PreprocessingRecord*>(data);
    // Any status but 5 counts as a failure and returns before the done flags are raised, so
    // commands of a failed run do not look finished.
    if (status != 5) {
        KXRT4_LOG_ERROR(kNmuTaskTarget, "Err status in task_post_process_cb");
        return -2;
    }
    for (const auto& command : record.commands) command->SetDoneFlag(true);
    return 0;
}

// Behaves exactly like the post-process callback, with the same return codes.
int done_callback(kx_nmu_task_t task, int32_t status, void* data) { return post_process_callback(task, status, data); }

}  // namespace nmu_task
}  // namespace kxrt4_cmd
