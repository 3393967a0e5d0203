// Times two sides of a comparison call by call, alternating, and reports the
// median call of each and their ratio. On a machine shared with other work,
// alternating puts the same load on both sides, and the median ignores the
// calls that lost their processor.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kx_bench {

class PairedSamples {
  public:
    using Clock = std::chrono::steady_clock;

    // Runs and times one call of each side; false when either failed.
    template <typename Subject, typename Baseline>
    bool RunPair(Subject&& subject, Baseline&& baseline) {
        const auto start = Clock::now();
        const bool baseline_ok = baseline();
        const auto middle = Clock::now();
        const bool subject_ok = subject();
        const auto end = Clock::now();
        baseline_.push_back(Nanoseconds(middle - start));
        subject_.push_back(Nanoseconds(end - middle));
        return baseline_ok && subject_ok;
    }

    // Counters <subject>_ns, <baseline>_ns (medians) and ratio.
    void Report(benchmark::State& state, const std::string& subject,
                const std::string& baseline) {
        if (subject_.empty()) return;
        const double subject_ns = Median(subject_);
        const double baseline_ns = Median(baseline_);
        state.counters[subject + "_ns"] = subject_ns;
        state.counters[baseline + "_ns"] = baseline_ns;
        state.counters["ratio"] = baseline_ns > 0 ? subject_ns / baseline_ns : 0;
    }

  private:
    static double Nanoseconds(Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count();
    }
    static double Median(std::vector<double>& samples) {
        auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
        std::nth_element(samples.begin(), middle, samples.end());
        return *middle;
    }

    std::vector<double> subject_;
    std::vector<double> baseline_;
};

}  // namespace kx_bench
