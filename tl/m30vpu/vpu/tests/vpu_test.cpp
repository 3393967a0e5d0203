// The vector-unit emulation and the VPU library's two kernels. Every launch
// starts real threads (64 or 1024), so the rms_norm shapes are few.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kx_threads/thread_start.h"
#include "kxtl/half.h"
#include "kxtl/library_manager.h"
#include "spu/ErrorHandle.h"
#include "rows.h"
#include "spu_host.h"
#include "task_threads.h"
#include "thread_limit.h"
#include "vpu/kernels.h"
#include "vpu/runtime.h"

namespace {

using spu::ElemType;
using spuhost::Buffer;

TEST(VpuNumbers, HalfConversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {1.0f, 0x3C00}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {-70000.0f, 0xFC00},
      {nan, 0x7E00},  {-nan, 0xFE00},     {1.0f + 1.0f / 2048, 0x3C00}, // a tie rounds to even
  };
  for (const Case &c : cases)
    EXPECT_EQ(vpu::__vpu_cvt_float2_to_half2(c.value, c.value).x, c.bits) << c.value;
  const vpu::float2 wide = vpu::__vpu_cvt_half2_to_float2({0x0001, 0xFC00});
  EXPECT_EQ(wide.x, std::ldexp(1.0f, -24));
  EXPECT_EQ(wide.y, -std::numeric_limits<float>::infinity());
  // A signalling NaN's square is the quiet 0x7E00; products round once.
  EXPECT_EQ((vpu::half2{0x7C01, 0xFE01} * vpu::half2{0x7C01, 0x3C00}).x, 0x7E00);
  EXPECT_EQ((vpu::half2{0x7C01, 0xFE01} * vpu::half2{0x7C01, 0x3C00}).y, 0xFE00);
  EXPECT_EQ((vpu::half2{0x5C00, 0x3C01} * vpu::half2{0x5C00, 0x3C01}).x, 0x7C00); // 256 squared
  EXPECT_EQ((vpu::half2{0x5C00, 0x3C01} * vpu::half2{0x5C00, 0x3C01}).y, 0x3C02);
}

// A thread context whose entry queues copies and meets at barriers.
struct ProbeThread : vpu::_Impl {
  static inline int source[4] = {1, 2, 3, 4};
  static inline int target[4] = {};
  static inline std::atomic<int> seenAtBarrier{0};
  void entry(int barriers) {
    dma_copy(target, source, 2, vpu::CONFIG_L1M2SM);
    for (int b = 0; b < barriers; ++b)
      __syncthreads_all();
    if (threadIdx.x == 1 && target[0] == 1)
      seenAtBarrier = 1;
    dma_copy(target + 2, source + 2, 2, vpu::CONFIG_SM2L1M);
  }
};

