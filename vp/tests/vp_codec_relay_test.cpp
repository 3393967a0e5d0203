// JPEG and video coding in relay mode. Relay-mode client processes create,
// use and release codec contexts in a service: the real qvx_service program
// for the context tasks (it has no JPU or VPU cores on this machine), and a
// service forked from this program with three cores of each unit for the
// codec ops. The service's codec calls are read from the stand-in's trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "kx_mm_mc_test.h"
#include "kx_qvx.h"
#include "kx_vp_codec.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/service_session.h"
#include "qvx/utils/configuration.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_handle.h"
#include "vp/codec/codec_op.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::SharedBuffer;
using dsp_test::TestImage;

void ConfigureCodecCores() {
    Configuration& config = Configuration::GetInstance();
    config.SetDeviceCoreNum(JPU, 3);
    config.SetDeviceCoreNum(VPU, 3);
}

std::vector<std::string> TraceLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& call) {
    int n = 0;
    for (const auto& line : lines) n += line.rfind(call + " ", 0) == 0 ? 1 : 0;
    return n;
}

// Index of the first line of a call, or -1.
int First(const std::vector<std::string>& lines, const std::string& call) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(call + " ", 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

kxVPJPEGEncParam JpegEnc() {
    kxVPJPEGEncParam p{};
    p.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
    p.width = 640;
    p.height = 480;
    p.qualityFactor = 75;
    p.outBufCount = 2;
    p.backend = KX_QVX_JPU_CORE_0;
    return p;
}

// H.264, 640x480, with a QP map of 40 x 30 blocks.
kxVPVideoEncParam QpMapEnc(std::vector<uint8_t>& map) {
    kxVPVideoEncParam p{};
    p.videoType = KX_VP_VIDEO_TYPE_H264;
    kxVPGetDefaultVideoEncParam(&p);
    p.width = 640;
    p.height = 480;
    p.backend = KX_QVX_VPU_CORE_1;
    p.rcMode = KX_VP_VIDEO_RC_H264_QPMAP;
    map.assign(1200, 26);
    p.rcParam.qpMap.intraPeriod = 30;
    p.rcParam.qpMap.frameRate = 30;
    p.rcParam.qpMap.qpMapArrayCount = 1200;
    p.rcParam.qpMap.qpMapArray = map.data();
    return p;
}

int32_t RunTask(kxQVXTaskHandle handle) {
    kxQVXSchedParam param{};
    param.priority = 1;
    int32_t ret = kxQVXSubmitTask(handle, &param);
    return ret != 0 ? ret : kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
}

// Exit codes of the clients: the step that went wrong.
int Fail(int step, int32_t code) {
    std::fprintf(stderr, "client step %d ended with %d\n", step, code);
    return step;
}

class CodecRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        char path[] = "/tmp/vp_codec_trace_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        trace_ = path;
        setenv("KX_MCODEC_TRACE", trace_.c_str(), 1);
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not
        // this test's.
        if (!names_cleared_) return;
        service_.Kill();
        dsp_test::RemoveRelayFixedNames();
        dsp_test::RemoveDspFixedNames();
        unsetenv("KX_MCODEC_TRACE");
        std::remove(trace_.c_str());
    }

    void StartProgram() {
        ASSERT_TRUE(service_.Spawn({QVX_SERVICE_PATH}));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }

    // A service of this program with codec cores; hold keeps every output
    // of its codec back.
    void StartServiceWithCores(bool hold = false) {
        ASSERT_TRUE(service_.Fork([hold] {
            ConfigureCodecCores();
            if (hold) kx_mm_mc_test_hold_outputs(1);
            return ServiceInit() ? 0 : 3;
        }));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }

    std::string trace_;
    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(CodecRelay, TheServiceProgramMakesAndReleasesContexts) {
    StartProgram();
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPJPEGContextHandle jenc = nullptr;
        kxVPJPEGEncParam je = JpegEnc();
        if (int32_t r = kxVPCreateJPEGEncContext(&jenc, &je)) return Fail(11, r);
        kxVPVideoContextHandle vdec = nullptr;
        kxVPVideoDecParam vd{};
        vd.videoType = KX_VP_VIDEO_TYPE_H265;
        kxVPGetDefaultVideoDecParam(&vd);
        vd.backend = KX_QVX_VPU_CORE_2;
        if (int32_t r = kxVPCreateVideoDecContext(&vdec, &vd)) return Fail(12, r);
        // The 1200-entry QP map travels after the 72-byte record; the
        // service checks every entry where it lies in the relayed buffer.
        std::vector<uint8_t> map;
        kxVPVideoEncParam ve = QpMapEnc(map);
        vp::VEncCreateCtxTask probe;
        probe.param = ve;
        if (probe.GetParamSize() != 1272) return Fail(13, static_cast<int32_t>(probe.GetParamSize()));
        kxVPVideoContextHandle venc = nullptr;
        if (int32_t r = kxVPCreateVideoEncContext(&venc, &ve)) return Fail(14, r);
        map[1199] = 52;
        kxVPVideoContextHandle refused = nullptr;
        if (int32_t r = kxVPCreateVideoEncContext(&refused, &ve); r != KX_QVX_ERR_INVALID_ARGUMENT) {
            return Fail(15, r);
        }
        if (int32_t r = kxVPReleaseVideoEncContext(venc)) return Fail(16, r);
        if (int32_t r = kxVPReleaseVideoDecContext(vdec)) return Fail(17, r);
        if (int32_t r = kxVPReleaseJPEGEncContext(jenc)) return Fail(18, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    const auto lines = TraceLines(trace_);
    EXPECT_EQ(Count(lines, "start"), 3);
    EXPECT_EQ(Count(lines, "stop"), 3);
    EXPECT_EQ(Count(lines, "release"), 3);
}

// A client that builds its own request: a QP-map count far beyond the
// buffer it hands over, and checks the client side skipped.
class ForgedQpMapTask : public vp::VEncCreateCtxTask {
public:
    uint64_t GetParamSize() override {
        qpMapSize = 0;
        return sizeof(kxVPVideoEncParam);
    }
};

TEST_F(CodecRelay, TheServiceBoundsTheQpMapAndChecksTheRecordAgain) {
    StartProgram();
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        std::vector<uint8_t> map;
        ForgedQpMapTask task;
        task.param = QpMapEnc(map);
        task.param.width = 8192;
        task.param.height = 4096;
        task.param.rcParam.qpMap.qpMapArrayCount = 131072;
        if (int32_t r = vp::RunContextTask(task); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(11, r);
        // A width the interface would refuse.
        ForgedQpMapTask narrow;
        narrow.param = QpMapEnc(map);
        narrow.param.rcMode = KX_VP_VIDEO_RC_H264_CBR;
        narrow.param.rcParam.cbr = kxVPVideoH264Cbr{30, 1000, 30, 30};
        narrow.param.width = 100;
        if (int32_t r = vp::RunContextTask(narrow); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(12, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_EQ(Count(TraceLines(trace_), "initialize"), 0) << "nothing reached the codec";
    EXPECT_TRUE(service_.Running()) << "the service is still running";
}

TEST_F(CodecRelay, AClientCannotReleaseAnotherClientsContext) {
    StartProgram();
    int to_parent[2];
    int to_owner[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_owner), 0);
    const pid_t owner = dsp_test::SpawnClient([&] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPJPEGContextHandle enc = nullptr;
        kxVPJPEGEncParam je = JpegEnc();
        if (int32_t r = kxVPCreateJPEGEncContext(&enc, &je)) return Fail(11, r);
        uint64_t address = reinterpret_cast<uint64_t>(static_cast<vp::CodecContextHandle*>(enc)->codecContext);
        if (write(to_parent[1], &address, sizeof(address)) != sizeof(address)) return 12;
        char go = 0;
        if (read(to_owner[0], &go, 1) != 1) return 13;
        // Still running and still this client's.
        if (int32_t r = kxVPReleaseJPEGEncContext(enc)) return Fail(14, r);
        return 0;
    });
    close(to_parent[1]);
    uint64_t address = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &address, sizeof(address), owner, "the owning client"));
    const pid_t other = dsp_test::SpawnClient([address] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        vp::CodecReleaseCtxTask release;
        release.context = reinterpret_cast<vp::CodecContext*>(address);
        const int32_t r = vp::RunContextTask(release);
        return r == KX_QVX_ERR_INVALID_ARGUMENT ? 0 : Fail(11, r);
    });
    EXPECT_EQ(dsp_test::WaitChild(other), 0);
    EXPECT_EQ(Count(TraceLines(trace_), "stop"), 0);
    ASSERT_EQ(write(to_owner[1], "g", 1), 1);
    EXPECT_EQ(dsp_test::WaitChild(owner), 0);
    EXPECT_EQ(Count(TraceLines(trace_), "release"), 1);
    for (int fd : {to_parent[0], to_owner[0], to_owner[1]}) close(fd);
}

