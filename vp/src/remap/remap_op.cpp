/*
 * Offers remapping as an operator that holds one member for each backend it may run on.
 * SelectBackend looks the chosen backend up in activeOps, passes task and priority on and hands
 * out the member, whose Infer does the work; for GDC that ends in RunGdcRemap. ownedOps keeps the
 * members for reuse and release, activeOps those in use for the current job. For the relay, the
 * container writes a mask and then the id and data of each active member, and DeSerializeData
 * rebuilds the members through the factory.
 */
#include "vp/remap_op.h"

#include <atomic>
#include <cstring>

#include "kx_mem.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "vp/map_wrap.h"
#include "vp/serialize_wrapper.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

// Two image wrappers and one memory wrapper: 2 * 120 + 56 = 296. Both ends of the relay must agree
// on this size, so a change in a wrapper has to stop the build.
constexpr uint64_t kGdcDataSize = 2 * sizeof(kxVPImageSerializeWrapper) + sizeof(kxQVXSysMemSerializeWrapper);
static_assert(kGdcDataSize == 296);

// Bytes of the mask word and of each member's type id.
constexpr uint64_t kMaskSize = 4;
constexpr uint64_t kMemberIdSize = 4;

template <typename T>
T* At(uint64_t address, uint64_t offset) {
    return reinterpret_cast<T*>(address + offset);
}

}  // namespace

// --- GDC remap op ---

int VPRemapGDCOp::GetTypeId() { return kOpId; }

int VPRemapGDCOp::Release() { return QVXOp::Release(); }

int VPRemapGDCOp::Infer() {
    const int32_t rc = RunGdcRemap(&dst, &src, &gdcConfig, running_core_);
    if (rc != 0) VP_LOGE("call {} failed, error code {}", GetType(), rc);
    return rc;
}

const char* VPRemapGDCOp::GetType() { return "GDCOp"; }

int64_t VPRemapGDCOp::CheckBackend(BackendType type) {
    if (type == GDC) return 100;
    VP_LOGE("VPRemapGDCOp only support backend {}, but get {}.", static_cast<int>(GDC), static_cast<int>(type));
    return -1;
}

std::vector<uint8_t> VPRemapGDCOp::GetSupportBackends() { return {GDC}; }

void VPRemapGDCOp::CancelInprocessing() {}

// The data stands after a member id inside the multi-backend op's data, so
// it need not be aligned: the wrappers are built aside and copied.
struct GdcRelayData {
    kxVPImageSerializeWrapper src;
    kxVPImageSerializeWrapper dst;
    kxQVXSysMemSerializeWrapper config;
};
static_assert(sizeof(GdcRelayData) == kGdcDataSize);

// The copy out comes after the last conversion, so a failure leaves the target bytes untouched.
int VPRemapGDCOp::SerializeData(uint64_t virtual_address) {
    GdcRelayData data{};
    int32_t rc = Serialize(&data.src, &src);
    if (rc == 0) rc = Serialize(&data.dst, &dst);
    if (rc == 0) rc = Serialize(&data.config, &gdcConfig);
    if (rc != 0) {
        VP_LOGE("op {} Serialize failed, error code {}", GetType(), rc);
        return rc;
    }
    std::memcpy(At<uint8_t>(virtual_address, 0), &data, sizeof(data));
    return 0;
}

// Reads a fixed 296 bytes and relies on the caller for their being there, as MultiBackendOp
// ensures by comparing GetSerializeDataSize with the bytes left. After a failure the fields
// converted before it keep their new values.
int VPRemapGDCOp::DeSerializeData(uint64_t virtual_address, uint64_t) {
    GdcRelayData data;
    std::memcpy(&data, At<uint8_t>(virtual_address, 0), sizeof(data));
    int32_t rc = DeSerialize(&src, this, &data.src);
    if (rc == 0) rc = DeSerialize(&dst, this, &data.dst);
    if (rc == 0) rc = DeSerialize(&gdcConfig, this, &data.config);
    if (rc != 0) VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), rc);
    return rc;
}

