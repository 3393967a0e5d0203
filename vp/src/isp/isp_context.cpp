// ISP contexts: the parameter checks, the slot lock files, the opening and
// configuration of a node, and the release of a context.
#include "vp/isp_context.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <string>

#include "fork_locks.h"
#include "kx_qvx.h"
#include "kx_vmf.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/device_util.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int32_t kIspNodeType = KXN_VNODE_TYPE_ISP;
constexpr uint8_t kMinBufNum = 2;
constexpr uint8_t kMaxBufNum = 9;
constexpr int32_t kMinWidth = 480;
constexpr int32_t kMaxWidth = 4096;
constexpr int32_t kMinHeight = 240;
constexpr int32_t kMaxHeight = 2160;
constexpr uint64_t kUncachedBufferFlags = 0x11;
constexpr uint64_t kCachedBufferFlags = 0x4000011;

template <typename V>
void Put(uint8_t* record, size_t offset, V value) {
    std::memcpy(record + offset, &value, sizeof(value));
}

std::string SlotPath(int32_t core, int32_t slot) { return FixedPath(FixedNameId::kIspSlotLock, {core, slot}); }

struct NodeRecords {
    uint8_t node[KXN_VNODE_ATTR_SIZE] = {};
    uint8_t input[KXN_VNODE_ICHN_ATTR_SIZE] = {};
    uint8_t output[KXN_VNODE_OCHN_ATTR_SIZE] = {};
    uint8_t buffers[KXN_VNODE_OCHN_BUF_ATTR_SIZE] = {};
};

NodeRecords MakeRecords(const kxVPISPCtxParam& param, int32_t core, int32_t slot) {
    NodeRecords r;
    const int32_t node_fields[][2] = {{0, core}, {4, slot},  {8, -1},  {12, 1}, {16, 0},
                                      {20, 1},   {24, param.width}, {28, param.height},
                                      {32, 1},   {48, 1},    {52, 1},  {56, 1}, {68, 1}};
    for (const auto& field : node_fields) Put<int32_t>(r.node, static_cast<size_t>(field[0]), field[1]);
    Put<int32_t>(r.input, 20, 1);
    const int32_t count = static_cast<int32_t>(param.bufNum) + 1;
    Put<int32_t>(r.output, 4, 9);
    Put<int32_t>(r.output, 32, 1);
    Put<int32_t>(r.output, 36, param.isCacheable == 0 ? 1 : 0);
    Put<int32_t>(r.output, 40, count);
    Put<uint64_t>(r.buffers, 0, param.isCacheable == 0 ? kUncachedBufferFlags : kCachedBufferFlags);
    Put<int32_t>(r.buffers, 8, count);
    Put<int32_t>(r.buffers, 12, 1);
    return r;
}

// Steps 6 to 10 of the node's set-up; false after the first failure.
bool ConfigureNode(int64_t handle, const NodeRecords& r) {
    if (InMediaLibrary([&] { return kxn_vnode_set_attr(handle, r.node); }) < 0) {
        VP_LOGE("Set isp attr failed, please contact the QVX team !");
        return false;
    }
    if (InMediaLibrary([&] { return kxn_vnode_set_ichn_attr(handle, 0, r.input); }) < 0) {
        VP_LOGE("Set isp ichn attr failed, please contact the QVX team !");
        return false;
    }
    if (InMediaLibrary([&] { return kxn_vnode_set_ochn_attr(handle, 0, r.output); }) < 0) {
        VP_LOGE("Set isp ochn attr failed, please contact the QVX team !");
        return false;
    }
    if (InMediaLibrary([&] { return kxn_vnode_set_ochn_buf_attr(handle, 0, r.buffers); }) < 0) {
        VP_LOGE("Set isp ochn buf failed, please contact the QVX team !");
        return false;
    }
    if (InMediaLibrary([&] { return kxn_vnode_start(handle); }) < 0) {
        VP_LOGE("Start isp vnode failed, please contact the QVX team !");
        return false;
    }
    return true;
}

}  // namespace

