// The ops of a remap task: the GDC remap op, and the op that holds one
// member per backend (a GDC and a DSP remap op) and hands the scheduler the
// member of the backend it chose.
#pragma once

#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

#include "kx_qvx_sys.h"
#include "kx_vp.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/utils/msg_pool.h"
#include "dspop/dsp_op_table.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int kVPRemapGDCOpTypeId = 64;
inline constexpr int kMultiBackendOpTypeId = 256;
// Backend types 0 to 9 can carry a member.
inline constexpr uint8_t kMemberBackends = 10;

// An op that runs its work to completion on its backend's scheduler thread.
class VP_EXPORT QVXSyncOp : public QVXOp {};

class VP_EXPORT GDCOp : public QVXSyncOp {};

class VP_EXPORT VPRemapGDCOp : public GDCOp {
public:
    static constexpr int kOpId = kVPRemapGDCOpTypeId;
    static constexpr uint8_t kBackend = GDC;

    int GetTypeId() override;
    int Release() override;
    int Infer() override;
    const char* GetType() override;
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override;
    void CancelInprocessing() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    using QVXOp::DeSerializeData;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    int SerializeRspData() override;

    void InitOp(const kxVPImage& dst, const kxVPImage& src, const kxQVXSysMem& gdcConfig);

    kxVPImage dst{};
    kxVPImage src{};
    kxQVXSysMem gdcConfig{};
};

// The backend a member type runs on, and its op type id.
template <typename Op>
constexpr uint8_t MemberBackend() {
    if constexpr (std::is_base_of_v<DspBaseOp, Op>) {
        return DSP;
    } else {
        return Op::kBackend;
    }
}

// The op of one use holds the members that use needs (active); every
// member it ever took stays owned by it and is reused by its later uses.
// Members are named by the types given; unused places are void.
template <typename Op0, typename Op1, typename Op2, typename Op3, typename Op4, typename Op5, typename Op6>
class VP_EXPORT MultiBackendOp : public QVXOp {
public:
    int GetTypeId() override { return kMultiBackendOpTypeId; }
    int Release() override;
    int Infer() override;
    const char* GetType() override { return "MultiBackendOp"; }
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override { return backends; }
    QVXOp* SelectBackend(BackendType type) override;
    void Reset() override;
    void Cancel() override;
    void CancelInprocessing() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    using QVXOp::DeSerializeData;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    int SerializeRspData() override { return 0; }

    // The member owned for a backend, or null.
    QVXOp* OwnedMember(uint8_t backend) const;
    // Makes an owned member (recording it as owned first) the member of
    // this use for its backend.
    void AddActiveMember(uint8_t backend, QVXOp* member);

    std::vector<uint8_t> backends;
    std::map<uint8_t, QVXOp*> activeOps;
    std::map<uint8_t, QVXOp*> ownedOps;

private:
    // The op type id a member for the backend must have; 0 when no member
    // type runs there.
    static int MemberTypeId(uint8_t backend);
};

using VPRemapDspMember = DspOp<RemapSpec, 2072>;
using VPRemapOp = MultiBackendOp<VPRemapGDCOp, VPRemapDspMember, void, void, void, void, void>;

// Pools of the calling process (the configured maximum task number) and of
// the relay service.
using VPRemapOpPool = MsgPoolSingle<VPRemapOp, 0>;
using VPRemapGDCOpPool = MsgPoolSingle<VPRemapGDCOp, 0>;
using VPRemapDspOpPool = MsgPoolSingle<VPRemapDspMember, 0>;
using VPRemapOpServicePool = MsgPoolSingle<VPRemapOp, kServicePoolSize>;
using VPRemapGDCOpServicePool = MsgPoolSingle<VPRemapGDCOp, kServicePoolSize>;

extern template class VP_EXPORT MultiBackendOp<VPRemapGDCOp, VPRemapDspMember, void, void, void, void, void>;

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