TEST(VpuLaunch, CopiesRunAtBarriersAndAfterTheLastThread) {
  const std::int32_t before = vpu::blockBarrier.generation();
  ASSERT_TRUE(vpu::launch<ProbeThread>(8, [](ProbeThread &t) { t.entry(1); }));
  EXPECT_EQ(ProbeThread::seenAtBarrier, 1); // the first copy ran before the barrier opened
  EXPECT_EQ(std::vector<int>(ProbeThread::target, ProbeThread::target + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(vpu::blockBarrier.generation(), before + 1);
  EXPECT_EQ(vpu::blockBarrier.arrivals(), 0);
  // Without barriers the queued copies still run, at the end.
  ProbeThread::target[0] = ProbeThread::target[3] = 0;
  ASSERT_TRUE(vpu::launch<ProbeThread>(3, [](ProbeThread &t) { t.entry(0); }));
  EXPECT_EQ(ProbeThread::target[0], 1);
  EXPECT_EQ(ProbeThread::target[3], 4);
  EXPECT_EQ(vpu::blockBarrier.generation(), before + 1);
}

// A thread context that records its index and the block's size.
struct LaneThread : vpu::_Impl {
  static inline std::atomic<int> arrived{0};
  static inline std::atomic<int> seenAfterBarrier{0};
  static inline std::uint32_t indices[16] = {};
  void entry() {
    indices[threadIdx.x] = threadIdx.x + 100 * blockDim.x;
    ++arrived;
    __syncthreads_all();
    if (arrived == 3)
      ++seenAfterBarrier;
  }
};

// A launch of some lanes of a block: each runs with its own index and the
// block's size, and the barrier opens when those lanes have all arrived.
TEST(VpuLaunch, LanesOfABlockMeetAtItsBarrier) {
  const std::int32_t before = vpu::blockBarrier.generation();
  ASSERT_TRUE(vpu::launchLanes<LaneThread>(16, {0, 5, 9}, [](LaneThread &t) { t.entry(); }));
  EXPECT_EQ(LaneThread::seenAfterBarrier, 3);
  EXPECT_EQ(vpu::blockBarrier.generation(), before + 1);
  std::vector<std::uint32_t> expected(16);
  expected[0] = 1600, expected[5] = 1605, expected[9] = 1609;
  EXPECT_EQ(std::vector<std::uint32_t>(LaneThread::indices, LaneThread::indices + 16), expected);
}

// A thread context that counts the lanes whose entry ran.
struct CountedLane : vpu::_Impl {
  static inline std::atomic<int> ran{0};
};

void openEverySignal() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// Lanes launched from a thread that leaves every signal open carry their
// name and block the asynchronous signals, the fault signals left open: a
// host's process-directed signal never runs its handler on a lane.
TEST(VpuLaunch, LanesCarryTheirNameAndBlockTheAsynchronousSignals) {
  std::promise<void> letGo;
  std::shared_future<void> held = letGo.get_future().share();
  std::atomic<bool> launched{false};
  std::thread launcher([&] {
    openEverySignal();
    launched = vpu::launchLanes<CountedLane>(8, {0, 3, 7}, [held](CountedLane &) { held.wait(); });
  });
  const char *name = kx_threads::ThreadName(kx_threads::ThreadRow::kVpuLane);
  std::vector<kx_test::TaskThread> lanes;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lanes.size() < 3 && std::chrono::steady_clock::now() < deadline; std::this_thread::yield())
    lanes = kx_test::TaskThreadsNamed(name).value_or(std::vector<kx_test::TaskThread>{});
  EXPECT_EQ(lanes.size(), 3u) << "lanes named " << name;
  // Each read once it waits: the address sanitizer starts a thread with
  // every signal blocked and gives it its mask as it starts.
  for (const kx_test::TaskThread &lane : lanes)
    EXPECT_TRUE(kx_test::AwaitTaskThreadAsleep(lane.tid));
  const std::optional<std::vector<kx_test::TaskThread>> waiting = kx_test::TaskThreadsNamed(name);
  ASSERT_TRUE(waiting.has_value());
  for (const kx_test::TaskThread &lane : *waiting) {
    for (int signal : {SIGHUP, SIGINT, SIGUSR1, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGRTMIN + 1, SIGRTMAX})
      EXPECT_TRUE(lane.Blocks(signal)) << "a lane leaves signal " << signal << " open";
    for (int signal : kx_threads::kFaultSignals)
      EXPECT_FALSE(lane.Blocks(signal)) << "a lane blocks fault signal " << signal;
  }
  letGo.set_value();
  launcher.join();
  EXPECT_TRUE(launched);
}

// In a host at its limit of threads: a launch whose lanes could not all
// start runs no entry, ends the lanes it started and says why; the kernels
// refuse with that reason; once threads start again, so do the launches.
// 0, or the step that failed.
int launchesAtTheThreadLimit() {
  if (!kx_test::ThreadLimit::Bind() || !kx_test::ThreadLimit::Allow(2))
    return 10;
  CountedLane::ran = 0;
  int error = 0;
  const auto count = [](CountedLane &) { ++CountedLane::ran; };
  if (vpu::launchLanes<CountedLane>(4, {0, 1, 2, 3}, count, &error) || CountedLane::ran != 0 || error != EAGAIN)
    return 11;
  std::vector<float> values(64, 1);
  Buffer<float> floats(ElemType::f32, {64}, values);
  Buffer<std::uint16_t> halves(ElemType::f16, {4, 64}, std::vector<std::uint16_t>(256, 0x3C00));
  auto f = floats.view();
  auto h = halves.view();
  for (bool rms : {false, true}) {
    spu::takeCheckFailure();
    if (rms ? vpu::RMSNorm(h, h, 0) : vpu::MyAdd(f, f))
      return 12;
    const char *reason = spu::takeCheckFailure();
    // The lanes started are those that compute: 128 of RMSNorm's 1024 here.
    const std::string expected = fmt::format("the {} threads of the launch could not be started: {}",
                                             rms ? 128 : 64, std::strerror(EAGAIN));
    if (reason == nullptr || reason != expected) {
      std::fprintf(stderr, "refused with \"%s\"\n", reason == nullptr ? "" : reason);
      return 13;
    }
  }
  if (floats.data != values)
    return 14;
  if (!kx_test::ThreadLimit::Lift())
    return 15;
  if (!vpu::launchLanes<CountedLane>(4, {0, 1, 2, 3}, count) || CountedLane::ran != 4)
    return 16;
  if (!vpu::MyAdd(f, f) || floats.data != std::vector<float>(64, 2))
    return 17;
  return 0;
}

TEST(VpuLaunch, AtTheThreadLimitALaunchRunsNoLaneAndSaysWhy) {
  // A fresh copy of the program: the limit is the process's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(launchesAtTheThreadLimit()), ::testing::ExitedWithCode(0), "");
}

const ude::Library &vpuLibrary() { return *kxtl::getVpuCHandle(); }

const ude::Kernel &record(const char *name) {
  const ude::Kernel *kernel = host::findKernel(vpuLibrary(), name);
  EXPECT_NE(kernel, nullptr) << name;
  return *kernel;
}

// Row-major byte strides of the buffer's extents, a step of the given bytes
// between elements of its last axis.
template <typename T>
void restride(Buffer<T> &buffer, long elementStep) {
  long stride = elementStep;
  for (std::uint64_t d = buffer.rank; d-- > 0;) {
    buffer.strides[d] = stride;
    stride *= buffer.shape[d];
  }
}

// "kernel vpu::... impl function call failure!It's defined at <file>
// <line>. Due to <reason>"
std::string refusal(const char *name, const std::string &reason) {
  return fmt::format("kernel {} impl function call failure!It's defined at {} {}. Due to {}", name,
                     vpuLibrary().file, vpuLibrary().line, reason);
}

TEST(MyAdd, AddsOneToWholeGroupsOf64) {
  struct Case {
    long count;
    long added;
  };
  for (const Case &c : {Case{256, 256}, Case{100, 64}, Case{40, 0}}) {
    std::vector<float> in(c.count);
    for (long j = 0; j < c.count; ++j)
      in[j] = static_cast<float>(j) / 8;
    Buffer<float> input(ElemType::f32, {c.count}, in);
    Buffer<float> output(ElemType::f32, {c.count}, std::vector<float>(c.count, -1));
    auto o = output.view();
    auto i = input.view();
    ASSERT_TRUE(vpu::MyAdd(o, i));
    for (long j = 0; j < c.count; ++j)
      EXPECT_EQ(output.data[j], in[j] + (j < c.added ? 1.0f : 0.0f)) << c.count << " " << j;
  }
}

// The barrier and the shared arrays are the process's: launches from two
// host threads at once are serialised, and both give their own results.
TEST(MyAdd, LaunchesFromTwoThreadsDoNotOverlap) {
  Buffer<float> first(ElemType::f32, {4096}, std::vector<float>(4096, 1));
  Buffer<float> second(ElemType::f32, {4096}, std::vector<float>(4096, 10));
  bool firstDone = false;
  bool secondDone = false;
  std::thread other([&] {
    auto v = second.view();
    secondDone = vpu::MyAdd(v, v);
  });
  auto v = first.view();
  firstDone = vpu::MyAdd(v, v);
  other.join();
  EXPECT_TRUE(firstDone && secondDone);
  EXPECT_EQ(first.data, std::vector<float>(4096, 2));
  EXPECT_EQ(second.data, std::vector<float>(4096, 11));
}

TEST(MyAdd, RankZeroLeavesTheOutputAndLargeShapesAreRefused) {
  const std::int32_t before = vpu::blockBarrier.generation();
  Buffer<float> scalarOut(ElemType::f32, {}, {5});
  Buffer<float> scalarIn(ElemType::f32, {}, {1});
  auto so = scalarOut.view();
  auto si = scalarIn.view();
  ASSERT_TRUE(vpu::MyAdd(so, si));
  EXPECT_EQ(scalarOut.data[0], 5);
  EXPECT_EQ(vpu::blockBarrier.generation(), before); // no barrier opened
  // The shared array holds 4096 values; rank 7 does not fit the device arrays.
  Buffer<float> big(ElemType::f32, {4097}, std::vector<float>(4097));
  Buffer<float> deep(ElemType::f32, {1, 1, 1, 1, 1, 1, 64}, std::vector<float>(64));
  for (Buffer<float> *t : {&big, &deep}) {
    auto v = t->view();
    EXPECT_FALSE(vpu::MyAdd(v, v));
  }
  EXPECT_EQ(big.data[0], 0);
  // The input must have the output's elements.
  Buffer<float> out(ElemType::f32, {128}, std::vector<float>(128));
  Buffer<float> in(ElemType::f32, {64}, std::vector<float>(64));
  auto o = out.view();
  auto i = in.view();
  EXPECT_FALSE(vpu::MyAdd(o, i));
}

// Rows of x*y pairs whose squares sum exactly, so the expected scale does not
// depend on the summation order: y = x * h(1 / sqrt(S / n + eps)).
std::vector<std::uint16_t> rmsExpected(const std::vector<float> &row, float eps) {
  float sum = 0;
  for (float x : row)
    sum += static_cast<float>(kxtl::half(x * x));
  const float r = 1.0f / std::sqrt(sum / static_cast<float>(row.size()) + eps);
  const float scale = static_cast<float>(kxtl::half(r));
  std::vector<std::uint16_t> y;
  for (float x : row)
    y.push_back(kxtl::half(x * scale).bits);
  return y;
}

void checkRmsNorm(std::vector<long> dims, float eps, float (*element)(long row, long column)) {
  const long columns = dims.back();
  long rows = 1;
  for (std::size_t d = 0; d + 1 < dims.size(); ++d)
    rows *= dims[d];
  std::vector<std::uint16_t> in;
  std::vector<std::uint16_t> expected;
  for (long r = 0; r < rows; ++r) {
    std::vector<float> row;
    for (long c = 0; c < columns; ++c) {
      row.push_back(element(r, c));
      in.push_back(kxtl::half(row.back()).bits);
    }
    const std::vector<std::uint16_t> y = rmsExpected(row, eps);
    expected.insert(expected.end(), y.begin(), y.end());
  }
  Buffer<std::uint16_t> input(ElemType::f16, dims, in);
  Buffer<std::uint16_t> output(ElemType::f16, dims, std::vector<std::uint16_t>(in.size(), 0xFFFF));
  ude::Value o = output.value(), i = input.value(), e = host::float32(eps);
  host::Result result = host::invokeImpl(record("vpu::RMSNorm"), {&o}, {&i, &e});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(output.data, expected);
}

float mixed(long row, long column) { return static_cast<float>((row % 5) + 1) * (column % 2 == 0 ? 3 : 4) / 4; }

TEST(RMSNorm, ShapesOfTheThreadSplit) {
  // A launch of the other kernel first: each launch arms the barrier for its
  // own thread count.
  Buffer<float> ones(ElemType::f32, {64}, std::vector<float>(64, 1));
  auto o = ones.view();
  ASSERT_TRUE(vpu::MyAdd(o, o));
  EXPECT_EQ(ones.data, std::vector<float>(64, 2));
  checkRmsNorm({4, 128}, 0, mixed);
  checkRmsNorm({128, 32}, 0, mixed);
  checkRmsNorm({1, 4096}, 1e-6f, mixed);
  // More rows than row groups, not a multiple of them: every thread still
  // takes part in every round, so the launch ends.
  checkRmsNorm({40, 16}, 0, mixed);
}

// One row of 4096 uneven values, two pairs per thread; the expected sum is
// formed in the unit's order (per thread over its pairs with one accumulator
// per element, then the tree over the 1024 threads).
TEST(RMSNorm, OneLongRowOfUnevenValues) {
  const long n = 4096;
  std::vector<std::uint16_t> in(n);
  std::vector<float> squares(n);
  std::uint32_t seed = 12345;
  for (long j = 0; j < n; ++j) {
    seed = seed * 1103515245u + 12345u;
    const float x = static_cast<float>(static_cast<int>(seed >> 16 & 0x7FFF) - 16384) / 1031.0f;
    in[j] = kxtl::half(x).bits;
    const float h = static_cast<float>(kxtl::half::fromBits(in[j]));
    squares[j] = static_cast<float>(kxtl::half(h * h));
  }
  // Thread t holds pairs t and t + 1024 (elements 2p and 2p + 1).
  std::vector<float> s(1024);
  for (long t = 0; t < 1024; ++t) {
    float even = 0, odd = 0;
    for (long p : {t, t + 1024}) {
      even += squares[2 * p];
      odd += squares[2 * p + 1];
    }
    s[t] = even + odd;
  }
  for (long k = 512; k >= 1; k /= 2)
    for (long t = 0; t < k; ++t)
      s[t] = s[t] + s[t + k];
  const float scale =
      static_cast<float>(kxtl::half(1.0f / std::sqrt(s[0] / static_cast<float>(n) + 1e-6f)));
  Buffer<std::uint16_t> input(ElemType::f16, {1, n}, in);
  Buffer<std::uint16_t> output(ElemType::f16, {1, n}, std::vector<std::uint16_t>(n));
  auto o = output.view();
  auto i = input.view();
  ASSERT_TRUE(vpu::RMSNorm(o, i, 1e-6f));
  for (long j = 0; j < n; ++j)
    ASSERT_EQ(output.data[j], kxtl::half(static_cast<float>(kxtl::half::fromBits(in[j])) * scale).bits) << j;
}

// The tree of the thread split sums every computing thread's partial, also
// where a row group's count is not a power of two: with 3 threads per row
// ([3, 6]: 192 rows per group, 5 threads each, 3 of them computing) and 17
// ([2, 34]: 32 threads each) a row of ones gets the scale 1.
TEST(RMSNorm, TreeSumsThePartialsPastAPowerOfTwo) {
  for (const std::vector<long> &dims : {std::vector<long>{3, 6}, std::vector<long>{2, 34}}) {
    const long n = dims[0] * dims[1];
    Buffer<std::uint16_t> input(ElemType::f16, dims, std::vector<std::uint16_t>(n, 0x3C00));
    Buffer<std::uint16_t> output(ElemType::f16, dims, std::vector<std::uint16_t>(n));
    auto o = output.view();
    auto i = input.view();
    ASSERT_TRUE(vpu::RMSNorm(o, i, 0));
    EXPECT_EQ(output.data, std::vector<std::uint16_t>(static_cast<std::size_t>(n), 0x3C00)) << dims[1];
  }
}

// Against a float64 RMS norm of the binary16 inputs, over rows whose
// thread count is not a power of two (3, 48, 20, 5 and 17 threads): the
// unit rounds each square, the scale and each product to binary16, a few
// units of 2^-11 in all. Partials left out of the sum were off by 3-22%.
TEST(RMSNorm, RowsOfThreadCountsNotAPowerOfTwoAgainstAFloat64Model) {
  for (const std::vector<long> &dims : {std::vector<long>{3, 6}, std::vector<long>{7, 96}, std::vector<long>{5, 40},
                                        std::vector<long>{6, 10}, std::vector<long>{2, 34}, std::vector<long>{4, 38}}) {
    SCOPED_TRACE(fmt::format("[{}]", fmt::join(dims, ", ")));
    const long rows = dims[0];
    const long columns = dims[1];
    std::vector<std::uint16_t> in(static_cast<std::size_t>(rows * columns));
    for (long j = 0; j < rows * columns; ++j)
      in[j] = kxtl::half(static_cast<float>((j * 7919) % 61 - 30) / 16.0f).bits;
    Buffer<std::uint16_t> input(ElemType::f16, dims, in);
    Buffer<std::uint16_t> output(ElemType::f16, dims, std::vector<std::uint16_t>(in.size()));
    auto o = output.view();
    auto i = input.view();
    ASSERT_TRUE(vpu::RMSNorm(o, i, 1e-6f));
    for (long r = 0; r < rows; ++r) {
      double squares = 0;
      for (long c = 0; c < columns; ++c) {
        const double x = kxtl::halfBitsToDouble(in[r * columns + c]);
        squares += x * x;
      }
      const double scale = 1 / std::sqrt(squares / static_cast<double>(columns) + 1e-6);
      for (long c = 0; c < columns; ++c) {
        const double expected = kxtl::halfBitsToDouble(in[r * columns + c]) * scale;
        const double got = kxtl::halfBitsToDouble(output.data[r * columns + c]);
        ASSERT_NEAR(got, expected, 4 * std::ldexp(std::abs(expected), -11) + 1e-6) << r << " " << c;
      }
    }
  }
}

TEST(RMSNorm, ZeroRowsAndOverflowingSquares) {
  // A row of zeros stays zero; a row with 256 squares to infinity, so its
  // scale is 0 and its finite values give 0.
  checkRmsNorm({2, 64}, 1e-6f, [](long row, long column) { return row == 0 ? 0.0f : (column == 3 ? 256.0f : 1.0f); });
}

// An odd last extent leaves a row's last element out of every pair (a last
// extent of 1 has no pair at all): such rows are refused, and the output
// keeps its bytes. They gave success with elements left unwritten, and the
// pairs of one row normalised with the next row's elements.
TEST(RMSNorm, OddLastExtentsAreRefused) {
  for (const std::vector<long> &dims : {std::vector<long>{1, 1}, std::vector<long>{4, 1}, std::vector<long>{3, 7},
                                        std::vector<long>{2, 5}, std::vector<long>{3}}) {
    SCOPED_TRACE(fmt::format("[{}]", fmt::join(dims, ", ")));
    long n = 1;
    for (long extent : dims)
      n *= extent;
    Buffer<std::uint16_t> input(ElemType::f16, dims, std::vector<std::uint16_t>(n, 0x4000));
    Buffer<std::uint16_t> output(ElemType::f16, dims, std::vector<std::uint16_t>(n, 0x7777));
    ude::Value o = output.value(), i = input.value(), eps = host::float32(1e-6f);
    const host::Result result = host::invokeImpl(record("vpu::RMSNorm"), {&o}, {&i, &eps});
    EXPECT_EQ(result.message,
              refusal("vpu::RMSNorm", fmt::format("the last extent {} is odd: the kernel works on pairs of elements",
                                                  dims.back())));
    EXPECT_EQ(output.data, std::vector<std::uint16_t>(n, 0x7777));
  }
}

TEST(RMSNorm, ShapesWithoutASplitAreRefused) {
  // 20 rows of 200: 51 threads per row, then 19, then none divides 100 pairs.
  Buffer<std::uint16_t> t(ElemType::f16, {20, 200}, std::vector<std::uint16_t>(4000, 0x3C00));
  auto v = t.view();
  EXPECT_FALSE(vpu::RMSNorm(v, v, 0));
  Buffer<std::uint16_t> scalar(ElemType::f16, {}, {0x3C00});
  auto s = scalar.view();
  EXPECT_FALSE(vpu::RMSNorm(s, s, 0));
  Buffer<std::uint16_t> empty(ElemType::f16, {0, 64}, {});
  auto e = empty.view();
  EXPECT_TRUE(vpu::RMSNorm(e, e, 0));
  Buffer<std::uint16_t> shortInput(ElemType::f16, {1, 64}, std::vector<std::uint16_t>(64));
  Buffer<std::uint16_t> twoRows(ElemType::f16, {2, 64}, std::vector<std::uint16_t>(128));
  auto si = shortInput.view();
  auto tr = twoRows.view();
  EXPECT_FALSE(vpu::RMSNorm(tr, si, 0));
}

// The device arrays and counters are 32 bits wide: a view they cannot hold
// is refused before a thread starts, with its reason, and the output keeps
// its bytes. Narrowed, a packed view of 2^32 + 2 elements was bound as one
// of 2 and the call succeeded with the rest unwritten; a negative extent
// made RMSNorm's count 0 and the call succeeded. The views' extents reach
// far past the small buffers: the checks come before any access.
TEST(VpuLibrary, ViewsPastTheDevicesFieldsAreRefused) {
  struct Case {
    bool rms;
    std::vector<long> dims;
    std::vector<long> strides;
    std::string reason;
  };
  const long over32 = (1L << 32) + 2;
  const Case cases[] = {
      {true, {over32}, {2}, "extent 4294967298 of dimension 0 does not fit the device's 32-bit extents"},
      {false, {over32}, {4}, "extent 4294967298 of dimension 0 does not fit the device's 32-bit extents"},
      {true, {-2, 64}, {128, 2}, "extent -2 of dimension 0 is negative"},
      {false, {-1}, {4}, "extent -1 of dimension 0 is negative"},
      {true, {2, 64}, {1L << 33, 2}, "stride 8589934592 of dimension 0 does not fit the device's 32-bit strides"},
      {false, {2, 64}, {-(1L << 31) - 4, 4},
       "stride -2147483652 of dimension 0 does not fit the device's 32-bit strides"},
      {false, {65536, 65536}, {4, 0}, "the element count exceeds the 4294967295 of the device's 32-bit counters"},
      {true, {65536, 65534}, {131068, 2},
       "an element lies more than the 4294967295 bytes of the device's 32-bit offsets from the first"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.rms ? "RMSNorm" : "MyAdd", fmt::join(c.dims, ", ")));
    const ElemType type = c.rms ? ElemType::f16 : ElemType::f32;
    std::vector<std::uint32_t> outWords(64, 0x77777777u), inWords(64, 0x3C003C00u);
    std::vector<long> outDims = c.dims, outStrides = c.strides, inDims = c.dims, inStrides = c.strides;
    spu::DynamicTensor out{outWords.data(), type, outDims.data(), outStrides.data(), c.dims.size()};
    spu::DynamicTensor in{inWords.data(), type, inDims.data(), inStrides.data(), c.dims.size()};
    spu::takeCheckFailure();
    EXPECT_FALSE(c.rms ? vpu::RMSNorm(out, in, 1e-6f) : vpu::MyAdd(out, in));
    const char *reason = spu::takeCheckFailure();
    EXPECT_EQ(reason == nullptr ? "" : reason, c.reason);
    EXPECT_EQ(outWords, std::vector<std::uint32_t>(64, 0x77777777u));
  }
}

