// Binding a DSP task to a DSP core: every memory it lists and its raw data
// mapped into the core's address space, the DSP-side addresses written into
// the task, and the unmapping when the task goes.
#pragma once

#include <cstdint>

#include "kxrt4/kxrt4_status.h"
#include "nmu_mem_pool.h"

namespace kxrt4_cmd::dsp_task_mem {

inline constexpr const char* kTarget = "kxrt4_cmd::dsp_task_mem";

// 0, or the code of the failure; a failure leaves nothing mapped by this call.
Kxrt4Status map(uint32_t core, const nmu_mem_pool::NmuPoolAllocation& raw_data, uint64_t& device_addresses,
                uint64_t& mapped_length);
// 0, or the driver code of the first failure.
Kxrt4Status unmap(uint32_t core, const nmu_mem_pool::NmuPoolAllocation& raw_data);

}  // namespace kxrt4_cmd::dsp_task_mem
