// Optical flow, flip and rotate, affine and perspective warps: their
// argument rules and codes, and the records they write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::CallCase;
using dsp_test::Img;
using dsp_test::With;

// Configures the DSP cores for the whole program before its first test. None of the tests below
// does so itself.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Constructed and registered during static initialisation; gtest owns and deletes the environment
// afterwards.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// The single code expected for a broken argument rule, whichever rule it is.
constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// ---- optical flow ----

struct Pyramid {
    // The array is wrapped in a structure so that a pyramid can be assigned and captured by value,
    // which a bare array does not allow.
    kxVPImage level[5];
};

// Takes at most five sizes, since the index is not checked against the array. Levels without a
// size stay zeroed.
Pyramid MakePyramid(std::initializer_list<std::pair<int32_t, int32_t>> sizes, uint8_t format = 0) {
    Pyramid pyramid{};
    int i = 0;
    for (auto size : sizes) pyramid.level[i++] = Img(size.first, size.second, format);
    return pyramid;
}

// The first argument is the number of elements and the second the size in bytes, while the
// structure stores the bytes before the count. Keeping them separate lets a test make the two
// disagree.
kxVPArray Array(uint32_t size, uint32_t mem_size, uint64_t phy = 0x70000) {
    return kxVPArray{phy, dsp_test::FakeAddress(5), mem_size, size};
}

// A complete valid call that a case alters in one place. The levels halve with rounding down:
// 1080, 540, 270, 135, 67.
struct FlowCall {
    Pyramid prev = MakePyramid({{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}});
    // Members are initialised in order of declaration, so prev is complete when it is copied here.
    Pyramid curr = prev;
    // Points take eight bytes, so 100 of them need 800. Status takes one byte for a point and
    // confidence four, which gives 100 and 400 below.
    kxVPArray prev_points = Array(100, 800);
    kxVPArray curr_points = Array(100, 800);
    kxVPArray status = Array(100, 100);
    kxVPArray conf = Array(100, 400);
    // Confidence is optional: false passes a null pointer, which the function accepts.
    bool with_conf = false;
    kxVPOpticalFlowPyrLKParam param{5, 21, 10, 0.01F, 1e-4F, 0};

    // The current points and pyramid come before the previous ones in the call, the reverse of the
    // order in the record.
    int32_t operator()(kxQVXTaskHandle* handle) {
        return kxVPOpticalFlowPyrLK(handle, &curr_points, &status, with_conf ? &conf : nullptr, &prev_points,
                                    curr.level, prev.level, &param);
    }
};

// Applies the change to a fresh valid call, so cases cannot affect each other.
CallCase Flow(std::string name, const std::function<void(FlowCall&)>& change, int32_t code) {
    FlowCall call;
    change(call);
    // The altered call is copied into the lambda, because the local one is gone when the case
    // runs. Its pointers are taken at the time of the call and refer to that copy.
    return {std::move(name), [call](kxQVXTaskHandle* h) mutable { return call(h); }, code};
}

