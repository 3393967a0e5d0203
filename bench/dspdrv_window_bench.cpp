// The DSP driver stand-in's map and unmap beside free windows that do not
// fit (holes): a batch of maps of a length no hole takes, then their unmaps,
// each timed on its own side. An older library runs in the same program by
// LD_LIBRARY_PATH.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "kx_vdsp.h"

namespace {

constexpr uint32_t kCore = 0;
constexpr uint64_t kHoleHosts = 0x10000000;       // one page apart
constexpr uint64_t kBatchHosts = 0x7f0000000000;  // 64 KiB apart
constexpr uint64_t kPage = 0x1000;
constexpr int kBatch = 64;

// A fresh space with `holes` free windows of one page (and its guard page)
// between live ones, so that none joins its neighbour.
bool MakeHoles(int64_t holes) {
    kx_vdsp_test_reset();
    uint64_t addr = 0;
    for (int64_t i = 0; i < 2 * holes; ++i) {
        if (kx_vdsp_mmu_map(kCore, kHoleHosts + static_cast<uint64_t>(i) * kPage, kPage, &addr) !=
            KX_VDSP_OK)
            return false;
    }
    for (int64_t i = 0; i < 2 * holes; i += 2) {
        if (kx_vdsp_mmu_unmap(kCore, kHoleHosts + static_cast<uint64_t>(i) * kPage) != KX_VDSP_OK)
            return false;
    }
    return true;
}

// Maps of two pages, which no one-page hole takes, then their unmaps.
void BM_MapUnmapBesideHoles(benchmark::State& state) {
    const int64_t holes = state.range(0);
    if (!MakeHoles(holes)) {
        state.SkipWithError("the holes could not be made");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration map_time{};
    Clock::duration unmap_time{};
    int64_t calls = 0;
    for (auto _ : state) {
        uint64_t addr = 0;
        const auto start = Clock::now();
        for (int j = 0; j < kBatch; ++j) {
            if (kx_vdsp_mmu_map(kCore, kBatchHosts + static_cast<uint64_t>(j) * 0x10000, 2 * kPage,
                                &addr) != KX_VDSP_OK) {
                state.SkipWithError("map failed");
                return;
            }
            benchmark::DoNotOptimize(addr);
        }
        const auto mapped = Clock::now();
        for (int j = kBatch - 1; j >= 0; --j) {
            if (kx_vdsp_mmu_unmap(kCore, kBatchHosts + static_cast<uint64_t>(j) * 0x10000) !=
                KX_VDSP_OK) {
                state.SkipWithError("unmap failed");
                return;
            }
        }
        const auto unmapped = Clock::now();
        map_time += mapped - start;
        unmap_time += unmapped - mapped;
        calls += kBatch;
    }
    const auto ns = [calls](Clock::duration d) {
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
               static_cast<double>(calls);
    };
    state.counters["map_ns"] = ns(map_time);
    state.counters["unmap_ns"] = ns(unmap_time);
    kx_vdsp_test_reset();
}
BENCHMARK(BM_MapUnmapBesideHoles)->ArgName("holes")->Arg(0)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
