// The blob of a task, NMU or DSP alike: the header that places the basic and
// detail tables, the tables, the markers, the header's CRC-32C and the total,
// in a cacheable block of the command memory pool.
#pragma once

#include <cstdint>
#include <vector>

#include "any_error.hpp"
#include "nmu_mem_pool.h"

namespace kxrt4_cmd {

// The length of every task header (all fields but the version present).
uint64_t TaskHeaderSize();

// A copy of task data in a cacheable pool block, written back from the CPU
// cache; a failure names the kind of task ("SPU", "DSP").
kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> CopyToTaskMemory(const std::vector<uint8_t>& bytes, const char* task_kind,
                                                                const char* target);

kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> WriteTaskBlob(const std::vector<uint8_t>& basic,
                                                             const std::vector<uint8_t>& detail, const char* target);

}  // namespace kxrt4_cmd
