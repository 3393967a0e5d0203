// The relay forms of image, array and memory descriptors: written from the
// sender's descriptors, read back through the allocator's import, and
// refused when they claim more than the imported buffer holds.
#include <gtest/gtest.h>

#include <cstring>

#include "kx_qvx.h"
#include "vp/serialize_wrapper.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::SharedBuffer;

// Format 0 has one plane here and formats 1, 10 and 11 have two. For each, the receiver must end
// up with the geometry that was sent but with addresses found by its own import.
TEST(ImageWrapper, TwoPlaneFormatsSendBothPlanesAndTheReceiverTakesTheImportsAddresses) {
    for (uint8_t format : {0, 1, 10, 11}) {
        SharedBuffer y(64 * 16), uv(64 * 8);
        // The physical addresses 0x1234 and 0x5678 are made up on purpose: when the output later
        // shows the buffers' own, they cannot have come from the sender's descriptor.
        kxVPImage image{format, 0, 64, 16, 64, y.data(), 0x1234, uv.data(), 0x5678, 64};
        kxVPImageSerializeWrapper wrapper;
        std::memset(&wrapper, 0xee, sizeof(wrapper));
        ASSERT_EQ(Serialize(&wrapper, &image), 0) << int(format);
        EXPECT_EQ(wrapper.width, 64);
        EXPECT_EQ(wrapper.uvStride, 64);
        const bool two_planes = format != 0;
        Serializer owner;
        kxVPImage out{};
        // Marks the uv fields so that the one-plane case can show they are left untouched,
        // although the sender's descriptor did name a uv plane.
        out.uvVirAddr = reinterpret_cast<void*>(0x99);
        out.uvPhyAddr = 0x77;
        ASSERT_EQ(DeSerialize(&out, &owner, &wrapper), 0) << int(format);
        EXPECT_EQ(out.imageFormat, format);
        EXPECT_EQ(out.height, 16);
        EXPECT_EQ(out.stride, 64);
        EXPECT_EQ(out.dataPhyAddr, y.phy());
        // The imported plane shows the sender's bytes.
        static_cast<uint8_t*>(y.data())[5] = 42;
        EXPECT_EQ(static_cast<uint8_t*>(out.dataVirAddr)[5], 42);
        if (two_planes) {
            EXPECT_EQ(out.uvPhyAddr, uv.phy());
            EXPECT_NE(out.uvVirAddr, reinterpret_cast<void*>(0x99));
        } else {
            EXPECT_EQ(out.uvVirAddr, reinterpret_cast<void*>(0x99));
            EXPECT_EQ(out.uvPhyAddr, 0x77U);
        }
        // The owner records one import per plane; a missing entry would be an import that nobody
        // gives back.
        EXPECT_EQ(owner.imported_bufs_.size(), two_planes ? 2U : 1U);
    }
}

// The first plane is an ordinary static array, unknown to the allocator, so writing the wrapper
// stops there. The 0xee fill shows that the uv block was not begun.
TEST(ImageWrapper, APlaneOutsideTheAllocatorFailsBeforeTheSecondIsWritten) {
    static uint8_t plain[64 * 16];
    SharedBuffer uv(64 * 8);
    kxVPImage image{1, 0, 64, 16, 64, plain, 0, uv.data(), 0, 64};
    kxVPImageSerializeWrapper wrapper;
    std::memset(&wrapper, 0xee, sizeof(wrapper));
    EXPECT_EQ(Serialize(&wrapper, &image), KX_QVX_ERR_MEM_INVALID);
    const uint8_t* uv_block = reinterpret_cast<const uint8_t*>(&wrapper.uv);
    for (size_t i = 0; i < sizeof(wrapper.uv); ++i) ASSERT_EQ(uv_block[i], 0xee);
}

TEST(ImageWrapper, AnImageLargerThanItsImportedBufferIsRefused) {
    SharedBuffer y(64 * 16);
    kxVPImage image{0, 0, 64, 16, 64, y.data(), 0, nullptr, 0, 0};
    kxVPImageSerializeWrapper wrapper{};
    ASSERT_EQ(Serialize(&wrapper, &image), 0);
    // Counted after Serialize, so that the comparison below covers just the import made and undone
    // by DeSerialize.
    const uint64_t live = kxmem_stub_live_buffers();
    // The client claims more rows than its buffer has.
    wrapper.height = 4096;
    kxVPImage out{};
    // The claim is 64 x 4096 = 262144 bytes over a buffer made for 1024. There is no owner to
    // clean up later, so DeSerialize must drop the import itself.
    EXPECT_EQ(DeSerialize(&out, nullptr, &wrapper), KX_QVX_ERR_MEM_INVALID);
    EXPECT_EQ(out.dataVirAddr, nullptr);
    // The refused import is given up again.
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
}