int32_t IspCoreIndex(uint64_t mask) { return IspIndexOfMask(mask); }

int32_t CheckISPCtxParam(const kxVPISPCtxParam* param) {
    if (param->backend == 0 || std::popcount(param->backend) > 1) {
        VP_LOGE("When creating an ISP context, a unique ISP backend must be specified.");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t core = IspCoreIndex(param->backend);
    if (core < 0 || core >= GetIspDeviceNum()) {
        VP_LOGE("The specified isp core {} is illegal.", param->backend);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const auto buffers = static_cast<uint8_t>(param->bufNum);
    if (buffers < kMinBufNum || buffers > kMaxBufNum) {
        VP_LOGE("ispCtxParam bufNum: {} is out of range [{}, {}]", static_cast<int32_t>(param->bufNum), kMinBufNum,
                kMaxBufNum);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (param->width % 2 != 0 || param->height % 2 != 0) {
        VP_LOGE("ispCtxParam width and height should be even, but got width: {}, height: {}", param->width,
                param->height);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (param->width < kMinWidth || param->width > kMaxWidth) {
        VP_LOGE("ispCtxParam width: {} is out of range [{}, {}]", param->width, kMinWidth, kMaxWidth);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (param->height < kMinHeight || param->height > kMaxHeight) {
        VP_LOGE("ispCtxParam height: {} is out of range [{}, {}]", param->height, kMinHeight, kMaxHeight);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// ---- slots ----

ISPChannelManager& ISPChannelManager::GetIns() {
    // A child's exit leaves its parent's slot locks: their descriptors are
    // shared with the parent, and letting go of them would free its slots.
    static ProcessStatic<ISPChannelManager> manager;
    return manager.Get();
}

// The slots' lock, which a fork takes, is held only to pick a slot and to
// record it: the lock files are taken and let go of outside it (they log).
int32_t ISPChannelManager::TakeSlot(int32_t core) {
    bool ended = false;
    for (int32_t i = 0; i < kIspSlotNum && !ended; ++i) {
        const auto index = static_cast<size_t>(i);
        FileLock* file = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended = ended_;
            if (ended) break;
            auto& locks = coreLocks_[core];
            if (locks.empty()) {
                for (int32_t slot = 0; slot < kIspSlotNum; ++slot) {
                    locks.push_back(std::make_unique<FileLock>(SlotPath(core, baseSlotId_ + slot)));
                }
                heldSlots_[core].assign(kIspSlotNum, false);
                settledSlots_[core].assign(kIspSlotNum, false);
            }
            // A slot this process holds is another context's; one being
            // taken is kept for its taker meanwhile.
            if (heldSlots_[core][index]) continue;
            heldSlots_[core][index] = true;
            file = locks[index].get();
            ++moving_;
        }
        const bool taken = file->TryLock();
        std::lock_guard<std::mutex> lock(mutex_);
        EndMove();
        if (taken) {
            settledSlots_[core][index] = true;
            return baseSlotId_ + i;
        }
        heldSlots_[core][index] = false;
    }
    if (ended) {
        VP_LOGE("No ISP {} slot is taken once the process's exit has begun", core);
    } else {
        VP_LOGE("All ISP {} slot IDs are occupied ", core);
    }
    return -1;
}

void ISPChannelManager::FreeSlot(int32_t core, int32_t slot) {
    const int32_t index = slot - baseSlotId_;
    FileLock* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = coreLocks_.find(core);
        if (ended_ || index < 0 || index >= kIspSlotNum || it == coreLocks_.end()) return;
        file = it->second[static_cast<size_t>(index)].get();
        settledSlots_[core][static_cast<size_t>(index)] = false;
        ++moving_;
    }
    // Still marked held: no taker meets it while it is let go.
    file->UnLock();
    std::lock_guard<std::mutex> lock(mutex_);
    EndMove();
    heldSlots_[core][static_cast<size_t>(index)] = false;
}

void ISPChannelManager::EndMove() {
    if (--moving_ == 0 && ended_) moved_.notify_all();
}

void ISPChannelManager::EndAtExit() {
    std::vector<FileLock*> files;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_ = true;
        // A move outside the lock takes a few file operations; one that
        // never ends (its thread stopped) keeps its slot's file as it is.
        if (!moved_.wait_for(lock, std::chrono::seconds(1), [this] { return moving_ == 0; })) return;
        for (auto& [core, locks] : coreLocks_) {
            for (auto& file : locks) files.push_back(file.get());
        }
    }
    for (FileLock* file : files) file->UnLock();
}

void ISPChannelManager::LetGoOfCopiesInChild() {
    // A file being taken or let go of at the fork is skipped: its
    // descriptor may be half made or already closed. A slot let go of
    // meanwhile is unlocked for the child's copy too; one taken meanwhile
    // stays with the child.
    for (auto& [core, settled] : settledSlots_) {
        const auto locks = coreLocks_.find(core);
        if (locks == coreLocks_.end()) continue;
        for (size_t index = 0; index < settled.size() && index < locks->second.size(); ++index) {
            if (settled[index]) locks->second[index]->LetGoOfCopyInChild();
            settled[index] = false;
        }
    }
}

// ---- node ----

int32_t kxCreateISPCtx(int64_t* handle, const kxVPISPCtxParam* param, int32_t* slotId) {
    const int32_t core = IspCoreIndex(param->backend);
    ISPChannelManager& slots = ISPChannelManager::GetIns();
    const int32_t slot = slots.TakeSlot(core);
    *slotId = slot;
    if (slot < 0) return KX_QVX_ERR_ISP_NO_SLOT;
    int32_t ret = InMediaLibrary([&] { return kxn_vnode_open(kIspNodeType, core, -1, handle); });
    if (ret < 0) {
        VP_LOGE("Open isp vnode failed, please confirm the usage of the currently specified ISP core.");
        slots.FreeSlot(core, slot);
        *slotId = -1;
        return ret;
    }
    if (!ConfigureNode(*handle, MakeRecords(*param, core, slot))) {
        InMediaLibrary([&] { return kxn_vnode_close(*handle); });
        slots.FreeSlot(core, slot);
        *slotId = -1;
        return KX_QVX_ERR_UNKNOWN;
    }
    return 0;
}

int32_t ReleaseISPCtx(kxISPCtx* context) {
    const int32_t running = context->runningTaskNum.load(std::memory_order_acquire);
    if (running > 0) {
        VP_LOGE("Cannot release a context that is being used by an unreleased task, task number: {}", running);
        return KX_QVX_ERR_ISP_CONTEXT_BUSY;
    }
    // Submitted ops still wait in the queue, which goes with the context.
    const int32_t pending = context->pendingTaskNum.load(std::memory_order_acquire);
    if (pending > 0) {
        VP_LOGE("Cannot release a context whose submitted tasks have not finished, task number: {}", pending);
        return KX_QVX_ERR_ISP_CONTEXT_BUSY;
    }
    int32_t ret = InMediaLibrary([&] { return kxn_vnode_stop(context->vnodeHandle); });
    if (ret < 0) {
        VPQVX_LOGE("isp vnode stop failed");
        return ret;
    }
    ret = InMediaLibrary([&] { return kxn_vnode_close(context->vnodeHandle); });
    if (ret < 0) {
        VP_LOGE("close isp vnode failed.");
        return ret;
    }
    ISPChannelManager::GetIns().FreeSlot(context->core_id_, context->slotId);
    // Its lane goes before its queue; a forked child never touches its
    // parent's schedule, nor served a context there.
    if (context->op_queue_ && !TaskSchedule::ThreadsAreElsewhere()) {
        if (auto* schedule = static_cast<ISPBackendSchedule*>(TaskSchedule::GetIns()->GetBackendSchedule(ISP))) {
            schedule->LeaveContext(context);
        }
    }
    // The last reference stops the queue and joins its thread.
    context->op_queue_.reset();
    delete context;
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
