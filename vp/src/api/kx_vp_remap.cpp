// kxVPRemap: one image through a map wrapper, in a task whose op holds a
// GDC and a DSP member as the wrapper has them; the scheduler picks one.
#include <cstring>

#include "kx_qvx.h"
#include "kx_vp_remap.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/registry.h"
#include "dspop/image_check.h"
#include "vp/kx_vp_task.h"
#include "vp/map_wrap.h"
#include "vp/remap_op.h"
#include "vp/vp_util.h"
#include "vp_log.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
// Counted in pixels: CheckGdcStride multiplies it by the bytes per pixel, so a two-byte image may
// have a stride of up to 7680 bytes.
constexpr int32_t kGdcMaxStride = 3840;
// Applied to the DSP's stride and uvStride; CheckDsp multiplies it by the pixel size for the
// destination stride, by way of a division.
constexpr int32_t kDspMaxStride = 4096;

// Picks out the two formats that need U16C1 on the GDC and a stride of twice the uvStride in
// CheckGdc.
bool TenOrTwelveBit(uint8_t format) {
    return format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB || format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB;
}

int32_t RoundUp16(int32_t value) { return (value + 15) / 16 * 16; }

// Shared by CheckGdc and CheckDsp so that both report an unsupported format in the same way. It
// always returns the error code, so callers can return its result directly.
int32_t DspFormatRefused(uint8_t format) {
    VP_LOGE("srcImg imageFormat only supports: {}, {}, but got: {}", 0, 1, static_cast<int>(format));
    return kInvalid;
}

// Looks at the source alone, because CheckImages has already required the destination to have the
// same format and type.
int32_t CheckGdcFormatType(const kxVPImage& src) {
    const uint8_t format = src.imageFormat;
    const uint8_t type = src.imageType;
    // The PYM device count acts as the platform test even though this is a GDC check. With two
    // devices the 10 and 12 bit formats are allowed; with any other count only NV12 with U8C1 is.
    if (GetPymDeviceNum() == 2) {
        if (format != KX_VP_IMAGE_FORMAT_NV12 && !TenOrTwelveBit(format)) {
            VP_LOGE("imageFormat only supports {}, {} and {} on GDC, but given: {}", 1, 10, 11,
                    static_cast<int>(format));
            return kInvalid;
        }
        // The format is one of three by now, so anything other than NV12 here is a 10 or 12 bit
        // format, and the two branches enforce the matching type both ways.
        if (type == KX_VP_IMAGE_TYPE_U8C1) {
            if (format != KX_VP_IMAGE_FORMAT_NV12) {
                VP_LOGE("image format nv12 y10c8 or y12c8 only support type u16c1, but got image type: {}",
                        static_cast<int>(type));
                return kInvalid;
            }
        } else if (type == KX_VP_IMAGE_TYPE_U16C1) {
            if (format == KX_VP_IMAGE_FORMAT_NV12) {
                VP_LOGE("image format nv12 only support type u8c1, but got image type: {}", static_cast<int>(type));
                return kInvalid;
            }
        } else {
            VP_LOGE("imageType only supports {} and {} on GDC, but given: {}", 0, 12, static_cast<int>(type));
            return kInvalid;
        }
        return 0;
    }
    if (format != KX_VP_IMAGE_FORMAT_NV12) {
        VP_LOGE("The current computing platform only support KX_VP_IMAGE_FORMAT_NV12 format on gdc.");
        return kInvalid;
    }
    if (type != KX_VP_IMAGE_TYPE_U8C1) {
        VP_LOGE("The current computing platform only support KX_VP_IMAGE_TYPE_U8C1 type on gdc.");
        return kInvalid;
    }
    return 0;
}

// The stride range and alignment of one image on the GDC; the source's
// lower bound is its width rounded up to 16, the destination's its width.
int32_t CheckGdcStride(const kxVPImage& image, const char* name, int32_t lower_width, int32_t bytes) {
    // For a source 1910 wide in U16C1, lower_width is 1920 and bytes is 2, so the stride must lie
    // between 3840 and 7680 and be a multiple of 32. The uvStride gets only an alignment test
    // here; CheckGdc settles its range through its relation to stride.
    if (image.stride < bytes * lower_width || image.stride > kGdcMaxStride * bytes) {
        VP_LOGE("{} stride {} is out of range [{} * byte_per_pixel, {} * byte_per_pixel], byte_per_pixel: {}", name,
                image.stride, lower_width, kGdcMaxStride, bytes);
        return kInvalid;
    }
    if (image.stride % (16 * bytes) != 0 || image.uvStride % 16 != 0) {
        VP_LOGE(
            "{} stride and uvStride should be aligned with {} * byte_per_pixel({}) and {} separately, but got: "
            "stride: {}, uvStride: {}",
            name, 16, bytes, 16, image.stride, image.uvStride);
        return kInvalid;
    }
    return 0;
}

