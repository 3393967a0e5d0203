// Times two sides of a comparison call by call, alternating, and reports the
// median call of each and their ratio. On a machine shared with other work,
// alternating puts the same load on both sides, and the median ignores the
// calls that lost their processor. The order within a pair flips from pair
// to pair, so that each side follows itself as often as the other: a side
// that leaves more processors awake would otherwise always hand them warm
// to the same partner.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kx_bench {

// The sample at that fraction of the sorted samples (0.5: the median, the
// upper one of an even count); reorders them. Never call it with none.
inline double Percentile(std::vector<double>& samples, double fraction) {
    const auto index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    auto at = samples.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

class PairedSamples {
  public:
    using Clock = std::chrono::steady_clock;

    // Runs and times one call of each side; false when either failed.
    template <typename Subject, typename Baseline>
    bool RunPair(Subject&& subject, Baseline&& baseline) {
        subject_first_ = !subject_first_;
        const bool ok = subject_first_ ? Time(subject, subject_) && Time(baseline, baseline_)
                                       : Time(baseline, baseline_) && Time(subject, subject_);
        return ok;
    }

    // Counters <subject>_ns, <baseline>_ns (medians) and ratio.
    void Report(benchmark::State& state, const std::string& subject,
                const std::string& baseline) {
        Report(state.counters, subject, baseline);
    }
    // The same into counters of one's own, for a loop run outside a
    // benchmark's state (in another process).
    void Report(benchmark::UserCounters& counters, const std::string& subject,
                const std::string& baseline) {
        if (subject_.empty()) return;
        const double subject_ns = Median(subject_);
        const double baseline_ns = Median(baseline_);
        counters[subject + "_ns"] = subject_ns;
        counters[baseline + "_ns"] = baseline_ns;
        counters["ratio"] = baseline_ns > 0 ? subject_ns / baseline_ns : 0;
    }

  private:
    template <typename Side>
    static bool Time(Side& side, std::vector<double>& samples) {
        const auto start = Clock::now();
        const bool ok = side();
        samples.push_back(Nanoseconds(Clock::now() - start));
        return ok;
    }
    static double Nanoseconds(Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count();
    }
    static double Median(std::vector<double>& samples) { return Percentile(samples, 0.5); }

    std::vector<double> subject_;
    std::vector<double> baseline_;
    bool subject_first_ = false;
};

}  // namespace kx_bench
