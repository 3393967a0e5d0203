// A vision call up to its task: the call's checks of its images against the
// operation's limits and the making of its DSP task, then the task's
// release, never submitted (no DSP core runs it). A resize and a threshold,
// whose checks read the operations' kept limits. Run it with
// KX_QVX_LOG_LEVEL=4: the release of a task never submitted warns.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kx_qvx.h"
#include "kx_vp_imgproc.h"
#include "qvx/utils/configuration.h"

namespace {

// Addresses the checks see; no call here writes or reads the pixels.
unsigned char pixels[64];

kxVPImage Image(int32_t width, int32_t height) {
    kxVPImage image{};
    image.imageFormat = KX_VP_IMAGE_FORMAT_Y;
    image.imageType = KX_VP_IMAGE_TYPE_U8C1;
    image.width = width;
    image.height = height;
    image.stride = width;
    image.dataVirAddr = pixels;
    image.dataPhyAddr = 0x10000;
    return image;
}

// The DSP client reads its cores' count once, before its first op.
void ConfigureCores() {
    static const bool configured = [] {
        vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::BackendType::DSP, 2);
        return true;
    }();
    (void)configured;
}

template <typename Make>
void MakeAndRelease(benchmark::State& state, Make make) {
    ConfigureCores();
    for (auto _ : state) {
        kxQVXTaskHandle handle = nullptr;
        if (make(&handle) != 0 || kxQVXReleaseTask(handle) != 0) {
            state.SkipWithError("the call or its release was refused");
            break;
        }
    }
}

void BM_ResizeMakeAndRelease(benchmark::State& state) {
    kxVPImage src = Image(640, 480);
    kxVPImage dst = Image(320, 240);
    MakeAndRelease(state, [&](kxQVXTaskHandle* handle) { return kxVPResize(handle, &dst, &src, KX_VP_INTER_LINEAR); });
}

void BM_ThresholdMakeAndRelease(benchmark::State& state) {
    kxVPImage src = Image(640, 480);
    kxVPImage dst = Image(640, 480);
    kxVPThresholdParam param{100.0, 200.0, 0};
    MakeAndRelease(state, [&](kxQVXTaskHandle* handle) { return kxVPThreshold(handle, &dst, &src, &param); });
}

}  // namespace

BENCHMARK(BM_ResizeMakeAndRelease)->UseRealTime();
BENCHMARK(BM_ThresholdMakeAndRelease)->UseRealTime();

BENCHMARK_MAIN();
