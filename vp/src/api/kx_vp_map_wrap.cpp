/*
 * Converts a caller's map of double coordinate pairs into the forms used by the GDC and DSP remap
 * backends, and keeps them behind an opaque handle. kxVPCreateMapWrap checks the parameters, picks
 * the parts from the backend mask and builds them in turn; a failure discards what was made and
 * leaves the caller's handle null. For the DSP, each coordinate becomes 16-bit values in device
 * buffers. kxVPReleaseMapWrap takes only registered handles and frees device memory before the
 * structs that describe it.
 */
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kx_qvx.h"
#include "kx_vp_remap.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/registry.h"
#include "vp/map_wrap.h"
#include "vp/vp_util.h"
#include "vp_log.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
constexpr uint64_t kValidBackendMask = 0x3dfbef1b838fULL;
constexpr uint64_t kDspBits = KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1 | KX_QVX_DSP_CORE_ANY;
constexpr uint64_t kGdcBits = KX_QVX_GDC_CORE_0 | KX_QVX_GDC_CORE_1 | KX_QVX_GDC_CORE_ANY;
constexpr uint8_t kMapType = KX_VP_IMAGE_TYPE_F64C2;

// Sets round-to-nearest for the conversion and gives the caller back its
// own mode, whatever path the conversion leaves by.
class NearestRounding {
public:
    NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved_); }
    // A copy would restore the saved mode a second time when it ended, possibly in the middle of
    // another conversion, so copying is barred.
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved_;
};

bool InRange(const char* name, int32_t value, int32_t minimum, int32_t maximum) {
    if (value >= minimum && value <= maximum) return true;
    VP_LOGE(" {} : {} out of range[{}, {}]", name, value, minimum, maximum);
    return false;
}

// A null virAddr marks a buffer that was never allocated. This matters when the first allocation
// succeeded and the second did not.
void FreeDspMaps(DspRemapMap& maps) {
    if (maps.intMap.virAddr != nullptr) kxQVXFree(&maps.intMap);
    if (maps.fracMap.virAddr != nullptr) kxQVXFree(&maps.fracMap);
}

// Everything made for a wrapper that will not be handed out.
void Discard(kxVPMapWrapImpl* impl) {
    // Device memory goes first, because releaseMapResources deletes the structs that hold its
    // addresses. The config can exist with a null virAddr if generation failed early.
    if (impl->gdcConfig != nullptr && impl->gdcConfig->virAddr != nullptr) ReleaseGdcMap(impl->gdcConfig);
    if (impl->dspMap != nullptr) FreeDspMaps(*impl->dspMap);
    releaseMapResources(impl);
}

// These limits are tighter than the common ones and also apply when backend is 0, since that asks
// for both parts. A source 4096 wide passes the common check but makes such a create fail here.
int32_t MakeGdcPart(kxVPMapWrapImpl* impl, const kxVPRemapParam& param, uint64_t backend) {
    if (param.interpolation != KX_VP_INTER_LINEAR) {
        VP_LOGE("GDC-based remap only supports the interpolation method of KX_VP_INTER_LINEAR, given {}.",
                static_cast<int>(param.interpolation));
        return kInvalid;
    }
    // Only a request for particular cores is compared with the hardware. Indexes start at 0, so
    // with one device core 0 passes and core 1 is refused.
    if (backend != 0 && (backend & KX_QVX_GDC_CORE_ANY) == 0) {
        const int32_t core = GdcCoreIndexOfMask(backend);
        const int32_t devices = GetGdcDeviceNum();
        if (core >= devices) {
            VP_LOGE(
                "The specified gdc core {} is greater than the maximum number of cores supported by the current "
                "computing platform {}.",
                core, devices);
            return kInvalid;
        }
    }
    if (param.srcHeight < 96 || param.srcHeight > 2160) {
        VP_LOGE("srcHeight : {} out of range[{}, {}] in gdc backend", param.srcHeight, 96, 2160);
        return kInvalid;
    }
    if (param.srcWidth < 96 || param.srcWidth > 3840) {
        VP_LOGE("srcWidth : {} out of range[{}, {}] in gdc backend", param.srcWidth, 96, 3840);
        return kInvalid;
    }
    // For example 1008 is 63 * 16 and passes, while 1000 leaves 8 and is refused.
    if (param.mapWidth % 16 != 0) {
        VP_LOGE("mapWidth should be aligned with {}, but got: {}", 16, param.mapWidth);
        return kInvalid;
    }
    // The config is attached to the wrapper before it is filled, so Discard can find and free it
    // if generation fails.
    impl->gdcConfig = new kxQVXSysMem{};
    if (int32_t rc = GenerateGdcMap(impl->gdcConfig, &param); rc != 0) {
        VP_LOGE("Try to generate gdc map failed.");
        return rc;
    }
    VP_LOGD("Generate gdc map wrapper done {}", 0);
    return 0;
}

