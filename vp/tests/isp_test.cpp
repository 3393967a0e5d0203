// ISP contexts and frames in one process, over the node stand-in: the
// functions' checks in order, the records the node is given, the slot lock
// files, and frames held until their tasks are released. The program runs
// with two ISP nodes (QVX_TEST_ISP_DEVICE_NUM); the refusals' messages
// are read from a child run of the same cases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "after_handle_check.h"
#include "child_process.h"
#include "isp_test_params.h"
#include "kx_mem_stub.h"
#include "kx_vmf.h"
#include "kx_vp_isp.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/file_lock.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/utils/registry.h"
#include "test_util.h"
#include "vp/isp_context.h"
#include "vp/isp_op.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::SharedBuffer;
using vp_test::IspContextParam;

// Holds the ISP node count. The fixture puts it at 2 around each test because one create case
// lowers it to 1 for a single call, and ChildLog hands the same 2 to the child it starts.
constexpr const char* kNodesEnv = "QVX_TEST_ISP_DEVICE_NUM";
// The lock file of core 0's first slot, with this program's prefix: read
// at each use, since the prefix is set as the program starts.
std::string Slot4Path() { return FixedPath(FixedNameId::kIspSlotLock, {0, vp::kIspBaseSlotId}); }

// A raw frame of the context's size in allocator memory.
struct RawFrame {
    // The buffer holds two bytes a pixel: 640 x 480 gives 614400 bytes and a stride of 1280. Both
    // factors are widened before they are multiplied, so the product is formed in 64 bits. The
    // image's uv addresses stay null, which the frame checks below make use of.
    explicit RawFrame(int32_t width = 640, int32_t height = 480)
        : buffer(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2) {
        image.imageFormat = KX_VP_IMAGE_FORMAT_Y;
        image.imageType = 11;
        image.width = width;
        image.height = height;
        image.stride = width * 2;
        image.dataVirAddr = buffer.data();
        image.dataPhyAddr = buffer.phy();
    }
    // The image points into this buffer, so a RawFrame has to outlive the run of any task made
    // from its image.
    SharedBuffer buffer;
    kxVPImage image{};
};

// A context that is released when the test leaves, whatever happened.
struct Context {
    // The result of this release is dropped. A test that checks its own release must set the
    // handle to null afterwards, or the same handle would be released twice. A context still held
    // by an op refuses to go, so tasks that ran on it must be released before this point.
    ~Context() {
        if (handle != nullptr) kxVPReleaseISPContext(handle);
    }
    // Reads through the handle without a check: it is for a context that was made and not yet
    // released.
    vp::kxISPCtx* unit() const { return static_cast<vp::ISPContextImpl*>(handle)->ispCtx; }
    kxVPISPContextHandle handle = nullptr;
};

// Only queues the task. The result is that of the submission, so a test can act while the task is
// still waiting or running. The default mask is the core that the default context parameters name.
int32_t Submit(kxQVXTaskHandle task, uint64_t mask = KX_QVX_ISP_CORE_0) {
    kxQVXSchedParam param{};
    param.priority = 1;
    param.backend = mask;
    return kxQVXSubmitTask(task, &param);
}

// A refused submission is returned at once, without a wait for a task that was never queued.
// Otherwise the result is the wait's, which also carries the failure of the task's own run.
int32_t RunFrame(kxQVXTaskHandle task, uint64_t mask = KX_QVX_ISP_CORE_0) {
    const int32_t ret = Submit(task, mask);
    return ret != 0 ? ret : kxQVXWaitTaskDone(task, dsp_test::kWaitMs);
}

// Tells only that the name is there, not that anyone holds the lock; a test that needs to know
// that tries the lock itself.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// ChildLog sets this variable. A test that asks for its own log returns here first when it is the
// child, or each child would start another one.
bool InChild() { return std::getenv("ISP_TEST_CHILD") != nullptr; }

// Runs one test of this program in a child with its own log, and gives
// that log.
std::string ChildLog(const std::string& test) {
    // The child is this same program, filtered down to the one test. It makes the same calls
    // again, with output that can be captured whole, while the caller has already checked the
    // codes in its own process.
    const auto result =
        qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=" + test}, {{"ISP_TEST_CHILD", "1"}, {kNodesEnv, "2"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// The messages in order, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& messages) {
    // The start moves past each match, so a message listed twice must be logged twice, as the one
    // about a unique ISP backend is. For example, "context is null pointer" has 23 characters:
    // found at 100, it lets the next search begin at 123. The first message that is missing ends
    // the check.
    size_t from = 0;
    for (const std::string& message : messages) {
        const size_t at = log.find(message, from);
        ASSERT_NE(at, std::string::npos) << "\"" << message << "\" missing or out of order in\n" << log;
        from = at + message.size();
    }
}

class IspTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx_vmf_test_reset();
        setenv(kNodesEnv, "2", 1);
    }
    // The test body's locals are gone by now, so a Context has already released its handle even
    // when an assertion ended the test early. The slot check looks at core 0's first slot alone.
    void TearDown() override {
        kx_vmf_test_reset();
        setenv(kNodesEnv, "2", 1);
        EXPECT_EQ(kx_vmf_test_open_count(), 0) << "every node is closed again";
        // A child runs while its parent may hold the slot.
        if (!InChild()) {
            EXPECT_FALSE(Exists(Slot4Path())) << "no slot stays taken";
        }
    }
};

// ---- checks ----

struct Refusal {
    // The call is kept and not run while the table is built, so a test decides when it happens and
    // what is still alive then. The code is compared where the call is made; the message is looked
    // for in the child's log.
    std::function<int32_t()> call;
    int32_t code;
    std::string message;
};

