/*
 * Makes the buffers named in a DSP parameter record visible to a DSP core before a call and takes
 * them away again afterwards. Each SpecMemMap overload lists the buffers of one record type, and
 * the same list serves both directions through Walk, chosen by the map flag. Mapping computes a
 * byte size from the descriptor and has DSPMap write the DSP address into the record itself, so it
 * has to come before the record is sent. A failed map is rolled back whole, while an unmap carries
 * on past failures and reports the first. Unmapping reads the descriptors again, so formats, level
 * counts and virtual addresses must stay unchanged in between.
 */
#include "dspop/dsp_op_smmu.h"

#include <string>
#include <vector>

#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"
#include "kx_qvx_sys.h"
#include "dspop/checked_size.h"
#include "dspop/dsp_op_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Callers see just these two codes from a failed DSPMap or DSPUnmap; the code those calls returned
// goes to the log alone.
constexpr int32_t kMapFailed = KX_QVX_ERR_DSP_MEM_MAP;
constexpr int32_t kUnmapFailed = KX_QVX_ERR_DSP_MEM_UNMAP;
// Indexed by imageType: entry 0, U8C1, is 1 byte, and entry 9, F64C2, is two 8-byte values, so 16.
constexpr int32_t kBytesPerPixel[12] = {1, 3, 4, 2, 4, 6, 4, 4, 8, 16, 2, 2};

// Maps the whole capacity, memSize, and not just the used part that size counts.
int32_t ArrayMemMap(kxVPArray& array, int32_t core_id) {
    int32_t rc = DSPMap(array.virAddr, array.memSize, &array.phyAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to map krn data, code {}, running_core_id {}, virAddr {}", rc, core_id, array.virAddr);
        return kMapFailed;
    }
    return 0;
}

int32_t ArrayMemUnmap(kxVPArray& array, int32_t core_id) {
    int32_t rc = DSPUnmap(array.virAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to unmap krn data, code {}, running_core_id {}, virAddr {}", rc, core_id, array.virAddr);
        return kUnmapFailed;
    }
    return 0;
}

// One buffer of a record with the text that names it when it fails.
struct Buffer {
    // Tells MapOne which descriptor type target points to; a wrong kind would make its cast read
    // the record as another struct.
    enum Kind { image, array, complex } kind;
    // Points into the caller's record and owns nothing, so the record must outlive the list.
    // Mapping writes DSP addresses through it.
    void* target;
    const char* failure;
    int index = -1;  // fills the failure text's placeholder when not -1
};

Buffer Image(kxVPImage& image, const char* failure, int index = -1) {
    return Buffer{Buffer::image, &image, failure, index};
}

// Casts the target back to its descriptor type and maps or unmaps it. Each map function called
// here undoes its own partial work on failure, which lets MapAll leave the failed buffer out of
// its rollback.
int32_t MapOne(const Buffer& buffer, int32_t core_id, bool map) {
    switch (buffer.kind) {
        case Buffer::image: {
            auto& image = *static_cast<kxVPImage*>(buffer.target);
            return map ? IMageMemMap(image, core_id) : IMageMemUnmap(image, core_id);
        }
        case Buffer::array: {
            auto& array = *static_cast<kxVPArray*>(buffer.target);
            return map ? ArrayMemMap(array, core_id) : ArrayMemUnmap(array, core_id);
        }
        case Buffer::complex: {
            auto& data = *static_cast<kxHPLImaginaryData*>(buffer.target);
            return map ? ImaginaryDataMemMap(data, core_id) : ImaginaryDataMemUnmap(data, core_id);
        }
    }
    // Reached only if kind holds none of the enumerators; it counts as a failure in the direction
    // asked for.
    return map ? kMapFailed : kUnmapFailed;
}

void LogFailure(const Buffer& buffer) {
    if (buffer.index < 0) {
        VP_LOGE("{}", buffer.failure);
        return;
    }
    // The text is filled in at run time, on a copy: "Failed to map dst[{}] mem" with index 3
    // becomes "Failed to map dst[3] mem".
    std::string text = buffer.failure;
    size_t at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(buffer.index));
    VP_LOGE("{}", text);
}

// Maps the buffers in order; a failure unmaps those mapped before it, so
// that a failed map leaves nothing mapped.
int32_t MapAll(const std::vector<Buffer>& buffers, int32_t core_id) {
    for (size_t i = 0; i < buffers.size(); ++i) {
        int32_t rc = MapOne(buffers[i], core_id, true);
        if (rc == 0) continue;
        LogFailure(buffers[i]);
        // Goes backwards from the buffer before the failed one: a failure at index 2 unmaps 1,
        // then 0. The test decrements after comparing, so the unsigned index stops at 0 without
        // wrapping, and a failure at index 0 unmaps nothing. Results of the rollback are dropped,
        // as the map's own code is the one to return.
        for (size_t j = i; j-- > 0;) MapOne(buffers[j], core_id, false);
        return rc;
    }
    return 0;
}

