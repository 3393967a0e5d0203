// What a refused call logs: the message that names the argument as the
// caller wrote it, read from a child process's log. The child makes one
// refused call per case; each case's message shows which check came first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using dsp_test::Img;
using dsp_test::With;

// One refused or warned call together with the text it must leave in the log. The same table is
// used on both sides: the child process runs the calls, and the parent looks for the texts in the
// child's output.
struct MessageCase {
    // Gets the address of a null handle. The child ignores the returned code, so a case is judged
    // by its log text alone.
    std::function<int32_t(kxQVXTaskHandle*)> call;
    // Searched for literally as a part of the output, so brackets and dots need no escaping.
    std::string logged;      // the whole message, values filled in
    // The call breaks this later rule as well, so the absence of its message shows that checking
    // stopped at the first one.
    std::string not_logged;  // a later check's message, empty for none
};

// Runs once in the child and once in the parent, so it has to give the same table each time. The
// lambdas build their images when called, which keeps the cases independent of each other.
std::vector<MessageCase> Cases() {
    // Static because the lambdas use it after this function has returned, and a static can be used
    // without being captured.
    static uint8_t zero_cells[9] = {};
    return {
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             return kxVPFlip(h, nullptr, &i, 0);
         },
         "dstImg is null pointer", ""},
        {[](kxQVXTaskHandle*) {
             kxVPImage i = Img(640, 480);
             // Any non-null value will do for a handle that is already in use. The handle passed
             // in is not used, since the child hands in a null one.
             kxQVXTaskHandle held = &i;
             return kxVPFlip(&held, &i, &i, 0);
         },
         "taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task", ""},
        {[](kxQVXTaskHandle* h) {
             // Two faults in one image: no physical address and a format of 200. The address is
             // the one that must be reported.
             kxVPImage src = With(Img(640, 480, 200), [](kxVPImage& i) { i.dataPhyAddr = 0; });
             kxVPImage dst = Img(640, 480);
             return kxVPTranspose(h, &dst, &src);
         },
         "srcImg dataPhyAddr is invalid", "srcImg imageFormat : 200 out of range[0, 11]"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(33, 480, 1);
             // The size is already swapped as a transpose needs it, which leaves the odd width of
             // 33 as the fault.
             kxVPImage dst = Img(480, 33, 1);
             return kxVPTranspose(h, &dst, &src);
         },
         "srcImg width should be even when image format is nv12, but got: 33", ""},
        {[](kxQVXTaskHandle* h) {
             // The smallest chroma stride is 2 * ((32 + 1) / 2) = 2 * 16 = 32 bytes, with integer
             // division. 31 is one short of it.
             kxVPImage src = Img(32, 480, 1, 0, 32, 31);
             kxVPImage dst = Img(32, 480, 1);
             return kxVPFlip(h, &dst, &src, 0);
         },
         "srcImg uvStride(in bytes) out of range: [2*uv_width, 4096], but got width: 32, uv_width(calculate as "
         "(width+1)/2): 16, uv stride(in bytes): 31",
         ""},
        {[](kxQVXTaskHandle* h) {
             // Type 1 has 3 bytes per pixel, so a row needs 300 bytes. 301 is long enough but not
             // a multiple of 3, so the message about the multiple is the one that applies.
             kxVPImage src = Img(100, 480, 3, 1, 301);
             kxVPImage dst = Img(100, 480);
             return kxVPCvtColor(h, &dst, &src);
         },
         "srcImg stride(in bytes) should be multiple of bytes_per_pixel(number of bytes for one pixel, and is 3 "
         "here), but got stride: 301",
         ""},
        {[](kxQVXTaskHandle* h) {
             // The source is also too small at 10 x 10. The conversion itself is refused before
             // the sizes are looked at.
             kxVPImage src = Img(10, 10, 5, 1, 7);
             kxVPImage dst = Img(20, 10);
             return kxVPCvtColor(h, &dst, &src);
         },
         "BGR2GRAY is not supported", "srcImg width: 10 out of range[32, 4096]"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             // Type 12 lies just past Img's table of pixel sizes, so the stride is given
             // explicitly.
             kxVPImage dst = Img(640, 480, 0, 12, 640);
             return kxVPEqualizeHist(h, &dst, &src);
         },
         "dstImg imageType invalid", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(480, 640, 0, 3);
             return kxVPIntegral(h, &dst, &src);
         },
         "dstImg imageType only supports: 6, but got: 3", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             // Same shape as the source, whereas a transpose of 640 x 480 needs a destination 480
             // wide and 640 high.
             kxVPImage dst = Img(640, 480);
             return kxVPTranspose(h, &dst, &src);
         },
         "dstImg width and height should be the same as srcImg height and width, but got srcImg height: 480, width: "
         "640, dstImg height: 480, width: 640",
         ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(639, 480);
             return kxVPFlip(h, &dst, &src, 0);
         },
         "dstImg width should be the same as srcImg width, but srcImg width is: 640, dstImg width is: 639", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(640, 480, 0, 3);
             kxVPCannyParam p{1, 2, 3, 1, 0};
             return kxVPCanny(h, &dst, &src, &p);
         },
         "srcImg imageType should be the same as dstImg imageType, but srcImg imageType is: 0, dstImg imageType is: 3",
         ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPImage d = Img(640, 480, 0, 3);
             // Both the kernel size 7 and the border type 2 are wrong, and the border type is
             // checked first.
             kxVPSobelParam p{1, 0, 1, 0, 7, 2};
             return kxVPSobel(h, &d, &i, &p);
         },
         "borderType only supports: 0 1, but got: 2", "kernelSize only supports: {3, 5}, but got: 7"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPGaussianBlurParam p{1, 1, 4, 0};
             return kxVPGaussianBlur(h, &i, &i, &p);
         },
         "kernelSize only supports: {3, 5}, but got: 4", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPBoxFilterParam p{5, 3, 0, 0, 0, 0};
             return kxVPBoxFilter(h, &i, &i, &p);
         },
         "kernelHeight should be the same as kernelWidth, but kernelHeight is: 5, kernelWidth is: 3", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // The bounds in the message are exclusive, so 9 is refused although it is odd.
             return kxVPMedianBlur(h, &i, &i, 9);
         },
         "maskWidth should be odd value in the range of (1, 9), but got: 9", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480, 1);
             kxVPImage d = Img(640, 480);
             // Kernel type 12 and the NV12 source are both wrong here. The kernel's type is
             // checked before the source's format.
             kxVPFilterKernel k{12, 3, 3, 0x100, dsp_test::FakeAddress(9)};
             kxVPFilter2DParam p{0, 0, 0, 0};
             return kxVPFilter2D(h, &d, &i, &k, &p);
         },
         "kernel dataType: 12 out of range[0, 9]", "srcImg imageFormat only supports: 0, but got: 1"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // The fields after the type are width and then height, so 5, 3 is a kernel 5 wide and
             // 3 high.
             kxVPFilterKernel k{7, 5, 3, 0x100, dsp_test::FakeAddress(9)};
             kxVPFilter2DParam p{0, 0, 0, 0};
             return kxVPFilter2D(h, &i, &i, &k, &p);
         },
         "filterKernel width should be the same as filterKernel height, but filterKernel width is: 5, filterKernel "
         "height is: 3",
         ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // X is 5 x 1 and Y is 1 x 5, as a separable pair should be; only the types, 7 and 3,
             // disagree.
             kxVPFilterKernel x{7, 5, 1, 0x100, dsp_test::FakeAddress(9)};
             kxVPFilterKernel y{3, 1, 5, 0x100, dsp_test::FakeAddress(9)};
             kxVPSepFilter2DParam p{0, 0, 0, 0};
             return kxVPSepFilter2D(h, &i, &i, &x, &y, &p);
         },
         "filterKernelX dataType should be the same as filterKernelY dataType, but filterKernelX dataType is: "
         "7filterKernelY dataType is: 3",
         ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // This check reads the kernel's contents, so the address must lead to 3 * 3 real
             // bytes.
             kxVPFilterKernel k{0, 3, 3, 0x100, zero_cells};
             kxVPErodeParam p{0, 0, 1, 0, 0};
             return kxVPErode(h, &i, &i, &k, &p);
         },
         "erode kernel data should not be all zero", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // The height of 2 is wrong too, but the type is compared with the source's before the
             // size is examined. Dilate takes the same parameter type as erode.
             kxVPFilterKernel k{1, 3, 2, 0x100, zero_cells};
             kxVPErodeParam p{0, 0, 1, 0, 0};
             return kxVPDilate(h, &i, &i, &k, &p);
         },
         "srcImg imageType should be the same as dilateKernel dataType, but srcImg imageType is: 0, dilateKernel "
         "dataType is: 1",
         "dilateKernel height and width should be odd value"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPImage d = Img(640, 480, 0, 6);
             // The kernel size 4 must be reported, and the message about the block size must not
             // follow it.
             kxVPCornerHarrisParam p{0, 4, 2, 0};
             return kxVPCornerHarris(h, &d, &i, &p);
         },
         "kernelSize only supports: 3 5 7, but got: 4", "cornerharrisParam blocksize"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPImage d = Img(640, 480, 2, 6);
             // The source type is wrong as well as the destination format. The format is reported,
             // so it is checked before the type even though it belongs to the other image.
             kxVPImage s = Img(640, 480, 0, 1);
             kxVPCornerHarrisParam p{0, 3, 3, 0};
             (void)i;
             return kxVPCornerHarris(h, &d, &s, &p);
         },
         "dstImg imageFormat only supports: 0, but got: 2", "srcImg imageType only supports: 0, but got: 1"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(480, 640);
             // The destination already has the swapped size of a quarter turn, and 3 is the first
             // code past the range.
             return kxVPRotate(h, &dst, &src, 3);
         },
         "rotateCode : 3 out of range[0, 2]", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             kxVPWarpAffineParam p{{1, 0, 0, 0, 1, 0}, -1, 0, 0, 1};
             return kxVPWarpAffine(h, &i, &i, &p);
         },
         "interpolation only supports: KX_VP_INTER_NEAREST(0), KX_VP_INTER_LINEAR(1), but got: -1", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage i = Img(640, 480);
             // The linear part is 1 2 / 2 4 with determinant 1 * 4 - 2 * 2 = 0, so it has no
             // inverse.
             kxVPWarpAffineParam p{{1, 2, 0, 2, 4, 0}, 0, 0, 0, 0};
             // Unlike the other cases this call is accepted and only logs a message, so there is a
             // task to release.
             return kxVPWarpAffine(h, &i, &i, &p) == 0 && h != nullptr ? kxQVXReleaseTask(*h) : -1;
         },
         "The matrix is not invertible, and the identity matrix is returned.", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(640, 480);
             // 255.5 is above the limit but is printed as 255. The comparison therefore uses the
             // fractional value, and the message shows its whole part.
             kxVPThresholdParam p{255.5, 0, 0};
             return kxVPThreshold(h, &dst, &src, &p);
         },
         "thresholdParam thresh : 255 out of range[0, 255]", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(4096, 480);
             // 128 / 4096 is exactly the limit of 0.03125, so 127 is the first width below it. The
             // expected text ends before the ratio, which leaves its number format open.
             kxVPImage dst = Img(127, 480);
             return kxVPResize(h, &dst, &src, 0);
         },
         "width scale ratio(dstImg.width/srcImg.width) out of range [0.03125, 32], given scale ratio: ", ""},
        {[](kxQVXTaskHandle* h) {
             // A row of 640 one-byte pixels with a stride of 700 looks like a cut-out of a larger
             // image, which this function does not take as its source.
             kxVPImage src = Img(640, 480, 0, 0, 700);
             kxVPImage dst = Img(200, 200);
             kxVPRoi roi{0, 0, 99, 49};
             kxVPRoiResizeParam p{0, {0, 0, 0, 0}};
             return kxVPRoiResize(h, &dst, &src, &roi, &p);
         },
         "srcImg should no be roi, stride should be equal to width*byte_num_per_pixel", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480, 1);
             kxVPImage dst = Img(196, 196, 1);
             // The corners are inclusive, so the region is 100 x 50. Fitted into 196 x 196 it is
             // scaled by 1.96 to 196 x 98, which leaves 196 - 98 = 98 rows of padding, and 98 is
             // not a multiple of 4.
             kxVPRoi roi{100, 100, 199, 149};
             kxVPRoiResizeParam p{0, {0, 0, 0, 0}};
             return kxVPRoiResize(h, &dst, &src, &roi, &p);
         },
         "dstImg padding height(include top and bottom) should be multiple of 4, given padding height: 98", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480);
             kxVPImage dst = Img(200, 200);
             kxVPRoi roi{100, 100, 199, 149};
             // This region is scaled by 2 to 200 x 100 and leaves 100 rows of padding, a multiple
             // of 4. What remains wrong is the padding value 256 in channel 0, one above the
             // range.
             kxVPRoiResizeParam p{0, {256, 0, 0, 0}};
             return kxVPRoiResize(h, &dst, &src, &roi, &p);
         },
         "padding value out of range [0, 255] in channel 0, given padding value: 256", ""},
        {[](kxQVXTaskHandle* h) {
             // Each level halves the one before, and the fifth is only 30 high where 32 is the
             // least.
             kxVPImage levels[5] = {Img(640, 480), Img(320, 240), Img(160, 120), Img(80, 60), Img(40, 30)};
             kxVPArray points{0x100, dsp_test::FakeAddress(4), 80, 10};
             kxVPArray status{0x100, dsp_test::FakeAddress(4), 10, 10};
             // The window size of 4 is wrong as well, but the pyramid is checked before it.
             kxVPOpticalFlowPyrLKParam p{5, 4, 5, 1, 0, 0};
             return kxVPOpticalFlowPyrLK(h, &points, &status, nullptr, &points, levels, levels, &p);
         },
         "currPym height: 30 out of range[32, 2160]", "The value range of win size"},
        {[](kxQVXTaskHandle* h) {
             kxVPImage levels[5] = {Img(640, 480), Img(320, 240), Img(160, 120), Img(80, 60), Img(40, 30)};
             kxVPArray points{0x100, dsp_test::FakeAddress(4), 80, 10};
             kxVPArray status{0x100, dsp_test::FakeAddress(4), 10, 10};
             // With a window of 21 the same pyramid is used to check the summary line. Layers
             // count from 0, so the 40 x 30 image is layer 4.
             kxVPOpticalFlowPyrLKParam p{5, 21, 5, 1, 0, 0};
             return kxVPOpticalFlowPyrLK(h, &points, &status, nullptr, &points, levels, levels, &p);
         },
         "pyramid layer 4 check failed, please check prevPym and currPym", ""},
        {[](kxQVXTaskHandle* h) {
             kxVPImage src = Img(640, 480, 9, 0);
             // The destination's format is wrong too, yet the source's type has to be named first.
             kxVPImage dst = Img(640, 480, 0, 3);
             return kxVPKXDemosaicing(h, &dst, &src);
         },
         "srcImg imageType only supports: 3, but got: 0", "dstImg imageFormat only supports: 2"},
    };
}