// Each case also fails every later check: its message shows which check
// comes first.
std::vector<Refusal> CreateRefusals() {
    // Its address serves as a handle that is not null and yet no context. It is static because the
    // returned calls use it after this function has ended.
    static int placeholder;
    auto create = [](std::function<void(kxVPISPCtxParam&)> change) {
        // The change is captured by value, since the returned call outlives this helper's
        // argument. Each call starts from valid parameters, so the cases don't influence one
        // another.
        return [change] {
            kxVPISPCtxParam p = IspContextParam();
            change(p);
            kxVPISPContextHandle handle = nullptr;
            return kxVPCreateISPContext(&handle, &p);
        };
    };
    // Wrong for the buffer count (1 is below 2), for evenness (4099 and 99 are odd) and for both
    // ranges. A backend case built on it that still gets the backend's message shows that the
    // backend is checked before all of these.
    auto broken = [](kxVPISPCtxParam& p) {
        p.bufNum = 1;
        p.width = 4099;
        p.height = 99;
    };
    // The rows follow the order of the checks: handle, parameters, backend, buffer count,
    // evenness, width, height. They share one code, so only the messages tell the refusals apart.
    return {
        {[] { return kxVPCreateISPContext(nullptr, nullptr); }, -100001, "context is null pointer"},
        {[] {
             // The parameters are null as well, so this message shows that a handle already in use
             // is refused before they are looked at. The next row clears the handle and gets
             // through to the null parameters.
             kxVPISPContextHandle handle = &placeholder;
             return kxVPCreateISPContext(&handle, nullptr);
         },
         -100001, "ISP context must be nullptr."},
        {[] {
             kxVPISPContextHandle handle = nullptr;
             return kxVPCreateISPContext(&handle, nullptr);
         },
         -100001, "ispCtxParam is null pointer"},
        {create([broken](kxVPISPCtxParam& p) {
             broken(p);
             p.backend = 0;
         }),
         -100001, "When creating an ISP context, a unique ISP backend must be specified."},
        {create([broken](kxVPISPCtxParam& p) {
             broken(p);
             p.backend = KX_QVX_ISP_CORE_0 | KX_QVX_ISP_CORE_1;
         }),
         -100001, "When creating an ISP context, a unique ISP backend must be specified."},
        {[create, broken] {
             // One node: core 1 is beyond it.
             setenv(kNodesEnv, "1", 1);
             // The closure is called on the spot, so capturing by reference is enough here. The
             // count must be 1 during this one call and back at 2 before the later rows run. The
             // mask 1 << 43 is the 8796093022208 that the message prints in decimal.
             const int32_t ret = create([&](kxVPISPCtxParam& p) {
                 broken(p);
                 p.backend = 1ULL << 43;
             })();
             setenv(kNodesEnv, "2", 1);
             return ret;
         },
         -100001, "The specified isp core 8796093022208 is illegal."},
        {create([broken](kxVPISPCtxParam& p) {
             broken(p);
             // A single bit, so it passes the check for a unique backend, but it names a DSP core.
             // The message gives the mask, 256, and not a core number.
             p.backend = KX_QVX_DSP_CORE_0;
         }),
         -100001, "The specified isp core 256 is illegal."},
        {create([broken](kxVPISPCtxParam& p) { broken(p); }), -100001, "ispCtxParam bufNum: 1 is out of range [2, 9]"},
        {create([broken](kxVPISPCtxParam& p) {
             broken(p);
             p.bufNum = 10;
         }),
         -100001, "ispCtxParam bufNum: 10 is out of range [2, 9]"},
        {create([broken](kxVPISPCtxParam& p) {
             broken(p);
             p.bufNum = -1;
         }),
         -100001, "ispCtxParam bufNum: -1 is out of range [2, 9]"},
        {create([](kxVPISPCtxParam& p) {
             // The height is also below 240, yet the message is about evenness: that check comes
             // before the ranges.
             p.width = 481;
             p.height = 99;
         }),
         -100001, "ispCtxParam width and height should be even, but got width: 481, height: 99"},
        {create([](kxVPISPCtxParam& p) {
             // Both values are even and both are above their limits, 4096 and 2160. The message
             // names the width, so its range is checked before the height's.
             p.width = 4098;
             p.height = 2162;
         }),
         -100001, "ispCtxParam width: 4098 is out of range [480, 4096]"},
        {create([](kxVPISPCtxParam& p) { p.width = 478; }), -100001,
         "ispCtxParam width: 478 is out of range [480, 4096]"},
        {create([](kxVPISPCtxParam& p) { p.height = 2162; }), -100001,
         "ispCtxParam height: 2162 is out of range [240, 2160]"},
        {create([](kxVPISPCtxParam& p) { p.height = 238; }), -100001,
         "ispCtxParam height: 238 is out of range [240, 2160]"},
    };
}

