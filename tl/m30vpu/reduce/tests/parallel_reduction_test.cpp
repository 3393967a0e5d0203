// ReduceSumOrMeanParallelReduction: the thread rows the layouts make, the
// padding, the trees over threads and lanes, the mean, its trace lines and
// the refusals of layouts the unit cannot run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/float_format.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Longs = std::vector<long>; // axes and sizes

// Takes and returns f32 bit patterns, so the expected values below are built without the host's
// float arithmetic and compare exactly, signed zeros included.
std::uint32_t threadAdd(std::uint32_t a, std::uint32_t b) { return softFloatAddF32(a, b, FloatRoundMode::EVEN, false); }

// Values of many magnitudes, so that another order of additions gives
// other bits.
std::vector<float> ragged(int count) {
  // The scale cycles through 1e5, 1 and 1e-3 with i: the first three values are -1e7, -20 and
  // about 0.06. The small ones vanish or survive depending on what they meet first. i * 7919 is
  // computed in int, which holds for counts up to about 271,000.
  std::vector<float> values;
  for (int i = 0; i < count; ++i)
    values.push_back(static_cast<float>(((i * 7919) % 201) - 100) * (i % 3 == 0 ? 1e5f : i % 3 == 1 ? 1.0f : 1e-3f));
  return values;
}

// Sizes pair with axes by position, so the two vectors of a side must have equal length. The tests
// fill the struct with bare brace lists, which makes the field order matter; an empty list means
// no layout on either side, hence one f32 thread.
struct ParallelLayouts {
  Longs insideAxes, insideSizes, outsideAxes, outsideSizes;
};

LogicalResult runParallel(Tensor &fout, const Tensor &fin, const Longs &axes, const ParallelLayouts &layouts, bool isMean = false,
                  std::int64_t divisor = 1) {
  return ReduceSumOrMeanParallelReduction(fout, fin, axes, layouts.insideAxes, layouts.insideSizes,
                                          layouts.outsideAxes, layouts.outsideSizes, isMean, divisor);
}

// f32 [2, W * T] over axis 1 with one inside pair (-1, T): thread i adds
// x[i], x[i + T], ... in turn, then the halving tree over T threads.
std::uint32_t threadSum(const std::vector<float> &row, long threads, long padded) {
  // threads must be a power of two, or the halving below would skip some accumulators, and padded
  // should be a multiple of threads so that each thread gets the same number of steps.
  // Accumulators start at +0.
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(threads), 0);
  for (long i = 0; i < threads; ++i)
    for (long j = 0; j * threads + i < padded; ++j) {
      // Positions past the end of the row read as +0. For 60 elements on 16 threads the padded
      // length is 64, so threads 12 to 15 take their last step from padding.
      const long index = j * threads + i;
      acc[i] = threadAdd(acc[i], index < static_cast<long>(row.size()) ? softFloatCanonF32(row[index]) : 0u);
    }
  // With 16 threads the distance runs 8, 4, 2, 1. Each pass adds the upper half into the lower, so
  // passes have to finish in turn before the next distance starts.
  for (long h = threads / 2; h >= 1; h /= 2)
    for (long i = 0; i < h; ++i)
      acc[i] = threadAdd(acc[i], acc[i + h]);
  return acc[0];
}

TEST(ParallelReduction, ThreadsWalkTheirColumnsThenHalve) {
  // 64 divides evenly into four thread rows of 16 and 60 needs padding to the same four, so both
  // widths share the padded length 64 below.
  for (long width : {64L, 60L}) {
    const std::vector<float> values = ragged(static_cast<int>(2 * width));
    const Tensor fin = fromValues(ET::f32, {2, width}, values);
    Tensor fout = poisoned(ET::f32, {2, 1});
    ASSERT_TRUE(runParallel(fout, fin, {1}, {{-1}, {16}, {}, {}}).succeeded);
    std::vector<std::uint32_t> expected;
    // The plain left-to-right sum of the first row. If it had the same bits as the thread order,
    // the comparison above it could not tell a unit that ignores the layout from one that follows
    // it.
    std::uint32_t sequential = 0;
    for (long b = 0; b < 2; ++b) {
      const std::vector<float> row(values.begin() + b * width, values.begin() + (b + 1) * width);
      expected.push_back(threadSum(row, 16, 64));
      if (b == 0)
        for (float value : row)
          sequential = threadAdd(sequential, softFloatCanonF32(value));
    }
    EXPECT_EQ(bitsOf(fout), expected) << width;
    // The fixture tells the orders apart.
    EXPECT_NE(expected[0], sequential) << width;
    // The same factor named twice multiplies.
    Tensor twice = poisoned(ET::f32, {2, 1});
    // The two factors of 4 on one axis must give the same 16 threads as a single factor of 16. The
    // reduced axis is also given as -1 here, so both spellings of axis 1 have to lead to the same
    // bits.
    ASSERT_TRUE(runParallel(twice, fin, {-1}, {{-1, -1}, {4, 4}, {}, {}}).succeeded);
    EXPECT_EQ(bitsOf(twice), expected) << width;
  }
}

