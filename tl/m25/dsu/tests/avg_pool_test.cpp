// The average pool's two stages and the whole pool: window sums that wrap,
// the post-processing's worked values and trace lines, round-mode names and
// the refusals of operands the stages cannot use.
#include <gtest/gtest.h>

#include <limits>

#include "kxtl/m25/dsu.h"
#include "m25_test_support.h"
#include "tensor_test_support.h"

namespace {

using namespace m25test;
using kxtl::RoundMode;
using kxtl::m25::intrinsic::DsuEltAvgPool;
using kxtl::m25::intrinsic::DsuEltAvgPoolAcc;
using kxtl::m25::intrinsic::DsuEltAvgPoolPP;

// Checks the window sums, the post-processing and the whole pool on tensors small enough to work
// out by hand. DsuEltAvgPoolAcc adds every tap of a window onto what psum already holds, so the
// starting contents of psum are part of the expected result. DsuEltAvgPoolPP then shifts, narrows
// to 16 bits, scales, shifts again and narrows to the output type. DsuEltAvgPool runs both stages
// and takes its round mode by name. A TraceAt object names one output element and has to be in
// place before the call whose lines it collects.
const std::vector<long> kernel22{2, 2}, stride11{1, 1}, pad11{1, 1};

// With 10 outside the input, the four windows sum to 10+10+10+1 = 31, 10+10+1+2 = 23, 10+1+10+3 =
// 24 and 1+2+3+4 = 10. Only the last window lies wholly inside.
TEST(DsuAvgPoolAcc, WorkedExampleAndTraceLines) {
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor psum = si32({1, 2, 2, 1}, {});
  {
    TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(DsuEltAvgPoolAcc(psum, fin, kernel22, stride11, pad11, 10, false).succeeded);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "fout[0,0,0,0] += fin[0,-1,-1,0] // 0 + 10 -> 10",
                                 "fout[0,0,0,0] += fin[0,-1,0,0] // 10 + 10 -> 20",
                                 "fout[0,0,0,0] += fin[0,0,-1,0] // 20 + 10 -> 30",
                                 "fout[0,0,0,0] += fin[0,0,0,0] // 30 + 1 -> 31",
                             }));
  }
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{31, 23, 24, 10}));
  // A second zeroed psum is needed because the sums accumulate: reusing the first would start this
  // run from 31, 23, 24 and 10.
  Tensor edge = si32({1, 2, 2, 1}, {});
  TraceAt trace({0, 0, 0, 0});
  // Edge mode ignores the pad value 10 and repeats the nearest pixel, so the first window reads
  // pixel 1 four times for 4, and the second reads 1, 2, 1, 2 for 6. Even the first trace line
  // names the clamped position fin[0,0,0,0], not row -1.
  ASSERT_TRUE(DsuEltAvgPoolAcc(edge, fin, kernel22, stride11, pad11, 10, true).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(edge), (std::vector<std::int32_t>{4, 6, 8, 10}));
  EXPECT_EQ(trace.lines().at(0), "fout[0,0,0,0] += fin[0,0,0,0] // 0 + 1 -> 1");
}

