// SoftmaxHead and LayernormHead over the emulated threads: the worked rows
// bit for bit with their trace lines, the thread layouts (unrolled and tail
// rows, blocks, padding), the axis moves, traced against untraced, the
// messages in check order and a run by name.
#include <gtest/gtest.h>

#include "common/tests/descriptor.h"
#include "host_run.h"
#include "kxtl/m30vpu/normalization.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Bits = std::vector<std::uint32_t>;
using Lines = std::vector<std::string>;

// The fields follow the order of the kernels' trailing arguments, and all are long, so swapping
// two of them would still compile and silently change every braced table row. A short list such as
// {4} sets reduceNum and leaves one thread, one lane and padMode 0; reaching padMode means
// spelling out all four.
struct Layout {
  long reduceNum;
  long threadNum = 1;
  long laneNum = 1;
  long padMode = 0;
};

// Hands back the kernel's result unchecked, so the worked rows can assert success while the
// refusal cases compare the message.
LogicalResult softmaxHead(Tensor &fout, Tensor &fsum, const Tensor &fin, const std::vector<long> &dims,
                          const Layout &l) {
  return SoftmaxHead(fout, fsum, fin, dims, l.reduceNum, l.threadNum, l.laneNum, l.padMode);
}

// eps is a parameter of its own because the kernel takes it between dims and reduceNum, ahead of
// the values that Layout carries.
LogicalResult layernormHead(Tensor &fmean, Tensor &frstd, const Tensor &fin, const std::vector<long> &dims, float eps,
                            const Layout &l) {
  return LayernormHead(fmean, frstd, fin, dims, eps, l.reduceNum, l.threadNum, l.laneNum, l.padMode);
}

// The outputs the Configs describe, poisoned.
struct HeadOutputs {
  // fout (the exponentials) for softmax, fmean for layernorm.
  Tensor first;
  // fsum for softmax, which holds the reciprocal of the sum and not the sum itself; frstd for
  // layernorm.
  Tensor second;
};
// The Config runs on empty tensors to get the types and shapes, then new tensors of that type and
// shape are handed out. The Config's own layout is reduceNum 0 with one thread and one lane, valid
// for any row length, so a test may run the kernel afterwards with a different layout.
HeadOutputs softmaxOutputs(const Tensor &fin, const std::vector<long> &dims) {
  Tensor fout, fsum;
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and cannot
  // stand in a function that returns one.
  EXPECT_TRUE(SoftmaxHeadConfig(fout, fsum, fin, dims, 0, 1, 1, 0).succeeded);
  return {poisoned(fout.type, fout.getShape().vec()), poisoned(fsum.type, fsum.getShape().vec())};
}
// Same scheme as softmaxOutputs. The two zeros after dims are eps and reduceNum; the tests pass
// their real eps to the kernel later, as it has no bearing on the shapes.
HeadOutputs layernormOutputs(const Tensor &fin, const std::vector<long> &dims) {
  Tensor fmean, frstd;
  EXPECT_TRUE(LayernormHeadConfig(fmean, frstd, fin, dims, 0, 0, 1, 1, 0).succeeded);
  return {poisoned(fmean.type, fmean.getShape().vec()), poisoned(frstd.type, frstd.getShape().vec())};
}

Tensor zeros(std::vector<long> shape) {
  // A shape whose element count cannot be computed falls back to no elements; {0} also gives none,
  // which is the empty row of the worked cases.
  const auto count = static_cast<std::size_t>(checkedElementCount(shape).value_or(0));
  return fromBits(ET::f16, shape, Bits(count, 0));
}

