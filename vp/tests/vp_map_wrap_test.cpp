// Remap map wrappers: their argument rules, the parts a backend mask asks
// for, the records the GDC configuration generator is given, the DSP
// fixed-point maps, the release, and one image through a GDC core.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kx_mem_stub.h"
#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_remap.h"
#include "kx_warpbin.h"
#include "qvx/utils/configuration.h"
#include "vp/map_wrap.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::kxVPMapWrapImpl;

// The one code the tests here expect for a refused argument. It stays apart from
// KX_QVX_ERR_TASK_FAILED, which GdcRun expects when the arguments are good but the unit or the
// core fails.
constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// Two GDC cores are configured (the machine has no device nodes), and core
// 1 will not open: both before the GDC cores are opened on first use.
class Platform : public ::testing::Environment {
public:
    // Sets up the two kinds of unusable core that GdcRun needs. Core 1 lies within the configured
    // count of 2 but its opening gives -5, while core 5 lies beyond the count. Core 0 is left to
    // open normally.
    void SetUp() override {
        dsp_test::ConfigureDspCores();
        Configuration::GetInstance().SetDeviceCoreNum(GDC, 2);
        kx_vmfhl_test_gdc_init_result(1, -5);
    }
};
// Registration happens while statics are initialised, so SetUp runs before the first test.
// GoogleTest takes ownership of the object and deletes it; the pointer is kept only to have
// something to initialise.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// A map of x = column + dx, y = row + dy over shared memory.
class Map {
public:
    // A point takes 16 bytes, two doubles. The width is widened first so that the product is
    // computed in 64 bits. A 128 x 96 map takes 128 * 96 * 16 = 196608 bytes.
    Map(int32_t width, int32_t height, double dx = 0, double dy = 0)
        : buffer_(static_cast<uint64_t>(width) * height * 16) {
        // Points lie row by row with x before y. In a map 128 wide, the point at row 1, column 2
        // starts at double 2 * (128 + 2) = 260 and holds x = 2 + dx, y = 1 + dy.
        auto* points = static_cast<double*>(buffer_.data());
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t column = 0; column < width; ++column) {
                points[2 * (static_cast<int64_t>(row) * width + column)] = column + dx;
                points[2 * (static_cast<int64_t>(row) * width + column) + 1] = row + dy;
            }
        }
        // Source and map get the same size, so a test breaks one size rule by changing a single
        // field. The 3 and 4 are passed through and come back as dspArg0 and dspArg1 of the DSP
        // part.
        param_ = kxVPRemapParam{buffer_.phy(), buffer_.data(), width, height, width, height, 1, 3, 4,
                                KX_VP_IMAGE_TYPE_F64C2};
    }
    // Returned by reference so a test can change a field between two creations, as the rounding
    // test does with the interpolation.
    kxVPRemapParam& param() { return param_; }
    // This is the memory that mapVirAddr points to, so a point changed here is what a later
    // creation reads.
    double* points() { return static_cast<double*>(buffer_.data()); }

private:
    // param_ and its copies hold this buffer's addresses, so they are usable only while the Map
    // lives.
    dsp_test::SharedBuffer buffer_;
    kxVPRemapParam param_{};
};

// Takes the descriptor by value, so the valid one stays intact and a table row shows just the
// fields that make it differ.
kxVPRemapParam With(kxVPRemapParam param, const std::function<void(kxVPRemapParam&)>& change) {
    change(param);
    return param;
}