// A client that never releases its contexts stops at its bound and gets
// room back only by releasing one; another client still makes its own.
TEST_F(CodecRelay, AClientAtItsBoundOfContextsLeavesRoomForOthers) {
    StartProgram();
    const dsp_test::HeldRun run = dsp_test::RunWhileHeld(
        [](const std::function<bool()>& hold) {
            if (!ClientSession::GetInstance().IsInitialized()) return 10;
            ConfigureCodecCores();
            kxVPJPEGEncParam je = JpegEnc();
            std::vector<kxVPJPEGContextHandle> contexts(vp::kMaxCodecContextsPerClient, nullptr);
            for (auto& context : contexts) {
                if (int32_t r = kxVPCreateJPEGEncContext(&context, &je)) return Fail(11, r);
            }
            kxVPJPEGContextHandle refused = nullptr;
            if (int32_t r = kxVPCreateJPEGEncContext(&refused, &je);
                r != KX_QVX_ERR_TASK_FAILED || refused != nullptr) {
                return Fail(12, r);
            }
            if (int32_t r = kxVPReleaseJPEGEncContext(contexts.back())) return Fail(13, r);
            contexts.back() = nullptr;
            if (int32_t r = kxVPCreateJPEGEncContext(&contexts.back(), &je)) return Fail(14, r);
            if (!hold()) return 15;
            for (auto& context : contexts) {
                if (int32_t r = kxVPReleaseJPEGEncContext(context)) return Fail(16, r);
            }
            return 0;
        },
        [] {
            if (!ClientSession::GetInstance().IsInitialized()) return 10;
            ConfigureCodecCores();
            kxVPJPEGEncParam je = JpegEnc();
            kxVPJPEGContextHandle context = nullptr;
            if (int32_t r = kxVPCreateJPEGEncContext(&context, &je)) return Fail(11, r);
            if (int32_t r = kxVPReleaseJPEGEncContext(context)) return Fail(12, r);
            return 0;
        });
    EXPECT_EQ(run.holder, 0);
    EXPECT_EQ(run.other, 0);
    const auto lines = TraceLines(trace_);
    EXPECT_EQ(Count(lines, "start"), static_cast<int>(vp::kMaxCodecContextsPerClient) + 2);
    EXPECT_EQ(Count(lines, "release"), static_cast<int>(vp::kMaxCodecContextsPerClient) + 2);
}

