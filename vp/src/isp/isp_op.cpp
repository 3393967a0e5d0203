// The ISP op and its frame path: a raw frame sent to the context's node,
// the output frame group taken and described, and given back when the op
// is released.
#include "vp/isp_op.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kx_mem.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/time_util.h"
#include "vp/kx_vp_task.h"
#include "vp/serialize_wrapper.h"
#include "task/address_values.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// CheckBackend returns this for the ISP and -1 for other backends, so a negative weight means the
// op cannot run there.
constexpr int64_t kIspLoadWeight = 100;
constexpr int32_t kGetFrameWaitMs = 1000;
// The op's relay buffer holds the source wrapper at 0, the context value behind it and the
// response wrapper last. With a wrapper of 120 bytes, the context sits at 120, the response at 120
// + 8 = 128, and the whole takes 128 + 120 = 248 bytes. Both processes use these offsets, so the
// assertion stops a changed wrapper from moving them unnoticed.
constexpr uint64_t kImageWrapperSize = sizeof(kxVPImageSerializeWrapper);
constexpr uint64_t kContextOffset = kImageWrapperSize;
constexpr uint64_t kResponseOffset = kContextOffset + sizeof(uint64_t);
constexpr uint64_t kDataSize = kResponseOffset + kImageWrapperSize;
static_assert(kResponseOffset == 128 && kDataSize == 248);
constexpr size_t kFrameDescOffset = 56;
constexpr size_t kFrameZeroOffset = 52;

using vp::ReadAt;
using vp::WriteAt;

}  // namespace

// ---- frame path ----

int32_t kxGetISPOutputData(const kxn_vnode_image_group_s* group, kxVPImage* out) {
    // No pixels are copied: the image points into the group's own buffers, plane 0 for luma and
    // plane 1 for chroma, so it is usable only until ISPOp::Release gives the group back.
    out->imageFormat = KX_VP_IMAGE_FORMAT_NV12;
    out->imageType = KX_VP_IMAGE_TYPE_U8C1;
    out->width = group->width;
    out->height = group->height;
    out->stride = group->stride;
    out->uvStride = group->stride;
    out->dataVirAddr = reinterpret_cast<void*>(group->vir_addr[0]);
    out->dataPhyAddr = group->phy_addr[0];
    out->uvVirAddr = reinterpret_cast<void*>(group->vir_addr[1]);
    out->uvPhyAddr = group->phy_addr[1];
    return 0;
}

int32_t kxISP(const kxVPImage* src, vp::kxISPCtx* ctx, uint64_t backendMask, kxn_vnode_image_group_s* group,
              kxVPImage* out, bool& hasGroup) {
    // The task's backend must name the core on which the context's node was opened; a mismatch
    // ends here, before the node has received anything.
    if (vp::IspCoreIndex(backendMask) != ctx->core_id_) {
        VP_LOGE("The isp backend specified when submitting the task is inconsistent with the context");
        return -1;
    }
    uint8_t frame[KXN_VNODE_FRAME_SIZE] = {};
    kx_mem_common_buf_t desc{};
    int32_t type = 0;
    uint64_t offset = 0;
    // The node is fed a buffer descriptor, not a pointer, so the source's virtual address must
    // belong to a buffer that the memory library can look up.
    if (kx_mem_get_buf_type_and_buf_with_vaddr(reinterpret_cast<uint64_t>(src->dataVirAddr), &type, &desc, &offset) !=
        0) {
        VP_LOGE("buffer convert failed, please contact the QVX team !");
        return KX_QVX_ERR_MEM_INVALID;
    }
    const int32_t zero = 0;
    std::memcpy(frame + kFrameZeroOffset, &zero, sizeof(zero));
    std::memcpy(frame + kFrameDescOffset, &desc, sizeof(desc));
    int32_t ret = kxn_vnode_sendframe(ctx->vnodeHandle, 0, frame);
    if (ret < 0) {
        VP_LOGE("ISP Sendframe failed, ISP task execution error, please contact the QVX team !");
        return ret;
    }
    // Waits up to 1000 ms for the output. On failure hasGroup keeps its value, so Release does not
    // give back a group that was not obtained.
    ret = kxn_vnode_getframe_group(ctx->vnodeHandle, 0, group, kGetFrameWaitMs);
    if (ret < 0) {
        VP_LOGE("ISP Get Frame Group failed, error in obtaining ISP execution results, please contact the QVX team !");
        return ret;
    }
    // Set before the group is described, because from here on the group has to be given back
    // whatever happens next.
    hasGroup = true;
    return kxGetISPOutputData(group, out);
}

// ---- the op ----

