// The filters over a single 8-bit plane: smoothing, Laplacian, linear
// kernels and morphology. Their argument rules and codes, and the records
// they write, kernel records included.
#include <gtest/gtest.h>

#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::CallCase;
using dsp_test::Img;
using dsp_test::With;

// Runs the core configuration before the first test of the program, because gtest calls an
// environment's SetUp ahead of the tests. The tests below make tasks without configuring anything
// themselves, so they depend on this step.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registration happens while namespace-scope variables are initialised, before main can run the
// tests. gtest takes ownership of the object, so it must not be deleted here; the pointer exists
// to give the call a place to run.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// The code expected of the refused calls in this file. Since the refusals share it, a case shows
// which rule failed only when its other arguments are valid.
constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;
// The standard valid image: 640x480, format 0, type 0. It is const while the functions take
// non-const pointers, so the tests pass the address of a copy.
const kxVPImage kY = Img(640, 480);

// The image rules the smoothing filters share, with valid parameters.
template <typename Param>
std::vector<CallCase> ImageCases(int32_t (*function)(kxQVXTaskHandle*, kxVPImage*, kxVPImage*, Param*),
                                 Param valid) {
    // Captures the images, the function and the parameters by value, because the cases run after
    // this helper has returned. The inner lambda is mutable since the functions take non-const
    // pointers, and those then point at the lambda's own copies.
    auto call = [=](std::string name, kxVPImage dst, kxVPImage src, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return function(h, &dst, &src, &valid); }, code};
    };
    // Stride 4096 is accepted and 4097 refused, which pins the upper bound to the byte. The size
    // cases change one dimension of the destination. Giving both images format 1 does not help:
    // the filters refuse NV12 even when source and destination agree.
    return {
        call("Valid", kY, kY, 0),
        call("Stride4096", Img(4096, 480), Img(4096, 480), 0),
        call("Stride4097", Img(4096, 480), Img(4096, 480, 0, 0, 4097), kBad),
        call("DstWidthDiffers", Img(600, 480), kY, kBad),
        call("DstHeightDiffers", Img(640, 400), kY, kBad),
        call("Nv12DstOddHeight", Img(640, 479, 1), Img(640, 479), kBad),
        call("Nv12Dst", Img(640, 480, 1), kY, kBad),
        call("SrcNv12", Img(640, 480, 1), Img(640, 480, 1), kBad),
        call("DstType3", Img(640, 480, 0, 3), kY, kBad),
    };
}

// Builds a case whose images are both valid, so the expected code depends on the parameters alone.
// It complements ImageCases, which holds the parameters valid and varies the images.
template <typename Param>
CallCase ParamCase(int32_t (*function)(kxQVXTaskHandle*, kxVPImage*, kxVPImage*, Param*), std::string name,
                   Param param, int32_t code) {
    // The images are created inside the call, so a run starts from fresh copies of kY. The
    // parameters are a captured copy, and a loop may reuse its own variable for the next case.
    return {std::move(name),
            [=](kxQVXTaskHandle* h) mutable {
                kxVPImage dst = kY;
                kxVPImage src = kY;
                return function(h, &dst, &src, &param);
            },
            code};
}

// The case list has two halves: the shared image rules with a valid parameter, then kernel size
// and border pairs with valid images.
TEST(GaussianBlur, ArgumentRules) {
    const kxVPGaussianBlurParam valid{1.5, 0.5, 3, 0};
    std::vector<CallCase> cases = ImageCases(kxVPGaussianBlur, valid);
    // Sizes 3 and 5 pass, while even 4, odd 7 and negative -3 are refused. Borders 0 and 1 pass; 2
    // and -1 are tried with size 3, so the border alone causes those refusals.
    for (auto [size, border, code] : std::vector<std::tuple<int8_t, int8_t, int32_t>>{
             {3, 0, 0}, {5, 1, 0}, {4, 0, kBad}, {7, 0, kBad}, {-3, 0, kBad}, {3, 2, kBad}, {3, -1, kBad}}) {
        // Starts from the valid set, so the two double values stay acceptable and a row changes
        // just the size and the border.
        kxVPGaussianBlurParam param = valid;
        param.kernelSize = size;
        param.borderType = border;
        // std::to_string promotes the int8_t values to int, so the name holds digits and not
        // characters: size -3 with border 0 gives "Kernel-3Border0".
        cases.push_back(ParamCase(kxVPGaussianBlur, "Kernel" + std::to_string(size) + "Border" + std::to_string(border),
                                  param, code));
    }
    dsp_test::RunCases(cases, 2053);
}

