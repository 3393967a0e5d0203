// Image functions run to their end through the platform core, the DSP
// client and the simulated firmware: what the firmware is sent (op id,
// record, mapped buffers), what comes back, and what is left afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Mappings;
using dsp_test::SharedBuffer;

// Submits image tasks to a simulated firmware and checks the request it receives, the buffers
// mapped meanwhile and what remains afterwards. SetReply fixes the answer for a command, and
// Buffers supplies images, kernels and arrays in shared memory. Most tests first make one call so
// that the op and its mapped record exist, then take the counts that later ones are compared with.
// A delayed answer keeps a call out long enough to look at its record and mappings. Simulator
// settings are shared by all tests in the process, so a test that changes them puts them back.
class Platform : public ::testing::Environment {
public:
    // The fixed names are removed here as well as in TearDown, because a run that died midway
    // would not have reached its TearDown. The cores are configured last, after the simulator and
    // the DSP client have been reset.
    void SetUp() override {
        dsp_test::RemoveDspFixedNames();
        kx_ipcfhal_sim_reset();
        kx_vdsp_test_reset_cores();
        dsp_test::ConfigureDspCores();
    }
    void TearDown() override { dsp_test::RemoveDspFixedNames(); }
};
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Applies to one command and stays in force for later tests until it is set again. The remaining
// fields of the behavior are zero. A delay in milliseconds holds the answer back while a test
// looks at the running call.
void SetReply(uint16_t command, int32_t code, int32_t delay_ms = 0) {
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.code = code;
    behavior.delay_ms = delay_ms;
    kx_ipcfhal_sim_set_behavior(command, &behavior);
}

// Images and arrays over shared memory of their own, kept for the test.
class Buffers {
public:
    // Img works out the strides, and the planes are then sized from them. With a stride of 64 and
    // a height of 32 the first plane gets 2048 bytes; an NV12 image with a uvStride of 64 also
    // gets 64 * 16 + 2 = 1026 bytes for its second plane. The cast comes before the multiplication
    // so that the product is formed in 64 bits.
    kxVPImage Image(int32_t width, int32_t height, uint8_t format = 0, uint8_t type = 0, int32_t stride = -1) {
        kxVPImage image = dsp_test::Img(width, height, format, type, stride);
        SharedBuffer& plane = Take(static_cast<uint64_t>(image.stride) * height);
        image.dataVirAddr = plane.data();
        image.dataPhyAddr = plane.phy();
        if (format == KX_VP_IMAGE_FORMAT_NV12) {
            SharedBuffer& uv = Take(static_cast<uint64_t>(image.uvStride) * (height / 2) + 2);
            image.uvVirAddr = uv.data();
            image.uvPhyAddr = uv.phy();
        }
        return image;
    }
    // Four bytes a cell, so a 3 by 3 kernel takes 36 bytes. The cells are not filled in here, as
    // the callers check only what is sent and mapped.
    kxVPFilterKernel Kernel(int32_t width, int32_t height) {
        SharedBuffer& cells = Take(static_cast<uint64_t>(width) * height * 4);
        return kxVPFilterKernel{7, width, height, cells.phy(), cells.data()};
    }
    // The record wants the byte size before the element count, the reverse of this method's
    // parameters.
    kxVPArray Array(uint32_t size, uint32_t mem_size) {
        SharedBuffer& data = Take(mem_size);
        return kxVPArray{data.phy(), data.data(), mem_size, size};
    }

private:
    // The vector holds pointers, so a returned reference stays valid when a later call makes the
    // vector grow. The memory goes when the Buffers object does, so a task that uses it has to be
    // finished before then.
    SharedBuffer& Take(uint64_t size) {
        buffers_.push_back(std::make_unique<SharedBuffer>(size));
        return *buffers_.back();
    }
    std::vector<std::unique_ptr<SharedBuffer>> buffers_;
};

// Returns the number of requests so far and fills in the newest, at index count - 1. 0 means that
// there was none or that it could not be read.
int32_t LastRequest(dsp_test::SentRequest* sent) {
    const int32_t count = kx_ipcfhal_sim_request_count();
    return count > 0 && dsp_test::GetRequest(count - 1, sent) ? count : 0;
}

