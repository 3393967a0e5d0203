// A prepared NMU task of one core: its blob, the record its driver callbacks
// receive, and the driver task it is bound to.
#pragma once

#include <kx_nmu.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "handle.hpp"
#include "any_error.hpp"
#include "command.h"
#include "nmu_mem_pool.h"
#include "nmu_task_info.h"

namespace kxrt4_cmd {

class Pipeline;

// Which physical core runs the task of one logical core.
struct TaskRecord {
    uint64_t core_key = 0;       // the logical core index of the task
    int64_t physical_core = -1;  // -1 until the pre-process callback records it
    uint64_t blob_address = 0;   // 0 until the task is prepared
    uint64_t blob_length = 0;
    // The register words as built, before the first rewrite: a later run on
    // other cores is rewritten from them, not from the last run's values.
    bool sources_kept = false;
    std::vector<int64_t> l2dma_sources;
    std::vector<int64_t> core_base_sources;
};

// The records of a pipeline's tasks, shared by the pipeline, its prepared
// tasks and the pre-process callbacks of every core, which may overlap: every
// read and update holds the mutex.
struct TaskRecordTable {
    std::mutex mutex;
    std::vector<TaskRecord> records;
    // Set once every task of a run has its core and has been patched: the
    // next start begins a new run on cores chosen afresh.
    bool run_complete = false;
};

// The callbacks' user data.
struct PreprocessingRecord {
    std::mutex counters_mutex;
    std::vector<const nmu_wrapper::bufcnt::BufferCounter*> acquired_counters;
    nmu_mem_pool::NmuPoolAllocation blob;
    const Pipeline* pipeline = nullptr;  // not owned; the pipeline outlives its tasks
    std::vector<Arc<Command>> commands;  // the pipeline's commands
    std::shared_ptr<TaskRecordTable> task_records;
};

class NmuTask : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::NmuTask> {
public:
    // Frees the driver task first: it holds callbacks to the record.
    ~NmuTask();
    kxrt4::Result<const NmuTaskInfo*> Info();

    std::optional<kx_nmu_task_t> driver_task;
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_allocations;
    std::unique_ptr<PreprocessingRecord> record;
    CachedNmuTaskInfo info;
};

// Builds the task of `core` from the commands; with `driver_value` a driver
// task is allocated with it and bound to the task.
kxrt4::Result<std::unique_ptr<NmuTask>> PrepareNmuTask(const Pipeline* pipeline,
                                                       const std::vector<Arc<Command>>& commands,
                                                       std::shared_ptr<TaskRecordTable> task_records, uint32_t core,
                                                       std::optional<int32_t> driver_value);

// The march hooks of driver tasks.
kxrt4::Result<kx_nmu_task_t> AllocTask(int32_t value);
kxrt4::Result<void> BindTask(kx_nmu_task_t task, PreprocessingRecord& record);
kxrt4::Result<void> FreeTask(kx_nmu_task_t task);

namespace nmu_task {
int pre_process_callback(kx_nmu_task_t task, uint32_t core, void* data);
int post_process_callback(kx_nmu_task_t task, int32_t status, void* data);
int done_callback(kx_nmu_task_t task, int32_t status, void* data);
}  // namespace nmu_task

}  // namespace kxrt4_cmd