// Geometry the peer forged: sizes that wrap in 32 bits, do not fit a DSP
// record's size field, or come from negative extents and strides. Each is
// refused before anything is imported, over buffers of 4 KiB.
TEST(ImageWrapper, ForgedGeometryIsRefusedBeforeAnyImport) {
    // A plane's size counts full strides up to the last row and then the width. In the first case
    // this is 32768 x 131072 + 64 = 2^32 + 64, which 32 bits would cut to 64 and make fit the
    // buffer. In the fourth, 6 rows of Y give 3 of uv, and 2 x 2^30 + 64 is just past 2 GiB.
    struct Case {
        const char* what;
        uint8_t format;
        int32_t width, height, stride, uv_stride;
    } cases[] = {
        {"NV12 of about 4 GiB that wraps to 64 bytes", 1, 64, 131073, 32768, 64},
        {"Y plane past 2 GiB", 0, 64, 65537, 32768, 64},
        {"YUV420P rows that wrap", 8, 64, 65536, 65536, 64},
        {"second plane past 2 GiB", 1, 64, 6, 64, 1 << 30},
        {"negative width", 0, -64, 16, 64, 64},
        {"negative height", 0, 64, -16, 64, 64},
        {"negative stride", 0, 64, 16, -64, 64},
        {"negative uv stride", 1, 64, 16, 64, -64},
        {"no rows", 0, 64, 0, 64, 64},
    };
    SharedBuffer y(4096), uv(4096);
    for (const Case& c : cases) {
        // The image starts out valid and is changed only in its wrapper, since Serialize has to
        // succeed before the receiver can be tested.
        kxVPImage image{c.format, 0, 64, 16, 64, y.data(), 0, uv.data(), 0, 64};
        kxVPImageSerializeWrapper wrapper{};
        ASSERT_EQ(Serialize(&wrapper, &image), 0) << c.what;
        wrapper.width = c.width;
        wrapper.height = c.height;
        wrapper.stride = c.stride;
        wrapper.uvStride = c.uv_stride;
        Serializer owner;
        kxVPImage out{};
        // The code tells the two refusals apart: impossible geometry gives the argument error,
        // while a size too large for the imported buffer gives the memory error.
        EXPECT_EQ(DeSerialize(&out, &owner, &wrapper), KX_QVX_ERR_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(out.dataVirAddr, nullptr) << c.what;
        EXPECT_TRUE(owner.imported_bufs_.empty()) << c.what;
    }
}

TEST(ArrayWrapper, KeepsCapacityAndFillAndRefusesACapacityBeyondTheBuffer) {
    SharedBuffer bytes(256);
    // The sender leaves the physical address 0, so the one found in the output must come from the
    // import. Capacity 256 and fill 100 differ so that a swap of the two would show.
    kxVPArray array{0, bytes.data(), 256, 100};
    kxVPArraySerializeWrapper wrapper{};
    ASSERT_EQ(Serialize(&wrapper, &array), 0);
    Serializer owner;
    kxVPArray out{};
    ASSERT_EQ(DeSerialize(&out, &owner, &wrapper), 0);
    EXPECT_EQ(out.memSize, 256U);
    EXPECT_EQ(out.size, 100U);
    EXPECT_EQ(out.phyAddr, bytes.phy());
    EXPECT_NE(out.virAddr, nullptr);
    wrapper.memSize = 1U << 30;
    kxVPArray refused{};
    EXPECT_EQ(DeSerialize(&refused, &owner, &wrapper), KX_QVX_ERR_MEM_INVALID);
    EXPECT_EQ(refused.virAddr, nullptr);
}

TEST(SysMemWrapper, RoundTripsAndRefusesASizeBeyondTheBuffer) {
    SharedBuffer bytes(512);
    kxQVXSysMemSerializeWrapper wrapper{};
    ASSERT_EQ(Serialize(&wrapper, &bytes.mem()), 0);
    Serializer owner;
    kxQVXSysMem out{};
    ASSERT_EQ(DeSerialize(&out, &owner, &wrapper), 0);
    EXPECT_EQ(out.memSize, bytes.mem().memSize);
    EXPECT_EQ(out.phyAddr, bytes.phy());
    wrapper.memSize = 1U << 20;
    EXPECT_EQ(DeSerialize(&out, &owner, &wrapper), KX_QVX_ERR_MEM_INVALID);
    // An address the allocator never handed out fails on the sending side already, before a
    // receiver could see it.
    kxQVXSysMem outside{0, reinterpret_cast<void*>(0x1000), 16};
    EXPECT_EQ(Serialize(&wrapper, &outside), KX_QVX_ERR_MEM_INVALID);
}

}  // namespace