// Rows of zeros: every exponential is 1 and each fill element adds 1 that
// the pad correction takes off again.
TEST(SoftmaxHead, WorkedRows) {
  // fsum is the expected f16 bit pattern of the reciprocal, for example 0x3555 for 1/3 and 0x7C00
  // for infinity.
  struct Case {
    long length;
    Layout layout;
    std::uint32_t fsum;
  };
  const std::vector<Case> cases = {
      {3, {3}, 0x3555},            // 4 summed, 1 taken off: 1/3
      {3, {0}, 0x7C00},            // everything taken off: 1/+0
      {20, {20}, 0x2A66},          // one unrolled group and two tail rows: 1/20
      {16, {16, 2, 1, 0}, 0x2C00}, // two blocks sharing the tail: 1/16
      {0, {0}, 0x7C00},            // an empty row sums to +0
      {5, {5, 1, 1, 1}, 0x3266},   // padded to 8: 1/5
  };
  for (const Case &c : cases) {
    const Tensor fin = zeros({c.length});
    HeadOutputs out = softmaxOutputs(fin, {0});
    ASSERT_TRUE(softmaxHead(out.first, out.second, fin, {0}, c.layout).succeeded) << c.length;
    // Each exponential of a zero is exactly 1 (0x3C00), whatever reduceNum is: the count changes
    // the sum, not fout. For length 0 both sides are empty.
    EXPECT_EQ(bitsOf(out.first), Bits(static_cast<std::size_t>(c.length), 0x3C00)) << c.length;
    // The failure text carries reduceNum as well as the length, since two cases share length 3.
    EXPECT_EQ(bitsOf(out.second), Bits{c.fsum}) << c.length << " " << c.layout.reduceNum;
  }
  // No maximum is taken off: exp(12) overflows, the sum too, its
  // reciprocal is +0.
  const Tensor big = fromValues(ET::f16, {2}, {12, 0});
  // exp(12) is about 162755, above the largest finite f16 value of 65504, so it is stored as
  // infinity. Infinity plus 1 stays infinity, and its reciprocal is +0.
  HeadOutputs out = softmaxOutputs(big, {0});
  ASSERT_TRUE(softmaxHead(out.first, out.second, big, {0}, {2}).succeeded);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma; the
  // one-element list below needs none.
  EXPECT_EQ(bitsOf(out.first), (Bits{0x7C00, 0x3C00}));
  EXPECT_EQ(bitsOf(out.second), Bits{0x0000});
}

TEST(SoftmaxHead, TraceLinesOfTheWorkedRows) {
  // Three elements are filled up to four and taken two per step, hence 2 outer loops. The trace
  // shows the lower element of each pair going to acc0L; acc0H gathers the upper ones, so both
  // reach 2. The total 4 less the one fill element gives the 3 of the last line.
  const Tensor three = zeros({3});
  HeadOutputs out = softmaxOutputs(three, {0});
  // The assertion sits in a lambda returning void, so a failure leaves the lambda and not the
  // test; the comparison of the lines still runs.
  EXPECT_EQ(traceLines({0}, [&] { ASSERT_TRUE(softmaxHead(out.first, out.second, three, {0}, {3}).succeeded); }),
            (Lines{"info|Compute for fout[] with 2 outer reduce loop num",
                   "info|[0, 0] Compute for fout[], 2 elements as tail",
                   "info|[0, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputExpLowerFp16 * 1 = "
                   "0 + 1[0,0,0] * 1",
                   "info|[0, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputExpLowerFp16 * 1 = "
                   "1 + 1[1,0,0] * 1",
                   "info|Compute for fout[], end of intra-thread reduce, acc0L + acc0H = 2 + 2 = 4",
                   "info|Compute for fout[], end of intra-thread reduce, (acc0L + acc0H) + acc1L = 4 + 0 = 4",
                   "info|Compute for fout[], end of intra-thread reduce, ((acc0L + acc0H) + acc1L) + acc1H = 4 + 0 = 4",
                   "info|Compute for fout[], sum of all exp: 3"}));
  EXPECT_EQ(bitsOf(out.second), Bits{0x3555});

  // Twenty: eight unrolled steps alternate the digits, two tail steps use
  // digit 0.
  const Tensor twenty = zeros({20});
  // Fresh poisoned outputs replace those of the previous run, which had another shape.
  out = softmaxOutputs(twenty, {0});
  const Lines lines =
      traceLines({0}, [&] { ASSERT_TRUE(softmaxHead(out.first, out.second, twenty, {0}, {20}).succeeded); });
  // One header, eight unrolled steps, the tail heading, two tail steps, three lines joining the
  // accumulators and the final sum make 16. The indices below count on this sequence, so the size
  // must hold before they are used.
  ASSERT_EQ(lines.size(), 16u);
  const std::string unrolled = "info|[0, 0] Compute for fout[], unrolled loop of intra-thread reduce, ";
  EXPECT_EQ(lines[1], unrolled + "acc0L + inputExpLowerFp16 * 1 = 0 + 1[0,0,0] * 1");
  EXPECT_EQ(lines[2], unrolled + "acc1L + inputExpLowerFp16 * 1 = 0 + 1[1,0,0] * 1");
  EXPECT_EQ(lines[8], unrolled + "acc1L + inputExpLowerFp16 * 1 = 3 + 1[7,0,0] * 1");
  EXPECT_EQ(lines[9], "info|[0, 0] Compute for fout[], 2 elements as tail");
  EXPECT_EQ(lines[11], "info|[0, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputExpLowerFp16 * "
                       "1 = 5 + 1[9,0,0] * 1");
  // The digit 0 pair holds 6 + 6 = 12 and the digit 1 pair 4 + 4 = 8. They are joined one at a
  // time: 12 + 4 = 16, then 16 + 4 = 20. No fill element is involved, as 20 is already even.
  EXPECT_EQ(lines[12], "info|Compute for fout[], end of intra-thread reduce, acc0L + acc0H = 6 + 6 = 12");
  EXPECT_EQ(lines[14], "info|Compute for fout[], end of intra-thread reduce, ((acc0L + acc0H) + acc1L) + acc1H = 16 + "
                       "4 = 20");

  // Two blocks: thread 1 is block 1; one halving step.
  const Tensor sixteen = zeros({16});
  out = softmaxOutputs(sixteen, {0});
  const Lines blocks = traceLines({0}, [&] {
    ASSERT_TRUE(softmaxHead(out.first, out.second, sixteen, {0}, {16, 2, 1, 0}).succeeded);
  });
  // Each thread writes a tail heading, four steps and three joining lines, eight in all. Thread 1
  // therefore starts at index 1 + 8 = 9, and the halving line follows both threads at 1 + 16 = 17.
  ASSERT_EQ(blocks.size(), 1u + 2 * (1 + 4 + 3) + 1 + 1);
  // The 8 counts the tail rows of both threads together: 16 elements make 8 rows of two, and each
  // thread runs 4 of them.
  EXPECT_EQ(blocks[9], "info|[1, 0] Compute for fout[], 8 elements as tail");
  // Thread 1 begins at row 1, not at row 4: the rows are dealt to the two blocks in turn.
  EXPECT_EQ(blocks[10], "info|[1, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputExpLowerFp16 * "
                        "1 = 0 + 1[1,0,0] * 1");
  EXPECT_EQ(blocks[17], "info|Compute for fout[], inter-thread reduce, sum_x[0] + sum_x[1] = 8 + 8 = 16");
}