TEST(ImageRun, AResizeRunsToItsEndInTheCall) {
    Buffers buffers;
    kxVPImage src = buffers.Image(64, 32, KX_VP_IMAGE_FORMAT_NV12);
    kxVPImage dst = buffers.Image(32, 16, KX_VP_IMAGE_FORMAT_NV12);
    SetReply(2048, 0);
    // The first call makes the op, whose record stays mapped with it.
    ASSERT_EQ(kxVPResize(nullptr, &dst, &src, KX_VP_INTER_LINEAR), 0);
    // One count for each of the two cores, since a call without a handle does not say here which
    // core it runs on.
    const uint32_t base[2] = {Mappings(0), Mappings(1)};
    const uint64_t live = kxmem_stub_live_buffers();
    // Each round is compared with the counts taken before the loop, so even one mapping or buffer
    // left behind by a single call shows.
    for (int round = 0; round < 3; ++round) {
        const int32_t before = kx_ipcfhal_sim_request_count();
        ASSERT_EQ(kxVPResize(nullptr, &dst, &src, KX_VP_INTER_NEAREST), 0);
        ASSERT_EQ(kx_ipcfhal_sim_request_count(), before + 1);
        dsp_test::SentRequest sent;
        ASSERT_NE(LastRequest(&sent), 0);
        EXPECT_EQ(sent.command, 2048);
        EXPECT_EQ(sent.spec_size, sizeof(ResizeSpec));
        // Task and op went back to their pools, nothing stays mapped and
        // nothing is left allocated.
        EXPECT_EQ(Mappings(0), base[0]);
        EXPECT_EQ(Mappings(1), base[1]);
        EXPECT_EQ(kxmem_stub_live_buffers(), live);
    }
}

TEST(ImageRun, TheFirmwareReadsTheRecordWithTheDspAddressesOfEveryPlane) {
    Buffers buffers;
    kxVPImage src = buffers.Image(64, 32, KX_VP_IMAGE_FORMAT_NV12);
    kxVPImage dst = buffers.Image(32, 16, KX_VP_IMAGE_FORMAT_NV12);
    // The answer waits 300 ms, which is the time the checks below have to read the record while
    // the call is still out.
    SetReply(2048, 0, 300);
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPResize(&handle, &dst, &src, KX_VP_INTER_LINEAR), 0);
    const int32_t before = kx_ipcfhal_sim_request_count();
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_1;
    ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
    // Submitting does not wait for the request to arrive, so the test does. The new request is
    // number before + 1, and its index is before.
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(before + 1, dsp_test::kWaitMs), 0);
    // While the call is out, the record the request names holds the
    // caller's images with the core's addresses of their planes.
    dsp_test::SentRequest sent;
    ASSERT_TRUE(dsp_test::GetRequest(before, &sent));
    DspBaseOp* op = dsp_test::OpOf(handle);
    EXPECT_EQ(sent.core, 1);
    EXPECT_EQ(sent.command, 2048);
    EXPECT_EQ(sent.spec_size, 120U);
    EXPECT_EQ(sent.spec_addr, op->mem_.phyAddr);
    // The same memory whose physical address was sent, read through its virtual address.
    const auto& record = *static_cast<const ResizeSpec*>(op->mem_.virAddr);
    EXPECT_EQ(record.interp_type, KX_VP_INTER_LINEAR);
    EXPECT_EQ(record.src.width, 64);
    EXPECT_EQ(record.dst.width, 32);
    EXPECT_EQ(record.src.dataVirAddr, src.dataVirAddr);
    // The core's address sits in the upper 32 bits and the lower half is zero. A word of
    // 0x500000000 passes both checks, while a plain 0x5 fails both. Both images are NV12, so all
    // four planes have an address.
    for (uint64_t word : {record.src.dataPhyAddr, record.src.uvPhyAddr, record.dst.dataPhyAddr, record.dst.uvPhyAddr}) {
        EXPECT_EQ(word & 0xffffffffULL, 0U);
        EXPECT_NE(word >> 32, 0U);
    }
    EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    // Back to an immediate answer, or later resizes would wait 300 ms too.
    SetReply(2048, 0);
}