uint64_t VPRemapGDCOp::GetSerializeDataSize() { return kGdcDataSize; }
int VPRemapGDCOp::DeSerializeRspData() { return 0; }
int VPRemapGDCOp::SerializeRspData() { return 0; }

// Takes copies of the descriptions only; the images and the configuration memory have to stay
// allocated until the op has run.
void VPRemapGDCOp::InitOp(const kxVPImage& dst_image, const kxVPImage& src_image, const kxQVXSysMem& config) {
    dst = dst_image;
    src = src_image;
    gdcConfig = config;
}

// --- multi-backend op ---

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::MemberTypeId(uint8_t backend) {
    // 0 means that no member type serves the backend, so a member type must not use 0 as its
    // kOpId.
    int id = 0;
    // The type travels as an empty tag object because a slot may be void, and void cannot be the
    // type of a parameter. Such slots compile to nothing, and the id == 0 test makes the first
    // matching slot win.
    auto match = [&](auto tag) {
        using Op = typename decltype(tag)::type;
        if constexpr (!std::is_void_v<Op>) {
            if (id == 0 && MemberBackend<Op>() == backend) id = Op::kOpId;
        }
    };
    match(std::type_identity<Op0>{});
    match(std::type_identity<Op1>{});
    match(std::type_identity<Op2>{});
    match(std::type_identity<Op3>{});
    match(std::type_identity<Op4>{});
    match(std::type_identity<Op5>{});
    match(std::type_identity<Op6>{});
    return id;
}

// Owned members are released whether active or not, and before the op itself. activeOps stays as
// it is until Reset.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::Release() {
    for (auto& [backend, member] : ownedOps) member->Release();
    backends.clear();
    return QVXOp::Release();
}

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::Infer() {
    VP_LOGE("Can not call infer func of MultiBackendOp");
    return KX_QVX_ERR_TASK_FAILED;
}

// Only active members count: a type the template lists but that was not added for this job gives
// -1.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int64_t MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::CheckBackend(BackendType type) {
    auto found = activeOps.find(static_cast<uint8_t>(type));
    if (found == activeOps.end()) {
        VP_LOGE("Can not find backend {} of op in MultiBackendOp", static_cast<int>(type));
        return -1;
    }
    return found->second->CheckBackend(type);
}

// Hands out what the member's own SelectBackend returns, or null if the backend is not active.
// Task and priority are set on the member first, so it already acts for this op's task when that
// call is made.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
QVXOp* MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::SelectBackend(BackendType type) {
    auto found = activeOps.find(static_cast<uint8_t>(type));
    if (found == activeOps.end()) {
        VP_LOGE("Can not select backend {} in MultiBackendOp {}.", static_cast<int>(type), GetType());
        return nullptr;
    }
    QVXOp* member = found->second;
    member->SetTask(task_);
    // A later segment runs at a raised priority: the member keeps it.
    member->priority_ = priority_;
    QVXOp* run = member->SelectBackend(type);
    // Chosen before the op's own state is looked at, as a cancel does the
    // other way round (Cancel): one of the two sees the other, and a
    // member handed out after its op was cancelled goes cancelled, so that
    // a release takes it out of its queue rather than wait for its turn.
    std::atomic_ref<uint8_t>(backend_type_).store(static_cast<uint8_t>(type), std::memory_order_seq_cst);
    // Keeps the load of status_ behind the store above. If it could move ahead, this thread might
    // read a state not yet cancelled while Cancel still read the old backend, and neither would
    // cancel the member.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (status_.load(std::memory_order_seq_cst) == cancelled) member->Cancel();
    return run;
}

// Members are reset but stay in ownedOps, where DeSerializeData finds them again instead of
// creating new ones. With activeOps empty, no backend can be selected until AddActiveMember has
// been called.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
void MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::Reset() {
    QVXOp::Reset();
    for (auto& [backend, member] : ownedOps) member->Reset();
    activeOps.clear();
    backends.clear();
}

