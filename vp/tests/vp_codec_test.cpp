// JPEG and video coding in one process: contexts made and released by
// their special tasks, the codec ops on the JPU and VPU backends, the
// interface functions' checks, and the faults the codec can show.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "after_handle_check.h"
#include "codec_test_params.h"
#include "kx_mm_mc_test.h"
#include "kx_qvx.h"
#include "kx_vp_codec.h"
#include "qvx/utils/configuration.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_handle.h"
#include "vp/codec/codec_op.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vp::CodecContext;
using vp::CodecContextHandle;
using dsp_test::SharedBuffer;
using dsp_test::TestImage;

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// The suite enables three cores of each unit once, and the tests name cores 0 to 2 on that
// footing. Configuration is process-wide and is not set again between tests, so a test that lowers
// a core count has to put it back to 3 before it ends.
class Codec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Configuration& config = Configuration::GetInstance();
        config.SetDeviceCoreNum(JPU, 3);
        config.SetDeviceCoreNum(VPU, 3);
    }
    // Several tests compare absolute call counts, such as exactly 3 output dequeues, so the
    // counters and injected failures of an earlier test must be gone before the body starts.
    void SetUp() override { kx_mm_mc_test_reset(); }
    // A test has to release every context it makes, also after a failure it provoked itself, or
    // the instance check here reports it.
    void TearDown() override {
        kx_mm_mc_test_reset();
        EXPECT_EQ(kx_mm_mc_test_live_instances(), 0) << "a test left a codec instance behind";
    }

    // The encoder defaults to core 1 and the decoder below to core 0, so a test that takes both
    // defaults spreads its work over two JPU cores.
    static kxVPJPEGEncParam JpegEnc(uint64_t backend = KX_QVX_JPU_CORE_1) { return vp_test::JpegEncodeParam(backend); }
    static kxVPJPEGDecParam JpegDec(uint64_t backend = KX_QVX_JPU_CORE_0) {
        kxVPJPEGDecParam p{};
        p.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
        p.outBufCount = 2;
        p.backend = backend;
        return p;
    }
    // The type is filled in before the defaults call, and size and core after it, so nothing the
    // call writes can replace the values the tests rely on. The 256x128 size has to match the
    // source images of the video tests. EXPECT is used because gtest's ASSERT macros return
    // without a value and do not compile in a function that returns one.
    static kxVPVideoEncParam VideoEnc(kxVPVideoType type, uint64_t backend) {
        kxVPVideoEncParam p{};
        p.videoType = type;
        EXPECT_EQ(kxVPGetDefaultVideoEncParam(&p), 0);
        p.width = 256;
        p.height = 128;
        p.backend = backend;
        return p;
    }
    static kxVPVideoDecParam VideoDec(kxVPVideoType type, uint64_t backend) {
        kxVPVideoDecParam p{};
        p.videoType = type;
        EXPECT_EQ(kxVPGetDefaultVideoDecParam(&p), 0);
        p.backend = backend;
        return p;
    }
    // Looks behind the opaque handle at the library's own record. One cast serves JPEG and video,
    // encoder and decoder handles alike. Nothing is checked, so the handle must belong to a record
    // that still exists; a context whose release failed still qualifies.
    static CodecContext* ContextOf(void* handle) { return static_cast<CodecContextHandle*>(handle)->codecContext; }

    // Submits with a mask and waits; the task's result.
    static int32_t Run(kxQVXTaskHandle handle, uint64_t mask = 0) {
        // A zero mask leaves the choice of core to the library, and a nonzero one restricts the
        // submit. The task is not released here: whatever the result, the caller still owns the
        // handle and has to release it before its context can go.
        kxQVXSchedParam param{};
        param.priority = 1;
        param.backend = mask;
        int32_t ret = kxQVXSubmitTask(handle, &param);
        // A refused submit comes back as the result without a wait, so a caller cannot tell it
        // from an op that ran and failed. Cases where either may happen can only test for a
        // nonzero result.
        if (ret != 0) return ret;
        return kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
    }
};

