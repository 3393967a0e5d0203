// Synchronisation points of ACU function calls, DSP kernels and SPU kernels.
#pragma once

#include "context.h"
#include "spu_task_info.h"

namespace kxrt4_loader::kxm4::conversion::utils {

// {message, object, notify (0 Wait, 1 Notify)}
using CommKernel = kxrt4_model::CommSync;

struct SpuSyncPoint {
    uint8_t notify = 0;
    uint8_t idx = 0;
};

Result<CommKernel> convert_comm_kernel(const fb::CommKernel& kernel);
Result<SpuSyncPoint> convert_spu_sync_point(const fb::SyncPoint& point);

using CommLists = kxrt4_model::CallSync;
// Both lists of a CommInfo in schema order; absent lists are empty.
Result<CommLists> convert_comm_info(const fb::CommInfo& info);

}  // namespace kxrt4_loader::kxm4::conversion::utils
