#pragma once

// The emulated vector-unit threads of the softmax and layer-norm heads: a
// sequential model. A row of halves sits in a zero-filled buffer of whole
// vector rows (laneNum 32-bit lanes of two halves each); thread t works on
// lane t mod laneNum in block t / laneNum, first in unrolled groups of eight
// vector rows per block, then over the tail rows, each step feeding one pair
// into its own f32 accumulators. A halving tree then adds the threads. The
// head's policy says what a pair adds and how the accumulators end.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "reduce_common.h"

namespace kxtl::m30vpu::detail {

// The four longs of a head, in the order the host passes them.
struct ThreadLayout {
  std::int64_t reduceNum;
  std::int64_t threadNum;
  std::int64_t laneNum;
  std::int64_t padMode;
};

// One row's shape in vector rows.
struct RowPlan {
  std::int64_t paddedLen = 0;
  std::int64_t rowNum = 0;
  std::int64_t blockNum = 0;
  std::int64_t tailRows = 0;
  std::int64_t mainRows = 0;
};

// The layout checked against a row of `length` halves: laneNum at least 1,
// threadNum a power of two and a multiple of it (else the halving tree
// leaves threads out of the sum), reduceNum within 0 .. length, and a row
// buffer and thread count one call can hold.
LogicalResult checkThreadLayout(const ThreadLayout &layout, std::int64_t length);
RowPlan planRow(const ThreadLayout &layout, std::int64_t length);

struct Accumulators {
  std::uint32_t acc0L = 0;
  std::uint32_t acc0H = 0;
  std::uint32_t acc1L = 0;
  std::uint32_t acc1H = 0;
};

// The lower and upper halves of one lane, as the head feeds them.
struct HalfPair {
  std::uint16_t low;
  std::uint16_t high;
};

constexpr std::uint16_t kHalfOne = 0x3C00;

inline float halfValue(std::uint16_t bits) { return static_cast<float>(half::fromBits(bits)); }
inline float f32Value(std::uint32_t bits) { return asFloat(canonical(bits)); }

// a x b + c, a and b f16, c and the result f32, rounded once, subnormal
// halves taken at their value.
inline std::uint32_t fusedF16F32(std::uint16_t a, std::uint16_t b, std::uint32_t c) {
  std::uint32_t out = 0;
  softFloatFma(a, b, c, FloatRoundMode::EVEN, kFloatCodeF16, kFloatCodeF32, &out, true);
  return out;
}

// Runs every thread over the row buffer, then the halving tree; the traced
// row (traced true) logs each step with `at`, its coordinate text. Policy
// supplies:
//   input: the name of the pair's lower half in the step lines;
//   digit(i): the accumulator digit of unrolled position i;
//   load(buffer, p): the pair at buffer position p;
//   accumulate(acc, pair, digit);
//   endThread(acc, traced, at): leaves the thread's sum in acc0L;
//   combine(acc, other): adds another thread's sums (acc0L first).
template <typename Policy, bool Traced>
void reduceThreads(const ThreadLayout &layout, const RowPlan &plan, Policy &policy, const std::uint16_t *buffer,
                   std::vector<Accumulators> &acc, bool traced, const std::string &at) {
  const bool logging = Traced && traced;
  acc.assign(static_cast<std::size_t>(layout.threadNum), Accumulators{});
  if (logging)
    spdlog::info("Compute for fout{} with {} outer reduce loop num", at, plan.rowNum);
  for (std::int64_t t = 0; t < layout.threadNum; ++t) {
    Accumulators &mine = acc[static_cast<std::size_t>(t)];
    const std::int64_t j = t % layout.laneNum;
    const std::int64_t b = t / layout.laneNum;
    const auto step = [&](std::int64_t r, int digit, const char *loop) {
      const std::int64_t p = 2 * (r * layout.laneNum + j);
      const HalfPair pair = policy.load(buffer, p);
      if (logging) {
        const long element[] = {static_cast<long>(r), static_cast<long>(j), 0};
        spdlog::info("[{}, {}] Compute for fout{}, {} loop of intra-thread reduce, acc{}L + {} * 1 = {} + {}{} * {}", b,
                     j, at, loop, digit, Policy::input, f32Value(digit != 0 ? mine.acc1L : mine.acc0L),
                     halfValue(pair.low), formatDims(element), halfValue(kHalfOne));
      }
      policy.accumulate(mine, pair, digit);
    };
    const std::int64_t group = 8 * plan.blockNum;
    for (std::int64_t k = 0; group * (k + 1) <= plan.rowNum; ++k)
      for (int i = 0; i < 8; ++i)
        step(group * k + 8 * b + i, Policy::digit(i), "unrolled");
    if (logging)
      spdlog::info("[{}, {}] Compute for fout{}, {} elements as tail", b, j, at, plan.tailRows);
    for (std::int64_t m = 0; b + plan.blockNum * m < plan.tailRows; ++m)
      step(plan.mainRows + b + plan.blockNum * m, 0, "tail");
    policy.endThread(mine, logging, at);
  }
  const auto steps = static_cast<int>(std::log2(static_cast<double>(layout.threadNum)));
  std::int64_t half = layout.threadNum;
  for (int s = 0; s < steps; ++s) {
    half /= 2;
    for (std::int64_t m = 0; m < half; ++m) {
      Accumulators &sum = acc[static_cast<std::size_t>(m)];
      const Accumulators &other = acc[static_cast<std::size_t>(m + half)];
      const std::uint32_t before = sum.acc0L;
      policy.combine(sum, other);
      if (logging)
        spdlog::info("Compute for fout{}, inter-thread reduce, sum_x[{}] + sum_x[{}] = {} + {} = {}", at, m, m + half,
                     f32Value(before), f32Value(other.acc0L), f32Value(sum.acc0L));
    }
  }
}

} // namespace kxtl::m30vpu::detail