// Starts from one valid 128 x 96 descriptor and changes as little as possible per row. Several
// changes appear once for the GDC and once for the DSP: a source height of 95 or a map width of
// 120 is refused by the first and accepted by the second. With backend 0 both units are asked for,
// so the GDC's refusal of nearest interpolation refuses the whole call.
TEST(CreateMapWrap, ArgumentRules) {
    Map map(128, 96);
    const kxVPRemapParam good = map.param();
    struct Case {
        const char* name;
        kxVPRemapParam param;
        uint64_t backend;
        int32_t code;
    } cases[] = {
        {"BothUnits", good, 0, 0},
        {"GdcAny", good, KX_QVX_GDC_CORE_ANY, 0},
        {"DspAny", good, KX_QVX_DSP_CORE_ANY, 0},
        {"NoValidBit", good, 0x4000000000000000ULL, kBad},
        {"NmuOnly", good, KX_QVX_NMU_CORE_0, kBad},
        {"NoMapAddress", With(good, [](kxVPRemapParam& p) { p.mapVirAddr = nullptr; }), 0, kBad},
        {"NoMapPhysical", With(good, [](kxVPRemapParam& p) { p.mapPhyAddr = 0; }), 0, kBad},
        {"DataType0", With(good, [](kxVPRemapParam& p) { p.dataType = 0; }), 0, kBad},
        {"SrcWidth31", With(good, [](kxVPRemapParam& p) { p.srcWidth = 31; }), KX_QVX_DSP_CORE_ANY, kBad},
        {"SrcHeight2161", With(good, [](kxVPRemapParam& p) { p.srcHeight = 2161; }), KX_QVX_DSP_CORE_ANY, kBad},
        {"MapWidth4097", With(good, [](kxVPRemapParam& p) { p.mapWidth = 4097; }), KX_QVX_DSP_CORE_ANY, kBad},
        {"MapHeight15", With(good, [](kxVPRemapParam& p) { p.mapHeight = 15; }), KX_QVX_DSP_CORE_ANY, kBad},
        // The GDC takes linear interpolation only, and sizes of its own.
        {"GdcNearest", With(good, [](kxVPRemapParam& p) { p.interpolation = 0; }), 0, kBad},
        {"DspNearest", With(good, [](kxVPRemapParam& p) { p.interpolation = 0; }), KX_QVX_DSP_CORE_ANY, 0},
        {"DspInterpolation2", With(good, [](kxVPRemapParam& p) { p.interpolation = 2; }), KX_QVX_DSP_CORE_ANY,
         kBad},
        {"GdcSrcHeight95", With(good, [](kxVPRemapParam& p) { p.srcHeight = 95; }), KX_QVX_GDC_CORE_ANY, kBad},
        {"DspSrcHeight95", With(good, [](kxVPRemapParam& p) { p.srcHeight = 95; }), KX_QVX_DSP_CORE_ANY, 0},
        {"GdcSrcWidth3841",
         With(good, [](kxVPRemapParam& p) { p.srcWidth = 3841; }), KX_QVX_GDC_CORE_ANY, kBad},
        {"GdcMapWidthUnaligned", With(good, [](kxVPRemapParam& p) { p.mapWidth = 120; }), KX_QVX_GDC_CORE_ANY, kBad},
        {"DspMapWidthUnaligned", With(good, [](kxVPRemapParam& p) { p.mapWidth = 120; }), KX_QVX_DSP_CORE_ANY, 0},
        {"GdcMapWiderThanSource",
         With(good, [](kxVPRemapParam& p) { p.srcWidth = 112; }), KX_QVX_GDC_CORE_ANY, kBad},
        {"GdcMapHigherThanSource",
         With(good, [](kxVPRemapParam& p) { p.srcHeight = 96; p.mapHeight = 97; }), KX_QVX_GDC_CORE_ANY, kBad},
        {"DspMapWiderThanSource",
         With(good, [](kxVPRemapParam& p) { p.srcWidth = 112; }), KX_QVX_DSP_CORE_ANY, 0},
        // No device node: a named core is beyond the platform's.
        {"GdcCore0", good, KX_QVX_GDC_CORE_0, kBad},
        {"DspCore1", good, KX_QVX_DSP_CORE_1, kBad},
    };
    // Counted after the Map is built, so the map's own shared buffer is part of the baseline and
    // only what a wrapper adds can change the number.
    const uint64_t live = kxmem_stub_live_buffers();
    for (Case& c : cases) {
        // Starts null for each row, because a non-null handle is itself a reason for refusal, as
        // the end of this test shows.
        kxVPMapWrap_t wrap = nullptr;
        EXPECT_EQ(kxVPCreateMapWrap(&wrap, &c.param, c.backend), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(wrap, nullptr) << c.name;
        } else {
            // Stops the test here, since the release below needs a real wrapper.
            ASSERT_NE(wrap, nullptr) << c.name;
            EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0) << c.name;
        }
        // Nothing of a refused or released wrapper stays allocated.
        EXPECT_EQ(kxmem_stub_live_buffers(), live) << c.name;
        // The generator counts its own buffers, and the count must be 0 even after a successful
        // creation: its output must be given back once the binary has been taken over.
        EXPECT_EQ(kxn_warpbin_test_live_buffers(), 0) << c.name;
    }
    kxVPRemapParam param = good;
    EXPECT_EQ(kxVPCreateMapWrap(nullptr, &param, 0), kBad);
    kxVPMapWrap_t wrap = nullptr;
    EXPECT_EQ(kxVPCreateMapWrap(&wrap, nullptr, 0), kBad);
    // The address only serves as some non-null value. A handle already in use must be refused and,
    // as the next check shows, left as it was, so a caller cannot lose a wrapper by overwriting
    // it.
    kxVPMapWrap_t held = &param;
    EXPECT_EQ(kxVPCreateMapWrap(&held, &param, 0), kBad);
    EXPECT_EQ(held, &param);
}