TEST(DsuAvgPoolAcc, AddsOntoHeldSumsAndWraps) {
  const Tensor fin = si16({1, 1, 1, 1}, {1});
  Tensor psum = si32({1, 1, 1, 1}, {std::numeric_limits<std::int32_t>::max()});
  // A one-tap window adds 1 to the largest si32 and must wrap to the smallest. The last two of the
  // four pads, 5 and 5, have no effect on the sum.
  ASSERT_TRUE(DsuEltAvgPoolAcc(psum, fin, std::vector<long>{1, 1}, stride11, std::vector<long>{0, 0, 5, 5}, 0,
                               false)
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], std::numeric_limits<std::int32_t>::min());
  // si16 pad operand: the low 16 bits of 40000.
  Tensor outside = si32({1, 1, 1, 1}, {0});
  // Padding of 5 puts the 2x2 window on rows and columns -5 and -4, wholly outside the single
  // pixel. Each of the four taps therefore adds 40000 - 65536 = -25536.
  ASSERT_TRUE(DsuEltAvgPoolAcc(outside, fin, kernel22, stride11, std::vector<long>{5, 5}, 40000, false).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(outside)[0], 4 * -25536);
  // A window of 2^40 taps: each outside tap still adds its operand, the sum
  // wrapping as 2^40 single additions would.
  struct Case {
    // The kernel is 2^40 rows by 1 column. With a top pad of 2^39 the window covers row 0 exactly
    // once; with the smallest long it misses row 0, and 2^40 taps of 3 wrap to 0, where a wrongly
    // counted pixel would give -2.
    std::vector<long> pad;
    bool edge;
    std::int32_t expected;
  } const cases[] = {
      {{1L << 39, 0}, false, -2},  // 1 + (2^40 - 1) * 3
      {{1L << 39, 0}, true, 0},    // 2^40 * 1
      {{std::numeric_limits<long>::min(), 0}, false, 0},
  };
  for (const Case &c : cases) {
    Tensor far = si32({1, 1, 1, 1}, {0});
    ASSERT_TRUE(DsuEltAvgPoolAcc(far, fin, std::vector<long>{1L << 40, 1}, stride11, c.pad, 3, c.edge).succeeded);
    EXPECT_EQ(valuesOf<std::int32_t>(far)[0], c.expected) << c.pad[0] << " " << c.edge;
  }
}

// The partial sums are written as si32: another type would be overrun.
TEST(DsuAvgPoolAcc, PsumOfAnotherTypeIsRefused) {
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor psum = si16({1, 2, 2, 1}, {7, 7, 7, 7});
  // The refusal must come before any write: the four 7s checked below would otherwise be damaged
  // by 4-byte stores into 2-byte elements.
  EXPECT_EQ(DsuEltAvgPoolAcc(psum, fin, kernel22, stride11, pad11, 0, false).message,
            "invalid psum element type. Should be si32");
  EXPECT_EQ(valuesOf<std::int16_t>(psum), (std::vector<std::int16_t>(4, 7)));
  Tensor unsignedFin = kxtl::allocateContiguousTensor({1, 2, 2, 1}, ElementType::ui8);
  Tensor sums = si32({1, 2, 2, 1}, {});
  // The kernel has three entries, which is also invalid, so this message shows that the element
  // type of fin is checked before the window.
  EXPECT_EQ(DsuEltAvgPoolAcc(sums, unsignedFin, std::vector<long>{1, 2, 3}, stride11, pad11, 0, false).message,
            "unknown element type: ui8");
}

// psum one element before fin in fin's buffer, in fin's Storage or a second
// one over it: later windows read pixels earlier partial sums cover, so the
// sums must be what separate buffers holding the same bytes give.
TEST(DsuAvgPoolAcc, PartialSumsOverTheInputGiveTheSeparateBufferResult) {
  for (bool secondStorage : {false, true}) {
    // On a little-endian host the second word, 0x04fd0201, holds the bytes 1, 2, -3, 4. These are
    // the pixels of fin, which starts at byte 4, while psum covers bytes 0 to 15. Storing psum[1]
    // thus overwrites all four pixels before the windows of the second row are summed.
    const Tensor whole = si32({5}, {3, 0x04fd0201, -7, 11, 0});
    const Tensor fin(std::vector<long>{1, 2, 2, 1}, std::vector<long>{4, 2, 1, 1}, ElementType::si8, 4, whole.storage);
    Tensor psum(std::vector<long>{1, 2, 2, 1}, std::vector<long>{16, 8, 4, 4}, ElementType::si32, 0, whole.storage);
    // The reference copies have to be taken before the overlapping call, which changes the shared
    // bytes. They keep the held values 3, 0x04fd0201, -7 and 11, so the third sum, for example, is
    // -7 + (10+1+10-3) = 11.
    Tensor separate = kxtl::makeContiguousCopy(psum);
    ASSERT_TRUE(
        DsuEltAvgPoolAcc(separate, kxtl::makeContiguousCopy(fin), kernel22, stride11, pad11, 10, false).succeeded);
    if (secondStorage)
      psum = kxtl::test::overOwnStorage(psum);
    const kxtl::LogicalResult result = DsuEltAvgPoolAcc(psum, fin, kernel22, stride11, pad11, 10, false);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(valuesOf<std::int32_t>(psum), valuesOf<std::int32_t>(separate)) << secondStorage;
  }
}