TEST(ParallelReduction, OneThreadSumsRowMajorWithoutLayouts) {
  const std::vector<float> values = ragged(24);
  const Tensor fin = fromValues(ET::f32, {2, 3, 4}, values);
  Tensor fout = poisoned(ET::f32, {2, 1, 1});
  ASSERT_TRUE(runParallel(fout, fin, {1, 2}, {}).succeeded);
  // With no layout there is a single thread and no tree, so the twelve elements of axes 1 and 2
  // are added one by one, the last axis fastest.
  std::vector<std::uint32_t> expected;
  for (int b = 0; b < 2; ++b) {
    std::uint32_t acc = 0;
    for (int i = 0; i < 12; ++i)
      acc = threadAdd(acc, softFloatCanonF32(values[static_cast<std::size_t>(b * 12 + i)]));
    expected.push_back(acc);
  }
  EXPECT_EQ(bitsOf(fout), expected);
}

// An outside pair on axis 1 and an inside pair on axis 2 of [1, 4, 6]:
// thread t = 2s + i takes fin[0, 2o + s, 2p + i] over rows (o, p).
TEST(ParallelReduction, OutsideFactorsComeBeforeInsideOnes) {
  const std::vector<float> values = ragged(24);
  const Tensor fin = fromValues(ET::f32, {1, 4, 6}, values);
  Tensor fout = poisoned(ET::f32, {1, 1, 1});
  ASSERT_TRUE(runParallel(fout, fin, {1, 2}, {{-1}, {2}, {-2}, {2}}).succeeded);
  // t / 2 is the outside index s on axis 1 and t % 2 the inside index i on axis 2. For t = 3, o =
  // 1, p = 2 the element is fin[0, 3, 5], flat index 3 * 6 + 5 = 23. Exchanging the two factors
  // would send threads 1 and 2 to each other's elements.
  std::vector<std::uint32_t> acc(4, 0);
  for (long t = 0; t < 4; ++t)
    for (long o = 0; o < 2; ++o)
      for (long p = 0; p < 3; ++p)
        acc[t] = threadAdd(acc[t], softFloatCanonF32(values[static_cast<std::size_t>((2 * o + t / 2) * 6 + 2 * p + t % 2)]));
  // The tree over four threads written out: distance 2 first, then distance 1.
  acc[0] = threadAdd(acc[0], acc[2]);
  acc[1] = threadAdd(acc[1], acc[3]);
  acc[0] = threadAdd(acc[0], acc[1]);
  EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{acc[0]});
}