// The frame's faults, each also failing every later check.
std::vector<Refusal> FrameRefusals(kxVPISPContextHandle context) {
    // As in CreateRefusals, an address that is not null and belongs to no context. Here it also
    // stands in for a task handle already in use and for a uv plane.
    static int placeholder;
    // Makes a call on an image that is wrong in size, format and type, after the change has put
    // right what the earlier checks look at. The context is captured as a bare handle, so it must
    // still be alive when the call is made. An override takes its place when one is given.
    auto frame = [context](std::function<void(kxVPImage&)> change, void* ctx_override = nullptr) {
        return [=] {
            RawFrame raw;
            kxVPImage image = raw.image;
            // The context is 640 x 480. With 642 x 482, NV12 and type 0, each row has to repair
            // one more field to reach the next check, and so the chain of rows shows their order.
            image.width = 642;
            image.height = 482;
            image.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
            image.imageType = 0;
            change(image);
            kxQVXTaskHandle task = nullptr;
            return kxVPISP(&task, &image, ctx_override != nullptr ? ctx_override : context);
        };
    };
    return {
        {[context] {
             RawFrame raw;
             return kxVPISP(nullptr, &raw.image, context);
         },
         -200004, "taskHandle is null pointer"},
        {[context] {
             kxQVXTaskHandle task = nullptr;
             return kxVPISP(&task, nullptr, context);
         },
         -100001, "srcImg is null pointer"},
        {[] {
             RawFrame raw;
             kxQVXTaskHandle task = nullptr;
             return kxVPISP(&task, &raw.image, nullptr);
         },
         -100001, "context is null pointer"},
        {[context] {
             RawFrame raw;
             kxQVXTaskHandle task = &placeholder;
             return kxVPISP(&task, &raw.image, context);
         },
         -200004, "taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task"},
        {frame([](kxVPImage& i) { i.dataVirAddr = nullptr; }, &placeholder), -100001, "context is invalid!"},
        {frame([](kxVPImage& i) { i.dataVirAddr = nullptr; }), -100001, "srcImg dataVirAddr is nullptr"},
        {frame([](kxVPImage& i) { i.dataPhyAddr = 0; }), -100001, "srcImg dataPhyAddr is invalid"},
        {frame([](kxVPImage&) {}), -100001, "srcImg uvVirAddr is nullptr"},
        {frame([](kxVPImage& i) { i.uvVirAddr = &placeholder; }), -100001, "srcImg uvPhyAddr is invalid"},
        {frame([](kxVPImage& i) {
             // The checks only need the uv addresses to be set. The call is refused for its size
             // before anything would read through them.
             i.uvVirAddr = &placeholder;
             i.uvPhyAddr = 0x1000;
         }),
         -100001, "context width 640 is not equal to image width 642"},
        {frame([](kxVPImage& i) {
             i.uvVirAddr = &placeholder;
             i.uvPhyAddr = 0x1000;
             i.width = 640;
         }),
         -100001, "context height 480 is not equal to image height 482"},
        {frame([](kxVPImage& i) {
             i.uvVirAddr = &placeholder;
             i.uvPhyAddr = 0x1000;
             i.width = 640;
             i.height = 480;
         }),
         -100001, "ISP srcImg imageFormat only supports: 0, but got: 1"},
        {frame([](kxVPImage& i) {
             // The uv addresses stay null here. The expected message is about the type, so an
             // image in the Y format gets past the plane checks without them.
             i.width = 640;
             i.height = 480;
             i.imageFormat = KX_VP_IMAGE_FORMAT_Y;
         }),
         -100001, "ISP srcImg imageType only support: 11, but got: 0"},
    };
}

std::vector<std::string> Messages(const std::vector<Refusal>& refusals) {
    std::vector<std::string> messages;
    for (const Refusal& r : refusals) messages.push_back(r.message);
    return messages;
}

TEST_F(IspTest, CreateRefusesInCheckOrderWithoutOpeningANode) {
    // The same table serves twice: for the codes in this process and for the messages of the
    // child, which goes through the rows again.
    const auto refusals = CreateRefusals();
    for (size_t i = 0; i < refusals.size(); ++i) EXPECT_EQ(refusals[i].call(), refusals[i].code) << i;
    EXPECT_EQ(kx_vmf_test_calls(KX_VMF_CALL_OPEN), 0);
    // The child has done its part once the calls are logged; only the parent reads the log.
    if (InChild()) return;
    ExpectInOrder(ChildLog("IspTest.CreateRefusesInCheckOrderWithoutOpeningANode"), Messages(refusals));
}

TEST_F(IspTest, TheLimitsOfTheParametersAreAccepted) {
    struct Accepted {
        int8_t buffers;
        int32_t width;
        int32_t height;
        uint64_t backend;
    };
    // One entry has the lowest value of each range and the other the highest, so a bound that
    // turned exclusive would fail here. They also use different cores, which shows that the mask
    // ends up as core 0 or 1.
    for (const Accepted& a : std::vector<Accepted>{{2, 480, 240, KX_QVX_ISP_CORE_0},
                                                   {9, 4096, 2160, KX_QVX_ISP_CORE_1}}) {
        kxVPISPCtxParam p = IspContextParam(a.buffers);
        p.width = a.width;
        p.height = a.height;
        p.backend = a.backend;
        Context context;
        ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0) << a.width;
        EXPECT_EQ(context.unit()->core_id_, a.backend == KX_QVX_ISP_CORE_0 ? 0 : 1);
        EXPECT_EQ(context.unit()->bufNum, a.buffers);
        EXPECT_EQ(kxVPReleaseISPContext(context.handle), 0);
        // The release above was checked, so the destructor at the end of this round must find
        // nothing left to do.
        context.handle = nullptr;
    }
}

TEST_F(IspTest, FramesAreRefusedInCheckOrder) {
    Context context;
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    const auto refusals = FrameRefusals(context.handle);
    for (size_t i = 0; i < refusals.size(); ++i) EXPECT_EQ(refusals[i].call(), refusals[i].code) << i;
    if (InChild()) return;
    // The context is still alive while the child runs, so parent and child each hold one at the
    // same time.
    ExpectInOrder(ChildLog("IspTest.FramesAreRefusedInCheckOrder"), Messages(refusals));
}