// Backend 0 means both parts. An NMU bit beside valid ones is ignored here, while ArgumentRules
// shows that the NMU bit alone is refused.
TEST(CreateMapWrap, TheMaskChoosesTheParts) {
    Map map(128, 96);
    struct Case {
        uint64_t backend;
        bool gdc, dsp;
    } cases[] = {
        {0, true, true},
        {KX_QVX_GDC_CORE_ANY, true, false},
        {KX_QVX_DSP_CORE_ANY, false, true},
        {KX_QVX_GDC_CORE_ANY | KX_QVX_DSP_CORE_ANY | KX_QVX_NMU_CORE_0, true, true},
    };
    for (const Case& c : cases) {
        kxVPMapWrap_t wrap = nullptr;
        ASSERT_EQ(kxVPCreateMapWrap(&wrap, &map.param(), c.backend), 0) << c.backend;
        // The opaque handle is the address of the implementation object itself, so a cast is
        // enough to look inside.
        const auto* impl = static_cast<const kxVPMapWrapImpl*>(wrap);
        EXPECT_EQ(impl->srcWidth, 128);
        EXPECT_EQ(impl->mapHeight, 96);
        // A part that was not asked for is a null pointer, so code that uses a wrapper has to test
        // the pointer before reading the part.
        EXPECT_EQ(impl->gdcConfig != nullptr, c.gdc) << c.backend;
        EXPECT_EQ(impl->dspMap != nullptr, c.dsp) << c.backend;
        if (c.dsp) {
            // Both maps hold two 16-bit values per point, one for x and one for y: 4 * 128 * 96 =
            // 49152 bytes each.
            EXPECT_EQ(impl->dspMap->intMap.memSize, 4U * 128 * 96);
            EXPECT_EQ(impl->dspMap->fracMap.memSize, 4U * 128 * 96);
            EXPECT_EQ(impl->dspMap->dspArg0, 3);
            EXPECT_EQ(impl->dspMap->dspArg1, 4);
        }
        EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0);
    }
}

// Copies the bytes out instead of casting the pointer, because a byte array need not be aligned
// for V. V has to be trivially copyable, and offset + sizeof(V) must stay within the record.
template <typename V>
V At(const uint8_t* bytes, size_t offset) {
    V value;
    std::memcpy(&value, bytes + offset, sizeof(V));
    return value;
}