// f16 [1, 8] with an inside pair (-1, 4): two threads of two lanes; lane e
// of thread i adds positions 2i + e of both thread rows.
TEST(ParallelReduction, HalfLanesMeetAfterTheThreadTree) {
  // The values are 1024, 1, -1024, 2^-10 in the first thread row and 1, 2^-24, 1, -2^-24 in the
  // second. Lane 0 gathers 1025 and -1023 on the two threads. In lane 1 the subnormal 2^-24 is
  // lost when added to 1 but still changes 2^-10, so both the grouping and the subnormal inputs
  // matter.
  const std::vector<std::uint32_t> bits = {0x6400, 0x3C00, 0xE400, 0x1400, 0x3C00, 0x0001, 0x3C00, 0x8001};
  const Tensor fin = fromBits(ET::f16, {1, 8}, bits);
  Tensor fout = poisoned(ET::f16, {1, 1});
  const std::vector<std::string> lines =
      traceLines({0, 0, 0}, [&] { ASSERT_TRUE(runParallel(fout, fin, {1}, {{-1}, {4}, {}, {}}, true, 2).succeeded); });
  // Indexed by thread, then lane. The two lanes stay separate through the thread sums and the
  // thread tree.
  std::uint32_t acc[2][2] = {};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int e = 0; e < 2; ++e) {
        std::uint32_t wide = 0;
        // Each half is widened to f32 before it is added, so the sums round as f32 and the result
        // returns to f16 just once, at the end.
        softFloatConvert(kFloatCodeF16, bits[static_cast<std::size_t>(j * 4 + 2 * i + e)], kFloatCodeF32,
                         FloatRoundMode::EVEN, &wide, false);
        acc[i][e] = threadAdd(acc[i][e], wide);
      }
  // Threads are joined lane by lane, 1025 - 1023 = 2 in lane 0, and the lanes meet on the next
  // step. Adding the lanes within each thread first would round at other places.
  for (int e = 0; e < 2; ++e)
    acc[0][e] = threadAdd(acc[0][e], acc[1][e]);
  // The mean multiplies by 1 / 2 and does so in f32, before the narrowing. 3.0009765625 becomes
  // 1.50048828125, which lies midway between two halves and is stored as the even one, 1.5.
  const std::uint32_t sum = softFloatMulF32(threadAdd(acc[0][0], acc[0][1]), f32Bits(0.5f), FloatRoundMode::EVEN, false);
  std::uint32_t stored = 0;
  softFloatConvert(kFloatCodeF32, sum, kFloatCodeF16, FloatRoundMode::EVEN, &stored, false);
  EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{stored});
  // Two threads, two rows and two lanes give 8 additions, the thread tree adds 2 lines, joining
  // the lanes 1 and the mean 1, which makes 12. The size is asserted before the lines are indexed.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "info|Thread0: WithinThreadSum[0,0] += fin[0,0,0] // 0 += 1024 -> 1024");
  EXPECT_EQ(lines[7], "info|Thread1: WithinThreadSum[0,0] += fin[0,1,3] // 0.0009765625 += -5.9604645e-08 -> 0.0009765029");
  EXPECT_EQ(lines[8], "info|Thread0: AcrossThreadSum[0,0] += SumFromThread1 // 1025 += -1023 -> 2");
  EXPECT_EQ(lines[10], "info|Thread[0]: WithinRegisterSum[0,0] += WithinRegisterSumWithIndex1 // 2 += 1.0009766 -> 3.0009766");
  EXPECT_EQ(lines[11], "info|Thread[0]: ReduceMean[0,0] = SumVal / Divisor // 3.0009766 += 0.5 -> 1.5004883");
}

TEST(ParallelReduction, MeanFactorComesFromTheDivisor) {
  const Tensor fin = fromValues(ET::f32, {1, 4}, {1, 2, 3, 4});
  struct Case {
    bool isMean;
    std::int64_t divisor;
    std::uint32_t expected;
  };
  // Two threads gather 1 + 3 and 2 + 4, so the sum is 10. Without isMean the divisor 3 has no
  // effect. With it, 0 gives positive infinity and a negative divisor is accepted, 10 / -5 = -2.
  for (const Case &c : {Case{false, 3, f32Bits(10)}, Case{true, 4, f32Bits(2.5f)}, Case{true, 0, 0x7F800000u},
                        Case{true, -5, f32Bits(-2)}}) {
    Tensor fout = poisoned(ET::f32, {1, 1});
    ASSERT_TRUE(runParallel(fout, fin, {1}, {{-1}, {2}, {}, {}}, c.isMean, c.divisor).succeeded);
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{c.expected}) << c.divisor;
  }
}

