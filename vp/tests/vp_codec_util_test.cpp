// Codec parameter checks in their order, the rate-control and GOP
// translation, the buffer fillers, the status and format tables and the
// JPEG frame-header reader on small hand-made headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kx_mm_mc_test.h"
#include "kx_qvx.h"
#include "vp/codec/codec_param.h"
#include "vp/codec/codec_util.h"

namespace {

using namespace vantor::qvx::vp;
// The refusal tests for parameter records, GOP settings and image formats compare with this one
// status. The exceptions are the resource failure in CodecDefaults and the JPEG header reader,
// which reports failure as -1.
constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// Baseline that must pass as it stands, which the "good" row confirms. Each other row changes a
// copy of it, so a refusal can only come from the fields that row touches.
kxVPJPEGEncParam GoodJpeg() {
    kxVPJPEGEncParam p{};
    p.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
    p.width = 640;
    p.height = 480;
    p.qualityFactor = 80;
    p.outBufCount = 4;
    p.backend = KX_QVX_JPU_CORE_0;
    return p;
}

TEST(CodecParamChecks, JpegEncoderRecordInCheckOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // row that needed a capture would not compile here.
        void (*spoil)(kxVPJPEGEncParam&);
        int32_t expected;
    };
    // The values are picked to isolate one rule each. Width -64 is a multiple of 64, so alignment
    // cannot explain its refusal. Width 1000 is 62 * 16 + 8 and fails for format 1 but passes for
    // format 6, so the width alignment depends on the format. Height 484 is 60 * 8 + 4. The output
    // buffer limit is inclusive: 1000 passes and 1001 does not.
    const Case cases[] = {
        {"good", [](kxVPJPEGEncParam&) {}, 0},
        {"extended sequential first", [](kxVPJPEGEncParam& p) { p.extendedSequential = 1; p.width = -1; }, kInvalid},
        {"negative quality", [](kxVPJPEGEncParam& p) { p.qualityFactor = -5; }, kInvalid},
        {"negative width is too large", [](kxVPJPEGEncParam& p) { p.width = -64; }, kInvalid},
        {"height 8200", [](kxVPJPEGEncParam& p) { p.height = 8200; }, kInvalid},
        {"format 10", [](kxVPJPEGEncParam& p) { p.imageFormat = 10; }, kInvalid},
        {"width 1000 with format 1", [](kxVPJPEGEncParam& p) { p.width = 1000; }, kInvalid},
        {"width 1000 with format 6", [](kxVPJPEGEncParam& p) { p.width = 1000; p.imageFormat = 6; }, 0},
        {"height 484", [](kxVPJPEGEncParam& p) { p.height = 484; }, kInvalid},
        {"outBufCount 1001", [](kxVPJPEGEncParam& p) { p.outBufCount = 1001; }, kInvalid},
        {"outBufCount 1000", [](kxVPJPEGEncParam& p) { p.outBufCount = 1000; }, 0},
    };
    for (const Case& c : cases) {
        // A fresh record per row keeps one row's damage from reaching the next.
        kxVPJPEGEncParam p = GoodJpeg();
        c.spoil(p);
        EXPECT_EQ(CheckJEncCommonParam(&p), c.expected) << c.name;
    }
}

// The type has to be set before SetDefaultEncParam, which picks the rate control mode from it, and
// the picture size after it, so that the defaults cannot replace 1920x1080. EXPECT_EQ is used
// because the ASSERT macros return without a value and do not compile in a function that returns a
// record.
kxVPVideoEncParam GoodVideo(kxVPVideoType type) {
    kxVPVideoEncParam p{};
    p.videoType = type;
    EXPECT_EQ(SetDefaultEncParam(&p), 0);
    p.width = 1920;
    p.height = 1080;
    return p;
}

