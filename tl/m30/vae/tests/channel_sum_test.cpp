// The channel sums (integer, float, binary reduce-accumulate): worked
// examples bit for bit, messages in check order, golden trace lines and
// traced = untraced.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kxtl/m30/vae.h"
#include "output_over_input.h"
#include "vae_test_support.h"

namespace channel_sum_test {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::RoundMode;
using kxtl::Tensor;
using namespace kxtl::m30::intrinsic;
using vaetest::bitsOf;
using vaetest::fromBits;

// Checks three channel sums by running small tensors through the exported functions and comparing
// stored bits, refusal messages and log lines exactly. Tables of cases drive most tests: inputs
// are built from bit patterns, fout starts as a sentinel so that untouched elements can be
// recognised, and narrow results are sign-extended before they are compared. Traced runs go
// through one helper that sets the trace point and captures the log around a single call, and
// their output is compared with an untraced run. Other tests lay fout over an input's bytes and
// expect the result of separate buffers.
std::vector<std::uint32_t> asBits(const std::vector<int> &values) { return {values.begin(), values.end()}; }

// Turns the stored low bits back into a signed number, so that expected values can be written as
// plain integers: 0x80 read as si8 gives -128. A type other than si8 and si16 is taken as 32 bits
// wide.
std::int32_t signExtend(std::uint32_t bits, ElementType type) {
  if (type == ElementType::si8)
    return static_cast<std::int8_t>(bits);
  if (type == ElementType::si16)
    return static_cast<std::int16_t>(bits);
  return static_cast<std::int32_t>(bits);
}

// Runs call once with point as the trace point and returns what it logged. The scope and the
// capture must both exist before call runs, since a kernel takes its trace point during the call,
// and must last until the lines are read. A failed call is reported but the lines are still
// returned.
std::vector<std::string> traceLines(std::vector<long> point, const std::function<LogicalResult()> &call) {
  const vaetest::TracePointScope scope(std::move(point));
  const kxtl::test::DefaultLoggerCapture capture;
  EXPECT_TRUE(call().succeeded);
  return vaetest::linesOf(capture);
}

// One position: the si16 row, an optional psum start, and what is stored.
struct SumCase {
  // Values must fit si16, because fin is built with that type; an empty row gives a fin with zero
  // channels.
  std::vector<int> row;
  // No value means that an empty Tensor is passed as psum, which is different from a psum of 0.
  std::optional<int> start;
  ElementType out;
  RoundMode round;
  bool saturate;
  // Passed on unreduced. The cases with 32 and 33 expect the results of shifts by 0 and 1.
  unsigned shift;
  // The stored element after sign extension from the output type's width.
  std::int32_t expected;
};

// ROUND takes halves upward: 5 >> 1 is 2.5 and gives 3, -5 >> 1 is -2.5 and gives -2. CEIL and
// FLOOR give -2 and -3 for that same -5. EVEN and NINF leave the sum unshifted, so 6 stays 6. The
// accumulator wraps at 32 bits even with saturate set: 2147483647 + 1 becomes the lowest si32.
// saturate acts on the narrowing alone: 300 to si8 is cut to 44 without it and clamped to 127 with
// it; 40000 to si16 gives -25536 or 32767.
const SumCase sumCases[] = {
    {{5}, {}, ElementType::si32, RoundMode::ROUND, false, 1, 3},
    {{-5}, {}, ElementType::si32, RoundMode::ROUND, false, 1, -2},
    {{-4}, {}, ElementType::si32, RoundMode::ROUND, false, 1, -2},
    {{5}, {}, ElementType::si32, RoundMode::ROUND, false, 0, 5},
    {{-5}, {}, ElementType::si32, RoundMode::CEIL, false, 1, -2},
    {{5}, {}, ElementType::si32, RoundMode::CEIL, false, 1, 3},
    {{4}, {}, ElementType::si32, RoundMode::CEIL, false, 1, 2},
    {{}, 2147483647, ElementType::si32, RoundMode::CEIL, false, 31, 1},
    {{-1}, {}, ElementType::si32, RoundMode::CEIL, false, 31, 0},
    {{-5}, {}, ElementType::si32, RoundMode::FLOOR, false, 1, -3},
    {{6}, {}, ElementType::si32, RoundMode::FLOOR, false, 33, 3},
    {{6}, {}, ElementType::si32, RoundMode::FLOOR, false, 32, 6},
    {{6}, {}, ElementType::si32, RoundMode::EVEN, false, 1, 6},
    {{6}, {}, ElementType::si32, RoundMode::NINF, false, 1, 6},
    {{1}, 2147483647, ElementType::si32, RoundMode::FLOOR, true, 0, -2147483647 - 1},
    {{300}, {}, ElementType::si8, RoundMode::FLOOR, false, 0, 44},
    {{-129}, {}, ElementType::si8, RoundMode::FLOOR, false, 0, 127},
    {{300}, {}, ElementType::si8, RoundMode::FLOOR, true, 0, 127},
    {{-129}, {}, ElementType::si8, RoundMode::FLOOR, true, 0, -128},
    {{20000, 20000}, {}, ElementType::si16, RoundMode::FLOOR, false, 0, -25536},
    {{20000, 20000}, {}, ElementType::si16, RoundMode::FLOOR, true, 0, 32767},
    {{}, {}, ElementType::si8, RoundMode::FLOOR, true, 0, 0},
    {{}, -7, ElementType::si8, RoundMode::ROUND, true, 1, -3},
};

TEST(VaeReduceSum, WorkedExamples) {
  for (const SumCase &c : sumCases) {
    // Zero for an empty row, where the result comes from the start value alone, or is 0 without
    // one.
    const long channels = static_cast<long>(c.row.size());
    std::vector<std::uint32_t> row;
    for (int v : c.row)
      row.push_back(static_cast<std::uint32_t>(v));
    Tensor fin = fromBits({1, channels}, ElementType::si16, row);
    // psum has one si32 element for the single position; its negative values travel as their
    // 32-bit pattern.
    Tensor psum = c.start ? fromBits({1, 1}, ElementType::si32, {static_cast<std::uint32_t>(*c.start)}) : Tensor();
    // Index 1 of fout's last dimension is never written.
    Tensor fout = vaetest::sentinel({1, 2}, c.out);
    ASSERT_TRUE(VaeReduceSum(fout, psum, fin, c.round, c.saturate, c.shift).succeeded);
    const auto bits = bitsOf(fout);
    // The row length and rounding mode are printed because the cases have no names to find a
    // failure by.
    EXPECT_EQ(signExtend(bits[0], c.out), c.expected) << c.row.size() << " " << static_cast<int>(c.round);
    // The expected pattern is taken from a fresh sentinel of the same type, as its bits depend on
    // the element width.
    EXPECT_EQ(bits[1], bitsOf(vaetest::sentinel({1}, c.out))[0]);
  }
}

TEST(VaeReduceSum, GoldenLines) {
  // Position [0,2] j 1 of a rank-4 si8 input with C = 2.
  std::vector<std::uint32_t> fin(1 * 3 * 2 * 2, 1);
  // The flat index of [0,2,1,0] in shape {1,3,2,2}: ((0 * 3 + 2) * 2 + 1) * 2 is 10, and 11 is its
  // second channel. Every other element is 1, so a trace of the wrong position would show
  // different numbers.
  fin[((0 * 3 + 2) * 2 + 1) * 2] = 5;
  fin[((0 * 3 + 2) * 2 + 1) * 2 + 1] = static_cast<std::uint32_t>(-3);
  Tensor in = fromBits({1, 3, 2, 2}, ElementType::si8, fin);
  Tensor plain = vaetest::sentinel({1, 3, 2, 1}, ElementType::si8);
  Tensor traced = vaetest::sentinel({1, 3, 2, 1}, ElementType::si8);
  ASSERT_TRUE(VaeReduceSum(plain, Tensor(), in, RoundMode::ROUND, true, 1).succeeded);
  // 5 - 3 leaves 2, and a rounded shift by 1 leaves 1. The trace point has the input's rank, with
  // 0 as its last component. The lines follow the order of work: one per channel, then shift,
  // clamp and store.
  EXPECT_EQ(traceLines({0, 2, 1, 0}, [&] { return VaeReduceSum(traced, Tensor(), in, RoundMode::ROUND, true, 1); }),
            (std::vector<std::string>{"psum32 += fin[0,2,1,0] // 0 += 5 -> 5", "psum32 += fin[0,2,1,1] // 5 += -3 -> 2",
                                      "psum32 >>(round)= s2 // 2 >>= 1 -> 1", "psum = clamp8(psum) // 1",
                                      "fout[0,2,1,0] = psum // 1"}));
  // Covers all six positions, not just the traced one, so tracing must not alter any stored value.
  EXPECT_EQ(bitsOf(traced), bitsOf(plain));

  // A rank-1 input is position [0,0]; psum opens the lines; 33 shifts by 1
  // and is shown as passed; si32 logs the clamp at width 32.
  Tensor row = fromBits({2}, ElementType::si8, {4, 3});
  // 10 + 4 + 3 is 17. EVEN applies no shift here, so 17 is also what is stored, although the log
  // still prints a shift line.
  Tensor start = fromBits({1}, ElementType::si32, {10});
  Tensor out = vaetest::sentinel({1}, ElementType::si32);
  EXPECT_EQ(traceLines({0, 0}, [&] { return VaeReduceSum(out, start, row, RoundMode::EVEN, true, 33); }),
            (std::vector<std::string>{"psum32 = psum[0,0] // 10", "psum32 += fin[0,0] // 10 += 4 -> 14",
                                      "psum32 += fin[0,1] // 14 += 3 -> 17", "psum32 >>(unknown)= s2 // 17 >>= 33 -> 17",
                                      "psum = clamp32(psum) // 17", "fout[0,0] = psum // 17"}));
  // The trace point needs two components even though the tensors have rank 1, so {0} matches no
  // position and nothing is logged.
  EXPECT_TRUE(traceLines({0}, [&] { return VaeReduceSum(out, start, row, RoundMode::EVEN, true, 33); }).empty());
}

// A strided fout is written in place at channel 0 of every position only.
TEST(VaeReduceSum, StridedFoutKeepsWhatItDoesNotWrite) {
  // fout shares the storage of buffer, so the writes made through the altered view can be read
  // back from all eight elements.
  Tensor buffer = vaetest::sentinel({2, 4}, ElementType::si16);
  Tensor fout = buffer;
  fout.shape[1] = 2;
  // Strides count bytes: 4 bytes are two si16 elements.
  fout.strides[1] = 4; // channels 0 and 2 of each row
  Tensor fin = fromBits({2, 3}, ElementType::si8, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(VaeReduceSum(fout, Tensor(), fin, RoundMode::FLOOR, true, 0).succeeded);
  // The rows sum to 6 and 15. Column 2 belongs to the view as its channel 1 and must keep the
  // sentinel, just like columns 1 and 3, which lie outside the view.
  EXPECT_EQ(bitsOf(buffer), (std::vector<std::uint32_t>{6, 0x5A5A, 0x5A5A, 0x5A5A, 15, 0x5A5A, 0x5A5A, 0x5A5A}));
}

// A call that must fail and the exact text it must fail with. The call is stored rather than run,
// so it executes inside expectRefusals; the lambdas refer to the test's locals, which must still
// be alive then.
struct Refusal {
  const char *message;
  std::function<LogicalResult()> call;
};

// Uses EXPECT rather than ASSERT, so one wrong message does not hide the cases after it. Messages
// are compared whole, including their odd spacing and wording.
void expectRefusals(const std::vector<Refusal> &cases) {
  for (const Refusal &c : cases) {
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(VaeReduceSum, RefusesInCheckOrder) {
  const Tensor fin = fromBits({2, 8, 4, 16}, ElementType::si8, std::vector<std::uint32_t>(2 * 8 * 4 * 16, 1));
  // Builds a new sentinel fout for each case and keeps rounding, saturation and shift fixed, so a
  // case differs only in shapes, types and psum.
  auto run = [](std::vector<long> foutShape, ElementType out, const Tensor &psum, const Tensor &in) {
    Tensor fout = vaetest::sentinel(foutShape, out);
    return VaeReduceSum(fout, psum, in, RoundMode::FLOOR, false, 0);
  };
  const Tensor psum32 = vaetest::sentinel({2, 8, 4, 1}, ElementType::si32);
  // A copy of a psum that is otherwise accepted, with its storage removed, so that the shape and
  // type checks cannot be what refuses it.
  Tensor noStorage = psum32;
  noStorage.storage = nullptr;
  // Some cases break more than one rule, which pins the order. The rank-0 fout also differs in
  // rank from fin, yet the message is the one about having a dimension. A psum with a wrong extent
  // is reported with the same text as a fout with one.
  expectRefusals({
      {"fout and fin must be valid.", [&] { return run({2, 8, 4, 1}, ElementType::invalid, Tensor(), fin); }},
      {"fout and fin must be valid.", [&] { return run({2, 8, 4, 1}, ElementType::si8, Tensor(), Tensor()); }},
      {"fout and lhs should have same rank.", [&] { return run({2, 8, 4, 1, 1}, ElementType::si8, Tensor(), fin); }},
      {"n,h,w of fin and fout must be identical", [&] { return run({2, 8, 8, 1}, ElementType::si8, Tensor(), fin); }},
      {"n,h,w of fin and fout must be identical",
       [&] { return run({2, 8, 4, 1}, ElementType::si8, vaetest::sentinel({2, 8, 5, 1}, ElementType::si32), fin); }},
      {"fout and fin must have at least one dimension.", [&] { return run({}, ElementType::si8, Tensor(), fin); }},
      {"last dimension of fout must not be empty", [&] { return run({2, 8, 4, 0}, ElementType::si8, Tensor(), fin); }},
      {"psum and fin should have same rank.",
       [&] { return run({2, 8, 4, 1}, ElementType::si8, vaetest::sentinel({2, 8, 4}, ElementType::si32), fin); }},
      {"last dimension of psum must not be empty",
       [&] { return run({2, 8, 4, 1}, ElementType::si8, vaetest::sentinel({2, 8, 4, 0}, ElementType::si32), fin); }},
      {"psum must hold data", [&] { return run({2, 8, 4, 1}, ElementType::si8, noStorage, fin); }},
      {"unknown element type: si16",
       [&] { return run({2, 8, 4, 1}, ElementType::si8, vaetest::sentinel({2, 8, 4, 1}, ElementType::si16), fin); }},
      {"unknown element type: f16", [&] { return run({2, 8, 4, 1}, ElementType::f16, psum32, fin); }},
      {"unknown element type: ui8", [&] { return run({2, 8, 4, 1}, ElementType::ui8, Tensor(), fin); }},
      {"unknown element type: si32",
       [&] {
         // Uses its own small fin, as the shared one has the accepted type si8. A last fout
         // dimension of 2 is no error, so the si32 input is what gets refused.
         return run({1, 2}, ElementType::si8, Tensor(), fromBits({1, 2}, ElementType::si32, {1, 2}));
       }},
  });
}

// One position of the float sum: the channels' f16 bits, and the f32 or
// f16 element stored.
TEST(VaeReduceSumFp, LanesTreeAndOutputs) {
  // Floats are held as bit patterns throughout, because infinities, NaNs and the last bit of a sum
  // have to match exactly.
  struct Case {
    const char *name;
    std::vector<std::uint32_t> channels;
    // f32 bits of the start value; without a value the call gets an empty Tensor.
    std::optional<std::uint32_t> psum;
    ElementType out;
    RoundMode round;
    // f16 bits, such as 0x3800 for 0.5 and 0x3C00 for 1. It has no effect on an f32 output.
    std::uint16_t scale;
    bool six;
    std::uint32_t expected;
  };
  // 2048 + 1 + 1 in f32 is exact; in f16 output 2050 rounds by mode.
  const std::vector<std::uint32_t> big = {0x6800, 0x3C00, 0x3C00};
  // With f16 output, 2048 + 1 + 1 is 2050, which f16 holds exactly as 0x6801; times 0.5 it is
  // 1025, or 0x6401. The rounding cases use 2048 + 1 instead: f16 steps by 2 there, so 2049 lies
  // halfway, and PINF gives 2050 while EVEN and FLOOR give 2048. Their scale of 1 leaves that
  // first rounding visible. A NaN comes out as an infinity, with its sign kept in the psum case.
  const Case cases[] = {
      {"no channel, no psum", {}, {}, ElementType::f32, RoundMode::EVEN, 0, true, 0x00000000},
      {"no channel, psum canonical", {}, 0x00000010, ElementType::f32, RoundMode::EVEN, 0, true, 0x00000000},
      {"NaN psum is an infinity", {0x3C00}, 0xFFC00000, ElementType::f32, RoundMode::EVEN, 0, false, 0xFF800000},
      {"inf and -inf give +inf", {0x7C00, 0xFC00}, {}, ElementType::f32, RoundMode::EVEN, 0, true, 0x7F800000},
      {"f16 NaN is an infinity", {0x7E01}, {}, ElementType::f32, RoundMode::EVEN, 0, true, 0x7F800000},
      {"f16 output times scale", big, {}, ElementType::f16, RoundMode::EVEN, 0x3800, true, 0x6401},
      {"scale ignored for f32", big, {}, ElementType::f32, RoundMode::EVEN, 0x3800, true, 0x45002000},
      {"FLOOR rounds like ZERO", {0x6800, 0x3C00}, {}, ElementType::f16, RoundMode::FLOOR, 0x3C00, true, 0x6800},
      {"PINF", {0x6800, 0x3C00}, {}, ElementType::f16, RoundMode::PINF, 0x3C00, true, 0x6801},
      {"EVEN ties", {0x6800, 0x3C00}, {}, ElementType::f16, RoundMode::EVEN, 0x3C00, true, 0x6800},
  };
  for (const Case &c : cases) {
    // The channel count comes from the case and may be 0, which leaves only the zeroed lanes and
    // psum to be summed.
    Tensor fin = fromBits({1, static_cast<long>(c.channels.size())}, ElementType::f16, c.channels);
    Tensor psum = c.psum ? fromBits({1, 1}, ElementType::f32, {*c.psum}) : Tensor();
    Tensor fout = vaetest::sentinel({1, 1}, c.out);
    // The function takes scale as a short, so the cast hands over the same 16 bits.
    ASSERT_TRUE(VaeReduceSumFp(fout, psum, fin, c.round, static_cast<short>(c.scale), c.six).succeeded) << c.name;
    EXPECT_EQ(bitsOf(fout)[0], c.expected) << c.name;
  }
}

// The two lane splits round differently: in six lanes channels 6 and 12
// join 2048 one at a time and are lost to ties; in twelve lanes they meet
// each other first.
TEST(VaeReduceSumFp, LaneSplitShowsInRounding) {
  // Thirteen channels are the fewest that include channel 12. The others are zero and cannot
  // disturb the rounding under test.
  std::vector<std::uint32_t> channels(13, 0x0000);
  channels[0] = 0x6800;  // 2048
  channels[6] = 0x0800;  // 2^-13
  channels[12] = 0x0800;
  Tensor fin = fromBits({1, 13}, ElementType::f16, channels);
  Tensor six = vaetest::sentinel({1, 1}, ElementType::f32), twelve = vaetest::sentinel({1, 1}, ElementType::f32);
  ASSERT_TRUE(VaeReduceSumFp(six, Tensor(), fin, RoundMode::EVEN, 0, true).succeeded);
  ASSERT_TRUE(VaeReduceSumFp(twelve, Tensor(), fin, RoundMode::EVEN, 0, false).succeeded);
  // f32 values step by 2^-12 at 2048, so each 2^-13 is half a step and a tie goes back to the even
  // 2048.
  EXPECT_EQ(bitsOf(six)[0], 0x45000000u);
  // Channels 6 and 12 sit in lanes 7 and 8, which the tree adds first. Their sum 2^-12 is one full
  // step, hence the last bit set.
  EXPECT_EQ(bitsOf(twelve)[0], 0x45000001u);
}

// An f32 fout one element after fin's first, in its buffer: each position's
// sum lands on the next position's channels, which are still read as given.
TEST(VaeReduceSumFp, OutputAnElementAfterFinGivesTheSeparateResult) {
  // A row of two f16 channels takes 4 bytes, the size of one f32 sum. Shifted by one element, the
  // sum of row i covers exactly row i + 1, so a loop writing straight into the shared buffer would
  // read its own output from the second row on.
  const Tensor fin =
      fromBits({4, 2}, ElementType::f16, {0x3C00, 0x4000, 0x4200, 0xBC00, 0x4400, 0x3800, 0xC000, 0x4500});
  kxtl::test::expectOutputOverInputAsApart(
      [](std::vector<Tensor> &t) { return VaeReduceSumFp(t[0], t[1], t[2], RoundMode::EVEN, 0, true); },
      {vaetest::sentinel({4, 1}, ElementType::f32), Tensor(), fin}, 1, 4);
}

TEST(VaeReduceSumFp, GoldenLinesAndRefusals) {
  Tensor fin = fromBits({1, 2, 3, 2}, ElementType::f16, std::vector<std::uint32_t>(12, 0x3C00));
  // 0x3FC00000 is 1.5 in f32, and 1069547520 when printed as a decimal integer in the trace.
  Tensor psum = fromBits({1, 2, 3, 1}, ElementType::f32, std::vector<std::uint32_t>(6, 0x3FC00000));
  Tensor plain = vaetest::sentinel({1, 2, 3, 1}, ElementType::f16), traced = vaetest::sentinel({1, 2, 3, 1}, ElementType::f16);
  ASSERT_TRUE(VaeReduceSumFp(plain, psum, fin, RoundMode::EVEN, 0x4000, false).succeeded);
  // 1.5 + 1 + 1 is 3.5, and scale 0x4000 is 2, so 7 is stored. The vo line shows the sum before
  // scaling and, after the slashes, the stored product.
  EXPECT_EQ(traceLines({0, 1, 2, 0}, [&] { return VaeReduceSumFp(traced, psum, fin, RoundMode::EVEN, 0x4000, false); }),
            (std::vector<std::string>{"psum = 1.5, raw: 1069547520", "psum = acc(3.5) * scale(2) // 7",
                                      "vo[0,1,2,0] = f16(3.5) // 7"}));
  EXPECT_EQ(bitsOf(traced), bitsOf(plain));
  Tensor f32out = vaetest::sentinel({1, 2, 3, 1}, ElementType::f32);
  // Without psum there is no opening line, and an f32 output has no scale line, which leaves the
  // store line alone.
  EXPECT_EQ(traceLines({0, 0, 1, 0}, [&] { return VaeReduceSumFp(f32out, Tensor(), fin, RoundMode::EVEN, 0, true); }),
            (std::vector<std::string>{"vo[0,0,1,0] = f32(2) // 2"}));

  auto run = [](std::vector<long> shape, ElementType out, const Tensor &p, const Tensor &in) {
    Tensor fout = vaetest::sentinel(shape, out);
    return VaeReduceSumFp(fout, p, in, RoundMode::EVEN, 0x3C00, true);
  };
  // This tensor and the next have the shapes the call wants, so their element type is the only
  // thing wrong with them.
  const Tensor f16psum = vaetest::sentinel({1, 2, 3, 1}, ElementType::f16);
  const Tensor f32fin = vaetest::sentinel({1, 2, 3, 2}, ElementType::f32);
  // The last three cases name the type of psum, fout and fin in turn, which shows that a type
  // message always quotes the operand that was refused.
  expectRefusals({
      {"fout and fin must be valid.", [&] { return run({1, 2, 3, 1}, ElementType::invalid, Tensor(), fin); }},
      {"fout and lhs should have same rank.", [&] { return run({1, 1, 2, 3, 1}, ElementType::f32, Tensor(), fin); }},
      {"n,h,w of fin and fout must be identical", [&] { return run({1, 3, 3, 1}, ElementType::f32, Tensor(), fin); }},
      {"unknown element type: f16", [&] { return run({1, 2, 3, 1}, ElementType::f32, f16psum, fin); }},
      {"unknown element type: si8", [&] { return run({1, 2, 3, 1}, ElementType::si8, Tensor(), fin); }},
      {"unknown element type: f32", [&] { return run({1, 2, 3, 1}, ElementType::f32, Tensor(), f32fin); }},
  });
}

TEST(VaeBinaryReduceAcc, WorkedExamplesAndLines) {
  struct Case {
    const char *name;
    // Lengths may differ: the channel count comes from lhs, and further rhs channels are ignored.
    std::vector<int> lhs, rhs;
    std::optional<int> psum;
    BinaryReduceAccFunc func;
    ElementType out;
    bool saturate;
    std::int32_t expected;
  };
  // |-128 - 127| is 255 and -128 * -128 is 16384, so both are computed wider than si8. The sum
  // wraps at 32 bits in spite of saturate. With no channel, psum -300 still goes through the clamp
  // to -128. 100 * 2 is 200, cut to -56 in si8. In the last case 3 * 4 gives 12 and the 99 is left
  // out.
  const Case cases[] = {
      {"abs diff", {-128}, {127}, {}, BinaryReduceAccFunc::ABS_DIFF, ElementType::si32, false, 255},
      {"product", {-128}, {-128}, {}, BinaryReduceAccFunc::MUL, ElementType::si32, false, 16384},
      {"wraps", {1}, {1}, 2147483647, BinaryReduceAccFunc::MUL, ElementType::si32, true, -2147483647 - 1},
      {"no channel keeps psum", {}, {}, -300, BinaryReduceAccFunc::MUL, ElementType::si8, true, -128},
      {"cut", {100, 100}, {2, 0}, {}, BinaryReduceAccFunc::MUL, ElementType::si8, false, -56},
      {"rhs longer than lhs", {3}, {4, 99}, {}, BinaryReduceAccFunc::MUL, ElementType::si16, true, 12},
  };
  for (const Case &c : cases) {
    Tensor lhs = fromBits({1, 1, 1, static_cast<long>(c.lhs.size())}, ElementType::si8, asBits(c.lhs));
    Tensor rhs = fromBits({1, 1, 1, static_cast<long>(c.rhs.size())}, ElementType::si8, asBits(c.rhs));
    Tensor psum = c.psum ? fromBits({1, 1, 1, 1}, ElementType::si32, {static_cast<std::uint32_t>(*c.psum)}) : Tensor();
    Tensor fout = vaetest::sentinel({1, 1, 1, 1}, c.out);
    // FLOOR with a shift of 0 leaves the sum as it is, so these cases test accumulation and
    // narrowing only.
    ASSERT_TRUE(VaeBinaryReduceAcc(fout, psum, lhs, rhs, c.func, RoundMode::FLOOR, c.saturate, 0).succeeded) << c.name;
    EXPECT_EQ(signExtend(bitsOf(fout)[0], c.out), c.expected) << c.name;
  }

  // The traced position holds lhs -3, 4 and rhs 7, -8. From psum 20 the absolute differences 10
  // and 12 lead to 42, and the shift by 1 gives 21.
  Tensor lhs = fromBits({1, 1, 2, 2}, ElementType::si8, asBits({1, 2, -3, 4}));
  Tensor rhs = fromBits({1, 1, 2, 2}, ElementType::si8, asBits({5, 6, 7, -8}));
  Tensor psum = fromBits({1, 1, 2, 1}, ElementType::si32, asBits({10, 20}));
  Tensor plain = vaetest::sentinel({1, 1, 2, 1}, ElementType::si16), traced = vaetest::sentinel({1, 1, 2, 1}, ElementType::si16);
  ASSERT_TRUE(VaeBinaryReduceAcc(plain, psum, lhs, rhs, BinaryReduceAccFunc::ABS_DIFF, RoundMode::CEIL, true, 1).succeeded);
  EXPECT_EQ(traceLines({0, 0, 1, 0}, [&] {
              return VaeBinaryReduceAcc(traced, psum, lhs, rhs, BinaryReduceAccFunc::ABS_DIFF, RoundMode::CEIL, true, 1);
            }),
            (std::vector<std::string>{"psum32 = psum[0,0,1,0] // 20",
                                      "psum32 += abs(lhs[0,0,1,0] - rhs[0,0,1,0]) // 20 += abs(-3 - 7) -> 30",
                                      "psum32 += abs(lhs[0,0,1,1] - rhs[0,0,1,1]) // 30 += abs(4 - -8) -> 42",
                                      "psum32 >>(ceil)= s2 // 42 >>= 1 -> 21", "psum = clamp16(psum) // 21",
                                      "fout[0,0,1,0] = psum32 // 21"}));
  // Must stay ahead of the next call, which reuses traced as its output and overwrites it.
  EXPECT_EQ(bitsOf(traced), bitsOf(plain));
  // 1 * 5 + 2 * 6 is 17. No psum means no opening line, and saturate off means no clamp line,
  // while the shift line appears even for a shift of 0.
  EXPECT_EQ(traceLines({0, 0, 0, 0}, [&] {
              return VaeBinaryReduceAcc(traced, Tensor(), lhs, rhs, BinaryReduceAccFunc::MUL, RoundMode::FLOOR, false, 0);
            }),
            (std::vector<std::string>{"psum32 += lhs[0,0,0,0] * rhs[0,0,0,0] // 0 += 1 * 5 -> 5",
                                      "psum32 += lhs[0,0,0,1] * rhs[0,0,0,1] // 5 += 2 * 6 -> 17",
                                      "psum32 >>(floor)= s2 // 17 >>= 0 -> 17", "fout[0,0,0,0] = psum32 // 17"}));
}

// An si32 fout one element after an si8 input's first, in its buffer: each
// position's sum lands on the channels of the positions after it, which are
// still read as given.
TEST(VaeBinaryReduceAcc, OutputAnElementAfterAnInputGivesTheSeparateResult) {
  // A row is two si8 bytes but its sum is four, so the output runs ahead of the input: with a
  // one-element offset, sum 0 falls on bytes 4 to 7, which are rows 2 and 3. 0x80 is -128 and 0xFE
  // is -2.
  const Tensor lhs = fromBits({1, 1, 6, 2}, ElementType::si8, {1, 9, 4, 7, 2, 8, 0x80, 5, 3, 6, 6, 0xFE});
  const Tensor rhs = fromBits({1, 1, 6, 2}, ElementType::si8, {3, 2, 1, 7, 9, 8, 0x81, 4, 3, 2, 1, 0xF0});
  const Tensor fout = vaetest::sentinel({1, 1, 6, 1}, ElementType::si32);
  {
    // The block ends this label before the next one starts, so a failure below names only its own
    // function.
    SCOPED_TRACE("VaeReduceSum");
    kxtl::test::expectOutputOverInputAsApart(
        [](std::vector<Tensor> &t) { return VaeReduceSum(t[0], t[1], t[2], RoundMode::ROUND, true, 0); },
        {fout, Tensor(), lhs}, 1, 4);
  }
  SCOPED_TRACE("VaeBinaryReduceAcc");
  // t holds the tensors in the order of the list: fout, an absent psum, then lhs and rhs.
  kxtl::test::expectOutputOverInputAsApart(
      [](std::vector<Tensor> &t) {
        return VaeBinaryReduceAcc(t[0], t[1], t[2], t[3], BinaryReduceAccFunc::ABS_DIFF, RoundMode::ROUND, true, 0);
      },
      {fout, Tensor(), lhs, rhs}, 1, 4);
}

TEST(VaeBinaryReduceAcc, RefusesInCheckOrder) {
  // 1 * 2 * 3 * 8 is 48 elements; the eight channels leave room for an rhs with fewer and one with
  // more.
  const Tensor in = fromBits({1, 2, 3, 8}, ElementType::si8, std::vector<std::uint32_t>(48, 1));
  const Tensor f16in = vaetest::sentinel({1, 2, 3, 8}, ElementType::f16);
  auto run = [](std::vector<long> shape, ElementType out, const Tensor &psum, const Tensor &lhs, const Tensor &rhs) {
    Tensor fout = vaetest::sentinel(shape, out);
    return VaeBinaryReduceAcc(fout, psum, lhs, rhs, BinaryReduceAccFunc::MUL, RoundMode::FLOOR, false, 0);
  };
  // The first two cases both lack rhs: a rank-3 fout gets the rank message and a rank-4 one the
  // validity message, so fout's rank is judged before rhs is found missing. The psum of shape
  // {1,2,1,1} is refused since it is not stretched over the three positions of lhs. Too few rhs
  // channels are an error, as each lhs channel needs a partner.
  expectRefusals({
      {"fout ,lhs and rhs should have same rank", [&] { return run({1, 2, 3}, ElementType::si8, Tensor(), in, Tensor()); }},
      {"fout ,lhs and rhs must be valid", [&] { return run({1, 2, 3, 1}, ElementType::si8, Tensor(), in, Tensor()); }},
      {"n,h,w of fin and fout must be identical", [&] { return run({1, 2, 2, 1}, ElementType::si8, Tensor(), in, in); }},
      {"type of lhs and rhs must are all si8", [&] { return run({1, 2, 3, 1}, ElementType::si8, Tensor(), f16in, in); }},
      {"unknown element type: f16", [&] { return run({1, 2, 3, 1}, ElementType::f16, Tensor(), in, in); }},
      {"unknown element type: si16",
       [&] { return run({1, 2, 3, 1}, ElementType::si8, vaetest::sentinel({1, 2, 3, 1}, ElementType::si16), in, in); }},
      {"rhs must have at least as many channels as lhs",
       [&] { return run({1, 2, 3, 1}, ElementType::si8, Tensor(), in, vaetest::sentinel({1, 2, 3, 4}, ElementType::si8)); }},
      {"psum must hold a value at every position of lhs",
       [&] { return run({1, 2, 3, 1}, ElementType::si8, vaetest::sentinel({1, 2, 1, 1}, ElementType::si32), in, in); }},
      {"last dimension of fout must not be empty", [&] { return run({1, 2, 3, 0}, ElementType::si8, Tensor(), in, in); }},
  });
  // Channel counts of lhs and rhs are not compared when rhs has more.
  EXPECT_TRUE(run({1, 2, 3, 1}, ElementType::si8, Tensor(), in,
                  fromBits({1, 2, 3, 9}, ElementType::si8, std::vector<std::uint32_t>(54, 1)))
                  .succeeded);
}

} // namespace channel_sum_test