// Pins the byte layout handed to the generator. The width and height differ, so swapped values
// would show at their offsets.
TEST(CreateMapWrap, TheGeneratorGetsTheSizeAndMapRecords) {
    Map map(1920, 1080);
    kxVPMapWrap_t wrap = nullptr;
    ASSERT_EQ(kxVPCreateMapWrap(&wrap, &map.param(), KX_QVX_GDC_CORE_ANY), 0);
    uint8_t size_record[KX_WARPBIN_SIZE_RECORD_LEN];
    uint8_t map_record[KX_WARPBIN_MAP_RECORD_LEN];
    int32_t mode = 0;
    // Fetches copies of the records from the latest generation, so no other wrapper may be created
    // between the call above and this one.
    ASSERT_EQ(kxn_warpbin_test_last_records(size_record, map_record, &mode), 0);
    EXPECT_EQ(mode, 1);
    const int32_t sizes[5] = {4, 1920, 1080, 1920, 1080};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(At<int32_t>(size_record, 4 * i), sizes[i]) << i;
    // The five sizes fill bytes 0 to 19; the rest of the record has to be cleared, not left with
    // stack contents.
    for (int i = 20; i < 40; ++i) EXPECT_EQ(size_record[i], 0) << i;
    EXPECT_EQ(At<int32_t>(map_record, 8), 1920);
    EXPECT_EQ(At<int32_t>(map_record, 12), 1080);
    EXPECT_EQ(At<int32_t>(map_record, 16), 4);
    // Compared for exact equality, so the quotient has to be computed in double; a float on the
    // way would give a different value.
    EXPECT_EQ(At<double>(map_record, 48), 1080.0 / 1077.0);
    EXPECT_EQ(map_record[264], 1);
    EXPECT_EQ(At<uint16_t>(map_record, 266), 50);
    EXPECT_EQ(At<uint16_t>(map_record, 268), 50);
    // The last valid column and row: 1920 - 1 and 1080 - 1.
    EXPECT_EQ(At<int32_t>(map_record, 272), 1919);
    EXPECT_EQ(At<int32_t>(map_record, 276), 1079);
    // The centre between the first and last pixel: (1920 - 1) / 2 = 959.5, and 539.5 for the rows.
    // Integer division would lose the half.
    EXPECT_EQ(At<double>(map_record, 280), 959.5);
    EXPECT_EQ(At<double>(map_record, 288), 539.5);
    // The generator gets the caller's own map address rather than a copy of the points.
    EXPECT_EQ(At<const void*>(map_record, 296), map.param().mapVirAddr);
    // The wrapper's binary holds the generator's bytes.
    const auto* impl = static_cast<const kxVPMapWrapImpl*>(wrap);
    ASSERT_NE(impl->gdcConfig, nullptr);
    ASSERT_EQ(impl->gdcConfig->memSize, static_cast<uint64_t>(KX_WARPBIN_BINARY_LEN));
    const auto* binary = static_cast<const uint8_t*>(impl->gdcConfig->virAddr);
    EXPECT_EQ(std::memcmp(binary, "KXGDCCFG", 8), 0);
    // After the 8-byte signature the size record starts at byte 8 and the map record at byte 48.
    // The map record is compared up to its byte 296, where the pointer checked above begins.
    EXPECT_EQ(std::memcmp(binary + 8, size_record, sizeof(size_record)), 0);
    EXPECT_EQ(std::memcmp(binary + 48, map_record, 296), 0);
    EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0);
}

TEST(CreateMapWrap, AGenerationFailureLeavesNothingBehind) {
    Map map(128, 96);
    // Taken once and compared at the end, so it covers both failures below.
    const uint64_t live = kxmem_stub_live_buffers();
    // The failure is global state of the generator and lasts until it is set back to 0. It has to
    // be cleared before the next call, or later tests would fail too. The code -42 must reach the
    // caller unchanged.
    kxn_warpbin_test_fail(-42);
    kxVPMapWrap_t wrap = nullptr;
    EXPECT_EQ(kxVPCreateMapWrap(&wrap, &map.param(), 0), -42);
    kxn_warpbin_test_fail(0);
    EXPECT_EQ(wrap, nullptr);
    // The DSP maps' allocation fails on the second map.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    // Only the DSP part is asked for, so the failure comes from its maps. wrap can be reused
    // because the refused call above left it null. The exact code is left open here.
    EXPECT_NE(kxVPCreateMapWrap(&wrap, &map.param(), KX_QVX_DSP_CORE_ANY), 0);
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    EXPECT_EQ(wrap, nullptr);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    EXPECT_EQ(kxn_warpbin_test_live_buffers(), 0);
}