TEST_F(IspTest, TheOutputGetterRefusesWhatIsNoFinishedIspTask) {
    Context context;
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    RawFrame raw;
    kxQVXTaskHandle idle = nullptr;
    ASSERT_EQ(kxVPISP(&idle, &raw.image, context.handle), 0);
    kxQVXTaskHandle failed = nullptr;
    ASSERT_EQ(kxVPISP(&failed, &raw.image, context.handle), 0);
    // This task is submitted and fails, while the idle one is never submitted. The getter tells
    // the two apart: one has not finished, the other has finished with an error.
    EXPECT_EQ(RunFrame(failed, KX_QVX_ISP_CORE_1), -100001) << "another core than the context's";
    // Finished tasks without exactly one ISP op.
    auto done_task = [](std::function<void(vp::VPTask*)> fill) {
        // Builds a finished task by hand. The object may have had an earlier use, so it is reset
        // before it is filled. Setting the status without a run takes the getter past its status
        // check and on to the task's shape, and StashOrSyncRun gives the handle that the getter
        // looks up.
        vp::VPTask* task = vp::VPTaskPool::Alloc();
        task->Reset();
        fill(task);
        task->status_ = done;
        kxQVXTaskHandle handle = nullptr;
        QVXTask::StashOrSyncRun(&handle, task, "test");
        return handle;
    };
    auto isp_op = [] {
        ISPOp* op = ISPOpPool::Alloc();
        op->Reset();
        return op;
    };
    // The second argument of AddOp opens a new segment. True twice gives two segments of one op
    // each; true and then false gives one segment of two ops.
    kxQVXTaskHandle two_segments = done_task([&](vp::VPTask* t) {
        t->AddOp(isp_op(), true);
        t->AddOp(isp_op(), true);
    });
    kxQVXTaskHandle two_ops = done_task([&](vp::VPTask* t) {
        t->AddOp(isp_op(), true);
        t->AddOp(isp_op(), false);
    });
    kxVPImage image{};
    // Its address is not null and was never registered as a task, so it reaches the lookup and
    // fails there.
    int unregistered = 0;
    const std::vector<Refusal> refusals = {
        {[&] { return kxVPGetISPOutputBuffer(&image, nullptr); }, -200004, "handle is null pointer"},
        {[&] { return kxVPGetISPOutputBuffer(nullptr, idle); }, -100001, "outImg is null pointer"},
        {[&] { return kxVPGetISPOutputBuffer(&image, &unregistered); }, -200004, "taskHandle is invalid"},
        {[&] { return kxVPGetISPOutputBuffer(&image, idle); }, -200004,
         "Try to get output buffer when the task status is not DONE"},
        {[&] { return kxVPGetISPOutputBuffer(&image, failed); }, -200004,
         "An error occurred while executing the ISP task."},
        {[&] { return kxVPGetISPOutputBuffer(&image, two_segments); }, -200004,
         "Task handle graph does not contain exactly 1 seg."},
        {[&] { return kxVPGetISPOutputBuffer(&image, two_ops); }, -200004, "Segment does not contain exactly 1 op."},
    };
    for (size_t i = 0; i < refusals.size(); ++i) EXPECT_EQ(refusals[i].call(), refusals[i].code) << i;
    // The tasks go before the context does, since the context's release is refused while an op
    // still counts on it.
    for (kxQVXTaskHandle t : {idle, failed, two_segments, two_ops}) EXPECT_EQ(kxQVXReleaseTask(t), 0);
    if (InChild()) return;
    auto messages = Messages(refusals);
    // No row has this message as its own. It must follow the one for two ops in the log, so it is
    // added at the end.
    messages.push_back("The registered operator is not an ISP operator.");
    ExpectInOrder(ChildLog("IspTest.TheOutputGetterRefusesWhatIsNoFinishedIspTask"), messages);
}

// ---- records at the node ----

template <size_t N>
std::vector<int32_t> Words(const uint8_t (&bytes)[N]) {
    // Copied and not cast, because a byte array need not be aligned for 32-bit reads. The size
    // comes from the array's type: 80 bytes give 20 words, and 44 give 11.
    std::vector<int32_t> words(N / 4);
    std::memcpy(words.data(), bytes, N);
    return words;
}

TEST_F(IspTest, TheNodeGetsItsRecordsCacheableOrNot) {
    // The context ends with each round, so its slot is free again and the second round expects
    // slot 4 as well.
    for (int8_t cacheable : {0, 1}) {
        Context context;
        kxVPISPCtxParam p = IspContextParam(3, cacheable);
        p.backend = KX_QVX_ISP_CORE_1;
        ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
        const int64_t handle = context.unit()->vnodeHandle;
        EXPECT_EQ(context.unit()->slotId, 4);
        int32_t type = 0;
        int32_t hw = 0;
        int32_t ctx = 0;
        ASSERT_EQ(kx_vmf_test_open_args(handle, &type, &hw, &ctx), 0);
        EXPECT_EQ(std::vector<int32_t>({type, hw, ctx}), std::vector<int32_t>({13, 1, -1}));
        uint8_t node[80];
        uint8_t input[28];
        uint8_t output[44];
        uint8_t buffers[16];
        // Each array has the full size of its record, so the comparisons below cover every word
        // and not just the ones this test sets.
        ASSERT_EQ(kx_vmf_test_attr(handle, KX_VMF_CALL_SET_ATTR, node, sizeof(node)), 0);
        ASSERT_EQ(kx_vmf_test_attr(handle, KX_VMF_CALL_SET_ICHN_ATTR, input, sizeof(input)), 0);
        ASSERT_EQ(kx_vmf_test_attr(handle, KX_VMF_CALL_SET_OCHN_ATTR, output, sizeof(output)), 0);
        ASSERT_EQ(kx_vmf_test_attr(handle, KX_VMF_CALL_SET_OCHN_BUF_ATTR, buffers, sizeof(buffers)), 0);
        EXPECT_EQ(Words(node), std::vector<int32_t>({1, 4, -1, 1, 0, 1, 640, 480, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0}));
        EXPECT_EQ(Words(input), std::vector<int32_t>({0, 0, 0, 0, 0, 1, 0}));
        // The tenth word is the only one here that follows the cacheable setting: 1 when it is off
        // and 0 when it is on.
        EXPECT_EQ(Words(output), std::vector<int32_t>({0, 9, 0, 0, 0, 0, 0, 0, 1, cacheable == 0 ? 1 : 0, 4}));
        uint64_t flags = 0;
        // The record opens with a 64-bit value, which takes up words 0 and 1; that is why the
        // checks after it go on with word 2. Cacheable adds one bit: 0x11 with 0x4000000 is
        // 0x4000011.
        std::memcpy(&flags, buffers, sizeof(flags));
        EXPECT_EQ(flags, cacheable == 0 ? 0x11u : 0x4000011u);
        EXPECT_EQ(Words(buffers)[2], 4);
        EXPECT_EQ(Words(buffers)[3], 1);
        EXPECT_EQ(kxmem_stub_last_alloc_flags(), flags) << "the node's buffers get the record's flags";
    }
}