TEST(OpticalFlowPyrLK, ArgumentRules) {
    // NV12 sizes must be even, so halving is rounded down to even numbers: 270 gives 134 instead
    // of 135, and 134 gives 66 instead of 67.
    const Pyramid nv12 = MakePyramid({{1920, 1080}, {960, 540}, {480, 270}, {240, 134}, {120, 66}}, 1);
    // Most pyramid cases change both pyramids alike, so that the tested rule is broken and not the
    // one that they must match. Exactly five levels are accepted; 4 and 6 are refused. Iterations
    // pass at 10 and fail at 0 and 11, windows pass at 21 and 23 and fail at 4 and 25. Epsilon
    // passes at 255 and fails at 255.5 and -0.5.
    std::vector<CallCase> cases = {
        Flow("YPyramid", [](FlowCall&) {}, 0),
        Flow("Nv12Pyramid", [&](FlowCall& c) { c.prev = c.curr = nv12; }, 0),
        Flow("Nv12OddLevel3",
             [&](FlowCall& c) {
                 c.prev = c.curr = nv12;
                 // 240x135 is the plain halving of 480x270 and is valid for a Y pyramid, but its
                 // odd height is refused for NV12.
                 c.prev.level[3] = c.curr.level[3] = Img(240, 135, 1);
             },
             kBad),
        Flow("Nv12LevelNotHalved",
             [&](FlowCall& c) {
                 c.prev = c.curr = nv12;
                 // 118 is even, so the parity rule holds and the halving rule alone fails: level 3
                 // is 240 wide and needs 120.
                 c.prev.level[4] = c.curr.level[4] = Img(118, 66, 1);
             },
             kBad),
        Flow("Level4TooLow",
             [](FlowCall& c) { c.prev = c.curr = MakePyramid({{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}}); },
             kBad),
        Flow("YLevelNotHalved", [](FlowCall& c) { c.prev.level[2] = c.curr.level[2] = Img(481, 270); }, kBad),
        Flow("CurrentLevelDiffers", [](FlowCall& c) { c.curr.level[1] = Img(960, 538); }, kBad),
        Flow("LevelType3", [](FlowCall& c) { c.prev.level[1] = c.curr.level[1] = Img(960, 540, 0, 3); }, kBad),
        Flow("LevelFormat2", [](FlowCall& c) { c.prev.level[0] = c.curr.level[0] = Img(1920, 1080, 2); }, kBad),
        Flow("Levels4", [](FlowCall& c) { c.param.pyrLevels = 4; }, kBad),
        Flow("Levels6", [](FlowCall& c) { c.param.pyrLevels = 6; }, kBad),
        Flow("Levels0", [](FlowCall& c) { c.param.pyrLevels = 0; }, kBad),
        Flow("Points5000",
             [](FlowCall& c) {
                 // 5000 points at eight bytes make exactly 40000, so the largest count is tested
                 // with a buffer that just fits.
                 c.prev_points = c.curr_points = Array(5000, 40000);
                 c.status = Array(5000, 5000);
             },
             0),
        Flow("Points5001",
             [](FlowCall& c) {
                 // The byte size grows with the count, 5001 * 8 = 40008, so the refusal comes from
                 // the count and not from a short buffer.
                 c.prev_points = c.curr_points = Array(5001, 40008);
                 c.status = Array(5001, 5001);
             },
             kBad),
        Flow("CurrPointsOneFewer", [](FlowCall& c) { c.curr_points = Array(99, 800); }, kBad),
        Flow("StatusOneMore", [](FlowCall& c) { c.status = Array(101, 101); }, kBad),
        Flow("HundredPointsIn799Bytes", [](FlowCall& c) { c.curr_points = Array(100, 799); }, kBad),
        Flow("PrevPointsWithoutAddress", [](FlowCall& c) { c.prev_points.virAddr = nullptr; }, kBad),
        Flow("StatusPhysicalZero", [](FlowCall& c) { c.status.phyAddr = 0; }, kBad),
        Flow("CurrPointsMemSizeZero", [](FlowCall& c) { c.curr_points.memSize = 0; }, kBad),
        Flow("ConfidenceGiven", [](FlowCall& c) { c.with_conf = true; }, 0),
        Flow("ConfidenceSizeZero",
             [](FlowCall& c) {
                 // Without this flag the confidence array is not passed at all, and its zero size
                 // would go unnoticed.
                 c.with_conf = true;
                 c.conf.size = 0;
             },
             kBad),
        Flow("ConfidenceTooSmall",
             [](FlowCall& c) {
                 c.with_conf = true;
                 // One byte less than the 400 that 100 confidence values need.
                 c.conf.memSize = 399;
             },
             kBad),
        Flow("Epsilon255", [](FlowCall& c) { c.param.criteriaEpsilon = 255; }, 0),
        Flow("Epsilon255.5", [](FlowCall& c) { c.param.criteriaEpsilon = 255.5F; }, kBad),
        Flow("EpsilonMinusHalf", [](FlowCall& c) { c.param.criteriaEpsilon = -0.5F; }, kBad),
        Flow("Iterations0", [](FlowCall& c) { c.param.maxIters = 0; }, kBad),
        Flow("Iterations11", [](FlowCall& c) { c.param.maxIters = 11; }, kBad),
        Flow("Window23", [](FlowCall& c) { c.param.winSize = 23; }, 0),
        Flow("Window25", [](FlowCall& c) { c.param.winSize = 25; }, kBad),
        Flow("Window4", [](FlowCall& c) { c.param.winSize = 4; }, kBad),
    };
    dsp_test::RunCases(cases, 2073);
    FlowCall call;
    kxVPOpticalFlowPyrLKParam param = call.param;
    // A missing pyramid, and below it a missing status array, give the argument error. Both calls
    // also pass a null handle, so nothing can be returned through it.
    EXPECT_EQ(kxVPOpticalFlowPyrLK(nullptr, &call.curr_points, &call.status, nullptr, &call.prev_points,
                                   call.curr.level, nullptr, &param),
              kBad);
    EXPECT_EQ(kxVPOpticalFlowPyrLK(nullptr, &call.curr_points, nullptr, nullptr, &call.prev_points, call.curr.level,
                                   call.prev.level, &param),
              kBad);
}

