// FFT tasks in relay mode: a relay-mode client process maps its planes and
// sends the task; a service forked from this program (which registers the
// signal library's types at load) rebuilds it, runs the op on its DSP
// client and simulated firmware, and answers with the task's result.
#include <gtest/gtest.h>

#include <cstdio>

#include "hpl_test_util.h"
#include "kx_hpl.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/service_session.h"

namespace {

using namespace vantor::qvx;
using hpl_test::ComplexData;
using dsp_test::Mappings;

enum ClientExit {
    kNotConnected = 10,
    kRefused = 11,
    kSubmitFailed = 12,
    kWrongResult = 13,
    kStillMapped = 14,
    kReleaseFailed = 15,
};

// Two rounds of a 2D transform of 64x32 S16 data in two planes through the
// relay; the task's result must be expected.
int RunFFTClient(int32_t expected) {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    ComplexData src(KX_HPL_DATA_TYPE_S16, 1, 64, 32);
    ComplexData dst(KX_HPL_DATA_TYPE_S16, 1, 64, 32);
    const kxHPLFFT2DParam param{KX_HPL_FFT_POINT_64, KX_HPL_FFT_POINT_32, 1};
    for (int round = 0; round < 2; ++round) {
        kxQVXTaskHandle handle = nullptr;
        if (kxFFT2D(&handle, dst.get(), src.get(), &param) != 0) return kRefused;
        // The op's record is mapped for both cores from the start.
        const uint32_t base[2] = {Mappings(0), Mappings(1)};
        kxQVXSchedParam sched{};
        sched.priority = 3;
        sched.backend = KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1;
        if (kxQVXSubmitTask(handle, &sched) != 0) return kSubmitFailed;
        const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
        if (result != expected) {
            std::fprintf(stderr, "relayed FFT ended with %d, expected %d\n", result, expected);
            return kWrongResult;
        }
        if (kxQVXReleaseTask(handle) != 0) return kReleaseFailed;
        // The planes the request mapped are unmapped by the release.
        if (Mappings(0) != base[0] || Mappings(1) != base[1]) return kStillMapped;
    }
    return 0;
}

// A client on a machine without DSP cores: its ops have no record, and
// each transform is refused before the task is relayed, as it is without
// the relay, run at once and stashed alike.
int RunClientWithoutDspCores() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores(0);
    ComplexData src(KX_HPL_DATA_TYPE_F32, 0, 64);
    ComplexData dst(KX_HPL_DATA_TYPE_F32, 0, 64);
    const kxHPLFFTParam param{KX_HPL_FFT_POINT_64, 1};
    for (auto* transform : {kxFFT1D, kxIFFT1D}) {
        if (int32_t rc = transform(nullptr, dst.get(), src.get(), &param); rc != KX_QVX_ERR_INVALID_ARGUMENT) {
            std::fprintf(stderr, "run at once ended with %d\n", rc);
            return kWrongResult;
        }
        kxQVXTaskHandle handle = nullptr;
        if (transform(&handle, dst.get(), src.get(), &param) != 0) return kRefused;
        kxQVXSchedParam sched{};
        sched.backend = KX_QVX_DSP_CORE_0;
        const int32_t submitted = kxQVXSubmitTask(handle, &sched);
        const int32_t released = kxQVXReleaseTask(handle);
        if (submitted != KX_QVX_ERR_INVALID_ARGUMENT || released != 0) {
            std::fprintf(stderr, "stashed task: submit %d, release %d\n", submitted, released);
            return kSubmitFailed;
        }
    }
    return 0;
}

class SignalRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        dsp_test::RemoveDspFixedNames();
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not
        // this test's.
        if (!names_cleared_) return;
        service_.Kill();
        dsp_test::RemoveRelayFixedNames();
        dsp_test::RemoveDspFixedNames();
    }

    // A service whose firmware answers 2D transforms with reply_code.
    void StartService(int32_t reply_code) {
        ASSERT_TRUE(service_.Fork([reply_code] {
            dsp_test::ConfigureDspCores();
            kx_ipcfhal_sim_behavior_t behavior{};
            behavior.code = reply_code;
            kx_ipcfhal_sim_set_behavior(4098, &behavior);
            return ServiceInit() ? 0 : 3;
        }));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }

    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(SignalRelay, AnFFTRunsInTheServiceAndTheClientUnmapsAtTheRelease) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient([] { return RunFFTClient(0); })), 0);
}

TEST_F(SignalRelay, AClientWithoutDspCoresIsRefusedBeforeTheRelay) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunClientWithoutDspCores)), 0);
}

TEST_F(SignalRelay, TheServicesDspErrorReachesTheClient) {
    StartService(-7000014);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient([] { return RunFFTClient(KX_QVX_ERR_DSP_SCALING); })), 0);
}

}  // namespace