// Skipped in an ordinary run. It does its work only in the process started by the test below,
// which sets the variable.
TEST(RefusalMessagesChild, MakeTheCalls) {
    if (std::getenv("VP_MESSAGES_CHILD") == nullptr) GTEST_SKIP();
    dsp_test::ConfigureDspCores();
    for (const MessageCase& c : Cases()) {
        // A new null handle for each case; one left over from the accepted case would be refused
        // as already in use and hide the message wanted.
        kxQVXTaskHandle handle = nullptr;
        c.call(&handle);
    }
}

// Starts this same binary again with a filter for the child test, so the calls run in a process
// whose whole output can be captured.
TEST(RefusalMessages, EachNamesTheArgumentAndTheFirstFailingCheck) {
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=RefusalMessagesChild.MakeTheCalls"},
                                             {{"VP_MESSAGES_CHILD", "1"}});
    // A skipped child also exits with 0, so this proves only that it did not crash or fail. That
    // the calls were made is shown by the texts found below.
    ASSERT_EQ(result.exit_code, 0) << result.output;
    for (const MessageCase& c : Cases()) {
        // The output is searched as a whole and not case by case. A new case must therefore not
        // log a text that another case lists as not_logged.
        EXPECT_NE(result.output.find(c.logged), std::string::npos) << c.logged;
        // An empty string is found in any output, so without this test the cases that name no
        // later check would fail.
        if (!c.not_logged.empty()) {
            EXPECT_EQ(result.output.find(c.not_logged), std::string::npos) << c.not_logged;
        }
    }
}

