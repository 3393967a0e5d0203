// Releases of codec tasks from done callbacks that run on a unit's waiter
// thread: the one thread that collects the outputs of that unit. Each case
// runs in a child process that is killed when it outlasts its bound, so a
// release that waits for ever fails the case instead of hanging the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "codec_test_params.h"
#include "dsp_test_util.h"
#include "kx_mm_mc_test.h"
#include "kx_qvx.h"
#include "kx_vp_codec.h"
#include "qvx/utils/configuration.h"
#include "test_ops.h"
#include "test_util.h"

namespace {

using qvx_test::Counter;

constexpr const char* kChildEnv = "VP_CODEC_RELEASE_CHILD";
constexpr int kChildBoundMs = 60000;

kxVPJPEGEncParam JpegEnc() { return vp_test::JpegEncodeParam(KX_QVX_JPU_CORE_0); }

int32_t Submit(kxQVXTaskHandle handle) {
    kxQVXSchedParam param{};
    param.priority = 1;
    return kxQVXSubmitTask(handle, &param);
}

// Two encodes on one context of the only JPEG unit, both started on it;
// the first one's callback releases the second, whose output the unit
// keeps back. The release returns at once, the second task ends on that
// thread once it has noticed its cancel, and a later task of the unit
// still ends.
TEST(CodecReleaseChild, CallbackReleasesATaskTheUnitHasStarted) {
    if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP();
    vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::JPU, 1);
    kx_mm_mc_test_reset();
    kxVPJPEGContextHandle enc = nullptr;
    kxVPJPEGEncParam param = JpegEnc();
    ASSERT_EQ(kxVPCreateJPEGEncContext(&enc, &param), 0);
    dsp_test::TestImage src(640, 480, KX_VP_IMAGE_FORMAT_NV12);
    kxQVXTaskHandle first = nullptr;
    kxQVXTaskHandle second = nullptr;
    ASSERT_EQ(kxVPJPEGEncode(&first, &src.image(), enc), 0);
    ASSERT_EQ(kxVPJPEGEncode(&second, &src.image(), enc), 0);

    struct Release {
        kxQVXTaskHandle target;
        std::atomic<bool> started{false};
        std::atomic<int32_t> code{1};
        Counter returned;
    } release{second, {false}, {1}, {}};
    auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
        auto* r = static_cast<Release*>(data);
        // The second encode has its input in the unit before it is released.
        r->started = qvx_test::WaitFor([] { return kx_mm_mc_test_calls(MC_CALL_QUEUE_INPUT) >= 2; });
        r->code = kxQVXReleaseTask(r->target);
        r->returned.Add();
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &release), 0);
    ASSERT_EQ(Submit(first), 0);
    // The first output is made as its input goes in; the second is kept.
    ASSERT_TRUE(qvx_test::WaitFor([] { return kx_mm_mc_test_calls(MC_CALL_QUEUE_INPUT) >= 1; }));
    kx_mm_mc_test_hold_outputs(1);
    ASSERT_EQ(Submit(second), 0);
    if (!release.returned.WaitFor(1)) {
        ADD_FAILURE() << "the release inside the unit's callback waited for a task only that thread can end";
        std::_Exit(3);
    }
    EXPECT_TRUE(release.started.load());
    EXPECT_EQ(release.code.load(), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(first, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(first), 0);

    // A later encode of the unit, on a context of its own, ends after the
    // released one has.
    kx_mm_mc_test_hold_outputs(0);
    kxVPJPEGContextHandle later_enc = nullptr;
    ASSERT_EQ(kxVPCreateJPEGEncContext(&later_enc, &param), 0);
    kxQVXTaskHandle later = nullptr;
    ASSERT_EQ(kxVPJPEGEncode(&later, &src.image(), later_enc), 0);
    ASSERT_EQ(Submit(later), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(later, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(later), 0);
    // The released task has let go of its context.
    EXPECT_EQ(kxVPReleaseJPEGEncContext(enc), 0);
    EXPECT_EQ(kxVPReleaseJPEGEncContext(later_enc), 0);
    EXPECT_EQ(kx_mm_mc_test_live_instances(), 0);
}

TEST(CodecRelease, ReleasesFromTheUnitsCallbacksReturn) {
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=CodecReleaseChild.*"}, {{kChildEnv, "1"}},
                                       kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

}  // namespace