TEST(OpticalFlowPyrLK, TheRecordHoldsBothPyramidsTheArraysAndTheParameters) {
    FlowCall call;
    // The two pyramids start out equal, so the current levels get physical addresses of their own;
    // a swap of pyramids or levels then shows.
    for (int i = 0; i < 5; ++i) call.curr.level[i].dataPhyAddr = 0x90000 + i;
    // An arbitrary bit pattern is accepted, so the flags are not restricted by the argument rules.
    call.param.flags = 0xDEADBEEF;
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(call(&handle), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    for (int i = 0; i < 5; ++i) {
        // The previous pyramid fills the first five image slots, 5 * 56 = 280 bytes, and the
        // current one starts right after it.
        EXPECT_TRUE(dsp_test::SameImage(record, 56 * i, call.prev.level[i])) << i;
        EXPECT_TRUE(dsp_test::SameImage(record, 280 + 56 * i, call.curr.level[i])) << i;
    }
    // The arrays begin at 10 * 56 = 560 and take 24 bytes each: previous points, current points,
    // status. The parameters follow at 632. No confidence array is given in this call.
    EXPECT_EQ(std::memcmp(record + 560, &call.prev_points, 24), 0);
    EXPECT_EQ(std::memcmp(record + 584, &call.curr_points, 24), 0);
    EXPECT_EQ(std::memcmp(record + 608, &call.status, 24), 0);
    EXPECT_EQ(std::memcmp(record + 632, &call.param, 24), 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// ---- flip and rotate ----

TEST(Flip, ArgumentRules) {
    // The mode is fixed at 0 because the rules tested here concern the images; the modes are
    // covered by the loop further down.
    auto call = [](std::string name, kxVPImage d, kxVPImage s, int32_t code) {
        return CallCase{std::move(name), [=](kxQVXTaskHandle* h) mutable { return kxVPFlip(h, &d, &s, 0); }, code};
    };
    // Flip accepts NV12, unlike the smoothing filters, but an odd width of 641 is refused even
    // when both images have it. A destination narrower by a single pixel is enough for a refusal.
    std::vector<CallCase> cases = {
        call("Y", Img(640, 480), Img(640, 480), 0),
        call("Nv12", Img(640, 480, 1), Img(640, 480, 1), 0),
        call("DstOnePixelNarrower", Img(639, 480), Img(640, 480), kBad),
        call("Nv12OddWidth", Img(641, 480, 1), Img(641, 480, 1), kBad),
        call("FormatByte200", Img(640, 480), Img(640, 480, 200), kBad),
        call("SrcType3", Img(640, 480, 0, 3), Img(640, 480, 0, 3), kBad),
        call("DstType12", Img(640, 480, 0, 12, 640), Img(640, 480), kBad),
    };
    dsp_test::RunCases(cases, 2065);
    // Every mode byte reaches the record.
    for (int mode : {0, 1, 2, 255}) {
        kxVPImage src = Img(640, 480);
        kxVPImage dst = With(Img(640, 480), [](kxVPImage& i) { i.dataPhyAddr = 0x30000; });
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(kxVPFlip(&handle, &dst, &src, static_cast<uint8_t>(mode)), 0) << mode;
        const uint8_t* record = dsp_test::RecordBytes(handle);
        EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
        EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
        EXPECT_EQ(record[112], mode);
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    }
}

TEST(Rotate, ArgumentRules) {
    // code_arg is the rotation passed to the function, while code is the result expected from it.
    auto call = [](std::string name, kxVPImage d, kxVPImage s, int32_t code_arg, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return kxVPRotate(h, &d, &s, code_arg); }, code};
    };
    const kxVPImage src = Img(640, 480);
    // Rotations 0 and 2 exchange width and height, so 640x480 needs a 480x640 destination;
    // rotation 1 keeps the size. The 2200-wide source has a correctly exchanged destination, which
    // leaves its size as the reason for the refusal.
    std::vector<CallCase> cases = {
        call("QuarterSwaps", Img(480, 640), src, 0, 0),
        call("QuarterKeepsSize", Img(640, 480), src, 0, kBad),
        call("HalfKeepsSize", Img(640, 480), src, 1, 0),
        call("HalfSwaps", Img(480, 640), src, 1, kBad),
        call("ThreeQuartersSwaps", Img(480, 640), src, 2, 0),
        call("Code3", Img(480, 640), src, 3, kBad),
        call("CodeMinus1", Img(480, 640), src, -1, kBad),
        call("WiderThan2160", Img(480, 2200), Img(2200, 480), 0, kBad),
        call("Nv12", Img(480, 640, 1), Img(640, 480, 1), 2, 0),
    };
    dsp_test::RunCases(cases, 2069);
    kxVPImage s = src;
    // Rotation 2 needs the exchanged size, otherwise the call would fail before there is a record
    // to read.
    kxVPImage d = Img(480, 640);
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPRotate(&handle, &d, &s, 2), 0);
    EXPECT_EQ(dsp_test::RecordBytes(handle)[112], 2);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// ---- warps ----

kxVPWarpAffineParam Affine(std::initializer_list<float> matrix, int8_t interpolation, int8_t inverse) {
    kxVPWarpAffineParam param{};
    int i = 0;
    // Coefficients are stored row by row, three to a row. Entries that are not given stay zero.
    for (float v : matrix) param.transformMatrix[i++] = v;
    param.interpolation = interpolation;
    // The two border bytes have no special meaning to the tests; they differ so that the record
    // shows which is which. Calls with them succeed, so these values pass the argument rules.
    param.borderType = 0xC3;
    param.borderValue = 0x3C;
    param.inverseMap = inverse;
    return param;
}

TEST(WarpAffine, ArgumentRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPWarpAffineParam p, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return kxVPWarpAffine(h, &d, &s, &p); }, code};
    };
    const kxVPImage src = Img(640, 480);
    // Maps x to 2x + 10 and y to 2y + 20, which has an inverse that floats hold exactly.
    const kxVPWarpAffineParam scale = Affine({2, 0, 10, 0, 2, 20}, 1, 0);
    // A singular matrix is accepted, here 1 * 4 - 2 * 2 = 0, but one with NaN is refused when the
    // function has to invert it. With the inverse flag set the same NaN matrix passes, because it
    // is forwarded without being inverted. The destination may differ in size from the source.
    std::vector<CallCase> cases = {
        call("Invert", Img(640, 480), src, scale, 0),
        call("OtherSize", Img(320, 240), src, scale, 0),
        call("Singular", Img(640, 480), src, Affine({1, 2, 0, 2, 4, 0}, 0, 0), 0),
        call("NotANumber", Img(640, 480), src, Affine({nan, 0, 0, 0, 1, 0}, 0, 0), kBad),
        // The matrix is judged before the images.
        call("NotANumberAndBadImages", Img(10, 10), Img(10, 10, 7), Affine({nan, 0, 0, 0, 1, 0}, 0, 0), kBad),
        call("NotANumberGiven", Img(640, 480), src, Affine({nan, 0, 0, 0, 1, 0}, 0, 1), 0),
        call("Interpolation2", Img(640, 480), src, Affine({1, 0, 0, 0, 1, 0}, 2, 1), kBad),
        call("InterpolationMinus1", Img(640, 480), src, Affine({1, 0, 0, 0, 1, 0}, -1, 1), kBad),
        call("SrcFormat2", Img(640, 480, 2), Img(640, 480, 2), scale, kBad),
        call("SrcType3", Img(640, 480, 0, 3), Img(640, 480, 0, 3), scale, kBad),
        call("DstNv12", Img(640, 480, 1), src, scale, kBad),
    };
    dsp_test::RunCases(cases, 2063);
    kxVPImage d = src;
    kxVPImage s = src;
    // Null parameters are refused with the argument error, both with and without a destination
    // image.
    EXPECT_EQ(kxVPWarpAffine(nullptr, nullptr, &s, nullptr), kBad);
    EXPECT_EQ(kxVPWarpAffine(nullptr, &d, &s, nullptr), kBad);
}