// One run of the post-processing on a single element. The expected value is held as si32 whatever
// the output type, so one table serves si8, si16 and si32 outputs.
struct PPCase {
  std::int32_t psum;
  long pre, scale, post;
  RoundMode mode;
  bool saturate;
  ElementType out;
  std::int32_t expected;
};

// Runs one case on a one-element tensor and widens the stored result with its sign. A failed call
// is reported with EXPECT_TRUE, since the ASSERT macros can't be used in a function that returns a
// value. An output type other than si8 or si16 is read back as si32.
std::int32_t postProcessed(const PPCase &c) {
  const Tensor psum = si32({1}, {c.psum});
  Tensor fout = kxtl::allocateContiguousTensor({1}, c.out);
  EXPECT_TRUE(DsuEltAvgPoolPP(fout, psum, c.pre, c.scale, c.post, c.mode, c.saturate).succeeded);
  if (c.out == ElementType::si8)
    return valuesOf<std::int8_t>(fout)[0];
  if (c.out == ElementType::si16)
    return valuesOf<std::int16_t>(fout)[0];
  return valuesOf<std::int32_t>(fout)[0];
}

TEST(DsuAvgPoolPP, WorkedValues) {
  const auto si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  const auto F = RoundMode::FLOOR, R = RoundMode::ROUND, C = RoundMode::CEIL;
  // The first row goes 1000 >> 2 = 250, times 3 = 750, >> 1 = 375, which saturates to 127 in si8
  // or keeps its low byte, 119. The 70000 rows show the narrowing to 16 bits before the scale:
  // even an si32 output gets 32767 when saturating and 70000 - 65536 = 4464 when not. In the 950
  // rows, 950 * 7282 / 65536 is about 105.56, so floor gives 105, round and ceil 106; the negative
  // value mirrors this as -106, -106 and -105.
  const PPCase cases[] = {
      {1000, 2, 3, 1, F, true, si8, 127},
      {1000, 2, 3, 1, F, false, si8, 119},
      {1000, 2, 3, 1, F, true, si16, 375},
      {1000, 2, 3, 1, F, false, si32, 375},
      {70000, 0, 1, 0, F, true, si16, 32767},
      {70000, 0, 1, 0, F, false, si16, 4464},
      {70000, 0, 1, 0, F, true, si32, 32767},
      {70000, 0, 1, 0, F, false, si32, 4464},
      {70000, 0, 1, 0, F, true, si8, 127},
      {70000, 0, 1, 0, F, false, si8, 112},
      {-5, 1, 1, 0, R, true, si32, -2},
      {-5, 1, 1, 0, F, true, si32, -3},
      {-5, 1, 1, 0, C, true, si32, -2},
      {5, 1, 1, 0, R, true, si32, 3},
      {5, 1, 1, 0, C, true, si32, 3},
      {950, 0, 7282, 16, F, true, si32, 105},
      {950, 0, 7282, 16, R, true, si32, 106},
      {950, 0, 7282, 16, C, true, si32, 106},
      {-950, 0, 7282, 16, F, true, si32, -106},
      {-950, 0, 7282, 16, R, true, si32, -106},
      {-950, 0, 7282, 16, C, true, si32, -105},
      // Modes without a shift of their own skip both shifts.
      {1000, 2, 3, 1, RoundMode::EVEN, true, si16, 3000},
      {1000, 2, 3, 1, static_cast<RoundMode>(9), true, si32, 3000},
      // Rounding adds no bit for a shift of 0; ceil over 31 bits cannot overflow.
      {7, 0, 1, 0, R, true, si32, 7},
      {std::numeric_limits<std::int32_t>::max(), 31, 1, 0, C, false, si32, 1},
      {std::numeric_limits<std::int32_t>::min(), 31, 1, 0, C, false, si32, -1},
      // The product wraps; only the low 32 bits of scale act.
      {32767, 0, 1L << 17, 0, F, true, si32, -(1 << 17)},
      {10, 0, (1L << 32) + 3, 0, F, true, si32, 30},
      {-5, 1, 1, 0, R, false, si8, -2},
  };
  // The message prints the mode as a number because one case uses a value that has no enumerator
  // listed here.
  for (const PPCase &c : cases)
    EXPECT_EQ(postProcessed(c), c.expected) << c.psum << " pre " << c.pre << " scale " << c.scale << " post "
                                            << c.post << " mode " << static_cast<int>(c.mode);
}

