// The task layer: the only way to the march task hooks, which exist once
// the process's instance has fixed its NMU march.
#pragma once

#include <kx_nmu.h>

#include <cstdint>

#include "any_error.hpp"
#include "command.h"

namespace kxrt4_cmd {

class NmuTaskBuilder;
struct PreprocessingRecord;

namespace task {

inline constexpr const char* kTarget = "kxrt4_cmd::task";

kxrt4::Result<void> prepare_funccall(const Command& command, NmuTaskBuilder& builder,
                                     const FunctionCallDemands& demands);
// `value` is handed to the driver's allocation.
kxrt4::Result<kx_nmu_task_t> alloc_task(int32_t value);
kxrt4::Result<void> bind_task(kx_nmu_task_t task, PreprocessingRecord& record);
kxrt4::Result<void> free_task(kx_nmu_task_t task);

}  // namespace task
}  // namespace kxrt4_cmd
