/*
 * Turns a source image and a list of destination images into a hardware pyramid job and runs it on
 * one core. kxPyramid clears an attribute block, has kxPymInitAttr fill it from the image sizes
 * and strides, collects the plane addresses, then takes a handle from PyramidConfiguration and
 * passes the lot to pymProcessImage. The handles are shared by the whole process: the first
 * GetInstance call opens the cores, and later runs only look them up by core number.
 */
#include <cstring>
#include <vector>

#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/process_static.h"
#include "vp/pyramid_op.h"
#include "vp_log.h"

#define VP_LOGI(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_info, __VA_ARGS__)

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

// The attribute block goes to the driver by address, so its size and its number of level slots
// must agree with the driver header; a mismatch stops the build.
static_assert(KX_VMFHL_PYM_ATTR_LEN == sizeof(pymAttr) && KX_VMFHL_PYM_LEVELS == kPymAttrLevels);

// The process's pyramid cores, opened on the first run, closed at exit.
class PyramidConfiguration {
public:
    static PyramidConfiguration& GetInstance() {
        static ProcessStatic<PyramidConfiguration> configuration;
        return configuration.Get();
    }

    // Checks only the index: a core in range whose device did not open still yields whatever was
    // stored for it, so the caller has to test the result for being above zero.
    int64_t GetHandle(int32_t core) const {
        if (core < 0 || core >= count) {
            VP_LOGE("Invalid pym backend.");
            return -1;
        }
        return handles[static_cast<size_t>(core)];
    }

    std::vector<int64_t> handles;
    int32_t count;

private:
    friend ProcessStatic<PyramidConfiguration>;
    PyramidConfiguration() : count(Configuration::GetInstance().backend_core_num_[PYM]) {
        // A negative count would turn into a huge size_t in the assign below.
        if (count < 0) count = 0;
        // Slots start at -1 so that a core skipped in the loop reads as not open. With 2 cores
        // configured and 1 device index found, core 0 gets the result of pymInit and core 1 keeps
        // -1.
        handles.assign(static_cast<size_t>(count), -1);
        const std::vector<uint32_t> devices = GetPymDeviceIdx();
        for (int32_t core = 0; core < count; ++core) {
            // A core configured beyond the device nodes has no device to open.
            if (static_cast<size_t>(core) >= devices.size()) {
                VP_LOGE("pyramid core {} has no device node", core);
                continue;
            }
            handles[static_cast<size_t>(core)] = pymInit(static_cast<int32_t>(devices[static_cast<size_t>(core)]));
        }
    }
    // At the process's exit; kept, for a host's call still on its way.
    void EndAtExit() {
        for (int32_t core = 0; core < count; ++core) {
            const int64_t handle = handles[static_cast<size_t>(core)];
            if (handle <= 0) continue;
            const int32_t rc = pymDeinit(handle);
            if (rc != 0) {
                VP_LOGE("pyramid core {} deinit failed, err: {}", core, rc);
            } else {
                VP_LOGI("pyramid core {} deinit success.", core);
            }
        }
    }
};

uint8_t BitWidth(uint8_t format) {
    if (format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB) return 1;
    if (format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB) return 2;
    return 0;
}

}  // namespace

int32_t kxPymInitAttr(pymAttr* attr, const kxVPImage* src, const kxVPImage* dsts, uint8_t levels) {
    if (levels > kPymAttrLevels) {
        VP_LOGE("pym levels {} out of range[{}, {}]", static_cast<int>(levels), 0, kPymAttrLevels);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const uint8_t bit_width = BitWidth(src->imageFormat);
    attr->srcInWidth = src->width;
    attr->srcInHeight = src->height;
    attr->srcInStrideY = src->stride;
    attr->srcInStrideUv = src->uvStride;
    // The Y10C8 format gives 5 + 16 * 1 = 21, the Y12C8 format 5 + 16 * 2 = 37, and other formats
    // 5.
    attr->bitWidthCfg = static_cast<uint8_t>(5 + 16 * bit_width);
    // One enable bit for each level from bit 0 up: 3 levels give (1 << 3) - 1 = 7, and 0 levels
    // give an empty mask.
    attr->dsRoiEn = static_cast<uint8_t>((1U << levels) - 1);
    attr->dsRoiUvBypass = 0;
    VP_LOGD("dsRoiEn: {}, srcInHeight: {}, srcInWidth: {}, srcInStrideY: {}, srcInStrideUv: {}, dsRoiUvBypass: {}, "
            "bitWidth: {}",
            attr->dsRoiEn, attr->srcInHeight, attr->srcInWidth, attr->srcInStrideY, attr->srcInStrideUv,
            attr->dsRoiUvBypass, bit_width);
    for (int i = 0; i < levels; ++i) {
        PymRegion& region = attr->regions[i];
        attr->dsRoiSel[i] = 1;
        attr->dsRoiLayer[i] = static_cast<uint8_t>(i);
        region.startTop = 0;
        region.startLeft = 0;
        region.regionWidth = dsts[i].width;
        region.regionHeight = dsts[i].height;
        region.wstrideUv = dsts[i].uvStride;
        region.wstrideY = dsts[i].stride;
        region.outWidth = dsts[i].width;
        region.outHeight = dsts[i].height;
        VP_LOGD("dsRoiSel[{}]: {}, dsRoiLayer[{}]: {}, startTop[{}]: {}, startLeft[{}]: {}, outWidth[{}]: {}, "
                "outHeight[{}]: {}, regionWidth[{}]: {}, regionHeight[{}]: {}, wstrideY[{}]: {}, wstrideUv[{}]: {}",
                i, attr->dsRoiSel[i], i, attr->dsRoiLayer[i], i, region.startTop, i, region.startLeft, i,
                region.outWidth, i, region.outHeight, i, region.regionWidth, i, region.regionHeight, i,
                region.wstrideY, i, region.wstrideUv);
    }
    return 0;
}

int32_t kxPyramid(kxVPImage* dsts, const kxVPImage* src, const kxVPPymParam* param, int32_t core) {
    pymAttr attr;
    // kxPymInitAttr writes only the slots below the level count, so the rest must be zero
    // beforehand.
    std::memset(&attr, 0, sizeof(attr));
    const uint8_t levels = static_cast<uint8_t>(param->levels);
    // Has to come before the loop below, which indexes arrays of kPymAttrLevels entries and relies
    // on the count having been checked here.
    if (int32_t rc = kxPymInitAttr(&attr, src, dsts, levels); rc != 0) return rc;
    void* luma[kPymAttrLevels] = {};
    void* chroma[kPymAttrLevels] = {};
    for (int i = 0; i < levels; ++i) {
        luma[i] = dsts[i].dataVirAddr;
        chroma[i] = dsts[i].uvVirAddr;
    }
    const int64_t handle = PyramidConfiguration::GetInstance().GetHandle(core);
    // A core out of range, or one whose device did not open, has no handle
    // the unit could take.
    if (handle <= 0) {
        VP_LOGE("Invalid pym backend.");
        return -1;
    }
    const int32_t rc = pymProcessImage(handle, src->dataVirAddr, src->uvVirAddr, &attr, luma, chroma);
    if (rc != 0) VP_LOGE("pymProcessImage failed. return: {}", rc);
    return rc;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