// What the device's fields need not hold: the stride of an axis of extent
// 1, which addresses nothing (frameworks hand such axes out with any
// stride), and the extents of a view without elements, which has nothing
// to do whatever its other extents.
TEST(VpuLibrary, ViewsTheDevicesFieldsNeedNotHoldRun) {
  struct Case {
    bool rms;
    std::vector<long> dims;
    std::vector<long> strides;
    bool empty;
  };
  constexpr long least = std::numeric_limits<long>::min();
  const Case cases[] = {
      {false, {1, 64}, {least, 4}, false},
      {false, {1, 64}, {1L << 40, 4}, false},
      {true, {1, 2, 64}, {1L << 40, 128, 2}, false},
      {true, {1, 2, 64}, {least, 128, 2}, false},
      {false, {0, 1L << 31}, {4, 4}, true},
      {false, {65536, 65536, 0}, {4, 0, 4}, true},
      {true, {0, 1L << 31}, {2, 2}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}] strides [{}]", c.rms ? "RMSNorm" : "MyAdd", fmt::join(c.dims, ", "),
                             fmt::join(c.strides, ", ")));
    const ElemType type = c.rms ? ElemType::f16 : ElemType::f32;
    std::vector<std::uint32_t> outWords(64, 0x77777777u), inWords(64, 0x3C003C00u);
    std::vector<long> outDims = c.dims, outStrides = c.strides, inDims = c.dims, inStrides = c.strides;
    spu::DynamicTensor out{outWords.data(), type, outDims.data(), outStrides.data(), c.dims.size()};
    spu::DynamicTensor in{inWords.data(), type, inDims.data(), inStrides.data(), c.dims.size()};
    spu::takeCheckFailure();
    EXPECT_TRUE(c.rms ? vpu::RMSNorm(out, in, 1e-6f) : vpu::MyAdd(out, in));
    const char *reason = spu::takeCheckFailure();
    EXPECT_EQ(reason == nullptr ? "" : reason, std::string());
    if (c.empty) {
      EXPECT_EQ(outWords, std::vector<std::uint32_t>(64, 0x77777777u));
      continue;
    }
    // Every element computed: MyAdd adds 1 to each; RMSNorm of ones is ones.
    float one = 0;
    std::memcpy(&one, &inWords[0], 4);
    for (std::size_t w = 0; w < outWords.size(); ++w) {
      float got = 0;
      std::memcpy(&got, &outWords[w], 4);
      if (c.rms)
        EXPECT_EQ(outWords[w], 0x3C003C00u) << w;
      else
        EXPECT_EQ(got, one + 1.0f) << w;
    }
  }
}