TEST(CodecParamChecks, VideoRecordsAndDecoderRecords) {
    kxVPVideoEncParam p = GoodVideo(KX_VP_VIDEO_TYPE_H265);
    EXPECT_EQ(CheckVEncCommonParam(&p), 0);
    struct Case {
        const char* name;
        void (*spoil)(kxVPVideoEncParam&);
    };
    // Width 1000 is 31 * 32 + 8 and fails on alignment, while 224 is 7 * 32 and fails although it
    // is aligned, so there is a lower limit as well. Height 4104 is 513 * 8 and is refused for its
    // size. Format 6, which the JPEG encoder accepts, is refused for video.
    const Case refused[] = {
        {"video type 2", [](kxVPVideoEncParam& v) { v.videoType = static_cast<kxVPVideoType>(2); }},
        {"width 1000 not 32-aligned", [](kxVPVideoEncParam& v) { v.width = 1000; }},
        {"width 224", [](kxVPVideoEncParam& v) { v.width = 224; }},
        {"height 4104", [](kxVPVideoEncParam& v) { v.height = 4104; }},
        {"format 6", [](kxVPVideoEncParam& v) { v.imageFormat = 6; }},
        {"outBufCount 0", [](kxVPVideoEncParam& v) { v.outBufCount = 0; }},
    };
    for (const Case& c : refused) {
        kxVPVideoEncParam v = p;
        c.spoil(v);
        EXPECT_EQ(CheckVEncCommonParam(&v), kInvalid) << c.name;
    }
    kxVPVideoDecParam d{};
    d.outBufCount = 1;
    // Both ends of the accepted range, 1024 and 96 * 1024 * 1024, are inclusive.
    for (uint32_t size : {1024u, 100663296u}) {
        d.inBufSize = size;
        EXPECT_EQ(CheckVDecParam(&d), 0) << size;
    }
    // 1025 and 2000 lie inside the range but are not multiples of 1024. Zero and the last value
    // are multiples of 1024 and fail on the range alone.
    for (uint32_t size : {0u, 1023u, 1025u, 2000u, 100663296u + 1024u}) {
        d.inBufSize = size;
        EXPECT_EQ(CheckVDecParam(&d), kInvalid) << size;
    }
    // The loop above leaves a refused size behind, so a good one is restored before the buffer
    // count is tested; the count may run from 1 to 31.
    d.inBufSize = 4096;
    for (int32_t count : {0, 32}) {
        d.outBufCount = count;
        EXPECT_EQ(CheckVDecParam(&d), kInvalid) << count;
    }
    for (int32_t count : {1, 31}) {
        d.outBufCount = count;
        EXPECT_EQ(CheckVDecParam(&d), 0) << count;
    }
}

TEST(CodecRateControl, BitRateRecordChecksAndTranslation) {
    kxVPVideoEncParam p = GoodVideo(KX_VP_VIDEO_TYPE_H264);
    p.rcMode = KX_VP_VIDEO_RC_H264_CBR;
    // The initialiser order is intra period, bit rate, frame rate, initial QP.
    p.rcParam.cbr = kxVPVideoH264Cbr{30, 0, 1, 20};
    mc_rate_control_params_t rc{};
    // bitRate 0 passes its range but not bitRate * 1024 >= frameRate.
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    // Mode 0 is also what H.264 CBR translates to, so it is the zero intra period on the next line
    // that shows nothing was written.
    EXPECT_EQ(rc.mode, 0);
    EXPECT_EQ(rc.cbr.intra_period, 0u) << "a refused record writes nothing";
    p.rcParam.cbr = kxVPVideoH264Cbr{30, 1000, 25, 52};
    ASSERT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
    uint8_t bytes[sizeof(rc)];
    std::memcpy(bytes, &rc, sizeof(rc));
    // Reads the record by byte offset, so the test pins the memory layout the library sees and not
    // just the field names. The copy avoids reading the bytes through a pointer of another type.
    auto word = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    // Offset 0 is the mode. Offsets 16, 20 and 24 hold the bit rate, the frame rate and the
    // initial QP, where the accepted value 52 arrives as 63. Values such as 8 and 51 are not in
    // the public record, so SetRateControl supplies them itself.
    const std::pair<size_t, uint32_t> expected[] = {{0, 0},   {8, 30},  {12, 30}, {16, 1000}, {20, 25}, {24, 63},
                                                    {28, 10}, {32, 0},  {36, 8},  {40, 51}, {44, 8},    {48, 51},
                                                    {52, 8},  {56, 51}, {60, 1},  {64, 2},  {68, 10},   {72, 0}};
    for (const auto& [offset, value] : expected) EXPECT_EQ(word(offset), value) << "offset " << offset;
    p.rcParam.cbr.initialQp = 51;
    // Only the mode changes; the values stay in rcParam.cbr, and the expected 51 shows that AVBR
    // takes them from there. Unlike 52, an initial QP of 51 is passed on unchanged.
    p.rcMode = KX_VP_VIDEO_RC_H265_AVBR;
    ASSERT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
    EXPECT_EQ(rc.mode, 7);
    EXPECT_EQ(rc.cbr.initial_rc_qp, 51u);
    EXPECT_EQ(rc.cbr.vbv_buffer_size, 3000u);
    // Read back: the library's record decides the mode.
    kxVPVideoEncParam back{};
    ASSERT_EQ(SetRateControl(&back, &rc, kLibraryToPublic), 0);
    EXPECT_EQ(back.rcMode, KX_VP_VIDEO_RC_H265_AVBR);
    EXPECT_EQ(back.rcParam.cbr.frameRate, 25);
    rc.mode = 12;
    EXPECT_EQ(SetRateControl(&back, &rc, kLibraryToPublic), kInvalid);
}

