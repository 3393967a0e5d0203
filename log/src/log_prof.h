// Measures where the time of a log record goes: five durations per record,
// sorted into eight buckets each, over a fixed window of records.
#pragma once

#include <atomic>
#include <cstdint>

#include "log_msg.h"

namespace vantor::vnlog {

class LogProfiler {
  public:
    static constexpr int kCategories = 5;
    static constexpr int kBuckets = 8;

    LogProfiler(int warmup, int samples);
    static LogProfiler& Instance();

    void Reset(int warmup, int samples);
    void UpdateData(const LogProf& prof);
    void DumpStats();
    void DumpBuckets(std::atomic<long>* counts, std::atomic<long>* sums, long* max, long* min,
                     long* bounds, long total);

    // The bucket a duration of a category goes to.
    static int BucketOf(int category, long duration);
    long BucketCount(int category, int bucket) const {
        return bucket_counts_[category][bucket].load(std::memory_order_relaxed);
    }

  private:
    struct BucketLimits {
        std::atomic<long> max[kBuckets];
        std::atomic<long> min[kBuckets];
    };

    int32_t warmup_count_ = 0;
    int32_t sample_count_ = 0;
    std::atomic<long> record_counter_{0};
    std::atomic<long> bucket_sums_[kCategories][kBuckets];
    std::atomic<long> bucket_counts_[kCategories][kBuckets];
    BucketLimits bucket_limits_[kCategories];
};

}  // namespace vantor::vnlog