TEST(DsuAvgPoolPP, TraceLinesOfOneElement) {
  const Tensor psum = si32({2, 3}, {0, 0, 0, 0, 0, 1000});
  Tensor fout = kxtl::allocateContiguousTensor({2, 3}, ElementType::si8);
  TraceAt trace({1, 2});
  // The scale is traced as passed, 4294967299, yet only its low 32 bits, 3, multiply: 250 * 3 =
  // 750. The final cast keeps 375 - 256 = 119.
  ASSERT_TRUE(DsuEltAvgPoolPP(fout, psum, 2, (1L << 32) + 3, 1, RoundMode::FLOOR, false).succeeded);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "psum32 = psum[1,2] // 1000",
                               "psum32 >>=(floor) 2 // 250",
                               "psum32 = cast(psum32) // 250",
                               "psum32 *= scale(4294967299) // 750",
                               "psum32 >>=(floor) 1 // 375",
                               "vo[1,2] = cast8(psum32) // 119",
                           }));
}

TEST(DsuAvgPoolPP, RankOneTraceNamesRowZero) {
  const Tensor psum = si32({4}, {1, 2, 3, 70000});
  Tensor fout = kxtl::allocateContiguousTensor({4}, ElementType::si16);
  {
    // A rank 1 tensor is traced as if it had a leading row 0, so the one-index point {3} matches
    // nothing and {0, 3} below selects the last element.
    TraceAt trace({3});
    ASSERT_TRUE(DsuEltAvgPoolPP(fout, psum, 0, 1, 0, static_cast<RoundMode>(7), true).succeeded);
    EXPECT_TRUE(trace.lines().empty());
  }
  TraceAt trace({0, 3});
  // An unlisted mode still prints both shift lines, named unknown, and the value passes through
  // them unchanged. Saturation turns 70000 into 32767 at the first clamp, before the scale.
  ASSERT_TRUE(DsuEltAvgPoolPP(fout, psum, 0, 1, 0, static_cast<RoundMode>(7), true).succeeded);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "psum32 = psum[0,3] // 70000",
                               "psum32 >>=(unknown) 0 // 70000",
                               "psum32 = clamp16(psum32) // 32767",
                               "psum32 *= scale(1) // 32767",
                               "psum32 >>=(unknown) 0 // 32767",
                               "vo[0,3] = clamp16(psum32) // 32767",
                           }));
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{1, 2, 3, 32767}));
}

// A scalar is one element: it is computed, not skipped.
TEST(DsuAvgPoolPP, ScalarIsComputed) {
  const Tensor psum = si32({}, {1000});
  Tensor fout = kxtl::allocateContiguousTensor({}, ElementType::si16);
  // A rank 0 tensor is traced at row 0, column 0. Its six lines are the load, the two shifts, the
  // two narrowings and the scale.
  TraceAt trace({0, 0});
  ASSERT_TRUE(DsuEltAvgPoolPP(fout, psum, 2, 3, 1, RoundMode::FLOOR, true).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{375}));
  EXPECT_EQ(trace.lines().size(), 6u);
}