// A new context, and a task of one frame on it run to its end.
void RunFirstFrame(Context* context, const RawFrame& raw, kxQVXTaskHandle* task) {
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. On success the task is finished and still holds its frame, and the caller has
    // to release it before the context.
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&context->handle, &p), 0);
    ASSERT_EQ(kxVPISP(task, &raw.image, context->handle), 0);
    ASSERT_EQ(RunFrame(*task), 0);
}

TEST_F(IspTest, AFrameGoesOutWithItsBufferDescriptorAndComesBackAsNv12) {
    Context context;
    RawFrame raw;
    kxQVXTaskHandle task = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunFirstFrame(&context, raw, &task));
    uint8_t frame[KXN_VNODE_FRAME_SIZE];
    ASSERT_EQ(kx_vmf_test_last_frame(frame), 0);
    kx_mem_common_buf_t expected{};
    // The expected descriptor is asked of the allocator by the source's address, and not written
    // out here, so the comparison holds wherever the buffer lies.
    ASSERT_EQ(kx_mem_get_buf_type_and_buf_with_vaddr(reinterpret_cast<uint64_t>(raw.image.dataVirAddr), nullptr,
                                                      &expected, nullptr),
              0);
    uint8_t want[KXN_VNODE_FRAME_SIZE] = {};
    std::memcpy(want + 56, &expected, sizeof(expected));
    EXPECT_EQ(std::memcmp(frame, want, sizeof(frame)), 0) << "zero but the source's descriptor at 56";
    kxVPImage out{};
    ASSERT_EQ(kxVPGetISPOutputBuffer(&out, task), 0);
    EXPECT_EQ(out.imageFormat, KX_VP_IMAGE_FORMAT_NV12);
    EXPECT_EQ(out.imageType, KX_VP_IMAGE_TYPE_U8C1);
    EXPECT_EQ(std::vector<int32_t>({out.width, out.height, out.stride, out.uvStride}),
              std::vector<int32_t>({640, 480, 640, 640}));
    // The uv plane starts right after the Y plane: 640 x 480 is 307200 bytes further on, in both
    // the virtual and the physical address.
    EXPECT_EQ(static_cast<uint8_t*>(out.uvVirAddr) - static_cast<uint8_t*>(out.dataVirAddr), 640 * 480);
    EXPECT_EQ(out.uvPhyAddr - out.dataPhyAddr, 640u * 480u);
    EXPECT_EQ(*static_cast<uint8_t*>(out.dataVirAddr), KX_VMF_FRAME_MARK);
    EXPECT_EQ(*static_cast<uint8_t*>(out.uvVirAddr), KX_VMF_FRAME_MARK);
    kxVPImage again{};
    ASSERT_EQ(kxVPGetISPOutputBuffer(&again, task), 0) << "the getter can be called again";
    EXPECT_EQ(again.dataVirAddr, out.dataVirAddr);
    // Two calls of the getter and still one held frame: it is the task that holds the frame, and
    // asking for the output takes no further one.
    EXPECT_EQ(kx_vmf_test_held_frames(context.unit()->vnodeHandle), 1);
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
    EXPECT_EQ(kx_vmf_test_held_frames(context.unit()->vnodeHandle), 0) << "the release gives the frame back";
}

// A getter that has checked its handle when the task is released and the
// pool hands the object to its next use (taken, not yet run) gives the
// output of the use it checked.
TEST_F(IspTest, TheGetterGivesTheOutputOfTheUseItChecked) {
    Context context;
    RawFrame raw;
    kxQVXTaskHandle task = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunFirstFrame(&context, raw, &task));
    kxVPImage want{};
    ASSERT_EQ(kxVPGetISPOutputBuffer(&want, task), 0);
    // Starts at a value that is no success, so a release that never happened can't pass for one.
    int32_t released = 1;
    kxQVXTaskHandle next = nullptr;
    kxVPImage out{};
    {
        // The callback runs inside the getter, after its check of the handle. It releases the task
        // and makes a new one at once, so the getter goes on with an object that has changed its
        // use. The braces end the window before the calls that follow.
        vp_test::AfterHandleCheck window("kxVPGetISPOutputBuffer", [&] {
            released = kxQVXReleaseTask(task);
            EXPECT_EQ(kxVPISP(&next, &raw.image, context.handle), 0);
        });
        EXPECT_EQ(kxVPGetISPOutputBuffer(&out, task), 0);
        // Without this the test could pass although nothing came between the check and the read.
        ASSERT_TRUE(window.Ran());
    }
    EXPECT_EQ(released, 0);
    // The case is only met when the new task gets the same object. With another object the old one
    // would be left as it was, and the output would prove nothing.
    EXPECT_EQ(next, task) << "the pool hands the object to the next use";
    // Only the addresses and sizes are compared. The frame was given back with the release, so its
    // content is no longer this test's to read.
    EXPECT_EQ(out.dataVirAddr, want.dataVirAddr);
    EXPECT_EQ(std::vector<int32_t>({out.width, out.height, out.stride}),
              std::vector<int32_t>({want.width, want.height, want.stride}));
    EXPECT_EQ(kxQVXReleaseTask(next), 0);
}

