// The record behind a map wrapper handle, and the GDC configuration binary
// it may hold.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>

#include "kx_qvx_sys.h"
#include "kx_vp_remap.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// The DSP side of a wrapper: both maps hold mapHeight rows of mapWidth
// elements, each an x then a y value of 16 bits.
struct DspRemapMap {
    int8_t interpolation;
    int8_t dspArg0;
    uint8_t dspArg1;
    kxQVXSysMem intMap;
    kxQVXSysMem fracMap;
};

struct kxVPMapWrapImpl {
    int32_t srcHeight;
    int32_t srcWidth;
    int32_t mapHeight;
    int32_t mapWidth;
    kxQVXSysMem* gdcConfig;  // null: no GDC configuration
    DspRemapMap* dspMap;     // null: no DSP maps
};

// Frees the record and its two sub-records, not their shared memory.
void releaseMapResources(kxVPMapWrapImpl* impl);

// The DSP maps' values of one coordinate, rounded to nearest, ties to even.
struct FixedPoint {
    uint16_t integer;
    uint16_t fraction;
};
VP_EXPORT FixedPoint LinearMapValue(double coordinate);
VP_EXPORT uint16_t NearestMapValue(double coordinate);

// The GDC configuration binary of a map: the size rule, the generation
// (with the optional dump files) and the release.
VP_EXPORT int32_t RemapSizeValidateCheck(const kxVPRemapParam* param);
VP_EXPORT void DumpCustomMap(const kxVPRemapParam* param);
VP_EXPORT int32_t CustomGdcBinGenerate(kxQVXSysMem* config, const kxVPRemapParam* param);
VP_EXPORT int32_t GenerateGdcMap(kxQVXSysMem* config, const kxVPRemapParam* param);
VP_EXPORT int32_t ReleaseGdcMap(kxQVXSysMem* config);
// One image through a GDC core with a configuration binary.
VP_EXPORT int32_t gdcRun(const kxVPImage* src, kxVPImage* dst, const kxQVXSysMem* config, int32_t core);
VP_EXPORT int32_t RunGdcRemap(kxVPImage* dst, const kxVPImage* src, const kxQVXSysMem* config, int32_t core);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