TEST(DsuAvgPoolPP, StridedOutputAndEmptyTensor) {
  const Tensor psum = si32({2, 2}, {1, 2, 3, 4});
  Tensor backing = si16({2, 4}, {9, 9, 9, 9, 9, 9, 9, 9});
  // The copy shares its storage with backing, so writes through it show up there. A stride of 4
  // bytes over 2-byte elements selects every other column, and the 9s in the gaps must survive.
  Tensor strided = backing;
  strided.shape[1] = 2;
  strided.strides[1] = 4;
  ASSERT_TRUE(DsuEltAvgPoolPP(strided, psum, 0, 2, 0, RoundMode::FLOOR, true).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(backing), (std::vector<std::int16_t>{2, 9, 4, 9, 6, 9, 8, 9}));
  Tensor empty = kxtl::allocateContiguousTensor({0, 3}, ElementType::si8);
  // With no rows there is nothing to compute, and the call must succeed, not report an error.
  EXPECT_TRUE(DsuEltAvgPoolPP(empty, si32({0, 3}, {}), 0, 1, 0, RoundMode::FLOOR, true).succeeded);
}

TEST(DsuAvgPoolPP, MessagesInCheckOrder) {
  struct Case {
    const char *what;
    Tensor fout, psum;
    long pre, post;
    const char *message;
  };
  // Several cases break two rules at once to fix the order: the shape message wins over shifts of
  // 40, and so does the psum type message over a pre shift of 40. The first shapes both hold 6
  // elements, so comparing element counts would not be enough.
  const Case cases[] = {
      {"shapes", si8({2, 3}, {}), si32({3, 2}, {}), 40, 40,
       "Invalid tensor shape. fout and psum should have same shape"},
      {"scalar psum", si8({2, 3}, {}), si32({}, {}), 0, 0,
       "Invalid tensor shape. fout and psum should have same shape"},
      {"psum type", si8({2, 3}, {}), si16({2, 3}, {}), 40, 0, "invalid psum element type. Should be si32"},
      {"negative pre shift", si8({2}, {}), si32({2}, {}), -1, 0, "invalid preRShift. Should be in 0-31"},
      {"pre shift of 32", si8({2}, {}), si32({2}, {}), 32, 0, "invalid preRShift. Should be in 0-31"},
      {"post shift of 32", si8({2}, {}), si32({2}, {}), 0, 32, "invalid postRShift. Should be in 0-31"},
      {"output type", kxtl::allocateContiguousTensor({2}, ElementType::ui8), si32({2}, {}), 0, 0,
       "unknown element type: ui8"},
  };
  for (const Case &c : cases) {
    // The cases are const while the call takes an output it can write to, hence the copy.
    Tensor fout = c.fout;
    EXPECT_EQ(DsuEltAvgPoolPP(fout, c.psum, c.pre, 1, c.post, RoundMode::FLOOR, true).message, c.message)
        << c.what;
  }
}

} // namespace

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::DsuEltAvgPool;

// One window of sum 10 shifted right by 2 under each name.
TEST(DsuAvgPool, RoundModeNames) {
  struct Case {
    const char *name;
    int expected;
  };
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  // The shift of 2 turns 10 into 2.5: floor gives 2, round (10 + 2) >> 2 = 3, and ceil 3. Names
  // are matched by exact case, and one that selects no shifting mode is not refused: the shift is
  // skipped and the plain sum 10 comes out.
  for (const Case &c : {Case{"FLOOR", 2}, Case{"ROUND", 3}, Case{"CEIL", 3}, Case{"round", 10}, Case{"Floor", 10},
                        Case{"", 10}, Case{"EVEN", 10}, Case{"NINF", 10}}) {
    Tensor fout = si8({1, 1, 1, 1}, {});
    ASSERT_TRUE(DsuEltAvgPool(fout, fin, {2, 2}, {2, 2}, {0, 0}, 0, false, 0, 1, 2, c.name, true).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(fout)[0], c.expected) << c.name;
  }
}

