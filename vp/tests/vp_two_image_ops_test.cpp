// The operations whose record is a source and a destination image only:
// colour conversion, equalisation, integral image, pyramid up, transpose
// and demosaicing.
#include <gtest/gtest.h>

#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::CallCase;
using dsp_test::Img;
using dsp_test::With;

// googletest calls SetUp once, before the first test runs, so the tests below start with the DSP
// cores configured.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// The initialiser is there for its side effect: it registers the environment before main starts
// the tests. googletest takes ownership of the object, so it must not be deleted here, and nothing
// reads the pointer again.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

using TwoImageFunction = int32_t (*)(kxQVXTaskHandle*, kxVPImage*, kxVPImage*);

// Both descriptors are copied into the closure, so the addresses handed to the function stay valid
// for as long as the case exists. The lambda is mutable because captured copies are otherwise
// const and the function takes non-const pointers. The destination comes before the source, as in
// the library calls.
CallCase Call(TwoImageFunction function, std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
    return {std::move(name), [=](kxQVXTaskHandle* h) mutable { return function(h, &dst, &src); }, code};
}

TEST(CvtColor, ArgumentRules) {
    const kxVPImage bgr = Img(640, 480, 3, 1);
    const kxVPImage rgb = Img(640, 480, 5, 1);
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPCvtColor, std::move(name), dst, src, code);
    };
    // The stride cases follow from three bytes a pixel: a row of 100 pixels takes 300 bytes, so
    // 299 is too short and 300 fits. A stride of 301 is refused although the row would fit, so
    // being long enough does not suffice. At width 4096 the packed row is 4096 * 3 = 12288, which
    // passes, while 12290 and 12291 do not.
    std::vector<CallCase> cases = {
        call("Format3ToY", Img(640, 480), bgr, 0),
        call("Format3ToNv12", Img(640, 480, 1), bgr, 0),
        call("Format5ToNv12", Img(640, 480, 1), rgb, 0),
        call("Format5ToY", Img(640, 480), rgb, kBad),
        // The pair is refused before sizes and strides are looked at.
        call("Format5ToYWithBadSizes", Img(20, 10), Img(10, 10, 5, 1, 7), kBad),
        call("FormatByte200", Img(640, 480), Img(640, 480, 200, 1), kBad),
        call("SrcType0", Img(640, 480), Img(640, 480, 3, 0), kBad),
        call("SrcStride301", Img(100, 480), Img(100, 480, 3, 1, 301), kBad),
        call("SrcStride299", Img(100, 480), Img(100, 480, 3, 1, 299), kBad),
        call("SrcStride300", Img(100, 480), Img(100, 480, 3, 1, 300), 0),
        call("SrcStride12288", Img(4096, 480), Img(4096, 480, 3, 1, 12288), 0),
        call("SrcStride12290", Img(4096, 480), Img(4096, 480, 3, 1, 12290), kBad),
        call("SrcStride12291", Img(4096, 480), Img(4096, 480, 3, 1, 12291), kBad),
        call("Nv12DstOddWidth", Img(641, 480, 1), Img(641, 480, 3, 1), kBad),
        call("DstHeightDiffers", Img(640, 478), bgr, kBad),
        call("DstType3", Img(640, 480, 0, 3), bgr, kBad),
    };
    dsp_test::RunCases(cases, 2049);
    kxVPImage image = bgr;
    // Any non-null value will do for a handle that is already taken, so the address of the image
    // is borrowed. The two calls fix the order of checks: with a null source as well, the argument
    // code wins, and the handle code appears once both images are present.
    kxQVXTaskHandle held = reinterpret_cast<kxQVXTaskHandle>(&image);
    EXPECT_EQ(kxVPCvtColor(&held, &image, nullptr), kBad);
    EXPECT_EQ(kxVPCvtColor(&held, &image, &image), KX_QVX_ERR_TASK_HANDLE);
}