// Unmaps every buffer, also after a failure; the first failing code.
int32_t UnmapAll(const std::vector<Buffer>& buffers, int32_t core_id, std::vector<int32_t>* results = nullptr) {
    int32_t first = 0;
    for (const Buffer& buffer : buffers) {
        int32_t rc = MapOne(buffer, core_id, false);
        // Pushed for successes too, so that results[i] belongs to buffers[i]; the Canny overload
        // relies on that position.
        if (results != nullptr) results->push_back(rc);
        if (rc == 0) continue;
        LogFailure(buffer);
        if (first == 0) first = rc;
    }
    return first;
}

int32_t Walk(const std::vector<Buffer>& buffers, int32_t core_id, bool map) {
    return map ? MapAll(buffers, core_id) : UnmapAll(buffers, core_id);
}

}  // namespace

int32_t GetBytesPerPixel(uint8_t image_type) { return image_type < 12 ? kBytesPerPixel[image_type] : 0; }

// Bytes to map from dataVirAddr; callers take a negative result as no usable size. Formats 8, 2
// and 4 count full strides for all their planes in one mapping: format 8 with stride 640 and
// height 480 gives 307200 * 3 / 2 = 460800. The remaining formats count the last row by its pixels
// alone, so 100 x 10 U8C1 with stride 128 gives 100 + 9 * 128 = 1252, and nothing past the last
// pixel is mapped.
int64_t ImageFirstPlaneSize(const kxVPImage& image) {
    // Wrapping the height first keeps the product out of int32_t, where 65536 rows of 65536 bytes
    // would overflow.
    const CheckedSize rows_of_stride = CheckedSize(image.height) * image.stride;
    CheckedSize size;
    if (image.imageFormat == 8) {
        size = rows_of_stride * 3 / 2;
    } else if (image.imageFormat == 2 || image.imageFormat == 4) {
        size = rows_of_stride * 3;
    } else {
        size = CheckedSize(image.width) * GetBytesPerPixel(image.imageType) +
               CheckedSize(int64_t{image.height} - 1) * image.stride;
    }
    return size.DspOrInvalid();
}

// Size of the interleaved chroma plane, which has half the rows, rounded up. A 5 x 5 image with
// uvStride 8 has 3 chroma rows: two full strides and a last row of 6 bytes, 22 in all.
int64_t ImageSecondPlaneSize(const kxVPImage& image) {
    const int64_t rows = (int64_t{image.height} + 1) / 2;
    // The width rounded up to even, as the chroma pairs of a row take it.
    const CheckedSize size = CheckedSize(image.width) + CheckedSize(image.width & 1) +
                             CheckedSize(rows - 1) * image.uvStride;
    return size.DspOrInvalid();
}

int32_t IMageMemMap(kxVPImage& image, int32_t core_id) {
    VP_LOGD("map vir addr {}, core_id {}", image.dataVirAddr, core_id);
    const int64_t first_size = ImageFirstPlaneSize(image);
    const int64_t second_size = image.imageFormat == KX_VP_IMAGE_FORMAT_NV12 ? ImageSecondPlaneSize(image) : 0;
    // Both sizes are checked before the first DSPMap, so this exit has nothing to undo.
    if (first_size < 0 || second_size < 0) {
        VP_LOGE("image {} x {}, stride {}, uv stride {} has no plane size a DSP record can hold", image.width,
                image.height, image.stride, image.uvStride);
        return kMapFailed;
    }
    int32_t rc = DSPMap(image.dataVirAddr, static_cast<uint64_t>(first_size), &image.dataPhyAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to map y data, code {}, running_core_id {}, virAddr {}", rc, core_id, image.dataVirAddr);
        return kMapFailed;
    }
    if (image.imageFormat != KX_VP_IMAGE_FORMAT_NV12) return 0;
    rc = DSPMap(image.uvVirAddr, static_cast<uint64_t>(second_size), &image.uvPhyAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to map nv12 data, code {}, running_core_id {}, virAddr {}", rc, core_id, image.uvVirAddr);
        // The image is mapped whole or not at all.
        DSPUnmap(image.dataVirAddr, core_id);
        return kMapFailed;
    }
    return 0;
}

