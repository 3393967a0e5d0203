// ReduceMaxK and ReduceArgMaxK: ties and signed zeros, both output types,
// positions past 32768, the moved and merged reduce axes, the refusals of
// the kernels and their Configs, trace lines and rows ordered by numpy.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Bits = std::vector<std::uint32_t>;

// Lets one case drive both kernels, which take the same arguments. keepDim defaults to true
// because both kernels refuse false; only the refusal cases pass it explicitly. The 0 before k is
// the same for every call made through here.
LogicalResult topK(bool argMax, Tensor &fout, const Tensor &fin, const std::vector<long> &axes, std::int64_t k,
                   bool keepDim = true) {
  return argMax ? ReduceArgMaxK(fout, fin, axes, keepDim, 0, k) : ReduceMaxK(fout, fin, axes, keepDim, 0, k);
}

std::vector<std::int16_t> shortsOf(const Tensor &tensor) { return kxtl::test::readElements<std::int16_t>(tensor); }


// Each row goes through ReduceMaxK twice, once per output type, and through ReduceArgMaxK once, so
// the three expected lists must describe the same order.
TEST(TopK, WorkedRows) {
  struct Case {
    const char *label;
    std::vector<float> row;
    std::int64_t k;
    Bits values;                        // ReduceMaxK, f16 output
    std::vector<std::int16_t> integers; // ReduceMaxK, si16 output
    std::vector<std::int16_t> positions;
  };
  // In the last case the order is that of the f16 inputs and not of the converted outputs. The
  // infinity and 65504 both saturate to 32767, yet their positions come out as 3 and then 2, where
  // a tie would have put 2 first. 2.9 and -2.9 are cut toward zero to 2 and -2. In the case of the
  // zeros, the sign survives in f16 as 0x8000 and disappears in si16.
  const std::vector<Case> cases = {
      {"ties by position", {1, 3, 3, 2}, 2, {0x4200, 0x4200}, {3, 3}, {1, 2}},
      {"zeros keep their sign", {0.0f, -0.0f}, 2, {0x0000, 0x8000}, {0, 0}, {0, 1}},
      {"k = n sorts the row", {2, 5, 1}, 3, {0x4500, 0x4000, 0x3C00}, {5, 2, 1}, {1, 0, 2}},
      {"si16 truncates and saturates",
       {2.9f, -2.9f, 65504, kInf, -kInf},
       5,
       {0x7C00, 0x7BFF, 0x41CD, 0xC1CD, 0xFC00},
       {32767, 32767, 2, -2, -32768},
       {3, 2, 0, 1, 4}},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromValues(ET::f16, {1, static_cast<long>(c.row.size())}, c.row);
    Tensor values = poisoned(ET::f16, {1, c.k});
    Tensor integers = poisoned(ET::si16, {1, c.k});
    Tensor positions = poisoned(ET::si16, {1, c.k});
    ASSERT_TRUE(topK(false, values, fin, {1}, c.k).succeeded) << c.label;
    // Axis -1 counts from the end and is axis 1 of these rank 2 rows, so the negative form is
    // covered along the way.
    ASSERT_TRUE(topK(false, integers, fin, {-1}, c.k).succeeded) << c.label;
    ASSERT_TRUE(topK(true, positions, fin, {1}, c.k).succeeded) << c.label;
    EXPECT_EQ(bitsOf(values), c.values) << c.label;
    EXPECT_EQ(shortsOf(integers), c.integers) << c.label;
    EXPECT_EQ(shortsOf(positions), c.positions) << c.label;
  }
  // A NaN is written as 0 into si16, unchanged into f16.
  const Tensor nan = fromBits(ET::f16, {1}, {0x7E01});
  Tensor integer = poisoned(ET::si16, {1});
  Tensor value = poisoned(ET::f16, {1});
  ASSERT_TRUE(topK(false, integer, nan, {0}, 1).succeeded);
  ASSERT_TRUE(topK(false, value, nan, {0}, 1).succeeded);
  EXPECT_EQ(shortsOf(integer), std::vector<std::int16_t>{0});
  EXPECT_EQ(bitsOf(value), Bits{0x7E01});
  // k = 0 leaves the empty rows alone.
  Tensor none = poisoned(ET::f16, {1, 0});
  EXPECT_TRUE(topK(false, none, fromValues(ET::f16, {1, 3}, {1, 2, 3}), {1}, 0).succeeded);
}