// The padded length shows as the outer loop count: five halves on one lane
// fill 6 (padMode 0) or 8 (padMode 1); eight threads on two lanes halve
// three times.
TEST(SoftmaxHead, PaddingAndHalvingSteps) {
  const Tensor five = zeros({5});
  // rows is the padded length over two: 6 / 2 = 3 for padMode 0 and 8 / 2 = 4 for padMode 1.
  // padMode 7 is accepted and pads as 0 does.
  for (const auto &[padMode, rows] : {std::pair<long, long>{0, 3}, {1, 4}, {7, 3}}) {
    HeadOutputs out = softmaxOutputs(five, {0});
    const Lines lines = traceLines({0}, [&] {
      ASSERT_TRUE(softmaxHead(out.first, out.second, five, {0}, {5, 1, 1, padMode}).succeeded);
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "info|Compute for fout[] with " + std::to_string(rows) + " outer reduce loop num");
  }
  // 64 ones over eight threads leave 8 in each, so every halving line below can be worked out by
  // hand.
  const Tensor row = zeros({64});
  HeadOutputs out = softmaxOutputs(row, {0});
  const Lines lines = traceLines({0}, [&] {
    ASSERT_TRUE(softmaxHead(out.first, out.second, row, {0}, {64, 8, 2, 0}).succeeded);
  });
  std::vector<std::string> halving;
  // Matching "inter-thread" leaves out the "intra-thread" lines. The prefix is cut at "sum_x", and
  // substr would throw if a matching line lacked that text.
  for (const std::string &line : lines)
    if (line.find("inter-thread") != std::string::npos)
      halving.push_back(line.substr(line.find("sum_x")));
  // The partner's distance halves each step, 4, then 2, then 1, giving 4 + 2 + 1 = 7 lines. The
  // lower thread of each pair keeps the result, so the total ends in sum_x[0].
  EXPECT_EQ(halving, (Lines{"sum_x[0] + sum_x[4] = 8 + 8 = 16", "sum_x[1] + sum_x[5] = 8 + 8 = 16",
                            "sum_x[2] + sum_x[6] = 8 + 8 = 16", "sum_x[3] + sum_x[7] = 8 + 8 = 16",
                            "sum_x[0] + sum_x[2] = 16 + 16 = 32", "sum_x[1] + sum_x[3] = 16 + 16 = 32",
                            "sum_x[0] + sum_x[1] = 32 + 32 = 64"}));
  EXPECT_EQ(bitsOf(out.second), Bits{0x2400}); // 1/64
}

// Columns of [4, 6] over axis 0, dims [-1] as the last axis, and [0, 2]
// against [2, 0]: the rows are the moved axes', results in the caller's
// layout, trace coordinates those of the moved rows.
TEST(SoftmaxHead, AxisMovesAndTracedAgreesWithUntraced) {
  std::vector<float> values(24, 0.0f);
  // With six columns, index 2 is row 0 and index 8 is row 1, both in column 2.
  values[2] = values[8] = 12; // column 2 overflows
  const Tensor fin = fromValues(ET::f16, {4, 6}, values);
  HeadOutputs columns = softmaxOutputs(fin, {0});
  EXPECT_EQ(columns.second.getShape().vec(), (std::vector<long>{1, 6}));
  ASSERT_TRUE(softmaxHead(columns.first, columns.second, fin, {0}, {4}).succeeded);
  // A column of four ones gives 1/4 (0x3400). The overflow stays within column 2, whose reciprocal
  // is +0; a wrong axis move would place that zero elsewhere or spread it.
  EXPECT_EQ(bitsOf(columns.second), (Bits{0x3400, 0x3400, 0x0000, 0x3400, 0x3400, 0x3400}));
  Bits exps(24, 0x3C00);
  exps[2] = exps[8] = 0x7C00;
  EXPECT_EQ(bitsOf(columns.first), exps);

  // The copy lays the six columns out as contiguous rows, so the same numbers are reduced over the
  // last axis and must give the same bits.
  const Tensor transposed = makeContiguousCopy(fin.permute(std::vector<long>{1, 0}));
  HeadOutputs last = softmaxOutputs(transposed, {-1});
  ASSERT_TRUE(softmaxHead(last.first, last.second, transposed, {-1}, {4}).succeeded);
  EXPECT_EQ(bitsOf(last.second), bitsOf(columns.second));
  // Viewed as [4, 6] again, the exponentials must match in logical order. In the [6, 4] storage
  // the two infinities sit at 8 and 9, not at 2 and 8.
  EXPECT_EQ(bitsOf(last.first.permute(std::vector<long>{1, 0})), exps);

  std::vector<float> ramp;
  // Multiples of 0.125 from -0.25 to 0.5, exact in f16 and small enough that no exponential
  // overflows.
  for (int i = 0; i < 24; ++i)
    ramp.push_back(0.125f * static_cast<float>(i % 7) - 0.25f);
  const Tensor cube = fromValues(ET::f16, {2, 3, 4}, ramp);
  for (const std::vector<long> &dims : {std::vector<long>{0, 2}, std::vector<long>{2, 0}}) {
    HeadOutputs plain = softmaxOutputs(cube, dims);
    EXPECT_EQ(plain.second.getShape().vec(), (std::vector<long>{1, 3, 1}));
    ASSERT_TRUE(softmaxHead(plain.first, plain.second, cube, dims, {8, 2, 1, 0}).succeeded);
    HeadOutputs traced = softmaxOutputs(cube, dims);
    // The traced position is in the moved layout, three rows of eight: row 1 appears as fout[1],
    // and 8 / 2 gives the 4 outer loops. Bit equality below shows that tracing leaves the results
    // alone.
    const Lines lines = traceLines({1, 0}, [&] {
      ASSERT_TRUE(softmaxHead(traced.first, traced.second, cube, dims, {8, 2, 1, 0}).succeeded);
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "info|Compute for fout[1] with 4 outer reduce loop num");
    EXPECT_EQ(bitsOf(traced.first), bitsOf(plain.first));
    EXPECT_EQ(bitsOf(traced.second), bitsOf(plain.second));
  }
}

TEST(SoftmaxHead, MessagesInCheckOrderWriteNothing) {
  const Tensor fin = zeros({4});
  const Tensor f32 = allocateContiguousTensor(std::vector<long>{4}, ET::f32);
  // A tensor with a valid shape and type but no storage, so it passes the shape and type checks
  // and reaches the one for data.
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 4;
  bare.type = ET::f16;
  struct Case {
    Tensor fout;
    Tensor fsum;
    Tensor fin;
    std::vector<long> dims;
    Layout layout;
    std::string message;
  };
  const Tensor four = poisoned(ET::f16, {4});
  const Tensor one = poisoned(ET::f16, {1});
  // A row has to satisfy the checks before the one it names. The f32 row makes all three tensors
  // f32, or it would stop at "type mismatch", and the fsum of shape [2] keeps rank 1 to get past
  // the rank check. In {0, -2} both entries mean axis 0 of a rank 2 tensor, and the message quotes
  // the number as the caller wrote it.
  const std::vector<Case> cases = {
      {poisoned(ET::f16, {3}), one, fin, {0}, {4}, "shape mismatch"},
      {four, poisoned(ET::f32, {1}), fin, {0}, {4}, "type mismatch"},
      {four, poisoned(ET::f16, {1, 1}), fin, {0}, {4}, "fout and lhs should have same rank."},
      {four, one, fin, {}, {4}, "dims should name at least one axis"},
      {four, one, fin, {1}, {4}, "invalid dim 1, finRank 1"},
      {poisoned(ET::f16, {2, 2}), poisoned(ET::f16, {1, 1}), zeros({2, 2}), {0, -2}, {2}, "repeated dim -2"},
      {poisoned(ET::f32, {4}), poisoned(ET::f32, {1}), f32, {0}, {4}, "unknown element type: f32"},
      {four, poisoned(ET::f16, {2}), fin, {0}, {4}, "fsum shape [2] should be [1]"},
      {four, one, bare, {0}, {4}, "fin has no data"},
      {four, one, fin, {0}, {4, 1, 0, 0}, "laneNum 0 should be within 1 .. 1048576"},
      {four,
       one,
       fin,
       {0},
       {4, 3, 1, 0},
       "threadNum 3 should be a power of two, a multiple of laneNum 1 and at most "
       "1048576"},
      {four,
       one,
       fin,
       {0},
       {4, 2, 4, 0},
       "threadNum 2 should be a power of two, a multiple of laneNum 4 and at most "
       "1048576"},
      {four, one, fin, {0}, {5}, "reduceNum 5 should be within 0 .. 4"},
      {four, one, fin, {0}, {-1}, "reduceNum -1 should be within 0 .. 4"},
  };
  for (const Case &c : cases) {
    // Each case works on fresh copies, as the table is const and the same four and one serve many
    // rows. Byte snapshots taken before the call then show whether a refused call touched either
    // output.
    Tensor fout = makeContiguousCopy(c.fout);
    Tensor fsum = makeContiguousCopy(c.fsum);
    const std::vector<unsigned char> before = storageBytes(fout);
    const std::vector<unsigned char> sumBefore = storageBytes(fsum);
    EXPECT_EQ(softmaxHead(fout, fsum, c.fin, c.dims, c.layout).message, c.message);
    EXPECT_EQ(storageBytes(fout), before) << c.message;
    EXPECT_EQ(storageBytes(fsum), sumBefore) << c.message;
  }
}

// 1, 2, 3, 4: sums 10 and 30, mean 2.5, variance 1.25; with eps 0.25 the
// variance plus eps is 1.5. Equal values have variance +0 and an infinite
// reciprocal square root.
TEST(LayernormHead, WorkedRows) {
  struct Case {
    std::vector<float> values;
    float eps;
    Layout layout;
    std::uint32_t mean;
    std::uint32_t rstd;
  };
  // The first row follows 30 / 4 - 2.5 * 2.5 = 1.25, and 1 / sqrt(1.25) is about 0.8944, or
  // 0x3B28. The last row repeats it on four threads and two lanes with padMode 1, so neither the
  // split nor the fill may change the mean or the variance.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 0, {4}, 0x4100, 0x3B28},
      {{1, 2, 3, 4}, 0.25f, {4}, 0x4100, 0x3A88},
      {{1.5f, 1.5f, 1.5f, 1.5f}, 0, {4}, 0x3E00, 0x7C00},
      {{1, 2, 3, 4}, 0, {2}, 0x3E00, 0x4000}, // 1 and 2 only: mean 1.5, variance 0.25
      {{1, 2, 3, 4}, 0, {4, 4, 2, 1}, 0x4100, 0x3B28},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromValues(ET::f16, {4}, c.values);
    HeadOutputs out = layernormOutputs(fin, {0});
    ASSERT_TRUE(layernormHead(out.first, out.second, fin, {0}, c.eps, c.layout).succeeded);
    EXPECT_EQ(bitsOf(out.first), Bits{c.mean}) << c.values[0] << " " << c.eps;
    EXPECT_EQ(bitsOf(out.second), Bits{c.rstd}) << c.values[0] << " " << c.eps;
  }
}

TEST(LayernormHead, TraceLines) {
  const Tensor fin = fromValues(ET::f16, {4}, {1, 2, 3, 4});
  HeadOutputs out = layernormOutputs(fin, {0});
  // The lower elements 1 and 3 give acc0L 4, the upper ones 2 and 4 give acc0H 6. Unlike softmax
  // there is one joining line per thread, and the trace ends with two statistics lines, the second
  // adding multiFactor, here 1 / 4.
  EXPECT_EQ(traceLines({0}, [&] { ASSERT_TRUE(layernormHead(out.first, out.second, fin, {0}, 0, {4}).succeeded); }),
            (Lines{"info|Compute for fout[] with 2 outer reduce loop num",
                   "info|[0, 0] Compute for fout[], 2 elements as tail",
                   "info|[0, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputLowerFp16 * 1 = 0 + "
                   "1[0,0,0] * 1",
                   "info|[0, 0] Compute for fout[], tail loop of intra-thread reduce, acc0L + inputLowerFp16 * 1 = 1 + "
                   "3[1,0,0] * 1",
                   "info|Compute for fout[], end of intra-thread reduce, acc0L + acc0H = 4 + 6 = 10",
                   "info|Compute for fout[], mean: 2.5, var: 1.25",
                   "info|Compute for fout[], mean: 2.5, var: 1.25, multiFactor: 0.25, reduceNum: 4"}));
  EXPECT_EQ(bitsOf(out.first), Bits{0x4100});
  EXPECT_EQ(bitsOf(out.second), Bits{0x3B28});

  // Two blocks of one lane: thread 0 sums 1+2, 5+6, 9+10, 13+14 (60),
  // thread 1 the rest (76).
  std::vector<float> ramp;
  for (int i = 1; i <= 16; ++i)
    ramp.push_back(static_cast<float>(i));
  const Tensor sixteen = fromValues(ET::f16, {16}, ramp);
  out = layernormOutputs(sixteen, {0});
  const Lines lines = traceLines({0}, [&] {
    ASSERT_TRUE(layernormHead(out.first, out.second, sixteen, {0}, 0, {16, 2, 1, 0}).succeeded);
  });
  // A thread writes a heading, four steps and one joining line, so the halving line is at 1 + 2 *
  // 6 = 13 and the two statistics lines follow.
  ASSERT_EQ(lines.size(), 1u + 2 * (1 + 4 + 1) + 1 + 2);
  EXPECT_EQ(lines[13], "info|Compute for fout[], inter-thread reduce, sum_x[0] + sum_x[1] = 60 + 76 = 136");
  // 136 / 16 = 8.5; the squares of 1 to 16 sum to 1496, and 1496 / 16 - 72.25 = 21.25.
  EXPECT_EQ(lines[14], "info|Compute for fout[], mean: 8.5, var: 21.25");
  EXPECT_EQ(bitsOf(out.first), Bits{0x4840});
}

// fin [2, 3, 4] over [0, 2]: three rows of eight, shaped [1, 3, 1]; the
// order of the listed axes orders the row; traced agrees with untraced.
TEST(LayernormHead, AxisMovesAndTracedAgreesWithUntraced) {
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>((i * 5) % 11) - 4.0f);
  const Tensor fin = fromValues(ET::f16, {2, 3, 4}, values);
  // In a rank 3 tensor -3 is axis 0, so the second list is {2, 0} with a negative entry.
  for (const std::vector<long> &dims : {std::vector<long>{0, 2}, std::vector<long>{2, -3}}) {
    HeadOutputs plain = layernormOutputs(fin, dims);
    EXPECT_EQ(plain.first.getShape().vec(), (std::vector<long>{1, 3, 1}));
    ASSERT_TRUE(layernormHead(plain.first, plain.second, fin, dims, 0.5f, {8, 2, 1, 1}).succeeded);
    HeadOutputs traced = layernormOutputs(fin, dims);
    // Row 2 is the last of the three kept rows, and the trace names it as fout[2].
    const Lines lines = traceLines({2, 0}, [&] {
      ASSERT_TRUE(layernormHead(traced.first, traced.second, fin, dims, 0.5f, {8, 2, 1, 1}).succeeded);
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "info|Compute for fout[2] with 4 outer reduce loop num");
    EXPECT_EQ(bitsOf(traced.first), bitsOf(plain.first));
    EXPECT_EQ(bitsOf(traced.second), bitsOf(plain.second));
  }
  // The means of the three rows do not depend on the order: the sums of
  // eight integers are exact.
  HeadOutputs a = layernormOutputs(fin, {0, 2});
  HeadOutputs b = layernormOutputs(fin, {2, 0});
  ASSERT_TRUE(layernormHead(a.first, a.second, fin, {0, 2}, 0, {8}).succeeded);
  ASSERT_TRUE(layernormHead(b.first, b.second, fin, {2, 0}, 0, {8}).succeeded);
  EXPECT_EQ(bitsOf(a.first), bitsOf(b.first));
}

TEST(LayernormHead, MessagesInCheckOrderWriteNothing) {
  const Tensor fin = fromValues(ET::f16, {4}, {1, 2, 3, 4});
  const Tensor f32 = allocateContiguousTensor(std::vector<long>{4}, ET::f32);
  struct Case {
    Tensor fmean;
    Tensor frstd;
    Tensor fin;
    std::vector<long> dims;
    Layout layout;
    std::string message;
  };
  const Tensor one = poisoned(ET::f16, {1});
  // The outputs are compared with each other first, so the wrong fmean shape [2] has to be given
  // to both to reach its own message. An f32 fmean is a type mismatch with fin, while an f32 frstd
  // alone is reported as an unknown element type. With laneNum 2000000 the single thread is no
  // multiple of it either, yet the lane message comes first.
  const std::vector<Case> cases = {
      {one, poisoned(ET::f16, {2}), fin, {0}, {4}, "shape mismatch"},
      {poisoned(ET::f32, {1}), poisoned(ET::f32, {1}), fin, {0}, {4}, "type mismatch"},
      {poisoned(ET::f16, {1, 1}), poisoned(ET::f16, {1, 1}), fin, {0}, {4}, "output and input should have same rank."},
      {one, one, fin, {}, {4}, "dims should name at least one axis"},
      {one, one, fin, {-2}, {4}, "invalid dim -2, finRank 1"},
      {poisoned(ET::f32, {1}), poisoned(ET::f32, {1}), f32, {0}, {4}, "unknown element type: f32"},
      {one, poisoned(ET::f32, {1}), fin, {0}, {4}, "unknown element type: f32"},
      {poisoned(ET::f16, {2}), poisoned(ET::f16, {2}), fin, {0}, {4}, "fmean shape [2] should be [1]"},
      {one,
       one,
       fin,
       {0},
       {4, 0, 1, 0},
       "threadNum 0 should be a power of two, a multiple of laneNum 1 and at most "
       "1048576"},
      {one, one, fin, {0}, {4, 1, 2000000, 0}, "laneNum 2000000 should be within 1 .. 1048576"},
      {one, one, fin, {0}, {9}, "reduceNum 9 should be within 0 .. 4"},
  };
  for (const Case &c : cases) {
    Tensor fmean = makeContiguousCopy(c.fmean);
    Tensor frstd = makeContiguousCopy(c.frstd);
    const std::vector<unsigned char> before = storageBytes(fmean);
    const std::vector<unsigned char> rstdBefore = storageBytes(frstd);
    EXPECT_EQ(layernormHead(fmean, frstd, c.fin, c.dims, 0, c.layout).message, c.message);
    EXPECT_EQ(storageBytes(fmean), before) << c.message;
    EXPECT_EQ(storageBytes(frstd), rstdBefore) << c.message;
  }
  // The Config words a bad axis differently from the kernel: "invalid reduce axis" behind its own
  // prefix, where the kernel says "invalid dim".
  Tensor fmean, frstd;
  EXPECT_EQ(LayernormHeadConfig(fmean, frstd, fin, {1}, 0, 0, 1, 1, 0).message,
            "M30 Vpu LayernormHead op config error when infering mean: invalid reduce axis 1, finRank 1");
}

// The Configs refuse, on the outputs they size, what the kernels refuse:
// a type other than f16, no dims, thread layouts that leave threads or
// lanes out, a reduceNum past the row (an empty row included).
TEST(Heads, ConfigsRefuseWhatTheKernelsRefuse) {
  using native::test::descriptor;
  struct Case {
    const char *label;
    Tensor fin;
    std::vector<long> dims;
    Layout layout;
    // The expected texts stand without the Config's prefix; an empty string means the Config must
    // succeed with an empty message.
    std::string softmax;
    std::string layernorm;
  };
  const Tensor fin = descriptor({2, 4}, ET::f16);
  // An extent of -2 on the kept axis does not get in the way, because reduceNum is checked against
  // axis 1, whose length 4 is known. For the empty row the permitted range shrinks to 0 .. 0, so
  // reduceNum 1 is refused.
  const std::vector<Case> cases = {
      {"served", fin, {1}, {4, 2, 1, 0}, "", ""},
      {"row not known yet", descriptor({-2, 4}, ET::f16), {1}, {4, 2, 1, 0}, "", ""},
      {"f32", descriptor({2, 4}, ET::f32), {1}, {4, 2, 1, 0}, "unknown element type: f32", "unknown element type: f32"},
      {"no dims", fin, {}, {4, 2, 1, 0}, "dims should name at least one axis", "dims should name at least one axis"},
      {"no lanes", fin, {1}, {4, 2, 0, 0}, "laneNum 0 should be within 1 .. 1048576",
       "laneNum 0 should be within 1 .. 1048576"},
      {"three threads", fin, {1}, {4, 3, 1, 0}, "threadNum 3 should be a power of two, a multiple of laneNum 1 and at most 1048576",
       "threadNum 3 should be a power of two, a multiple of laneNum 1 and at most 1048576"},
      {"reduceNum past the row", fin, {1}, {5, 2, 1, 0}, "reduceNum 5 should be within 0 .. 4",
       "reduceNum 5 should be within 0 .. 4"},
      {"empty row", descriptor({2, 0}, ET::f16), {1}, {1, 2, 1, 0}, "reduceNum 1 should be within 0 .. 0",
       "reduceNum 1 should be within 0 .. 0"},
  };
  for (const Case &c : cases) {
    const Layout &l = c.layout;
    Tensor fout, fsum;
    const LogicalResult softmax = SoftmaxHeadConfig(fout, fsum, c.fin, c.dims, l.reduceNum, l.threadNum, l.laneNum, l.padMode);
    EXPECT_EQ(softmax.message, c.softmax.empty() ? "" : "SoftmaxHead config error: " + c.softmax) << c.label;
    // A refused Config must leave fout unsized at rank 0; an accepted one gives it the rank of
    // fin.
    EXPECT_EQ(fout.rank, c.softmax.empty() ? c.fin.rank : 0) << c.label;
    Tensor fmean, frstd;
    const LogicalResult layernorm =
        LayernormHeadConfig(fmean, frstd, c.fin, c.dims, 0, l.reduceNum, l.threadNum, l.laneNum, l.padMode);
    EXPECT_EQ(layernorm.message, c.layernorm.empty() ? "" : "M30 Vpu LayernormHead op config error: " + c.layernorm)
        << c.label;
  }
}

// The two heads by name: their Configs size both outputs, the kernels fill
// them.
TEST(LayernormHead, HeadsRunByName) {
  using host::HostArray;
  struct Case {
    const char *name;
    // The arguments after fin, in the kernel's order: dims, then eps for layernorm, then
    // reduceNum, threadNum, laneNum and padMode.
    std::vector<host::Value> attributes;
    std::vector<std::uint16_t> first;
    std::vector<std::uint16_t> second;
  };
  const std::vector<long> dims = {1};
  const auto longs = host::array(host::TypeTag::Int64Array, dims);
  std::vector<Case> cases = {
      {"m30vpu::SoftmaxHead",
       {longs, host::int64(3), host::int64(1), host::int64(1), host::int64(0)},
       {0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00},
       {0x3555, 0x3555}},
      {"m30vpu::LayernormHead",
       {longs, host::float32(0.25f), host::int64(3), host::int64(1), host::int64(1), host::int64(0)},
       {0, 0},
       {0x4000, 0x4000}}, // variance 0 plus eps 0.25: 1 / sqrt(0.25)
  };
  // The cases are taken by non-const reference because the input list holds pointers to their
  // attributes.
  for (Case &c : cases) {
    const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), c.name);
    ASSERT_NE(kernel, nullptr) << c.name;
    HostArray fin = HostArray::of<std::uint16_t>(ET::f16, {2, 3}, {0, 0, 0, 0, 0, 0});
    HostArray first, second;
    // The outputs start with an invalid type, rank 0 and no data, but point at the arrays' own
    // shape and strides, which is how the Config's extents reach the arrays.
    host::Value firstValue = host::descriptor(ET::invalid, 0, first.shape, first.strides, nullptr, 0);
    host::Value secondValue = host::descriptor(ET::invalid, 0, second.shape, second.strides, nullptr, 0);
    host::Value finValue = fin.value();
    std::vector<host::Value *> inputs = {&finValue};
    for (host::Value &attribute : c.attributes)
      inputs.push_back(&attribute);
    const host::Result config = host::invokeConfig(*kernel, {&firstValue, &secondValue}, inputs);
    ASSERT_TRUE(config.success) << c.name << ": " << config.message;
    // Type and rank are read back from the descriptor, then storage is allocated and the
    // descriptor replaced by one that refers to it. This has to happen between the Config and the
    // kernel, which would otherwise get outputs without data.
    for (auto [array, value] : {std::pair<HostArray *, host::Value *>{&first, &firstValue}, {&second, &secondValue}}) {
      array->type = static_cast<ET>(value->payload[ude::descriptor::elementType]);
      array->rank = static_cast<std::int64_t>(value->payload[ude::descriptor::rank]);
      array->allocate();
      *value = array->value();
    }
    const host::Result impl = host::invokeImpl(*kernel, {&firstValue, &secondValue}, inputs);
    ASSERT_TRUE(impl.success) << c.name << ": " << impl.message;
    EXPECT_EQ(first.elements<std::uint16_t>(), c.first) << c.name;
    EXPECT_EQ(second.elements<std::uint16_t>(), c.second) << c.name;
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
