// The channel max reduction's worked examples bit for bit, its refusals in
// check order, its trace lines, and the working copies of strided tensors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/m30/vae.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "kxtl/view_span.h"
#include "output_over_input.h"
#include "vae_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::Tensor;
using kxtl::m30::intrinsic::ReduceMaxFunc;
using kxtl::m30::intrinsic::VaeReduceMax;
using vaetest::bitsOf;
using vaetest::fromBits;

constexpr auto V = ReduceMaxFunc::V;
constexpr auto I = ReduceMaxFunc::I;
constexpr auto VI = ReduceMaxFunc::VI;

// One position: fin's channels, an optional psum word, and what fout's
// first one or two elements hold.
struct Example {
  const char *name;
  ElementType out, in;
  // Raw element bits, not values: fromBits keeps only the low bytes that fit the input type. An
  // empty list makes fin a {1, 0} tensor, so the result then comes from the psum word alone.
  std::vector<std::uint32_t> channels;
  ElementType psum;
  // Holds the index in its low half and the value above it, as bits whatever type psum has. It is
  // ignored when psum is none.
  std::uint32_t word;
  ReduceMaxFunc func;
  // Added to a channel's position to give its index, so the second channel with startC 16 yields
  // 17.
  long startC;
  // Its length also sets fout's last dimension, so a 16-bit output that takes index and value
  // apart needs two entries. Narrow elements are zero-extended: a stored si8 of -1 is written
  // 0xFF.
  std::vector<std::uint32_t> expected;
};

// Marks an example without psum; the loop turns it into a default Tensor.
constexpr auto none = ElementType::invalid;

