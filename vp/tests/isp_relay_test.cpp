// ISP contexts and frames in relay mode, through the qvx_service program
// with two ISP nodes: client processes make contexts in the service, run
// frames there and read the output in their own memory. The service's node
// calls are read from the stand-in's trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "isp_test_params.h"
#include "kx_qvx.h"
#include "kx_vmf.h"
#include "kx_vp_isp.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/file_lock.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/service_session.h"
#include "qvx/utils/registry.h"
#include "vp/isp_context.h"
#include "vp/isp_op.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::SharedBuffer;
using vp_test::IspContextParam;

struct RawFrame {
    RawFrame() : buffer(640 * 480 * 2) {
        image.imageFormat = KX_VP_IMAGE_FORMAT_Y;
        image.imageType = 11;
        image.width = 640;
        image.height = 480;
        image.stride = 1280;
        image.dataVirAddr = buffer.data();
        image.dataPhyAddr = buffer.phy();
    }
    SharedBuffer buffer;
    kxVPImage image{};
};

int32_t RunFrame(kxQVXTaskHandle task) {
    kxQVXSchedParam param{};
    param.priority = 1;
    param.backend = KX_QVX_ISP_CORE_0;
    const int32_t ret = kxQVXSubmitTask(task, &param);
    return ret != 0 ? ret : kxQVXWaitTaskDone(task, dsp_test::kWaitMs);
}

int Fail(int step, int32_t code) {
    std::fprintf(stderr, "client step %d ended with %d\n", step, code);
    return step;
}

// Lines of the node calls "<call> <handle> <result>" that succeeded.
int Count(const std::string& path, const std::string& call) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.rfind(call + " ", 0) == 0 && line.size() > 2 && line.compare(line.size() - 2, 2, " 0") == 0;
    }
    return n;
}

// The ISP cores a backend mask names (KX_QVX_ISP_CORE_0 to _3).
constexpr int32_t kIspCores = 4;

// The lock file of a core's slot, with this program's prefix (which the
// service it starts inherits).
std::string SlotPath(int32_t core, int32_t slot) { return FixedPath(FixedNameId::kIspSlotLock, {core, slot}); }

// The slot lock files of every ISP core that exist now.
std::vector<std::string> SlotFiles() {
    std::vector<std::string> paths;
    for (int32_t core = 0; core < kIspCores; ++core) {
        for (int32_t slot = vp::kIspBaseSlotId; slot < vp::kIspBaseSlotId + vp::kIspSlotNum; ++slot) {
            std::string path = SlotPath(core, slot);
            if (access(path.c_str(), F_OK) == 0) paths.push_back(std::move(path));
        }
    }
    return paths;
}

class IspRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        char path[] = "/tmp/isp_vmf_trace_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        trace_ = path;
        setenv("KX_VMF_TRACE", trace_.c_str(), 1);
        ASSERT_TRUE(service_.Spawn({QVX_SERVICE_PATH}));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not
        // this test's.
        if (!names_cleared_) return;
        // Every test ends with its contexts released. A node's close is
        // traced before its slot is freed, so a test that waited for the
        // close must not kill the service in between.
        EXPECT_TRUE(dsp_test::WaitUntil([] { return SlotFiles().empty(); }))
            << "a slot stays taken: " << testing::PrintToString(SlotFiles());
        service_.Kill();
        // A killed service leaves the files of the slots it held.
        for (const std::string& path : SlotFiles()) unlink(path.c_str());
        dsp_test::RemoveRelayFixedNames();
        dsp_test::RemoveDspFixedNames();
        unsetenv("KX_VMF_TRACE");
        std::remove(trace_.c_str());
    }

    std::string trace_;
    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

// A service whose first node open takes longer than its client waits.
class IspRelaySlowOpen : public IspRelay {
protected:
    void SetUp() override {
        setenv("KX_VMF_FIRST_OPEN_DELAY_MS", "800", 1);
        IspRelay::SetUp();
        unsetenv("KX_VMF_FIRST_OPEN_DELAY_MS");
    }
};

// A first node open long enough for the service to see its client go.
class IspRelayLongOpen : public IspRelay {
protected:
    void SetUp() override {
        setenv("KX_VMF_FIRST_OPEN_DELAY_MS", "4000", 1);
        IspRelay::SetUp();
        unsetenv("KX_VMF_FIRST_OPEN_DELAY_MS");
    }
};