// Applies the GDC rules, which run before CheckDsp when the wrapper serves both backends. The
// with_dsp flag lets it refuse a 10 or 12 bit image that the GDC alone would accept.
int32_t CheckGdc(const kxVPImage& src, const kxVPImage& dst, bool with_dsp) {
    if (int32_t rc = CheckGdcFormatType(src); rc != 0) return rc;
    const int32_t bytes = src.imageType == KX_VP_IMAGE_TYPE_U16C1 ? 2 : 1;
    if (int32_t rc = CheckGdcStride(src, "srcImg", RoundUp16(src.width), bytes); rc != 0) return rc;
    if (int32_t rc = CheckGdcStride(dst, "dstImg", dst.width, bytes); rc != 0) return rc;
    if (TenOrTwelveBit(src.imageFormat)) {
        // The luma stride counts two bytes per pixel and the uvStride one, so equal row lengths in
        // pixels mean a ratio of 2, for example 3840 and 1920.
        if (src.stride != 2 * src.uvStride) {
            VP_LOGE("When processing 10/12bit images, srcImg stride must be twice uvstride, but get stride: {}, "
                    "uvStride: {}",
                    src.stride, src.uvStride);
            return kInvalid;
        }
        if (dst.stride != 2 * dst.uvStride) {
            VP_LOGE("When processing 10/12bit images, dstImg stride must be twice uvstride, but get stride: {}, "
                    "uvStride: {}",
                    dst.stride, dst.uvStride);
            return kInvalid;
        }
        // Only the lower bound needs testing: stride is at most 7680 and is twice uvStride, so
        // uvStride cannot exceed 3840.
        if (src.uvStride < RoundUp16(src.width)) {
            VP_LOGE("srcImg uvstride {} is out of range [{}, {}] ", src.uvStride, RoundUp16(src.width),
                    kGdcMaxStride);
            return kInvalid;
        }
        if (dst.uvStride < dst.width) {
            VP_LOGE("dstImg uvstride {} is out of range [{}, {}] ", dst.uvStride, dst.width, kGdcMaxStride);
            return kInvalid;
        }
        // The DSP member could not take these formats.
        if (with_dsp) return DspFormatRefused(src.imageFormat);
        return 0;
    }
    // Equality carries the range already checked for stride over to uvStride, so the 8-bit path
    // has no separate uvStride range test.
    if (src.stride != src.uvStride) {
        VP_LOGE("When processing 8-bit images, srcImg stride must be equal to uvstride, but got stride: {}, "
                "uvStride: {}",
                src.stride, src.uvStride);
        return kInvalid;
    }
    if (dst.stride != dst.uvStride) {
        VP_LOGE("When processing 8-bit images, dstImg stride must be equal to uvstride, but got stride: {}, "
                "uvStride: {}",
                dst.stride, dst.uvStride);
        return kInvalid;
    }
    return 0;
}

// Width and height of one image on the DSP, with the evenness of NV12.
int32_t CheckDspSize(const kxVPImage& image, const char* name) {
    const bool nv12 = image.imageFormat == KX_VP_IMAGE_FORMAT_NV12;
    if (image.width < 32 || image.width > 4096) {
        VP_LOGE("{} width: {} out of range[{}, {}]", name, image.width, 32, 4096);
        return kInvalid;
    }
    // NV12 stores one chroma pair for each 2x2 block of pixels, hence even sides; the other format
    // CheckDsp admits may have odd ones.
    if (nv12 && image.width % 2 != 0) {
        VP_LOGE("{} width should be even when image format is nv12, but got: {}", name, image.width);
        return kInvalid;
    }
    if (image.height < 16 || image.height > 2160) {
        VP_LOGE("{} height: {} out of range[{}, {}]", name, image.height, 16, 2160);
        return kInvalid;
    }
    if (nv12 && image.height % 2 != 0) {
        VP_LOGE("{} height should be even when image format is nv12, but got: {}", name, image.height);
        return kInvalid;
    }
    return 0;
}

