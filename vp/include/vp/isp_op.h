// The ISP op: one raw frame through an ISP context. It runs on the
// context's thread and keeps its output frame until its task is released.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_vmf.h"
#include "kx_vp.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/utils/msg_pool.h"
#include "vp/isp_context.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

inline constexpr int kIspOpTypeId = 72;
inline constexpr int32_t kIspPymLayerMax = 5;

class VP_EXPORT ISPOp : public ISPScheduleOp {
public:
    ISPOp();

    int GetTypeId() override;
    int Release() override;
    int Infer() override;
    const char* GetType() override;
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override;
    QVXOp* SelectBackend(BackendType type) override;
    void Reset() override;
    bool Fni() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    using QVXOp::DeSerializeData;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    int SerializeRspData() override;
    ISPScheduleContext* GetContext() override;

    void InitOp(const kxVPImage* image, const vp::ISPContextImpl* ctx);
    void SetPYMParam(int8_t layerNum, const kxVPImage* images);
    void GetMapImg(kxVPImage* image) const;

    kxVPImage srcImg{};
    vp::kxISPCtx* ispCtx = nullptr;
    kxVPImage pymImgs[kIspPymLayerMax]{};
    int8_t pymLayerNum = 0;
    kxn_vnode_image_group_s outGroup{};
    uint8_t* rspWrapper = nullptr;
    kxVPImage outImg{};
    uint64_t rspDataOffset = 0;
    // Service side: the context value that the client sent.
    uint64_t relayedContext = 0;
    bool hasGroup = false;
    bool counted = false;
    // Counted in the context's pendingTaskNum.
    bool pending = false;

private:
    void CountPending();
    void UncountPending();
};

using ISPOpPool = MsgPoolSingle<ISPOp, 0>;
using ISPOpServicePool = MsgPoolSingle<ISPOp, 4096>;

// The frame path of one op on the unit.
VP_EXPORT int32_t kxISP(const kxVPImage* src, vp::kxISPCtx* ctx, uint64_t backendMask,
                        kxn_vnode_image_group_s* group, kxVPImage* out, bool& hasGroup);
VP_EXPORT int32_t kxGetISPOutputData(const kxn_vnode_image_group_s* group, kxVPImage* out);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
