#include "vp/stitch_op.h"

#include <cstring>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "vp/serialize_wrapper.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr uint64_t kImageSize = sizeof(kxVPImageSerializeWrapper);
constexpr uint64_t kPointSize = sizeof(kxVPPoint);
constexpr uint64_t kCountSize = 4;
constexpr uint64_t kMemSize = sizeof(kxQVXSysMemSerializeWrapper);
// The output, both counts and the alpha memory; then per source its image
// and position, per region its record.
constexpr uint64_t kFixedSize = kImageSize + 2 * kCountSize + kMemSize;
constexpr uint64_t kPerSource = kImageSize + kPointSize;
constexpr uint64_t kPerRoi = sizeof(StitchRoi);
static_assert(kFixedSize == 184 && kPerSource == 128 && kPerRoi == 60);

uint64_t DataSize(uint64_t sources, uint64_t rois) { return kFixedSize + kPerSource * sources + kPerRoi * rois; }

uint8_t* Bytes(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }

// The relay data is packed: every field is copied in or out at its offset.
class Cursor {
public:
    explicit Cursor(uint64_t address) : at_(Bytes(address)) {}
    template <typename V>
    void Write(const V& value) {
        std::memcpy(at_, &value, sizeof(V));
        at_ += sizeof(V);
    }
    void Write(const void* bytes, uint64_t size) {
        std::memcpy(at_, bytes, size);
        at_ += size;
    }
    template <typename V>
    V Read() {
        V value;
        std::memcpy(&value, at_, sizeof(V));
        at_ += sizeof(V);
        return value;
    }
    uint8_t* Here() const { return at_; }
    void Skip(uint64_t size) { at_ += size; }

private:
    uint8_t* at_;
};

int64_t Area(const kxVPRoi& roi) {
    return (static_cast<int64_t>(roi.right) - roi.left + 1) * (static_cast<int64_t>(roi.bottom) - roi.top + 1);
}

}  // namespace

int StitchOp::GetTypeId() { return kOpId; }

int StitchOp::Infer() {
    kxStitchPoint poses[kMaxStitchSources] = {};
    for (int i = 0; i < srcImgCount && i < kMaxStitchSources; ++i) poses[i] = {dstPoses[i].x, dstPoses[i].y};
    const int32_t rc = kxStitchCopyBlend(&dstImg, srcImgs, poses, srcImgCount, &alphaBlendLut);
    if (rc != 0) VP_LOGE("call {} failed, error code {}", GetType(), rc);
    return rc;
}

const char* StitchOp::GetType() { return "StitchOp"; }

int64_t StitchOp::CheckBackend(BackendType type) {
    if (type == STITCH) return 100;
    VP_LOGE("StitchOp only support backend {}, but get {}.", static_cast<int>(STITCH), static_cast<int>(type));
    return -1;
}

std::vector<uint8_t> StitchOp::GetSupportBackends() { return {STITCH}; }

void StitchOp::CancelInprocessing() {}

void StitchOp::InitOp(const kxVPImage* dst, const kxVPImage* srcs, const kxVPPoint* poses, int32_t count,
                      void* lut) {
    dstImg = *dst;
    srcImgCount = count;
    for (int32_t i = 0; i < count && i < kMaxStitchSources; ++i) {
        srcImgs[i] = srcs[i];
        dstPoses[i] = poses[i];
    }
    alphaBlendLut = *static_cast<const kxStitchLut*>(lut);
}

uint64_t StitchOp::GetSerializeDataSize() {
    const int32_t sources = srcImgCount > 0 ? srcImgCount : 0;
    return DataSize(static_cast<uint64_t>(sources), alphaBlendLut.roiNum);
}

int StitchOp::SerializeData(uint64_t virtual_address) {
    Cursor out(virtual_address);
    const int sources = srcImgCount < kMaxStitchSources ? srcImgCount : kMaxStitchSources;
    kxVPImageSerializeWrapper images[1 + kMaxStitchSources] = {};
    kxQVXSysMemSerializeWrapper alpha{};
    int32_t rc = Serialize(&images[0], &dstImg);
    for (int i = 0; i < sources && rc == 0; ++i) rc = Serialize(&images[1 + i], &srcImgs[i]);
    if (rc == 0) rc = Serialize(&alpha, &alphaBlendLut.blendLutMem);
    if (rc != 0) {
        VP_LOGE("op {} Serialize failed, error code {}", GetType(), rc);
        return rc;
    }
    out.Write(images[0]);
    out.Write(srcImgCount);
    for (int i = 0; i < sources; ++i) out.Write(images[1 + i]);
    for (int i = 0; i < sources; ++i) out.Write(dstPoses[i]);
    out.Write(alphaBlendLut.roiNum);
    out.Write(alphaBlendLut.rois, kPerRoi * alphaBlendLut.roiNum);
    out.Write(alpha);
    return 0;
}

