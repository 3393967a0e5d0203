// Sobel, Canny and the Harris corner response: their argument rules and
// codes, their records, and Canny's middle buffer.
#include <gtest/gtest.h>

#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::CallCase;
using dsp_test::Img;
using dsp_test::With;

// Feeds kxVPSobel, kxVPCanny and kxVPCornerHarris good and bad arguments and compares the returned
// codes, then reads the bytes of the record that each call prepares. The rule tests build lists of
// CallCase and hand them to dsp_test::RunCases with an op id. The record tests pass a handle
// variable holding null, get a task in it, look at the record behind that task and release it
// without submitting it. The environment configures the DSP cores once, before the first test
// runs.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registered while statics are initialised, so it is in place before the tests start. GoogleTest
// owns the object from here on and deletes it, so nothing in this file may.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;
const kxVPImage kY = Img(640, 480);
// Type 3 takes two bytes a pixel: the stride cases below refuse 1278 for a width of 640, whose
// dense row is 1280 bytes.
const kxVPImage kShort = Img(640, 480, 0, 3);

TEST(Sobel, ArgumentRules) {
    // The inner lambda holds its own copies of the images and parameters, so a case stays valid
    // after this helper returns. It is mutable because copies captured by value are otherwise
    // const, and their addresses are passed as plain pointers.
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPSobelParam p, int32_t code) {
        return CallCase{std::move(name), [=](kxQVXTaskHandle* h) mutable { return kxVPSobel(h, &d, &s, &p); }, code};
    };
    const kxVPSobelParam dx{1.0, 0.0, 1, 0, 3, 0};
    const kxVPSobelParam dy{1.0, 0.0, 0, 1, 5, 1};
    std::vector<CallCase> cases = {
        call("AlongX", kShort, kY, dx, 0),
        call("AlongY", kShort, kY, dy, 0),
        call("Both", kShort, kY, {1, 0, 1, 1, 3, 0}, kBad),
        call("Neither", kShort, kY, {1, 0, 0, 0, 3, 0}, kBad),
        call("SecondOrder", kShort, kY, {1, 0, 2, 0, 3, 0}, kBad),
        call("Kernel7", kShort, kY, {1, 0, 1, 0, 7, 0}, kBad),
        call("BorderMinus1", kShort, kY, {1, 0, 1, 0, 3, -1}, kBad),
        call("DstType0", kY, kY, dx, kBad),
        call("DstOddStride", Img(640, 480, 0, 3, 1281), kY, dx, kBad),
        call("DstStrideBelowTwiceWidth", Img(640, 480, 0, 3, 1278), kY, dx, kBad),
        call("DstStride8194", Img(640, 480, 0, 3, 8194), kY, dx, kBad),
        call("DstStride8192", Img(640, 480, 0, 3, 8192), kY, dx, 0),
        call("DstNv12", Img(640, 480, 1, 3), kY, dx, kBad),
        call("DstHeightDiffers", Img(640, 470, 0, 3), kY, dx, kBad),
    };
    dsp_test::RunCases(cases, 2055);
    kxVPImage image = kY;
    // Not a task, just a handle value that is not null. The two calls below each carry two
    // mistakes, and the code that comes back shows the order of the checks: a null parameter is
    // reported before the used handle, and the used handle before the zeroed images.
    kxQVXTaskHandle held = reinterpret_cast<kxQVXTaskHandle>(&image);
    EXPECT_EQ(kxVPSobel(&held, &image, &image, nullptr), kBad);
    kxVPSobelParam param = dx;
    kxVPImage broken{};
    EXPECT_EQ(kxVPSobel(&held, &broken, &broken, &param), KX_QVX_ERR_TASK_HANDLE);
}