TEST(BilateralFilter, ArgumentRules) {
    const kxVPBilateralFilterParam valid{10.0, 20.0, 5, 1};
    std::vector<CallCase> cases = ImageCases(kxVPBilateralFilter, valid);
    // Size 7 is refused although 5 and 9 pass, so the rule is a choice of sizes and not a range. A
    // range check from 5 to 9 would fail the third row.
    for (auto [size, border, code] : std::vector<std::tuple<int8_t, int8_t, int32_t>>{
             {5, 0, 0}, {9, 1, 0}, {7, 0, kBad}, {3, 0, kBad}, {5, 2, kBad}}) {
        kxVPBilateralFilterParam param = valid;
        param.kernelSize = size;
        param.borderType = border;
        cases.push_back(ParamCase(kxVPBilateralFilter,
                                  "Kernel" + std::to_string(size) + "Border" + std::to_string(border), param, code));
    }
    dsp_test::RunCases(cases, 2051);
}

TEST(BoxFilter, ArgumentRules) {
    const kxVPBoxFilterParam valid{3, 3, 0, 0, 1, 0};
    std::vector<CallCase> cases = ImageCases(kxVPBoxFilter, valid);
    // The box must be square: 5x3 is refused although both sides are odd. 3x3 and 29x29 pass, 1x1
    // and 31x31 lie just outside them, and 4x4 is refused as even. Height comes before width here,
    // as in the parameter structure and the case name.
    for (auto [height, width, border, code] : std::vector<std::tuple<int8_t, int8_t, int8_t, int32_t>>{
             {3, 3, 0, 0}, {29, 29, 1, 0}, {5, 3, 0, kBad}, {31, 31, 0, kBad}, {1, 1, 0, kBad},
             {4, 4, 0, kBad}, {-3, -3, 0, kBad}, {3, 3, 2, kBad}}) {
        kxVPBoxFilterParam param = valid;
        param.kernelHeight = height;
        param.kernelWidth = width;
        param.borderType = border;
        cases.push_back(ParamCase(kxVPBoxFilter, "Box" + std::to_string(height) + "x" + std::to_string(width) +
                                                     "Border" + std::to_string(border),
                                  param, code));
    }
    dsp_test::RunCases(cases, 2052);
}

TEST(MedianBlur, ArgumentRules) {
    std::vector<CallCase> cases;
    // The list holds ints that are converted to int8_t, the type of the values the box and blur
    // tables use; the listed values fit, -3 included.
    for (int8_t width : {3, 5, 7, 1, 9, -3, 4, 0}) {
        // Derives the expected code from the width: 3, 5 and 7 succeed. Of the others, 1 and 9 are
        // the odd neighbours of that set, and 4, 0 and -3 cover even, zero and negative input.
        const int32_t code = width == 3 || width == 5 || width == 7 ? 0 : kBad;
        cases.push_back({"Mask" + std::to_string(width),
                         [=](kxQVXTaskHandle* h) {
                             kxVPImage dst = kY;
                             kxVPImage src = kY;
                             return kxVPMedianBlur(h, &dst, &src, width);
                         },
                         code});
    }
    // Mask 3 is valid, so the refusal comes from the destination being 320 wide against a source
    // of 640. This function takes its mask by value and has no parameter structure, so ImageCases
    // cannot be used for it.
    cases.push_back({"DstNarrower", [](kxQVXTaskHandle* h) {
                         kxVPImage dst = Img(320, 480);
                         kxVPImage src = kY;
                         return kxVPMedianBlur(h, &dst, &src, 3);
                     },
                     kBad});
    dsp_test::RunCases(cases, 2054);
}

