// The op of one stitch, its blend plan (a copy region per source, then a
// blend region per LUT region matched to the two sources that contain it),
// and the stitch unit's attribute record and handler.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_vp.h"
#include "kx_vp_stitch.h"
#include "qvx/utils/msg_pool.h"
#include "dspop/dsp_op_table.h"
#include "vp/remap_op.h"
#include "vp/stitch_lut.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int kStitchOpTypeId = 69;
inline constexpr int kMaxStitchSources = 4;
// The unit takes at most this many plan records.
inline constexpr int kMaxStitchRois = 12;

struct kxStitchPoint {
    int32_t x;
    int32_t y;
};

class VP_EXPORT StitchOp : public QVXSyncOp {
public:
    static constexpr int kOpId = kStitchOpTypeId;
    static constexpr uint8_t kBackend = STITCH;

    int GetTypeId() override;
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

    // Copies the output, the first srcImgCount sources and positions, and
    // the LUT's record (its regions and alpha memory stay the LUT's).
    void InitOp(const kxVPImage* dst, const kxVPImage* srcs, const kxVPPoint* poses, int32_t count, void* lut);

    kxVPImage dstImg{};
    kxVPImage srcImgs[kMaxStitchSources]{};
    kxVPPoint dstPoses[kMaxStitchSources]{};
    int32_t srcImgCount = 0;
    kxStitchLut alphaBlendLut{};
};

// A source copied to a position outside the output has nothing to copy;
// one that only overhangs the output is clipped by the unit handler. 0, or
// -100001 after logging the first position that starts outside dst.
VP_EXPORT int32_t CheckCopyPositions(const kxVPImage& dst, const kxVPPoint* poses, int32_t count);

// The plan of one run handed to the unit; the LUT's records are only read.
VP_EXPORT int32_t kxStitchCopyBlend(kxVPImage* dst, kxVPImage* srcs, kxStitchPoint* poses, int32_t srcCount,
                                    void* lut);
// For each region, the sources that contain it wholly (in source order)
// and the region in each one's coordinates; -100001 unless every region
// lies in exactly two.
VP_EXPORT int32_t StitchCountSrcRoiInfo(std::vector<std::vector<kxVPRoi>>& srcRois,
                                        std::vector<std::vector<int32_t>>& srcIds, const kxVPImage* srcs,
                                        const kxStitchPoint* poses, int32_t srcCount, const kxVPRoi* regions,
                                        uint32_t regionNum);

// The stitch unit's attribute record.
struct StitchRoiBlock {
    int32_t id;
    int32_t mode;
    int32_t reserved0;
    int32_t uvEnable;
    int32_t src0Idx;
    int32_t src1Idx;
    int32_t reserved1[2];
    int32_t gains[6];
};
static_assert(sizeof(StitchRoiBlock) == 56);

// A rectangle of one roi in one image: left, top and size.
struct StitchRoiEntry {
    int32_t id;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(StitchRoiEntry) == 20);

struct StitchImageBlock {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t uvStride;
    StitchRoiEntry entries[kMaxStitchRois];
};
static_assert(sizeof(StitchImageBlock) == 256);

struct sthAttr {
    int32_t reserved0;
    int32_t roi_num;
    int32_t srcNum;
    int32_t reserved1[3];
    uint64_t alphaAddr;
    uint64_t reserved2;
    uint64_t alphaSize;
    uint8_t reserved3[32];
    StitchRoiBlock rois[kMaxStitchRois];
    StitchImageBlock srcs[kMaxStitchSources];
    StitchImageBlock och;
};
static_assert(sizeof(sthAttr) == 2032);

class VP_EXPORT StitchHandler {
public:
    int32_t RunStitch(kxVPImage* dst, kxVPImage* srcs, int32_t srcCount, kxStitchLut* lut);
    int32_t sthInitAttr(sthAttr* attr, int32_t srcCount, kxVPImage* srcs, kxVPImage* dst, kxStitchLut* lut);
};

// One plan through the stitch unit.
VP_EXPORT int32_t kxStitch(kxVPImage* dst, kxVPImage* srcs, int32_t srcCount, void* lut);

using StitchOpPool = MsgPoolSingle<StitchOp, 0>;
using StitchOpServicePool = MsgPoolSingle<StitchOp, kServicePoolSize>;

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
