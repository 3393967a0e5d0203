// A prepared NMU task of one core: its blob, the record its driver callbacks
// receive, and the driver task it is bound to.
#pragma once

#include <kx_nmu.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "any_error.hpp"
#include "command.h"
#include "nmu_mem_pool.h"
#include "nmu_task_info.h"

namespace kxrt4_cmd {

struct TaskRecord {
    uint64_t core_key = 0;
    int64_t physical_core = -1;  // -1 until the pre-process callback records it
    uint64_t blob_address = 0;
};

// The per-task records, shared by the pre-process callbacks of all cores.
struct TaskRecordTable {
    std::mutex mutex;
    std::vector<TaskRecord> records;
};

// The callbacks' user data.
struct PreprocessingRecord {
    std::mutex counters_mutex;
    std::vector<const nmu_wrapper::bufcnt::BufferCounter*> acquired_counters;
    nmu_mem_pool::NmuPoolAllocation blob;
    std::vector<std::shared_ptr<Command>> commands;  // the pipeline's commands
    std::shared_ptr<TaskRecordTable> task_records;
};

class NmuTask {
public:
    ~NmuTask();
    kxrt4::Result<const NmuTaskInfo*> Info();

    std::optional<kx_nmu_task_t> driver_task;
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_allocations;
    std::unique_ptr<PreprocessingRecord> record;
    CachedNmuTaskInfo info;
};

// Builds the task of `core` from the commands; with `bind_driver_task` a
// driver task is allocated and bound to it.
kxrt4::Result<std::unique_ptr<NmuTask>> PrepareNmuTask(const std::vector<std::shared_ptr<Command>>& commands,
                                                       std::shared_ptr<TaskRecordTable> task_records, uint32_t core,
                                                       bool bind_driver_task, uint32_t register_count);

kxrt4::Result<kx_nmu_task_t> AllocTask();
kxrt4::Result<void> BindTask(kx_nmu_task_t task, PreprocessingRecord& record);
kxrt4::Result<void> FreeTask(kx_nmu_task_t task);

namespace nmu_task {
int pre_process_callback(kx_nmu_task_t task, uint32_t core, void* data);
int post_process_callback(kx_nmu_task_t task, int32_t status, void* data);
int done_callback(kx_nmu_task_t task, int32_t status, void* data);
}  // namespace nmu_task

}  // namespace kxrt4_cmd