// A scan starts from a floor, -65504 (0xFBFF) for f16, with startC as the index, and a channel
// must be strictly greater to replace them. So -inf leaves {16, 0xFBFF}. The first NaN ends the
// contest: 1, NaN, 5 from startC 16 gives index 17 and the fixed NaN 0x7C01, and the later 5
// changes nothing. A NaN in psum does the same but keeps psum's own index, here 9.
TEST(VaeReduceMax, WorkedExamplesBitForBit) {
  // Some expectations need working out. An si8 output holds the low byte, so 300 gives 300 - 256 =
  // 44, while 40000 into si16 clamps to 32767. An f32 psum is never converted: the upper half of
  // 0x3F800000 is 0x3F80, which is 1.875 as f16 and beats 1.5, but 16256 as si16, stored in f32 as
  // 0x467E0000. For si8 data the value field is bits 23 to 16 only, so 0x12FF0004 means value -1
  // and index 4.
  const std::vector<Example> examples = {
      // f16 into si16 packed: index then value bits.
      {"1 3 3 2", ElementType::si16, ElementType::f16, {0x3C00, 0x4200, 0x4200, 0x4000}, none, 0, VI, 16, {17, 0x4200}},
      {"first NaN wins", ElementType::si16, ElementType::f16, {0x3C00, 0x7E00, 0x4500}, none, 0, VI, 16, {17, 0x7C01}},
      {"-inf keeps the floor", ElementType::si16, ElementType::f16, {0xFC00, 0xFC00}, none, 0, VI, 16, {16, 0xFBFF}},
      {"-0 below +0", ElementType::si32, ElementType::f16, {0x8000, 0x0000}, none, 0, I, 0, {1}},
      {"+0 then -0", ElementType::si32, ElementType::f16, {0x0000, 0x8000}, none, 0, I, 0, {0}},
      {"negative NaN psum fixes val", ElementType::si32, ElementType::f16, {0x7C00, 0x7E00}, ElementType::si32,
       0xFE000009, VI, 0, {0x7C010009}},
      {"f32 psum read as bits", ElementType::f16, ElementType::f16, {0x3E00}, ElementType::f32, 0x3F800000, V, 0,
       {0x3F80}},
      // int32 to f16, to nearest with ties to even.
      {"2049", ElementType::f16, ElementType::si16, {2049}, none, 0, V, 0, {0x6800}},
      {"2051", ElementType::f16, ElementType::si16, {2051}, none, 0, V, 0, {0x6802}},
      {"32767", ElementType::f16, ElementType::si16, {32767}, none, 0, V, 0, {0x7800}},
      // f16 into integers: truncated toward zero, saturated, NaN 0.
      {"300 into si8", ElementType::si8, ElementType::f16, {0x5CB0}, none, 0, V, 0, {44}},
      {"-129 into si8", ElementType::si8, ElementType::f16, {0xD808}, none, 0, V, 0, {127}},
      {"+inf into si8", ElementType::si8, ElementType::f16, {0x7C00}, none, 0, V, 0, {0xFF}},
      {"40000 into si16", ElementType::si16, ElementType::f16, {0x78E2}, none, 0, V, 0, {32767}},
      {"-2.75 into si16", ElementType::si16, ElementType::f16, {0xC180}, none, 0, V, 0, {0xFFFE}},
      {"+inf into si32", ElementType::si32, ElementType::f16, {0x7C00}, none, 0, V, 0, {0x7FFFFFFF}},
      {"-inf psum into si32", ElementType::si32, ElementType::f16, {}, ElementType::si32, 0xFC000003, V, 0,
       {0x80000000}},
      {"NaN into si32", ElementType::si32, ElementType::f16, {0x7E00}, none, 0, V, 0, {0}},
      {"NaN into bool8", ElementType::bool8, ElementType::f16, {0x3C00, 0x7E00}, none, 0, V, 0, {1}},
      // f16 into f32: exact, the NaN quiet with its payload.
      {"NaN into f32", ElementType::f32, ElementType::f16, {0x3C00, 0x7E00, 0x4200}, none, 0, V, 0, {0x7FC02000}},
      {"subnormal into f32", ElementType::f32, ElementType::f16, {0x0001, 0x0000}, none, 0, V, 0, {0x33800000}},
      {"-0 into f32", ElementType::f32, ElementType::f16, {0x8000}, none, 0, V, 0, {0x80000000}},
      // Integer data: strict greater, psum fields by width.
      {"si16 packed", ElementType::si32, ElementType::si16, {5, 9, 9, 2}, none, 0, VI, 10, {0x0009000B}},
      {"tie keeps psum index", ElementType::si32, ElementType::si16, {7, 6}, ElementType::si32, 0x00070003, I, 0, {3}},
      {"si8 ignores bits 31..24", ElementType::si32, ElementType::si8, {}, ElementType::si32, 0x12FF0004, V, 0,
       {0xFFFFFFFF}},
      {"f32 psum 1.0 as si16", ElementType::f32, ElementType::si16, {100}, ElementType::f32, 0x3F800000, V, 0,
       {0x467E0000}},
      {"bool8 counts any byte", ElementType::si16, ElementType::bool8, {0, 2, 255}, none, 0, VI, 10, {11, 1}},
      {"si8 index wraps", ElementType::si8, ElementType::bool8, {0, 0, 7, 1}, none, 0, I, 126, {0x80}},
      {"index beyond 16 bits", ElementType::si32, ElementType::si16, {9}, none, 0, I, 65537, {65537}},
      {"negative startC", ElementType::si32, ElementType::si8, {3}, none, 0, I, -1, {0xFFFFFFFF}},
  };
  for (const Example &e : examples) {
    SCOPED_TRACE(e.name);
    const long channels = static_cast<long>(e.channels.size());
    const Tensor fin = fromBits({1, channels}, e.in, e.channels);
    // One word serves the single position, hence the shape {1, 1} beside fin's {1, channels}.
    const Tensor psum = e.psum == none ? Tensor() : fromBits({1, 1}, e.psum, {e.word});
    const long last = static_cast<long>(e.expected.size());
    // Prefilled with 0x5A bytes, so an element the reduction leaves unwritten shows up as a
    // mismatch.
    Tensor fout = vaetest::sentinel({1, last}, e.out);
    const auto result = VaeReduceMax(fout, psum, fin, e.func, e.startC);
    // A refusal ends the whole test here, because the bits compared next would be only the filler.
    // A wrong result below lets the remaining examples run.
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(bitsOf(fout), e.expected);
  }
}

// A refusal and the tensors that provoke it; every case also holds the
// faults of later checks, so that only the order picks the message.
struct Refusal {
  // Compared as a whole string, so a change of wording in the library must be matched here.
  const char *message;
  Tensor fout, psum, fin;
  ReduceMaxFunc func;
};