int StitchOp::DeSerializeData(uint64_t virtual_address, uint64_t) {
    // The counts come from another process: each is checked against what
    // the op holds and against the received buffer before anything behind
    // it is read.
    const uint64_t available = RelayedBytesFrom(virtual_address);
    if (available < kImageSize + kCountSize) {
        VP_LOGE("op {} DeSerialize failed: the relayed data holds {} bytes", GetType(), available);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    Cursor in(virtual_address);
    in.Skip(kImageSize);
    const int32_t count = in.Read<int32_t>();
    if (count < 1 || count > kMaxStitchSources) {
        VP_LOGE("op {} DeSerialize failed: srcImgCount {} out of range [{}, {}]", GetType(), count, 1,
                kMaxStitchSources);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const auto sources = static_cast<uint64_t>(count);
    if (available < kImageSize + kCountSize + kPerSource * sources + kCountSize) {
        VP_LOGE("op {} DeSerialize failed: {} sources lie past the relayed data", GetType(), count);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    in.Skip(kPerSource * sources);
    const uint32_t roi_num = in.Read<uint32_t>();
    if (available < DataSize(sources, roi_num)) {
        VP_LOGE("op {} DeSerialize failed: {} regions lie past the relayed data", GetType(), roi_num);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }

    Cursor image_at(virtual_address);
    auto wrapper = image_at.Read<kxVPImageSerializeWrapper>();
    int32_t rc = DeSerialize(&dstImg, this, &wrapper);
    image_at.Skip(kCountSize);
    for (int32_t i = 0; i < count && rc == 0; ++i) {
        wrapper = image_at.Read<kxVPImageSerializeWrapper>();
        rc = DeSerialize(&srcImgs[i], this, &wrapper);
    }
    if (rc != 0) {
        VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), rc);
        return rc;
    }
    srcImgCount = count;
    for (int32_t i = 0; i < count; ++i) dstPoses[i] = image_at.Read<kxVPPoint>();
    if (int32_t checked = CheckCopyPositions(dstImg, dstPoses, count); checked != 0) {
        VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), checked);
        return checked;
    }
    image_at.Skip(kCountSize);
    alphaBlendLut.roiNum = roi_num;
    alphaBlendLut.rois = reinterpret_cast<StitchRoi*>(image_at.Here());
    image_at.Skip(kPerRoi * roi_num);
    auto alpha = image_at.Read<kxQVXSysMemSerializeWrapper>();
    rc = DeSerialize(&alphaBlendLut.blendLutMem, this, &alpha);
    if (rc != 0) {
        VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), rc);
        return rc;
    }
    // The unit reads each region's alpha plane from the alpha memory: the
    // regions a peer names must fit in the memory it sent.
    uint64_t alpha_need = 0;
    for (uint32_t j = 0; j < roi_num; ++j) {
        const kxVPRoi& roi = alphaBlendLut.rois[j].ochRoi;
        if (roi.right < roi.left || roi.bottom < roi.top) {
            VP_LOGE("op {} DeSerialize failed: blend region {} is empty", GetType(), j);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        alpha_need += static_cast<uint64_t>(Area(roi));
    }
    if (alpha_need > alphaBlendLut.blendLutMem.memSize) {
        VP_LOGE("op {} DeSerialize failed: the blend regions need {} alpha bytes, the alpha memory holds {}",
                GetType(), alpha_need, alphaBlendLut.blendLutMem.memSize);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int32_t CheckCopyPositions(const kxVPImage& dst, const kxVPPoint* poses, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const kxVPPoint& pos = poses[i];
        if (pos.x < 0 || pos.y < 0 || pos.x >= dst.width || pos.y >= dst.height) {
            VP_LOGE("dstPoses[{}] ({}, {}) starts outside dstImg of {} x {}", i, pos.x, pos.y, dst.width, dst.height);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

int StitchOp::DeSerializeRspData() { return 0; }
int StitchOp::SerializeRspData() { return 0; }

namespace {

// The relay service rebuilds stitch ops through this.
QVXOp* createStitchOp() {
    auto* op = StitchOpServicePool::Alloc();
    if (op != nullptr) op->Reset();
    return op;
}

const bool registered = [] {
    QVXOpFactory::GetIns().Register(kStitchOpTypeId, createStitchOp, "StitchOp");
    return true;
}();

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