TEST(Sobel, TheRecordCarriesTheParameterRecordWithoutItsPadding) {
    kxVPImage src = kY;
    kxVPImage dst = kShort;
    kxVPSobelParam param;
    // Filled first and then assigned field by field, so the padding keeps 0x33 and a plain copy of
    // the struct into the record would show.
    std::memset(&param, 0x33, sizeof(param));  // its padding is sent as 0
    param.scale = 0.125;
    param.delta = -2;
    param.dx = 0;
    param.dy = 1;
    param.kernelSize = 5;
    param.borderType = 1;
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPSobel(&handle, &dst, &src, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    // An image takes 56 bytes in the record and the source comes first, although the call takes
    // the destination first. The parameters follow at 2 * 56 = 112.
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    const kxVPSobelParam sent = dsp_test::WithoutPadding(param);
    EXPECT_EQ(std::memcmp(record + 112, &sent, 24), 0);
    // The last 4 of the 24 parameter bytes, at 112 + 20 = 132, are padding.
    EXPECT_EQ(dsp_test::RecordAt<uint32_t>(record, 132), 0u);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(Canny, ArgumentRules) {
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPCannyParam p, int32_t code) {
        return CallCase{std::move(name), [=](kxQVXTaskHandle* h) mutable { return kxVPCanny(h, &d, &s, &p); }, code};
    };
    std::vector<CallCase> cases;
    // 3, 5 and 7 pass. 1 and 9 lie just outside that range, 4 is even inside it, and -3 is an
    // accepted size with its sign turned.
    for (int8_t size : {3, 5, 7, 1, 4, 9, -3}) {
        cases.push_back(call("Kernel" + std::to_string(size), kY, kY, {1, 2, size, 1, 0},
                             size == 3 || size == 5 || size == 7 ? 0 : kBad));
    }
    cases.push_back(call("Norm0", kY, kY, {1, 2, 3, 0, 0}, kBad));
    cases.push_back(call("Norm2", kY, kY, {1, 2, 3, 2, 0}, kBad));
    cases.push_back(call("DstType3", kShort, kY, {1, 2, 3, 1, 0}, kBad));
    cases.push_back(call("DstType12", Img(640, 480, 0, 12, 640), kY, {1, 2, 3, 1, 0}, kBad));
    cases.push_back(call("DstNv12", Img(640, 480, 1), kY, {1, 2, 3, 1, 0}, kBad));
    dsp_test::RunCases(cases, 2068);
}

TEST(Canny, TheMiddleBufferIsTheDestinationWithItsOwnDenseBuffer) {
    // Both strides are wider than the 640 pixels of a row, so a middle image that merely copied
    // the destination's stride would show 704 instead of 640.
    kxVPImage src = Img(640, 480, 0, 0, 704);
    kxVPImage dst = Img(640, 480, 0, 0, 704);
    kxVPCannyParam param{10.5F, 20.25F, 5, 1, -7};
    kxQVXTaskHandle handle = nullptr;
    // The op and its record are made by the first call.
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    ASSERT_EQ(kxQVXReleaseTask(handle), 0);
    handle = nullptr;
    // Counted after the op exists and its first task is released, so the one extra buffer below
    // can only be the middle one.
    const uint64_t live = kxmem_stub_live_buffers();
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
    DspBaseOp* op = dsp_test::OpOf(handle);
    EXPECT_TRUE(op->HoldsCallBuffer());
    const uint8_t* record = dsp_test::RecordBytes(handle);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 112, dst));
    // The record's order is source, middle, destination, at 0, 56 and 112.
    const kxVPImage mid = dsp_test::RecordAt<kxVPImage>(record, 56);
    EXPECT_EQ(mid.stride, 640);
    EXPECT_EQ(mid.width, 640);
    EXPECT_EQ(mid.height, 480);
    EXPECT_NE(mid.dataVirAddr, nullptr);
    EXPECT_NE(mid.dataVirAddr, dst.dataVirAddr);
    // The last row counts by its width and the 479 before it by the stride. Here both are 640,
    // which gives 307200 bytes.
    EXPECT_EQ(ImageFirstPlaneSize(mid), 479 * 640 + 640);
    // The parameters start after three images, at 3 * 56 = 168. The two float thresholds fill 8
    // bytes, and the three single-byte fields follow at 176, 177 and 178.
    EXPECT_EQ(std::memcmp(record + 168, &param, 8), 0);
    EXPECT_EQ(record[176], 5);
    EXPECT_EQ(record[177], 1);
    EXPECT_EQ(static_cast<int8_t>(record[178]), -7);
    // Released without a run, the task takes the buffer with it.
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
}