Tensor typed(std::vector<long> shape, ElementType type) { return vaetest::sentinel(std::move(shape), type); }
// Gives a tensor with consistent shape and byte strides but no data. It passes the checks on rank,
// extents and type, and so reaches the later ones that ask for data.
Tensor withoutStorage(std::vector<long> shape, ElementType type) {
  return Tensor(shape, kxtl::getStrides(shape, kxtl::getElementByteWidth(type)), type, 0, nullptr);
}

// Besides the message, each case whose fout can be read is checked to keep its bits, so a refusal
// that comes after a partial write fails the test.
TEST(VaeReduceMax, RefusesInCheckOrderAndWritesNothing) {
  const auto f16In = typed({2, 3}, ElementType::f16);
  const auto si16Out = typed({2, 1}, ElementType::si16);
  // A value outside the functions used here, refused with "Unexpected value". The rows before that
  // one carry it too, so moving the function check earlier would change their messages.
  const auto func9 = static_cast<ReduceMaxFunc>(9);
  Tensor shortStorage = typed({2, 2}, ElementType::si16);
  // The storage stays at 2 * 2 * 2 = 8 bytes while the shape now addresses 40 rows of two si16
  // elements, which need 160. That is the 8 in the expected message.
  shortStorage.shape[0] = 40;
  // fout's -1 takes fin's extent in the comparison; the loops still need it.
  Tensor unknown = typed({2, 1}, ElementType::si16);
  unknown.shape[0] = -1;
  // The order of the rows follows the order of the checks. For example, the ui8 fout of shape {1,
  // 2, 1} has a wrong rank, an unknown type and func 9, yet only the rank is reported. When a
  // check is added or moved, give the rows before it that fault as well.
  const std::vector<Refusal> refusals = {
      {"fout and fin must be valid.", Tensor(), Tensor(), Tensor(), func9},
      {"fout and fin must be valid.", si16Out, typed({2, 1}, ElementType::si8), Tensor(), func9},
      {"fout and fin must have at least one dimension.", typed({}, ElementType::si16), Tensor(), f16In, func9},
      {"fout and fin must have at least one dimension.", si16Out, Tensor(), typed({}, ElementType::f16), func9},
      {"fout and fin should have same rank.", typed({1, 2, 1}, ElementType::ui8), Tensor(), f16In, func9},
      {"n,h,w of fin and fout must be identical", typed({3, 1}, ElementType::ui8), Tensor(), f16In, func9},
      {"n,h,w of fin and fout must be identical", si16Out, typed({3, 1}, ElementType::si8), f16In, func9},
      {"unknown element type: ui8", typed({2, 1}, ElementType::ui8), typed({2, 1}, ElementType::si8),
       typed({2, 3}, ElementType::si32), func9},
      {"unknown element type: f32", typed({2, 1}, ElementType::bool8), typed({2, 1}, ElementType::si8),
       typed({2, 3}, ElementType::f32), func9},
      {"unknown element type: si16", si16Out, typed({2, 1}, ElementType::si16), f16In, func9},
      {"Unexpected value", si16Out, Tensor(), f16In, func9},
      {"Unexpected value", si16Out, Tensor(), f16In, static_cast<ReduceMaxFunc>(0)},
      // What an output cannot hold is refused, not left unwritten.
      {"fout of element type bool8 cannot hold what func 5 writes", typed({2, 1}, ElementType::bool8),
       typed({2}, ElementType::si32), f16In, VI},
      {"fout of element type si8 cannot hold what func 5 writes", typed({2, 1}, ElementType::si8), Tensor(),
       typed({2, 3}, ElementType::si16), VI},
      {"fout of element type f16 cannot hold what func 4 writes", typed({2, 1}, ElementType::f16), Tensor(),
       typed({2, 3}, ElementType::si8), I},
      {"fout of element type f32 cannot hold what func 4 writes", typed({2, 1}, ElementType::f32), Tensor(), f16In,
       I},
      {"fout of element type f32 cannot hold what func 5 writes", typed({2, 1}, ElementType::f32), Tensor(),
       typed({2, 3}, ElementType::bool8), VI},
      {"last dimension of fout must hold 2 element(s) for func 5", si16Out, typed({2}, ElementType::si32), f16In,
       VI},
      {"last dimension of fout must hold 1 element(s) for func 3", typed({2, 0}, ElementType::si16),
       typed({2}, ElementType::si32), f16In, V},
      {"psum and fin should have same rank.", si16Out, typed({2}, ElementType::si32), f16In, V},
      {"last dimension of psum must not be empty", si16Out, typed({2, 0}, ElementType::si32), f16In, V},
      {"fout, fin and psum must have known dimensions", unknown, withoutStorage({2, 1}, ElementType::si32), f16In, V},
      {"psum must hold data", si16Out, withoutStorage({2, 1}, ElementType::f32), withoutStorage({2, 3}, ElementType::f16),
       V},
      // A view past its Storage is refused first, as a record's conversion refuses it.
      {"(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 8 bytes do not hold the "
       "elements its shape and strides address",
       shortStorage, withoutStorage({40, 1}, ElementType::f32),
       withoutStorage({40, 3}, ElementType::f16), VI},
      {"fin must hold data", si16Out, typed({2, 1}, ElementType::si32), withoutStorage({2, 3}, ElementType::f16), V},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.message);
    Tensor fout = r.fout;
    // bitsOf copies the elements, so it may run only on a fout that has storage covering its whole
    // view. The default tensors and shortStorage fail this test and are checked for the message
    // alone.
    const bool readable = fout.hasData() && kxtl::viewFitsStorage(fout);
    const std::vector<std::uint32_t> before = readable ? bitsOf(fout) : std::vector<std::uint32_t>();
    const auto result = VaeReduceMax(fout, r.psum, r.fin, r.func, 0);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, r.message);
    if (readable) {
      EXPECT_EQ(bitsOf(fout), before);
    }
  }
}