// A stored backend that names an active member is taken as dispatched, and only that member is
// cancelled. Otherwise the op cancels itself first and then looks again; in the other order a
// dispatch between the two steps could go unnoticed by both sides.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
void MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::Cancel() {
    // Read while a dispatch may choose the backend (SelectBackend).
    auto chosen = [this] { return std::atomic_ref<uint8_t>(backend_type_).load(std::memory_order_seq_cst); };
    auto found = activeOps.find(chosen());
    if (found != activeOps.end()) {
        found->second->Cancel();
        return;
    }
    // Not dispatched yet: nothing of a member is in process. A dispatch
    // that chose its member meanwhile, before it saw this, hands it out:
    // it is cancelled here.
    QVXOp::Cancel();
    // Pairs with the fence in SelectBackend: there the backend is stored and then the state read,
    // here the state is changed and then the backend read, so at least one side sees the other. If
    // both do, the member's Cancel is called twice.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    found = activeOps.find(chosen());
    if (found != activeOps.end()) found->second->Cancel();
}

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
void MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::CancelInprocessing() {
    VP_LOGE("Can not call CancelInprocessing func of MultiBackendOp");
}

// Records follow the mask in ascending backend order, each an id and then the member's data. With
// GDC alone the id is at byte 4, the data at byte 8, and a next record would start at 4 + 4 + 296
// = 304.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::SerializeData(uint64_t virtual_address) {
    uint32_t mask = 0;
    uint64_t offset = kMaskSize;
    for (uint8_t backend = 0; backend < kMemberBackends; ++backend) {
        auto found = activeOps.find(backend);
        if (found == activeOps.end()) continue;
        QVXOp* member = found->second;
        const int32_t id = member->GetTypeId();
        std::memcpy(At<uint8_t>(virtual_address, offset), &id, sizeof(id));
        const int rc = member->SerializeData(virtual_address + offset + kMemberIdSize);
        if (rc != 0) {
            VP_LOGE("MultiBackendOp SerializeData fail in op {}.", member->GetType());
            return rc;
        }
        offset += kMemberIdSize + member->GetSerializeDataSize();
        mask |= 1U << backend;
    }
    // Written last, since the bits are gathered in the loop; after a member's failure the mask
    // word is not written at all.
    std::memcpy(At<uint8_t>(virtual_address, 0), &mask, sizeof(mask));
    return 0;
}

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::DeSerializeData(uint64_t virtual_address,
                                                                       uint64_t physical_address) {
    // The mask and the ids come from another process: only the member types
    // of this op are built, each under its own backend, and every member's
    // data must lie inside the buffer the client described.
    const uint64_t available = RelayedBytesFrom(virtual_address);
    if (available < kMaskSize) {
        VP_LOGE("MultiBackendOp DeSerializeData: the relayed data holds {} bytes, no member mask", available);
        return KX_QVX_ERR_MEM_INVALID;
    }
    uint32_t mask = 0;
    std::memcpy(&mask, At<uint8_t>(virtual_address, 0), sizeof(mask));
    // Goes through the 32 bits before a member is built, so a bad mask leaves the op's members as
    // they were. The loop below stops at kMemberBackends and would pass over a higher bit in
    // silence.
    for (uint32_t backend = 0; backend < 32; ++backend) {
        if ((mask & (1U << backend)) != 0 && (backend >= kMemberBackends || MemberTypeId(backend) == 0)) {
            VP_LOGE("MultiBackendOp DeSerializeData: mask {:#x} names backend {}, which has no member type", mask,
                    backend);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    }
    uint64_t offset = kMaskSize;
    for (uint8_t backend = 0; backend < kMemberBackends; ++backend) {
        if ((mask & (1U << backend)) == 0) continue;
        // offset does not exceed available here, so the unsigned difference cannot wrap: the
        // mask's 4 bytes were checked above, and each later step is checked before offset grows.
        if (available - offset < kMemberIdSize) {
            VP_LOGE("MultiBackendOp DeSerializeData: member of backend {} lies past the relayed data", backend);
            return KX_QVX_ERR_MEM_INVALID;
        }
        int32_t id = 0;
        std::memcpy(&id, At<uint8_t>(virtual_address, offset), sizeof(id));
        if (id != MemberTypeId(backend)) {
            VP_LOGE("MultiBackendOp DeSerializeData: op type {} under backend {}, expected {}", id, backend,
                    MemberTypeId(backend));
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        // A member left from an earlier job is used again; the factory is asked only when there is
        // none, with an id already matched against the template's own types.
        QVXOp* member = OwnedMember(backend);
        if (member == nullptr) {
            member = QVXOpFactory::GetIns().Create(id);
            if (member == nullptr) {
                VP_LOGE("MultiBackendOp DeSerializeData: op type {} cannot be created", id);
                return KX_QVX_ERR_OP_LIMIT;
            }
            member->Reset();
        }
        // Registered before its data is read, so that after a later failure the member is still
        // owned and Release reaches it.
        AddActiveMember(backend, member);
        offset += kMemberIdSize;
        const uint64_t size = member->GetSerializeDataSize();
        // With 300 bytes relayed and a GDC member first, 292 are left at offset 8, fewer than the
        // 296 it needs, and the data is refused.
        if (size > available - offset) {
            VP_LOGE("MultiBackendOp DeSerializeData: {} bytes of op {} lie past the relayed data", size,
                    member->GetType());
            return KX_QVX_ERR_MEM_INVALID;
        }
        const int rc = member->DeSerializeData(virtual_address + offset, physical_address + offset);
        if (rc != 0) {
            VP_LOGE("MultiBackendOp DeSerializeData fail in op {}.", member->GetType());
            return rc;
        }
        offset += size;
    }
    return 0;
}

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
uint64_t MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::GetSerializeDataSize() {
    // One byte more than SerializeData writes: the relayed size peers use.
    uint64_t size = kMaskSize + 1;
    for (auto& [backend, member] : activeOps) size += kMemberIdSize + member->GetSerializeDataSize();
    return size;
}

template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
int MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::DeSerializeRspData() {
    for (auto& [backend, member] : activeOps) member->DeSerializeRspData();
    return 0;
}

// Ownership says nothing about use: a member found here may be left from an earlier job and absent
// from activeOps.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
QVXOp* MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::OwnedMember(uint8_t backend) const {
    auto found = ownedOps.find(backend);
    return found != ownedOps.end() ? found->second : nullptr;
}

// emplace reports success only for a new key, so adding the same member again leaves a single
// entry in backends.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
void MultiBackendOp<Op0, Op1, Op2, Op3, Op4, Op5, Op6>::AddActiveMember(uint8_t backend, QVXOp* member) {
    ownedOps[backend] = member;
    if (activeOps.emplace(backend, member).second) backends.push_back(backend);
}

// The member bodies above are defined in this source file, so other translation units can link
// only against the list of types instantiated here; another combination needs its own line.
template class MultiBackendOp<VPRemapGDCOp, VPRemapDspMember, void, void, void, void, void>;

// --- registration: the relay service rebuilds both ops through these ---

namespace {

// Has the plain signature the factory takes, with the pool chosen at compile time. The reset
// clears what an earlier use may have left, and a failed allocation is passed on as null.
template <typename Pool>
QVXOp* CreateServiceOp() {
    auto* op = Pool::Alloc();
    if (op != nullptr) op->Reset();
    return op;
}

// The factory is filled during static initialization. DeSerializeData relies on the GDC entry,
// since it creates missing members by their id.
const bool registered = [] {
    QVXOpFactory& factory = QVXOpFactory::GetIns();
    factory.Register(kVPRemapGDCOpTypeId, CreateServiceOp<VPRemapGDCOpServicePool>, "VPRemapGDCOp");
    factory.Register(kMultiBackendOpTypeId, CreateServiceOp<VPRemapOpServicePool>, "VPRemapOP");
    return true;
}();

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
