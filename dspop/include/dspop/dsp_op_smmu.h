// Mapping of the buffers that a DSP op's parameter record names into the
// address space of the DSP cores. A map that fails part-way undoes what it
// mapped; an unmap goes on through every buffer and reports the first
// failure, so that no mapping is left behind either way.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstdint>

#include "kx_dsp_records.h"
#include "dspop/dsp_spec.h"
#include "dspop/dsp_op_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// 0 or -700006 / -700008. core_id -1 means every DSP core.
DSP_OP_EXPORT int32_t IMageMemMap(kxVPImage& image, int32_t core_id);
DSP_OP_EXPORT int32_t IMageMemUnmap(kxVPImage& image, int32_t core_id);
DSP_OP_EXPORT int32_t ImaginaryDataMemMap(kxHPLImaginaryData& data, int32_t core_id);
DSP_OP_EXPORT int32_t ImaginaryDataMemUnmap(kxHPLImaginaryData& data, int32_t core_id);

// Bytes of the first and second plane of an image as they are mapped; -1
// for a negative extent or stride, or a size past a DSP record's 32 bits.
DSP_OP_EXPORT int64_t ImageFirstPlaneSize(const kxVPImage& image);
DSP_OP_EXPORT int64_t ImageSecondPlaneSize(const kxVPImage& image);
// Bytes of each plane of complex data as it is mapped; -1 as above.
DSP_OP_EXPORT int64_t ImaginaryDataSize(const kxHPLImaginaryData& data);
// Bytes per element of the first plane; 0 for a type above 11.
DSP_OP_EXPORT int32_t GetBytesPerPixel(uint8_t image_type);

// Maps (map true) or unmaps every buffer of one record for core_id; 0 or
// the first failing code.
DSP_OP_EXPORT int32_t SpecMemMap(ResizeSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(ThresholdSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(CvtColorSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(KXDemosaicingSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(CornerHarrisSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(RoiResizeSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(kxVPImage& src, kxVPImage& dst, int32_t core_id, bool map);
template <size_t kSize>
int32_t SpecMemMap(ImagePairSpec<kSize>& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}
DSP_OP_EXPORT int32_t SpecMemMap(ErodeSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(DilateSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(Filter2DSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(SepFilter2DSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(RemapSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(PyrDownSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(LKOFSpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(CannySpec& spec, int32_t core_id, bool map);
DSP_OP_EXPORT int32_t SpecMemMap(kxHPLImaginaryData& src, kxHPLImaginaryData& dst, int32_t core_id, bool map);
template <size_t kSize>
int32_t SpecMemMap(ComplexPairSpec<kSize>& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