TEST(TopK, PositionsAreSixteenBitValues) {
  // The largest element at 2049: f16 output rounds it to 2048.
  std::vector<float> row(2050, 0);
  // f16 steps by 2 between 2048 and 4096, so 2049 lies halfway between two values and rounds to
  // the even one, 2048, whose bits are 0x6800. The si16 output keeps 2049, so large positions are
  // exact only in that type.
  row[2049] = 1;
  const Tensor fin = fromValues(ET::f16, {2050}, row);
  Tensor asHalf = poisoned(ET::f16, {1});
  Tensor asShort = poisoned(ET::si16, {1});
  ASSERT_TRUE(topK(true, asHalf, fin, {0}, 1).succeeded);
  ASSERT_TRUE(topK(true, asShort, fin, {0}, 1).succeeded);
  EXPECT_EQ(bitsOf(asHalf), Bits{0x6800});
  EXPECT_EQ(shortsOf(asShort), std::vector<std::int16_t>{2049});
  // Equal values past 32768: positions 32768 and 32769 read as negative and
  // win the tie; 65536 and up wrap to 0.
  const Tensor ones = fromValues(ET::f16, {65538}, std::vector<float>(65538, 1));
  Tensor first = poisoned(ET::si16, {3});
  ASSERT_TRUE(topK(true, first, ones, {0}, 3).succeeded);
  // Ties go to the lower position as a signed 16-bit number. Position 32768 reads as -32768, the
  // lowest there is, so it comes ahead of position 0, followed by 32769 and 32770 as -32767 and
  // -32766.
  EXPECT_EQ(shortsOf(first), (std::vector<std::int16_t>{-32768, -32767, -32766}));
  Tensor firstHalf = poisoned(ET::f16, {2});
  ASSERT_TRUE(topK(true, firstHalf, ones, {0}, 2).succeeded);
  // 0xF800 is -32768 in f16. The second position, -32767, rounds to the same value because f16
  // steps by 16 just below 32768 in magnitude.
  EXPECT_EQ(bitsOf(firstHalf), (Bits{0xF800, 0xF800}));
}

TEST(TopK, ReduceAxesMoveLastAndBack) {
  // fin [2, 5, 3] over axis 1: each (a, c) column in turn.
  std::vector<float> values;
  // Two entries are equal only when their flat indices differ by a multiple of 11. Entries of one
  // column lie 3, 6, 9 or 12 apart, so no column has a tie and the expected positions do not
  // depend on a tie rule.
  for (int i = 0; i < 30; ++i)
    values.push_back(static_cast<float>((i * 7) % 11));
  const Tensor fin = fromValues(ET::f16, {2, 5, 3}, values);
  Tensor fout = poisoned(ET::si16, {2, 2, 3});
  ASSERT_TRUE(topK(true, fout, fin, {1}, 2).succeeded);
  std::vector<std::int16_t> expected(12);
  for (int a = 0; a < 2; ++a)
    for (int c = 0; c < 3; ++c) {
      // A plain scan for the two largest, independent of the kernel. When a new best is found the
      // old one moves down to second, which keeps second right without a second pass. Column (0,
      // 0) reads 0, 10, 9, 8, 7: best goes from 0 to 1, second becomes 0 and is then replaced by
      // 2.
      int best = -1, second = -1;
      for (int i = 0; i < 5; ++i) {
        const float v = values[static_cast<std::size_t>(a * 15 + i * 3 + c)];
        if (best < 0 || v > values[static_cast<std::size_t>(a * 15 + best * 3 + c)]) {
          second = best;
          best = i;
        } else if (second < 0 || v > values[static_cast<std::size_t>(a * 15 + second * 3 + c)]) {
          second = i;
        }
      }
      // fout is [2, 2, 3], so one step in a skips 6 elements and one step in place skips 3. The
      // places stand on axis 1, where the reduced axis was, and not on the last axis.
      expected[static_cast<std::size_t>(a * 6 + c)] = static_cast<std::int16_t>(best);
      expected[static_cast<std::size_t>(a * 6 + 3 + c)] = static_cast<std::int16_t>(second);
    }
  EXPECT_EQ(shortsOf(fout), expected);
  // Axes 1 and 3 of [1, 2, 1, 3]: position i1 * 3 + i3.
  const Tensor block = fromValues(ET::f16, {1, 2, 1, 3}, {4, 9, 1, 7, 3, 8});
  // The merged block's k results go on axis 3, the largest reduce axis, and axis 1 shrinks to 1.
  // The four largest are 9, 8, 7 and 4; the 8 sits at (1, 2) and is reported as 1 * 3 + 2 = 5.
  Tensor merged = poisoned(ET::si16, {1, 1, 1, 4});
  ASSERT_TRUE(topK(true, merged, block, {1, 3}, 4).succeeded);
  EXPECT_EQ(shortsOf(merged), (std::vector<std::int16_t>{1, 5, 3, 0}));
  // With k = 1 the largest axis need not come last.
  Tensor single = poisoned(ET::f16, {1, 1, 1, 1});
  // The same kind of listing, largest axis first, is refused when k is above 1.
  ASSERT_TRUE(topK(false, single, block, {3, 1}, 1).succeeded);
  EXPECT_EQ(bitsOf(single), Bits{half(9.0f).bits});
}