TEST(CodecRateControl, QpMapOfA1080pH265Picture) {
    kxVPVideoEncParam p = GoodVideo(KX_VP_VIDEO_TYPE_H265);
    p.rcMode = KX_VP_VIDEO_RC_H265_QPMAP;
    // One entry more than the picture needs, so that the refused count of 2041 still describes
    // memory that exists.
    std::vector<uint8_t> map(2041, 30);
    p.rcParam.qpMap.intraPeriod = 10;
    p.rcParam.qpMap.frameRate = 30;
    p.rcParam.qpMap.qpMapArray = map.data();
    p.rcParam.qpMap.qpMapArrayCount = 2041;
    mc_rate_control_params_t rc{};
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    // H.265 needs one entry per 32x32 block, with partial blocks counted: 1920 / 32 = 60 columns
    // and 1080 / 32 = 33.75, rounded up to 34 rows, give 60 * 34 = 2040. The count must match
    // exactly.
    p.rcParam.qpMap.qpMapArrayCount = 2040;
    // The last counted entry carries the bad value, which proves the whole map is scanned. The
    // highest QP allowed is 51.
    map[2039] = 52;
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    map[2039] = 51;
    ASSERT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
    // The library's record points at the caller's map and holds no copy, so the map must outlive
    // the record.
    EXPECT_EQ(rc.qp_map.qp_map_array, map.data());
    EXPECT_EQ(rc.qp_map.qp_map_array_count, 2040u);
    // H.264 counts 16x16 blocks: 8160 for the same picture.
    p.rcMode = KX_VP_VIDEO_RC_H264_QPMAP;
    // 120 columns by 68 rows are needed here, so the 2040 entries that suited H.265 are refused.
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    p.rcParam.qpMap.qpMapArray = nullptr;
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
}

TEST(CodecRateControl, OtherRecordsAndGop) {
    kxVPVideoEncParam p = GoodVideo(KX_VP_VIDEO_TYPE_H264);
    mc_rate_control_params_t rc{};
    p.rcMode = KX_VP_VIDEO_RC_H264_VBR;
    // The intra QP of 52 is the only thing wrong, since changing it to 40 is enough for the record
    // to pass.
    p.rcParam.vbr = kxVPVideoH264Vbr{10, 52, 30};
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    p.rcParam.vbr.intraQp = 40;
    ASSERT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
    EXPECT_EQ(rc.vbr.frame_rate, 30u);
    p.rcMode = KX_VP_VIDEO_RC_H264_FIXQP;
    // The first value, 2048, causes this refusal: the record that passes below differs from it
    // only in having 5 there.
    p.rcParam.fixQp = kxVPVideoH264FixQp{2048, 30, 1, 2, 3};
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    p.rcParam.fixQp = kxVPVideoH264FixQp{5, 30, 1, 2, 52};
    EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), kInvalid);
    p.rcParam.fixQp.qpB = 3;
    ASSERT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
    EXPECT_EQ(rc.fix_qp.force_qp_B, 3u);
    mc_video_gop_params_t gop{};
    // The accepted presets are not one unbroken range: 4, 5 and 8 are refused although 9 passes
    // below.
    for (uint32_t idx : {4u, 5u, 8u, 0u, 10u}) {
        kxVPVideoGopParam g{0, idx};
        EXPECT_EQ(SetGopParam(&g, &gop), kInvalid) << idx;
    }
    // Refresh type 3 is refused, while 2 is accepted in the next record.
    kxVPVideoGopParam bad_refresh{3, 1};
    EXPECT_EQ(SetGopParam(&bad_refresh, &gop), kInvalid);
    kxVPVideoGopParam g{2, 9};
    ASSERT_EQ(SetGopParam(&g, &gop), 0);
    EXPECT_EQ(gop.decoding_refresh_type, 2u);
    EXPECT_EQ(gop.gop_preset_idx, 9u);
}