ISPOp::ISPOp() = default;

int ISPOp::GetTypeId() { return kIspOpTypeId; }
const char* ISPOp::GetType() { return "ISPOp"; }
std::vector<uint8_t> ISPOp::GetSupportBackends() { return {ISP}; }
ISPScheduleContext* ISPOp::GetContext() { return ispCtx; }

int64_t ISPOp::CheckBackend(BackendType type) {
    if (type == ISP) return kIspLoadWeight;
    VP_LOGE("ISPOp only support backend {}, but get {}.", static_cast<int>(ISP), static_cast<int>(type));
    return -1;
}

// The flag makes repeated calls count once. While the count is above zero, ReleaseISPCtx refuses
// to delete the context.
void ISPOp::CountPending() {
    if (pending || ispCtx == nullptr) return;
    pending = true;
    ispCtx->pendingTaskNum.fetch_add(1, std::memory_order_acq_rel);
}

// Fni and Release both call this; clearing the flag first lets only the first of them subtract.
void ISPOp::UncountPending() {
    if (!pending) return;
    pending = false;
    if (ispCtx != nullptr) ispCtx->pendingTaskNum.fetch_sub(1, std::memory_order_acq_rel);
}

QVXOp* ISPOp::SelectBackend(BackendType type) {
    if (vp::InRelayService() && ispCtx == nullptr && !pending) {
        // The value names a context only when the client that sent the op
        // made it and still holds it; otherwise the op has no context and
        // the ISP schedule refuses it with -100001.
        auto resource = vp::ISPCtxResource::OfClient(vp::RelayClientPid(task_));
        // pending is set without an add of its own, so CountPending below returns at once. This
        // relies on AcquireForOp having taken the count that UncountPending later subtracts.
        ispCtx = resource ? resource->AcquireForOp(relayedContext) : nullptr;
        pending = ispCtx != nullptr;
    }
    // From here until it is finished the op is in the context's hands.
    CountPending();
    return QVXOp::SelectBackend(type);
}

bool ISPOp::Fni() {
    // Only the pending count ends here. The running count lasts until Release, since the output
    // group may still be in use after the op has finished.
    UncountPending();
    return QVXOp::Fni();
}

// The flags are cleared without touching the context's counters. An op that is still counted must
// go through Release first, or the context would stay busy and could not be released.
void ISPOp::Reset() {
    QVXOp::Reset();
    ispCtx = nullptr;
    rspDataOffset = 0;
    relayedContext = 0;
    counted = false;
    pending = false;
    // A group left by a failed give-back belongs to an earlier context.
    hasGroup = false;
}

// Takes the image's description and a plain pointer to the context; the pixels must stay in place
// until the op has run.
void ISPOp::InitOp(const kxVPImage* image, const vp::ISPContextImpl* ctx) {
    srcImg = *image;
    ispCtx = ctx->ispCtx;
}

void ISPOp::SetPYMParam(int8_t layerNum, const kxVPImage* images) {
    pymLayerNum = layerNum;
    // Bounds the copy to the size of pymImgs; a layerNum of zero or below copies nothing.
    const int32_t count = std::min<int32_t>(layerNum, kIspPymLayerMax);
    for (int32_t i = 0; i < count; ++i) pymImgs[i] = images[i];
}

void ISPOp::GetMapImg(kxVPImage* image) const { *image = outImg; }