// A trace run of one position: fin, psum, fout, func, startC, the trace
// point and the lines it logs.
std::vector<std::string> traceOf(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func, long startC,
                                 std::vector<long> point) {
  // Both scopes must exist before the call: the first selects the position to log, the second
  // collects the lines. The trace point is cleared again on return, so it does not leak into later
  // tests.
  const vaetest::TracePointScope scope(std::move(point));
  const kxtl::test::DefaultLoggerCapture capture;
  EXPECT_TRUE(VaeReduceMax(fout, psum, fin, func, startC).succeeded);
  return vaetest::linesOf(capture);
}

// With startC 10, channels 5 and 9 end at value 9 and index 11. The packed word is 9 * 65536 + 11
// = 589835.
TEST(VaeReduceMax, IntegerTraceWritesThePackedWordHalfByHalf) {
  const Tensor fin = fromBits({1, 2}, ElementType::si16, {5, 9});
  // These eight lines are the same for the three functions, because func only decides what is
  // stored after the scan. The first channel already takes the true branch, 5 being above the si16
  // floor of -32768, although its index 0 + 10 equals the initial one.
  const std::vector<std::string> scan = {
      "val // -32768",
      "arg // 10",
      "a = vi[0,0] // 5",
      "arg = (val < a)? c + startC : arg // (true)? 10 : 10 -> 10",
      "val = max(a, val) // 5",
      "a = vi[0,1] // 9",
      "arg = (val < a)? c + startC : arg // (true)? 11 : 10 -> 11",
      "val = max(a, val) // 9",
  };
  struct Ending {
    ReduceMaxFunc func;
    std::vector<std::string> lines;
    std::uint32_t word;
  };
  // Each ending is appended to the shared scan, and a fresh fout per function keeps one result
  // from standing in for the next.
  for (const Ending &e : {Ending{V, {"fout[0,0] = val // 9"}, 9}, Ending{I, {"fout[0,0] = arg // 11"}, 11},
                          Ending{VI, {"fout[0,0] arg // 11", "index // 9", "fout[0,0] = arg+val // 589835"}, 589835}}) {
    Tensor fout = vaetest::sentinel({1, 1}, ElementType::si32);
    std::vector<std::string> expected = scan;
    expected.insert(expected.end(), e.lines.begin(), e.lines.end());
    // Rank 2: the position (0) is traced by (0, 0); the rank-1 form by the same.
    EXPECT_EQ(traceOf(fout, Tensor(), fin, e.func, 10, {0, 0}), expected);
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{e.word});
  }
}