// Checks where the parameters land in the record. Two images of 56 bytes come first, so a filter's
// own values start at 2 * 56 = 112.
TEST(SmoothingFilters, TheRecordCarriesTheCallersParameters) {
    kxVPImage src = kY;
    // Source and destination would otherwise be identical. The different physical address makes a
    // swap of the two visible in the comparisons.
    kxVPImage dst = With(kY, [](kxVPImage& i) { i.dataPhyAddr = 0x30000; });
    kxQVXTaskHandle handle = nullptr;
    // Both doubles are exact in binary, so EXPECT_EQ can compare them without a tolerance. The
    // negative second value also shows that its sign is carried through.
    kxVPGaussianBlurParam gaussian{1.25, -7.5, 5, 1};
    ASSERT_EQ(kxVPGaussianBlur(&handle, &dst, &src, &gaussian), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    // The record puts the source first, although the call takes the destination first.
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    // Two eight-byte values fill 112 to 127, which puts the kernel size at 128 and the border at
    // 129.
    EXPECT_EQ(dsp_test::RecordAt<double>(record, 112), 1.25);
    EXPECT_EQ(dsp_test::RecordAt<double>(record, 120), -7.5);
    EXPECT_EQ(record[128], 5);
    EXPECT_EQ(record[129], 1);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);

    // The handle is cleared before the next call because a new task needs an empty one; a handle
    // that still holds a task is refused.
    handle = nullptr;
    kxVPBoxFilterParam box{5, 5, -2, 7, 100, 1};
    ASSERT_EQ(kxVPBoxFilter(&handle, &dst, &src, &box), 0);
    record = dsp_test::RecordBytes(handle);
    // Compares the first six bytes of the parameter structure as they lie in memory, so the
    // negative and the large values are covered without a cast for each.
    EXPECT_EQ(std::memcmp(record + 112, &box, 6), 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);

    handle = nullptr;
    ASSERT_EQ(kxVPMedianBlur(&handle, &dst, &src, 7), 0);
    // The mask width follows the two images directly. The byte is read before the task is
    // released, since the record belongs to the task.
    EXPECT_EQ(dsp_test::RecordBytes(handle)[112], 7);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(LaplacianFilter, ArgumentRules) {
    // Type 3 is what this filter requires of its destination, whereas the smoothing filters refuse
    // it. A plain kY destination therefore fails here.
    const kxVPImage dst = Img(640, 480, 0, 3);
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPLaplacianFilterParam p, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return kxVPLaplacianFilter(h, &d, &s, &p); }, code};
    };
    const kxVPLaplacianFilterParam valid{1, 0, 42};
    // The 100-pixel cases show the stride rules for type 3: 200 bytes, two per pixel, pass, while
    // odd 201 is refused. 8192 passes and even 8194 does not, so the upper bound is twice the 4096
    // of the 8-bit planes. DstType13 has a stride of 1280, also two bytes per pixel, so that the
    // type is what fails.
    std::vector<CallCase> cases = {
        call("Valid", dst, kY, valid, 0),
        call("DstType0", kY, kY, valid, kBad),
        call("DstType13", Img(640, 480, 0, 13, 1280), kY, valid, kBad),
        call("DstStride200", Img(100, 480, 0, 3, 200), Img(100, 480), valid, 0),
        call("DstStride201", Img(100, 480, 0, 3, 201), Img(100, 480), valid, kBad),
        call("DstStride8192", Img(100, 480, 0, 3, 8192), Img(100, 480), valid, 0),
        call("DstStride8194", Img(100, 480, 0, 3, 8194), Img(100, 480), valid, kBad),
        call("DstNv12", Img(640, 480, 1, 3), kY, valid, kBad),
        call("Kernel3", dst, kY, {3, 0, 0}, kBad),
        call("Border2", dst, kY, {1, 2, 0}, kBad),
        call("BorderMinus1", dst, kY, {1, -1, 0}, kBad),
    };
    dsp_test::RunCases(cases, 2074);
    kxVPImage d = dst;
    kxVPImage s = kY;
    // A second valid set with border 1 and a negative last value, so that the three parameter
    // bytes can be told apart in the record.
    kxVPLaplacianFilterParam p{1, 1, -9};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPLaplacianFilter(&handle, &d, &s, &p), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    EXPECT_EQ(record[112], 1);
    EXPECT_EQ(record[113], 1);
    // The record is read as unsigned bytes, so -9 appears as 247 until it is cast back to a signed
    // byte.
    EXPECT_EQ(static_cast<int8_t>(record[114]), -9);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    // Missing parameters give the ordinary argument error, also when there is no handle to write
    // to.
    EXPECT_EQ(kxVPLaplacianFilter(nullptr, &d, &s, nullptr), kBad);
}

