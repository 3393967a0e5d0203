#pragma once

// Host-thread emulation of the vector unit: each emulated device thread of a
// launch is a host thread running the kernel entry on its own context, whose
// fields are the device's built-in names. Threads of the one block share the
// kernels' __shared__ arrays and meet at one process-wide barrier, so
// launches are serialised.

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The device keywords in the CPU build: an entry is a member function, and a
// block-shared array is one static array of the process.
#define __global__
#define __device__
#define __shared__ static
// Device-side assertions are not evaluated on the host.
#define vpu_assert(condition) ((void)sizeof(condition))

namespace vpu {

struct Dim3 {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

// Two binary16 values, element 0 at the lower address.
struct half2 {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
struct float2 {
  float x = 0;
  float y = 0;
};
static_assert(sizeof(half2) == 4 && sizeof(float2) == 8);

inline constexpr std::uint32_t CONFIG_L1M2SM = 0x3003; // L1 memory to block-shared memory
inline constexpr std::uint32_t CONFIG_SM2L1M = 0x3002; // block-shared memory to L1 memory

// Exact widening; round to nearest even, overflow to infinity, every NaN to
// 0x7E00 with its sign.
float2 __vpu_cvt_half2_to_float2(half2 h);
half2 __vpu_cvt_float2_to_half2(float2 f);
half2 __vpu_cvt_float2_to_half2(float x, float y);
float __vpu_sqrt_float(float x);
// Per element in binary32, rounded once to binary16.
half2 operator*(half2 a, half2 b);

// The block barrier: opens when the launch's participants have all arrived.
class BlockBarrier {
public:
  void arm(std::int32_t participants);
  void wait();
  std::int32_t generation();
  std::int32_t arrivals();
  // Its lock, which a forked child makes anew with the barrier
  // (fork_locks.def).
  std::mutex &forkLock() { return mutex_; }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::int32_t generation_ = 0;
  std::int32_t arrivals_ = 0;
  std::int32_t participants_ = 0;
};

extern BlockBarrier &blockBarrier;

// The context of one emulated thread.
class _Impl {
public:
  Dim3 threadIdx;
  Dim3 blockDim;
  Dim3 blockIdx;
  Dim3 gridDim;
  // Copies queued by dma_copy, run in order by thread 0.
  std::vector<std::function<void()>> pendingJobs;

  _Impl() = default;
  _Impl(const _Impl &) = default;
  _Impl &operator=(const _Impl &) = default;
  // Thread 0 runs the copies it queued after its last __syncthreads_all.
  ~_Impl();

  template <typename T>
  void dma_copy(T *destination, const T *source, std::int32_t count, std::uint32_t mode) {
    (void)mode; // the direction does not change the copy
    if (!isThreadZero())
      return;
    pendingJobs.emplace_back([destination, source, count] {
      for (std::int32_t i = 0; i < count; ++i)
        destination[i] = source[i];
    });
  }
  void __syncthreads_all();
  void __syncthreads_sim();

protected:
  bool isThreadZero() const { return threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0; }
  void runPendingJobs();
};

namespace detail {

// Holds the threads of a launch until all of them exist, so that a launch
// whose threads cannot all be started runs no entry at all (a partial block
// would wait at its barrier for ever).
class StartGate {
public:
  void open(bool run);
  bool waitForStart();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool decided_ = false;
  bool run_ = false;
};

std::mutex &launchMutex();

// Starts body on thread as a lane of a launch, named as one and with the
// process's asynchronous signals blocked, as every thread the runtime
// starts; 0, or the start's error (EAGAIN at the host's limit of threads).
int startLane(std::thread &thread, std::function<void()> body);

} // namespace detail

// Runs entry(context) on one host thread for each of the lanes (distinct
// thread indices below blockSize, thread 0 among them when the kernel
// queues copies) of one block of blockSize threads, and returns when all
// have ended and every queued copy has run; false, with no entry run, when
// the threads could not all be started (the start's error in *startError
// when given), once those started have ended. The barrier waits for the
// lanes given: a kernel's lanes that neither read nor write anything and
// only meet the barriers may be left out, which changes no result.
// Launches never overlap.
template <typename Context, typename Entry>
bool launchLanes(std::uint32_t blockSize, const std::vector<std::uint32_t> &lanes, Entry entry,
                 int *startError = nullptr) {
  std::lock_guard<std::mutex> serial(detail::launchMutex());
  std::vector<Context> contexts;
  std::vector<std::thread> threads;
  // Contexts never move while their threads use them.
  contexts.reserve(lanes.size());
  threads.reserve(lanes.size());
  detail::StartGate gate;
  blockBarrier.arm(static_cast<std::int32_t>(lanes.size()));
  int error = 0;
  try {
    for (const std::uint32_t lane : lanes) {
      Context &context = contexts.emplace_back();
      context.threadIdx.x = lane;
      context.blockDim.x = blockSize;
      context.blockIdx.x = 0;
      context.gridDim.x = 1;
      error = detail::startLane(threads.emplace_back(), [&gate, &context, entry] {
        if (gate.waitForStart())
          entry(context);
      });
      if (error != 0)
        break;
    }
  } catch (...) {
    // The state a thread is handed could not be had (a failed allocation).
    error = ENOMEM;
  }
  // A thread that could not be had: those started so far are let go
  // without running the entry, and joined.
  const bool started = error == 0;
  gate.open(started);
  for (std::thread &thread : threads)
    if (thread.joinable())
      thread.join();
  if (startError != nullptr)
    *startError = error;
  // Thread 0's context, the only one with copies, runs its late ones here,
  // after every thread has ended.
  contexts.clear();
  return started;
}

// The same on every thread of a block of threadCount.
template <typename Context, typename Entry>
bool launch(std::uint32_t threadCount, Entry entry) {
  std::vector<std::uint32_t> lanes(threadCount);
  for (std::uint32_t i = 0; i < threadCount; ++i)
    lanes[i] = i;
  return launchLanes<Context>(threadCount, lanes, entry);
}

} // namespace vpu