TEST_F(CodecRelay, AJpegRoundTripThroughTheService) {
    StartServiceWithCores();
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPJPEGContextHandle enc = nullptr;
        kxVPJPEGEncParam je = JpegEnc();
        if (int32_t r = kxVPCreateJPEGEncContext(&enc, &je)) return Fail(11, r);
        kxVPJPEGContextHandle dec = nullptr;
        kxVPJPEGDecParam jd{KX_VP_IMAGE_FORMAT_NV12, {}, 2, KX_QVX_JPU_CORE_2};
        if (int32_t r = kxVPCreateJPEGDecContext(&dec, &jd)) return Fail(12, r);
        TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
        kxQVXTaskHandle encode = nullptr;
        if (int32_t r = kxVPJPEGEncode(&encode, &src.image(), enc)) return Fail(13, r);
        if (int32_t r = RunTask(encode)) return Fail(14, r);
        kxVPArray bitstream{};
        if (int32_t r = kxVPGetJPEGEncOutputBuffer(&bitstream, encode)) return Fail(15, r);
        const auto* bytes = static_cast<const uint8_t*>(bitstream.virAddr);
        if (bitstream.size < 21 || bytes[3] != 0xC0) return Fail(16, static_cast<int32_t>(bitstream.size));
        SharedBuffer copy(4096);
        std::memcpy(copy.data(), bitstream.virAddr, bitstream.size);
        kxVPArray in{copy.phy(), copy.data(), 4096, bitstream.size};
        kxQVXTaskHandle decode = nullptr;
        if (int32_t r = kxVPJPEGDecode(&decode, &in, dec)) return Fail(17, r);
        if (int32_t r = RunTask(decode)) return Fail(18, r);
        kxVPImage picture{};
        if (int32_t r = kxVPGetJPEGDecOutputBuffer(&picture, decode)) return Fail(19, r);
        if (picture.width != 640 || picture.height != 480 || picture.uvVirAddr == nullptr) return Fail(20, 0);
        // Releasing the context before its tasks is refused in the service.
        if (int32_t r = kxVPReleaseJPEGEncContext(enc); r != KX_QVX_ERR_CODEC_RUNNING) return Fail(21, r);
        if (int32_t r = kxQVXReleaseTask(encode)) return Fail(22, r);
        if (int32_t r = kxQVXReleaseTask(decode)) return Fail(23, r);
        if (int32_t r = kxVPReleaseJPEGEncContext(enc)) return Fail(24, r);
        if (int32_t r = kxVPReleaseJPEGDecContext(dec)) return Fail(25, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    const auto lines = TraceLines(trace_);
    EXPECT_EQ(Count(lines, "queue_output_buffer"), 2);
    EXPECT_EQ(Count(lines, "release"), 2);
}

TEST_F(CodecRelay, AnOpNamingAContextTheClientNeverMadeFails) {
    StartServiceWithCores();
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        vp::CodecContextHandle forged;
        forged.codecContext = reinterpret_cast<vp::CodecContext*>(0x7f0000001000ULL);
        TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
        vp::VPTask* task = vp::VPTaskPool::Alloc();
        JpegEncodeOp* op = JpegEncodeOpPool::Alloc();
        if (task == nullptr || op == nullptr) return 11;
        op->InitOp(&forged, &src.image());
        task->AddOp(op, true);
        kxQVXTaskHandle handle = nullptr;
        QVXTask::StashOrSyncRun(&handle, task, "forged");
        const int32_t r = RunTask(handle);
        kxQVXReleaseTask(handle);
        return r == KX_QVX_ERR_INVALID_ARGUMENT ? 0 : Fail(12, r);
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_EQ(Count(TraceLines(trace_), "dequeue_input_buffer"), 0) << "the codec was never touched";
}

// Byte 64 of a decode op's data at 1: the first decode that gets no frame
// ends with the task time-out code after one wait.
TEST_F(CodecRelay, AOneFrameDelayDecodeEndsItsEmptyWait) {
    StartServiceWithCores(true);
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPVideoContextHandle dec = nullptr;
        kxVPVideoDecParam vd{};
        vd.videoType = KX_VP_VIDEO_TYPE_H264;
        kxVPGetDefaultVideoDecParam(&vd);
        if (int32_t r = kxVPCreateVideoDecContext(&dec, &vd)) return Fail(11, r);
        SharedBuffer stream(1024);
        kxVPArray in{stream.phy(), stream.data(), 1024, 16};
        kxQVXTaskHandle task = nullptr;
        if (int32_t r = kxVPVideoDecode(&task, &in, dec)) return Fail(12, r);
        auto* vp_task = static_cast<vp::VPTask*>(task);
        static_cast<VideoDecodeOp*>(vp_task->segments_[0][0])->oneFrameDelay = true;
        if (int32_t r = RunTask(task); r != KX_QVX_ERR_TASK_TIMEOUT) return Fail(13, r);
        if (int32_t r = kxQVXReleaseTask(task)) return Fail(14, r);
        if (int32_t r = kxVPReleaseVideoDecContext(dec)) return Fail(15, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_EQ(Count(TraceLines(trace_), "dequeue_output_buffer"), 1);
}

// A create that times out while the service is still at work is withdrawn
// before it goes: the late answer reaches nothing, and the late context
// stays recorded until the client ends.
TEST_F(CodecRelay, ATimedOutCreateIsWithdrawnAndItsLateContextReleasedWithTheClient) {
    // The service's first start takes longer than the client's 5000 ms.
    setenv("KX_MCODEC_FIRST_START_DELAY_MS", "5600", 1);
    StartProgram();
    unsetenv("KX_MCODEC_FIRST_START_DELAY_MS");
    // A late answer that reached the gone task would write into a dead
    // stack frame, which the sanitizer build reports (the test runs with
    // detect_stack_use_after_return).
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPJPEGContextHandle enc = nullptr;
        kxVPJPEGEncParam je = JpegEnc();
        const int32_t r = kxVPCreateJPEGEncContext(&enc, &je);
        if (r != KX_QVX_ERR_TASK_TIMEOUT || enc != nullptr) return Fail(11, r);
        // Answers come in order: once this one is in, the late one came
        // and went to nothing.
        kxVPJPEGContextHandle next = nullptr;
        if (int32_t again = kxVPCreateJPEGEncContext(&next, &je)) return Fail(12, again);
        if (int32_t released = kxVPReleaseJPEGEncContext(next)) return Fail(13, released);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    const auto lines = TraceLines(trace_);
    EXPECT_EQ(Count(lines, "start"), 2);
    // The client's end releases the context it never learnt of.
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return Count(TraceLines(trace_), "release") == 2; }));
}