TEST(VpuLibrary, RecordsAndTexts) {
  spuhost::checkDeviceRows(vpuLibrary(), "vpu_rows.txt");
  struct Frame {
    const char *name, *impl, *entry, *checker, *prefix;
    int warps;
  };
  for (const Frame &f : {Frame{"vpu::MyAdd", "MyAdd", "my_add", "my_add_checker", "myadd", 1},
                         Frame{"vpu::RMSNorm", "RMSNorm", "rms_norm", "rms_norm_checker", "rmsnorm", 16}}) {
    const std::string text = record(f.name).deviceSource;
    const std::string frame = std::string("#define OUT_NUM 1\n#define IMPL_NAME ") + f.impl;
    EXPECT_EQ(text.substr(0, frame.size()), frame) << f.name;
    for (const std::string &line :
         {std::string("#define CONFIG_NAME ") + f.impl + "Config", std::string("#define CUDA_NAME ") + f.entry,
          std::string("#define CHECKER_NAME ") + f.checker, std::string("#define FILE_PREFIX ") + f.prefix,
          std::string("#define warpNum ") + std::to_string(f.warps), std::string("#define threadNum 64"),
          std::string("__global__ void ") + f.entry + "(", std::string("constexpr bool ") + f.checker + "("})
      EXPECT_NE(text.find(line), std::string::npos) << f.name << ": " << line;
    EXPECT_EQ(text.find("#include"), std::string::npos) << f.name;
    EXPECT_EQ(text.find("namespace"), std::string::npos) << f.name;
  }
}