TEST(CodecDefaults, RoundTripThroughTheChecks) {
    for (auto type : {KX_VP_VIDEO_TYPE_H264, KX_VP_VIDEO_TYPE_H265}) {
        kxVPVideoEncParam p{};
        p.videoType = type;
        ASSERT_EQ(SetDefaultEncParam(&p), 0);
        EXPECT_EQ(p.backend, KX_QVX_VPU_CORE_0);
        // No field except the type was set by hand, so the defaults must include a picture size
        // and buffer count that satisfy the checks.
        EXPECT_EQ(CheckVEncCommonParam(&p), 0);
        EXPECT_EQ(CheckGopParam(&p.gopParam), 0);
        mc_rate_control_params_t rc{};
        EXPECT_EQ(SetRateControl(&p, &rc, kPublicToLibrary), 0);
        // The default mode follows the codec: 0 for H.264 and 5 for H.265.
        EXPECT_EQ(static_cast<int32_t>(p.rcMode), type == KX_VP_VIDEO_TYPE_H264 ? 0 : 5);
        kxVPVideoDecParam d{};
        d.videoType = type;
        ASSERT_EQ(SetDefaultDecParam(&d), 0);
        EXPECT_EQ(CheckVDecParam(&d), 0);
        EXPECT_EQ(d.imageFormat, KX_VP_IMAGE_FORMAT_NV12);
    }
    kxVPVideoEncParam p{};
    p.videoType = static_cast<kxVPVideoType>(3);
    EXPECT_EQ(SetDefaultEncParam(&p), kInvalid);
    // A refused default context is mapped.
    kx_mm_mc_test_fail(MC_CALL_GET_DEFAULT_CONTEXT, MC_ERR_INSUFFICIENT_RESOURCE, 1);
    p.videoType = KX_VP_VIDEO_TYPE_H264;
    EXPECT_EQ(SetDefaultEncParam(&p), KX_QVX_ERR_CODEC_RESOURCE);
    // The injected failure must not carry over into tests that run later in the same process.
    kx_mm_mc_test_reset();
}

TEST(CodecFillers, PlanesAreCutFromTheDataPlane) {
    // Sized for the largest case, three full planes of two bytes per sample: 640 * 480 * 6 =
    // 1843200 bytes. Being static keeps that off the stack.
    alignas(8) static uint8_t data[640 * 480 * 6];
    kxVPImage image{};
    image.width = 640;
    image.height = 480;
    image.dataVirAddr = data;
    image.dataPhyAddr = 0x10000000;
    const uint64_t s = 640 * 480;
    struct Case {
        uint8_t format;
        bool two_bytes;
        uint64_t offsets[3];
        bool planes[3];
    };
    // With s = 307200, 4:2:0 places its second plane at s and its third a quarter plane later, at
    // s * 5 / 4 = 384000. Two-byte samples double each step, giving 2s and 4s. The interleaved
    // 4:4:4 format has a single plane, so its other pointers must be null.
    const Case cases[] = {
        {KX_VP_IMAGE_FORMAT_YUV420P, false, {0, s, s * 5 / 4}, {true, true, true}},
        {KX_VP_IMAGE_FORMAT_YUV444P, true, {0, 2 * s, 4 * s}, {true, true, true}},
        {KX_VP_IMAGE_FORMAT_YUV444, false, {0, 0, 0}, {true, false, false}},
    };
    for (const Case& c : cases) {
        image.imageFormat = c.format;
        media_codec_buffer_t buf{};
        ASSERT_EQ(SetEncInputData(&buf, &image, c.two_bytes), 0);
        for (int p = 0; p < 3; ++p) {
            if (!c.planes[p]) {
                EXPECT_EQ(buf.frame.vir_ptr[p], nullptr);
                continue;
            }
            EXPECT_EQ(buf.frame.vir_ptr[p], data + c.offsets[p]) << int(c.format) << " plane " << p;
            EXPECT_EQ(buf.frame.phy_ptr[p], 0x10000000 + c.offsets[p]);
        }
    }
    image.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
    // For NV12 the chroma plane comes from the image's own uv addresses and is not cut from the
    // data plane. Only the address is compared, so sixteen bytes are enough.
    uint8_t uv[16];
    image.uvVirAddr = uv;
    image.uvPhyAddr = 0x20000000;
    media_codec_buffer_t nv12{};
    ASSERT_EQ(SetEncInputData(&nv12, &image, false), 0);
    EXPECT_EQ(nv12.frame.vir_ptr[1], uv);
    EXPECT_EQ(nv12.frame.phy_ptr[1], 0x20000000u);
    image.imageFormat = 0;
    EXPECT_EQ(SetEncInputData(&nv12, &image, false), kInvalid);

    // The two lengths differ on purpose: memSize is 2048 and size is 100, which shows which of
    // them the decoder input uses.
    kxVPArray array{0x3000, data, 2048, 100};
    media_codec_buffer_t stream{};
    SetDecInputData(&stream, &array);
    EXPECT_EQ(stream.stream.size, 2048u) << "the input length is memSize";
    // Plays the part of an encoder reporting 77 bytes. Both output lengths take that value, so
    // memSize no longer gives the 2048 bytes of the buffer.
    stream.stream.size = 77;
    kxVPArray out{};
    GetEncOutputData(&stream, &out);
    EXPECT_EQ(out.memSize, 77u);
    EXPECT_EQ(out.size, 77u);
    EXPECT_EQ(out.virAddr, data);
}