int32_t CheckDspUvStride(const kxVPImage& image, const char* name) {
    // Without an interleaved chroma plane uvStride has no meaning for this check, so its value is
    // ignored.
    if (image.imageFormat != KX_VP_IMAGE_FORMAT_NV12) return 0;
    // Rounds up to whole chroma pairs of two bytes. CheckDsp runs CheckDspSize first, so the width
    // is already even here and stays as it is.
    const int32_t even_width = (image.width + 1) / 2 * 2;
    if (image.uvStride < even_width || image.uvStride > kDspMaxStride) {
        VP_LOGE(
            "{} uvStride(in bytes) out of range: [2*uv_width, {}], but got width: {}, uv_width(calculate as "
            "(width+1)/2): {}, uv stride(in bytes): {}",
            name, kDspMaxStride, image.width, (image.width + 1) / 2, image.uvStride);
        return kInvalid;
    }
    if (image.uvStride % 2 != 0) {
        VP_LOGE("{} uvStride should be even when image format is nv12, but got: {}", name, image.uvStride);
        return kInvalid;
    }
    return 0;
}

// Returns 0 for a type beyond the end of the table, which CheckDsp treats as an invalid type. The
// bounds test has to precede the lookup.
int32_t BytesPerPixel(uint8_t type) {
    static constexpr int32_t kBytes[] = {1, 3, 4, 2, 4, 6, 4, 4, 8, 16, 2, 2};
    return type < sizeof(kBytes) / sizeof(kBytes[0]) ? kBytes[type] : 0;
}

// Checks the source fully and then the destination. When the wrapper also has a GDC configuration,
// the images must meet both sets of rules, so the tighter GDC stride limit of 3840 then applies as
// well.
int32_t CheckDsp(const kxVPImage& src, const kxVPImage& dst) {
    if (src.imageFormat > KX_VP_IMAGE_FORMAT_NV12) return DspFormatRefused(src.imageFormat);
    if (src.imageType != KX_VP_IMAGE_TYPE_U8C1) {
        VP_LOGE("srcImg imageType only supports: KX_VP_IMAGE_TYPE_U8C1(0), but got: {}",
                static_cast<int>(src.imageType));
        return kInvalid;
    }
    if (int32_t rc = CheckDspSize(src, "srcImg"); rc != 0) return rc;
    // The type was just confirmed as U8C1, so one pixel is one byte and stride compares directly
    // with width.
    if (src.stride < src.width || src.stride > kDspMaxStride) {
        VP_LOGE(
            "srcImg stride(in bytes) out of range: [byte_per_pixel*width, byte_per_pixel*{}], but got "
            "byte_per_pixel(number of bytes for one pixel): {}, width: {}, stride (in bytes): {}",
            kDspMaxStride, 1, src.width, src.stride);
        return kInvalid;
    }
    if (int32_t rc = CheckDspUvStride(src, "srcImg"); rc != 0) return rc;
    if (int32_t rc = CheckDspSize(dst, "dstImg"); rc != 0) return rc;
    const int32_t bytes = BytesPerPixel(dst.imageType);
    // Guards the divisions and the remainder below, which would otherwise divide by zero.
    if (bytes == 0) {
        VP_LOGE("dstImg imageType invalid");
        return kInvalid;
    }
    // Compares in whole pixels, and the division drops any remainder; the modulo test that follows
    // catches a stride that is not a whole number of pixels.
    if (dst.stride / bytes < dst.width || dst.stride / bytes > kDspMaxStride) {
        VP_LOGE(
            "dstImg stride(in bytes) out of range: [byte_per_pixel*width, byte_per_pixel*{}], but got "
            "byte_per_pixel(number of bytes for one pixel): {}, width: {}, stride (in bytes): {}",
            kDspMaxStride, bytes, dst.width, dst.stride);
        return kInvalid;
    }
    if (dst.stride % bytes != 0) {
        VP_LOGE(
            "dstImg stride(in bytes) should be multiple of bytes_per_pixel(number of bytes for one pixel, and is {} "
            "here), but got stride: {}",
            bytes, dst.stride);
        return kInvalid;
    }
    return CheckDspUvStride(dst, "dstImg");
}