TEST_F(Codec, AJpegRoundTrip) {
    kxVPJPEGContextHandle enc = nullptr;
    kxVPJPEGEncParam param = JpegEnc();
    ASSERT_EQ(kxVPCreateJPEGEncContext(&enc, &param), 0);
    kxVPJPEGContextHandle dec = nullptr;
    kxVPJPEGDecParam dec_param = JpegDec();
    ASSERT_EQ(kxVPCreateJPEGDecContext(&dec, &dec_param), 0);

    // Size and format have to be those of the encoder context, 640x480 NV12; an image of another
    // width or with its sides swapped is refused when the task is built.
    TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    kxQVXTaskHandle encode = nullptr;
    ASSERT_EQ(kxVPJPEGEncode(&encode, &src.image(), enc), 0);
    ASSERT_EQ(Run(encode), 0);
    kxVPArray bitstream{};
    ASSERT_EQ(kxVPGetJPEGEncOutputBuffer(&bitstream, encode), 0);
    ASSERT_NE(bitstream.virAddr, nullptr);
    EXPECT_EQ(bitstream.size, bitstream.memSize);

    // The decoder reads the encoder's output from a buffer of its own.
    SharedBuffer copy(4096);
    std::memcpy(copy.data(), bitstream.virAddr, bitstream.size);
    // The fields are physical address, virtual address, capacity and bytes used. The capacity has
    // a lower bound of its own: 1023 is refused and 1024 passes, however short the bitstream is.
    kxVPArray in{copy.phy(), copy.data(), 4096, bitstream.size};
    kxQVXTaskHandle decode = nullptr;
    ASSERT_EQ(kxVPJPEGDecode(&decode, &in, dec), 0);
    ASSERT_EQ(Run(decode), 0);
    kxVPImage picture{};
    ASSERT_EQ(kxVPGetJPEGDecOutputBuffer(&picture, decode), 0);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(picture.imageFormat, KX_VP_IMAGE_FORMAT_NV12);
    EXPECT_NE(picture.uvVirAddr, nullptr);
    // Asking an encode getter for a decode task.
    EXPECT_EQ(kxVPGetJPEGEncOutputBuffer(&bitstream, decode), KX_QVX_ERR_TASK_HANDLE);

    // A finished task keeps its codec output until it is released, so the encode and the decode
    // hold one each, which makes 2. The addresses the getters returned are to be used only up to
    // that release.
    EXPECT_EQ(kx_mm_mc_test_outputs_held(), 2);
    EXPECT_EQ(kxQVXReleaseTask(encode), 0);
    EXPECT_EQ(kxQVXReleaseTask(decode), 0);
    EXPECT_EQ(kx_mm_mc_test_outputs_held(), 0) << "released ops give their outputs back";
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), 0);
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), kInvalid) << "released twice";
    EXPECT_EQ(kxVPReleaseJPEGDecContext(dec), 0);
}