TEST(DspMaps, CoordinatesBecomeFixedPointValuesRoundedToNearestEven) {
    struct LinearCase {
        double c;
        uint16_t integer, fraction;
    } linear[] = {{1.5, 1, 16384}, {-0.2, 0, 0}, {0.0, 0, 0}, {2.03125, 2, 1024}, {100.0, 100, 0},
                  // 0.5 / 32 and 1.5 / 32: the halves go to the even sixteenth.
                  {0.015625, 0, 0}, {0.046875, 0, 2048}};
    // The expected fractions count 1024 per 1/32 of a pixel. 2.03125 has 1/32 left over and gives
    // 1024; 1.5 has 16/32 and gives 16384. 0.046875 is 1.5/32, which rounds to 2 and gives 2048.
    // The negative -0.2 becomes 0 in both parts.
    for (const LinearCase& c : linear) {
        const vp::FixedPoint value = vp::LinearMapValue(c.c);
        EXPECT_EQ(value.integer, c.integer) << c.c;
        EXPECT_EQ(value.fraction, c.fraction) << c.c;
    }
    struct NearestCase {
        double c;
        uint16_t value;
    } nearest[] = {{2.5, 2}, {3.5, 4}, {-3.7, 0xFFFC}, {0.49, 0}, {70000.0, 70000 & 0xFFFF}};
    // Ties go to the even neighbour, and the low 16 bits are kept without clamping. -3.7 rounds to
    // -4, stored as 0xFFFC, and 70000 becomes 70000 - 65536 = 4464.
    for (const NearestCase& c : nearest) EXPECT_EQ(vp::NearestMapValue(c.c), c.value) << c.c;
}

// Converts one map twice, linear and nearest, while the caller rounds upward. Results must be
// those of rounding to nearest even, and the caller's mode must be back afterwards. Rounding
// upward would turn 2.5 into 3 and -3.7 into -3, so a conversion that used the caller's mode would
// be seen.
TEST(DspMaps, TheWrapperHoldsTheConvertedMapsAndKeepsTheCallersRoundingMode) {
    Map map(32, 16);
    map.points()[0] = 1.5;    // x of the first point
    map.points()[1] = -0.2;   // its y
    map.points()[2] = 2.5;    // x of the second point
    map.points()[3] = -3.7;   // its y
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    kxVPMapWrap_t linear = nullptr;
    // Codes and modes are stored now and checked later. A failing ASSERT returns from the test at
    // once and would leave upward rounding set for the tests that follow.
    const int32_t linear_rc = kxVPCreateMapWrap(&linear, &map.param(), KX_QVX_DSP_CORE_ANY);
    const int linear_mode = std::fegetround();
    // Changes the descriptor the first wrapper was made from. The check of maps->interpolation
    // further down then shows that the wrapper kept its own value.
    map.param().interpolation = KX_VP_INTER_NEAREST;
    kxVPMapWrap_t nearest = nullptr;
    const int32_t nearest_rc = kxVPCreateMapWrap(&nearest, &map.param(), KX_QVX_DSP_CORE_ANY);
    const int nearest_mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(linear_rc, 0);
    ASSERT_EQ(nearest_rc, 0);
    // The conversion does not leave its own mode behind.
    EXPECT_EQ(linear_mode, FE_UPWARD);
    EXPECT_EQ(nearest_mode, FE_UPWARD);
    const auto* maps = static_cast<const kxVPMapWrapImpl*>(linear)->dspMap;
    const auto* integers = static_cast<const uint16_t*>(maps->intMap.virAddr);
    const auto* fractions = static_cast<const uint16_t*>(maps->fracMap.virAddr);
    // Per point x comes before y. 1.5 gives 1 and 16384, 2.5 gives 2 and 16384, and both negative
    // y values become 0. The third point was not changed and stays at column 2, row 0.
    const uint16_t expected_int[6] = {1, 0, 2, 0, 2, 0};  // last pair: x 2, y 0 of the third point
    const uint16_t expected_frac[6] = {16384, 0, 16384, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(integers[i], expected_int[i]) << i;
        EXPECT_EQ(fractions[i], expected_frac[i]) << i;
    }
    EXPECT_EQ(maps->interpolation, KX_VP_INTER_LINEAR);
    const auto* nearest_maps = static_cast<const kxVPMapWrapImpl*>(nearest)->dspMap;
    const auto* nearest_int = static_cast<const uint16_t*>(nearest_maps->intMap.virAddr);
    // The same two points without fractions: 1.5 and 2.5 both go to 2, -0.2 to 0 and -3.7 to -4,
    // read here as the unsigned 0xFFFC.
    const uint16_t expected_nearest[4] = {2, 0, 2, 0xFFFC};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nearest_int[i], expected_nearest[i]) << i;
    EXPECT_EQ(kxVPReleaseMapWrap(linear), 0);
    EXPECT_EQ(kxVPReleaseMapWrap(nearest), 0);
}