TEST_F(IspTest, AFrameOutsideAllocatorMemoryIsNeverSent) {
    Context context;
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    std::vector<uint8_t> plain(640 * 480 * 2);
    RawFrame raw;
    // Only the virtual address changes. It is not null and the physical one stays valid, so the
    // task can be made, and the refusal comes when it runs and the allocator doesn't know the
    // address.
    raw.image.dataVirAddr = plain.data();
    kxQVXTaskHandle task = nullptr;
    ASSERT_EQ(kxVPISP(&task, &raw.image, context.handle), 0);
    EXPECT_EQ(RunFrame(task), -200003);
    EXPECT_EQ(kx_vmf_test_calls(KX_VMF_CALL_SENDFRAME), 0);
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), -900002) << "the failed op stays counted";
    EXPECT_EQ(kxQVXReleaseTask(task), 0);
}

// ---- slots ----

TEST_F(IspTest, TheFirstContextLocksSlotFourAndAFreedSlotIsTakenAgain) {
    Context first;
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&first.handle, &p), 0);
    EXPECT_EQ(first.unit()->slotId, 4);
    ASSERT_TRUE(Exists(Slot4Path()));
    // A second lock object on the same path, in the same process: the lock is refused even to the
    // process that holds it.
    FileLock probe(Slot4Path());
    EXPECT_FALSE(probe.TryLock()) << "the slot's file is locked";
    Context second;
    ASSERT_EQ(kxVPCreateISPContext(&second.handle, &p), 0);
    EXPECT_EQ(second.unit()->slotId, 5);
    ASSERT_EQ(kxVPReleaseISPContext(first.handle), 0);
    first.handle = nullptr;
    EXPECT_FALSE(Exists(Slot4Path()));
    Context third;
    ASSERT_EQ(kxVPCreateISPContext(&third.handle, &p), 0);
    // The second context still holds slot 5. The third gets 4 and not 6, so the search starts from
    // the lowest slot each time.
    EXPECT_EQ(third.unit()->slotId, 4);
}

TEST_F(IspTest, TheNinthContextOverTwoProcessesFindsNoSlot) {
  {
    // One pipe tells the parent that the child has its contexts, the other tells the child to let
    // them go. The block around all this releases the parent's contexts before the child run
    // below, which needs the slots for itself.
    int ready[2];
    int done_pipe[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done_pipe), 0);
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        kxVPISPCtxParam p = IspContextParam();
        std::vector<kxVPISPContextHandle> held(3, nullptr);
        for (auto& h : held) {
            if (kxVPCreateISPContext(&h, &p) != 0) _exit(1);
        }
        if (write(ready[1], "r", 1) != 1) _exit(2);
        char go = 0;
        if (read(done_pipe[0], &go, 1) != 1) _exit(3);
        for (auto h : held) kxVPReleaseISPContext(h);
        return 0;
    }));
    // The child's end alone: a child that cannot take its contexts is told.
    close(ready[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(ready[0], &byte, 1, child.pid(), "the child with three contexts"));
    // Made at its full size. A vector that grew would copy its Contexts, and the end of each copy
    // would release the same handle.
    std::vector<Context> mine(5);
    kxVPISPCtxParam p = IspContextParam();
    for (Context& c : mine) ASSERT_EQ(kxVPCreateISPContext(&c.handle, &p), 0);
    kxVPISPContextHandle ninth = nullptr;
    const int32_t opens = kx_vmf_test_calls(KX_VMF_CALL_OPEN);
    // The child holds three slots and this process five, which makes eight, all that core 0 has.
    // The refusal shows that the slots are counted over both processes.
    EXPECT_EQ(kxVPCreateISPContext(&ninth, &p), -900001);
    EXPECT_EQ(ninth, nullptr);
    EXPECT_EQ(kx_vmf_test_calls(KX_VMF_CALL_OPEN), opens) << "no node is opened without a slot";
    p.backend = KX_QVX_ISP_CORE_1;
    Context other_core;
    EXPECT_EQ(kxVPCreateISPContext(&other_core.handle, &p), 0) << "the other core has its own slots";
    ASSERT_EQ(write(done_pipe[1], "g", 1), 1);
    EXPECT_EQ(child.WaitExit(), 0);
    for (int fd : {ready[0], done_pipe[0], done_pipe[1]}) close(fd);
  }
    if (InChild()) return;
    ExpectInOrder(ChildLog("IspTest.TheNinthContextOverTwoProcessesFindsNoSlot"),
                  {"All ISP 0 slot IDs are occupied "});
}