int32_t MakeDspPart(kxVPMapWrapImpl* impl, const kxVPRemapParam& param, uint64_t backend) {
    // The unsigned cast makes one upper bound enough: a value of -1 would read as 255 and be
    // refused.
    if (static_cast<uint8_t>(param.interpolation) > KX_VP_INTER_LINEAR) {
        VP_LOGE("Remap on dsp support interpolation type is KX_VP_INTER_NEAREST and KX_VP_INTER_LINEAR, given {}",
                static_cast<int>(param.interpolation));
        return kInvalid;
    }
    if (backend != 0 && (backend & KX_QVX_DSP_CORE_ANY) == 0) {
        const int32_t core = DspCoreIndexOfMask(backend);
        if (core >= GetDspDeviceNum()) {
            VP_LOGE(
                "The specified dsp core {} is greater than the maximum number of cores supported by the current "
                "computing platform.",
                core);
            return kInvalid;
        }
    }
    impl->dspMap = new DspRemapMap{};
    DspRemapMap& maps = *impl->dspMap;
    // This counts points, and each point has two coordinates. A 640 x 480 map has 307200 points,
    // so 614400 two-byte values or 1228800 bytes per buffer, which is the 4 * count asked for
    // below.
    const uint64_t count = static_cast<uint64_t>(param.mapWidth) * static_cast<uint64_t>(param.mapHeight);
    for (kxQVXSysMem* map : {&maps.intMap, &maps.fracMap}) {
        const int32_t rc = kxQVXMallocMem(map, 4 * count, true, static_cast<kxQVXMemUsage>(8), 0, "Others",
                                          static_cast<kxQvxMemDetailUsage>(5), static_cast<kxQVXMemLocation>(0));
        if (rc != 0) {
            VP_LOGE("kxQVXMallocMem failed.");
            // A buffer that was already allocated is not freed here; the caller's Discard does
            // that through impl->dspMap.
            return rc;
        }
    }
    const auto* points = static_cast<const double*>(param.mapVirAddr);
    auto* integers = static_cast<uint16_t*>(maps.intMap.virAddr);
    auto* fractions = static_cast<uint16_t*>(maps.fracMap.virAddr);
    {
        // The inner block limits the changed rounding mode to the loop, so the flushes and logging
        // after it run in the caller's own mode.
        NearestRounding rounding;
        for (uint64_t i = 0; i < 2 * count; ++i) {
            if (param.interpolation == KX_VP_INTER_LINEAR) {
                const FixedPoint value = LinearMapValue(points[i]);
                integers[i] = value.integer;
                fractions[i] = value.fraction;
            } else {
                integers[i] = NearestMapValue(points[i]);
            }
        }
    }
    // The CPU has just written the tables, and cleaning the cache pushes them to memory where the
    // DSP can read them. It must stay after the conversion loop.
    kxQVXMemFlush(&maps.intMap, KX_QVX_MEM_CACHE_CLEAN);
    kxQVXMemFlush(&maps.fracMap, KX_QVX_MEM_CACHE_CLEAN);
    maps.interpolation = param.interpolation;
    maps.dspArg0 = param.dspArg0;
    maps.dspArg1 = param.dspArg1;
    VP_LOGD("Generate dsp map wrapper done.");
    return 0;
}

}  // namespace

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// Frees only the host structs. Device buffers must already be released, because their addresses
// are lost with the structs. Null members are fine, as deleting null does nothing.
void releaseMapResources(kxVPMapWrapImpl* impl) {
    if (impl != nullptr) {
        delete impl->gdcConfig;
        delete impl->dspMap;
        delete impl;
    }
    VP_LOGD("map_wrap_impl release.");
}

// Both read the rounding mode the caller set: the map conversion sets
// round-to-nearest around them.
FixedPoint LinearMapValue(double coordinate) {
    // Coordinates are kept in steps of 1/32. For 10.3 the product 329.6 rounds to 330; 330 >> 5
    // gives the integer 10, the remainder is 10, and 10 << 10 stores a fraction of 10240.
    const auto scaled = static_cast<float>(coordinate * 32.0);
    const float rounded = std::nearbyint(scaled);
    uint32_t v = 0;
    // Converting an out-of-range float to an integer is undefined in C++, so large values are
    // clamped first. Negative values and NaN fail both comparisons and leave v at 0.
    if (rounded >= static_cast<float>(std::numeric_limits<uint32_t>::max())) {
        v = std::numeric_limits<uint32_t>::max();
    } else if (rounded > 0) {
        v = static_cast<uint32_t>(rounded);
    }
    return FixedPoint{static_cast<uint16_t>(v >> 5), static_cast<uint16_t>((v & 31U) << 10)};
}

uint16_t NearestMapValue(double coordinate) {
    // With round-to-nearest set, ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    const float rounded = std::nearbyint(static_cast<float>(coordinate));
    int32_t v = 0;
    // The bound is 2 to the power 31, the first float above the int32_t range. Both ends are
    // clamped before the cast, and NaN stays 0.
    if (rounded >= 2147483648.0F) {
        v = std::numeric_limits<int32_t>::max();
    } else if (rounded <= -2147483648.0F) {
        v = std::numeric_limits<int32_t>::min();
    } else if (!std::isnan(rounded)) {
        v = static_cast<int32_t>(rounded);
    }
    // The low 16 bits are kept, so negative coordinates wrap instead of becoming 0 as in
    // LinearMapValue: -1 is stored as 65535.
    return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFU);
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