TEST(CodecFillers, DecodedFrames) {
    uint8_t y[4], c[4];
    media_codec_buffer_t buf{};
    buf.frame.vir_ptr[0] = y;
    buf.frame.vir_ptr[1] = c;
    buf.frame.phy_ptr[1] = 0x5000;
    buf.frame.width = 1920;
    buf.frame.height = 1080;
    buf.frame.stride = 1920;
    // Deliberately unlike the height: the results below are 1088 and 1080, so the image height is
    // not taken from vstride.
    buf.frame.vstride = 1920;
    buf.frame.pix_fmt = MC_PIXEL_FORMAT_NV12;
    kxVPImage image{};
    // With the last argument true the height is rounded up, here from 1080 to 1088 = 68 * 16; with
    // false it is passed on as it is.
    ASSERT_EQ(GetDecOutputData(&buf, &image, true), 0);
    EXPECT_EQ(image.height, 1088);
    EXPECT_EQ(image.uvVirAddr, c);
    EXPECT_EQ(image.uvStride, 1920);
    ASSERT_EQ(GetDecOutputData(&buf, &image, false), 0);
    EXPECT_EQ(image.height, 1080);
    // The image still holds the chroma address and stride of the NV12 calls, and the buffer's
    // second plane pointer is still set. The null and zero expected below therefore show that the
    // planar path clears both fields.
    buf.frame.pix_fmt = MC_PIXEL_FORMAT_YUV444P;
    ASSERT_EQ(GetDecOutputData(&buf, &image, false), 0);
    EXPECT_EQ(image.imageFormat, KX_VP_IMAGE_FORMAT_YUV444P);
    EXPECT_EQ(image.imageType, KX_VP_IMAGE_TYPE_U8C1);
    EXPECT_EQ(image.uvVirAddr, nullptr);
    EXPECT_EQ(image.uvStride, 0);
    buf.frame.pix_fmt = 99;
    EXPECT_EQ(GetDecOutputData(&buf, &image, false), kInvalid);
}