TEST(TopK, TraceLinesNameTheRowAndItsPlace) {
  const Tensor fin = fromValues(ET::f16, {2, 4}, {1, 2, 3, 4, 8, 5, 7, 6});
  Tensor positions = poisoned(ET::si16, {2, 2});
  Tensor values = poisoned(ET::f16, {2, 2});
  Tensor integers = poisoned(ET::si16, {2, 2});
  // Row 1 is {8, 5, 7, 6}, so its place 1 holds the 7 from position 2. The printed brackets name
  // only the row; the place must be known from the trace point.
  EXPECT_EQ(traceLines({1, 1}, [&] { ASSERT_TRUE(topK(true, positions, fin, {1}, 2).succeeded); }),
            std::vector<std::string>{"info|index[[1]] = 2"});
  EXPECT_EQ(traceLines({1, 0}, [&] { ASSERT_TRUE(topK(false, values, fin, {1}, 2).succeeded); }),
            std::vector<std::string>{"info|value[[1]] = 8"});
  EXPECT_EQ(traceLines({0, 1}, [&] { ASSERT_TRUE(topK(false, integers, fin, {1}, 2).succeeded); }),
            std::vector<std::string>{"info|value[[0]] = 3"});
  // After the move the point names [kept axes ascending, place].
  const Tensor moved = fromValues(ET::f16, {4, 2}, {1, 8, 2, 5, 3, 7, 4, 6});
  // Column 1 of moved is again {8, 5, 7, 6}, so the expected line is the same as for the unmoved
  // row. The point is read as (column, place) although fout itself is laid out as (place, column).
  Tensor movedOut = poisoned(ET::si16, {2, 2});
  EXPECT_EQ(traceLines({1, 1}, [&] { ASSERT_TRUE(topK(true, movedOut, moved, {0}, 2).succeeded); }),
            std::vector<std::string>{"info|index[[1]] = 2"});
  // Traced and untraced agree.
  Tensor plain = poisoned(ET::si16, {2, 2});
  ASSERT_TRUE(topK(true, plain, moved, {0}, 2).succeeded);
  EXPECT_EQ(shortsOf(plain), shortsOf(movedOut));
}