// Works from the virtual addresses and needs no sizes. The DSP addresses written by the map stay
// in the record, so a nonzero one does not show that the image is still mapped.
int32_t IMageMemUnmap(kxVPImage& image, int32_t core_id) {
    VP_LOGD("unmap vir addr {}, core_id {}", image.dataVirAddr, core_id);
    int32_t result = 0;
    int32_t rc = DSPUnmap(image.dataVirAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to unmap y data, code {}, running_core_id {}, virAddr {}", rc, core_id, image.dataVirAddr);
        result = kUnmapFailed;
    }
    // The second plane is released even when the first one failed.
    if (image.imageFormat == KX_VP_IMAGE_FORMAT_NV12) {
        rc = DSPUnmap(image.uvVirAddr, core_id);
        if (rc != 0) {
            VP_LOGE("Failed to unmap nv12 data, code {}, running_core_id {}, virAddr {}", rc, core_id,
                    image.uvVirAddr);
            result = kUnmapFailed;
        }
    }
    return result;
}

namespace {

// Bytes of one plane. Split S16 parts take 2 bytes per element and the wider types 4; interleaved
// storage doubles both. Interleaved F32 data of 16 x 8 gives 8 * 16 * 8 = 1024, while the same
// data split gives 512 for each of its two planes.
int64_t ComplexSize(const kxHPLImaginaryData& data) {
    const int64_t element = data.imFormat != 0 ? (data.dataType != 0 ? 4 : 2) : (data.dataType != 0 ? 8 : 4);
    CheckedSize size(element);
    // dimensionSize has three entries, so a larger count is cut to 3. A count of zero skips the
    // loop and leaves the size of one element.
    const int32_t dimensions = data.numDimensionSize < 3 ? data.numDimensionSize : 3;
    for (int32_t i = 0; i < dimensions; ++i) size = size * data.dimensionSize[i];
    return size.DspOrInvalid();
}

}  // namespace

int64_t ImaginaryDataSize(const kxHPLImaginaryData& data) { return ComplexSize(data); }

int32_t ImaginaryDataMemMap(kxHPLImaginaryData& data, int32_t core_id) {
    const int64_t checked = ComplexSize(data);
    if (checked < 0) {
        VP_LOGE("complex data of {} dimensions has no size a DSP record can hold", data.numDimensionSize);
        return kMapFailed;
    }
    const auto size = static_cast<uint64_t>(checked);
    int32_t rc = DSPMap(data.realDataVirAddr, size, &data.realDataPhyAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to map imageData real data, code {}", rc);
        return kMapFailed;
    }
    // With interleaved data the real plane already holds both parts, and the imaginary address is
    // not touched.
    if (data.imFormat != 1) return 0;
    rc = DSPMap(data.imDataVirAddr, size, &data.imDataPhyAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to map imageData image data, code {}", rc);
        // Gives back the real plane, so that a failure leaves neither plane mapped.
        DSPUnmap(data.realDataVirAddr, core_id);
        return kMapFailed;
    }
    return 0;
}

int32_t ImaginaryDataMemUnmap(kxHPLImaginaryData& data, int32_t core_id) {
    int32_t result = 0;
    int32_t rc = DSPUnmap(data.realDataVirAddr, core_id);
    if (rc != 0) {
        VP_LOGE("Failed to unmap imageData real data, code {}", rc);
        result = kUnmapFailed;
    }
    if (data.imFormat == 1) {
        rc = DSPUnmap(data.imDataVirAddr, core_id);
        if (rc != 0) {
            VP_LOGE("Failed to map imageData image data, code {}", rc);
            result = kUnmapFailed;
        }
    }
    return result;
}

// Shared by the records that hold just a source and a destination image; the overloads below pass
// their two images on to it.
int32_t SpecMemMap(kxVPImage& src, kxVPImage& dst, int32_t core_id, bool map) {
    return Walk({Image(src, "Failed to map src mem"), Image(dst, "Failed to map dst mem")}, core_id, map);
}

int32_t SpecMemMap(ResizeSpec& spec, int32_t core_id, bool map) { return SpecMemMap(spec.src, spec.dst, core_id, map); }
int32_t SpecMemMap(ThresholdSpec& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}
int32_t SpecMemMap(CvtColorSpec& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}
int32_t SpecMemMap(KXDemosaicingSpec& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}
int32_t SpecMemMap(CornerHarrisSpec& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}
int32_t SpecMemMap(RoiResizeSpec& spec, int32_t core_id, bool map) {
    return SpecMemMap(spec.src, spec.dst, core_id, map);
}

namespace {

// A record of a source, a kernel and a destination.
template <typename Spec>
int32_t KernelWalk(Spec& spec, int32_t core_id, bool map) {
    return Walk({Image(spec.src, "Failed to map src mem"), Image(spec.dst, "Failed to map dst mem"),
                 Image(spec.kernel, "Failed to map krn mem")},
                core_id, map);
}

}  // namespace