TEST(VpuLibrary, ThroughTheRecords) {
  Buffer<float> input(ElemType::f32, {2, 64}, std::vector<float>(128, 2));
  Buffer<float> output(ElemType::si8, {0, 0}, std::vector<float>(128));
  ude::Value o = output.value(), i = input.value();
  ASSERT_TRUE(host::invokeConfig(record("vpu::MyAdd"), {&o}, {&i}).success);
  EXPECT_EQ(output.extents(), (std::vector<long>{2, 64}));
  EXPECT_EQ(o.payload[ude::descriptor::elementType], 0x40003u);
  EXPECT_EQ(o.payload[ude::descriptor::rank], 2u);
  output.strides[0] = 256, output.strides[1] = 4;
  ASSERT_TRUE(host::invokeImpl(record("vpu::MyAdd"), {&o}, {&i}).success);
  EXPECT_EQ(output.data, std::vector<float>(128, 3));

  ude::Value eps = host::float64(1e-6);
  host::Result wrong = host::invokeConfig(record("vpu::RMSNorm"), {&o}, {&i, &eps});
  EXPECT_EQ(wrong.message, "(Config invoke) The input params: The 1-th parameter fails to convert. Kernel expect "
                           "type is float, but got a type double");
  Buffer<float> big(ElemType::f32, {4097}, std::vector<float>(4097));
  Buffer<float> bigOut(ElemType::f32, {4097}, std::vector<float>(4097));
  ude::Value b = big.value(), bo = bigOut.value();
  host::Result refused = host::invokeImpl(record("vpu::MyAdd"), {&bo}, {&b});
  EXPECT_EQ(refused.message, "kernel vpu::MyAdd impl function call failure!It's defined at " +
                                 std::string(vpuLibrary().file) + " " + std::to_string(vpuLibrary().line) +
                                 ". Due to the output has more than the 4096 elements the shared array holds");
}

