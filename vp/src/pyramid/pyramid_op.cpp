/*
 * Wraps the pyramid run as an operator that can be executed directly or carried to another process
 * and rebuilt there. InitOp copies the parameters and image descriptions into the op, and Infer
 * hands them to kxPyramid with the op's core number. For the relay, SerializeData lays out
 * parameters, source and destinations in one block, and DeSerializeData checks and unpacks the
 * same layout.
 */
#include "vp/pyramid_op.h"

#include <cstring>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "vp/serialize_wrapper.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr uint64_t kParamSize = sizeof(kxVPPymParam);
constexpr uint64_t kWrapperSize = sizeof(kxVPImageSerializeWrapper);
// Room for the source and the full set of levels: 2 + (1 + 5) * 120 = 722 bytes. The assertion
// holds the layout still, since both ends of the relay must agree on it.
constexpr uint64_t kDataSize = kParamSize + (1 + kPymOpLevels) * kWrapperSize;
static_assert(kParamSize == 2 && kDataSize == 722);

uint8_t* Bytes(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }

}  // namespace

int PyramidOp::GetTypeId() { return kOpId; }

int PyramidOp::Infer() {
    const int32_t rc = kxPyramid(dstImages, &srcImage, &pymParam, running_core_);
    if (rc != 0) VP_LOGE("call {} failed, error code {}", GetType(), rc);
    return rc;
}

const char* PyramidOp::GetType() { return "PyramidOp"; }

int64_t PyramidOp::CheckBackend(BackendType type) {
    if (type == PYM) return 100;
    VP_LOGE("PyramidOp only support backend {}, but get {}.", static_cast<int>(PYM), static_cast<int>(type));
    return -1;
}

std::vector<uint8_t> PyramidOp::GetSupportBackends() { return {PYM}; }

// Slots from the level count up to kPymOpLevels are left as they were. Only descriptions are
// copied, so the pixel memory they point to has to outlive the run.
void PyramidOp::InitOp(const kxVPImage* dstImgs, const kxVPImage* srcImg, const kxVPPymParam* pymCfg) {
    pymParam = *pymCfg;
    srcImage = *srcImg;
    const int levels = pymParam.levels < kPymOpLevels ? pymParam.levels : kPymOpLevels;
    for (int i = 0; i < levels; ++i) dstImages[i] = dstImgs[i];
}

// The wrappers stand at odd offsets behind the two parameter bytes: they
// are built aside and copied.
int PyramidOp::SerializeData(uint64_t virtual_address) {
    std::memcpy(Bytes(virtual_address), &pymParam, kParamSize);
    const int levels = pymParam.levels < kPymOpLevels ? pymParam.levels : kPymOpLevels;
    // Index -1 stands for the source, so that i + 1 is the slot number: the source lands at byte
    // 2, level 0 at 2 + 120 = 122, level 1 at 242.
    for (int i = -1; i < levels; ++i) {
        const kxVPImage& image = i < 0 ? srcImage : dstImages[i];
        kxVPImageSerializeWrapper wrapper{};
        const int32_t rc = Serialize(&wrapper, &image);
        if (rc != 0) {
            VP_LOGE("op {} Serialize failed, error code {}", GetType(), rc);
            return rc;
        }
        std::memcpy(Bytes(virtual_address) + kParamSize + static_cast<uint64_t>(i + 1) * kWrapperSize, &wrapper,
                    kWrapperSize);
    }
    return 0;
}

int PyramidOp::DeSerializeData(uint64_t virtual_address, uint64_t) {
    kxVPPymParam param;
    std::memcpy(&param, Bytes(virtual_address), kParamSize);
    // The count comes from another process: it bounds the loop over five
    // entries and the unit's level mask.
    if (param.levels < 1 || param.levels > kPymOpLevels) {
        VP_LOGE("op {} DeSerialize failed: {} levels, out of range [{}, {}]", GetType(),
                static_cast<int>(param.levels), 1, kPymOpLevels);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // Only the slots in use are required, not the full size: 3 levels need 2 + 4 * 120 = 482
    // bytes.
    const uint64_t need = kParamSize + static_cast<uint64_t>(1 + param.levels) * kWrapperSize;
    const uint64_t available = RelayedBytesFrom(virtual_address);
    if (available < need) {
        VP_LOGE("op {} DeSerialize failed: {} levels need {} bytes, the relayed data holds {}", GetType(),
                static_cast<int>(param.levels), need, available);
        return KX_QVX_ERR_MEM_INVALID;
    }
    // Stored only once the count and the length have passed, so a refusal up to here leaves the op
    // untouched. A failure in the loop below does not: the images before it are already filled.
    pymParam = param;
    for (int i = -1; i < param.levels; ++i) {
        kxVPImage& image = i < 0 ? srcImage : dstImages[i];
        kxVPImageSerializeWrapper wrapper;
        std::memcpy(&wrapper, Bytes(virtual_address) + kParamSize + static_cast<uint64_t>(i + 1) * kWrapperSize,
                    kWrapperSize);
        const int32_t rc = DeSerialize(&image, this, &wrapper);
        if (rc != 0) {
            VP_LOGE("op {} DeSerialize failed, error code {}", GetType(), rc);
            return rc;
        }
    }
    return 0;
}

uint64_t PyramidOp::GetSerializeDataSize() { return kDataSize; }

namespace {

// The relay service rebuilds pyramid ops through this.
QVXOp* createPyramidOp() {
    auto* op = PyramidOpServicePool::Alloc();
    if (op != nullptr) op->Reset();
    return op;
}

// The flag gives the registration an initializer to run in, so that the factory knows the type
// without a call from elsewhere.
const bool registered = [] {
    QVXOpFactory::GetIns().Register(kPyramidOpTypeId, createPyramidOp, "PyramidOp");
    return true;
}();

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