TEST_F(IspTest, FailedOpensAndSetUpsLeaveTheSlotFree) {
    kxVPISPCtxParam p = IspContextParam();
    kx_vmf_test_fail(KX_VMF_CALL_OPEN, -5);
    // Nine tries, one more than a core has slots. If a failed open kept its slot, the ninth would
    // end with -900001 and not with the node's own -5.
    for (int i = 0; i < 9; ++i) {
        kxVPISPContextHandle handle = nullptr;
        EXPECT_EQ(kxVPCreateISPContext(&handle, &p), -5) << i;
        EXPECT_EQ(handle, nullptr);
    }
    kx_vmf_test_fail(KX_VMF_CALL_OPEN, 0);
    // A failed open hands on the node's code, but a failed step after it gives -100004 whatever
    // the node said. By then the node is open and the slot taken, so both have to be undone.
    for (kx_vmf_call call : {KX_VMF_CALL_SET_ATTR, KX_VMF_CALL_SET_ICHN_ATTR, KX_VMF_CALL_SET_OCHN_ATTR,
                             KX_VMF_CALL_SET_OCHN_BUF_ATTR, KX_VMF_CALL_START}) {
        kx_vmf_test_fail(call, -7);
        kxVPISPContextHandle handle = nullptr;
        EXPECT_EQ(kxVPCreateISPContext(&handle, &p), -100004) << call;
        EXPECT_EQ(kx_vmf_test_open_count(), 0) << "the node is closed again";
        // A set failure stays until it is cleared; left in place, it would stop the next round
        // before its own call.
        kx_vmf_test_fail(call, 0);
    }
    EXPECT_FALSE(Exists(Slot4Path()));
}

// ---- frames held until release ----

TEST_F(IspTest, AContextHoldsBufNumFramesAndIsReleasedOnlyAfterItsTasks) {
    Context context;
    kxVPISPCtxParam p = IspContextParam(2);
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    RawFrame raw;
    // Making four tasks on two buffers is fine: a buffer is taken when a frame runs, not when its
    // task is made.
    std::vector<kxQVXTaskHandle> tasks(4, nullptr);
    for (auto& t : tasks) ASSERT_EQ(kxVPISP(&t, &raw.image, context.handle), 0);
    EXPECT_EQ(RunFrame(tasks[0]), 0);
    EXPECT_EQ(RunFrame(tasks[1]), 0);
    EXPECT_EQ(RunFrame(tasks[2]), -200002) << "both buffers are held";
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), -900002);
    EXPECT_EQ(kxQVXReleaseTask(tasks[0]), 0);
    // The release of the first task leaves one buffer held by the second, so the fourth task finds
    // the other one free.
    EXPECT_EQ(RunFrame(tasks[3]), 0) << "a released frame makes room";
    for (size_t i = 1; i < tasks.size(); ++i) EXPECT_EQ(kxQVXReleaseTask(tasks[i]), 0);
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), 0);
    context.handle = nullptr;
}

// A frame the node never delivers ties the context's thread for the
// 1000 ms wait: the task queued behind it keeps the context, and so does
// the failed one until it is released; a task never submitted does not.
TEST_F(IspTest, QueuedTasksKeepTheContextButUnsubmittedOnesDoNot) {
    Context context;
    kxVPISPCtxParam p = IspContextParam(3);
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    RawFrame raw;
    kxQVXTaskHandle lost = nullptr;
    kxQVXTaskHandle queued = nullptr;
    kxQVXTaskHandle never = nullptr;
    ASSERT_EQ(kxVPISP(&lost, &raw.image, context.handle), 0);
    ASSERT_EQ(kxVPISP(&queued, &raw.image, context.handle), 0);
    ASSERT_EQ(kxVPISP(&never, &raw.image, context.handle), 0);
    kx_vmf_test_drop_frames(1);
    ASSERT_EQ(Submit(lost), 0);
    // The call count shows that the lost frame was sent and its wait has begun. Only then is the
    // second task submitted, so it is certain to queue behind it.
    ASSERT_TRUE(dsp_test::WaitUntil([] { return kx_vmf_test_calls(KX_VMF_CALL_GETFRAME) == 1; }));
    ASSERT_EQ(Submit(queued), 0);
    // Two tasks are submitted and one is counted as running: the queued one is not in this number.
    EXPECT_EQ(context.unit()->runningTaskNum.load(), 1);
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), -900002);
    EXPECT_EQ(kxQVXWaitTaskDone(lost, dsp_test::kWaitMs), -200003);
    EXPECT_EQ(kxQVXWaitTaskDone(queued, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), -900002) << "the lost frame's op is still counted";
    EXPECT_EQ(kxQVXReleaseTask(lost), 0);
    EXPECT_EQ(kxQVXReleaseTask(queued), 0);
    // An op handed to the context and not yet run holds no frame, and
    // still keeps the context until it is finished.
    ISPOp* dispatched = ISPOpPool::Alloc();
    dispatched->Reset();
    const vp::ISPContextImpl record{480, 640, context.unit()};
    dispatched->InitOp(&raw.image, &record);
    EXPECT_EQ(dispatched->SelectBackend(ISP), dispatched);
    EXPECT_EQ(context.unit()->runningTaskNum.load(), 0);
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), -900002);
    dispatched->Fni();
    EXPECT_EQ(dispatched->Release(), 0);
    dispatched->Free();
    EXPECT_EQ(kxVPReleaseISPContext(context.handle), 0);
    context.handle = nullptr;
    // The context is gone by now. A task that was never submitted must be releasable without it.
    EXPECT_EQ(kxQVXReleaseTask(never), 0);
}

TEST_F(IspTest, ARefusedStopOrCloseKeepsTheContext) {
    Context context;
    kxVPISPCtxParam p = IspContextParam();
    ASSERT_EQ(kxVPCreateISPContext(&context.handle, &p), 0);
    // The second round begins after a release that failed at the stop, so a release has to be
    // repeatable. With both failures cleared, the destructor's release goes through, and TearDown
    // checks that node and slot are free.
    for (kx_vmf_call call : {KX_VMF_CALL_STOP, KX_VMF_CALL_CLOSE}) {
        kx_vmf_test_fail(call, -11);
        EXPECT_EQ(kxVPReleaseISPContext(context.handle), -11);
        EXPECT_TRUE(Registry<void>::GetIns().IsRegistered(context.handle)) << "the handle stays live";
        EXPECT_TRUE(Exists(Slot4Path())) << "the slot stays taken";
        kx_vmf_test_fail(call, 0);
    }
}