TEST(ReleaseMapWrap, OnlyALiveWrapperIsReleased) {
    Map map(128, 96);
    const uint64_t live = kxmem_stub_live_buffers();
    kxVPMapWrap_t wrap = nullptr;
    ASSERT_EQ(kxVPCreateMapWrap(&wrap, &map.param(), 0), 0);
    // The binary and both DSP maps.
    EXPECT_EQ(kxmem_stub_live_buffers(), live + 3);
    EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    // The pointer is stale now. A second release has to be answered with a code, not by freeing
    // again.
    EXPECT_EQ(kxVPReleaseMapWrap(wrap), kBad);
    EXPECT_EQ(kxVPReleaseMapWrap(nullptr), kBad);
    // A non-null address that was not created as a wrapper. Release has to tell it apart without
    // treating the int as one.
    int not_a_wrapper = 0;
    EXPECT_EQ(kxVPReleaseMapWrap(&not_a_wrapper), kBad);
}

// ---- one image through a GDC core ----

kxVPImage Nv12(dsp_test::SharedBuffer& y, dsp_test::SharedBuffer& uv, int32_t width, int32_t height,
               uint8_t format = KX_VP_IMAGE_FORMAT_NV12) {
    // The chroma plane has the same stride as the luma plane and, in these tests, half its rows.
    // The addresses are borrowed, so both buffers must outlive the image.
    kxVPImage image{};
    image.imageFormat = format;
    image.width = width;
    image.height = height;
    image.stride = width;
    image.dataVirAddr = y.data();
    image.dataPhyAddr = y.phy();
    image.uvVirAddr = uv.data();
    image.uvPhyAddr = uv.phy();
    image.uvStride = width;
    return image;
}