int32_t SpecMemMap(ErodeSpec& spec, int32_t core_id, bool map) { return KernelWalk(spec, core_id, map); }
int32_t SpecMemMap(DilateSpec& spec, int32_t core_id, bool map) { return KernelWalk(spec, core_id, map); }
int32_t SpecMemMap(Filter2DSpec& spec, int32_t core_id, bool map) { return KernelWalk(spec, core_id, map); }

int32_t SpecMemMap(SepFilter2DSpec& spec, int32_t core_id, bool map) {
    return Walk({Image(spec.src, "Failed to map src mem"), Image(spec.dst, "Failed to map dst mem"),
                 Image(spec.krn_x_img, "Failed to map krn_x_img mem"),
                 Image(spec.krn_y_img, "Failed to map krn_y_img mem")},
                core_id, map);
}

int32_t SpecMemMap(RemapSpec& spec, int32_t core_id, bool map) {
    return Walk({Image(spec.src, "Failed to map src mem"), Image(spec.dst, "Failed to map dst mem"),
                 Image(spec.map1, "Failed to map map1 mem"), Image(spec.map2, "Failed to map map2 mem")},
                core_id, map);
}

int32_t SpecMemMap(PyrDownSpec& spec, int32_t core_id, bool map) {
    std::vector<Buffer> buffers{Image(spec.src, "Failed to map src mem")};
    // The record has room for five layers; a larger count is not read past.
    int levels = spec.levels < kMaxPyramidLevels ? spec.levels : kMaxPyramidLevels;
    // The index goes into the log text, so a failure names its layer. With zero levels only the
    // source is walked.
    for (int i = 0; i < levels; ++i) buffers.push_back(Image(spec.dst[i], "Failed to map dst[{}] mem", i));
    return Walk(buffers, core_id, map);
}

// Lists the previous and current image of each level, then the three point arrays: 2 levels make 4
// images and 3 arrays, 7 buffers. The arrays come last, so when one of them fails, all the pyramid
// images are unmapped again.
int32_t SpecMemMap(LKOFSpec& spec, int32_t core_id, bool map) {
    std::vector<Buffer> buffers;
    uint32_t levels = spec.levels < kMaxPyramidLevels ? spec.levels : kMaxPyramidLevels;
    for (uint32_t i = 0; i < levels; ++i) {
        buffers.push_back(Image(spec.prevPym[i], "Failed to map level {} mem", static_cast<int>(i)));
        buffers.push_back(Image(spec.currPym[i], "Failed to map level {} mem", static_cast<int>(i)));
    }
    buffers.push_back(Buffer{Buffer::array, &spec.prevPoints, "Failed to map pre point"});
    buffers.push_back(Buffer{Buffer::array, &spec.currPoints, "Failed to map nex point"});
    buffers.push_back(Buffer{Buffer::array, &spec.currPointsStatus, "Failed to map nex point"});
    return Walk(buffers, core_id, map);
}

// Unlike the other overloads, the unmap also frees a buffer, dst_mid, so it must run once per
// successful map. A failed map only unmaps dst_mid and leaves its memory allocated.
int32_t SpecMemMap(CannySpec& spec, int32_t core_id, bool map) {
    std::vector<Buffer> buffers{Image(spec.src, "Failed to map src mem"), Image(spec.dst, "Failed to map dst mem"),
                                Image(spec.dst_mid, "Failed to map dst_mid mem")};
    if (map) return MapAll(buffers, core_id);
    std::vector<int32_t> results;
    int32_t rc = UnmapAll(buffers, core_id, &results);
    // The middle buffer belongs to the op from here on; it is freed once it
    // is no longer mapped, whatever the other two did.
    if (results[2] != 0) return rc;
    // Rebuilds the allocation's descriptor from the image, so the size follows from dst_mid's
    // format, type, dimensions and stride as they stand now.
    kxQVXSysMem middle{spec.dst_mid.dataPhyAddr, spec.dst_mid.dataVirAddr,
                       static_cast<uint64_t>(ImageFirstPlaneSize(spec.dst_mid))};
    int32_t freed = kxQVXFree(&middle);
    if (freed != 0) {
        VP_LOGE("Failed to release dst_mid mem");
        // An earlier unmap failure takes precedence: if src failed to unmap and the free fails
        // too, the code for src is returned.
        return rc != 0 ? rc : freed;
    }
    return rc;
}

// The complex-data counterpart of the two-image overload, with the same rollback when dst cannot
// be mapped.
int32_t SpecMemMap(kxHPLImaginaryData& src, kxHPLImaginaryData& dst, int32_t core_id, bool map) {
    return Walk({Buffer{Buffer::complex, &src, "Failed to map src mem"},
                 Buffer{Buffer::complex, &dst, "Failed to map dst mem"}},
                core_id, map);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
