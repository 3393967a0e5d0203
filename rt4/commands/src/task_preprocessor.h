// What the pre-process callbacks of a pipeline's tasks share: which physical
// core runs which task, the commands' buffer counters of that core, and the
// rewrite of every task's core-dependent values once all tasks have a core.
#pragma once

#include <cstdint>
#include <vector>

#include "any_error.hpp"
#include "nmu_task.h"

namespace kxrt4_cmd::task_preprocessor {

inline constexpr const char* kTarget = "kxrt4_cmd::task_preprocessor";

// Records that the task `identity` (its blob address) runs on `core`. The
// first start after a completed run forgets the cores of that run. True
// when every task of the pipeline now has its core.
kxrt4::Result<bool> record(PreprocessingRecord& record, uint32_t core, uint64_t identity);

// The buffer counters of the record's commands on `core`, kept in the record.
kxrt4::Result<void> collect_counters(PreprocessingRecord& record, uint32_t core);

// Rewrites every task of the pipeline for its recorded core, then cleans the
// tasks' memory from the CPU cache, and completes the run. Nothing is done
// while a task has no core yet.
kxrt4::Result<void> patch_and_clean(PreprocessingRecord& record);

}  // namespace kxrt4_cmd::task_preprocessor