TEST(TopK, RefusalsInCheckOrderWriteNothing) {
  using native::test::descriptor;
  struct Case {
    const char *label;
    Tensor fin;
    Tensor fout;
    std::vector<long> axes;
    bool keepDim;
    std::int64_t k;
    std::string message;
  };
  const Tensor row = fromValues(ET::f16, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  const Tensor block = fromValues(ET::f16, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  // Each message belongs to the first check that fails. The f32 case also passes keepDim as false
  // and is still answered with the input type. A refused axis is printed as the caller wrote it,
  // so {1, -1} reports -1 and not the 1 it wraps to.
  const std::vector<Case> cases = {
      {"f32 input", fromValues(ET::f32, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}), poisoned(ET::f16, {2, 2}), {1}, false, 2,
       "only support f16 input"},
      {"keepDim", row, poisoned(ET::f16, {2, 2}), {1}, false, 2, "only support keepDim is true"},
      {"rank", row, poisoned(ET::f16, {2}), {1}, true, 2, "fout rank 1 should be the rank of fin 2"},
      {"no axes", row, poisoned(ET::f16, {2, 4}), {}, true, 2, "reduce axes should not be empty"},
      {"axis range", row, poisoned(ET::f16, {2, 2}), {2}, true, 2, "invalid reduce axis 2, finRank 2"},
      {"repeated axis", row, poisoned(ET::f16, {2, 2}), {1, -1}, true, 2, "repeated reduce axis -1"},
      {"kept extent", row, poisoned(ET::f16, {3, 2}), {1}, true, 2,
       "size on none reduced axis should be identical to fin"},
      {"k extent", row, poisoned(ET::f16, {2, 3}), {1}, true, 2,
       "size on the last reduce axis should be k and should be 1 for other axes"},
      {"other reduce axis", block, poisoned(ET::f16, {2, 2, 2}), {1, 2}, true, 2,
       "size on the last reduce axis should be k and should be 1 for other axes"},
      {"largest not last", block, poisoned(ET::f16, {2, 1, 2}), {2, 1}, true, 2,
       "with k above 1 the largest reduce axis 2 should be listed last"},
      {"fin without data", descriptor({2, 4}, ET::f16), poisoned(ET::f16, {2, 2}), {1}, true, 2, "fin has no data"},
      {"k of -1", row, poisoned(ET::f16, {2, 4}), {1}, true, -1, "k -1 should be within 0 .. 4"},
      {"k above n", row, poisoned(ET::f16, {2, 5}), {1}, true, 5, "k 5 should be within 0 .. 4"},
      {"fout type", row, poisoned(ET::f32, {2, 2}), {1}, true, 2, "unknown element type: f32"},
      {"fout without data", row, descriptor({2, 2}, ET::si16), {1}, true, 2, "fout has no data"},
  };
  for (const Case &c : cases)
    for (bool argMax : {false, true}) {
      Tensor fout = c.fout;
      // The bytes are taken before the call, so the comparison after it shows that a refusal
      // leaves the output as it was. Both kernels must give the same message, without naming
      // themselves.
      const std::vector<unsigned char> before = storageBytes(fout);
      EXPECT_EQ(topK(argMax, fout, c.fin, c.axes, c.k, c.keepDim).message, c.message) << c.label;
      EXPECT_EQ(storageBytes(fout), before) << c.label;
    }
}

// The Configs set the output's shape and type from fin alone: ReduceMaxK takes over fin's f16,
// while ReduceArgMaxK gives si16. The listed axis that carries k gets extent k and other reduced
// axes get 1, so [2, 3, 4] over {0, 2} with k = 2 becomes [1, 3, 2].
TEST(TopK, ConfigsShapeTheOutput) {
  using native::test::descriptor;
  const Tensor fin = descriptor({4, 6}, ET::f16);
  Tensor values;
  ASSERT_TRUE(ReduceMaxKConfig(values, fin, {-1}, true, 0, 3).succeeded);
  EXPECT_EQ(values.getShape().vec(), (std::vector<long>{4, 3}));
  EXPECT_EQ(values.type, ET::f16);
  Tensor positions;
  ASSERT_TRUE(ReduceArgMaxKConfig(positions, fin, {0}, true, 0, 2).succeeded);
  EXPECT_EQ(positions.getShape().vec(), (std::vector<long>{2, 6}));
  EXPECT_EQ(positions.type, ET::si16);
  Tensor block;
  ASSERT_TRUE(ReduceMaxKConfig(block, descriptor({2, 3, 4}, ET::f16), {0, 2}, true, 0, 2).succeeded);
  EXPECT_EQ(block.getShape().vec(), (std::vector<long>{1, 3, 2}));
  struct Case {
    bool argMax;
    std::vector<long> axes;
    bool keepDim;
    std::string message;
  };
  // The Configs do not answer quite like the kernels. ReduceArgMaxKConfig refuses two reduce axes,
  // though the kernel accepts them, and keepDim = false is reported as an axis outside fout. Three
  // axes get a message without the Config's name in front, and this check comes before the one for
  // a single axis.
  const std::vector<Case> cases = {
      {true, {0, 1}, true, "ReduceArgMaxK config error: ReduceArg op can have only one reduced axis"},
      {false, {0, 1, -1}, true, "should have 1 dim before transformed and 2 after"},
      {true, {0, 1, -1}, true, "should have 1 dim before transformed and 2 after"},
      {false, {2}, true, "ReduceMaxK config error: invalid reduce axis 2, finRank 2"},
      {false, {}, true, "ReduceMaxK config error: reduce axes should not be empty"},
      {true, {1}, false, "ReduceArgMaxK config error: reduce axis 1 lies outside fout of rank 1"},
  };
  for (const Case &c : cases) {
    // A new fout for each case, so the invalid type checked below cannot be left over from another
    // one.
    Tensor fout;
    const LogicalResult result = c.argMax ? ReduceArgMaxKConfig(fout, fin, c.axes, c.keepDim, 0, 2)
                                          : ReduceMaxKConfig(fout, fin, c.axes, c.keepDim, 0, 2);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fout.type, ET::invalid) << c.message;
  }
  // The kernels' refusals, made on the output sized: f16 rows alone, a k
  // within the block, and the block's largest axis listed last.
  Tensor fout;
  EXPECT_EQ(ReduceMaxKConfig(fout, descriptor({4, 6}, ET::f32), {-1}, true, 0, 3).message,
            "ReduceMaxK config error: only support f16 input");
  EXPECT_EQ(ReduceArgMaxKConfig(fout, fin, {-1}, true, 0, 7).message, "ReduceArgMaxK config error: k 7 should be within 0 .. 6");
  EXPECT_EQ(ReduceMaxKConfig(fout, descriptor({4, 0}, ET::f16), {-1}, true, 0, 1).message,
            "ReduceMaxK config error: k 1 should be within 0 .. 0");
  EXPECT_EQ(ReduceMaxKConfig(fout, descriptor({2, 3, 4}, ET::f16), {2, 0}, true, 0, 2).message,
            "ReduceMaxK config error: with k above 1 the largest reduce axis 2 should be listed last");
  // One fout went through the four refusals above, and none of them gave it a type.
  EXPECT_EQ(fout.type, ET::invalid);
  // A negative extent on a kept axis is copied to the output unchanged. k = 6 equals the row
  // length, the largest k that is accepted.
  ASSERT_TRUE(ReduceMaxKConfig(fout, descriptor({-4, 6}, ET::f16), {-1}, true, 0, 6).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{-4, 6}));
}