// The configs refuse, on the output they size (the input's shape and type),
// what the kernels would refuse there, and leave the host's output as given.
TEST(VpuLibrary, ConfigsRefuseWhatTheirKernelsRefuse) {
  struct Case {
    const char *record;
    ElemType type;
    std::vector<long> shape;
    const char *refusal; // empty where the config serves
  };
  const Case cases[] = {
      {"vpu::MyAdd", ElemType::f32, {2, 64}, ""},
      {"vpu::MyAdd", ElemType::f32, {0, 64}, ""},
      {"vpu::MyAdd", ElemType::f16, {2, 64}, "the output has f16 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::f32, {4097}, "the output has more than the 4096 elements the shared array holds"},
      {"vpu::MyAdd", ElemType::f32, {1, 1, 1, 1, 1, 1, 2}, "rank 7 is above the 6 the device arrays hold"},
      {"vpu::RMSNorm", ElemType::f16, {2, 64}, ""},
      {"vpu::RMSNorm", ElemType::f32, {2, 64}, "the output has f32 elements, where the kernel computes on f16 elements"},
      {"vpu::RMSNorm", ElemType::f16, {2, 63}, "the last extent 63 is odd: the kernel works on pairs of elements"},
      {"vpu::RMSNorm", ElemType::f16, {}, "the output has rank 0: the kernel normalises rows"},
  };
  for (const Case &c : cases) {
    long count = 1;
    for (long extent : c.shape)
      count *= extent;
    Buffer<float> input(c.type, c.shape, std::vector<float>(static_cast<std::size_t>(count)));
    // The output as a host describes it before it has a buffer.
    Buffer<float> output(ElemType::si8, std::vector<long>(c.shape.size(), 7), {});
    ude::Value o = output.value(), i = input.value(), eps = host::float32(1e-6f);
    o.payload[ude::descriptor::data] = 0;
    const std::string name = c.record;
    const host::Result result = name == "vpu::MyAdd" ? host::invokeConfig(record(c.record), {&o}, {&i})
                                                     : host::invokeConfig(record(c.record), {&o}, {&i, &eps});
    if (*c.refusal == '\0') {
      EXPECT_TRUE(result.success) << name << ": " << result.message;
      EXPECT_EQ(output.extents(), c.shape) << name;
      continue;
    }
    EXPECT_FALSE(result.success) << name;
    EXPECT_NE(result.message.find(c.refusal), std::string::npos) << name << ": " << result.message;
    EXPECT_EQ(output.extents(), std::vector<long>(c.shape.size(), 7)) << name;
  }
}

// The entries read and write binary32 (MyAdd) and binary16 pairs
// (RMSNorm) whatever the views say: a view of any other type is refused
// before a thread starts, and the output keeps its bytes. One element of a
// narrower type took the four bytes of a binary32 (a heap overflow of the
// host's buffer), si32 and ui32 were computed as binary32 bits, si16 and
// ui16 as binary16, and an f16 view with a binary32's strides had its gaps
// written.
TEST(VpuLibrary, ViewsOfAnotherElementTypeAreRefused) {
  struct Case {
    const char *record;
    ElemType out;
    ElemType in;
    std::vector<long> extents;
    long elementStride; // in elements of 2 bytes; 0 for packed
    const char *reason;
  };
  const Case cases[] = {
      {"vpu::MyAdd", ElemType::si8, ElemType::si8, {1}, 0,
       "the output has si8 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::ui8, ElemType::ui8, {1, 1}, 0,
       "the output has ui8 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::f16, ElemType::f16, {1}, 0,
       "the output has f16 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::si16, ElemType::si16, {1}, 0,
       "the output has si16 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::ui16, ElemType::ui16, {1}, 0,
       "the output has ui16 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::si32, ElemType::si32, {64}, 0,
       "the output has si32 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::ui32, ElemType::ui32, {2, 64}, 0,
       "the output has ui32 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::f32, ElemType::si32, {64}, 0,
       "the input has si32 elements, where the kernel computes on f32 elements"},
      {"vpu::MyAdd", ElemType::f16, ElemType::f16, {2, 64}, 2,
       "the output has f16 elements, where the kernel computes on f32 elements"},
      {"vpu::RMSNorm", ElemType::si16, ElemType::si16, {2, 64}, 0,
       "the output has si16 elements, where the kernel computes on f16 elements"},
      {"vpu::RMSNorm", ElemType::ui16, ElemType::ui16, {2, 64}, 0,
       "the output has ui16 elements, where the kernel computes on f16 elements"},
      {"vpu::RMSNorm", ElemType::si8, ElemType::si8, {1, 2}, 0,
       "the output has si8 elements, where the kernel computes on f16 elements"},
      {"vpu::RMSNorm", ElemType::f16, ElemType::f32, {2, 64}, 0,
       "the input has f32 elements, where the kernel computes on f16 elements"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.record, fmt::join(c.extents, ", ")));
    long count = 1;
    for (long extent : c.extents)
      count *= extent;
    // Bytes of the widest element, so that either view has its storage;
    // each descriptor is given its own type's width and strides.
    const std::size_t words = static_cast<std::size_t>(count * (c.elementStride > 0 ? c.elementStride : 1));
    Buffer<std::uint32_t> input(c.in, c.extents, std::vector<std::uint32_t>(words, 0x3C003C00u));
    Buffer<std::uint32_t> output(c.out, c.extents, std::vector<std::uint32_t>(words, 0x77777777u));
    for (auto [buffer, type] : {std::pair{&input, c.in}, {&output, c.out}}) {
      restride(*buffer, spu::elemByteWidth(type) * (c.elementStride > 0 ? c.elementStride : 1));
    }
    ude::Value o = output.value(), i = input.value(), eps = host::float32(1e-6f);
    // A one-element view of a narrower type has that type's bytes only.
    if (count == 1) {
      o.payload[ude::descriptor::byteSize] = static_cast<std::uint64_t>(spu::elemByteWidth(c.out));
      i.payload[ude::descriptor::byteSize] = static_cast<std::uint64_t>(spu::elemByteWidth(c.in));
    }
    std::vector<ude::Value *> inputs{&i};
    if (std::string(c.record) == "vpu::RMSNorm")
      inputs.push_back(&eps);
    const host::Result result = host::invokeImpl(record(c.record), {&o}, inputs);
    EXPECT_EQ(result.message, refusal(c.record, c.reason));
    EXPECT_EQ(output.data, std::vector<std::uint32_t>(words, 0x77777777u));
  }
}