extern "C" int32_t kxVPCreateMapWrap(kxVPMapWrap_t* mapWrap, kxVPRemapParam* param, uint64_t backend) {
    if (mapWrap == nullptr) {
        VP_LOGE("mapWrap is null pointer");
        return kInvalid;
    }
    if (param == nullptr) {
        VP_LOGE("param is null pointer");
        return kInvalid;
    }
    // One bit shared with the mask is enough here; whether the backend can remap at all is decided
    // further down.
    if (backend != 0 && (backend & kValidBackendMask) == 0) {
        VP_LOGE("backend cannot match to any qvx backend, value is: {}", backend);
        return kInvalid;
    }
    if (*mapWrap != nullptr) {
        VP_LOGE("MapWrap must be nullptr.");
        return kInvalid;
    }
    if (param->mapVirAddr == nullptr) {
        VP_LOGE("param mapVirAddr is nullptr");
        return kInvalid;
    }
    if (param->mapPhyAddr == 0) {
        VP_LOGE("param mapPhyAddr is invalid");
        return kInvalid;
    }
    if (param->dataType != kMapType) {
        VP_LOGE(" kxVPRemapParam dataType should be KX_VP_IMAGE_TYPE_F64C2, but got: {}",
                static_cast<int>(param->dataType));
        return kInvalid;
    }
    if (!InRange("srcWidth", param->srcWidth, 32, 4096) || !InRange("srcHeight", param->srcHeight, 16, 2160) ||
        !InRange("mapWidth", param->mapWidth, 32, 4096) || !InRange("mapHeight", param->mapHeight, 16, 2160)) {
        return kInvalid;
    }
    // A backend of 0 builds both parts, and so does a mask with bits from both groups. A known
    // backend with neither is refused just below.
    const bool gdc = backend == 0 || (backend & kGdcBits) != 0;
    const bool dsp = backend == 0 || (backend & kDspBits) != 0;
    if (!gdc && !dsp) {
        VP_LOGE(
            "Unsupported backend {}, kxVPRemap only support KX_QVX_CORE_ANY, KX_QVX_GDC_CORE_0, KX_QVX_GDC_CORE_1, "
            "KX_QVX_GDC_CORE_ANY, KX_QVX_DSP_CORE_0, KX_QVX_DSP_CORE_1, KX_QVX_DSP_CORE_ANY ",
            backend);
        return kInvalid;
    }
    auto* impl = new kxVPMapWrapImpl{param->srcHeight, param->srcWidth, param->mapHeight, param->mapWidth, nullptr,
                                     nullptr};
    VP_LOGD("mapWidth:{} maptHeight:{}", param->mapWidth, param->mapHeight);
    if (gdc) {
        if (int32_t rc = MakeGdcPart(impl, *param, backend); rc != 0) {
            // The handle has not been published or registered yet, so the wrapper can be discarded
            // whole, including a GDC part that was already built when the DSP part fails.
            Discard(impl);
            return rc;
        }
    }
    if (dsp) {
        if (int32_t rc = MakeDspPart(impl, *param, backend); rc != 0) {
            Discard(impl);
            return rc;
        }
    }
    *mapWrap = impl;
    // Registration comes last, so only a complete wrapper is accepted by kxVPReleaseMapWrap.
    Registry<void>::GetIns().Register(impl);
    return 0;
}

extern "C" int32_t kxVPReleaseMapWrap(kxVPMapWrap_t mapWrap) {
    if (mapWrap == nullptr) {
        VP_LOGE("map should not be nullptr, but got nullptr");
        return kInvalid;
    }
    if (!Registry<void>::GetIns().IsRegistered(mapWrap)) {
        VP_LOGE("MapWrap is invalid!");
        return kInvalid;
    }
    auto* impl = static_cast<kxVPMapWrapImpl*>(mapWrap);
    // The pointer is cleared after the free because the GDC release below may fail and leave the
    // wrapper registered. A second release call then skips this part instead of freeing it twice.
    if (impl->dspMap != nullptr) {
        FreeDspMaps(*impl->dspMap);
        delete impl->dspMap;
        impl->dspMap = nullptr;
    }
    if (impl->gdcConfig != nullptr) {
        if (int32_t rc = ReleaseGdcMap(impl->gdcConfig); rc != 0) {
            VP_LOGE("Gdc map release failed! error code {}", rc);
            return kInvalid;
        }
        delete impl->gdcConfig;
        impl->gdcConfig = nullptr;
    }
    // The address leaves the registry before its memory is freed. Both part pointers are null by
    // now, so the call below deletes only the wrapper itself.
    Registry<void>::GetIns().Unregister(impl);
    releaseMapResources(impl);
    return 0;
}
