// Counts, per thread, the steps a program's threads repeat that cost
// beyond their system calls: the locks they take (pthread_mutex_lock and
// _trylock, and the read-write locks), the allocations they make (malloc,
// calloc, realloc; operator new comes through malloc) and the clock reads
// (clock_gettime, gettimeofday, time). The bench program defines these
// functions itself, so that every library in it calls them, and each
// forwards to the C library's own; the counts sit in shared memory made
// before the program forks, so that a parent reads its children's too.
// Locks that the C library takes inside its own calls (a condition
// variable's wait taking its mutex again) are not counted.
//
// Off in a sanitizer's build, whose runtime defines these functions itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kx_bench {

struct StepTally {
    uint64_t locks = 0;
    uint64_t allocations = 0;
    uint64_t clock_reads = 0;
};

// Starts counting here and in every process forked from here later; call
// in main before the first fork. False when the build counts nothing.
bool StartStepCounting();
bool StepCountingOn();
// Counts from here on, in every process that shares the counts, until
// called with false; off at the start.
void ArmStepCounting(bool armed);
// What the thread of that id (of any process forked after the start) has
// counted so far; zeros for one that counted nothing.
StepTally StepsOfThread(pid_t tid);

// With KX_BENCH_STEP_SITES set when counting starts, each count is also
// kept by where it came from: the first return addresses of its call, the
// counting function's own frame left out. For finding what repeats a step;
// it costs an unwind a count.
struct StepSite {
    static constexpr int kFrames = 5;
    int kind;  // 0 lock, 1 allocation, 2 clock read
    uintptr_t frames[kFrames];
    uint64_t count;
};
bool StepSitesOn();
// The sites of the thread of that id so far.
std::vector<StepSite> SitesOfThread(pid_t tid);
// The sites in now that are not in before, or more often, by count, the
// most first; each frame of the first few named (function, file and line)
// on one line each, to out.
void PrintSiteGrowth(const std::vector<StepSite>& before, const std::vector<StepSite>& now, double per,
                     size_t most, FILE* out);

}  // namespace kx_bench