int ISPOp::Infer() {
    if (ispCtx == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    const int32_t running = ispCtx->runningTaskNum.load(std::memory_order_acquire);
    // With a bufNum of 2, ops start while 0 or 1 are running and a third is refused; MakeRecords
    // gave the node 3 buffers. The load and the add below are separate steps, which works because
    // one worker runs all ops of a context, so meanwhile the count can only fall.
    if (running >= ispCtx->bufNum) {
        VP_LOGE("The number of running ISP tasks {} is greater than or equal to bufnum {}", running,
                static_cast<int32_t>(ispCtx->bufNum));
        return KX_QVX_ERR_TASK_TIMEOUT;
    }
    // Set before the frame is sent, so that Release also takes back the count of an op whose run
    // fails.
    counted = true;
    ispCtx->runningTaskNum.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t mask = task_ != nullptr ? task_->sched_param_.backend : 0;
    const int32_t ret = kxISP(&srcImg, ispCtx, mask, &outGroup, &outImg, hasGroup);
    if (ret != 0) {
        VP_LOGE("kxISP failed, error code {}", ret);
        return KX_QVX_ERR_TASK_FAILED;
    }
    return 0;
}

int ISPOp::Release() {
    // The group goes back while the op is still counted as running. Were the count dropped first,
    // ReleaseISPCtx could close the node and delete the context that this call needs.
    if (hasGroup) {
        const int32_t ret = kxn_vnode_releaseframe_group(ispCtx->vnodeHandle, 0, &outGroup);
        if (ret < 0) {
            VPQVX_LOGE("isp vnode releaseframe failed");
            return ret;
        }
        hasGroup = false;
    }
    if (counted) {
        ispCtx->runningTaskNum.fetch_sub(1, std::memory_order_acq_rel);
        counted = false;
    }
    // An op rebuilt in the service that never reached the context.
    UncountPending();
    return QVXOp::Release();
}

// ---- relay ----

uint64_t ISPOp::GetSerializeDataSize() {
    // Besides giving the size, this call sets the offset from which DeSerializeRspData reads.
    // Reset puts it back to 0, so the size must be asked for again before a response is read.
    rspDataOffset = kResponseOffset;
    return kDataSize;
}

int ISPOp::SerializeData(uint64_t virtual_address) {
    Timer timer("ISPOp::SerializeData");
    kxVPImageSerializeWrapper wrapper{};
    const int ret = Serialize(&wrapper, &srcImg);
    if (ret != 0) {
        VP_LOGE("op {} Serialize failed, error code {}", GetType(), ret);
        return ret;
    }
    WriteAt(virtual_address, wrapper);
    // The pointer travels as a plain number. The service does not dereference it but hands it to
    // AcquireForOp, which looks it up among the client's contexts.
    WriteAt(virtual_address + kContextOffset, reinterpret_cast<uint64_t>(ispCtx));
    return 0;
}

int ISPOp::DeSerializeData(uint64_t virtual_address, uint64_t /*physical_address*/) {
    Timer timer("ISPOp::DeSerializeData");
    // Called for its side effect on rspDataOffset; the size itself is not needed here.
    GetSerializeDataSize();
    auto wrapper = ReadAt<kxVPImageSerializeWrapper>(virtual_address);
    const int ret = DeSerialize(&srcImg, this, &wrapper);
    if (ret != 0) {
        VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), ret);
        return ret;
    }
    // The response is written into the request's own buffer, at byte 128, where the client reads
    // it back through req_buf_.
    rspWrapper = reinterpret_cast<uint8_t*>(virtual_address + kResponseOffset);
    // The client's value; it is looked up once the op is dispatched.
    relayedContext = ReadAt<uint64_t>(virtual_address + kContextOffset);
    // Both must be cleared, since SelectBackend looks the context up only when ispCtx is null and
    // pending is false.
    ispCtx = nullptr;
    pending = false;
    return 0;
}

int ISPOp::SerializeRspData() {
    Timer timer("ISPOp::SerializeRspData");
    // The pointer is set by DeSerializeData, so an op that was not rebuilt from a request has
    // nowhere to write its response.
    if (rspWrapper == nullptr) return KX_QVX_ERR_TASK_FAILED;
    kxVPImageSerializeWrapper wrapper{};
    // A failed op has no output to describe.
    if (!hasGroup) {
        std::memcpy(rspWrapper, &wrapper, sizeof(wrapper));
        return 0;
    }
    const int ret = Serialize(&wrapper, &outImg);
    if (ret != 0) {
        VP_LOGE("op {} Serialize failed, error code {}", GetType(), ret);
        return ret;
    }
    std::memcpy(rspWrapper, &wrapper, sizeof(wrapper));
    return 0;
}

int ISPOp::DeSerializeRspData() {
    Timer timer("ISPOp::DeSerializeRspData");
    // Runs on the client, whose req_buf_ still maps the buffer that the service has written to;
    // outImg is filled from it for GetMapImg.
    auto wrapper = ReadAt<kxVPImageSerializeWrapper>(req_buf_.virt_addr + rspDataOffset);
    const int ret = DeSerialize(&outImg, this, &wrapper);
    if (ret != 0) {
        VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), ret);
        return ret;
    }
    return 0;
}

// ---- factory creator ----

namespace {

// The flag exists only so that its initializer runs at load time and registers the creator before
// a request asks for this type id.
[[maybe_unused]] const bool registered = [] {
    QVXOpFactory::GetIns().Register(
        kIspOpTypeId,
        []() -> QVXOp* {
            // A null from the pool is passed on, and VPTask::DeSerializeReq answers it with
            // KX_QVX_ERR_OP_LIMIT. A pooled op may carry state from earlier use, hence the Reset.
            ISPOp* op = ISPOpServicePool::Alloc();
            if (op != nullptr) op->Reset();
            return op;
        },
        "ISPOp");
    return true;
}();

}  // namespace

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