TEST_F(IspRelay, TheServiceRunsAFrameWhoseOutputTheClientReads) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        kxVPISPContextHandle context = nullptr;
        kxVPISPCtxParam p = IspContextParam();
        if (int32_t r = kxVPCreateISPContext(&context, &p)) return Fail(11, r);
        RawFrame raw;
        kxQVXTaskHandle task = nullptr;
        if (int32_t r = kxVPISP(&task, &raw.image, context)) return Fail(12, r);
        auto* op = static_cast<ISPOp*>(static_cast<vp::VPTask*>(task)->segments_[0][0]);
        if (op->GetSerializeDataSize() != 248) return Fail(13, static_cast<int32_t>(op->GetSerializeDataSize()));
        if (int32_t r = RunFrame(task)) return Fail(14, r);
        kxVPImage out{};
        if (int32_t r = kxVPGetISPOutputBuffer(&out, task)) return Fail(15, r);
        if (out.imageFormat != KX_VP_IMAGE_FORMAT_NV12 || out.width != 640 || out.height != 480 ||
            out.uvStride != 640) {
            return Fail(16, out.width);
        }
        // The service's node buffer, mapped in this process.
        if (*static_cast<uint8_t*>(out.dataVirAddr) != KX_VMF_FRAME_MARK ||
            *static_cast<uint8_t*>(out.uvVirAddr) != KX_VMF_FRAME_MARK) {
            return Fail(17, 0);
        }
        if (int32_t r = kxVPReleaseISPContext(context); r != KX_QVX_ERR_ISP_CONTEXT_BUSY) return Fail(18, r);
        if (int32_t r = kxQVXReleaseTask(task)) return Fail(19, r);
        if (int32_t r = kxVPReleaseISPContext(context)) return Fail(20, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_EQ(Count(trace_, "open"), 1);
    EXPECT_EQ(Count(trace_, "releaseframe"), 1);
    EXPECT_EQ(Count(trace_, "close"), 1);
}

TEST_F(IspRelay, TheServiceChecksTheParametersAgain) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        // A request built without the client's checks.
        const int8_t buffers[] = {1, 10};
        for (int8_t n : buffers) {
            vp::ISPCreateCtxTask task;
            task.param = IspContextParam();
            task.param.bufNum = n;
            if (int32_t r = task.Infer(); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(11, r);
        }
        vp::ISPCreateCtxTask narrow;
        narrow.param = IspContextParam();
        narrow.param.width = 100;
        if (int32_t r = narrow.Infer(); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(12, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    std::ifstream in(trace_);
    std::string any;
    EXPECT_FALSE(std::getline(in, any)) << "nothing reached the node: " << any;
}

TEST_F(IspRelay, AClientCannotUseOrReleaseAnotherClientsContext) {
    int to_parent[2];
    int to_owner[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_owner), 0);
    const pid_t owner = dsp_test::SpawnClient([&] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        kxVPISPContextHandle context = nullptr;
        kxVPISPCtxParam p = IspContextParam();
        if (int32_t r = kxVPCreateISPContext(&context, &p)) return Fail(11, r);
        const auto address = reinterpret_cast<uint64_t>(static_cast<vp::ISPContextImpl*>(context)->ispCtx);
        if (write(to_parent[1], &address, sizeof(address)) != sizeof(address)) return 12;
        char go = 0;
        if (read(to_owner[0], &go, 1) != 1) return 13;
        if (int32_t r = kxVPReleaseISPContext(context)) return Fail(14, r);
        return 0;
    });
    close(to_parent[1]);
    uint64_t address = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &address, sizeof(address), owner, "the owning client"));
    const pid_t other = dsp_test::SpawnClient([address] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        // A handle of this process that names the other client's context.
        auto* forged = new vp::ISPContextImpl{480, 640, reinterpret_cast<vp::kxISPCtx*>(address)};
        Registry<void>::GetIns().Register(forged);
        RawFrame raw;
        kxQVXTaskHandle task = nullptr;
        if (int32_t r = kxVPISP(&task, &raw.image, forged)) return Fail(11, r);
        if (int32_t r = RunFrame(task); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(12, r);
        if (int32_t r = kxQVXReleaseTask(task)) return Fail(13, r);
        if (int32_t r = kxVPReleaseISPContext(forged); r != KX_QVX_ERR_INVALID_ARGUMENT) return Fail(14, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(other), 0);
    EXPECT_EQ(Count(trace_, "sendframe"), 0);
    EXPECT_EQ(Count(trace_, "close"), 0);
    ASSERT_EQ(write(to_owner[1], "g", 1), 1);
    EXPECT_EQ(dsp_test::WaitChild(owner), 0);
    EXPECT_EQ(Count(trace_, "close"), 1);
    for (int fd : {to_parent[0], to_owner[0], to_owner[1]}) close(fd);
}

// A client that never releases its contexts gets half the slots of a core
// and no more, on each core; another client still finds a slot there.
TEST_F(IspRelay, AClientAtItsBoundOfContextsLeavesSlotsForOthers) {
    const dsp_test::HeldRun run = dsp_test::RunWhileHeld(
        [](const std::function<bool()>& hold) {
            if (!ClientSession::GetInstance().IsInitialized()) return 10;
            kxVPISPCtxParam p = IspContextParam();
            std::vector<kxVPISPContextHandle> contexts;
            for (int32_t i = 0; i < vp::kIspSlotNum; ++i) {
                kxVPISPContextHandle context = nullptr;
                const int32_t r = kxVPCreateISPContext(&context, &p);
                if (r == 0) contexts.push_back(context);
                if (r != 0 && r != KX_QVX_ERR_TASK_FAILED) return Fail(11, r);
            }
            if (contexts.size() != static_cast<size_t>(vp::kMaxIspContextsPerClientPerCore)) {
                return Fail(12, static_cast<int32_t>(contexts.size()));
            }
            // The other core has room of its own.
            kxVPISPCtxParam other_core = IspContextParam();
            other_core.backend = KX_QVX_ISP_CORE_1;
            kxVPISPContextHandle second = nullptr;
            if (int32_t r = kxVPCreateISPContext(&second, &other_core)) return Fail(13, r);
            contexts.push_back(second);
            if (!hold()) return 14;
            for (auto context : contexts) {
                if (int32_t r = kxVPReleaseISPContext(context)) return Fail(15, r);
            }
            return 0;
        },
        [] {
            if (!ClientSession::GetInstance().IsInitialized()) return 10;
            kxVPISPCtxParam p = IspContextParam();
            kxVPISPContextHandle context = nullptr;
            if (int32_t r = kxVPCreateISPContext(&context, &p)) return Fail(11, r);
            if (int32_t r = kxVPReleaseISPContext(context)) return Fail(12, r);
            return 0;
        });
    EXPECT_EQ(run.holder, 0);
    EXPECT_EQ(run.other, 0);
    EXPECT_EQ(Count(trace_, "open"), vp::kMaxIspContextsPerClientPerCore + 2);
    EXPECT_EQ(Count(trace_, "close"), vp::kMaxIspContextsPerClientPerCore + 2);
}

// A client that has gone while the service was still opening its node:
// the node is closed and the slot freed as soon as the context is made.
TEST_F(IspRelayLongOpen, AContextMadeAfterItsClientWentIsReleased) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        vp::ISPCreateCtxTask late;
        late.param = IspContextParam();
        late.timeout_ms_ = 200;
        if (int32_t r = vp::RunIspContextTask(late); r != KX_QVX_ERR_TASK_TIMEOUT) return Fail(11, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return Count(trace_, "close") == 1; }));
    EXPECT_EQ(Count(trace_, "open"), 1);
    // The close is traced just before the slot is freed.
    FileLock slot(SlotPath(0, vp::kIspBaseSlotId));
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return slot.TryLock(); })) << "the slot is free again";
    slot.UnLock();
}