// Accepted calls, whose debug lines are read at debug level.
TEST(DebugLinesChild, MakeTheCalls) {
    // Uses a variable of its own, so either child test can be run without the other.
    if (std::getenv("VP_DEBUG_CHILD") == nullptr) GTEST_SKIP();
    dsp_test::ConfigureDspCores();
    std::vector<kxQVXTaskHandle> handles;
    auto keep = [&](int32_t rc, kxQVXTaskHandle handle) {
        if (rc == 0) handles.push_back(handle);
    };
    kxVPImage y = Img(640, 480);
    kxVPImage nv12 = Img(64, 32, 1, 0, 64, 64);
    // Fixed physical addresses can be written out in the expected line, which also shows that they
    // are printed as lowercase hex after 0x.
    nv12.dataPhyAddr = 0xab00;
    nv12.uvPhyAddr = 0xcd00;
    kxQVXTaskHandle h = nullptr;
    keep(kxVPFlip(&h, &nv12, &nv12, 7), h);
    // Cleared before each further call, because a handle that still holds a task is refused.
    h = nullptr;
    keep(kxVPEqualizeHist(&h, &y, &y), h);
    h = nullptr;
    // 1.5 and 0.25 are exact in binary and print in their short form. The -0 is an integer and so
    // just 0, which is what the line must show as the border type.
    kxVPGaussianBlurParam gaussian{1.5, 0.25, 5, -0};
    keep(kxVPGaussianBlur(&h, &y, &y, &gaussian), h);
    h = nullptr;
    // A single set cell in the middle gives the kernel some content; the erode case above shows
    // that an all-zero one is refused.
    uint8_t cells[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    kxVPFilterKernel kernel{0, 3, 3, 0x99, cells};
    // The five values all differ, so two fields printed in the wrong order would not match the
    // expected line.
    kxVPErodeParam erode{-1, 2, 3, 1, 200};
    keep(kxVPDilate(&h, &y, &y, &kernel, &erode), h);
    for (kxQVXTaskHandle handle : handles) kxQVXReleaseTask(handle);
}

// The child is started with log level 1, at which the debug lines appear in its output.
TEST(DebugLines, NameTheOperationItsImagesAndItsParameters) {
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=DebugLinesChild.MakeTheCalls"},
                                             {{"VP_DEBUG_CHILD", "1"}, {"KX_VP_LOG_LEVEL", "1"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Virtual addresses change from run to run and are matched by a pattern, the rest literally.
    // The chroma size is derived from the 64 x 32 image: 32 wide and 16 high.
    const std::string nv12 =
        "format:1, type:0, width:64, height:32, stride:64, data vir addr: 0x[0-9a-f]+, data phy addr: 0xab00, uv "
        "width:32, uv height:16, uv stride:64, uv vir addr: 0x[0-9a-f]+, uv phy addr: 0xcd00";
    // An image of one plane has no chroma part. The text that follows the physical address in each
    // expected line makes sure that none was printed for the source.
    const std::string y = "format:0, type:0, width:640, height:480, stride:640, data vir addr: 0x[0-9a-f]+, data phy "
                          "addr: 0x10000";
    // These are regular expressions, so a text with brackets, parentheses or a plus sign would
    // have to be escaped. The spacing belongs to the expectation too: the EqualizeHist line has no
    // space after its colons.
    const std::string lines[] = {
        "Flip, src: " + nv12 + ", dst: " + nv12 + ", flipMode: 7",
        "EqualizeHist, src:" + y + ", dst:" + y,
        "GaussianBlur, src: " + y + ", dst: " + y + ", sigmaX: 1.5, sigmaY: 0.25, kernelSize: 5, borderType: 0",
        "Dilate, src: " + y + ", dst: " + y + ", krn: data type:0, width:3, height:3, data vir addr: 0x[0-9a-f]+, "
        "data phy addr: 0x99, pointX: -1, pointY: 2, iterations: 3, borderType: 1, borderValue: 200 ",
    };
    for (const std::string& line : lines) {
        // Searches for the line anywhere in the output, so prefixes added by the logger do not
        // matter. On failure both the pattern and the output are printed.
        EXPECT_TRUE(std::regex_search(result.output, std::regex(line))) << line << "\n" << result.output;
    }
}

}  // namespace