// Each refusal says which check the call failed: the size, the layout, the
// thread split, the shape of the rows.
TEST(VpuLibrary, RefusalsSayWhy) {
  struct Case {
    const char *record;
    std::vector<long> out;
    std::vector<long> in;
    bool gapped;
    const char *reason;
  };
  const Case cases[] = {
      {"vpu::MyAdd", {128}, {64}, false, "the input has fewer elements than the output's 128"},
      {"vpu::MyAdd", {2, 64}, {2, 64}, true, "the output is not packed: the kernel reads and writes it as one array"},
      {"vpu::MyAdd", {1, 1, 1, 1, 1, 1, 64}, {1, 1, 1, 1, 1, 1, 64}, false, "rank 7 is above the 6 the device arrays hold"},
      {"vpu::RMSNorm", {20, 200}, {20, 200}, false,
       "no thread count divides the 100 pairs of a row over the 1024 threads"},
      {"vpu::RMSNorm", {2, 64}, {2, 64}, true, "the output is not packed: the kernel reads and writes it as one array"},
      {"vpu::RMSNorm", {2, 64}, {1, 64}, false, "the input has fewer elements than the output's 128"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.record, fmt::join(c.out, ", ")));
    const bool rms = std::string(c.record) == "vpu::RMSNorm";
    const ElemType type = rms ? ElemType::f16 : ElemType::f32;
    long outCount = 1, inCount = 1;
    for (long extent : c.out)
      outCount *= extent;
    for (long extent : c.in)
      inCount *= extent;
    Buffer<float> input(type, c.in, std::vector<float>(static_cast<std::size_t>(2 * inCount), 1));
    Buffer<float> output(type, c.out, std::vector<float>(static_cast<std::size_t>(2 * outCount), -1));
    for (Buffer<float> *buffer : {&input, &output}) {
      restride(*buffer, (rms ? 2 : 4) * (c.gapped && buffer == &output ? 2 : 1));
    }
    ude::Value o = output.value(), i = input.value(), eps = host::float32(1e-6f);
    std::vector<ude::Value *> inputs{&i};
    if (rms)
      inputs.push_back(&eps);
    const host::Result result = host::invokeImpl(record(c.record), {&o}, inputs);
    EXPECT_EQ(result.message, refusal(c.record, c.reason));
    EXPECT_EQ(output.data, std::vector<float>(static_cast<std::size_t>(2 * outCount), -1));
  }
}

// The kernels read their input from the host's memory while other threads
// write the output there: an output whose bytes meet the input's is refused
// before a thread starts, and an output that reaches an element from two
// positions too; separate buffers give the kernel's result.
TEST(VpuLibrary, OutputsOverTheInputOrRepeatingAnElementAreRefused) {
  const long n = 2 * 64;
  std::vector<std::uint16_t> memory(n + 1);
  for (long j = 0; j <= n; ++j)
    memory[j] = kxtl::half(static_cast<float>(j % 7) - 3.0f).bits;
  const std::vector<std::uint16_t> before = memory;
  Buffer<std::uint16_t> in(ElemType::f16, {2, 64}, std::vector<std::uint16_t>(memory.begin() + 1, memory.end()));
  Buffer<std::uint16_t> out(ElemType::f16, {2, 64}, std::vector<std::uint16_t>(n));
  ude::Value i = in.value(), e = host::float32(1e-6f);
  i.payload[ude::descriptor::data] = host::word(memory.data() + 1);
  ude::Value o = out.value();
  o.payload[ude::descriptor::data] = host::word(memory.data()); // one element before the input
  host::Result result = host::invokeImpl(record("vpu::RMSNorm"), {&o}, {&i, &e});
  EXPECT_EQ(result.message, "(Impl invoke) The output params: The 0-th parameter shares bytes with the 0-th input, "
                            "and this kernel works on the host's memory without copies");
  EXPECT_EQ(memory, before);
  // The kernels read an input of the invalid type as their own.
  ude::Value untyped = i;
  untyped.payload[ude::descriptor::elementType] = 0xFFFFFFFFu;
  EXPECT_EQ(host::invokeImpl(record("vpu::RMSNorm"), {&o}, {&untyped, &e}).message, result.message);
  EXPECT_EQ(memory, before);

  Buffer<std::uint16_t> row(ElemType::f16, {2, 64}, std::vector<std::uint16_t>(64));
  row.strides[0] = 0;
  ude::Value r = row.value();
  result = host::invokeImpl(record("vpu::RMSNorm"), {&r}, {&i, &e});
  EXPECT_EQ(result.message,
            "(Impl invoke) The output params: The 0-th output must not reach one element from two positions");

  // The separate-buffer result of the same input.
  ude::Value separate = out.value();
  ASSERT_TRUE(host::invokeImpl(record("vpu::RMSNorm"), {&separate}, {&i, &e}).success);
  std::vector<std::uint16_t> expected;
  for (long row0 = 0; row0 < 2; ++row0) {
    std::vector<float> values;
    for (long c = 0; c < 64; ++c)
      values.push_back(static_cast<float>(kxtl::half::fromBits(memory[1 + row0 * 64 + c])));
    const std::vector<std::uint16_t> y = rmsExpected(values, 1e-6f);
    expected.insert(expected.end(), y.begin(), y.end());
  }
  EXPECT_EQ(out.data, expected);
}

// Both kernels read all of their input before they write over it: given
// as the input's very view, the output holds what separate buffers give,
// byte for byte. The same bytes under another shape are still refused.
TEST(VpuLibrary, OutputsAsTheInputsVeryViewComputeInPlace) {
  struct Case {
    const char *record;
    std::vector<long> extents;
  };
  const Case cases[] = {
      {"vpu::MyAdd", {2, 64}},    {"vpu::MyAdd", {100}},       {"vpu::RMSNorm", {2, 64}},
      {"vpu::RMSNorm", {3, 6}},   {"vpu::RMSNorm", {1, 2}},    {"vpu::RMSNorm", {64, 32}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.record, fmt::join(c.extents, ", ")));
    const bool rms = std::string(c.record) == "vpu::RMSNorm";
    long count = 1;
    for (long extent : c.extents)
      count *= extent;
    // f16 codes of small values for RMSNorm, floats for MyAdd: 4 bytes each
    // for MyAdd, 2 for RMSNorm, held in 32-bit words.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
    for (long j = 0; j < count; ++j)
      words[j] = rms ? kxtl::half(static_cast<float>(j % 11) / 4 - 1.0f).bits
                     : std::bit_cast<std::uint32_t>(static_cast<float>(j) / 8 - 3);
    const ElemType type = rms ? ElemType::f16 : ElemType::f32;
    Buffer<std::uint16_t> halves(type, c.extents, std::vector<std::uint16_t>(words.begin(), words.end()));
    Buffer<float> floats(type, c.extents, std::vector<float>(static_cast<std::size_t>(count)));
    for (long j = 0; j < count; ++j)
      floats.data[j] = std::bit_cast<float>(words[j]);
    Buffer<std::uint16_t> halfOut(type, c.extents, std::vector<std::uint16_t>(static_cast<std::size_t>(count)));
    Buffer<float> floatOut(type, c.extents, std::vector<float>(static_cast<std::size_t>(count)));
    ude::Value in = rms ? halves.value() : floats.value();
    ude::Value separate = rms ? halfOut.value() : floatOut.value();
    ude::Value eps = host::float32(1e-6f);
    std::vector<ude::Value *> inputs{&in};
    if (rms)
      inputs.push_back(&eps);
    ASSERT_TRUE(host::invokeImpl(record(c.record), {&separate}, inputs).success);
    ude::Value same = in;
    const host::Result result = host::invokeImpl(record(c.record), {&same}, inputs);
    ASSERT_TRUE(result.success) << result.message;
    if (rms)
      EXPECT_EQ(halves.data, halfOut.data);
    else
      EXPECT_EQ(floats.data, floatOut.data);
  }
  // The input's bytes as an output of another shape.
  Buffer<float> in(ElemType::f32, {2, 64}, std::vector<float>(128, 2));
  Buffer<float> rows(ElemType::f32, {64, 2}, std::vector<float>(128));
  ude::Value i = in.value(), o = rows.value();
  o.payload[ude::descriptor::data] = host::word(in.data.data());
  EXPECT_EQ(host::invokeImpl(record("vpu::MyAdd"), {&o}, {&i}).message,
            "(Impl invoke) The output params: The 0-th parameter shares bytes with the 0-th input, and this kernel "
            "works on the host's memory without copies");
  EXPECT_EQ(in.data, std::vector<float>(128, 2));
}