TEST(VaeReduceMax, PsumTraceNamesTheValueFieldsTopBit) {
  // si8 into si8 from the word (value -2, index 7) at position (0, 2).
  std::vector<std::uint32_t> channels(12, 0);
  // 0xFB is -5, below psum's -2, so index 7 survives channel 0. The second 3 only ties the first
  // and leaves index 17, then 127 moves it to 16 + 3 = 19.
  const std::vector<std::uint32_t> row = {0xFB, 3, 3, 127};
  // Offset 8 is row 2 of four channels each; the other rows stay zero and must not appear in the
  // trace.
  std::copy(row.begin(), row.end(), channels.begin() + 8);
  const Tensor fin = fromBits({1, 3, 4}, ElementType::si8, channels);
  // In 0x00FE0007 the low half is index 7 and bits 23 to 16 are 0xFE, which is -2 as si8.
  const Tensor psum = fromBits({1, 3, 1}, ElementType::si32, {0, 0, 0x00FE0007});
  Tensor fout = vaetest::sentinel({1, 3, 1}, ElementType::si8);
  const std::vector<std::string> expected = {
      "val // -128",
      "arg // 16",
      "arg = psum[0,2,0][15:0] // 7",
      "val = psum[0,2,0][23:16] // -2",
      "a = vi[0,2,0] // -5",
      "arg = (val < a)? c + startC : arg // (false)? 16 : 7 -> 7",
      "val = max(a, val) // -2",
      "a = vi[0,2,1] // 3",
      "arg = (val < a)? c + startC : arg // (true)? 17 : 7 -> 17",
      "val = max(a, val) // 3",
      "a = vi[0,2,2] // 3",
      "arg = (val < a)? c + startC : arg // (false)? 18 : 17 -> 17",
      "val = max(a, val) // 3",
      "a = vi[0,2,3] // 127",
      "arg = (val < a)? c + startC : arg // (true)? 19 : 17 -> 19",
      "val = max(a, val) // 127",
      "fout[0,2,0] = arg // 19",
  };
  EXPECT_EQ(traceOf(fout, psum, fin, I, 16, {0, 2, 0}), expected);
  EXPECT_EQ(bitsOf(fout)[2], 19u);
}

TEST(VaeReduceMax, HalfTraceWidensNaNAsInfinityAndExactlyAsNaN) {
  // The values are 1, NaN and 0.5. The index settles at 1 with the NaN, and the 0.5 after it logs
  // only its own reading.
  const Tensor fin = fromBits({1, 1, 3}, ElementType::f16, {0x3C00, 0x7E00, 0x3800});
  Tensor fout = vaetest::sentinel({1, 1, 1}, ElementType::si8);
  const std::vector<std::string> expected = {
      "val // -65504",
      "arg // 0",
      "a = fp::F16(vi[0,0,0]) // 1 = fp::F16(1)",
      "arg = (val < a)? c + startC : arg // (true)? 0 : 0 -> 0",
      "val = max(a, val) // 1",
      "a = fp::F16(vi[0,0,1]) // inf = fp::F16(nan)",
      "arg = c + startC // 1 + 0 -> 1",
      "val = fp::F16::getFixedNan() // inf",
      // No select or max line for a channel that changes nothing.
      "a = fp::F16(vi[0,0,2]) // 0.5 = fp::F16(0.5)",
      "fout[0,0,0] = arg // 1",
  };
  EXPECT_EQ(traceOf(fout, Tensor(), fin, I, 0, {0, 0, 0}), expected);
}