TEST_F(Codec, ContextFieldsPerJob) {
    // Reads the codec's context as raw 32-bit words at byte offsets, so the test pins the layout
    // handed to the codec and not just the member names. The memcpy avoids an access through a
    // pointer of the wrong type.
    auto word = [](CodecContext* c, size_t offset) {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c->mcContext) + offset, 4);
        return v;
    };
    kxVPJPEGContextHandle jenc = nullptr;
    kxVPJPEGEncParam je = JpegEnc(KX_QVX_JPU_CORE_2);
    ASSERT_EQ(kxVPCreateJPEGEncContext(&jenc, &je), 0);
    kxVPJPEGContextHandle jdec = nullptr;
    kxVPJPEGDecParam jd = JpegDec(KX_QVX_JPU_CORE_1);
    // The formats set here and for the two video contexts differ from the usual NV12, so a
    // creation that ignored the parameter and wrote a fixed format would show up in the table.
    jd.imageFormat = KX_VP_IMAGE_FORMAT_YUV444P;
    ASSERT_EQ(kxVPCreateJPEGDecContext(&jdec, &jd), 0);
    kxVPVideoContextHandle venc = nullptr;
    kxVPVideoEncParam ve = VideoEnc(KX_VP_VIDEO_TYPE_H265, KX_QVX_VPU_CORE_2);
    ve.imageFormat = KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB;
    ASSERT_EQ(kxVPCreateVideoEncContext(&venc, &ve), 0);
    kxVPVideoContextHandle vdec = nullptr;
    kxVPVideoDecParam vd = VideoDec(KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_1);
    vd.imageFormat = KX_VP_IMAGE_FORMAT_YUV420P;
    ASSERT_EQ(kxVPCreateVideoDecContext(&vdec, &vd), 0);

    struct Field {
        void* handle;
        size_t offset;
        int32_t value;
    };
    const int32_t tasks = Configuration::GetInstance().max_task_num_;
    // Values follow the job. Offset 28 holds the configured task maximum for three contexts but a
    // fixed 31 for the video encoder. Offset 36 follows outBufCount where the parameters have one,
    // for example 2 from JpegDec. The JPEG decoder's 0xA00000 at offset 24 is 10485760, one below
    // the bitstream capacity that InterfaceChecksInTheirOrder expects to be refused.
    const Field fields[] = {
        {jenc, 0, 43},   {jenc, 4, 1},     {jenc, 16, 640},  {jenc, 20, 480},     {jenc, 24, 1},
        {jenc, 28, tasks}, {jenc, 32, 1},  {jenc, 36, 3},    {jenc, 404, 90},     {jenc, 1020, 0},
        {jdec, 0, 42},   {jdec, 16, 1},    {jdec, 20, 11},   {jdec, 24, 0xA00000}, {jdec, 28, tasks},
        {jdec, 36, 2},   {venc, 0, 39},    {venc, 4, 1},     {venc, 16, 256},     {venc, 24, 16},
        {venc, 28, 31},  {venc, 36, ve.outBufCount}, {venc, 48, 5}, {venc, 128, 2},
        {vdec, 0, 36},   {vdec, 16, 1},    {vdec, 20, 0},    {vdec, 24, static_cast<int32_t>(vd.inBufSize)},
        {vdec, 28, tasks}, {vdec, 36, vd.outBufCount},
    };
    for (const Field& f : fields) EXPECT_EQ(word(ContextOf(f.handle), f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(ContextOf(jenc)->backend, KX_QVX_JPU_CORE_2);
    EXPECT_EQ(kxVPReleaseJPEGEncContext(jenc), 0);
    EXPECT_EQ(kxVPReleaseJPEGDecContext(jdec), 0);
    EXPECT_EQ(kxVPReleaseVideoEncContext(venc), 0);
    EXPECT_EQ(kxVPReleaseVideoDecContext(vdec), 0);
}

TEST_F(Codec, CreateFailuresLeaveNothingBehind) {
    struct Case {
        mc_test_call_t call;
        int32_t code;
        int32_t expected;
    };
    // Each row lets one codec call of the creation fail and gives the interface code it must turn
    // into. Two different codec errors map to the same invalid-argument code, so the mapping
    // cannot be reversed.
    const Case cases[] = {
        {MC_CALL_GET_DEFAULT_CONTEXT, MC_ERR_UNKNOWN, kInvalid},
        {MC_CALL_INITIALIZE, MC_ERR_NO_FREE_INSTANCE, KX_QVX_ERR_CODEC_NOT_FREED},
        {MC_CALL_CONFIGURE, MC_ERR_INVALID_PARAMS, kInvalid},
        {MC_CALL_START, MC_ERR_INSUFFICIENT_RESOURCE, KX_QVX_ERR_CODEC_RESOURCE},
    };
    for (const Case& c : cases) {
        // The last argument is how many calls fail, so each case spends its failure within its own
        // creation. Whatever the creation had set up before the failing call must be undone: a
        // failed start may leave no instance, and the caller's handle stays null.
        kx_mm_mc_test_fail(c.call, c.code, 1);
        kxVPJPEGContextHandle enc = nullptr;
        kxVPJPEGEncParam param = JpegEnc();
        EXPECT_EQ(kxVPCreateJPEGEncContext(&enc, &param), c.expected) << c.call;
        EXPECT_EQ(enc, nullptr);
        EXPECT_EQ(kx_mm_mc_test_live_instances(), 0) << c.call;
    }
}

// A getter that has checked its handle when the task is released and the
// pool hands the object to its next use (taken, not yet run) gives the
// output of the use it checked, for each getter.
TEST_F(Codec, AGetterGivesTheOutputOfTheUseItChecked) {
    kxVPJPEGContextHandle jenc = nullptr;
    kxVPJPEGEncParam jenc_param = JpegEnc();
    ASSERT_EQ(kxVPCreateJPEGEncContext(&jenc, &jenc_param), 0);
    kxVPJPEGContextHandle jdec = nullptr;
    kxVPJPEGDecParam jdec_param = JpegDec();
    ASSERT_EQ(kxVPCreateJPEGDecContext(&jdec, &jdec_param), 0);
    kxVPVideoContextHandle venc = nullptr;
    kxVPVideoEncParam venc_param = VideoEnc(KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_0);
    ASSERT_EQ(kxVPCreateVideoEncContext(&venc, &venc_param), 0);
    kxVPVideoContextHandle vdec = nullptr;
    kxVPVideoDecParam vdec_param = VideoDec(KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_1);
    ASSERT_EQ(kxVPCreateVideoDecContext(&vdec, &vdec_param), 0);

    TestImage jpeg_src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    TestImage video_src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
    // The JPEG decode reads a bitstream of the encoder from a buffer of its
    // own.
    SharedBuffer jpeg(4096);
    kxVPArray jpeg_in{};
    {
        kxQVXTaskHandle encode = nullptr;
        ASSERT_EQ(kxVPJPEGEncode(&encode, &jpeg_src.image(), jenc), 0);
        ASSERT_EQ(Run(encode), 0);
        kxVPArray bitstream{};
        ASSERT_EQ(kxVPGetJPEGEncOutputBuffer(&bitstream, encode), 0);
        ASSERT_LE(bitstream.size, 4096u);
        std::memcpy(jpeg.data(), bitstream.virAddr, bitstream.size);
        jpeg_in = {jpeg.phy(), jpeg.data(), 4096, bitstream.size};
        ASSERT_EQ(kxQVXReleaseTask(encode), 0);
    }
    // The decode is given 16 used bytes of a 1024-byte buffer, and the test writes no bitstream
    // into it. The sizes are what the interface gets to judge here.
    SharedBuffer stream(1024);
    kxVPArray video_in{stream.phy(), stream.data(), 1024, 16};

    // The output's address, by the getter's return.
    using Getter = std::function<int32_t(kxQVXTaskHandle, void**)>;
    // Two adapters bring the array getters and the image getters to one signature, so a single
    // loop can drive all four. The output struct starts zeroed, so a getter that fails without
    // writing yields a null address and not a stale one.
    auto array_getter = [](int32_t (*get)(kxVPArray*, kxQVXTaskHandle)) -> Getter {
        return [get](kxQVXTaskHandle task, void** address) {
            kxVPArray out{};
            int32_t ret = get(&out, task);
            *address = out.virAddr;
            return ret;
        };
    };
    auto image_getter = [](int32_t (*get)(kxVPImage*, kxQVXTaskHandle)) -> Getter {
        return [get](kxQVXTaskHandle task, void** address) {
            kxVPImage out{};
            int32_t ret = get(&out, task);
            *address = out.dataVirAddr;
            return ret;
        };
    };
    struct Case {
        const char* name;
        std::function<int32_t(kxQVXTaskHandle*)> build;
        Getter get;
    };
    const Case cases[] = {
        {"JPEG encode", [&](kxQVXTaskHandle* t) { return kxVPJPEGEncode(t, &jpeg_src.image(), jenc); },
         array_getter(kxVPGetJPEGEncOutputBuffer)},
        {"JPEG decode", [&](kxQVXTaskHandle* t) { return kxVPJPEGDecode(t, &jpeg_in, jdec); },
         image_getter(kxVPGetJPEGDecOutputBuffer)},
        {"video encode", [&](kxQVXTaskHandle* t) { return kxVPVideoEncode(t, &video_src.image(), venc); },
         array_getter(kxVPGetVideoEncOutputBuffer)},
        {"video decode", [&](kxQVXTaskHandle* t) { return kxVPVideoDecode(t, &video_in, vdec); },
         image_getter(kxVPGetVideoDecOutputBuffer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxQVXTaskHandle task = nullptr;
        ASSERT_EQ(c.build(&task), 0);
        ASSERT_EQ(Run(task), 0);
        // The first call runs undisturbed and gives the address that the second, disturbed call
        // has to reproduce.
        void* want = nullptr;
        ASSERT_EQ(c.get(task, &want), 0);
        ASSERT_NE(want, nullptr);
        // The result variables start at 1, a value the later checks reject, so a step that never
        // ran cannot pass for a success.
        int32_t released = 1;
        kxQVXTaskHandle next = nullptr;
        void* got = nullptr;
        int32_t ret = 1;
        {
            // The hook runs inside the getter, after its handle check and before it returns the
            // output. It releases the task and at once builds another of the same kind, so the
            // object behind the handle already belongs to a new use that has no output. The inner
            // scope keeps the hook to this one getter call.
            vp_test::AfterHandleCheck window("FindDoneOp", [&] {
                released = kxQVXReleaseTask(task);
                EXPECT_EQ(c.build(&next), 0);
            });
            ret = c.get(task, &got);
            // Without this check the test could pass although the release never fell inside the
            // getter, for example once the named check point is renamed.
            EXPECT_TRUE(window.Ran());
        }
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(got, want);
        EXPECT_EQ(released, 0);
        // Equal handles prove that the object really was reused. With a different object the
        // getter would have read untouched data and the case would show nothing.
        EXPECT_EQ(next, task) << "the pool hands the object to the next use";
        if (next != nullptr) {
            // The second use was built but never submitted. It still counts against its context
            // and has to be released before the contexts are.
            EXPECT_EQ(kxQVXReleaseTask(next), 0);
        }
    }
    EXPECT_EQ(kxVPReleaseJPEGEncContext(jenc), 0);
    EXPECT_EQ(kxVPReleaseJPEGDecContext(jdec), 0);
    EXPECT_EQ(kxVPReleaseVideoEncContext(venc), 0);
    EXPECT_EQ(kxVPReleaseVideoDecContext(vdec), 0);
}

TEST_F(Codec, AContextWithAnUnreleasedTaskIsNotReleased) {
    kxVPVideoContextHandle enc = nullptr;
    kxVPVideoEncParam param = VideoEnc(KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_0);
    ASSERT_EQ(kxVPCreateVideoEncContext(&enc, &param), 0);
    TestImage src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
    kxQVXTaskHandle task = nullptr;
    ASSERT_EQ(kxVPVideoEncode(&task, &src.image(), enc), 0);
    ASSERT_EQ(Run(task), 0);
    kxVPArray out{};
    ASSERT_EQ(kxVPGetVideoEncOutputBuffer(&out, task), 0);
    // The length is given because the expected bytes begin with zeros, where a string comparison
    // would stop at once.
    EXPECT_EQ(std::memcmp(out.virAddr, "\0\0\0\1\x65", 5), 0);
    // The task is done but unreleased, and its output is still in the caller's hands, so the
    // context must stay. The refusal changes nothing: after the task's release the same call
    // succeeds.
    EXPECT_EQ(kxVPReleaseVideoEncContext(enc), KX_QVX_ERR_CODEC_RUNNING);
    EXPECT_EQ(kx_mm_mc_test_calls(MC_CALL_GET_STATE), 0) << "refused before the codec is asked";
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    EXPECT_EQ(kxVPReleaseVideoEncContext(enc), 0);
}

// After a failed stop the instance is gone: the record is marked dead, its
// ops fail without reaching the codec, and a later release frees it.
TEST_F(Codec, AFailedStopLeavesADeadContext) {
    kxVPJPEGContextHandle enc = nullptr;
    kxVPJPEGEncParam param = JpegEnc();
    ASSERT_EQ(kxVPCreateJPEGEncContext(&enc, &param), 0);
    kx_mm_mc_test_fail(MC_CALL_STOP, MC_ERR_NOT_ALLOWED, 1);
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), KX_QVX_ERR_CODEC_NOT_ALLOWED);
    EXPECT_EQ(kx_mm_mc_test_live_instances(), 0) << "the instance was released after the failed stop";
    EXPECT_TRUE(ContextOf(enc)->dead);
    // The count is taken before the op is built, so the equality below shows that the run stopped
    // at the dead mark and not at an error from the codec.
    const int32_t calls = kx_mm_mc_test_calls(MC_CALL_DEQUEUE_INPUT);
    TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    kxQVXTaskHandle task = nullptr;
    // Building a task on a dead context still succeeds. The failure appears only when the op runs,
    // and the task needs its release like any other.
    ASSERT_EQ(kxVPJPEGEncode(&task, &src.image(), enc), 0);
    EXPECT_EQ(Run(task), KX_QVX_ERR_CODEC_INVALID);
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    EXPECT_EQ(kx_mm_mc_test_calls(MC_CALL_DEQUEUE_INPUT), calls);
    const int32_t releases = kx_mm_mc_test_calls(MC_CALL_RELEASE);
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), 0);
    EXPECT_EQ(kx_mm_mc_test_calls(MC_CALL_RELEASE), releases) << "no library call for a dead record";
    EXPECT_EQ(kx_mm_mc_test_calls_on_dead(), 0) << "a released instance never went to the codec again";
}

