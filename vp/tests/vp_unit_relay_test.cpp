// Pyramid and stitch tasks in relay mode: a client sends them to a service
// forked from this program (with a pyramid core, the stitch core and the
// DSP cores), which rebuilds the ops and runs them on the unit stand-in or
// the simulated firmware. The service refuses relayed counts the ops cannot
// hold; the qvx_service program rebuilds both ops as well.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "compiled_paths.h"
#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_pyramid.h"
#include "kx_vp_stitch.h"
#include "qvx/relay/client_session.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/device_util.h"
#include "vp/kx_vp_task.h"
#include "vp/pyramid_op.h"
#include "vp/stitch_op.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;

enum ClientExit {
    kNotConnected = 10,
    kStashFailed = 11,
    kWrongResult = 12,
    kNotMarked = 13,
    kNoLut = 14,
};

int32_t A16(int32_t value) { return (value + 15) / 16 * 16; }

// NV12 or Y images over shared buffers: the service maps them.
class Frame {
public:
    Frame(int32_t width, int32_t height, uint8_t format)
        : y_(static_cast<uint64_t>(A16(width)) * height), uv_(static_cast<uint64_t>(A16(width)) * height / 2 + 16) {
        image.imageFormat = format;
        image.width = width;
        image.height = height;
        image.stride = A16(width);
        image.dataVirAddr = y_.data();
        image.dataPhyAddr = y_.phy();
        if (format == KX_VP_IMAGE_FORMAT_NV12) {
            image.uvStride = A16(width);
            image.uvVirAddr = uv_.data();
            image.uvPhyAddr = uv_.phy();
        }
        Clear();
    }
    void Clear() const { *static_cast<uint8_t*>(image.dataVirAddr) = 0; }
    bool Marked() const { return *static_cast<const uint8_t*>(image.dataVirAddr) == KX_VMFHL_DST_MARK; }
    kxVPImage image{};

private:
    dsp_test::SharedBuffer y_;
    dsp_test::SharedBuffer uv_;
};

int32_t SubmitAndWait(kxQVXTaskHandle handle, uint64_t backend) {
    kxQVXSchedParam param{};
    param.priority = 2;
    param.backend = backend;
    if (const int32_t submitted = kxQVXSubmitTask(handle, &param); submitted != 0) {
        std::fprintf(stderr, "submit on %#llx refused with %d\n", static_cast<unsigned long long>(backend), submitted);
        kxQVXReleaseTask(handle);
        return 1;
    }
    const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
    if (kxQVXReleaseTask(handle) != 0) return 2;
    return result;
}

// Two Y sources side by side and the LUT of their overlap, made in the
// client.
class SideBySide {
public:
    SideBySide() {
        std::memset(alpha_, 128, sizeof(alpha_));
        uint8_t* planes[1] = {alpha_};
        kxVPRoi region{48, 0, 63, 31};
        if (kxVPCreateAlphaBlendLut(&lut_, planes, &region, 1) != 0) lut_ = nullptr;
    }
    ~SideBySide() {
        if (lut_ != nullptr) kxVPReleaseAlphaBlendLut(lut_);
    }
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;
    bool ok() const { return lut_ != nullptr; }
    int32_t Stash(kxQVXTaskHandle* handle) {
        const kxVPImage srcs[2] = {first.image, second.image};
        return kxVPStitch(handle, &out.image, srcs, poses, 2, lut_);
    }

    Frame out{112, 32, KX_VP_IMAGE_FORMAT_Y};
    Frame first{64, 32, KX_VP_IMAGE_FORMAT_Y};
    Frame second{64, 32, KX_VP_IMAGE_FORMAT_Y};
    const kxVPPoint poses[2] = {{0, 0}, {48, 0}};

private:
    uint8_t alpha_[16 * 32];
    kxVPAlphaBlendLut_t lut_ = nullptr;
};

// A client offers the units it may run on, as the service has them.
void ConfigureClientUnits() {
    dsp_test::ConfigureDspCores();
    Configuration::GetInstance().SetDeviceCoreNum(PYM, 1);
    Configuration::GetInstance().SetDeviceCoreNum(STITCH, 1);
}