TEST(VaeReduceMax, HalfPackedOutputsPrintTheirHalves) {
  // si16 output: the value half prints as the half and as the stored si16.
  const Tensor fin = fromBits({3, 3}, ElementType::f16, {0, 0, 0, 0, 0, 0, 0x3800, 0x3C00, 0x4100});
  // For the traced row 2 this word means value 1 and index 5. The channels 0.5 and 1 do not exceed
  // it, and 2.5 does, giving index 10 + 2 = 12.
  const Tensor psum = fromBits({3, 1}, ElementType::si32, {0, 0, 0x3C000005});
  Tensor fout = vaetest::sentinel({3, 2}, ElementType::si16);
  const std::vector<std::string> lines = traceOf(fout, psum, fin, VI, 10, {2, 0});
  // Two start lines, two for psum, one each for the channels that change nothing, three for 2.5
  // and two for the output make 11. The assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], "arg = psum[2,0][15:0] // 5");
  EXPECT_EQ(lines[3], "val = fp::F16(psum[2,0][31:16]) // 1");
  EXPECT_EQ(lines[9], "fout[2,0] = arg // 12");
  EXPECT_EQ(lines[10], "fout[2,0] = half(val) // half(2.5) -> 16640");
  // Row 2 of a two-element output starts at element 4, with the index first and the value after
  // it.
  EXPECT_EQ(bitsOf(fout)[4], 12u);
  EXPECT_EQ(bitsOf(fout)[5], 0x4100u);

  // f16 output: both halves read back as halves, the index as a subnormal.
  const Tensor one = fromBits({2}, ElementType::f16, {0xFC00, 0x3C00});
  Tensor halves = vaetest::sentinel({2}, ElementType::f16);
  // A rank 1 tensor is still traced with two coordinates. The -inf stays below the floor, so 1
  // wins at index 1, and the bits 0x0001 read as f16 are 2 to the power -24, the 5.9604645e-08
  // expected below.
  const std::vector<std::string> packed = traceOf(halves, Tensor(), one, VI, 0, {0, 0});
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[packed.size() - 2], "fout[0,0] = arg // 5.9604645e-08");
  EXPECT_EQ(packed.back(), "fout[0,0] = val // 1");
  EXPECT_EQ(bitsOf(halves), (std::vector<std::uint32_t>{1, 0x3C00}));
}

TEST(VaeReduceMax, StridedTensorsWorkOnCopiesAndWriteBack) {
  // fout's channel dimension strided by two elements: the result lands in
  // its own elements, and those between keep their bytes.
  Tensor backing = vaetest::sentinel({2, 4}, ElementType::si16);
  // Strides are in bytes: rows are 8 apart and channels 4, so the view covers backing elements 0,
  // 2, 4 and 6.
  Tensor fout = kxtl::test::makeView(backing, {2, 2}, {8, 4}, 0);
  // fin's channels strided as well: read through a dense copy.
  const Tensor finBacking = fromBits({2, 6}, ElementType::si8, {1, 0, 9, 0, 4, 0, 7, 0, -3 & 0xFF, 0, 7, 0});
  // The view reads the rows {1, 9, 4} and {7, -3, 7}. The first gives index 1 and value 9; the
  // second gives index 0 and value 7, as the later 7 only ties.
  const Tensor fin = kxtl::test::makeView(finBacking, {2, 3}, {6, 2}, 0);
  ASSERT_TRUE(VaeReduceMax(fout, Tensor(), fin, VI, 0).succeeded);
  EXPECT_EQ(bitsOf(backing), (std::vector<std::uint32_t>{1, 0x5A5A, 9, 0x5A5A, 0, 0x5A5A, 7, 0x5A5A}));
}

// fout one si16 element after fin's first, in its buffer: each position's
// index and value land on the next position's channels, which are still
// read as given.
TEST(VaeReduceMax, OutputAnElementAfterFinGivesTheSeparateResult) {
  // A row of fin takes 3 bytes and a row of fout 4. Starting at byte 2, the first output row
  // covers bytes 2 to 5, and bytes 3 to 5 are fin's second row, so a direct write would destroy
  // channels not yet read.
  const Tensor fin = fromBits({4, 3}, ElementType::si8, {1, 9, 4, 7, 2, 8, 0x80, 5, 3, 6, 6, 0xFE});
  // The list order fixes the indices in the lambda: fout, psum, fin. The empty psum keeps its
  // place so that fin stays at t[2].
  kxtl::test::expectOutputOverInputAsApart([](std::vector<Tensor> &t) { return VaeReduceMax(t[0], t[1], t[2], VI, 0); },
                                           {vaetest::sentinel({4, 2}, ElementType::si16), Tensor(), fin}, 1, 2);
}

} // namespace