TEST_F(Codec, DecodedHeightAlignmentByCodec) {
    struct Case {
        kxVPVideoType type;
        uint64_t backend;
        int32_t height;
    };
    // Only H.264 on VPU core 0 reports a height rounded up to a multiple of 16: 1080 / 16 is 67.5,
    // so 68 rows of 16 give 1088. H.264 on the other cores and H.265 on core 0 keep 1080, so the
    // rule depends on type and core together.
    const Case cases[] = {
        {KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_0, 1088},
        {KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_1, 1080},
        {KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_2, 1080},
        {KX_VP_VIDEO_TYPE_H265, KX_QVX_VPU_CORE_0, 1080},
    };
    SharedBuffer stream(1024);
    kxVPArray in{stream.phy(), stream.data(), 1024, 16};
    for (const Case& c : cases) {
        kxVPVideoContextHandle dec = nullptr;
        kxVPVideoDecParam param = VideoDec(c.type, c.backend);
        ASSERT_EQ(kxVPCreateVideoDecContext(&dec, &param), 0);
        kxQVXTaskHandle task = nullptr;
        ASSERT_EQ(kxVPVideoDecode(&task, &in, dec), 0);
        ASSERT_EQ(Run(task), 0);
        kxVPImage frame{};
        ASSERT_EQ(kxVPGetVideoDecOutputBuffer(&frame, task), 0);
        EXPECT_EQ(frame.height, c.height) << c.type << " " << c.backend;
        EXPECT_EQ(frame.width, 1920);
        EXPECT_EQ(kxQVXReleaseTask(task), 0);
        EXPECT_EQ(kxVPReleaseVideoDecContext(dec), 0);
    }
}

