// The whole records that the image functions write for the DSP, byte for
// byte, against the bytes the firmware has been given so far: every field
// at its offset, the caller's own bytes (padding included) copied as they
// are, and nothing written that was not before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef VP_TEST_PYRAMID
#include "kx_vp_pyramid.h"
#endif
#include "dsp_test_util.h"
#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Img;

// Test environment that configures the simulated DSP cores once, before the first test runs. The
// records depend on this: with no cores configured an op has no record, and the image functions
// refuse the call.
class Platform : public ::testing::Environment {
  public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registration happens during static initialization, so it is in place before the tests start.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free the
// pointer. The constant exists only to run the call, hence maybe_unused.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Addresses that an asynchronous call only checks and copies, the same in
// every run.
void* Fixed(uintptr_t address) {
    // The result must never be dereferenced, since no memory stands behind it. It suits only calls
    // that stash a task which is then released without being submitted.
    return reinterpret_cast<void*>(address);
}

// Builds an image whose header is identical in every run, so its bytes can be part of an expected
// string. A stride of -1 leaves the choice to Img. For a width of 640 the records show 640 for
// type 0, 1280 for type 3, 2560 for type 6, and 1920 for format 3 with type 1.
kxVPImage Image(int32_t width, int32_t height, uint8_t format = 0, uint8_t type = 0,
                int32_t stride = -1, int32_t uv_stride = -1) {
    kxVPImage image = Img(width, height, format, type, stride, uv_stride);
    // Only the virtual addresses are replaced. The physical address stays as Img set it and
    // appears in the records as 0x10000, eight bytes after the virtual one.
    image.dataVirAddr = Fixed(0x7A0000);
    // A null second plane has to stay null, because the record shows whether the image has one. Of
    // the images here, only CvtColor's format 1 destination has 0x7B0000 in that field; the others
    // hold zeros.
    if (image.uvVirAddr != nullptr) image.uvVirAddr = Fixed(0x7B0000);
    return image;
}

// The parameters run size, mem_size, phy, while the struct is filled in the order phy, virtual
// address, mem_size, size. Swapping two of them still compiles, as they are all integers.
kxVPArray Array(uint32_t size, uint32_t mem_size, uint64_t phy) {
    // Adding phy to the base gives each array its own virtual address, so arrays that trade places
    // in a record show up. For example, phy 0x71000 gives 0x831000, written as 0010830000000000.
    return kxVPArray{phy, Fixed(0x7C0000 + phy), mem_size, size};
}

// A byte range whose value differs from run to run (an address the call
// allocated or the caller's buffer), shown as "xx".
struct Masked {
    // Counted in bytes from the start of the record, not in hex digits. The range is half open, so
    // it covers offset up to but not including offset + size.
    size_t offset;
    size_t size;
};

// Turns size bytes into 2 * size lowercase digits in memory order, so a little-endian 640 reads
// 80020000. A byte inside any of the masks becomes "xx", which keeps the length and the position
// of later fields unchanged. Overlapping masks do no harm, and an empty list masks nothing.
std::string Hex(const uint8_t* record, size_t size, const std::vector<Masked>& masks) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        bool masked = false;
        for (const Masked& m : masks) masked = masked || (i >= m.offset && i < m.offset + m.size);
        out += masked ? 'x' : kDigits[record[i] >> 4];
        out += masked ? 'x' : kDigits[record[i] & 15];
    }
    return out;
}

// One image function with its arguments and the record expected from it. To add a case, supply a
// call that stashes exactly one task, the size of that op's spec, masks for bytes that vary
// between runs, and 2 * size characters of text.
struct RecordCase {
    const char* name;
    // Receives a non-null handle, which makes the function stash its task instead of running it to
    // the end. The images and parameters are locals of the call and are gone when the record is
    // read, so the record must hold copies of them.
    std::function<int32_t(kxQVXTaskHandle*)> call;
    // Taken from sizeof the spec, so a spec that grows or shrinks changes the length of the text
    // and fails the comparison even if no field moved.
    size_t size;
    std::vector<Masked> masks;
    // Lowercase hex, split into adjacent literals that the compiler joins. The line breaks do not
    // follow field boundaries: two literals together make 48 bytes, while one image takes 56.
    const char* bytes;
};

