// The DSP op object model and the mapping of the buffers its record names,
// on the DSP driver stand-in, without remote calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Mappings;
using dsp_test::TestImage;

// GoogleTest runs SetUp once before the first test, so the cores are configured before an op tries
// to map its record.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment and deletes it, so no test code may do so.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Mappings on both cores, which every map with core -1 touches alike.
uint32_t Mapped() { return Mappings(0); }

// ---- plane sizes ----

struct PlaneCase {
    const char* name;
    uint8_t format;
    uint8_t type;
    // Width and height count pixels, the two strides count bytes.
    int32_t width, height, stride, uv_stride;
    int64_t first, second;  // second: -1 when the format has none
};

// A plane takes (rows - 1) * stride plus the bytes of its last row, so 100 by 10 with stride 128
// gives 100 + 9 * 128 = 1252. The NV12 second plane rounds up: 101 by 11 has 6 rows of 102 bytes,
// hence 102 + 5 * 128. Format 8 takes stride * height * 3 / 2, and 5 * 3 * 3 / 2 truncates to 22.
// Nv12Past4GiB needs 131072 * 32768 + 64 bytes, which would wrap to 64 in 32 bits.
TEST(ImagePlanes, SizesFollowFormatAndType) {
    const PlaneCase cases[] = {
        {"Y", 0, 0, 100, 10, 128, 0, 100 + 9 * 128, -1},
        {"Nv12", 1, 0, 100, 10, 128, 128, 1252, 100 + 4 * 128},
        {"Nv12Odd", 1, 0, 101, 11, 128, 128, 101 + 10 * 128, 102 + 5 * 128},
        {"Nv12Small", 1, 0, 6, 4, 8, 8, 30, 14},
        {"Format8", 8, 0, 0, 10, 100, 0, 1500, -1},
        {"Format8Truncates", 8, 0, 0, 3, 5, 0, 22, -1},
        {"Format2", 2, 0, 0, 10, 100, 0, 3000, -1},
        {"Format4", 4, 0, 0, 10, 100, 0, 3000, -1},
        {"TypeBeyondTable", 0, 12, 50, 10, 64, 0, 9 * 64, -1},
        {"SixteenBytes", 0, 9, 4, 2, 64, 0, 4 * 16 + 64, -1},
        // No size: negative extents or strides, or more than a DSP record's
        // 32-bit size field holds (the second two wrapped to small sizes).
        {"Nv12Past4GiB", 1, 0, 64, 131073, 32768, 32768, -1, -1},
        {"YPast2GiB", 0, 0, 64, 65537, 32768, 0, -1, -1},
        {"Format8Past4GiB", 8, 0, 0, 65536, 65536, 0, -1, -1},
        {"Format2Past2GiB", 2, 0, 0, 32768, 32768, 0, -1, -1},
        {"SecondPlanePast2GiB", 1, 0, 64, 6, 64, 1 << 30, 384, -1},
        {"NegativeWidth", 1, 0, -64, 16, 64, 64, -1, -1},
        {"NegativeHeight", 0, 0, 64, -16, 64, 0, -1, -1},
        {"NegativeStride", 0, 0, 64, 16, -64, 0, -1, -1},
        {"NegativeUvStride", 1, 0, 64, 16, 64, -64, 1024, -1},
        {"NoRows", 0, 0, 64, 0, 64, 0, -1, -1},
    };
    for (const PlaneCase& c : cases) {
        kxVPImage image{};
        image.imageFormat = c.format;
        image.imageType = c.type;
        image.width = c.width;
        image.height = c.height;
        image.stride = c.stride;
        image.uvStride = c.uv_stride;
        EXPECT_EQ(ImageFirstPlaneSize(image), c.first) << c.name;
        // The second plane is queried only where a size is expected or the format is NV12. For
        // NV12, an expected -1 is a refusal to be verified, not an absent plane.
        if (c.second >= 0 || c.format == KX_VP_IMAGE_FORMAT_NV12) {
            EXPECT_EQ(ImageSecondPlaneSize(image), c.second) << c.name;
        }
    }
}

// The size is the element size times the first numDimensionSize dimensions, so a count of 2
// ignores the 9. With imFormat 0 both parts share one plane and the element doubles: F32 takes 8 *
// 1024 bytes. A count of 0 still means one element, 4 bytes for S16. The F32 case with (1 << 29) +
// 1024 elements needs 4 GiB + 8192 bytes, which would wrap to 8192 in 32 bits.
TEST(ImagePlanes, ComplexDataSizeCountsElementsOfUpToThreeDimensions) {
    struct Case {
        int32_t data_type, im_format, dims[3], count;
        int64_t size;
    } cases[] = {
        {KX_HPL_DATA_TYPE_S16, 1, {256, 4, 9}, 2, 2 * 256 * 4},
        {KX_HPL_DATA_TYPE_F32, 0, {256, 4, 9}, 2, 8 * 1024},
        {KX_HPL_DATA_TYPE_S32, 1, {8, 2, 3}, 3, 4 * 48},
        {KX_HPL_DATA_TYPE_S16, 0, {8, 2, 3}, 0, 4},
        {KX_HPL_DATA_TYPE_F32, 0, {(1 << 29) + 1024, 0, 0}, 1, -1},
        {KX_HPL_DATA_TYPE_S32, 1, {-16, 0, 0}, 1, -1},
        {KX_HPL_DATA_TYPE_S16, 1, {1 << 15, 1 << 15, 2}, 3, -1},
    };
    for (const Case& c : cases) {
        kxHPLImaginaryData data{};
        data.dataType = c.data_type;
        data.imFormat = c.im_format;
        std::memcpy(data.dimensionSize, c.dims, sizeof(c.dims));
        data.numDimensionSize = c.count;
        EXPECT_EQ(ImaginaryDataSize(data), c.size) << c.data_type << " " << c.im_format;
    }
}