TEST_F(Codec, ADecodedFrameOfTheWrongFormatIsGivenBack) {
    kxVPVideoContextHandle dec = nullptr;
    kxVPVideoDecParam param = VideoDec(KX_VP_VIDEO_TYPE_H265, KX_QVX_VPU_CORE_1);
    ASSERT_EQ(kxVPCreateVideoDecContext(&dec, &param), 0);
    SharedBuffer stream(1024);
    kxVPArray in{stream.phy(), stream.data(), 1024, 16};
    kx_mm_mc_test_wrong_format_once(MC_PIXEL_FORMAT_YUV420P);
    kxQVXTaskHandle task = nullptr;
    ASSERT_EQ(kxVPVideoDecode(&task, &in, dec), 0);
    EXPECT_EQ(Run(task), kInvalid);
    // This is checked before the task is released, so the failing op itself must return the frame;
    // leaving that to the release would show 1 here.
    EXPECT_EQ(kx_mm_mc_test_outputs_held(), 0) << "the frame went back to the codec";
    kxVPImage frame{};
    // A task that ran and failed gets a code of its own, distinct from the handle error for a task
    // that is not done or is of the wrong kind.
    EXPECT_EQ(kxVPGetVideoDecOutputBuffer(&frame, task), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    EXPECT_EQ(kxVPReleaseVideoDecContext(dec), 0);
}

TEST_F(Codec, ExpiredWaitsAreRetriedAndOtherFailuresEndTheOp) {
    kxVPJPEGContextHandle enc = nullptr;
    kxVPJPEGEncParam param = JpegEnc(KX_QVX_JPU_CORE_0);
    ASSERT_EQ(kxVPCreateJPEGEncContext(&enc, &param), 0);
    TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    kx_mm_mc_test_fail(MC_CALL_DEQUEUE_OUTPUT, MC_ERR_WAIT_TIMEOUT, 2);
    kxQVXTaskHandle task = nullptr;
    ASSERT_EQ(kxVPJPEGEncode(&task, &src.image(), enc), 0);
    EXPECT_EQ(Run(task), 0);
    // Two expired waits and the one that delivers make 3 calls. More would mean a retry after
    // success, fewer that a timeout was taken for the result.
    EXPECT_EQ(kx_mm_mc_test_calls(MC_CALL_DEQUEUE_OUTPUT), 3);
    EXPECT_EQ(kxQVXReleaseTask(task), 0);

    struct Case {
        const char* name;
        mc_test_call_t call;
        int32_t code;
        uint64_t mask;
        int32_t expected;
    };
    // The first three rows inject a failure at one stage of the op. The last two pass
    // MC_CALL_COUNT with code 0 because they need no codec failure and test only the mask: the
    // context sits on core 0, so core 1 alone does not fit it while any core does.
    const Case cases[] = {
        {"input refused", MC_CALL_DEQUEUE_INPUT, MC_ERR_INSUFFICIENT_RESOURCE, 0, KX_QVX_ERR_CODEC_RESOURCE},
        {"queue refused", MC_CALL_QUEUE_INPUT, MC_ERR_NOT_ALLOWED, 0, KX_QVX_ERR_CODEC_NOT_ALLOWED},
        {"output refused", MC_CALL_DEQUEUE_OUTPUT, MC_ERR_INVALID_INSTANCE, 0, KX_QVX_ERR_CODEC_INVALID},
        {"mask of another core", MC_CALL_COUNT, 0, KX_QVX_JPU_CORE_1, kInvalid},
        {"any JPU core", MC_CALL_COUNT, 0, KX_QVX_JPU_CORE_ANY, 0},
    };
    for (const Case& c : cases) {
        kx_mm_mc_test_fail(c.call, c.code, 1);
        task = nullptr;
        ASSERT_EQ(kxVPJPEGEncode(&task, &src.image(), enc), 0);
        const int32_t ret = Run(task, c.mask);
        // A mask that names another core is refused by the scheduler or the op.
        if (c.expected == kInvalid) {
            EXPECT_NE(ret, 0) << c.name;
        } else {
            EXPECT_EQ(ret, c.expected) << c.name;
        }
        EXPECT_EQ(kxQVXReleaseTask(task), 0) << c.name;
        // An unreleased dequeued input would hold the context; none does.
        EXPECT_EQ(ContextOf(enc)->inFlight.load(), 0) << c.name;
    }
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), 0);
}