// Runs the rules common to both backends first, then those of each backend the wrapper has. The
// later checks depend on this order: they inspect the format and often the type of the source
// only, relying on the equality established here.
int32_t CheckImages(const kxVPImage& src, const kxVPImage& dst, const kxVPMapWrapImpl& wrap) {
    if (int32_t rc = CheckImageAddress(src, "srcImg"); rc != 0) return rc;
    if (int32_t rc = CheckImageAddress(dst, "dstImg"); rc != 0) return rc;
    if (src.imageFormat > 11) {
        VP_LOGE("srcImg imageFormat : {} out of range[{}, {}]", static_cast<int>(src.imageFormat), 0, 11);
        return kInvalid;
    }
    if (src.imageType > 12) {
        VP_LOGE("srcImg imageType : {} out of range[{}, {}]", static_cast<int>(src.imageType), 0, 12);
        return kInvalid;
    }
    if (src.imageFormat != dst.imageFormat) {
        VP_LOGE("{} imageFormat should be the same as {} imageFormat, but {} imageFormat is: {}, {} imageFormat is: {}",
                "srcImg", "dstImg", "srcImg", static_cast<int>(src.imageFormat), "dstImg",
                static_cast<int>(dst.imageFormat));
        return kInvalid;
    }
    if (src.imageType != dst.imageType) {
        VP_LOGE("srcImg imageType should be the same as dstImg imageType, but srcImg imageType is: {}, dstImg "
                "imageType is: {}",
                static_cast<int>(src.imageType), static_cast<int>(dst.imageType));
        return kInvalid;
    }
    // The wrapper is bound to one source size, and its map has one entry per destination pixel, so
    // both sizes must match exactly; a 1920x1080 map cannot fill a 1280x720 destination.
    if (src.width != wrap.srcWidth || src.height != wrap.srcHeight) {
        VP_LOGE("srcImg width {} and height {} should be equal to kxVPMapWrap_t srcWidth srcHeight: {}, {}.",
                src.width, src.height, wrap.srcWidth, wrap.srcHeight);
        return kInvalid;
    }
    if (dst.width != wrap.mapWidth || dst.height != wrap.mapHeight) {
        VP_LOGE("dstImg width {} and height {} should be equal to kxVPMapWrap_t mapWidth mapHeight: {}, {}.",
                dst.width, dst.height, wrap.mapWidth, wrap.mapHeight);
        return kInvalid;
    }
    // The scheduler may pick either member, so with both present the images have to pass both
    // checks.
    if (wrap.gdcConfig != nullptr) {
        if (int32_t rc = CheckGdc(src, dst, wrap.dspMap != nullptr); rc != 0) return rc;
    }
    if (wrap.dspMap != nullptr) return CheckDsp(src, dst);
    return 0;
}

// A map of the wrapper as the DSP record names it.
kxVPImage MapImage(const kxQVXSysMem& map, int32_t width, int32_t height) {
    kxVPImage image{};
    image.imageFormat = KX_VP_IMAGE_FORMAT_Y;
    image.imageType = 4;
    image.width = width;
    image.height = height;
    // Four bytes per map element, so a map 1920 wide has a stride of 7680. Fields not assigned
    // here, uvStride among them, keep the zero from the initialiser.
    image.stride = 4 * width;
    image.dataVirAddr = map.virAddr;
    image.dataPhyAddr = map.phyAddr;
    return image;
}

// Fills the DSP record in place. It dereferences wrap.dspMap without a test, so it may be called
// only when the wrapper has a DSP map.
void WriteRemapSpec(RemapSpec* spec, const kxVPImage& src, const kxVPImage& dst, const kxVPMapWrapImpl& wrap) {
    // The record belongs to a pooled member and may hold values from earlier use, so it is cleared
    // before the fields are written.
    std::memset(spec, 0, sizeof(*spec));
    CopyInto(spec->src, src);
    CopyInto(spec->dst, dst);
    // The record receives the addresses of the two maps, not their elements, and both take the map
    // size, which equals the destination size.
    CopyInto(spec->map1, MapImage(wrap.dspMap->intMap, wrap.mapWidth, wrap.mapHeight));
    CopyInto(spec->map2, MapImage(wrap.dspMap->fracMap, wrap.mapWidth, wrap.mapHeight));
    // The casts keep only the low eight bits, so these two settings must fit in 0 to 255.
    spec->params[0] = static_cast<uint8_t>(wrap.dspMap->interpolation);
    spec->params[1] = static_cast<uint8_t>(wrap.dspMap->dspArg0);
    spec->params[2] = wrap.dspMap->dspArg1;
}