TEST(Canny, AMiddleBufferThatCannotBeAllocatedGivesTaskAndOpBack) {
    kxVPImage src = kY;
    kxVPImage dst = kY;
    kxVPCannyParam param{1, 2, 3, 1, 0};
    // Warm the pools so that the failing allocation is the middle buffer's.
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    // Kept only to compare addresses at the end; the op itself is back in its pool after the
    // release.
    DspBaseOp* first = dsp_test::OpOf(handle);
    ASSERT_EQ(kxQVXReleaseTask(handle), 0);
    handle = nullptr;
    const uint64_t live = kxmem_stub_live_buffers();
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    EXPECT_EQ(kxVPCanny(&handle, &dst, &src, &param), KX_QVX_ERR_MEM_ALLOC);
    // The stub keeps failing until told otherwise. The check above is an EXPECT, which carries on
    // after a mismatch, so this reset is reached either way.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    // The op went back and is handed out again.
    ASSERT_EQ(kxVPCanny(&handle, &dst, &src, &param), 0);
    EXPECT_EQ(dsp_test::OpOf(handle), first);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(CornerHarris, ArgumentRules) {
    const kxVPImage response = Img(640, 480, 0, 6);
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPCornerHarrisParam p, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return kxVPCornerHarris(h, &d, &s, &p); }, code};
    };
    std::vector<CallCase> cases;
    for (int32_t block : {3, 5, 27, 1, 29, 4, 26, -1}) {
        // Odd sizes from 3 to 27 pass. 26 is in range but even, 29 is odd but too large, and -1
        // already fails the lower bound.
        const bool ok = block >= 3 && block <= 27 && block % 2 == 1;
        cases.push_back(call("Block" + std::to_string(block), response, kY, {0, 3, block, 0.04F}, ok ? 0 : kBad));
    }
    cases.push_back(call("Kernel4Block2", response, kY, {0, 4, 2, 0.04F}, kBad));
    cases.push_back(call("Border2", response, kY, {2, 3, 3, 0.04F}, kBad));
    cases.push_back(call("Nv12Source", response, Img(640, 480, 1), {1, 7, 9, 0.04F}, 0));
    // Source and destination are both 641 wide, so a difference in size cannot be what refuses the
    // call.
    cases.push_back(call("Nv12SourceOddWidth", Img(641, 480, 0, 6), Img(641, 480, 1), {0, 3, 3, 0}, kBad));
    cases.push_back(call("SrcFormat2", response, Img(640, 480, 2), {0, 3, 3, 0}, kBad));
    cases.push_back(call("DstFormat1", Img(640, 480, 1, 6), kY, {0, 3, 3, 0}, kBad));
    cases.push_back(call("SrcType1DstFormat2", Img(640, 480, 2, 6), Img(640, 480, 0, 1), {0, 3, 3, 0}, kBad));
    cases.push_back(call("DstType0", kY, kY, {0, 3, 3, 0}, kBad));
    // A dense row is 640 * 4 = 2560 bytes. 2562 is long enough, so only the multiple of 4 is
    // broken.
    cases.push_back(call("DstStrideNotMultipleOf4", Img(640, 480, 0, 6, 2562), kY, {0, 3, 3, 0}, kBad));
    cases.push_back(call("DstNarrower", Img(639, 480, 0, 6), kY, {0, 3, 3, 0}, kBad));
    dsp_test::RunCases(cases, 2070);
}

TEST(CornerHarris, TheRecordKeepsTheParameterBytesAtTheirPlaces) {
    kxVPImage src = kY;
    kxVPImage dst = Img(640, 480, 0, 6);
    kxVPCornerHarrisParam param{1, 7, 25, 0.06F};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPCornerHarris(&handle, &dst, &src, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    EXPECT_EQ(record[112], 1);
    EXPECT_EQ(record[113], 7);
    // The block size is a 32-bit field and starts at the next multiple of 4 after the two single
    // bytes, which leaves 114 and 115 as padding.
    EXPECT_EQ(dsp_test::RecordAt<int32_t>(record, 116), 25);
    // Exact comparison is right here, since the float is carried over without arithmetic.
    EXPECT_EQ(dsp_test::RecordAt<float>(record, 120), 0.06F);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

}  // namespace