TEST(GdcRun, TheUnitGetsTheDescriptorAndMarksTheDestination) {
    Map map(128, 96);
    kxVPMapWrap_t wrap = nullptr;
    ASSERT_EQ(kxVPCreateMapWrap(&wrap, &map.param(), KX_QVX_GDC_CORE_ANY), 0);
    // Borrowed from the wrapper, which therefore is released only at the end of the test.
    const kxQVXSysMem* config = static_cast<const kxVPMapWrapImpl*>(wrap)->gdcConfig;
    // Source Y and UV, then destination Y and UV: 128 * 96 = 12288 bytes for a Y plane and 128 *
    // 48 = 6144 for a UV plane.
    dsp_test::SharedBuffer buffers[4] = {dsp_test::SharedBuffer(128 * 96), dsp_test::SharedBuffer(128 * 48),
                                        dsp_test::SharedBuffer(128 * 96), dsp_test::SharedBuffer(128 * 48)};
    const kxVPImage src = Nv12(buffers[0], buffers[1], 128, 96);
    kxVPImage dst = Nv12(buffers[2], buffers[3], 128, 96);
    ASSERT_EQ(vp::RunGdcRemap(&dst, &src, config, 0), 0);
    int64_t handle = 0;
    uint8_t descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN];
    ASSERT_EQ(kx_vmfhl_test_gdc_last_process(&handle, descriptor), 0);
    // Core 0 is expected to arrive under handle 1, so the unit's handle is not the core number.
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(At<const void*>(descriptor, 0), config->virAddr);
    EXPECT_EQ(At<uint32_t>(descriptor, 8), static_cast<uint32_t>(config->memSize));
    const int32_t sizes[6] = {128, 96, 128, 128, 96, 128};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(At<int32_t>(descriptor, 12 + 4 * i), sizes[i]) << i;
    // Bytes 36 and 44 are both 0 for NV12. The table below expects 1 at byte 36 for formats 10 and
    // 11, and 1 or 2 at byte 44 to tell those two apart.
    EXPECT_EQ(descriptor[36], 0);
    EXPECT_EQ(At<uint32_t>(descriptor, 40), 2U);
    EXPECT_EQ(descriptor[44], 0);
    // The unit's mark in the first byte of both planes shows that it received the destination's
    // two addresses.
    EXPECT_EQ(*static_cast<uint8_t*>(dst.dataVirAddr), KX_VMFHL_DST_MARK);
    EXPECT_EQ(*static_cast<uint8_t*>(dst.uvVirAddr), KX_VMFHL_DST_MARK);

    struct Case {
        const char* name;
        uint8_t src_format, dst_format;
        int32_t core;
        int32_t unit_code;
        // What RunGdcRemap must return, as opposed to unit_code, which the unit is told to return.
        // A unit failure of -8011 is not passed on but reported as KX_QVX_ERR_TASK_FAILED.
        int32_t code;
        bool unit_called;
    } cases[] = {
        {"Y10", 10, 10, 0, 0, 0, true},
        {"Y12", 11, 11, 0, 0, 0, true},
        {"YSource", 0, 0, 0, 0, kBad, false},
        {"FormatsDiffer", 1, 10, 0, 0, kBad, false},
        {"UnitFails", 1, 1, 0, -8011, KX_QVX_ERR_TASK_FAILED, true},
        // A core that did not open, or that is not configured, never
        // reaches the unit.
        {"CoreNotOpened", 1, 1, 1, 0, KX_QVX_ERR_TASK_FAILED, false},
        {"CoreBeyondConfiguration", 1, 1, 5, 0, KX_QVX_ERR_TASK_FAILED, false},
    };
    for (const Case& c : cases) {
        const kxVPImage s = Nv12(buffers[0], buffers[1], 128, 96, c.src_format);
        kxVPImage d = Nv12(buffers[2], buffers[3], 128, 96, c.dst_format);
        // Set for each row, also with 0, so that the failure of one row does not carry over to the
        // next.
        kx_vmfhl_test_gdc_fail_process(c.unit_code);
        // The count keeps growing over the program's run, so the row compares the difference. This
        // is what separates a refusal before the unit from a failure inside it.
        const int32_t calls = kx_vmfhl_test_gdc_process_calls();
        EXPECT_EQ(vp::RunGdcRemap(&d, &s, config, c.core), c.code) << c.name;
        EXPECT_EQ(kx_vmfhl_test_gdc_process_calls(), calls + (c.unit_called ? 1 : 0)) << c.name;
        if (c.code == 0) {
            // Read only for accepted rows, since after a call that did not reach the unit the last
            // descriptor belongs to an earlier one.
            ASSERT_EQ(kx_vmfhl_test_gdc_last_process(nullptr, descriptor), 0);
            EXPECT_EQ(descriptor[36], 1) << c.name;
            EXPECT_EQ(descriptor[44], c.src_format == 10 ? 1 : 2) << c.name;
        }
    }
    kx_vmfhl_test_gdc_fail_process(0);
    // Images and core are good here, so the missing configuration alone leads to the argument
    // code.
    EXPECT_EQ(vp::RunGdcRemap(&dst, &src, nullptr, 0), kBad);
    EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0);
}

}  // namespace