// The waiter stops retrying an output that never comes once its task is
// cancelled, so the release of the task ends.
TEST_F(Codec, AWaitForAnOutputEndsWhenTheTaskIsCancelled) {
    kxVPVideoContextHandle dec = nullptr;
    kxVPVideoDecParam param = VideoDec(KX_VP_VIDEO_TYPE_H264, KX_QVX_VPU_CORE_2);
    ASSERT_EQ(kxVPCreateVideoDecContext(&dec, &param), 0);
    SharedBuffer stream(1024);
    kxVPArray in{stream.phy(), stream.data(), 1024, 16};
    kx_mm_mc_test_hold_outputs(1);
    kxQVXTaskHandle task = nullptr;
    ASSERT_EQ(kxVPVideoDecode(&task, &in, dec), 0);
    // The task is submitted directly, since Run would wait for an output that is being held back.
    kxQVXSchedParam sched{};
    ASSERT_EQ(kxQVXSubmitTask(task, &sched), 0);
    // The release must meet an op already waiting for its output. Without this wait the task might
    // still be queued, and the cancel would take another path.
    ASSERT_TRUE(dsp_test::WaitUntil([] { return kx_mm_mc_test_calls(MC_CALL_DEQUEUE_OUTPUT) >= 1; }));
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    // Outputs stay held until the release has returned, so it can only have ended through the
    // cancel and not through a late output.
    kx_mm_mc_test_hold_outputs(0);
    EXPECT_EQ(kxVPReleaseVideoDecContext(dec), 0);
}

TEST_F(Codec, TheThirtySecondLiveVideoOpIsRefused) {
    kxVPVideoContextHandle enc = nullptr;
    kxVPVideoEncParam param = VideoEnc(KX_VP_VIDEO_TYPE_H265, KX_QVX_VPU_CORE_0);
    ASSERT_EQ(kxVPCreateVideoEncContext(&enc, &param), 0);
    TestImage src(256, 128, KX_VP_IMAGE_FORMAT_NV12);
    // None of the 31 tasks is submitted: the limit counts ops from the moment they are built until
    // they are released, not running ones.
    std::vector<kxQVXTaskHandle> tasks(31, nullptr);
    for (auto& task : tasks) ASSERT_EQ(kxVPVideoEncode(&task, &src.image(), enc), 0);
    kxQVXTaskHandle extra = nullptr;
    EXPECT_EQ(kxVPVideoEncode(&extra, &src.image(), enc), KX_QVX_ERR_OP_LIMIT);
    EXPECT_EQ(extra, nullptr);
    for (auto task : tasks) EXPECT_EQ(kxQVXReleaseTask(task), 0);
    // The refused call gave its task back: a new one can be built.
    ASSERT_EQ(kxVPVideoEncode(&extra, &src.image(), enc), 0);
    EXPECT_EQ(kxQVXReleaseTask(extra), 0);
    EXPECT_EQ(kxVPReleaseVideoEncContext(enc), 0);
}

