// The op of a pyramid-down on the pyramid scaling unit, the unit's
// attribute record and the run of one pyramid on a unit core.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_vp.h"
#include "kx_vp_pyramid.h"
#include "qvx/utils/msg_pool.h"
#include "dspop/dsp_op_table.h"
#include "vp/remap_op.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int kPyramidOpTypeId = 71;
// The attribute record and the address arrays have room for six levels;
// an op carries at most five.
inline constexpr int kPymAttrLevels = 6;
inline constexpr int kPymOpLevels = 5;

// One output region of the unit: thirteen words.
struct PymRegion {
    int32_t startTop;
    int32_t startLeft;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t wstrideUv;
    int32_t wstrideY;
    int32_t reserved0[3];
    int32_t outWidth;
    int32_t outHeight;
    int32_t reserved1[2];
};
static_assert(sizeof(PymRegion) == 52);

struct pymAttr {
    int32_t srcInWidth;
    int32_t srcInHeight;
    int32_t srcInStrideY;
    int32_t srcInStrideUv;
    uint8_t bitWidthCfg;  // 5 + 16 x the bit width code of the source format
    uint8_t dsRoiEn;      // one bit per level
    uint8_t dsRoiUvBypass;
    uint8_t dsRoiSel[kPymAttrLevels];
    uint8_t dsRoiLayer[kPymAttrLevels];
    uint8_t reserved;
    PymRegion regions[kPymAttrLevels];
};
static_assert(sizeof(pymAttr) == 344);

class VP_EXPORT PyramidOp : public QVXSyncOp {
public:
    static constexpr int kOpId = kPyramidOpTypeId;
    static constexpr uint8_t kBackend = PYM;

    int GetTypeId() override;
    int Infer() override;
    const char* GetType() override;
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    using QVXOp::DeSerializeData;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;

    // Copies the parameters, the source and the first levels destinations
    // (at most five).
    void InitOp(const kxVPImage* dstImgs, const kxVPImage* srcImg, const kxVPPymParam* pymCfg);

    kxVPImage dstImages[kPymOpLevels]{};
    kxVPImage srcImage{};
    kxVPPymParam pymParam{};
};

// Fills a zeroed record for levels destinations; -100001 (nothing written)
// for more levels than the record holds.
VP_EXPORT int32_t kxPymInitAttr(pymAttr* attr, const kxVPImage* src, const kxVPImage* dsts, uint8_t levels);
// One pyramid-down on pyramid core `core`: 0, the unit's code, or -1 when
// the core has no open unit handle.
VP_EXPORT int32_t kxPyramid(kxVPImage* dsts, const kxVPImage* src, const kxVPPymParam* param, int32_t core);

using PyramidOpPool = MsgPoolSingle<PyramidOp, 0>;
using PyramidOpServicePool = MsgPoolSingle<PyramidOp, kServicePoolSize>;

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