// Takes width before height and defaults to type 7 with a non-zero physical address, which the
// linear filters accept. The cells have a made-up address and no contents here, so these tests
// cover the descriptor and not the coefficients.
kxVPFilterKernel Kernel(int32_t width, int32_t height, uint8_t type = 7, uint64_t phy = 0x40000) {
    return kxVPFilterKernel{type, width, height, phy, dsp_test::FakeAddress(3)};
}

TEST(Filter2D, ArgumentRules) {
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPFilterKernel k, kxVPFilter2DParam p,
                   int32_t code) {
        return CallCase{std::move(name), [=](kxQVXTaskHandle* h) mutable { return kxVPFilter2D(h, &d, &s, &k, &p); },
                        code};
    };
    // The second value is negative and still valid: the 1x1 and 9x9 cases succeed with it.
    const kxVPFilter2DParam valid{0.5, -1, 3, 1};
    // Kernels must be square, odd and at most 9 wide: 1 and 9 pass, 11, 4, 0 and -3 fail. Names
    // give height first, so "Kernel3x5" is Kernel(5, 3). KernelType12 also has an NV12 source, so
    // two rules are broken there and the shared code does not tell which one answered.
    std::vector<CallCase> cases = {
        call("Kernel1x1", kY, kY, Kernel(1, 1), valid, 0),
        call("Kernel9x9", kY, kY, Kernel(9, 9), valid, 0),
        call("Kernel3x5", kY, kY, Kernel(5, 3), valid, kBad),
        call("Kernel11", kY, kY, Kernel(11, 11), valid, kBad),
        call("Kernel0", kY, kY, Kernel(0, 0), valid, kBad),
        call("KernelMinus3", kY, kY, Kernel(-3, -3), valid, kBad),
        call("Kernel4", kY, kY, Kernel(4, 4), valid, kBad),
        call("KernelType12", kY, Img(640, 480, 1), Kernel(3, 3, 12), valid, kBad),
        call("KernelType0", kY, kY, Kernel(3, 3, 0), valid, kBad),
        call("KernelPhysicalZero", kY, kY, Kernel(3, 3, 7, 0), valid, kBad),
        call("Border2", kY, kY, Kernel(3, 3), {0, 0, 0, 2}, kBad),
        call("BorderMinus1", kY, kY, Kernel(3, 3), {0, 0, 0, -1}, kBad),
        call("DstDiffers", Img(320, 480), kY, Kernel(3, 3), valid, kBad),
    };
    dsp_test::RunCases(cases, 2059);
}

// The images stay valid throughout, so the cases concern the shape and type of the two kernels and
// the border.
TEST(SepFilter2D, ArgumentRules) {
    auto call = [](std::string name, kxVPFilterKernel x, kxVPFilterKernel y, kxVPSepFilter2DParam p, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable {
                            kxVPImage d = kY;
                            kxVPImage s = kY;
                            return kxVPSepFilter2D(h, &d, &s, &x, &y, &p);
                        },
                        code};
    };
    const kxVPSepFilter2DParam valid{-4, 1, 2, 0};
    // The first kernel must lie (height 1), the second must stand (width 1), and both need the
    // same odd length. A 1x1 kernel meets both shapes. RowType3 gives both kernels type 3, which
    // shows that agreeing types are not enough; length 11 and length 4 are refused even when the
    // two match.
    std::vector<CallCase> cases = {
        call("Row5Column5", Kernel(5, 1), Kernel(1, 5), valid, 0),
        call("Row1Column1", Kernel(1, 1), Kernel(1, 1), valid, 0),
        call("RowStanding", Kernel(1, 5), Kernel(1, 5), valid, kBad),
        call("LengthsDiffer", Kernel(3, 1), Kernel(1, 5), valid, kBad),
        call("Row11", Kernel(11, 1), Kernel(1, 11), valid, kBad),
        call("RowEven", Kernel(4, 1), Kernel(1, 4), valid, kBad),
        call("ColumnLying", Kernel(5, 1), Kernel(5, 1), valid, kBad),
        call("ColumnType3", Kernel(5, 1), Kernel(1, 5, 3), valid, kBad),
        call("RowType3", Kernel(5, 1, 3), Kernel(1, 5, 3), valid, kBad),
        call("ColumnType10", Kernel(5, 1), Kernel(1, 5, 10), valid, kBad),
        call("Border2", Kernel(5, 1), Kernel(1, 5), {0, 0, 0, 2}, kBad),
    };
    dsp_test::RunCases(cases, 2060);
}

