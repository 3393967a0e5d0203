// A load of the benchmark's own: threads that keep processors busy while a
// case runs, so that a hand-off is also measured on a machine with few idle
// processors. The ".../busy:N" cases run with N such threads, half the
// processors; ".../busy:0" is the idle machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kx_bench {

class BusyLoad {
  public:
    explicit BusyLoad(int64_t threads) {
        for (int64_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                uint64_t work = 0;
                while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++work);
            });
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    static int64_t HalfTheProcessors() {
        return std::max<int64_t>(1, static_cast<int64_t>(std::thread::hardware_concurrency()) / 2);
    }

    // The idle and the loaded case of a benchmark.
    static void Cases(benchmark::internal::Benchmark* bench) {
        bench->ArgName("busy")->Arg(0)->Arg(HalfTheProcessors());
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace kx_bench