// A pyramid on the unit and one on a DSP core, then a stitch.
int RunUnitsClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    ConfigureClientUnits();
    Frame src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
    Frame level0(128, 64, KX_VP_IMAGE_FORMAT_NV12), level1(64, 32, KX_VP_IMAGE_FORMAT_NV12);
    std::vector<kxVPImage> levels = {level0.image, level1.image};
    kxVPPymParam unit{2, 1};
    kxQVXTaskHandle handle = nullptr;
    if (kxVPPyrDown(&handle, levels.data(), &src.image, &unit) != 0) return kStashFailed;
    int32_t result = SubmitAndWait(handle, KX_QVX_PYM_CORE_0);
    if (result != 0) {
        std::fprintf(stderr, "relayed pyramid on the unit ended with %d\n", result);
        return kWrongResult;
    }
    if (!level0.Marked() || !level1.Marked()) return kNotMarked;

    Frame y(256, 128, KX_VP_IMAGE_FORMAT_Y);
    Frame y0(128, 64, KX_VP_IMAGE_FORMAT_Y), y1(64, 32, KX_VP_IMAGE_FORMAT_Y);
    std::vector<kxVPImage> y_levels = {y0.image, y1.image};
    kxVPPymParam dsp{2, 2};
    handle = nullptr;
    if (kxVPPyrDown(&handle, y_levels.data(), &y.image, &dsp) != 0) return kStashFailed;
    result = SubmitAndWait(handle, KX_QVX_DSP_CORE_0);
    if (result != 0) {
        std::fprintf(stderr, "relayed pyramid on the DSP ended with %d\n", result);
        return kWrongResult;
    }

    SideBySide stitch;
    if (!stitch.ok()) return kNoLut;
    handle = nullptr;
    if (stitch.Stash(&handle) != 0) return kStashFailed;
    if ((result = SubmitAndWait(handle, KX_QVX_STITCH_CORE_0)) != 0) {
        std::fprintf(stderr, "relayed stitch ended with %d\n", result);
        return kWrongResult;
    }
    return stitch.out.Marked() ? 0 : kNotMarked;
}

// Ops whose relay data names counts or geometry the service must refuse:
// the value's low bytes overwrite the data at the offset.
template <typename Op>
class Forged : public Op {
public:
    Forged(uint64_t offset, int32_t value, size_t width = 4) : offset_(offset), value_(value), width_(width) {}
    int SerializeData(uint64_t virtual_address) override {
        const int rc = Op::SerializeData(virtual_address);
        std::memcpy(reinterpret_cast<void*>(virtual_address + offset_), &value_, width_);
        return rc;
    }
    void Free() override {}

private:
    uint64_t offset_;
    int32_t value_;
    size_t width_;
};

// Sends a task of the one op; the service never keeps the task it refused:
// releasing it there fails, and the local task goes back anyway.
bool RefusedByTheService(QVXOp* op, uint64_t backend, const char* what) {
    vp::VPTask* task = vp::VPTaskPool::Alloc();
    if (task == nullptr) return false;
    task->Reset();
    task->AddOp(op, true);
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, task, "vp_unit_relay_test") != 0) return false;
    kxQVXSchedParam param{};
    param.backend = backend;
    if (kxQVXSubmitTask(handle, &param) != 0) return false;
    const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
    const int32_t released = kxQVXReleaseTask(handle);
    if (result != KX_QVX_ERR_TASK_FAILED || (released != 0 && released != KX_QVX_ERR_TASK_FAILED)) {
        std::fprintf(stderr, "forged %s ended with %d, released with %d\n", what, result, released);
        return false;
    }
    return true;
}

int RunForgedClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    ConfigureClientUnits();
    Frame src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
    Frame level0(128, 64, KX_VP_IMAGE_FORMAT_NV12), level1(64, 32, KX_VP_IMAGE_FORMAT_NV12);
    const kxVPImage levels[2] = {level0.image, level1.image};
    const kxVPPymParam param{2, 1};
    // The level count (one byte at 0), then the source's height (10) and
    // stride (14): a negative one, and one whose plane size wraps in 32
    // bits to less than the buffer.
    struct PyramidCase {
        uint64_t offset;
        int32_t value;
        size_t width;
    } pyramid_cases[] = {{0, 0, 1}, {0, -1, 1}, {0, 6, 1}, {0, 100, 1}, {10, -128, 4}, {14, -256, 4},
                         {14, 1 << 30, 4}};
    for (const PyramidCase& c : pyramid_cases) {
        Forged<vp::PyramidOp> op(c.offset, c.value, c.width);
        op.Reset();
        op.InitOp(levels, &src.image, &param);
        if (!RefusedByTheService(&op, KX_QVX_PYM_CORE_0, "pyramid")) return kWrongResult;
    }
    dsp_test::SharedBuffer alpha(16 * 32);
    vp::StitchRoi region{0, 0, {48, 0, 63, 31}, {48, 0, 63, 31}, {48, 0, 63, 31}, 1};
    vp::kxStitchLut lut{&region, 1, alpha.mem()};
    SideBySide images;
    const kxVPImage srcs[2] = {images.first.image, images.second.image};
    struct Case {
        uint64_t offset;
        int32_t value;
    } cases[] = {
        {120, 5},             // more sources than the op holds
        {120, 0},             // no source
        {380, 1000},          // regions past the data
        {384 + 40 + 8, 200},  // a region larger than the alpha memory
        {12, -112},           // an output stride that is negative
        {12, 1 << 30},        // an output plane that wraps in 32 bits
        {8, -32},             // an output height that is negative
        {372, 5000},          // a copy that starts right of the output
        {364, -300},          // and one left of it
    };
    for (const Case& c : cases) {
        Forged<vp::StitchOp> op(c.offset, c.value);
        op.Reset();
        op.InitOp(&images.out.image, srcs, images.poses, 2, &lut);
        if (!RefusedByTheService(&op, KX_QVX_STITCH_CORE_0, "stitch")) return kWrongResult;
    }
    return 0;
}

// A service with a pyramid core, the stitch core and the DSP cores, or the
// qvx_service program.
class UnitRelay : public dsp_test::RelayServiceTest {
protected:
    void StartService(bool program = false) {
        RelayServiceTest::StartService(
            [] {
                dsp_test::ConfigureDspCores();
                SetPymDeviceIdxForTest({0});
                Configuration::GetInstance().SetDeviceCoreNum(PYM, 1);
                Configuration::GetInstance().SetDeviceCoreNum(STITCH, 1);
            },
            program ? QVX_SERVICE_PATH : nullptr);
    }
};

TEST_F(UnitRelay, TheServiceRunsPyramidsAndStitchesOnTheirUnits) {
    StartService();
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunUnitsClient)), 0);
}

TEST_F(UnitRelay, TheServiceRefusesCountsTheOpsCannotHold) {
    StartService();
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunForgedClient)), 0);
}

TEST_F(UnitRelay, TheServiceProgramRebuildsPyramidAndStitchTasks) {
    StartService(true);
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureClientUnits();
        Frame src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
        Frame level0(128, 64, KX_VP_IMAGE_FORMAT_NV12);
        std::vector<kxVPImage> levels = {level0.image};
        kxVPPymParam unit{1, 1};
        kxQVXTaskHandle handle = nullptr;
        if (kxVPPyrDown(&handle, levels.data(), &src.image, &unit) != 0) return 11;
        // The program knows both ops; on this machine it has no pyramid or
        // stitch core to place them on, and says so with the scheduler's
        // code, not with a rebuild failure's.
        auto rebuilt_then_unplaced = [](int32_t result) {
            return result != 0 && result != KX_QVX_ERR_OP_LIMIT && result != KX_QVX_ERR_TASK_FAILED &&
                   result != 1 && result != 2;
        };
        int32_t result = SubmitAndWait(handle, 0);
        if (!rebuilt_then_unplaced(result)) {
            std::fprintf(stderr, "relayed pyramid ended with %d\n", result);
            return 12;
        }
        SideBySide stitch;
        if (!stitch.ok()) return 13;
        handle = nullptr;
        if (stitch.Stash(&handle) != 0) return 14;
        if (!rebuilt_then_unplaced(result = SubmitAndWait(handle, 0))) {
            std::fprintf(stderr, "relayed stitch ended with %d\n", result);
            return 15;
        }
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
}

}  // namespace