// ---- the plane mappers ----

TEST(ImageMapper, MapsThePlanesOfItsFormatAndWritesTheDspAddressWord) {
    struct Case {
        uint8_t format;
        uint32_t planes;
    } cases[] = {{KX_VP_IMAGE_FORMAT_Y, 1}, {KX_VP_IMAGE_FORMAT_NV12, 2}, {10, 1}, {11, 1}};
    for (const Case& c : cases) {
        // The owner has both planes whatever the case says; only the format in the copied record
        // changes. The number of mappings therefore shows what the mapper makes of the format.
        TestImage owner(64, 16, KX_VP_IMAGE_FORMAT_NV12);
        kxVPImage image = owner.image();
        image.imageFormat = c.format;
        // Kept because mapping overwrites the field in the record.
        const uint64_t caller_phy = image.dataPhyAddr;
        const uint32_t before = Mapped();
        ASSERT_EQ(IMageMemMap(image, -1), 0);
        EXPECT_EQ(Mapped(), before + c.planes) << int(c.format);
        EXPECT_EQ(Mappings(1), Mappings(0));
        // Both cores' halves carry an address, and not the caller's.
        EXPECT_NE(image.dataPhyAddr, caller_phy);
        // The word packs two 32-bit DSP addresses, one in each half, so both halves must be
        // non-zero after a map with core -1.
        EXPECT_NE(image.dataPhyAddr & 0xffffffffULL, 0U);
        EXPECT_NE(image.dataPhyAddr >> 32, 0U);
        ASSERT_EQ(IMageMemUnmap(image, -1), 0);
        EXPECT_EQ(Mapped(), before);
    }
}