// Kernels are written into the record in the same 56-byte form as images. The expected image is
// built by hand here and compared in place.
TEST(LinearKernelFilters, KernelsReachTheRecordAsImagesOfFourByteCells) {
    kxVPImage src = kY;
    kxVPImage dst = With(kY, [](kxVPImage& i) { i.dataPhyAddr = 0x30000; });
    kxVPFilterKernel square = Kernel(5, 5);
    kxVPFilter2DParam param{2.5, -3, 4, 1};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPFilter2D(&handle, &dst, &src, &square, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    kxVPImage krn{};
    krn.imageType = 7;
    krn.width = 5;
    krn.height = 5;
    // The stride is in bytes: five cells of four bytes make 20.
    krn.stride = 20;
    krn.dataVirAddr = square.dataVirAddr;
    krn.dataPhyAddr = square.dataPhyAddr;
    EXPECT_TRUE(dsp_test::SameImage(record, 56, krn));
    // The kernel sits between source and destination, which moves the destination to 112 and the
    // parameters to 3 * 56 = 168.
    EXPECT_TRUE(dsp_test::SameImage(record, 112, dst));
    EXPECT_EQ(dsp_test::RecordAt<double>(record, 168), 2.5);
    EXPECT_EQ(static_cast<int8_t>(record[176]), -3);
    EXPECT_EQ(record[177], 4);
    EXPECT_EQ(record[178], 1);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);

    // With two kernels the record holds four images: source at 0, row at 56, column at 112,
    // destination at 168. The parameters follow at 4 * 56 = 224.
    kxVPFilterKernel row = Kernel(7, 1);
    kxVPFilterKernel column = Kernel(1, 7);
    // Gives the column its own physical address, since Kernel would give both the same one and the
    // record check could miss a mix-up.
    column.dataPhyAddr = 0x50000;
    kxVPSepFilter2DParam sep{-100, 5, -6, 0};
    handle = nullptr;
    ASSERT_EQ(kxVPSepFilter2D(&handle, &dst, &src, &row, &column, &sep), 0);
    record = dsp_test::RecordBytes(handle);
    // Reuses the expected image of the square kernel, whose type and addresses also fit the row.
    // Width 7 gives a stride of 28, while the standing column below has one cell per row and a
    // stride of 4.
    krn.width = 7;
    krn.height = 1;
    krn.stride = 28;
    EXPECT_TRUE(dsp_test::SameImage(record, 56, krn));
    krn.width = 1;
    krn.height = 7;
    krn.stride = 4;
    krn.dataPhyAddr = 0x50000;
    EXPECT_TRUE(dsp_test::SameImage(record, 112, krn));
    EXPECT_TRUE(dsp_test::SameImage(record, 168, dst));
    // The first value takes four bytes here, not the eight of Filter2D, so the single-byte values
    // start at 228.
    EXPECT_EQ(dsp_test::RecordAt<int32_t>(record, 224), -100);
    EXPECT_EQ(record[228], 5);
    EXPECT_EQ(static_cast<int8_t>(record[229]), -6);
    EXPECT_EQ(record[230], 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

using MorphologyFunction = int32_t (*)(kxQVXTaskHandle*, kxVPImage*, kxVPImage*, kxVPFilterKernel*, kxVPErodeParam*);

// A structuring element over its own cells.
struct Element {
    // Allocates 81 cells for the largest accepted element, 9x9, and 8 more. The spare cells let a
    // test place a value past a small element and still stay inside the buffer.
    Element(int32_t width, int32_t height, uint8_t fill = 1) : cells(81 + 8, fill) {
        // The kernel points into this object's own vector. A copy of the Element gets a new buffer
        // while its kernel keeps the old address, so a copy must be pointed at its own cells
        // before use.
        kernel = kxVPFilterKernel{0, width, height, 0x60000, cells.data()};
    }
    std::vector<uint8_t> cells;
    kxVPFilterKernel kernel;
};

// The parameter pairs a function with its operation number, so erode and dilate go through
// identical checks.
class Morphology : public ::testing::TestWithParam<std::pair<MorphologyFunction, int>> {};

TEST_P(Morphology, ArgumentRules) {
    const MorphologyFunction function = GetParam().first;
    // The source image comes last with a default, because one case alone needs a bad one.
    auto call = [=](std::string name, Element element, kxVPErodeParam p, int32_t code, kxVPImage s = kY) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable {
                            kxVPImage d = kY;
                            // The element was copied into this lambda, so the address set by its
                            // constructor belongs to another vector, possibly freed by now. The
                            // check for all-zero cells reads through this pointer.
                            element.kernel.dataVirAddr = element.cells.data();
                            return function(h, &d, &s, &element.kernel, &p);
                        },
                        code};
    };
    const kxVPErodeParam valid{1, 1, 2, 0, 255};
    // Index 8 is row 2, column 2 of a 3x3 element (2 * 3 + 2). The case fails if the scan for a
    // set cell stops one short.
    Element last_cell_set(3, 3, 0);
    last_cell_set.cells[8] = 1;
    // Index 9 is the first cell after the nine of a 3x3 element. The case must be refused, which
    // shows that the scan ends at width times height.
    Element beyond_set(3, 3, 0);
    beyond_set.cells[9] = 1;  // after the element's own cells
    Element type1(3, 3);
    type1.kernel.dataType = 1;
    Element type10(3, 3);
    type10.kernel.dataType = 10;
    // Names give height first. Unlike the linear kernels, an element may be oblong: 3x5 and 9x1
    // pass. Both sides must be odd and from 1 to 9, and at least one cell must be set. An
    // iteration count of -1 is accepted.
    std::vector<CallCase> cases = {
        call("1x1", Element(1, 1), valid, 0),
        call("3x5", Element(5, 3), valid, 0),
        call("9x1", Element(1, 9), valid, 0),
        call("9x9", Element(9, 9), valid, 0),
        call("2x3", Element(3, 2), valid, kBad),
        call("11x1", Element(1, 11), valid, kBad),
        call("0x3", Element(3, 0), valid, kBad),
        call("Minus3x3", Element(3, -3), valid, kBad),
        call("AllZero", Element(3, 3, 0), valid, kBad),
        call("LastCellSet", last_cell_set, valid, 0),
        call("OnlyBeyondTheCellsSet", beyond_set, valid, kBad),
        call("KernelType1", type1, valid, kBad),
        call("KernelType10WithBadSource", type10, valid, kBad, Img(640, 480, 1)),
        call("IterationsMinus1", Element(3, 3), {0, 0, -1, 1, 255}, 0),
        call("Border2", Element(3, 3), {0, 0, 1, 2, 0}, kBad),
    };
    dsp_test::RunCases(cases, GetParam().second);
}