// A code of a width no kernel moves is refused as the records convert it.
TEST(VpuLibrary, ElementWidthsNoKernelMovesAreRefused) {
  Buffer<std::uint8_t> in(static_cast<ElemType>(0x30003), {4}, std::vector<std::uint8_t>(12));
  Buffer<float> out(ElemType::f32, {4}, std::vector<float>(4, 5));
  in.strides[0] = 3;
  ude::Value i = in.value(), o = out.value();
  EXPECT_EQ(host::invokeImpl(record("vpu::MyAdd"), {&o}, {&i}).message,
            "(Impl invoke) The input params: The 0-th parameter fails to convert. The element type code 0x30003 has "
            "3-byte elements, a width no kernel moves");
  EXPECT_EQ(out.data, std::vector<float>(4, 5));
}

// The entries load and store typed elements: a host view whose data address
// or element stride its type cannot be loaded at is refused when the record
// converts it, in either phase, and the output keeps its bytes. A stride of
// an extent of 1 moves to no element and passes.
TEST(VpuLibrary, ViewsTheirTypeCannotBeLoadedFromAreRefused) {
  enum class Fault { none, inputAddress, outputAddress, inputStride };
  struct Case {
    const char *record;
    bool impl;
    Fault fault;
    const char *message; // after the phase's prefix; {} is the address
  };
  const Case cases[] = {
      {"vpu::MyAdd", true, Fault::inputAddress,
       "The input params: The 0-th parameter fails to convert. The tensor's data address 0x{:x} is not a multiple "
       "of 4, the alignment of its f32 elements"},
      {"vpu::MyAdd", true, Fault::outputAddress,
       "The output params: The 0-th parameter fails to convert. The tensor's data address 0x{:x} is not a multiple "
       "of 4, the alignment of its f32 elements"},
      {"vpu::MyAdd", false, Fault::inputAddress,
       "The input params: The 0-th parameter fails to convert. The tensor's data address 0x{:x} is not a multiple "
       "of 4, the alignment of its f32 elements"},
      {"vpu::MyAdd", true, Fault::inputStride,
       "The input params: The 0-th parameter fails to convert. The tensor's stride 130 of dimension 0 is not a "
       "multiple of 4, the alignment of its f32 elements"},
      {"vpu::RMSNorm", true, Fault::inputAddress,
       "The input params: The 0-th parameter fails to convert. The tensor's data address 0x{:x} is not a multiple "
       "of 2, the alignment of its f16 elements"},
      {"vpu::RMSNorm", true, Fault::outputAddress,
       "The output params: The 0-th parameter fails to convert. The tensor's data address 0x{:x} is not a multiple "
       "of 2, the alignment of its f16 elements"},
      {"vpu::MyAdd", true, Fault::none, ""},
      {"vpu::RMSNorm", true, Fault::none, ""},
  };
  for (const Case &c : cases) {
    const bool half = std::string(c.record) == "vpu::RMSNorm";
    // Rows of 64 elements with one spare word, so that a view may start a
    // byte in; the faultless rows give the leading extent of 1 an odd stride.
    const long rows = c.fault == Fault::none ? 1 : 2;
    const std::size_t words = static_cast<std::size_t>(rows * (half ? 32 : 64) + 1);
    const float one = half ? std::bit_cast<float>(0x3C003C00u) : 1.0f;
    Buffer<float> input(half ? ElemType::f16 : ElemType::f32, {rows, 64}, std::vector<float>(words, one));
    Buffer<float> output(half ? ElemType::f16 : ElemType::f32, {rows, 64}, std::vector<float>(words, -1));
    if (half) {
      input.strides[1] = output.strides[1] = 2;
      input.strides[0] = output.strides[0] = 128;
    }
    if (c.fault == Fault::none)
      input.strides[0] = output.strides[0] = 3;
    if (c.fault == Fault::inputStride)
      input.strides[0] = 130;
    ude::Value o = output.value(), i = input.value(), eps = host::float32(0);
    std::uintptr_t address = 0;
    for (auto [value, shifted] : {std::pair{&i, c.fault == Fault::inputAddress}, {&o, c.fault == Fault::outputAddress}})
      if (shifted) {
        value->payload[ude::descriptor::data] += 1;
        value->payload[ude::descriptor::byteSize] -= 1;
        address = value->payload[ude::descriptor::data];
      }
    std::vector<ude::Value *> inputs{&i};
    if (half)
      inputs.push_back(&eps);
    const std::vector<float> before = output.data;
    const host::Result result =
        c.impl ? host::invokeImpl(record(c.record), {&o}, inputs) : host::invokeConfig(record(c.record), {&o}, inputs);
    if (c.fault == Fault::none) {
      ASSERT_TRUE(result.success) << c.record << ": " << result.message;
      EXPECT_NE(output.data, before) << c.record;
      continue;
    }
    EXPECT_FALSE(result.success) << c.record;
    EXPECT_EQ(result.message, std::string(c.impl ? "(Impl invoke) " : "(Config invoke) ") +
                                  fmt::format(fmt::runtime(c.message), address))
        << c.record;
    EXPECT_EQ(output.data, before) << c.record;
  }
}


// Called directly, without a record to refuse them, the entries still
// decline data they cannot load their elements from.
TEST(VpuLibrary, DirectCallsDeclineMisalignedData) {
  for (const bool half : {false, true}) {
    Buffer<float> input(half ? ElemType::f16 : ElemType::f32, {1, 64}, std::vector<float>(65, 0));
    Buffer<float> output(half ? ElemType::f16 : ElemType::f32, {1, 64}, std::vector<float>(65, -1));
    if (half)
      input.strides[1] = output.strides[1] = 2;
    for (const bool shiftOutput : {false, true}) {
      spu::DynamicTensor o = output.view(), i = input.view();
      spu::DynamicTensor &shifted = shiftOutput ? o : i;
      shifted.data = static_cast<char *>(shifted.data) + 1;
      EXPECT_FALSE(half ? vpu::RMSNorm(o, i, 0) : vpu::MyAdd(o, i)) << half << shiftOutput;
      EXPECT_EQ(output.data, std::vector<float>(65, -1)) << half << shiftOutput;
    }
  }
}

} // namespace