TEST(CodecStatus, LibraryCodesAndFormats) {
    // Codes are written unsigned because values from 0x80000000 up do not fit int32_t, and are
    // cast at the call. An unrecognised code such as 0x12345678 falls back to -200003.
    const std::pair<uint32_t, int32_t> codes[] = {
        {0xF0000001u, -200003}, {0xF0000006u, -800001}, {0xF0000007u, -800002}, {0xF0000008u, -800003},
        {0xF0000009u, -100001}, {0xF000000Au, -800004}, {0xF000000Du, -800005}, {0xF0000002u, -200003},
        {0x12345678u, -200003},
    };
    for (const auto& [code, status] : codes) EXPECT_EQ(McErrorToStatus(static_cast<int32_t>(code)), status) << code;
    // Library format on the left, image format on the right; an unsupported format yields the
    // error status in place of a format.
    const std::pair<int32_t, int32_t> formats[] = {{1, 1}, {0, 8}, {10, 6}, {11, 7}, {16, 10}, {2, kInvalid}};
    for (const auto& [mc, image] : formats) EXPECT_EQ(McFormatToImageFormat(mc), image) << mc;
    struct TypeCase {
        int32_t format;
        int32_t two;
        int32_t one;
    };
    // The second column is the result with the flag true, the third with it false. Format 10 gives
    // 12 either way, and format 0 is refused both times.
    const TypeCase types[] = {{1, 3, 0}, {8, 3, 0}, {7, 3, 0}, {6, 5, 1}, {10, 12, 12}, {0, kInvalid, kInvalid}};
    for (const TypeCase& t : types) {
        EXPECT_EQ(ImageFormatToImageType(t.format, true), t.two) << t.format;
        EXPECT_EQ(ImageFormatToImageType(t.format, false), t.one) << t.format;
    }
}

// A frame header: SOI, then SOF0 of 17 bytes for three components.
std::vector<uint8_t> Jpeg(uint8_t precision, uint8_t components, uint8_t sampling, uint16_t height = 480,
                          uint16_t width = 640) {
    // The frame marker sits at index 8, its length at 10 and 11, precision at 12, then height
    // before width, each high byte first: 480 is 0x01, 0xE0. Index 19 is the first component's
    // sampling, horizontal factor in the high four bits. The tests below patch bytes by these
    // indexes, so inserting a byte would break them. The length stays 17 whatever the component
    // count.
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01,  // a short table segment
                                  0xFF, 0xC0, 0x00, 0x11, precision, static_cast<uint8_t>(height >> 8),
                                  static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(width), components, 0x01, sampling, 0x00,
                                  0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    return bytes;
}

TEST(JpegHeaderReader, FrameHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t ret;
        JpegHeaderInfo info;
    };
    std::vector<uint8_t> progressive = Jpeg(8, 3, 0x22);
    // Turns the SOF0 marker into SOF2, the progressive frame, and leaves the rest of the header
    // valid.
    progressive[9] = 0xC2;
    // The marker starts at index 4 of 13 bytes. The sampling byte lies 11 bytes after a marker's
    // start, which would be index 15, so the reader must stop before reading that far.
    std::vector<uint8_t> short_tail = {0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xC0, 0, 0x11, 8, 0, 16, 0, 16};
    std::vector<uint8_t> bad_length = Jpeg(8, 3, 0x22);
    bad_length[11] = 0x40;  // longer than the data
    std::vector<uint8_t> too_small = Jpeg(8, 3, 0x22);
    // Ten is one short of the smallest useful length: 2 for the length itself, 1 for precision, 4
    // for the size, 1 for the component count and 3 for one component make 11.
    too_small[11] = 0x0A;
    // Jpeg takes height before width but the info record lists width first, so the call with 16,
    // 32 expects 32, 16. Twelve-bit precision is read and reported, not refused.
    const Case cases[] = {
        {"4:2:0 colour", Jpeg(8, 3, 0x22), 0, {640, 480, 8, 2, 2}},
        {"4:4:4 colour", Jpeg(8, 3, 0x11, 16, 32), 0, {32, 16, 8, 1, 1}},
        {"12-bit", Jpeg(12, 3, 0x22), 0, {640, 480, 12, 2, 2}},
        {"grayscale", Jpeg(8, 1, 0x11), -1, {}},
        {"progressive", progressive, -1, {}},
        {"pair in the last 11 bytes", short_tail, -1, {}},
        {"length past the end", bad_length, -1, {}},
        {"length below 11", too_small, -1, {}},
        {"empty", {}, -1, {}},
    };
    for (const Case& c : cases) {
        JpegHeaderInfo info{};
        // The empty row may pass a null pointer with size 0, so the reader has to test the size
        // before it touches the data.
        EXPECT_EQ(ReadJpegHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &info), c.ret) << c.name;
        if (c.ret != 0) continue;
        EXPECT_EQ(info.width, c.info.width) << c.name;
        EXPECT_EQ(info.height, c.info.height) << c.name;
        EXPECT_EQ(info.precision, c.info.precision) << c.name;
        EXPECT_EQ(info.hSampling, c.info.hSampling) << c.name;
        EXPECT_EQ(info.vSampling, c.info.vSampling) << c.name;
    }
}

}  // namespace