TEST(ImageMapper, AnImageWithoutAPlaneSizeIsNotMapped) {
    TestImage owner(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    // Both cases have a valid first plane and an impossible second one: a negative stride, or 3
    // chroma rows with 2 * 2^30 + 64 bytes, past 2 GiB.
    for (int32_t uv_stride : {-64, 1 << 30}) {
        kxVPImage image = owner.image();
        image.height = uv_stride < 0 ? 16 : 6;
        image.uvStride = uv_stride;
        const uint32_t before = Mapped();
        const uint32_t calls = kx_vdsp_test_map_calls();
        EXPECT_EQ(IMageMemMap(image, -1), KX_QVX_ERR_DSP_MEM_MAP) << uv_stride;
        EXPECT_EQ(Mapped(), before) << uv_stride;
        // An unchanged call count proves more than a restored mapping count: the sizes are judged
        // before the first plane is mapped, so nothing had to be undone.
        EXPECT_EQ(kx_vdsp_test_map_calls(), calls) << "nothing reached the driver";
    }
}

// The driver's windows lie in a core's 32-bit address space: a size that
// cannot be rounded up to a window, or does not fit, is refused.
TEST(DriverStandIn, SizesThatCannotBeRoundedOrPlacedAreRefused) {
    TestImage owner(64, 16);
    const uint64_t host = reinterpret_cast<uint64_t>(owner.image().dataVirAddr);
    // The first two sizes wrap to 0 when rounded up to 4096: 2^64 - 4095 plus 4095 is 2^64. The
    // last two round without trouble but find no room in a 32-bit address space.
    for (uint64_t size : {~uint64_t{0}, ~uint64_t{0} - 4094, uint64_t{1} << 32, (uint64_t{1} << 32) - 4096}) {
        uint64_t dsp = 0;
        EXPECT_NE(kx_vdsp_mmu_map(0, host, size, &dsp), 0) << size;
        // A mapping size of 0 means that the driver keeps no entry for the address.
        EXPECT_EQ(kx_vdsp_test_mapping_size(0, host), 0U) << size;
    }
}

TEST(ImageMapper, AFailedSecondPlaneLeavesTheFirstOneUnmapped) {
    TestImage owner(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    kxVPImage image = owner.image();
    // The first plane stays valid, so it can be mapped before the second fails and must then be
    // rolled back on both cores.
    image.uvVirAddr = nullptr;
    const uint32_t before = Mapped();
    EXPECT_EQ(IMageMemMap(image, -1), KX_QVX_ERR_DSP_MEM_MAP);
    EXPECT_EQ(Mapped(), before);
    EXPECT_EQ(Mappings(1), before);
}

TEST(ImageMapper, AFailedFirstPlaneUnmapStillUnmapsTheSecond) {
    TestImage owner(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    kxVPImage image = owner.image();
    const uint32_t before = Mapped();
    ASSERT_EQ(IMageMemMap(image, -1), 0);
    // Takes the first plane away behind the mapper's back, so that its own unmap of that plane
    // fails.
    ASSERT_EQ(DSPUnmap(image.dataVirAddr, -1), 0);
    // The error is reported, yet the count below is back at its start, so the second plane was
    // unmapped all the same.
    EXPECT_EQ(IMageMemUnmap(image, -1), KX_QVX_ERR_DSP_MEM_UNMAP);
    EXPECT_EQ(Mapped(), before);
}

TEST(ComplexMapper, MapsTheImaginaryPlaneOnlyWhenPlanarAndUndoesAHalfMap) {
    dsp_test::SharedBuffer real(4096), imaginary(4096);
    kxHPLImaginaryData data{};
    data.realDataVirAddr = real.data();
    data.imDataVirAddr = imaginary.data();
    data.dataType = KX_HPL_DATA_TYPE_S16;
    data.dimensionSize[0] = 256;
    data.numDimensionSize = 1;
    const uint32_t before = Mapped();
    // Format 0 keeps both parts in the real plane and maps one buffer; format 1 is planar and maps
    // two.
    for (int32_t format : {0, 1}) {
        data.imFormat = format;
        ASSERT_EQ(ImaginaryDataMemMap(data, -1), 0);
        EXPECT_EQ(Mapped(), before + (format == 1 ? 2U : 1U));
        EXPECT_EQ(ImaginaryDataMemUnmap(data, -1), 0);
        EXPECT_EQ(Mapped(), before);
    }
    data.imFormat = 1;
    // The real plane is still mappable, so this failure comes with one buffer possibly mapped,
    // which must not remain.
    data.imDataVirAddr = nullptr;
    EXPECT_EQ(ImaginaryDataMemMap(data, -1), KX_QVX_ERR_DSP_MEM_MAP);
    EXPECT_EQ(Mapped(), before);
}

// ---- the buffer walks of the op types ----

// An op whose record holds images over buffers of its own.
template <typename Op>
struct Filled {
    // The record holds bare addresses, so images and buffers must outlive the mapping. Members are
    // destroyed in reverse order, which puts the op last; tests therefore unmap or destroy the op
    // while its buffers still exist.
    std::unique_ptr<Op> op = std::make_unique<Op>();
    std::vector<std::unique_ptr<TestImage>> images;
    std::vector<std::unique_ptr<dsp_test::SharedBuffer>> buffers;

    kxVPImage Image(int32_t width = 64, int32_t height = 16, uint8_t format = KX_VP_IMAGE_FORMAT_Y) {
        images.push_back(std::make_unique<TestImage>(width, height, format));
        return images.back()->image();
    }
    kxVPArray Array(uint32_t size) {
        buffers.push_back(std::make_unique<dsp_test::SharedBuffer>(size));
        // The last field stays 0, so a mapping must go by the capacity given before it.
        return kxVPArray{buffers.back()->phy(), buffers.back()->data(), size, 0};
    }
    typename Op::SpecType& spec() { return *op->spec(); }
};

// Fills a record of each walk; the number of buffers it maps.
uint32_t Fill(Filled<VPResizeDspOp>& f) {
    // The NV12 source has two planes and the destination one, which makes 3.
    f.spec().src = f.Image(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    f.spec().dst = f.Image();
    return 3;
}
uint32_t Fill(Filled<VPCvtColorDspOp>& f) {
    f.spec().src = f.Image();
    f.spec().dst = f.Image();
    return 2;
}
uint32_t Fill(Filled<VPErodeDspOp>& f) {
    f.spec().src = f.Image();
    f.spec().dst = f.Image();
    f.spec().kernel = f.Image(3, 3);
    return 3;
}
uint32_t Fill(Filled<VPSepFilter2DDspOp>& f) {
    f.spec().src = f.Image();
    f.spec().dst = f.Image();
    f.spec().krn_x_img = f.Image(5, 1);
    f.spec().krn_y_img = f.Image(1, 5);
    return 4;
}
uint32_t Fill(Filled<VPRemapDspOp>& f) {
    f.spec().src = f.Image();
    f.spec().dst = f.Image();
    // Two planes here, plus one each for src, dst and map2, make 5.
    f.spec().map1 = f.Image(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    f.spec().map2 = f.Image();
    return 5;
}
uint32_t Fill(Filled<VPPyrDownDspOp>& f) {
    f.spec().src = f.Image();
    // Three filled layers and the source make 4; levels must match the number filled, as the walk
    // follows it.
    for (int i = 0; i < 3; ++i) f.spec().dst[i] = f.Image(32, 8);
    f.spec().levels = 3;
    return 4;
}
uint32_t Fill(Filled<VPLKOFDspOp>& f) {
    // Two levels of a previous and a current image make 4 buffers, and the three point arrays
    // bring the total to 7.
    f.spec().levels = 2;
    for (int i = 0; i < 2; ++i) {
        f.spec().prevPym[i] = f.Image();
        f.spec().currPym[i] = f.Image();
    }
    f.spec().prevPoints = f.Array(256);
    f.spec().currPoints = f.Array(256);
    f.spec().currPointsStatus = f.Array(64);
    return 7;
}
uint32_t Fill(Filled<HPLFFT1DDspOp>& f) {
    for (kxHPLImaginaryData* data : {&f.spec().src, &f.spec().dst}) {
        f.buffers.push_back(std::make_unique<dsp_test::SharedBuffer>(1024));
        *data = kxHPLImaginaryData{};
        data->realDataVirAddr = f.buffers.back()->data();
        data->dimensionSize[0] = 64;
        data->numDimensionSize = 1;
    }
    return 2;
}

// Compares the mapping count with the number Fill reports, on both cores, and follows mapped_
// through a full map and unmap. The baseline is taken after Fill, so the op's own record is
// already in it.
template <typename Op>
void ExpectMapsAndUnmapsEveryBuffer(const char* name) {
    Filled<Op> f;
    const uint32_t buffers = Fill(f);
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0) << name;
    EXPECT_TRUE(f.op->mapped_) << name;
    EXPECT_EQ(Mapped(), before + buffers) << name;
    EXPECT_EQ(Mappings(1), Mapped()) << name;
    f.op->OpSpecUnmap();
    EXPECT_FALSE(f.op->mapped_) << name;
    EXPECT_EQ(Mapped(), before) << name;
}

TEST(OpSpecMap, EveryWalkMapsAndUnmapsAllBuffersOfItsRecord) {
    ExpectMapsAndUnmapsEveryBuffer<VPResizeDspOp>("resize");
    ExpectMapsAndUnmapsEveryBuffer<VPCvtColorDspOp>("cvtcolor");
    ExpectMapsAndUnmapsEveryBuffer<VPErodeDspOp>("erode");
    ExpectMapsAndUnmapsEveryBuffer<VPSepFilter2DDspOp>("sepfilter");
    ExpectMapsAndUnmapsEveryBuffer<VPRemapDspOp>("remap");
    ExpectMapsAndUnmapsEveryBuffer<VPPyrDownDspOp>("pyrdown");
    ExpectMapsAndUnmapsEveryBuffer<VPLKOFDspOp>("lkof");
    ExpectMapsAndUnmapsEveryBuffer<HPLFFT1DDspOp>("fft");
}

TEST(OpSpecMap, AWalkThatFailsPartWayLeavesNothingMapped) {
    struct Case {
        const char* name;
        // Each spoiler breaks a different buffer of the five, so the walk stops at different
        // depths, once between the two planes of one image.
        std::function<void(Filled<VPRemapDspOp>&)> spoil;
    } cases[] = {
        {"dst", [](Filled<VPRemapDspOp>& f) { f.spec().dst.dataVirAddr = nullptr; }},
        {"map1 second plane", [](Filled<VPRemapDspOp>& f) { f.spec().map1.uvVirAddr = nullptr; }},
        {"map2", [](Filled<VPRemapDspOp>& f) { f.spec().map2.dataVirAddr = nullptr; }},
    };
    for (const Case& c : cases) {
        Filled<VPRemapDspOp> f;
        Fill(f);
        c.spoil(f);
        const uint32_t before = Mapped();
        EXPECT_EQ(f.op->OpSpecMap(), KX_QVX_ERR_DSP_MEM_MAP) << c.name;
        EXPECT_FALSE(f.op->mapped_) << c.name;
        EXPECT_EQ(Mapped(), before) << c.name;
        EXPECT_EQ(Mappings(1), before) << c.name;
        // mapped_ is false after the failed walk, so this call must do nothing; otherwise buffers
        // would be unmapped that were never mapped.
        f.op->OpSpecUnmap();
        EXPECT_EQ(Mapped(), before) << c.name;
    }
}

TEST(OpSpecMap, AnUnmapThatFailsGoesOnWithTheOtherBuffersAndClearsTheFlag) {
    Filled<VPRemapDspOp> f;
    Fill(f);
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    // One of the five buffers is gone before the op unmaps. The count can return to its start only
    // if the walk carries on with the other four.
    ASSERT_EQ(DSPUnmap(f.spec().src.dataVirAddr, -1), 0);
    f.op->OpSpecUnmap();
    EXPECT_FALSE(f.op->mapped_);
    EXPECT_EQ(Mapped(), before);
    // A second call finds nothing to do.
    f.op->OpSpecUnmap();
    EXPECT_EQ(Mapped(), before);
}

TEST(OpSpecMap, PyramidLevelsAtOrBelowZeroMapTheSourceOnly) {
    // levels is a signed byte in this record, so a negative count can occur and must act like 0.
    for (int8_t levels : {0, -1}) {
        Filled<VPPyrDownDspOp> f;
        Fill(f);
        f.spec().levels = levels;
        const uint32_t before = Mapped();
        ASSERT_EQ(f.op->OpSpecMap(), 0);
        EXPECT_EQ(Mapped(), before + 1) << int(levels);
        f.op->OpSpecUnmap();
    }
}

TEST(OpSpecMap, ALevelCountBeyondTheRecordStopsAtItsFiveLayers) {
    Filled<VPPyrDownDspOp> f;
    f.spec().src = f.Image();
    for (int i = 0; i < kMaxPyramidLevels; ++i) f.spec().dst[i] = f.Image(32, 8);
    // The record has room for five layers. A walk that trusted the 100 would read past them; the
    // expected growth is 1 + 5 = 6 mappings.
    f.spec().levels = 100;
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    EXPECT_EQ(Mapped(), before + 1 + kMaxPyramidLevels);
    f.op->OpSpecUnmap();
    EXPECT_EQ(Mapped(), before);
}

TEST(OpSpecMap, OpticalFlowWithoutLevelsMapsItsThreeArrays) {
    Filled<VPLKOFDspOp> f;
    Fill(f);
    // The images filled for two levels stay in the record but no longer count, so 3 of the 7
    // buffers remain.
    f.spec().levels = 0;
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    EXPECT_EQ(Mapped(), before + 3);
    // Arrays are mapped with their capacity and get the DSP address word.
    EXPECT_NE(f.spec().prevPoints.phyAddr, f.buffers[0]->phy());
    f.op->OpSpecUnmap();
    EXPECT_EQ(Mapped(), before);
}

TEST(OpSpecMap, CannyFreesItsMiddleBufferWhenUnmapped) {
    Filled<VPCannyDspOp> f;
    f.spec().src = f.Image();
    f.spec().dst = f.Image();
    // The middle buffer is the op's own, allocated outside the fixture.
    kxQVXSysMem middle{};
    // Allocated directly because OpSpecUnmap frees this buffer; one owned by the fixture would be
    // freed twice.
    ASSERT_EQ(kxQVXMalloc(&middle, 64 * 16, 0), 0);
    // Borrows the geometry of dst, 64 by 16 at one byte per pixel, which matches the 64 * 16 bytes
    // allocated; only the addresses are replaced.
    f.spec().dst_mid = f.spec().dst;
    f.spec().dst_mid.dataVirAddr = middle.virAddr;
    f.spec().dst_mid.dataPhyAddr = middle.phyAddr;
    // Taken after the allocation, so the expected live - 1 stands for the middle buffer.
    const uint64_t live = kxmem_stub_live_buffers();
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    EXPECT_EQ(Mapped(), before + 3);
    f.op->OpSpecUnmap();
    EXPECT_EQ(Mapped(), before);
    EXPECT_EQ(kxmem_stub_live_buffers(), live - 1);
}

TEST(OpSpecMap, TheRelayServiceMapsNothing) {
    // The constructor reads the flag, so it is set for that one line and cleared at once. A flag
    // left on would turn the ops of later tests into service ops.
    Configuration::GetInstance().is_service_ = true;
    VPResizeDspOp op;
    Configuration::GetInstance().is_service_ = false;
    EXPECT_TRUE(op.isRelayService_);
    EXPECT_EQ(op.mem_.virAddr, nullptr);
    const uint32_t before = Mapped();
    EXPECT_EQ(op.OpSpecMap(), 0);
    EXPECT_FALSE(op.mapped_);
    EXPECT_EQ(Mapped(), before);
}

// ---- the op object ----

TEST(DspOpModel, IdentityBackendsAndDefaults) {
    EXPECT_EQ(VPFlipDspOp().GetTypeId(), 2065);
    EXPECT_EQ(HPLIFFT2DDspOp().GetTypeId(), 4099);
    EXPECT_STREQ(VPFlipDspOp().GetType(), "VPFlipDspOp");
    EXPECT_STREQ(VPIntegralDspOp().GetType(), "VPIntegralDspOp");
    VPBoxFilterDspOp op;
    struct Case {
        BackendType backend;
        int64_t weight;
    } cases[] = {{DSP, 100}, {GDC, -1}, {NMU, -1}, {CPU, -1}};
    // DSP is the one backend with a usable weight; -1 marks a backend the op cannot run on.
    for (const Case& c : cases) EXPECT_EQ(op.CheckBackend(c.backend), c.weight) << int(c.backend);
    // Asked twice, as the list must not grow when the call is repeated.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(op.GetSupportBackends(), std::vector<uint8_t>{DSP});
    // Three 64-bit words, which SerializeData fills with the DSP address, the virtual address and
    // the record size.
    EXPECT_EQ(op.GetSerializeDataSize(), 24U);
    // This op type answers -1 from both Init and check, unlike resize and threshold, which have
    // their own versions.
    EXPECT_EQ(op.Init({}), -1);
    EXPECT_EQ(op.check(), -1);
}

TEST(DspOpModel, ConstructionOwnsARecordOfTheSpecSizeMappedForEveryCore) {
    struct Case {
        // A factory and not a finished op, so that construction happens inside the loop after the
        // counters have been read.
        std::function<std::unique_ptr<DspBaseOp>()> make;
        int id;
        uint64_t size;
    } cases[] = {
        {[] { return std::make_unique<VPResizeDspOp>(); }, 2048, 120},
        {[] { return std::make_unique<VPTransposeDspOp>(); }, 2061, 112},
        {[] { return std::make_unique<VPLKOFDspOp>(); }, 2073, 656},
        {[] { return std::make_unique<VPPyrDownDspOp>(); }, 2062, 344},
        {[] { return std::make_unique<HPLFFT2DDspOp>(); }, 4098, 128},
    };
    for (const Case& c : cases) {
        const uint32_t before = Mapped();
        const uint64_t live = kxmem_stub_live_buffers();
        {
            std::unique_ptr<DspBaseOp> op = c.make();
            EXPECT_NE(op->mem_.virAddr, nullptr) << c.id;
            EXPECT_EQ(op->mem_.memSize, c.size) << c.id;
            EXPECT_NE(op->mem_.phyAddr & 0xffffffffULL, 0U) << c.id;
            EXPECT_NE(op->mem_.phyAddr >> 32, 0U) << c.id;
            EXPECT_EQ(op->rpcCtrlParam_.coreId, 0);
            EXPECT_EQ(op->rpcCtrlParam_.rpcCmd, c.id);
            EXPECT_EQ(op->rpcCtrlParam_.priority, 0);
            EXPECT_EQ(op->rpcCtrlParam_.customId, 0);
            EXPECT_FALSE(op->mapped_);
            EXPECT_FALSE(op->isRelayService_);
            // The record itself takes one mapping and one allocation, before any image buffer is
            // involved.
            EXPECT_EQ(Mapped(), before + 1);
            EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
        }
        // Destruction unmaps and frees the record.
        EXPECT_EQ(Mapped(), before) << c.id;
        EXPECT_EQ(kxmem_stub_live_buffers(), live) << c.id;
    }
}

TEST(DspOpModel, AFailedAllocationOrMappingLeavesAnOpWithoutRecord) {
    const uint64_t live = kxmem_stub_live_buffers();
    const uint32_t before = Mapped();
    // Makes allocation fail for the first op; the setting is taken back right after, so that the
    // second op gets past allocation.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    auto unallocated = std::make_unique<VPResizeDspOp>();
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    // Makes the next mapping fail. The second op has already allocated by then and must give the
    // memory back, which the unchanged live count confirms.
    kx_vdsp_test_fail_map(-22, 1);
    auto unmapped = std::make_unique<VPResizeDspOp>();
    for (VPResizeDspOp* op : {unallocated.get(), unmapped.get()}) {
        EXPECT_EQ(op->mem_.virAddr, nullptr);
        EXPECT_FALSE(op->OwnsSpec());
        // Every use reports the missing record; nothing writes through it.
        EXPECT_EQ(op->Infer(), KX_QVX_ERR_MEM_INVALID);
        op->InitSpec(ResizeSpec{});
        EXPECT_EQ(op->check(), KX_QVX_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    EXPECT_EQ(Mapped(), before);
    // Destroying an op without a record must not free or unmap a second time.
    unallocated.reset();
    unmapped.reset();
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
}

TEST(DspOpModel, HooksRunWhenSetAndReleaseEmptiesThem) {
    VPBoxFilterDspOp op;
    // Without a hook both calls succeed with 0; with one, its return value is passed through.
    EXPECT_EQ(op.Preprocess(), 0);
    EXPECT_EQ(op.Postprocess(), 0);
    op.preProcessFunc_ = [](QVXOp*) { return 7; };
    op.postProcessFunc_ = [](QVXOp*) { return 9; };
    EXPECT_EQ(op.Preprocess(), 7);
    EXPECT_EQ(op.Postprocess(), 9);
    // Emptying the hooks also drops whatever they captured, so a reused op cannot call into an
    // earlier owner.
    EXPECT_EQ(op.Release(), 0);
    EXPECT_FALSE(op.preProcessFunc_);
    EXPECT_FALSE(op.postProcessFunc_);
}

TEST(DspOpModel, ResetClearsTheMappedFlagWithoutUnmapping) {
    Filled<VPCvtColorDspOp> f;
    Fill(f);
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    f.op->running_core_ = 1;
    // Reset forgets the state and touches no mapping, so the two images remain mapped while the
    // flag says otherwise. A caller has to unmap before resetting.
    f.op->Reset();
    EXPECT_FALSE(f.op->mapped_);
    EXPECT_EQ(f.op->running_core_, -1);
    EXPECT_EQ(f.op->backend_type_, kNoBackend);
    EXPECT_EQ(Mapped(), before + 2);
    // The fixture's own clean-up of what Reset left.
    IMageMemUnmap(f.spec().src, -1);
    IMageMemUnmap(f.spec().dst, -1);
}

TEST(DspOpModel, ReleaseUnmapsAMappedOp) {
    Filled<VPCvtColorDspOp> f;
    Fill(f);
    const uint32_t before = Mapped();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    // Unlike Reset, Release unmaps the buffers before the flag is cleared.
    EXPECT_EQ(f.op->Release(), 0);
    EXPECT_FALSE(f.op->mapped_);
    EXPECT_EQ(Mapped(), before);
}

TEST(DspOpCompletion, CallBackUnmapsBeforeTheCompletionRunsAndRunsItOnceEvenWhenUnmappingFails) {
    for (bool spoil_unmap : {false, true}) {
        Filled<VPCvtColorDspOp> f;
        Fill(f);
        const uint32_t before = Mapped();
        ASSERT_EQ(f.op->OpSpecMap(), 0);
        if (spoil_unmap) {
            ASSERT_EQ(DSPUnmap(f.spec().src.dataVirAddr, -1), 0);
        }
        // Set beforehand to show that a failing unmap does not replace the error code of the call
        // itself.
        f.op->SetErrorCode(-7);
        int calls = 0;
        // Starts as true, so the expectation fails as well if the completion does not run.
        bool mapped_seen = true;
        f.op->SetCallBack([&](QVXOp* op) {
            ++calls;
            // The completion must see the op already unmapped, because it may reuse or free the
            // buffers. The cast goes down the class hierarchy in two steps.
            mapped_seen = static_cast<DspBaseOp*>(static_cast<QVXASyncCallBackOp*>(op))->mapped_;
        });
        f.op->CallBack();
        EXPECT_EQ(calls, 1) << spoil_unmap;
        EXPECT_FALSE(mapped_seen) << spoil_unmap;
        EXPECT_EQ(Mapped(), before) << spoil_unmap;
        EXPECT_EQ(f.op->error_code_, -7) << spoil_unmap;
    }
}

TEST(DspOpCompletion, CallBackWithoutCompletionFunctionThrows) {
    VPCvtColorDspOp op;
    // Calling an empty std::function throws; the pending state must be cleared before that, as
    // nothing after the throw would run.
    EXPECT_THROW(op.CallBack(), std::bad_function_call);
    // The op is not left waiting for an answer.
    EXPECT_FALSE(op.AnswerPending());
}

TEST(DspOpCompletion, ResponseDataUnmapsAndAlwaysSucceeds) {
    for (int state = 0; state < 3; ++state) {  // not mapped, mapped, unmapping fails
        Filled<VPCvtColorDspOp> f;
        Fill(f);
        const uint32_t before = Mapped();
        if (state > 0) {
            ASSERT_EQ(f.op->OpSpecMap(), 0);
        }
        if (state == 2) {
            ASSERT_EQ(DSPUnmap(f.spec().dst.dataVirAddr, -1), 0);
        }
        // The result is 0 even in state 2, where the destination was already unmapped, so a failed
        // unmap does not turn a finished call into an error.
        EXPECT_EQ(f.op->DeSerializeRspData(), 0) << state;
        EXPECT_FALSE(f.op->mapped_);
        EXPECT_EQ(Mapped(), before) << state;
    }
}

TEST(DspOpTeardown, DestroyingAMappedOpUnmapsItsBuffersAndItsRecord) {
    Filled<VPCvtColorDspOp> f;
    Fill(f);
    // Counted after Filled has built the op, so the op's own record is included. That explains
    // before - 1 and live - 1 once the op is gone, while the two images vanish from the mapping
    // count.
    const uint32_t before = Mapped();
    const uint64_t live = kxmem_stub_live_buffers();
    ASSERT_EQ(f.op->OpSpecMap(), 0);
    f.op->preProcessFunc_ = [](QVXOp*) { return 0; };
    // Destroys the op while the fixture's images still exist, so their addresses are valid during
    // the unmap.
    f.op.reset();
    EXPECT_EQ(Mapped(), before - 1);
    EXPECT_EQ(kxmem_stub_live_buffers(), live - 1);
}

// ---- relay data ----

TEST(DspOpRelayData, SerializeDataMapsForEveryCoreAndWritesTheRecordDescriptor) {
    Filled<VPCvtColorDspOp> f;
    Fill(f);
    const uint32_t before = Mapped();
    uint64_t out[3] = {};
    // Maps the two images first and writes the descriptor afterwards, since the receiver needs the
    // DSP addresses stored in the record.
    ASSERT_EQ(f.op->SerializeData(reinterpret_cast<uint64_t>(out)), 0);
    EXPECT_EQ(Mappings(0), before + 2);
    EXPECT_EQ(Mappings(1), before + 2);
    EXPECT_EQ(out[0], f.op->mem_.phyAddr);
    EXPECT_EQ(out[1], reinterpret_cast<uint64_t>(f.op->mem_.virAddr));
    EXPECT_EQ(out[2], 112U);
    // A non-zero upper half shows that the image was mapped for both cores and not just one.
    EXPECT_NE(f.spec().src.dataPhyAddr >> 32, 0U);
    f.op->DeSerializeRspData();
    EXPECT_EQ(Mapped(), before);
}

TEST(DspOpRelayData, AFailedMapLeavesTheRelayBufferUnwritten) {
    Filled<VPCvtColorDspOp> f;
    Fill(f);
    f.spec().dst.dataVirAddr = nullptr;
    uint8_t out[24];
    // A fill pattern, so that a partly written descriptor would show up as a changed byte.
    std::memset(out, 0xab, sizeof(out));
    EXPECT_EQ(f.op->SerializeData(reinterpret_cast<uint64_t>(out)), KX_QVX_ERR_DSP_MEM_MAP);
    for (uint8_t byte : out) ASSERT_EQ(byte, 0xab);
}

TEST(DspOpRelayData, AnOpWithoutRecordRefusesToRelayAndWritesNothing) {
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    auto bare = std::make_unique<VPEqualizeHistDspOp>();
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    ASSERT_EQ(bare->mem_.virAddr, nullptr);
    uint8_t out[24];
    std::memset(out, 0xab, sizeof(out));
    // Refused before anything is written; a descriptor of a missing record would hand the receiver
    // null addresses.
    EXPECT_EQ(bare->SerializeData(reinterpret_cast<uint64_t>(out)), KX_QVX_ERR_INVALID_ARGUMENT);
    for (uint8_t byte : out) ASSERT_EQ(byte, 0xab);
}

TEST(DspOpRelayData, TheServiceAdoptsAValidRecordAndRefusesOthers) {
    Configuration::GetInstance().is_service_ = true;
    VPResizeDspOp op;
    Configuration::GetInstance().is_service_ = false;
    // The size must match the 120 byte record exactly, so both 4096 and 24 are refused, and
    // neither address may be 0. In the valid word the low half is 0x40001000 and the high half
    // 0x2000, one address per core.
    struct Case {
        const char* name;
        uint64_t record[3];
        int result;
    } cases[] = {
        {"valid", {0x0000200040001000ULL, 0x7f0000001000ULL, 120}, 0},
        {"larger than the record", {0x0000200040001000ULL, 0x7f0000001000ULL, 4096}, KX_QVX_ERR_INVALID_ARGUMENT},
        {"smaller than the record", {0x0000200040001000ULL, 0x7f0000001000ULL, 24}, KX_QVX_ERR_INVALID_ARGUMENT},
        {"no dsp address", {0, 0x7f0000001000ULL, 120}, KX_QVX_ERR_INVALID_ARGUMENT},
        {"no client address", {0x0000200040001000ULL, 0, 120}, KX_QVX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // Emptied before each case, because an op that already holds a record refuses another one
        // and would spoil the following cases.
        op.mem_ = kxQVXSysMem{};
        EXPECT_EQ(op.DeSerializeData(reinterpret_cast<uint64_t>(c.record), 0), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(op.mem_.phyAddr, c.record[0]);
            EXPECT_EQ(reinterpret_cast<uint64_t>(op.mem_.virAddr), c.record[1]);
            EXPECT_EQ(op.mem_.memSize, c.record[2]);
        } else {
            EXPECT_EQ(op.mem_.virAddr, nullptr) << c.name;
        }
    }
    // The borrowed record is never written by the service.
    op.InitSpec(ResizeSpec{});
    // Takes the made-up record away before the op is destroyed.
    op.mem_ = kxQVXSysMem{};
}

TEST(DspOpRelayData, AnOpWithItsOwnRecordRefusesARelayedOne) {
    VPResizeDspOp op;
    const kxQVXSysMem own = op.mem_;
    const uint64_t record[3] = {0x0000200040001000ULL, 0x7f0000001000ULL, 120};
    // The descriptor is the valid one from the service test, so the refusal comes from the op
    // having its own record. Adopting it would lose track of the op's own memory.
    EXPECT_EQ(op.DeSerializeData(reinterpret_cast<uint64_t>(record), 0), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(op.mem_.virAddr, own.virAddr);
    EXPECT_EQ(op.mem_.phyAddr, own.phyAddr);
}

TEST(DspOpTeardown, TheServiceNeverUnmapsTheClientRecordItAdopted) {
    // A buffer mapped in this process at the address a client record names.
    dsp_test::SharedBuffer buffer(120);
    uint64_t word = 0;
    // With the buffer mapped in this very process, a wrong unmap by the op's destructor would
    // succeed and lower the count, instead of failing unnoticed.
    ASSERT_EQ(DSPMap(buffer.data(), 120, &word, -1), 0);
    const uint32_t before = Mapped();
    // Compared after the scope ends, to show that a service op allocates no record of its own.
    const uint64_t allocations = kxmem_stub_calls(KXMEM_CALL_ALLOC);
    {
        Configuration::GetInstance().is_service_ = true;
        VPResizeDspOp op;
        Configuration::GetInstance().is_service_ = false;
        uint64_t record[3] = {word, reinterpret_cast<uint64_t>(buffer.data()), 120};
        ASSERT_EQ(op.DeSerializeData(reinterpret_cast<uint64_t>(record), 0), 0);
    }
    EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_ALLOC), allocations);
    EXPECT_EQ(Mapped(), before);
    // Succeeds only while the mapping still exists, which confirms the count above and cleans up
    // after the test.
    EXPECT_EQ(DSPUnmap(buffer.data(), -1), 0);
}

}  // namespace
