/*
 * Adds up durations for the records inside a sampling window and prints them to standard error.
 * UpdateData turns one record's timestamps into five durations, has BucketOf pick a bucket for
 * each and updates that bucket's count, sum, max and min; DumpStats reads the same arrays back and
 * prints them through DumpBuckets. The counters are atomics updated one by one without a lock, so
 * a dump made while records arrive can see one half counted. The category index ties bounds,
 * durations and printed names together, so their orders must match.
 */
#include "log_prof.h"

#include <cstdio>

namespace vantor::vnlog {

namespace {

// Bounds must ascend, as BucketOf takes the first one above the duration. It reads only the first
// seven; the eighth is just the printed end of the last bucket.
long bucket_create_set[8] = {2200, 2600, 3000, 3500, 4000, 5000, 6000, 0};
long bucket_format_set[8] = {600, 700, 800, 900, 1000, 1100, 1200, 1300};
long bucket_enqueue_set[8] = {900, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
long bucket_dequeue_set[8] = {500, 600, 700, 800, 900, 1000, 1100, 1200};
long bucket_sink_set[8] = {700, 800, 900, 1000, 1100, 1200, 1300, 1400};

long* const kBounds[LogProfiler::kCategories] = {bucket_create_set, bucket_format_set,
                                                 bucket_enqueue_set, bucket_dequeue_set,
                                                 bucket_sink_set};

// Start values of an empty bucket, which DumpBuckets prints unchanged beside a count of 0.
constexpr long kNoMax = -1;
constexpr long kNoMin = 1073741824;

// A failed exchange reloads current, so the loop ends with candidate stored or with a value at
// least as high already there.
void Raise(std::atomic<long>& value, long candidate) {
    long current = value.load(std::memory_order_relaxed);
    while (candidate > current &&
           !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

void Lower(std::atomic<long>& value, long candidate) {
    long current = value.load(std::memory_order_relaxed);
    while (candidate < current &&
           !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

}  // namespace

LogProfiler::LogProfiler(int warmup, int samples) {
    // The limits need this: their empty values are not zero, and only Reset stores them.
    Reset(warmup, samples);
}

LogProfiler& LogProfiler::Instance() {
    static LogProfiler profiler(1000, 10000);
    return profiler;
}

// The window sizes are plain integers that UpdateData reads without a lock, so no other thread may
// be recording meanwhile.
void LogProfiler::Reset(int warmup, int samples) {
    warmup_count_ = warmup;
    sample_count_ = samples;
    record_counter_.store(0);
    for (int c = 0; c < kCategories; ++c) {
        for (int b = 0; b < kBuckets; ++b) {
            bucket_sums_[c][b].store(0);
            bucket_counts_[c][b].store(0);
            bucket_limits_[c].max[b].store(kNoMax);
            bucket_limits_[c].min[b].store(kNoMin);
        }
    }
}

// A duration equal to a bound goes to the bucket above: in category 0, 2600 is not below 2200 or
// 2600 but is below 3000, so it gets 2.
int LogProfiler::BucketOf(int category, long duration) {
    const long* bounds = kBounds[category];
    for (int i = 0; i < 7; ++i) {
        if (duration < bounds[i]) return i;
    }
    return 7;
}

void LogProfiler::UpdateData(const LogProf& prof) {
    // Numbers start at 1: with a warmup of 1000 and 10000 samples, records 1001 to 11000 count.
    long n = record_counter_.fetch_add(1) + 1;
    if (n <= warmup_count_ || n > static_cast<long>(warmup_count_) + sample_count_) return;
    // The time from enqueue done to dequeue start is in none of the five, so the printed total
    // leaves it out.
    const long durations[kCategories] = {
        prof.msg_created_ts - prof.log_started_ts,
        prof.msg_enqueue_start_ts - prof.msg_created_ts,
        prof.msg_enqueue_done_ts - prof.msg_enqueue_start_ts,
        prof.msg_dequeue_done_ts - prof.msg_dequeue_start_ts,
        prof.msg_done_ts - prof.msg_dequeue_done_ts,
    };
    for (int c = 0; c < kCategories; ++c) {
        int b = BucketOf(c, durations[c]);
        Raise(bucket_limits_[c].max[b], durations[c]);
        Lower(bucket_limits_[c].min[b], durations[c]);
        bucket_sums_[c][b].fetch_add(durations[c]);
        bucket_counts_[c][b].fetch_add(1);
    }
}

void LogProfiler::DumpBuckets(std::atomic<long>* counts, std::atomic<long>* sums, long* max,
                              long* min, long* bounds, long total) {
    for (int i = 0; i < kBuckets; ++i) {
        long count = counts[i].load();
        long sum = sums[i].load();
        double share = total != 0 ? static_cast<double>(count) / static_cast<double>(total) * 100
                                  : 0.0;
        char line[256];
        std::snprintf(line, sizeof(line), "%d: [%d-%d] count %d(%.2f) avg %d max %d min %d\n", i,
                      static_cast<int>(i == 0 ? 0 : bounds[i - 1]), static_cast<int>(bounds[i]),
                      static_cast<int>(count), share,
                      static_cast<int>(count == 0 ? 0 : sum / count), static_cast<int>(max[i]),
                      static_cast<int>(min[i]));
        std::fputs(line, stderr);
    }
}

void LogProfiler::DumpStats() {
    static const char* const kLines[kCategories] = {"create log message: ", "format message: ",
                                                    "enqueue message: ", "dequeue message: ",
                                                    "sink message: "};
    static const char* const kTitles[kCategories] = {
        "create log stats:\n", "format message stats:\n", "enqueue message stats:\n",
        "dequeue message stats:\n", "sink message stats:\n"};
    long counts[kCategories] = {};
    long sums[kCategories] = {};
    for (int c = 0; c < kCategories; ++c) {
        for (int b = 0; b < kBuckets; ++b) {
            counts[c] += bucket_counts_[c][b].load();
            sums[c] += bucket_sums_[c][b].load();
        }
    }
    // Each sampled record adds one to every category, so any of the five counts can serve as the
    // total unless the dump overlaps an update.
    long total = counts[0];
    bool equal = true;
    for (int c = 1; c < kCategories; ++c) equal = equal && counts[c] == counts[0];
    if (!equal) {
        std::fprintf(stderr, "COUNT MISMATCH: \n%ld %ld %ld %ld %ld\n", counts[0], counts[1],
                     counts[2], counts[3], counts[4]);
    }
    std::fprintf(stderr, "total stats: %ld logs\n", total);
    if (total == 0) return;
    // Each average is rounded down by itself, so send and save can add up to one less than total.
    std::fprintf(stderr, "send: %ld save: %ld total: %ld\n", (sums[0] + sums[1] + sums[2]) / total,
                 (sums[3] + sums[4]) / total,
                 (sums[0] + sums[1] + sums[2] + sums[3] + sums[4]) / total);
    for (int c = 0; c < kCategories; ++c)
        std::fprintf(stderr, "%s%ld\n", kLines[c], sums[c] / total);
    std::fputs("********** bucket stats **************\n", stderr);
    for (int c = 0; c < kCategories; ++c) {
        std::fputs(kTitles[c], stderr);
        long max[kBuckets];
        long min[kBuckets];
        for (int b = 0; b < kBuckets; ++b) {
            max[b] = bucket_limits_[c].max[b].load();
            min[b] = bucket_limits_[c].min[b].load();
        }
        DumpBuckets(bucket_counts_[c], bucket_sums_[c], max, min, kBounds[c], total);
    }
}

}  // namespace vantor::vnlog