TEST_F(Codec, InterfaceChecksInTheirOrder) {
    kxVPJPEGContextHandle enc = nullptr;
    kxVPJPEGEncParam param = JpegEnc();
    ASSERT_EQ(kxVPCreateJPEGEncContext(&enc, &param), 0);
    kxVPJPEGContextHandle dec = nullptr;
    kxVPJPEGDecParam dec_param = JpegDec();
    ASSERT_EQ(kxVPCreateJPEGDecContext(&dec, &dec_param), 0);
    TestImage good(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    // A nonnull value that points at nothing. The calls below only compare it with null, as a task
    // is built only into an empty handle.
    kxQVXTaskHandle busy = reinterpret_cast<kxQVXTaskHandle>(0x1);

    // All three arguments are bad here, so the code that comes back shows that the handle pointer
    // is tested first.
    EXPECT_EQ(kxVPJPEGEncode(nullptr, nullptr, nullptr), KX_QVX_ERR_TASK_HANDLE);
    EXPECT_EQ(kxVPJPEGEncode(&busy, nullptr, enc), kInvalid) << "the image is tested before *taskHandle";
    EXPECT_EQ(kxVPJPEGEncode(&busy, &good.image(), enc), KX_QVX_ERR_TASK_HANDLE);
    struct ImageCase {
        const char* name;
        void (*spoil)(kxVPImage&);
    };
    const ImageCase images[] = {
        {"no uv plane", [](kxVPImage& i) { i.uvVirAddr = nullptr; }},
        {"no uv physical", [](kxVPImage& i) { i.uvPhyAddr = 0; }},
        {"other format", [](kxVPImage& i) { i.imageFormat = KX_VP_IMAGE_FORMAT_YUV420P; }},
        {"type 13", [](kxVPImage& i) { i.imageType = 13; }},
        {"type 3", [](kxVPImage& i) { i.imageType = 3; }},
        {"swapped size", [](kxVPImage& i) { std::swap(i.width, i.height); }},
        {"width", [](kxVPImage& i) { i.width = 320; }},
    };
    for (const ImageCase& c : images) {
        // Each case spoils one field of a fresh copy, so a refusal can be put down to that field
        // alone. The planes are shared with the good image, and only the description changes.
        kxVPImage image = good.image();
        c.spoil(image);
        kxQVXTaskHandle task = nullptr;
        EXPECT_EQ(kxVPJPEGEncode(&task, &image, enc), kInvalid) << c.name;
        EXPECT_EQ(task, nullptr);
    }
    kxQVXTaskHandle task = nullptr;
    EXPECT_EQ(kxVPJPEGEncode(&task, &good.image(), dec), kInvalid) << "a decoder handle";
    EXPECT_EQ(kxVPReleaseJPEGEncContext(dec), kInvalid);
    EXPECT_EQ(kxVPReleaseVideoEncContext(enc), kInvalid) << "a JPEG handle for a video function";

    // Decode: the buffer size bounds, then the header.
    SharedBuffer stream(4096);
    const uint8_t header12[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 12, 0x01, 0xE0, 0x02, 0x80, 3,
                                1,    0x22, 0,    2,    0x11, 1,    3, 0x11, 1,    0xFF, 0xD9};
    // The header is 23 bytes long, the used size most cases below give. Its seventh byte, the 12,
    // is the one changed to 8 further down.
    std::memcpy(stream.data(), header12, sizeof(header12));
    struct ArrayCase {
        uint32_t mem_size;
        uint32_t size;
        int32_t expected;
    };
    // Capacity just below and just above the bounds, nothing used, and more used than there is
    // room for: 1025 of 1024. The last row is within all bounds and fails on the header alone. The
    // second claims far more memory than the 4096 bytes behind it, so it must be refused on the
    // number before anything is read.
    const ArrayCase arrays[] = {{1023, 23, kInvalid}, {10485761, 23, kInvalid}, {1024, 0, kInvalid},
                                {1024, 1025, kInvalid}, {1024, 23, kInvalid}};
    for (const ArrayCase& c : arrays) {
        kxVPArray in{stream.phy(), stream.data(), c.mem_size, c.size};
        task = nullptr;
        EXPECT_EQ(kxVPJPEGDecode(&task, &in, dec), c.expected) << c.mem_size << " " << c.size;
    }
    // A 12-bit JPEG is refused before any pool is touched; 8 bits pass.
    static_cast<uint8_t*>(stream.data())[6] = 8;
    kxVPArray in{stream.phy(), stream.data(), 1024, 23};
    ASSERT_EQ(kxVPJPEGDecode(&task, &in, dec), 0);
    // The handle is occupied and the context is an encoder, both wrong; the handle error shows
    // that the handle is tested before the kind of context.
    EXPECT_EQ(kxVPJPEGDecode(&task, &in, enc), KX_QVX_ERR_TASK_HANDLE);
    kxVPImage out{};
    EXPECT_EQ(kxVPGetJPEGDecOutputBuffer(&out, task), KX_QVX_ERR_TASK_HANDLE) << "not done yet";
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    // The task has already been released, so the invalid-argument code also shows that the output
    // pointer is tested before the handle.
    EXPECT_EQ(kxVPGetJPEGDecOutputBuffer(nullptr, task), kInvalid);

    // Context masks: any JPU core means core index 4; a zero mask passes.
    kxVPJPEGContextHandle other = nullptr;
    param.backend = KX_QVX_JPU_CORE_ANY;
    EXPECT_EQ(kxVPCreateJPEGEncContext(&other, &param), kInvalid);
    param.backend = KX_QVX_JPU_CORE_0 | KX_QVX_JPU_CORE_1;
    EXPECT_EQ(kxVPCreateJPEGEncContext(&other, &param), kInvalid);
    // A zero mask passes the interface; the codec refuses codec id -1.
    param.backend = 0;
    // One more call after the refusal proves that the zero mask got past the interface and was
    // turned down by the codec, unlike the masks above.
    const int32_t defaults = kx_mm_mc_test_calls(MC_CALL_GET_DEFAULT_CONTEXT);
    EXPECT_EQ(kxVPCreateJPEGEncContext(&other, &param), kInvalid);
    EXPECT_EQ(kx_mm_mc_test_calls(MC_CALL_GET_DEFAULT_CONTEXT), defaults + 1);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(kxVPCreateJPEGEncContext(&enc, &param), kInvalid) << "*context must be null";
    dec_param.outBufCount = 32;
    other = nullptr;
    EXPECT_EQ(kxVPCreateJPEGDecContext(&other, &dec_param), kInvalid);
    // The enabled cores bound the mask; none enabled refuses every context.
    Configuration& config = Configuration::GetInstance();
    // With two cores enabled, only cores 0 and 1 remain valid, so core 2 is refused; with none,
    // even core 0 is. The two live contexts of this test are not affected by the change.
    config.SetDeviceCoreNum(JPU, 2);
    param = JpegEnc(KX_QVX_JPU_CORE_2);
    EXPECT_EQ(kxVPCreateJPEGEncContext(&other, &param), kInvalid);
    config.SetDeviceCoreNum(JPU, 0);
    param = JpegEnc(KX_QVX_JPU_CORE_0);
    EXPECT_EQ(kxVPCreateJPEGEncContext(&other, &param), kInvalid);
    // The suite sets the count only once, so without this every later test would find no JPU core
    // enabled.
    config.SetDeviceCoreNum(JPU, 3);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(kx_mm_mc_test_live_instances(), 2) << "only the test's two contexts";

    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), 0);
    EXPECT_EQ(kxVPReleaseJPEGDecContext(dec), 0);
}

}  // namespace