// With NaNs the order is no strict weak order: the guarded steps stay inside
// the row, every output is an element of its row at its written position,
// and the traced run agrees.
TEST(TopK, RowsWithNaNsStayConsistent) {
  const long n = 300;
  std::vector<std::uint32_t> row;
  for (long i = 0; i < n; ++i)
    row.push_back(i % 3 == 0 ? 0x7E00u : half(static_cast<float>((i * 37) % 101) - 50.0f).bits);
  const Tensor fin = fromBits(ET::f16, {n}, row);
  for (std::int64_t k : {1L, 7L, 16L, 17L, 150L, n}) {
    Tensor values = poisoned(ET::f16, {k});
    Tensor positions = poisoned(ET::si16, {k});
    ASSERT_TRUE(topK(false, values, fin, {0}, k).succeeded) << k;
    ASSERT_TRUE(topK(true, positions, fin, {0}, k).succeeded) << k;
    const Bits valueBits = bitsOf(values);
    const std::vector<std::int16_t> at = shortsOf(positions);
    for (std::size_t j = 0; j < at.size(); ++j) {
      ASSERT_GE(at[j], 0) << k;
      // Values and positions come from two separate kernel runs, so this holds only if both put
      // the row in the same order even with NaNs in it. Bits are compared because NaNs would not
      // compare equal as floats.
      EXPECT_EQ(valueBits[j], row[static_cast<std::size_t>(at[j])]) << k << " " << j;
    }
    Tensor traced = poisoned(ET::si16, {k});
    traceLines({0}, [&] { ASSERT_TRUE(topK(true, traced, fin, {0}, k).succeeded); });
    EXPECT_EQ(shortsOf(traced), at) << k;
  }
}

// One f16 row as raw bits with the values and positions expected for its k largest elements.
struct TopKNumpyCase {
  std::int64_t k;
  Bits row;
  Bits values;
  std::vector<std::int16_t> positions;
};

#include "fixtures/order_fixture.inc"

TEST(TopK, RowsMatchNumpysOrder) {
  const std::vector<TopKNumpyCase> cases = {KXTL_M30VPU_TOP_K_CASES};
  for (const TopKNumpyCase &c : cases) {
    // The row is rank 1, so axis 0 is both the first and the last axis and the outputs have shape
    // {k}. Comparing bits also catches a zero with the wrong sign, which a float comparison would
    // let through.
    const Tensor fin = fromBits(ET::f16, {static_cast<long>(c.row.size())}, c.row);
    Tensor values = poisoned(ET::f16, {c.k});
    Tensor positions = poisoned(ET::si16, {c.k});
    ASSERT_TRUE(topK(false, values, fin, {0}, c.k).succeeded);
    ASSERT_TRUE(topK(true, positions, fin, {0}, c.k).succeeded);
    EXPECT_EQ(bitsOf(values), c.values) << c.row.size() << " " << c.k;
    EXPECT_EQ(shortsOf(positions), c.positions) << c.row.size() << " " << c.k;
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