TEST(DsuAvgPool, RawSumsIntoSi32AndBothStagesTraced) {
  const Tensor fin = si16({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = si32({1, 2, 2, 1}, {});
  TraceAt trace({0, 1, 1, 0});
  // Shifts of 0 and a scale of 1 leave the sums as they are, provided they fit in 16 bits, because
  // the narrowing between the stages applies to si32 outputs too.
  ASSERT_TRUE(DsuEltAvgPool(fout, fin, {2, 2}, {1, 1}, {1, 1}, 10, false, 0, 1, 0, "FLOOR", false).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(fout), (std::vector<std::int32_t>{31, 23, 24, 10}));
  const std::vector<std::string> lines = trace.lines();
  // Four taps and six post-processing steps make ten lines. The size is asserted first, since the
  // indexing below would otherwise read past the end.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "fout[0,1,1,0] += fin[0,0,0,0] // 0 + 1 -> 1");
  EXPECT_EQ(lines[4], "psum32 = psum[0,1,1,0] // 10");
  EXPECT_EQ(lines[9], "vo[0,1,1,0] = cast32(psum32) // 10");
}

TEST(DsuAvgPool, FailuresLeaveFoutUnchanged) {
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = si8({1, 1, 1, 1}, {7});
  // The unknown mode name causes no failure of its own; the one-entry kernel does.
  EXPECT_EQ(DsuEltAvgPool(fout, fin, {2}, {2, 2}, {0, 0}, 0, false, 0, 1, 2, "no such mode", true).message,
            "invalid kernel info. Should contain 2 elements: kerH and kerW");
  Tensor unsignedOut = kxtl::allocateContiguousTensor({1, 1, 1, 1}, ElementType::ui8);
  EXPECT_EQ(DsuEltAvgPool(unsignedOut, fin, {2, 2}, {2, 2}, {0, 0}, 0, false, 0, 1, 2, "FLOOR", true).message,
            "unknown element type: ui8");
  EXPECT_EQ(DsuEltAvgPool(fout, fin, {2, 2}, {2, 2}, {0, 0}, 0, false, 40, 1, 2, "FLOOR", true).message,
            "invalid preRShift. Should be in 0-31");
  // Checked after the bad kernel and the pre shift of 40, both of which were given this same fout.
  EXPECT_EQ(valuesOf<std::int8_t>(fout)[0], 7);
  Tensor empty = si8({1, 0, 1, 1}, {});
  EXPECT_TRUE(DsuEltAvgPool(empty, fin, {2, 2}, {2, 2}, {0, 0}, 0, false, 0, 1, 2, "FLOOR", true).succeeded);
}

// Partial sums whose size does not fit in 64 bits cannot be allocated: a
// failure, never a walk over no storage.
TEST(DsuAvgPool, UnallocatablePartialSumsFail) {
  const Tensor fin = si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor huge;
  huge.rank = 4;
  huge.type = ElementType::si8;
  // These extents make 2^62 elements. As si8 their byte count still fits in a long, but si32
  // partial sums need 2^64 bytes, which would wrap to 0 in 64 bits.
  const long shape[4] = {1L << 31, 1L << 31, 1, 1};
  for (int d = 0; d < 4; ++d)
    huge.shape[d] = shape[d];
  // A fout that large holds no bytes: refused before anything is allocated
  // for its shape.
  EXPECT_EQ(DsuEltAvgPool(huge, fin, {2, 2}, {2, 2}, {0, 0}, 0, false, 0, 1, 2, "FLOOR", true).message,
            "invalid tensor. fout and psum should hold their elements");
}

} // namespace