// Whatever the layout asks for, an empty reduced dimension leaves every
// thread at +0.
TEST(ParallelReduction, AnEmptyReducedDimensionGivesZero) {
  const Tensor fin = fromBits(ET::f32, {2, 0}, {});
  // 2^40 passes as a power of two, but that many f32 accumulators would need 4 TiB, so the zero
  // result cannot depend on creating them. With divisor 0 the expected word is 0x7F800000, the
  // bits of positive infinity, even though the sum is zero.
  for (long size : {16L, 1L << 40}) {
    Tensor fout = poisoned(ET::f32, {2, 1});
    ASSERT_TRUE(runParallel(fout, fin, {1}, {{-1}, {size}, {}, {}}, true, 0).succeeded) << size;
    EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{0x7F800000u, 0x7F800000u})) << size;
  }
  Tensor fout = poisoned(ET::f16, {2, 1});
  // Four f16 elements make two threads of two lanes. No thread adds anything, yet the tree still
  // writes one line for each lane and one for joining them. No mean line follows, since isMean is
  // false.
  const std::vector<std::string> lines = traceLines({1, 0, 0}, [&] {
    ASSERT_TRUE(runParallel(fout, fromBits(ET::f16, {2, 0}, {}), {1}, {{-1}, {4}, {}, {}}).succeeded);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info|Thread0: AcrossThreadSum[1,0] += SumFromThread1 // 0 += 0 -> 0",
                       "info|Thread0: AcrossThreadSum[1,0] += SumFromThread1 // 0 += 0 -> 0",
                       "info|Thread[0]: WithinRegisterSum[1,0] += WithinRegisterSumWithIndex1 // 0 += 0 -> 0",
                   }));
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{0, 0}));
}