// The killed client's task goes first, which gives its frame back, then
// both of its contexts are stopped and closed and their slots freed.
TEST_F(IspRelay, AKilledClientsNodesAreClosedAndItsSlotsFreed) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = dsp_test::SpawnClient([&] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        kxVPISPCtxParam p = IspContextParam();
        kxVPISPContextHandle first = nullptr;
        kxVPISPContextHandle second = nullptr;
        if (int32_t r = kxVPCreateISPContext(&first, &p)) return Fail(11, r);
        if (int32_t r = kxVPCreateISPContext(&second, &p)) return Fail(12, r);
        RawFrame raw;
        kxQVXTaskHandle task = nullptr;
        if (int32_t r = kxVPISP(&task, &raw.image, first)) return Fail(13, r);
        if (int32_t r = RunFrame(task)) return Fail(14, r);
        if (write(ready[1], "r", 1) != 1) return 15;
        for (;;) pause();
    });
    close(ready[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(ready[0], &byte, 1, client, "the client"));
    FileLock slot(SlotPath(0, vp::kIspBaseSlotId));
    EXPECT_FALSE(slot.TryLock()) << "the service holds the slot";
    kx_test::KillChild(client);
    ASSERT_TRUE(dsp_test::WaitUntil([&] { return Count(trace_, "close") == 2; }));
    EXPECT_EQ(Count(trace_, "releaseframe"), 1);
    EXPECT_EQ(Count(trace_, "stop"), 2);
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return slot.TryLock(); })) << "the slot is free again";
    slot.UnLock();
    close(ready[0]);
}

// A create that times out while the service is still at work is withdrawn
// before it goes: the late answer reaches nothing (the sanitizer build
// would report a write into the gone task), and the late context stays
// recorded until the client ends.
TEST_F(IspRelaySlowOpen, ATimedOutCreateIsWithdrawnAndItsLateContextGoesWithTheClient) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        {
            vp::ISPCreateCtxTask late;
            late.param = IspContextParam();
            late.timeout_ms_ = 200;
            if (int32_t r = vp::RunIspContextTask(late); r != KX_QVX_ERR_TASK_TIMEOUT) return Fail(11, r);
        }
        // Answers come in order: once this one is in, the late one came
        // and went to nothing.
        kxVPISPContextHandle next = nullptr;
        kxVPISPCtxParam p = IspContextParam();
        if (int32_t r = kxVPCreateISPContext(&next, &p)) return Fail(12, r);
        if (static_cast<vp::ISPContextImpl*>(next)->ispCtx == nullptr) return 13;
        if (int32_t r = kxVPReleaseISPContext(next)) return Fail(14, r);
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    EXPECT_EQ(Count(trace_, "open"), 2);
    // The client's end releases the context it never learnt of.
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return Count(trace_, "close") == 2; }));
}

}  // namespace
