// Synchronisation points of ACU function calls, DSP kernels and SPU kernels.
#pragma once

#include "context.h"
#include "spu_task_info.h"

namespace kxrt4_loader::kxm4::conversion::utils {

struct CommKernel {
    int32_t message = 0;
    kxrt4_model::CommObjectType object = kxrt4_model::CommObjectType::Dsp;
    uint8_t notify = 0;  // 0 Wait, 1 Notify
};

struct SpuSyncPoint {
    uint8_t notify = 0;
    uint8_t idx = 0;
};

Result<CommKernel> convert_comm_kernel(const fb::CommKernel& kernel);
Result<SpuSyncPoint> convert_spu_sync_point(const fb::SyncPoint& point);

struct CommLists {
    std::vector<CommKernel> pre;
    std::vector<CommKernel> post;
};
// Both lists of a CommInfo in schema order; absent lists are empty.
Result<CommLists> convert_comm_info(const fb::CommInfo& info);

}  // namespace kxrt4_loader::kxm4::conversion::utils