// The service's record of a client's contexts: one entry per address, and
// a context that an op of the client holds is not released from it.
TEST(IspCtxResource, OneEntryPerContextAndNoReleaseUnderAnOp) {
    vp::ISPCtxResource resource;
    // Never opened at a node: the record works with its address and its counters alone.
    vp::kxISPCtx context;
    const auto address = reinterpret_cast<uint64_t>(&context);
    vp::ISPCreateCtxTask create;
    create.ispCtx = &context;
    resource.Register(&create);
    resource.Register(&create);
    EXPECT_EQ(resource.AcquireForOp(address), &context);
    // Handing the context to an op raises this count, and that is what refuses the release on the
    // next line.
    EXPECT_EQ(context.pendingTaskNum.load(), 1);
    EXPECT_EQ(resource.ReleaseRecorded(address), -900002);
    EXPECT_EQ(resource.AcquireForOp(address + 8), nullptr) << "an address the client never made";
    EXPECT_EQ(resource.ReleaseRecorded(address + 8), -100001);
    // There is no op here that would finish and lower the count, so it is cleared by hand.
    context.pendingTaskNum = 0;
    vp::ISPReleaseCtxTask release;
    release.ispCtx = &context;
    EXPECT_EQ(resource.UnRegister(&release), &release);
    EXPECT_EQ(resource.UnRegister(&release), nullptr) << "the repeated registration left one entry";
}

// The service's steps after a client's request was taken in find the
// client's record and make none: a release of a context by a client that
// has no record (it died, and its entry was cleared) is refused and leaves
// no new entry behind.
TEST(IspCtxResource, ReleaseForAClientWithoutARecordMakesNone) {
    // The configuration is shared by the whole process. Both flags are set back at the end, since
    // the other tests run outside relay mode.
    Configuration& config = Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    const int32_t pid = 4000000;
    std::vector<uint8_t> request(kRelayRequestSize, 0);
    // The request carries the type id in its first four bytes and the client's pid in the next
    // four; the rest stays zero.
    std::memcpy(request.data(), &vp::kISPReleaseCtxTaskTypeId, sizeof(int32_t));
    std::memcpy(request.data() + 4, &pid, sizeof(pid));
    vp::ISPReleaseCtxTask release;
    ASSERT_EQ(release.DeSerializeReq(request.data(), static_cast<int>(request.size())), 0);
    EXPECT_EQ(release(), KX_QVX_ERR_INVALID_ARGUMENT);
    // The lookup is one that makes no record, so a null result shows that the release above left
    // none either.
    EXPECT_EQ(ClientResourceManager::GetIns().FindClientResource(pid, kIspContext), nullptr);
    config.is_service_ = false;
    config.relay_mode_ = false;
}

// A client's room on a core: creates under way and recorded contexts both
// take it; a create that failed, or a context released, gives it back.
TEST(IspCtxResource, ReservationsAndContextsCountAgainstTheBoundOfTheirCore) {
    // With a bound of 2 the steps run like this: two reservations fill core 0 and a third is
    // refused. Recording the context turns one reservation into an entry, so the sum is still 2. A
    // cancel brings it to 1, and removing the context to 0, after which two more fit.
    vp::ISPCtxResource resource(2);
    EXPECT_TRUE(resource.Reserve(0));
    EXPECT_TRUE(resource.Reserve(0));
    EXPECT_FALSE(resource.Reserve(0));
    EXPECT_TRUE(resource.Reserve(1)) << "each core has room of its own";
    vp::kxISPCtx context;
    // The context's own core tells which count it is held against.
    context.core_id_ = 0;
    resource.RecordReserved(&context);
    EXPECT_FALSE(resource.Reserve(0)) << "the recorded context still counts";
    resource.CancelReservation(0);
    EXPECT_TRUE(resource.Reserve(0));
    resource.CancelReservation(0);
    vp::ISPReleaseCtxTask release;
    release.ispCtx = &context;
    ASSERT_EQ(resource.UnRegister(&release), &release);
    EXPECT_TRUE(resource.Reserve(0));
    EXPECT_TRUE(resource.Reserve(0));
}

TEST(IspOpParts, PyramidDescriptorsAreCopiedUpToFive) {
    ISPOp op;
    std::vector<kxVPImage> images(7);
    for (size_t i = 0; i < images.size(); ++i) images[i].width = static_cast<int32_t>(i + 1);
    op.SetPYMParam(7, images.data());
    // The number of layers is kept as it was given, 7, while only five descriptors are copied. The
    // fifth, at index 4, has width 5. Code that walks the copies must stop at five and not at this
    // number.
    EXPECT_EQ(op.pymLayerNum, 7);
    EXPECT_EQ(op.pymImgs[4].width, 5);
    ISPOp none;
    none.SetPYMParam(0, images.data());
    EXPECT_EQ(none.pymLayerNum, 0);
    EXPECT_EQ(none.pymImgs[0].width, 0);
    // The size is the same 248 that a frame without pyramid layers has, so the layers given here
    // don't change what is sent.
    EXPECT_EQ(op.GetSerializeDataSize(), 248u);
    EXPECT_EQ(op.rspDataOffset, 128u);
    EXPECT_EQ(op.CheckBackend(ISP), 100);
    EXPECT_EQ(op.CheckBackend(DSP), -1);
}

}  // namespace