namespace {

TEST(CodecOpData, SizesAndResponseOffsets) {
    struct Case {
        const char* name;
        vantor::qvx::CodecUnitOp* op;
        uint64_t size;
        uint64_t request;
        uint64_t response;
        int type_id;
    };
    vantor::qvx::JpegEncodeOp jenc;
    vantor::qvx::JpegDecodeOp jdec;
    vantor::qvx::VideoEncodeOp venc;
    vantor::qvx::VideoDecodeOp vdec;
    // In each row the size is request plus response: 128 + 56 and 64 + 120 both give 184, while
    // the video decoder's request is one byte longer, 65 + 120 = 185. A change to an op's data has
    // to keep the three numbers in step, and no two ops may share a type id.
    const Case cases[] = {
        {"JpegEncodeOp", &jenc, 184, 128, 56, 65},
        {"JpegDecodeOp", &jdec, 184, 64, 120, 66},
        {"VideoEncodeOp", &venc, 184, 128, 56, 67},
        {"VideoDecodeOp", &vdec, 185, 65, 120, 68},
    };
    for (const Case& c : cases) {
        c.op->Reset();
        EXPECT_EQ(c.op->GetSerializeDataSize(), c.size) << c.name;
        EXPECT_EQ(c.op->requestSize, c.request) << c.name;
        EXPECT_EQ(c.op->responseSize, c.response) << c.name;
        EXPECT_EQ(c.op->GetTypeId(), c.type_id) << c.name;
    }
    // The JPEG decoder reports a type string other than its class name, while the encoder reports
    // its own. The difference is pinned here, so aligning the two fails the test.
    EXPECT_STREQ(jdec.GetType(), "JPUOp");
    EXPECT_STREQ(jenc.GetType(), "JpegEncodeOp");
    // An op answers 100 for the unit it runs on and -1 for the other.
    EXPECT_EQ(jenc.CheckBackend(vantor::qvx::JPU), 100);
    EXPECT_EQ(jenc.CheckBackend(vantor::qvx::VPU), -1);
    EXPECT_EQ(vdec.CheckBackend(vantor::qvx::VPU), 100);
    // The any-core mask gives 4, beyond the three cores in use, which is why it is refused for a
    // context though a submit accepts it. An empty mask gives a negative index, and a different
    // one for each unit, so callers must not test for one fixed value.
    EXPECT_EQ(vantor::qvx::vp::JpuCoreIndex(KX_QVX_JPU_CORE_ANY), 4);
    EXPECT_EQ(vantor::qvx::vp::JpuCoreIndex(0), -26);
    EXPECT_EQ(vantor::qvx::vp::VpuCoreIndex(KX_QVX_VPU_CORE_2), 2);
    EXPECT_EQ(vantor::qvx::vp::VpuCoreIndex(0), -31);
}

}  // namespace