TEST_P(Morphology, TheRecordDescribesTheElementAsAnImageOfByteCells) {
    Element element(5, 3);
    kxVPImage src = kY;
    kxVPImage dst = With(kY, [](kxVPImage& i) { i.dataPhyAddr = 0x30000; });
    // The five values differ from one another, so a change of their order would show in the byte
    // comparison.
    kxVPErodeParam param{-1, 2, 0, 1, 200};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(GetParam().first(&handle, &dst, &src, &element.kernel, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    kxVPImage krn{};
    krn.width = 5;
    krn.height = 3;
    // Element cells are one byte, so the stride equals the width; for the linear kernels it is
    // four times the width. Type stays 0 from the empty initialiser.
    krn.stride = 5;
    krn.dataVirAddr = element.cells.data();
    krn.dataPhyAddr = 0x60000;
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, krn));
    EXPECT_TRUE(dsp_test::SameImage(record, 112, dst));
    // The first four parameter bytes are compared as one block at 3 * 56 = 168, and the fifth
    // value follows at 172.
    EXPECT_EQ(std::memcmp(record + 168, &param, 4), 0);
    EXPECT_EQ(record[172], 200);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// The suffix of a test name is chosen from the operation number, so another function added here
// would be called "Dilate" unless the naming lambda changes too.
INSTANTIATE_TEST_SUITE_P(ErodeAndDilate, Morphology,
                         ::testing::Values(std::make_pair<MorphologyFunction, int>(kxVPErode, 2056),
                                           std::make_pair<MorphologyFunction, int>(kxVPDilate, 2066)),
                         [](const auto& info) { return info.param.second == 2056 ? "Erode" : "Dilate"; });

}  // namespace