TEST(ImageRun, TheFirmwaresErrorIsTheCallsResult) {
    Buffers buffers;
    kxVPImage src = buffers.Image(64, 32);
    kxVPImage dst = buffers.Image(32, 32);
    // The firmware's own number does not reach the caller; it comes back translated to
    // KX_QVX_ERR_DSP_SCALING.
    SetReply(2048, -7000014);
    EXPECT_EQ(kxVPResize(nullptr, &dst, &src, KX_VP_INTER_NEAREST), KX_QVX_ERR_DSP_SCALING);
    SetReply(2048, 0);
}

// One call of each buffer layout, stashed and submitted; the firmware
// answers late so that the mappings can be counted while the call is out.
struct RunCase {
    const char* name;
    uint16_t command;
    // Bytes of the whole record. Canny's 184 are three images of 56 and 16 bytes for its
    // parameters with their padding.
    uint32_t spec_size;
    uint32_t buffers;  // mapped on the running core besides the record
    // Makes the task in the given handle without submitting it, with buffers that the caller keeps
    // alive until the task is done.
    std::function<int32_t(kxQVXTaskHandle*, Buffers&)> call;
};

TEST(ImageRun, EachOperationSendsItsOpAndMapsEveryBufferOfItsRecord) {
    const RunCase cases[] = {
        {"Flip", 2065, 120, 2,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage src = b.Image(64, 32);
             kxVPImage dst = b.Image(64, 32);
             return kxVPFlip(h, &dst, &src, 1);
         }},
        {"CvtColorToNv12", 2049, 112, 3,
         [](kxQVXTaskHandle* h, Buffers& b) {
             // One plane here and two in the NV12 destination make the three mappings of this
             // case.
             kxVPImage src = b.Image(64, 32, 3, 1);
             kxVPImage dst = b.Image(64, 32, KX_VP_IMAGE_FORMAT_NV12);
             return kxVPCvtColor(h, &dst, &src);
         }},
        {"Filter2D", 2059, 184, 3,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage src = b.Image(64, 32);
             kxVPImage dst = b.Image(64, 32);
             kxVPFilterKernel kernel = b.Kernel(3, 3);
             kxVPFilter2DParam param{0, 1, 1, 0};
             return kxVPFilter2D(h, &dst, &src, &kernel, &param);
         }},
        {"SepFilter2D", 2060, 232, 4,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage src = b.Image(64, 32);
             kxVPImage dst = b.Image(64, 32);
             kxVPFilterKernel row = b.Kernel(5, 1);
             kxVPFilterKernel column = b.Kernel(1, 5);
             kxVPSepFilter2DParam param{0, 2, 2, 1};
             return kxVPSepFilter2D(h, &dst, &src, &row, &column, &param);
         }},
        {"Erode", 2056, 176, 3,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage src = b.Image(64, 32);
             kxVPImage dst = b.Image(64, 32);
             // An image serves only as a source of shared memory for nine one-byte cells. Kernel
             // would give four bytes to each cell and another type.
             kxVPImage cells = b.Image(3, 3);
             std::memset(cells.dataVirAddr, 1, 9);
             kxVPFilterKernel kernel{0, 3, 3, cells.dataPhyAddr, cells.dataVirAddr};
             kxVPErodeParam param{1, 1, 1, 0, 0};
             return kxVPErode(h, &dst, &src, &kernel, &param);
         }},
        {"Canny", 2068, 184, 3,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage src = b.Image(64, 32);
             kxVPImage dst = b.Image(64, 32);
             // Only two images are passed in. The third mapping is the middle buffer that the call
             // allocates itself.
             kxVPCannyParam param{1, 2, 3, 1, 0};
             return kxVPCanny(h, &dst, &src, &param);
         }},
        {"OpticalFlow", 2073, 656, 13,
         [](kxQVXTaskHandle* h, Buffers& b) {
             kxVPImage prev[5];
             kxVPImage curr[5];
             // Each level halves the one before, from 1024 by 512 down to 64 by 32.
             const int32_t sizes[5][2] = {{1024, 512}, {512, 256}, {256, 128}, {128, 64}, {64, 32}};
             for (int i = 0; i < 5; ++i) {
                 prev[i] = b.Image(sizes[i][0], sizes[i][1]);
                 curr[i] = b.Image(sizes[i][0], sizes[i][1]);
             }
             kxVPArray prev_points = b.Array(10, 80);
             kxVPArray curr_points = b.Array(10, 80);
             kxVPArray status = b.Array(10, 16);
             kxVPOpticalFlowPyrLKParam param{5, 7, 5, 0.5F, 0.001F, 0};
             // Five levels of two pyramids and three arrays make 5 * 2 + 3 = 13 mappings. The null
             // output adds none.
             return kxVPOpticalFlowPyrLK(h, &curr_points, &status, nullptr, &prev_points, curr, prev, &param);
         }},
    };
    for (const RunCase& c : cases) {
        Buffers buffers;
        // The op is made before counting: its record lives as long as it.
        kxQVXTaskHandle warm = nullptr;
        ASSERT_EQ(c.call(&warm, buffers), 0) << c.name;
        ASSERT_EQ(kxQVXReleaseTask(warm), 0) << c.name;
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(c.call(&handle, buffers), 0) << c.name;
        // Counted once the op (and its mapped record) exists.
        const uint32_t base = Mappings(0);
        // Taken while the task is already made, so Canny's middle buffer is included. That is why
        // its count ends one lower than this.
        const uint64_t live = kxmem_stub_live_buffers();
        SetReply(c.command, 0, 300);
        const int32_t before = kx_ipcfhal_sim_request_count();
        kxQVXSchedParam param{};
        param.priority = 1;
        // The same core whose mappings are counted, as Mappings(0) would not see buffers mapped on
        // another.
        param.backend = KX_QVX_DSP_CORE_0;
        ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0) << c.name;
        ASSERT_NE(kx_ipcfhal_sim_wait_requests(before + 1, dsp_test::kWaitMs), 0) << c.name;
        // Valid only while the answer is held back, since the mappings are gone once the wait
        // below returns.
        EXPECT_EQ(Mappings(0), base + c.buffers) << c.name;
        EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0) << c.name;
        dsp_test::SentRequest sent;
        ASSERT_TRUE(dsp_test::GetRequest(before, &sent)) << c.name;
        EXPECT_EQ(sent.core, 0) << c.name;
        EXPECT_EQ(sent.command, c.command) << c.name;
        EXPECT_EQ(sent.spec_size, c.spec_size) << c.name;
        EXPECT_EQ(sent.spec_addr, dsp_test::OpOf(handle)->mem_.phyAddr) << c.name;
        // Checked before the release: finishing the call is what unmaps the buffers, not giving
        // the task back.
        EXPECT_EQ(Mappings(0), base) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        // Canny's middle buffer is gone with the unmap after the answer.
        EXPECT_EQ(kxmem_stub_live_buffers(), live - (c.command == 2068 ? 1 : 0)) << c.name;
        SetReply(c.command, 0);
    }
}