TEST(EqualizeHist, ArgumentRules) {
    const kxVPImage y = Img(640, 480);
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPEqualizeHist, std::move(name), dst, src, code);
    };
    // A refused case should break one rule only. SrcNv12 and SrcTooWide therefore give both images
    // the same format and size, so that a mismatch between the two cannot be the cause.
    std::vector<CallCase> cases = {
        call("Y", y, y, 0),
        call("SrcNv12", Img(640, 480, 1), Img(640, 480, 1), kBad),
        call("DstType3", Img(640, 480, 0, 3), y, kBad),
        call("DstType12", Img(640, 480, 0, 12, 640), y, kBad),
        call("DstFormat200", Img(640, 480, 200), y, kBad),
        call("DstWidthDiffers", Img(638, 480), y, kBad),
        call("SrcTooWide", Img(4097, 480), Img(4097, 480), kBad),
    };
    dsp_test::RunCases(cases, 2058);
}

TEST(Integral, ArgumentRules) {
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPIntegral, std::move(name), dst, src, code);
    };
    // The destination has one row and one column more than the source and four bytes an element. A
    // source of width 100 needs 101 * 4 = 404 bytes a row: 403 is too short, and 406 is long
    // enough but no multiple of four. The extra column also limits the source to 4095, since 4096
    // would need a destination of 4097. DstNv12 starts from an odd source, 641 by 481, so that its
    // destination has even sides and oddness is not what gets refused.
    std::vector<CallCase> cases = {
        call("OneMoreRowAndColumn", Img(641, 481, 0, 6), Img(640, 480), 0),
        call("Largest", Img(4096, 2160, 0, 6, 16384), Img(4095, 2159), 0),
        call("SrcWidth4096", Img(4097, 481, 0, 6), Img(4096, 480), kBad),
        call("DstStride404", Img(101, 481, 0, 6, 404), Img(100, 480), 0),
        call("DstStride403", Img(101, 481, 0, 6, 403), Img(100, 480), kBad),
        call("DstStride406", Img(101, 481, 0, 6, 406), Img(100, 480), kBad),
        call("DstType0", Img(641, 481), Img(640, 480), kBad),
        call("DstSameSize", Img(640, 480, 0, 6), Img(640, 480), kBad),
        call("DstNv12", Img(642, 482, 1, 6, -1, 642), Img(641, 481), kBad),
    };
    dsp_test::RunCases(cases, 2067);
}

TEST(PyrUp, ArgumentRules) {
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPPyrUp, std::move(name), dst, src, code);
    };
    // Each side of the destination must be exactly twice the source's: 480 rows need 960, so 958
    // fails. Doubling also halves the widest source, 2048 giving 4096 and 2049 giving 4098. In
    // Nv12OddHeight the destination height, 962, is even; only the source's 481 is odd.
    std::vector<CallCase> cases = {
        call("Largest", Img(4096, 2160), Img(2048, 1080), 0),
        call("Nv12", Img(1280, 960, 1), Img(640, 480, 1), 0),
        call("SrcTooWide", Img(4098, 2160), Img(2049, 1080), kBad),
        call("Nv12OddHeight", Img(1280, 962, 1), Img(640, 481, 1), kBad),
        call("YSrcNv12Dst", Img(1280, 960, 1), Img(640, 480), kBad),
        call("NotTwice", Img(1280, 958), Img(640, 480), kBad),
        call("DstType12", Img(1280, 960, 0, 12, 1280), Img(640, 480), kBad),
    };
    dsp_test::RunCases(cases, 2057);
}

TEST(Transpose, ArgumentRules) {
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPTranspose, std::move(name), dst, src, code);
    };
    // CannotHoldTall has its sides swapped correctly, 4096 by 16 becoming 16 by 4096, so its
    // refusal comes from a rule other than the swap.
    std::vector<CallCase> cases = {
        call("Swapped", Img(480, 640), Img(640, 480), 0),
        call("Nv12", Img(480, 640, 1), Img(640, 480, 1), 0),
        call("NotSwapped", Img(640, 480), Img(640, 480), kBad),
        call("CannotHoldTall", Img(16, 4096), Img(4096, 16), kBad),
        call("YSrcNv12Dst", Img(480, 640, 1), Img(640, 480), kBad),
    };
    dsp_test::RunCases(cases, 2061);
}