// A client that has gone while the service was still making its context:
// the context is released as soon as it is made.
TEST_F(CodecRelay, AContextMadeAfterItsClientWentIsReleased) {
    // Long enough for the service to see the client go before the start.
    setenv("KX_MCODEC_FIRST_START_DELAY_MS", "4000", 1);
    StartProgram();
    unsetenv("KX_MCODEC_FIRST_START_DELAY_MS");
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        vp::JEncCreateCtxTask late;
        late.param = JpegEnc();
        late.timeout_ms_ = 200;
        if (int32_t r = vp::RunContextTask(late); r != KX_QVX_ERR_TASK_TIMEOUT) return Fail(11, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return Count(TraceLines(trace_), "release") == 1; }));
    EXPECT_EQ(Count(TraceLines(trace_), "start"), 1);
}

// A killed client's tasks go first, which gives their outputs back and
// lets both contexts be stopped and released.
TEST_F(CodecRelay, AKilledClientsTasksThenContextsAreReleased) {
    StartServiceWithCores();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = dsp_test::SpawnClient([&] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        ConfigureCodecCores();
        kxVPJPEGContextHandle enc = nullptr;
        kxVPJPEGEncParam je = JpegEnc();
        if (int32_t r = kxVPCreateJPEGEncContext(&enc, &je)) return Fail(11, r);
        kxVPVideoContextHandle venc = nullptr;
        kxVPVideoEncParam ve{};
        ve.videoType = KX_VP_VIDEO_TYPE_H265;
        kxVPGetDefaultVideoEncParam(&ve);
        ve.width = 256;
        ve.height = 128;
        if (int32_t r = kxVPCreateVideoEncContext(&venc, &ve)) return Fail(12, r);
        TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
        TestImage frame(256, 128, KX_VP_IMAGE_FORMAT_NV12);
        kxQVXTaskHandle a = nullptr;
        kxQVXTaskHandle b = nullptr;
        if (int32_t r = kxVPJPEGEncode(&a, &src.image(), enc)) return Fail(13, r);
        if (int32_t r = kxVPVideoEncode(&b, &frame.image(), venc)) return Fail(14, r);
        if (int32_t r = RunTask(a)) return Fail(15, r);
        if (int32_t r = RunTask(b)) return Fail(16, r);
        if (write(ready[1], "r", 1) != 1) return 17;
        for (;;) pause();
    });
    close(ready[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(ready[0], &byte, 1, client, "the client"));
    kx_test::KillChild(client);
    ASSERT_TRUE(dsp_test::WaitUntil([&] { return Count(TraceLines(trace_), "release") >= 2; }));
    const auto lines = TraceLines(trace_);
    EXPECT_EQ(Count(lines, "queue_output_buffer"), 2);
    EXPECT_EQ(Count(lines, "stop"), 2);
    EXPECT_LT(First(lines, "queue_output_buffer"), First(lines, "stop"));
    close(ready[0]);
}

}  // namespace