// Each function's op is taken once in this program, so that its record is
// the one the op made.
TEST(RecordBytes, EachFunctionWritesTheRecordItAlwaysWrote) {
    // Static storage lets the captureless Erode lambda use the array and keeps it alive after that
    // lambda returns.
    static uint8_t cells[81 + 8];
    std::memset(cells, 1, sizeof(cells));
    const std::vector<RecordCase> cases = {
        {"Resize",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(320, 240);
             kxVPImage src = Image(640, 480);
             // The destination comes first in the call but second in the record: the source is at
             // byte 0, the destination at byte 56 and the last argument at byte 112. The different
             // sizes, 640x480 and 320x240, make that order visible.
             return kxVPResize(h, &dst, &src, 1);
         },
         sizeof(ResizeSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000040010000f00000004001000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000100000000000000"},
        {"Threshold",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             kxVPThresholdParam param;
             // The fill comes before the fields are set, so what stays 0x5A is padding. The record
             // ends in 01 followed by seven 5a bytes: type takes one byte, and the parameter block
             // is copied whole, padding included.
             std::memset(&param, 0x5A, sizeof(param));
             param.thresh = 100.5;
             param.maxVal = 255;
             param.type = 1;
             return kxVPThreshold(h, &dst, &src, &param);
         },
         sizeof(ThresholdSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000000000000002059400000000000e06f40015a5a5a5a5a5a5a"},
        {"CvtColor",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480, 1, 0);
             // Three bytes per pixel give this source a stride of 1920, seen as 80070000. The
             // record is just the two images, 112 bytes, with no parameters after them.
             kxVPImage src = Image(640, 480, 3, 1);
             return kxVPCvtColor(h, &dst, &src);
         },
         sizeof(CvtColorSpec),
         {},
         "0301000080020000e00100008007000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000100000080020000e00100008002000000007a0000000000000001000000000000007b000"
         "0000000"
         "00000200000000008002000000000000"},
        {"GaussianBlur",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             kxVPGaussianBlurParam param;
             // Two doubles and two single bytes leave six bytes of padding, which the record keeps
             // as a5. Clearing or rebuilding the parameters field by field would change them.
             std::memset(&param, 0xA5, sizeof(param));
             param.sigmaX = 1.25;
             param.sigmaY = -7.5;
             param.kernelSize = 5;
             param.borderType = 1;
             return kxVPGaussianBlur(h, &dst, &src, &param);
         },
         sizeof(GaussianBlurSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "00000000000000000000000000000000000000000000f43f0000000000001ec00501a5a5a5a5a5a5"},
        {"BoxFilter",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             // The six values land in single bytes, 05 05 ff 02 01 01, with -1 stored as ff. Two
             // zero bytes then bring the record to 120 bytes.
             kxVPBoxFilterParam param{5, 5, -1, 2, 1, 1};
             return kxVPBoxFilter(h, &dst, &src, &param);
         },
         sizeof(BoxFilterSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000505ff0201010000"},
        {"MedianBlur",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             return kxVPMedianBlur(h, &dst, &src, 5);
         },
         sizeof(MedianBlurSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000500000000000000"},
        {"Sobel",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480, 0, 3);
             kxVPImage src = Image(640, 480);
             kxVPSobelParam param;
             // dx, dy, kernelSize and borderType fill four bytes, 01 00 03 01, after the two
             // doubles. The last four bytes keep the 0x96 fill.
             std::memset(&param, 0x96, sizeof(param));
             param.scale = 2.0;
             param.delta = -1.5;
             param.dx = 1;
             param.dy = 0;
             param.kernelSize = 3;
             param.borderType = 1;
             return kxVPSobel(h, &dst, &src, &param);
         },
         sizeof(SobelSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000003000080020000e00100000005000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000000000000000040000000000000f8bf0100030196969696"},
        {"Filter2D",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             // The kernel is stored as an image between source and destination, at byte 56: format
             // 7, width 5, height 5 and a stride of 20, which is 5 elements of 4 bytes. Its
             // physical and virtual addresses go into the image's address fields.
             kxVPFilterKernel kernel{7, 5, 5, 0x40000, Fixed(0x7D0000)};
             kxVPFilter2DParam param;
             // Unlike Threshold, none of this fill reaches the record. After delta come fd 04 01
             // for -3, 4 and 1, then five zeros, so copying the parameter struct whole would fail
             // this case.
             std::memset(&param, 0x69, sizeof(param));
             param.delta = 2.5;
             param.pointX = -3;
             param.pointY = 4;
             param.borderType = 1;
             return kxVPFilter2D(h, &dst, &src, &kernel, &param);
         },
         sizeof(Filter2DSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000007000005000000050000001400000000007d00000000000000040000000000000000000"
         "0000000"
         "000000000000000000000000000000000000000080020000e00100008002000000007a0000000000000001000"
         "0000000"
         "0000000000000000000000000000000000000000000000000000000000000440fd04010000000000"},
        {"SepFilter2D",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             // Row and column kernels differ in shape and address so that their order is checked.
             // The row is stored first as 7x1 with stride 28, then the column as 1x7 with stride
             // 4, and the destination follows at byte 168.
             kxVPFilterKernel row{7, 7, 1, 0x40000, Fixed(0x7D0000)};
             kxVPFilterKernel column{7, 1, 7, 0x50000, Fixed(0x7E0000)};
             kxVPSepFilter2DParam param;
             std::memset(&param, 0xC6, sizeof(param));
             // The record holds delta as a 32-bit integer, 9cffffff for -100, where Filter2D's
             // record holds a double. The 0xC6 fill does not appear, so the byte after the border
             // type is zero.
             param.delta = -100;
             param.pointX = 5;
             param.pointY = -6;
             param.borderType = 0;
             return kxVPSepFilter2D(h, &dst, &src, &row, &column, &param);
         },
         sizeof(SepFilter2DSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000007000007000000010000001c00000000007d00000000000000040000000000000000000"
         "0000000"
         "000000000000000000000000000000000007000001000000070000000400000000007e0000000000000005000"
         "0000000"
         "0000000000000000000000000000000000000000000000000000000080020000e00100008002000000007a000"
         "0000000"
         "00000100000000000000000000000000000000000000000000000000000000009cffffff05fa0000"},
        {"Erode",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             // Uses a real array where the other kernels use fixed addresses, so its virtual
             // address varies between runs. Kind 0 has one byte per element, which gives the 5x3
             // kernel a stride of 5.
             kxVPFilterKernel kernel{0, 5, 3, 0x60000, cells};
             kxVPErodeParam param{-1, 2, 0, 1, 200};
             return kxVPErode(h, &dst, &src, &kernel, &param);
         },
         sizeof(ErodeSpec),
         {{56 + offsetof(kxVPImage, dataVirAddr), sizeof(void*)}},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000050000000300000005000000xxxxxxxxxxxxxxxx0000060000000000000000000"
         "0000000"
         "000000000000000000000000000000000000000080020000e00100008002000000007a0000000000000001000"
         "0000000"
         "000000000000000000000000000000000000000000000000ff020001c8000000"},
        {"Canny",
         [](kxQVXTaskHandle* h) {
             // The padded stride of 704 sets the caller's images apart from the middle image at
             // byte 56, which has the same 640x480 size but a stride of 640.
             kxVPImage dst = Image(640, 480, 0, 0, 704);
             kxVPImage src = Image(640, 480, 0, 0, 704);
             kxVPCannyParam param;
             std::memset(&param, 0x6C, sizeof(param));
             param.lowThreshold = 10.5F;
             param.highThreshold = 20.25F;
             param.kernelSize = 5;
             param.norm = 1;
             param.mode = -7;
             return kxVPCanny(h, &dst, &src, &param);
         },
         sizeof(CannySpec),
         {{56 + offsetof(kxVPImage, dataVirAddr), sizeof(void*)},
          {56 + offsetof(kxVPImage, dataPhyAddr), 8}},

         "0000000080020000e0010000c002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e001000080020000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx000000000"
         "0000000"
         "000000000000000000000000000000000000000080020000e0010000c002000000007a0000000000000001000"
         "0000000"
         "000000000000000000000000000000000000000000000000000028410000a2410501f90000000000"},
        {"CornerHarris",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480, 0, 6);
             kxVPImage src = Image(640, 480);
             kxVPCornerHarrisParam param;
             // The fill must not show up here either: the gap after the two leading bytes 01 07
             // and the last four bytes of the record are zero.
             std::memset(&param, 0x3C, sizeof(param));
             param.borderType = 1;
             param.kernelSize = 7;
             param.blocksize = 25;
             param.k = 0.06F;
             return kxVPCornerHarris(h, &dst, &src, &param);
         },
         sizeof(CornerHarrisSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000006000080020000e0010000000a000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000001070000190000008fc2753d00000000"},
        {"RoiResize",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(200, 201);
             kxVPImage src = Image(640, 480);
             // Chosen so that the region leaves the source on two sides. The record holds it
             // clamped: -20 becomes 0 and 900 becomes 479, the last row of a 480-row image, while
             // 400 and 299 lie inside and stay. The bounds are therefore inclusive.
             kxVPRoi roi{-20, 400, 299, 900};
             kxVPRoiResizeParam param;
             // Here the parameters are copied whole. The three bytes after interpolation and the
             // two paddingValue entries left unset keep 7e, while the four zero bytes at the very
             // end belong to the record.
             std::memset(&param, 0x7E, sizeof(param));
             param.interpolation = 0;
             param.paddingValue[0] = 12;
             param.paddingValue[1] = 0xFFFFFFFF;
             return kxVPRoiResize(h, &dst, &src, &roi, &param);
         },
         sizeof(RoiResizeSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000c8000000c9000000c800000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000000000000900100002b010000df010000007e7e7e0c000000ffffffff7"
         "e7e7e7e"
         "7e7e7e7e00000000"},
        {"Flip",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             return kxVPFlip(h, &dst, &src, 1);
         },
         sizeof(FlipSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000100000000000000"},
        {"Rotate",
         [](kxQVXTaskHandle* h) {
             // The sides are swapped against the source, so the record shows 480, 640 and a stride
             // of 480 at byte 56.
             kxVPImage dst = Image(480, 640);
             kxVPImage src = Image(640, 480);
             return kxVPRotate(h, &dst, &src, 2);
         },
         sizeof(RotateSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000e001000080020000e001000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000200000000000000"},
        {"WarpAffine",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(320, 240);
             kxVPImage src = Image(640, 480);
             // The record holds the inverse matrix as floats. x' = 2x + 10 becomes x = 0.5x' - 5,
             // and y' = 2y + 20 becomes y = 0.5y' - 10, so the six values are 0.5, 0, -5, 0, 0.5,
             // -10. The four single bytes follow unchanged.
             kxVPWarpAffineParam param{{2, 0, 10, 0, 2, 20}, 1, 0xC3, 0x3C, 0};
             return kxVPWarpAffine(h, &dst, &src, &param);
         },
         sizeof(WarpAffineSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000040010000f00000004001000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000000003f000000000000a0c0000000000000003f000020c101c33c000"
         "0000000"},
        {"WarpPerspective",
         [](kxQVXTaskHandle* h) {
             kxVPImage dst = Image(640, 480);
             kxVPImage src = Image(640, 480);
             // The same mapping with a third row of 0, 0, 1, which the inverse keeps, so the ninth
             // float is 0000803f. Nine floats and four bytes end exactly at byte 152, with no
             // padding.
             kxVPWarpPerspectiveParam param{{2, 0, 10, 0, 2, 20, 0, 0, 1}, 1, 0xC3, 0x3C, 0};
             return kxVPWarpPerspective(h, &dst, &src, &param);
         },
         sizeof(WarpPerspectiveSpec),
         {},
         "0000000080020000e00100008002000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000080020000e00100008002000000007a00000000000000010000000000000000000"
         "0000000"
         "000000000000000000000000000000000000003f000000000000a0c0000000000000003f000020c1000000000"
         "0000000"
         "0000803f01c33c00"},
#ifdef VP_TEST_PYRAMID
        {"PyrDown",
         [](kxQVXTaskHandle* h) {
             kxVPImage src = Image(1920, 1080);
             // The record has room for five levels after the source, 336 bytes in all, and the two
             // unused ones are zero. The second-plane strides passed here do not appear in it:
             // that field is zero for each level.
             std::vector<kxVPImage> dsts = {Image(960, 540, 0, 0, -1, 960),
                                            Image(480, 270, 0, 0, -1, 480),
                                            Image(240, 135, 0, 0, -1, 240)};
             // Stored as 03 02 straight after the fifth level, at byte 336.
             kxVPPymParam param{3, 2};
             return kxVPPyrDown(h, dsts.data(), &src, &param);
         },
         sizeof(PyrDownSpec),
         {},
         "0000000080070000380400008007000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000c00300001c020000c003000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000000000000e00100000e010000e001000000007a0000000000000001000"
         "0000000"
         "00000000000000000000000000000000000000000000000000000000f000000087000000f000000000007a000"
         "0000000"
         "00000100000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000"
         "0302000000000000"},
#endif
        {"OpticalFlowPyrLK",
         [](kxQVXTaskHandle* h) {
             kxVPImage pyramid[5] = {Image(1920, 1080), Image(960, 540), Image(480, 270),
                                     Image(240, 135), Image(120, 67)};
             kxVPImage prev[5];
             // Both pyramids hold the same five images, so the record repeats the same 280 bytes
             // before the arrays start at byte 560.
             std::memcpy(prev, pyramid, sizeof(prev));
             // The arrays are stored as previous points, current points, status, though the call
             // takes the current points first. Room for 800 bytes is 100 points of 8 bytes each;
             // status needs one byte per point.
             kxVPArray prev_points = Array(100, 800, 0x70000);
             kxVPArray curr_points = Array(100, 800, 0x71000);
             kxVPArray status = Array(100, 100, 0x72000);
             kxVPOpticalFlowPyrLKParam param{5, 21, 10, 0.01F, 1e-4F, 0};
             // The null argument leaves no trace in the record: the parameters follow the status
             // array directly, at byte 632.
             return kxVPOpticalFlowPyrLK(h, &curr_points, &status, nullptr, &prev_points, pyramid,
                                         prev, &param);
         },
         sizeof(LKOFSpec),
         {},
         "0000000080070000380400008007000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000c00300001c020000c003000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000000000000e00100000e010000e001000000007a0000000000000001000"
         "0000000"
         "00000000000000000000000000000000000000000000000000000000f000000087000000f000000000007a000"
         "0000000"
         "00000100000000000000000000000000000000000000000000000000000000000000000078000000430000007"
         "8000000"
         "00007a00000000000000010000000000000000000000000000000000000000000000000000000000000000008"
         "0070000"
         "380400008007000000007a0000000000000001000000000000000000000000000000000000000000000000000"
         "0000000"
         "00000000c00300001c020000c003000000007a000000000000000100000000000000000000000000000000000"
         "0000000"
         "000000000000000000000000e00100000e010000e001000000007a00000000000000010000000000000000000"
         "0000000"
         "0000000000000000000000000000000000000000f000000087000000f000000000007a0000000000000001000"
         "0000000"
         "0000000000000000000000000000000000000000000000000000000078000000430000007800000000007a000"
         "0000000"
         "00000100000000000000000000000000000000000000000000000000000000000000070000000000000083000"
         "0000000"
         "20030000640000000010070000000000001083000000000020030000640000000020070000000000002083000"
         "0000000"
         "640000006400000005000000150000000a0000000ad7233c17b7d13800000000"},
    };
    for (const RecordCase& c : cases) {
        kxQVXTaskHandle handle = nullptr;
        const int32_t rc = c.call(&handle);
        EXPECT_EQ(rc, 0) << c.name;
        // EXPECT and continue, rather than ASSERT, let the remaining functions still be checked
        // when one fails. A failed call is not asked for a record.
        if (rc != 0) continue;
        // The task has been stashed but not submitted, so these are the bytes as the call wrote
        // them, before any firmware could touch them.
        const uint8_t* record = dsp_test::RecordBytes(handle);
        EXPECT_NE(record, nullptr) << c.name;
        if (record == nullptr) continue;
        // Hex returns a std::string, so this compares the text itself and not two pointers.
        EXPECT_EQ(Hex(record, c.size, c.masks), c.bytes) << c.name;
        // Must come after the comparison, because the record is reached through the task's handle.
        // Releasing a task that was never submitted is expected to succeed.
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

}  // namespace