TEST(KXDemosaicing, ArgumentRules) {
    const kxVPImage raw = Img(640, 480, 9, 3);
    const kxVPImage colour = Img(640, 480, 2, 3);
    auto call = [](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return Call(kxVPKXDemosaicing, std::move(name), dst, src, code);
    };
    // Raw pixels take two bytes, so a row of 100 needs 200: 199 is too short and 201 is refused
    // too. At width 4096 the packed row is 8192, and 8194 is refused although it is a whole number
    // of pixels.
    std::vector<CallCase> cases = {
        call("RawToColour", colour, raw, 0),
        call("Smallest", Img(2, 2, 2, 3), Img(2, 2, 9, 3), 0),
        call("Width1", Img(1, 2, 2, 3), Img(1, 2, 9, 3), kBad),
        call("SrcType0", colour, Img(640, 480, 9, 0), kBad),
        call("DstFormat0", Img(640, 480, 0, 3), raw, kBad),
        // Formats and types come before any size.
        call("DstFormatWithSrcTooWide", Img(640, 480, 0, 3), Img(5000, 480, 9, 3), kBad),
        call("SrcStride201", Img(100, 480, 2, 3), Img(100, 480, 9, 3, 201), kBad),
        call("SrcStride199", Img(100, 480, 2, 3), Img(100, 480, 9, 3, 199), kBad),
        call("SrcStride8192", Img(4096, 480, 2, 3), Img(4096, 480, 9, 3, 8192), 0),
        call("SrcStride8193", Img(4096, 480, 2, 3), Img(4096, 480, 9, 3, 8193), kBad),
        call("SrcStride8194", Img(4096, 480, 2, 3), Img(4096, 480, 9, 3, 8194), kBad),
        call("DstOneRowShorter", Img(640, 479, 2, 3), raw, kBad),
    };
    dsp_test::RunCases(cases, 2075);
}

// Each of these records is the two descriptors, whole, and nothing else.
TEST(TwoImageOps, TheRecordHoldsSourceThenDestination) {
    struct Case {
        const char* name;
        TwoImageFunction function;
        kxVPImage dst, src;
        uint64_t size;
    } cases[] = {
        {"CvtColor", kxVPCvtColor, Img(640, 480, 1), Img(640, 480, 3, 1), 112},
        {"EqualizeHist", kxVPEqualizeHist, Img(640, 480), Img(640, 480), 112},
        {"Integral", kxVPIntegral, Img(641, 481, 0, 6), Img(640, 480), 112},
        {"PyrUp", kxVPPyrUp, Img(1280, 960), Img(640, 480), 112},
        {"Transpose", kxVPTranspose, Img(480, 640), Img(640, 480), 112},
        {"KXDemosaicing", kxVPKXDemosaicing, Img(640, 480, 2, 3), Img(640, 480, 9, 3), 112},
    };
    // The cases are taken by non-const reference because the functions want non-const pointers to
    // the descriptors.
    for (Case& c : cases) {
        kxQVXTaskHandle handle = nullptr;
        // A null handle lets the call create a task. The checks below read through that handle, so
        // a failure here has to end the test.
        ASSERT_EQ(c.function(&handle, &c.dst, &c.src), 0) << c.name;
        const uint8_t* record = dsp_test::RecordBytes(handle);
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(dsp_test::OpOf(handle)->mem_.memSize, c.size) << c.name;
        EXPECT_TRUE(dsp_test::SameImage(record, 0, c.src)) << c.name;
        // The record reverses the argument order. Each descriptor takes 56 bytes, so the source
        // lies at 0, the destination at 56 and the record ends at 112.
        EXPECT_TRUE(dsp_test::SameImage(record, 56, c.dst)) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

}  // namespace