TEST(WarpAffine, TheRecordCarriesTheInverseUnlessTheCallerGaveIt) {
    // forwarded is the matrix expected in the record, which differs from the caller's when the
    // function inverts it. For the scaling matrix, halving gives 0.5, and the offsets become -10 /
    // 2 = -5 and -20 / 2 = -10. A matrix that cannot be inverted is replaced by the identity.
    struct Case {
        const char* name;
        kxVPWarpAffineParam param;
        float forwarded[6];
    } cases[] = {
        {"Inverted", Affine({2, 0, 10, 0, 2, 20}, 1, 0), {0.5F, 0, -5, 0, 0.5F, -10}},
        {"GivenInverse", Affine({2, 0, 10, 0, 2, 20}, 1, 1), {2, 0, 10, 0, 2, 20}},
        {"SingularBecomesIdentity", Affine({1, 2, 0, 2, 4, 0}, 0, 0), {1, 0, 0, 0, 1, 0}},
    };
    for (Case& c : cases) {
        kxVPImage src = Img(640, 480);
        kxVPImage dst = With(Img(320, 240), [](kxVPImage& i) { i.dataPhyAddr = 0x30000; });
        // Keeps the caller's structure as it was, to show that the inverse goes into the record
        // and leaves the input unchanged.
        const kxVPWarpAffineParam before = c.param;
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(kxVPWarpAffine(&handle, &dst, &src, &c.param), 0) << c.name;
        EXPECT_EQ(std::memcmp(&before, &c.param, sizeof(before)), 0) << c.name;
        const uint8_t* record = dsp_test::RecordBytes(handle);
        EXPECT_TRUE(dsp_test::SameImage(record, 0, src)) << c.name;
        EXPECT_TRUE(dsp_test::SameImage(record, 56, dst)) << c.name;
        // Exact comparison works because the expected values are exact in binary, and a negative
        // zero from the inversion still equals 0.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(dsp_test::RecordAt<float>(record, 112 + 4 * i), c.forwarded[i]) << c.name;
        // Six floats of four bytes end at 112 + 24 = 136, where the four single-byte parameters
        // start.
        EXPECT_EQ(static_cast<int8_t>(record[136]), c.param.interpolation) << c.name;
        EXPECT_EQ(record[137], 0xC3) << c.name;
        EXPECT_EQ(record[138], 0x3C) << c.name;
        EXPECT_EQ(static_cast<int8_t>(record[139]), c.param.inverseMap) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

TEST(WarpPerspective, ArgumentRulesAndRecord) {
    // The counterpart of Affine for nine coefficients, with border bytes of its own.
    auto param_of = [](std::initializer_list<float> matrix, int8_t interpolation, int8_t inverse) {
        kxVPWarpPerspectiveParam param{};
        int i = 0;
        for (float v : matrix) param.transformMatrix[i++] = v;
        param.interpolation = interpolation;
        param.borderType = 0x11;
        param.borderValue = 0x22;
        param.inverseMap = inverse;
        return param;
    };
    auto call = [](std::string name, kxVPImage d, kxVPImage s, kxVPWarpPerspectiveParam p, int32_t code) {
        return CallCase{std::move(name),
                        [=](kxQVXTaskHandle* h) mutable { return kxVPWarpPerspective(h, &d, &s, &p); }, code};
    };
    const kxVPImage src = Img(640, 480);
    const kxVPWarpPerspectiveParam scale = param_of({2, 0, 10, 0, 2, 20, 0, 0, 1}, 1, 0);
    // Unlike the affine warp, this one needs source and destination of the same size, and each
    // dimension is tested separately. A matrix of zeros has no inverse and is still accepted.
    std::vector<CallCase> cases = {
        call("SameSize", Img(640, 480), src, scale, 0),
        call("OtherWidth", Img(320, 480), src, scale, kBad),
        call("OtherHeight", Img(640, 240), src, scale, kBad),
        call("AllZero", Img(640, 480), src, param_of({0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0), 0),
        call("Interpolation2", Img(640, 480), src, param_of({1, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 1), kBad),
    };
    dsp_test::RunCases(cases, 2064);
    kxVPImage s = src;
    kxVPImage d = src;
    kxVPWarpPerspectiveParam param = param_of({2, 0, 10, 0, 2, 20, 0, 0, 1}, 1, 0);
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPWarpPerspective(&handle, &d, &s, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    // The last row 0, 0, 1 makes this the affine scaling in nine coefficients, so the first six
    // values match the affine inverse.
    const float expected[9] = {0.5F, 0, -5, 0, 0.5F, -10, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dsp_test::RecordAt<float>(record, 112 + 4 * i), expected[i]) << i;
    // Nine floats take 36 bytes, so the single-byte parameters start at 112 + 36 = 148.
    EXPECT_EQ(record[148], 1);
    EXPECT_EQ(record[149], 0x11);
    EXPECT_EQ(record[150], 0x22);
    EXPECT_EQ(record[151], 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

}  // namespace