TEST(ImageRun, CannysMiddleBufferIsFreedWhenItsMappingFails) {
    Buffers buffers;
    kxVPImage src = buffers.Image(64, 32);
    kxVPImage dst = buffers.Image(64, 32);
    kxVPCannyParam param{1, 2, 3, 1, 0};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    ASSERT_EQ(kxQVXReleaseTask(handle), 0);
    handle = nullptr;
    // Counted with no task alive, unlike in the test above, so the next call adds one buffer and
    // the end must come back to exactly this number.
    const uint64_t live = kxmem_stub_live_buffers();
    const uint32_t base = Mappings(0);
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
    const int32_t before = kx_ipcfhal_sim_request_count();
    // Set once the task and its middle buffer exist, so the failure strikes the mapping done for
    // the run and not the making of the task.
    kx_vdsp_test_fail_map(-5, 1);
    kxQVXSchedParam sched{};
    sched.backend = KX_QVX_DSP_CORE_0;
    // Submitting still succeeds. The mapping error is reported by the wait.
    ASSERT_EQ(kxQVXSubmitTask(handle, &sched), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), KX_QVX_ERR_DSP_MEM_MAP);
    kx_vdsp_test_fail_map(0, 0);
    // The firmware was sent nothing, and the next check shows that no buffer of the record stayed
    // mapped.
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), before);
    EXPECT_EQ(Mappings(0), base);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
}

}  // namespace
