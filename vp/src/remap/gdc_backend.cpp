/*
 * Prepares and runs image remapping on the GDC unit. GenerateGdcMap checks the sizes, has the
 * library turn a map of coordinates into a configuration binary and leaves that in memory owned by
 * the caller. RunGdcRemap then passes this memory with the images to gdcRun, as often as needed,
 * and ReleaseGdcMap frees it at the end. The core handles and the dump switches sit in one
 * GdcConfiguration for the process, created by the first call that asks for it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_warpbin.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/process_static.h"
#include "vp/map_wrap.h"
#include "vp_log.h"

#define VP_LOGI(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_info, __VA_ARGS__)

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// The process's GDC cores, opened once, closed at exit; and whether the
// map and the binary are dumped (read once, only presence counts).
class GdcConfiguration {
public:
    static GdcConfiguration& GetInstance() {
        static ProcessStatic<GdcConfiguration> configuration;
        return configuration.Get();
    }

    int64_t GetHandle(int32_t core) const {
        if (core < 0 || core >= count) {
            VP_LOGE("Invalid gdc core.");
            return -1;
        }
        return handles[static_cast<size_t>(core)];
    }

    bool dumpMap;
    bool dumpBin;
    std::vector<int64_t> handles;
    int32_t count;

private:
    friend ProcessStatic<GdcConfiguration>;
    GdcConfiguration()
        : dumpMap(std::getenv("KX_DUMP_GDC_MAP") != nullptr),
          dumpBin(std::getenv("KX_DUMP_GDC_BIN") != nullptr),
          count(Configuration::GetInstance().backend_core_num_[GDC]) {
        if (count < 0) count = 0;
        handles.resize(static_cast<size_t>(count));
        for (int32_t core = 0; core < count; ++core) handles[static_cast<size_t>(core)] = gdcInit(core);
    }
    // At the process's exit; kept, for a host's call still on its way.
    void EndAtExit() {
        for (int32_t core = 0; core < count; ++core) {
            const int32_t rc = gdcDeinit(handles[static_cast<size_t>(core)]);
            if (rc != 0) {
                VP_LOGE("gdc core {} deinit failed, err: {}", core, rc);
            } else {
                VP_LOGI("gdc core {} deinit success.", core);
            }
        }
    }
};

// Copies the bytes in, so the offset need not be aligned for V. Callers name V explicitly because
// the field takes exactly sizeof(V) bytes; the record must reach at least to offset + sizeof(V).
template <typename V>
void Put(uint8_t* record, size_t offset, V value) {
    std::memcpy(record + offset, &value, sizeof(V));
}

const double* MapPoints(const kxVPRemapParam& param) { return static_cast<const double*>(param.mapVirAddr); }

}  // namespace

// Equal sizes pass: for a 1920 x 1080 source, a 1920 x 1080 map is accepted and a map 1921 wide is
// refused.
int32_t RemapSizeValidateCheck(const kxVPRemapParam* param) {
    if (param->mapWidth > param->srcWidth || param->mapHeight > param->srcHeight) {
        VP_LOGE(
            "Invalid remap gdc param, param need to be met: dst width <= src width, dst height <= src width, given "
            "param input w,h: ({}, {}), output w,h: ({}, {})",
            param->srcWidth, param->srcHeight, param->mapWidth, param->mapHeight);
        return kInvalid;
    }
    return 0;
}

// Writes the map as text into the working directory, replacing an earlier dump. After a fixed head
// come the map's height and width, a line with two half sizes and then one text line for each map
// row.
void DumpCustomMap(const kxVPRemapParam* param) {
    std::FILE* file = std::fopen("custom_points.txt", "w");
    if (file == nullptr) return;
    std::fprintf(file, "1\n50 50\n%d %d\n", param->mapHeight, param->mapWidth);
    // For a map 1080 high and 1920 wide the two values are 539 and 959.
    const float half_height = static_cast<float>(param->mapHeight) * 0.5F - 1.0F;
    const float half_width = static_cast<float>(param->mapWidth) * 0.5F - 1.0F;
    std::fprintf(file, "%.2f %.2f\n", static_cast<double>(half_height), static_cast<double>(half_width));
    const double* points = MapPoints(*param);
    for (int32_t row = 0; row < param->mapHeight; ++row) {
        for (int32_t column = 0; column < param->mapWidth; ++column) {
            // Points lie row by row as pairs of doubles, printed below with the second value
            // first. At width 10, row 2 and column 3 is point 23 and starts at double 46; the
            // product is widened to 64 bits so that a large map does not overflow an int.
            const double* point = points + 2 * (static_cast<int64_t>(row) * param->mapWidth + column);
            std::fprintf(file, "%.2f:%.2f ", point[1], point[0]);
        }
        std::fprintf(file, "\n");
    }
    std::fclose(file);
}

// Fills two library records, has the binary generated from them and copies it into memory
// allocated through config. On success that memory belongs to the caller, while the library's own
// buffer is freed here.
int32_t CustomGdcBinGenerate(kxQVXSysMem* config, const kxVPRemapParam* param) {
    if (param->mapVirAddr == nullptr) {
        VP_LOGE("gdc bin generate failed, give map addr is nullptr");
        return kInvalid;
    }
    const GdcConfiguration& gdc = GdcConfiguration::GetInstance();
    if (gdc.dumpMap) {
        VP_LOGI("Begin to dump custom_points.txt ...");
        DumpCustomMap(param);
        VP_LOGI("Dump custom_points.txt success.");
    }
    uint8_t size_record[KX_WARPBIN_SIZE_RECORD_LEN] = {};
    Put<int32_t>(size_record, 0, 4);
    Put<int32_t>(size_record, 4, param->srcWidth);
    Put<int32_t>(size_record, 8, param->srcHeight);
    Put<int32_t>(size_record, 12, param->mapWidth);
    Put<int32_t>(size_record, 16, param->mapHeight);
    uint8_t map_record[KX_WARPBIN_MAP_RECORD_LEN] = {};
    const int32_t smaller = param->mapHeight < param->mapWidth ? param->mapHeight : param->mapWidth;
    Put<int32_t>(map_record, 8, param->mapWidth);
    Put<int32_t>(map_record, 12, param->mapHeight);
    Put<int32_t>(map_record, 16, 4);
    // A ratio slightly above 1: with a smaller side of 1080 it is 1080 / 1077, about 1.0028. The
    // casts are needed because an integer division would drop the fraction.
    Put<double>(map_record, 48, static_cast<double>(smaller) / static_cast<double>(smaller - 3));
    Put<uint8_t>(map_record, 264, 1);
    Put<uint16_t>(map_record, 266, 50);
    Put<uint16_t>(map_record, 268, 50);
    // Last column and row index, then the middle between first and last: a width of 1920 gives
    // 1919 and 959.5.
    Put<int32_t>(map_record, 272, param->mapWidth - 1);
    Put<int32_t>(map_record, 276, param->mapHeight - 1);
    Put<double>(map_record, 280, (param->mapWidth - 1) * 0.5);
    Put<double>(map_record, 288, (param->mapHeight - 1) * 0.5);
    // Only the pointer goes into the record, so the map has to stay valid until the generator has
    // read it.
    Put<const void*>(map_record, 296, param->mapVirAddr);
    void* binary = nullptr;
    uint64_t size = 0;
    int32_t rc = kxn_gen_gdc_cfg(size_record, map_record, 1, &binary, &size);
    if (rc != 0) {
        VP_LOGE("Generate gdc bin failed.");
        return rc;
    }
    rc = kxQVXMallocMem(config, size, true, KX_QVX_MEM_USAGE_GDC, 0, "Others", static_cast<kxQvxMemDetailUsage>(5),
                        static_cast<kxQVXMemLocation>(0));
    if (rc != 0) {
        kxn_free_gdc_cfg(binary);
        VP_LOGE("Malloc Cacheable mem failed.");
        return rc;
    }
    std::memcpy(config->virAddr, binary, size);
    // The CPU wrote the copy through cached memory; the clean writes it back so that the unit
    // reads the new bytes. It has to follow the memcpy.
    kxQVXMemFlush(config, KX_QVX_MEM_CACHE_CLEAN);
    if (gdc.dumpBin) {
        VP_LOGI("Begin to dump gdc_cfg.bin ...");
        if (std::FILE* file = std::fopen("gdc_cfg.bin", "wb")) {
            std::fwrite(binary, 1, size, file);
            std::fclose(file);
        }
        VP_LOGI("Dump gdc_cfg.bin success, binary size {}.", size);
    }
    // Freed last, because the dump above reads from this buffer and not from the copy.
    kxn_free_gdc_cfg(binary);
    return 0;
}

// Asking for the instance first opens the cores, if that has not happened yet, even when the
// parameters are then refused. The later steps read param without testing it, so the null check
// has to stay ahead of them.
int32_t GenerateGdcMap(kxQVXSysMem* config, const kxVPRemapParam* param) {
    GdcConfiguration::GetInstance();
    if (param == nullptr) {
        VP_LOGE("param is null pointer");
        return kInvalid;
    }
    if (int32_t rc = RemapSizeValidateCheck(param); rc != 0) return rc;
    if (int32_t rc = CustomGdcBinGenerate(config, param); rc != 0) return rc;
    VP_LOGI("Generate gdcbin done.");
    return 0;
}

int32_t ReleaseGdcMap(kxQVXSysMem* config) {
    if (config == nullptr) {
        VP_LOGE("mapWrap is null pointer");
        return kInvalid;
    }
    kxQVXFree(config);
    VP_LOGI("Release warp resource success.");
    return 0;
}

int32_t gdcRun(const kxVPImage* src, kxVPImage* dst, const kxQVXSysMem* config, int32_t core) {
    const uint8_t format = src->imageFormat;
    if (format != KX_VP_IMAGE_FORMAT_NV12 && format != KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB &&
        format != KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB) {
        VP_LOGE("Invalid input image type, only suppport nv12(1), given {}", static_cast<unsigned>(format));
        return kInvalid;
    }
    if (dst->imageFormat != format) {
        VP_LOGE("The input image and output image format are inconsistent.");
        return kInvalid;
    }
    VP_LOGD("run gdc...");
    // Starts at zero so that bytes not written below are defined. The configuration is passed by
    // address and length, so config has to stay allocated at least until gdcProcessImage returns.
    uint8_t descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN] = {};
    Put<const void*>(descriptor, 0, config->virAddr);
    Put<uint32_t>(descriptor, 8, static_cast<uint32_t>(config->memSize));
    Put<int32_t>(descriptor, 12, src->width);
    Put<int32_t>(descriptor, 16, src->height);
    Put<int32_t>(descriptor, 20, src->stride);
    Put<int32_t>(descriptor, 24, dst->width);
    Put<int32_t>(descriptor, 28, dst->height);
    Put<int32_t>(descriptor, 32, dst->stride);
    Put<uint8_t>(descriptor, 36, format == KX_VP_IMAGE_FORMAT_NV12 ? 0 : 1);
    Put<uint32_t>(descriptor, 40, 2);
    // Three cases where byte 36 has two: NV12 gives 0, format value 10 gives 1 and the other
    // accepted format 2, the check at the top having let nothing else through.
    Put<uint8_t>(descriptor, 44, format == KX_VP_IMAGE_FORMAT_NV12 ? 0 : format == 10 ? 1 : 2);
    VP_LOGD("gdc_cfg input size {} x {}, stride {}", src->width, src->height, src->stride);
    VP_LOGD("gdc_cfg output size {} x {}, stride {}", dst->width, dst->height, dst->stride);
    VP_LOGD("core id is: {}", core);
    const int64_t handle = GdcConfiguration::GetInstance().GetHandle(core);
    // A core that did not open, or is not configured, has no handle the
    // unit could take.
    if (handle <= 0) {
        VP_LOGE("gdc core {} has no open handle ({}), the image is not run", core, handle);
        return KX_QVX_ERR_TASK_FAILED;
    }
    const int32_t rc = gdcProcessImage(handle, src->dataVirAddr, src->uvVirAddr, dst->dataVirAddr, dst->uvVirAddr,
                                       descriptor);
    // The driver's own code survives only in the log; callers get one common code for a failed
    // run.
    if (rc != 0) {
        VP_LOGE("Failed to run gdc, origin error code: {}, please make sure the map data is correct.", rc);
        return KX_QVX_ERR_TASK_FAILED;
    }
    VP_LOGI("gdcProcessImage success.");
    return 0;
}

int32_t RunGdcRemap(kxVPImage* dst, const kxVPImage* src, const kxQVXSysMem* config, int32_t core) {
    if (config == nullptr) {
        VP_LOGE("mapWrap is null pointer");
        return kInvalid;
    }
    const int32_t rc = gdcRun(src, dst, config, core);
    if (rc != 0) VP_LOGE("gdc run failed.");
    return rc;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