// The member the op owns for a backend, or one from the pool, made active.
template <typename Member>
Member* TakeMember(VPRemapOp* op, uint8_t backend) {
    using Pool = MsgPoolSingle<Member, 0>;
    // A member the op already owns is used again without a pool allocation or Reset. A new one is
    // reset before it is attached, and an empty pool gives null with nothing made active.
    auto* member = static_cast<Member*>(op->OwnedMember(backend));
    if (member == nullptr) {
        member = Pool::Alloc();
        if (member == nullptr) return nullptr;
        member->Reset();
    }
    op->AddActiveMember(backend, member);
    return member;
}

}  // namespace

extern "C" int32_t kxVPRemap(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, const kxVPImage* srcImg,
                             kxVPMapWrap_t mapWrap) {
    Configuration::GetInstance();
    if (dstImg == nullptr) {
        VP_LOGE("dstImg is null pointer");
        return kInvalid;
    }
    if (srcImg == nullptr) {
        VP_LOGE("srcImg is null pointer");
        return kInvalid;
    }
    if (mapWrap == nullptr) {
        VP_LOGE("mapWrap is null pointer");
        return kInvalid;
    }
    // Must come before the cast below: the handle is looked up by its pointer value, and its
    // contents are read only once it is known to be registered.
    if (!Registry<void>::GetIns().IsRegistered(mapWrap)) {
        VP_LOGE("MapWrap is invalid!");
        return kInvalid;
    }
    // A null taskHandle is accepted and passed on to StashOrSyncRun. A non-null one must point to
    // a null handle, so an existing task is refused.
    if (taskHandle != nullptr && *taskHandle != nullptr) {
        VP_LOGE("taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    const auto& wrap = *static_cast<const kxVPMapWrapImpl*>(mapWrap);
    // All image checks finish before anything is taken from the pools, so a refusal here has
    // nothing to release.
    if (int32_t rc = CheckImages(*srcImg, *dstImg, wrap); rc != 0) return rc;

    VPTask* task = VPTaskPool::Alloc();
    if (task == nullptr) {
        VP_LOGE("task number exceed limit");
        return KX_QVX_ERR_TASK_LIMIT;
    }
    task->Reset();
    VPRemapOp* op = VPRemapOpPool::Alloc();
    if (op == nullptr) {
        VP_LOGE("op number exceed limit.");
        // From here on each early return must give back what has been allocated so far, or the
        // pool slot stays taken.
        task->Free();
        return KX_QVX_ERR_OP_LIMIT;
    }
    op->Reset();
    if (wrap.dspMap != nullptr) {
        VPRemapDspMember* member = TakeMember<VPRemapDspMember>(op, DSP);
        if (member == nullptr) {
            VP_LOGE("dsp op number exceed limit.");
            // The op has not been added to the task yet, so the two are freed separately.
            task->Free();
            op->Free();
            return KX_QVX_ERR_OP_LIMIT;
        }
        if (member->OwnsSpec() && member->spec() != nullptr) {
            WriteRemapSpec(member->spec(), *srcImg, *dstImg, wrap);
        } else {
            VP_LOGE("dsp op init spec failed.");
        }
    }
    // Not an alternative to the DSP block: a wrapper with both parts gives the op two active
    // members.
    if (wrap.gdcConfig != nullptr) {
        VPRemapGDCOp* member = TakeMember<VPRemapGDCOp>(op, GDC);
        if (member == nullptr) {
            VP_LOGE("gdc op number exceed limit.");
            task->Free();
            op->Free();
            return KX_QVX_ERR_OP_LIMIT;
        }
        member->InitOp(*dstImg, *srcImg, *wrap.gdcConfig);
    }
    // Comes after both members are in place, so the task receives a complete op and the failure
    // paths above never deal with an attached one.
    task->AddOp(op, true);
    VP_LOGD("Remap, src: {}, dst: {}.", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPRemap");
}