TEST(ParallelReduction, RefusalsInCheckOrderWriteNothing) {
  using native::test::descriptor;
  struct Case {
    const char *label;
    ET type;
    ET outType;
    Longs shape;
    Longs outShape;
    Longs axes;
    ParallelLayouts layouts;
    std::string message;
  };
  // The cases follow the order of the checks, and some break several rules: the first one also has
  // an f16 fout. For axes {2, 1, 1, 1, 2} the second 1 is met before the second 2, so axis 1 is
  // the one named, and a repeat is quoted as it was written, -1 rather than 1. Two factors of 2^40
  // multiply to 2^80, past 64 bits. Six f16 elements fill three two-lane threads, hence "thread
  // count 3".
  const std::vector<Case> cases = {
      {"types differ", ET::f32, ET::f16, {2, 8}, {2, 1}, {1}, {}, "fin and fout shall have the same element type"},
      {"inside lengths", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{-1}, {}, {}, {}},
       "invalid inside layout parallel reduction distribution"},
      {"outside lengths", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{}, {}, {-1, -1}, {2}},
       "invalid outside layout parallel reduction distribution"},
      {"element type", ET::si32, ET::si32, {2, 8}, {2, 1}, {1}, {}, "unknown element type: si32"},
      {"reduce axis", ET::f32, ET::f32, {2, 8}, {2, 1}, {2}, {}, "invalid reduce axis 2, finRank 2"},
      // As its config refuses them: each axis once, its negative form too.
      {"repeated reduce axis", ET::f32, ET::f32, {1, 4, 4}, {1, 1, 1}, {2, 1, 1, 1, 2}, {},
       "repeated reduce axis 1"},
      {"repeated through its negative form", ET::f32, ET::f32, {2, 8}, {2, 1}, {1, -1}, {},
       "repeated reduce axis -1"},
      {"layout axis not negative", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{1}, {2}, {}, {}},
       "invalid layout axis 1, finRank 2"},
      {"layout axis too low", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{}, {}, {-3}, {2}},
       "invalid layout axis -3, finRank 2"},
      {"kept dimension", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{-2}, {2}, {}, {}},
       "layout axis -2 names a dimension that is not reduced"},
      {"size", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{-1}, {0}, {}, {}}, "invalid layout size 0 for axis -1"},
      {"overflow", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{-1, -1}, {1L << 40, 1L << 40}, {}, {}},
       "the thread row has too many elements"},
      {"odd f16 row", ET::f16, ET::f16, {2, 8}, {2, 1}, {1}, {{-1}, {3}, {}, {}},
       "a thread row of 3 f16 elements does not fill two-lane threads"},
      {"f16 without layouts", ET::f16, ET::f16, {2, 8}, {2, 1}, {1}, {},
       "a thread row of 1 f16 elements does not fill two-lane threads"},
      {"threads", ET::f32, ET::f32, {2, 8}, {2, 1}, {1}, {{-1}, {3}, {}, {}}, "thread count 3 is not a power of two"},
      {"f16 threads", ET::f16, ET::f16, {2, 8}, {2, 1}, {1}, {{-1}, {6}, {}, {}},
       "thread count 3 is not a power of two"},
      {"fout shape", ET::f32, ET::f32, {2, 8}, {2}, {1}, {}, "fout shape [2] should be [2,1]"},
      {"fout extent", ET::f32, ET::f32, {2, 8}, {1, 1}, {1}, {}, "fout shape [1,1] should be [2,1]"},
  };
  for (const Case &c : cases) {
    const Tensor fin = poisoned(c.type, c.shape);
    Tensor fout = poisoned(c.outType, c.outShape);
    // The bytes are saved after fout gets its starting content and compared after the call, so
    // even a partial write before the refusal shows up.
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(runParallel(fout, fin, c.axes, c.layouts).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
  // These two have valid shapes and types but no storage, and the refusal names the tensor
  // concerned.
  Tensor fout = poisoned(ET::f32, {2, 1});
  EXPECT_EQ(runParallel(fout, descriptor({2, 8}, ET::f32), {1}, {}).message, "fin has no data");
  Tensor missing = descriptor({2, 1}, ET::f32);
  EXPECT_EQ(runParallel(missing, poisoned(ET::f32, {2, 8}), {1}, {}).message, "fout has no data");
}

TEST(ParallelReduction, TracedAndUntracedAgree) {
  const std::vector<float> values = ragged(2 * 3 * 10);
  for (ET type : {ET::f16, ET::f32}) {
    const Tensor fin = fromValues(type, {2, 3, 10}, values);
    Tensor plain = poisoned(type, {2, 1, 1});
    Tensor traced = poisoned(type, {2, 1, 1});
    // The thread row has 2 * 4 = 8 elements: eight f32 threads, or four f16 threads of two lanes.
    // Axis 1 is padded from 3 to 4 and axis 2 from 10 to 12, but the divisor 30 counts the real
    // elements, 3 * 10.
    const ParallelLayouts layouts{{-1}, {4}, {-2}, {2}};
    ASSERT_TRUE(runParallel(plain, fin, {1, -1}, layouts, true, 30).succeeded);
    const std::vector<std::string> lines =
        traceLines({1, 0, 0}, [&] { ASSERT_TRUE(runParallel(traced, fin, {1, -1}, layouts, true, 30).succeeded); });
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(bitsOf(traced), bitsOf(plain));
  }
}

// Filled by position from brace lists, so the field order is fixed by the fixture. inside and
// outside are layout factors for the single reduced axis, width its unpadded length.
struct ParallelNumpyCase {
  long rows, width, inside, outside;
  std::vector<std::uint32_t> fin;
  std::vector<double> sums;
};

#include "fixtures/sum_fixture.inc"

// The unit's grouping changes the rounding, not the sum beyond it.
TEST(ParallelReduction, RandomSumsAgreeWithNumpyWithinRounding) {
  const std::vector<ParallelNumpyCase> cases = {KXTL_M30VPU_PARALLEL_CASES};
  for (const ParallelNumpyCase &c : cases) {
    const Tensor fin = fromBits(ET::f32, {c.rows, c.width}, c.fin);
    Tensor fout = poisoned(ET::f32, {c.rows, 1});
    // Both layouts name the last axis, so the thread count is inside * outside, and their product
    // has to be a power of two.
    ASSERT_TRUE(runParallel(fout, fin, {1}, {{-1}, {c.inside}, {-1}, {c.outside}}).succeeded);
    const std::vector<float> sums = kxtl::test::readElements<float>(fout);
    for (long r = 0; r < c.rows; ++r) {
      // Rounding error follows the size of the terms, not of the sum, so the bound is scaled by
      // the absolute values; 1e-6 is about 17 times the relative error of one f32 rounding, 2^-24.
      double magnitude = 0;
      for (long i = 0; i < c.width; ++i)
        magnitude += std::fabs(std::bit_cast<float>(c.fin[static_cast<std::size_t>(r * c.width + i)]));
      EXPECT_NEAR(sums[static_cast<std::size_t>(r)], c.sums[static_cast<std::size_t>(r)], 1e-6 * magnitude + 1e-30)
          << c.width << " " << c.inside << " " << c.outside;
    }
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
