/*
 * Turns the schema's synchronisation records into the loader's notify-or-wait values, where 1
 * stands for notify and 0 for wait. Comm kernels go through the model's own checked enum
 * conversions, while an SPU sync point is matched directly against the schema's enum. The list
 * conversion runs the single-record one over each entry and gives up at the first error, so a
 * caller gets both lists complete or none.
 */
#include "sync_points.h"

namespace kxrt4_loader::kxm4::conversion::utils {

Result<CommKernel> convert_comm_kernel(const fb::CommKernel& kernel) {
    CommKernel result;
    result.message = static_cast<int32_t>(kernel.message());
    if (!kernel.type_()) return BadData(target::kUtils, "SyncPointType is None\n");
    auto type = kxrt4_model::ToSyncPointType(static_cast<uint32_t>(*kernel.type_()));
    if (!type.value) return AnyError(Status::BadData, type.error.message);
    if (!kernel.object()) return BadData(target::kUtils, "SyncPointType is None\n");
    auto object = kxrt4_model::ToCommObjectType(static_cast<uint8_t>(*kernel.object()));
    if (!object.value) return AnyError(Status::BadData, object.error.message);
    result.object = *object.value;
    // A type that converted above but is not Notify is recorded as 0.
    result.notify = *type.value == kxrt4_model::SyncPointType::Notify ? 1 : 0;
    return result;
}

Result<SpuSyncPoint> convert_spu_sync_point(const fb::SyncPoint& point) {
    // The union tag is checked before the counter is read, so another kind of point gets its own
    // message rather than the missing-counter one.
    if (point.point_type() != fb::SyncPointUnion::buf_cnt)
        return BadData(target::kUtils, "SPU sync mode only support `BufCnt`\n");
    auto counter = point.point_as_buf_cnt();
    if (!counter) return BadData(target::kUtils, "SPU sync point without its buffer counter\n");
    SpuSyncPoint result;
    result.idx = counter->idx();
    auto type = counter->sync_type();
    if (!type) return BadData(target::kUtils, "SPU sync point without its sync type\n");
    if (*type == fb::SyncPointType::Wait) {
        result.notify = 0;
    } else if (*type == fb::SyncPointType::Notify) {
        result.notify = 1;
    } else {
        return BadData(target::kUtils, "Unsupported SyncPointType in SPU task conversion excepted for Wait/Notify\n");
    }
    return result;
}

Result<CommLists> convert_comm_info(const fb::CommInfo& info) {
    CommLists lists;
    if (auto pre = info.pre_sync_point())
        for (auto k : *pre) {
            // Returning here drops the entries already gathered.
            auto c = convert_comm_kernel(k);
            if (!c) return c.take_error();
            lists.pre.push_back(c.value());
        }
    if (auto post = info.post_sync_point())
        for (auto k : *post) {
            auto c = convert_comm_kernel(k);
            if (!c) return c.take_error();
            lists.post.push_back(c.value());
        }
    return lists;
}

}  // namespace kxrt4_loader::kxm4::conversion::utils
