// The barrier, the copy queue and the number conversions of the vector-unit
// emulation.
#include "vpu/runtime.h"

#include <pthread.h>

#include <bit>
#include <cmath>
#include <new>
#include <utility>

#include "vpu/fork_locks.h"

#include "kx_static/process_static.h"

#include "kx_threads/thread_start.h"
#include "kxtl/half.h"

namespace vpu {

// Kept through the exit: a host's thread may still run a kernel's lanes,
// which wait on it, while another thread's exit runs.
kx_static::ProcessStatic<BlockBarrier> keptBlockBarrier;
BlockBarrier &blockBarrier = keptBlockBarrier.Get();

void BlockBarrier::arm(std::int32_t participants) {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_ = participants;
  arrivals_ = 0;
}

void BlockBarrier::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::int32_t generation = generation_;
  if (++arrivals_ == participants_) {
    generation_ = generation + 1;
    arrivals_ = 0;
    opened_.notify_all();
    return;
  }
  opened_.wait(lock, [&] { return generation_ != generation; });
}

std::int32_t BlockBarrier::generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

std::int32_t BlockBarrier::arrivals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

_Impl::~_Impl() {
  if (isThreadZero())
    runPendingJobs();
}

void _Impl::runPendingJobs() {
  for (const std::function<void()> &job : pendingJobs)
    job();
  pendingJobs.clear();
}

void _Impl::__syncthreads_all() {
  if (isThreadZero())
    runPendingJobs();
  blockBarrier.wait();
}

void _Impl::__syncthreads_sim() { blockBarrier.wait(); }

namespace {

std::uint16_t toHalfBits(float value) {
  if (std::isnan(value))
    return static_cast<std::uint16_t>((std::bit_cast<std::uint32_t>(value) >> 16 & 0x8000) | 0x7E00);
  return kxtl::doubleToHalfBits(static_cast<double>(value));
}

float fromHalfBits(std::uint16_t bits) { return static_cast<float>(kxtl::halfBitsToDouble(bits)); }

} // namespace

float2 __vpu_cvt_half2_to_float2(half2 h) { return {fromHalfBits(h.x), fromHalfBits(h.y)}; }

half2 __vpu_cvt_float2_to_half2(float2 f) { return {toHalfBits(f.x), toHalfBits(f.y)}; }

half2 __vpu_cvt_float2_to_half2(float x, float y) { return {toHalfBits(x), toHalfBits(y)}; }

float __vpu_sqrt_float(float x) { return std::sqrt(x); }

half2 operator*(half2 a, half2 b) {
  const float2 fa = __vpu_cvt_half2_to_float2(a);
  const float2 fb = __vpu_cvt_half2_to_float2(b);
  return __vpu_cvt_float2_to_half2(fa.x * fb.x, fa.y * fb.y);
}

namespace detail {

void StartGate::open(bool run) {
  std::lock_guard<std::mutex> lock(mutex_);
  decided_ = true;
  run_ = run;
  changed_.notify_all();
}

bool StartGate::waitForStart() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return decided_; });
  return run_;
}

namespace {

// Constant initialised: no guard of its making, which a fork could copy
// held.
std::mutex launchLock;

} // namespace

std::mutex &launchMutex() { return launchLock; }

int startLane(std::thread &thread, std::function<void()> body) {
  // Through a type of this function's own: the thread state made for it is
  // the library's alone, and adds no symbol to what it exports.
  return kx_threads::StartThread(kx_threads::ThreadRow::kVpuLane, thread, [run = std::move(body)] { run(); });
}

} // namespace detail

namespace {

// Each row a child makes anew: its lock, and its making anew over the
// copy, which is never destroyed (a copy may be held by a thread of the
// parent, or have waiters, which a destruction or a wake-up would wait
// for).
std::mutex &lockOfLaunch() { return detail::launchMutex(); }
void makeAnewLaunch() { new (&detail::launchMutex()) std::mutex; }
std::mutex &lockOfBlockBarrier() { return blockBarrier.forkLock(); }
void makeAnewBlockBarrier() { new (&blockBarrier) BlockBarrier; }

void makeAnewInChild() {
#define VPU_FORK_LOCK_MADE_ANEW(id, what) makeAnew##id();
#define VPU_FORK_LOCK_NOT_REACHED(id, what)
#include "vpu/fork_locks.def"
#undef VPU_FORK_LOCK_MADE_ANEW
#undef VPU_FORK_LOCK_NOT_REACHED
}

// Set as the library loads, before a host can fork.
[[maybe_unused]] const bool childHandlerSet = pthread_atfork(nullptr, nullptr, &makeAnewInChild) == 0;

} // namespace

std::mutex *forkLock(ForkLockId id) {
  switch (id) {
#define VPU_FORK_LOCK_MADE_ANEW(id, what)                                                                              \
  case ForkLockId::id:                                                                                                 \
    return &lockOf##id();
#define VPU_FORK_LOCK_NOT_REACHED(id, what)                                                                            \
  case ForkLockId::id:                                                                                                 \
    return nullptr;
#include "vpu/fork_locks.def"
#undef VPU_FORK_LOCK_MADE_ANEW
#undef VPU_FORK_LOCK_NOT_REACHED
  }
  return nullptr;
}

} // namespace vpu
