// The scatter engine: the float maximum and minimum, the numpy oracle of
// fixtures/make_scatter_fixture.py run untraced and traced, the messages in
// check order with what fout holds after each, the trace lines, and the two
// registered names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/m30/sae.h"
#include "vae_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using namespace kxtl::m30::intrinsic;
using vaetest::bitsOf;
using vaetest::fromBits;

// Feeds the engine raw bit patterns and compares raw bits, so NaN payloads and zero signs count.
// The fixture cases go through runFixture with and without a trace point and must give the same
// output. Call holds one small valid call, of which each table row changes a part before looking
// at the message or at fout. Outputs start as a sentinel, 0x5A5A in f16, so an element that was
// not written shows. The trace tests compare captured log lines, and the last test goes through
// the registered names.
TEST(SaeFloatMaxMin, FixedNanAndSignedZeroOrder) {
  struct Case {
    // One struct serves both widths; the f16 patterns sit in the low half and are cast down at the
    // call.
    std::uint32_t a, b, max, min;
  };
  // Zeros are tried in both argument orders, since -0 must rank below +0 wherever it stands. A NaN
  // on either side gives 0x7C01. 0xBC00 and 0xC000 are -1 and -2, where the larger raw pattern is
  // the smaller value, so an unsigned comparison of the bits would fail.
  const Case halves[] = {
      {0x0000, 0x8000, 0x0000, 0x8000}, {0x8000, 0x0000, 0x0000, 0x8000}, {0xFC00, 0x7C00, 0x7C00, 0xFC00},
      {0x7E00, 0x3C00, 0x7C01, 0x7C01}, {0x3C00, 0xFE00, 0x7C01, 0x7C01}, {0x7C00, 0x3C00, 0x7C00, 0x3C00},
      {0xBC00, 0xC000, 0xBC00, 0xC000}, {0x0001, 0x8001, 0x0001, 0x8001},
  };
  for (const Case &c : halves) {
    EXPECT_EQ(f16Max(static_cast<std::uint16_t>(c.a), static_cast<std::uint16_t>(c.b)), c.max) << std::hex << c.a;
    EXPECT_EQ(f16Min(static_cast<std::uint16_t>(c.a), static_cast<std::uint16_t>(c.b)), c.min) << std::hex << c.a;
  }
  // A quiet NaN on the left and a negative one on the right both end as 0x7F800001. The last row
  // sets the two infinities against each other.
  const Case singles[] = {
      {0x7FC00000, 0x3F800000, 0x7F800001, 0x7F800001}, {0x3F800000, 0xFF800001, 0x7F800001, 0x7F800001},
      {0xBF800000, 0xC0000000, 0xBF800000, 0xC0000000}, {0x00000001, 0x80000001, 0x00000001, 0x80000001},
      {0x80000000, 0x00000000, 0x00000000, 0x80000000}, {0x7F800000, 0xFF800000, 0x7F800000, 0xFF800000},
  };
  for (const Case &c : singles) {
    EXPECT_EQ(f32Max(c.a, c.b), c.max) << std::hex << c.a;
    EXPECT_EQ(f32Min(c.a, c.b), c.min) << std::hex << c.a;
  }
}

// Rows of the included table fill these members in order, so the order here has to match the
// table.
struct FixtureCase {
  const char *name;
  ElementType out, index;
  const char *mode;
  bool indicesHW;
  // dims holds H, W, C, A and B, in the order in which runFixture unpacks them.
  std::vector<long> start, leading, dims;
  // An empty updates list marks a counter case.
  std::vector<std::uint32_t> fin, updates;
  // Kept signed, since an offset may be negative.
  std::vector<long> pairs;
  std::vector<std::uint32_t> expected;
};

const FixtureCase fixtureCases[] = {
#include "fixtures/scatter_fixture.inc"
};

// Takes leading by value and appends to its own copy: {1} with 2, 2, 1 gives {1, 2, 2, 1} and
// leaves the caller's vector alone.
std::vector<long> shapeOf(std::vector<long> leading, long x, long y, long z) {
  leading.push_back(x);
  leading.push_back(y);
  leading.push_back(z);
  return leading;
}

// Runs one fixture case under the given trace point and returns fout's bits. The comparison is
// left to the caller, so one expectation serves traced and untraced runs.
std::vector<std::uint32_t> runFixture(const FixtureCase &c, std::vector<long> tracePoint) {
  const long H = c.dims[0], W = c.dims[1], C = c.dims[2], A = c.dims[3], B = c.dims[4];
  const bool counter = c.updates.empty();
  Tensor fin = fromBits(shapeOf(c.leading, H, W, C), c.out, c.fin);
  // Starts from the sentinel, so elements that no pair reaches match only if fin was copied in.
  Tensor fout = vaetest::sentinel(shapeOf(c.leading, H, W, C), c.out);
  // Turns signed offsets into bit patterns: -1 becomes 0xFFFFFFFF.
  std::vector<std::uint32_t> pairs(c.pairs.begin(), c.pairs.end());
  Tensor indices = fromBits(shapeOf(c.leading, A, B, 2), c.index, pairs);
  // The counter case passes an empty tensor through the form that takes updates, which must accept
  // it.
  Tensor updates = counter ? Tensor() : fromBits(shapeOf(c.leading, A, B, C), ElementType::f16, c.updates);
  // Has to exist before the call, because the engine reads the trace point from the context while
  // it runs.
  const vaetest::TracePointScope scope(std::move(tracePoint));
  const LogicalResult result = SaeScatter(fout, fin, updates, indices, c.mode, c.start, c.indicesHW, "EVEN");
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(result.succeeded) << c.name << ": " << result.message;
  return bitsOf(fout);
}

TEST(SaeScatter, MatchesNumpyUfuncAtTracedOrNot) {
  for (const FixtureCase &c : fixtureCases) {
    // The coordinate of fout's first element: zeros for the leading dimensions and three more for
    // h, w and c.
    std::vector<long> first(c.leading.size(), 0);
    first.insert(first.end(), {0, 0, 0});
    EXPECT_EQ(runFixture(c, {}), c.expected) << c.name;
    EXPECT_EQ(runFixture(c, first), c.expected) << c.name << " traced";
    // One coordinate is a set trace point, so the traced routine runs, but it names no element of
    // an fout with three or more dimensions. This covers the traced path without a hit.
    EXPECT_EQ(runFixture(c, {0}), c.expected) << c.name << " traced at no element";
  }
}

// A plane of fout [1, 2, 2, 1] f16, fin holding 1.0 everywhere.
struct Call {
  // The sentinel makes the copy of fin visible: after a success no 0x5A5A may remain, and after a
  // refusal all four must.
  Tensor fout = vaetest::sentinel({1, 2, 2, 1}, ElementType::f16);
  Tensor fin = fromBits({1, 2, 2, 1}, ElementType::f16, {0x3C00, 0x3C00, 0x3C00, 0x3C00});
  // A single update of 2.0, which lands on (1, 1), the last element. The unchanged call therefore
  // gives 1.0 + 2.0 = 3.0, or 0x4200, there.
  Tensor updates = fromBits({1, 1, 1, 1}, ElementType::f16, {0x4000});
  Tensor indices = fromBits({1, 1, 1, 2}, ElementType::si32, {1, 1});
  std::string reduce = "add";
  std::vector<long> start = {0, 0};
  std::string round = "EVEN";
  // indicesHW is fixed at true, so the pairs in these cases are row first.
  LogicalResult run() { return SaeScatter(fout, fin, updates, indices, reduce, start, true, round); }
};

TEST(SaeScatter, RefusesInCheckOrderWithFoutAsEachCheckLeavesIt) {
  // Every refusal, the last checks' too, comes before fin is copied in.
  const std::vector<std::uint32_t> untouched(4, 0x5A5A);
  struct Case {
    const char *message;
    // Changes a fresh Call for each row, so no row sees another's changes.
    std::function<void(Call &)> spoil;
    // A reference, so the vector it names must outlive the table.
    const std::vector<std::uint32_t> &after;
  };
  const Case cases[] = {
      {"invalid start info. Should contain 2 elements: startH and startW",
       [](Call &c) {
         // Two faults at once, a short start and a last index dimension of 3. The expected message
         // shows that start is checked first.
         c.start = {0};
         c.indices = fromBits({1, 1, 1, 3}, ElementType::si32, {0, 0, 0});
       },
       untouched},
      {"invalid start info. Should contain 2 elements: startH and startW", [](Call &c) { c.start = {0, 0, 0}; },
       untouched},
      {"invalid indices tensor shape. The last dims of move must be 2",
       [](Call &c) { c.indices = fromBits({1, 1, 3}, ElementType::si32, {0, 0, 0}); }, untouched},
      {"invalid shape. The rank of fin, fout and indices must be same",
       [](Call &c) { c.updates = fromBits({1, 1, 1}, ElementType::f16, {0}); }, untouched},
      {"invalid scatter reduce mode", [](Call &c) { c.reduce = "ADD"; }, untouched},
      {"invalid scatter reduce mode", [](Call &c) { c.reduce = "sum"; }, untouched},
      {"invalid shape. fout, fin and indices must have at least 3 dimensions",
       [](Call &c) {
         // All four operands drop to rank 2 together; changing fout alone would be stopped earlier
         // by the comparison of ranks.
         c.fout = vaetest::sentinel({2, 2}, ElementType::f16);
         c.fin = fromBits({2, 2}, ElementType::f16, {0x3C00, 0x3C00, 0x3C00, 0x3C00});
         c.updates = fromBits({1, 1}, ElementType::f16, {0});
         c.indices = fromBits({1, 2}, ElementType::si32, {0, 0});
       },
       untouched},
      {"invalid shape. fin must have the shape and element type of fout",
       [](Call &c) { c.fin = fromBits({1, 2, 1, 2}, ElementType::f16, {0, 0, 0, 0}); }, untouched},
      {"invalid shape. fin must have the shape and element type of fout",
       [](Call &c) { c.fin = fromBits({1, 2, 2, 1}, ElementType::si16, {0, 0, 0, 0}); }, untouched},
      {"scatter reduce mode max needs updates",
       [](Call &c) {
         // max stands for the modes that read updates; count would accept the empty tensor.
         c.reduce = "max";
         c.updates = Tensor();
       },
       untouched},
      {"invalid updates type. updates must be f16",
       [](Call &c) { c.updates = fromBits({1, 1, 1, 1}, ElementType::f32, {0}); }, untouched},
      {"invalid updates tensor shape. The last dims of updates must be A and B of indices and C of fout",
       [](Call &c) { c.updates = fromBits({1, 1, 1, 2}, ElementType::f16, {0, 0}); }, untouched},
      {"invalid updates tensor shape. The last dims of updates must be A and B of indices and C of fout",
       [](Call &c) { c.updates = fromBits({1, 2, 1, 1}, ElementType::f16, {0, 0}); }, untouched},
      {"invalid shape. The leading dims of indices and updates must cover those of fout",
       [](Call &c) {
         // fout and fin get two leading planes while indices and updates keep one, so 1 < 2 fails
         // the covering rule. The last three dimensions still agree, which lets the earlier shape
         // checks pass.
         c.fout = vaetest::sentinel({2, 1, 2, 1}, ElementType::f16);
         c.fin = fromBits({2, 1, 2, 1}, ElementType::f16, {0x3C00, 0x3C00, 0x3C00, 0x3C00});
       },
       untouched},
      {"fin must hold data",
       [](Call &c) {
         // Shape and type stay valid, so the call gets past the shape checks and fails on the
         // missing data.
         c.fin.storage = nullptr;
       },
       untouched},
      // A view past its bytes: refused as a record refuses it.
      {"(Impl invoke) The input params: The 2-th parameter fails to convert. The tensor's 8 bytes do not hold the "
       "elements its shape and strides address",
       [](Call &c) { c.indices.offset = 64; }, untouched},
      {"invalid scatter round mode", [](Call &c) { c.round = "even"; }, untouched},
      {"invalid shape. C size should be equal 1 for scatter counter mode",
       [](Call &c) {
         // C becomes 2 here. The default updates no longer fit that shape, but the counter does
         // not look at them.
         c.reduce = "count";
         c.fout = vaetest::sentinel({1, 1, 2, 2}, ElementType::f16);
         c.fin = fromBits({1, 1, 2, 2}, ElementType::f16, {0x3C00, 0x3C00, 0x3C00, 0x3C00});
       },
       untouched},
      {"unknown element type: si8",
       [](Call &c) { c.indices = fromBits({1, 1, 1, 2}, ElementType::si8, {1, 1}); }, untouched},
  };
  for (const Case &c : cases) {
    Call call;
    c.spoil(call);
    const LogicalResult result = call.run();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    // Compares contents only where fout still has Call's layout of four elements in one plane. The
    // rank is tested first so that shape[3] exists. Rows that replace fout with another shape are
    // judged by their message alone.
    if (call.fout.rank == 4 && call.fout.shape[3] == 1 && call.fout.shape[0] == 1) {
      EXPECT_EQ(bitsOf(call.fout), c.after) << c.message;
    }
  }
  // Element types the unit lacks: fout's is named first.
  Call f64;
  // fin takes f64 too, so the test that fin matches fout passes and the element type check is
  // reached. The si8 indices are unsupported as well, which makes the order of the two type checks
  // visible.
  f64.fout = vaetest::sentinel({1, 2, 2, 1}, ElementType::f64);
  f64.fin = vaetest::sentinel({1, 2, 2, 1}, ElementType::f64);
  f64.indices = fromBits({1, 1, 1, 2}, ElementType::si8, {1, 1});
  EXPECT_EQ(f64.run().message, "unknown element type: f64");
}

// A direct call with fout right after fin in one buffer, fin repeating its
// one element: their bytes are apart though their ranges touch, and fout
// gets what separate buffers give, without the copy's overlap trap.
TEST(SaeScatter, FoutTouchingFinInOneBufferGetsTheSeparateResult) {
  // Three f16 elements: fin reads bytes 0 and 1, and fout owns bytes 2 to 5.
  const Tensor buffer = fromBits({3}, ElementType::f16, {0x3C00, 0x5A5A, 0x5A5A});
  // Strides count bytes. The zero stride over W shows the single 1.0 at both columns.
  const Tensor fin({1, 2, 1}, {4, 0, 2}, ElementType::f16, 0, buffer.storage);
  // The offset of 2 bytes starts fout on the second element of the buffer.
  Tensor fout({1, 2, 1}, {4, 2, 2}, ElementType::f16, 2, buffer.storage);
  const Tensor updates = fromBits({1, 1, 1}, ElementType::f16, {0x4000});
  const Tensor indices = fromBits({1, 1, 2}, ElementType::si32, {0, 1});
  ASSERT_TRUE(SaeScatter(fout, fin, updates, indices, "add", {0, 0}, true, "EVEN").succeeded);
  // 1.0 copied in, then 1.0 + 2.0 at (0, 1).
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{0x3C00, 0x4200}));
}

TEST(SaeScatter, PlaneRulesAtTheEdges) {
  struct Case {
    const char *name;
    // Alters the default call, which adds 2.0 at (1, 1) to a plane of ones.
    std::function<void(Call &)> setup;
    std::vector<std::uint32_t> expected;
  };
  // Expected values are in the order (0, 0), (0, 1), (1, 0), (1, 1). With start {-1, 0} the pair
  // (1, 1) moves to (0, 1), the second value. With {1, 0} the row is 2, equal to H, and the pair
  // is dropped. At the 64-bit limit the sum itself overflows, and the pair is dropped as well.
  const Case cases[] = {
      // (1, 1) is the last position; negative starts with positive offsets land inside.
      {"last position", [](Call &) {}, {0x3C00, 0x3C00, 0x3C00, 0x4200}},
      {"negative start", [](Call &c) { c.start = {-1, 0}; }, {0x3C00, 0x4200, 0x3C00, 0x3C00}},
      {"row H skipped", [](Call &c) { c.start = {1, 0}; }, {0x3C00, 0x3C00, 0x3C00, 0x3C00}},
      {"start at the 64-bit limit skipped", [](Call &c) { c.start = {INT64_MAX, 0}; }, {0x3C00, 0x3C00, 0x3C00, 0x3C00}},
      {"none overwrites", [](Call &c) { c.reduce = "none"; }, {0x3C00, 0x3C00, 0x3C00, 0x4000}},
      {"f16 add of a NaN writes 0x7C01",
       [](Call &c) { c.updates = fromBits({1, 1, 1, 1}, ElementType::f16, {0xFE00}); },
       {0x3C00, 0x3C00, 0x3C00, 0x7C01}},
      {"none writes a NaN unchanged",
       [](Call &c) {
         // The same NaN as in the add case before it; here its bits must arrive untouched instead
         // of turning into 0x7C01.
         c.reduce = "none";
         c.updates = fromBits({1, 1, 1, 1}, ElementType::f16, {0xFE00});
       },
       {0x3C00, 0x3C00, 0x3C00, 0xFE00}},
      {"max with a NaN", [](Call &c) {
         c.reduce = "max";
         // The NaN sits in fin at the target, so it reaches the maximum as the old value and not
         // as the update.
         c.fin = fromBits({1, 2, 2, 1}, ElementType::f16, {0x3C00, 0x3C00, 0x3C00, 0x7E00});
       },
       {0x3C00, 0x3C00, 0x3C00, 0x7C01}},
      {"infinities add as IEEE",
       [](Call &c) { c.updates = fromBits({1, 1, 1, 1}, ElementType::f16, {0x7C00}); },
       {0x3C00, 0x3C00, 0x3C00, 0x7C00}},
      // 0x5A5A is 203.25; plus 2 is 205.25.
      {"same view accumulates", [](Call &c) { c.fin = c.fout; }, {0x5A5A, 0x5A5A, 0x5A5A, 0x5A6A}},
  };
  for (const Case &c : cases) {
    Call call;
    c.setup(call);
    ASSERT_TRUE(call.run().succeeded) << c.name;
    EXPECT_EQ(bitsOf(call.fout), c.expected) << c.name;
  }
}

// Nothing to scatter: no plane, or no pair in a plane.
TEST(SaeScatter, EmptyLeadingOrPairExtentsCopyFinOnly) {
  // A leading extent of 0 means no plane at all; the call must still succeed on tensors without
  // elements.
  Tensor fin = fromBits({0, 2, 2, 1}, ElementType::f16, {});
  Tensor fout = vaetest::sentinel({0, 2, 2, 1}, ElementType::f16);
  Tensor indices = fromBits({0, 1, 1, 2}, ElementType::si16, {});
  EXPECT_TRUE(SaeScatterNoUpdates(fout, fin, indices, "count", {0, 0}, true, "EVEN").succeeded);
  Call call;
  // Here the plane exists but A is 0, so the pair loop does not run and fout ends as a plain copy
  // of fin.
  call.indices = fromBits({1, 0, 1, 2}, ElementType::si32, {});
  // updates must shrink along with indices, because its A dimension is compared with theirs.
  call.updates = fromBits({1, 0, 1, 1}, ElementType::f16, {});
  ASSERT_TRUE(call.run().succeeded);
  EXPECT_EQ(bitsOf(call.fout), (std::vector<std::uint32_t>(4, 0x3C00)));
}

// The counter rounds its f16 sum by the call's mode once past 2048, where
// the spacing is 2; "mean" and "count" are the same mode.
TEST(SaeScatter, CounterRoundsByTheCallsMode) {
  struct Case {
    const char *mode, *round;
    std::uint32_t expected;
  };
  // 2048 + 1 = 2049 lies halfway between 2048 (0x6800) and 2050 (0x6801). ZERO and EVEN go down,
  // EVEN because 0x6800 has the even mantissa, and PINF goes up.
  const Case cases[] = {{"count", "ZERO", 0x6800}, {"mean", "ZERO", 0x6800}, {"count", "PINF", 0x6801},
                        {"mean", "EVEN", 0x6800}};
  for (const Case &c : cases) {
    Tensor fin = fromBits({1, 2, 1}, ElementType::f16, {0x6800, 0x3C00}); // 2048 and 1
    Tensor fout = vaetest::sentinel({1, 2, 1}, ElementType::f16);
    // One pair on (0, 0), so the second element must keep fin's 1.0.
    Tensor indices = fromBits({1, 1, 2}, ElementType::si16, {0, 0});
    ASSERT_TRUE(SaeScatterNoUpdates(fout, fin, indices, c.mode, {0, 0}, true, c.round).succeeded);
    EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{c.expected, 0x3C00})) << c.mode << " " << c.round;
  }
}

// A plane of fout that is not packed is updated through a copy and written
// back; elements no pair reaches keep fin's values, the gaps keep theirs.
TEST(SaeScatter, StridedFoutIsWrittenBack) {
  // The whole buffer is checked at the end, so a write into the gaps would show as a lost
  // 0x5A5A5A5A.
  Tensor storage = vaetest::sentinel({2, 2, 2}, ElementType::f32);
  // Views the same storage and keeps the strides of the full shape, so cutting the last extent
  // afterwards leaves a gap after each element.
  Tensor fout = storage;
  fout.shape[2] = 1; // every other element: channel 0 of a [2, 2, 2] buffer
  Tensor fin = fromBits({2, 2, 1}, ElementType::f32, {0x3F800000, 0x3F800000, 0x3F800000, 0x00000010});
  Tensor updates = fromBits({1, 2, 1}, ElementType::f16, {0x3C00, 0x4000});
  // Read column first, (1, 1) stays (1, 1) and takes 1.0, while (0, 1) means row 1, column 0 and
  // takes 2.0. That element is number 4 of the buffer, where 1 + 2 = 3 is expected as 0x40400000.
  Tensor indices = fromBits({1, 2, 2}, ElementType::si32, {1, 1, 0, 1});
  ASSERT_TRUE(SaeScatter(fout, fin, updates, indices, "add", {0, 0}, false, "EVEN").succeeded);
  // (1, 1) was a subnormal: it enters as +0; (1, 0) adds 2 (indicesHW false: column first).
  EXPECT_EQ(bitsOf(storage), (std::vector<std::uint32_t>{0x3F800000, 0x5A5A5A5A, 0x3F800000, 0x5A5A5A5A, 0x40400000,
                                                          0x5A5A5A5A, 0x3F800000, 0x5A5A5A5A}));
}

// A reversed fout reaches each element once: it holds, element for
// element, what a packed fout holds. Only an fout that reaches an element
// twice is refused.
TEST(SaeScatter, ReversedFoutIsWrittenAndRepeatedFoutRefused) {
  // fin counts 1, 2, 3, 4, so rows that were swapped by mistake would give different bits.
  const Tensor fin = fromBits({2, 2, 1}, ElementType::f32, {0x3F800000, 0x40000000, 0x40400000, 0x40800000});
  const Tensor updates = fromBits({1, 2, 1}, ElementType::f16, {0x3C00, 0x4000});
  // Both pairs land in row 1: 4 + 1 at (1, 1) and 3 + 2 at (1, 0), so each of the two becomes 5.
  const Tensor indices = fromBits({1, 2, 2}, ElementType::si32, {1, 1, 0, 1});
  // The packed run supplies the reference that the reversed one is compared with.
  Tensor packed = vaetest::sentinel({2, 2, 1}, ElementType::f32);
  ASSERT_TRUE(SaeScatter(packed, fin, updates, indices, "add", {0, 0}, false, "EVEN").succeeded);
  Tensor storage = vaetest::sentinel({2, 2, 1}, ElementType::f32);
  Tensor reversed = storage;
  // Moves the start to the second and last row, then walks backwards. The offset has to be taken
  // before the stride is negated.
  reversed.offset = reversed.strides[0];
  reversed.strides[0] = -reversed.strides[0];
  const LogicalResult result = SaeScatter(reversed, fin, updates, indices, "add", {0, 0}, false, "EVEN");
  ASSERT_TRUE(result.succeeded) << result.message;
  // bitsOf reads through each view's own strides, so the two are compared position by position and
  // not in memory order.
  EXPECT_EQ(bitsOf(reversed), bitsOf(packed));
  Tensor repeated = vaetest::sentinel({2, 2, 1}, ElementType::f32);
  // A zero row stride puts both rows on the same bytes.
  repeated.strides[0] = 0;
  // The prefixed text differs from checkOperands' own message for a repeated fout, so the refusal
  // comes before the engine's checks.
  EXPECT_EQ(SaeScatter(repeated, fin, updates, indices, "add", {0, 0}, false, "EVEN").message,
            "(Impl invoke) The output params: The 0-th output must not reach one element from two positions");
}

// Runs a call with the trace point set and returns the lines it logged. The scope and the capture
// must both be alive during the call, and the lines are taken before the capture ends.
std::vector<std::string> traceLines(std::vector<long> point, const std::function<LogicalResult()> &call) {
  const vaetest::TracePointScope scope(std::move(point));
  const kxtl::test::DefaultLoggerCapture capture;
  EXPECT_TRUE(call().succeeded);
  return vaetest::linesOf(capture);
}

TEST(SaeScatterTrace, GoldenLines) {
  // fout [1, 4, 6, 2]: pair (a, b) = (7, 2) of indices [1, 8, 3, 2] lands on (3, 5).
  std::vector<std::uint32_t> pairBits(8 * 3 * 2, 100);
  // The other pairs stay at (100, 100), outside the 4 by 6 plane, so this is the only one that
  // lands. Its coordinates are elements 46 and 47.
  pairBits[(7 * 3 + 2) * 2] = 3;
  pairBits[(7 * 3 + 2) * 2 + 1] = 5;
  std::vector<std::uint32_t> finBits(4 * 6 * 2, 0x4000), updateBits(8 * 3 * 2, 0x3E00);
  struct Case {
    const char *name, *mode;
    ElementType out;
    // Placed in channel 1 of the traced pair and of the element it lands on; the neighbours keep
    // 1.5 and 2.
    std::uint32_t update, old;
    std::vector<std::string> lines;
  };
  // The rows show where a NaN is printed and where it turns into inf. The f16 add gives the short
  // line without coordinates. The f16 maximum and the f32 add print a full result line, whose
  // values have passed the widening or canonical conversion, so the nan of the vOut line appears
  // there as an infinity.
  const Case cases[] = {
      {"add", "add", ElementType::f16, 0x3E00, 0x4000,
       {"vOut([0,3,5,1]) = 2", "vIn([0,7,2,1]) = 1.5", "reduce mode = add", "round mode = EVEN",
        "fout([0,3,5,1]) = 3.5 = add(fin(1.5), fou(2))"}},
      {"f16 add of a NaN", "add", ElementType::f16, 0x7E00, 0x4000,
       {"vOut([0,3,5,1]) = 2", "vIn([0,7,2,1]) = nan", "reduce mode = add", "round mode = EVEN",
        "fout  = NAN (fin or fout value is NAN)"}},
      {"f16 max of a NaN", "max", ElementType::f16, 0x3E00, 0xFE00,
       {"vOut([0,3,5,1]) = -nan", "vIn([0,7,2,1]) = 1.5", "reduce mode = max", "round mode = EVEN",
        "fout([0,3,5,1]) = inf = max(fin(1.5), fou(-inf))"}},
      {"f32 holding a NaN", "add", ElementType::f32, 0x3E00, 0x7FC00000,
       {"vOut([0,3,5,1]) = nan", "vIn([0,7,2,1]) = 1.5", "reduce mode = add", "round mode = EVEN",
        "fout([0,3,5,1]) = inf = add(fin(1.5), fou(inf))"}},
      {"none", "none", ElementType::f32, 0x3E00, 0x40000000,
       {"vOut([0,3,5,1]) = 2", "vIn([0,7,2,1]) = 1.5", "reduce mode = none", "round mode = EVEN",
        "fout([0,3,5,1]) = 1.5 = none(fin(1.5), fou(2))"}},
  };
  for (const Case &c : cases) {
    // 0x4000 and 0x40000000 are both 2.0, in f16 and in f32, so both output types share the same
    // decimal text.
    std::vector<std::uint32_t> fin(4 * 6 * 2, c.out == ElementType::f16 ? 0x4000 : 0x40000000), updates(updateBits);
    // Element (3, 5, 1) of fout: (3 * 6 + 5) * 2 + 1 = 47.
    fin[(3 * 6 + 5) * 2 + 1] = c.old;
    // Element (7, 2, 1) of updates: (7 * 3 + 2) * 2 + 1 = 47.
    updates[(7 * 3 + 2) * 2 + 1] = c.update;
    Tensor finT = fromBits({1, 4, 6, 2}, c.out, fin), foutT = vaetest::sentinel({1, 4, 6, 2}, c.out);
    Tensor updatesT = fromBits({1, 8, 3, 2}, ElementType::f16, updates);
    Tensor indicesT = fromBits({1, 8, 3, 2}, ElementType::si16, pairBits);
    // The point names channel 1, so channel 0 of the same pair is updated without being logged.
    const auto lines = traceLines({0, 3, 5, 1}, [&] {
      return SaeScatter(foutT, finT, updatesT, indicesT, c.mode, {0, 0}, true, "EVEN");
    });
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(SaeScatterTrace, CounterShowsTheIncrementAndRepeatsPerPair) {
  // 2.0 and 1.0; counting happens on the second element only.
  Tensor fin = fromBits({1, 2, 1}, ElementType::f16, {0x4000, 0x3C00});
  Tensor fout = vaetest::sentinel({1, 2, 1}, ElementType::f16);
  // Two pairs on (0, 1), one outside whose update coordinate is the trace point.
  Tensor indices = fromBits({1, 3, 2}, ElementType::si32, {0, 1, 0, 1, 0, 9});
  const auto lines = traceLines({0, 1, 0}, [&] { return SaeScatterNoUpdates(fout, fin, indices, "mean", {0, 0}, true, "ZERO"); });
  // The second block opens with vOut at 2, because the first pair's sum was stored before the
  // second pair was read. The vIn coordinate moves from b = 0 to b = 1 while the output coordinate
  // stays the same. The reduce line shows the caller's word "mean", although the values are plain
  // counts.
  const std::vector<std::string> expected = {
      "vOut([0,1,0]) = 1", "vIn([0,0,0]) = 1", "reduce mode = mean", "round mode = ZERO",
      "fout([0,1,0]) = 2 = mean(fin(1), fou(1))",
      "vOut([0,1,0]) = 2", "vIn([0,1,0]) = 1", "reduce mode = mean", "round mode = ZERO",
      "fout([0,1,0]) = 3 = mean(fin(1), fou(2))"};
  EXPECT_EQ(lines, expected);
  // The traced element holds 1 + 1 + 1 = 3, or 0x4200, and the other one keeps fin's 2.0.
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{0x4000, 0x4200}));
}

TEST(SaeScatterTrace, LongCoordinatesAreCut) {
  // Eight leading dimensions plus the last three make rank 11, one coordinate more than the ten
  // that get printed.
  std::vector<long> shape(8, 1), indexShape(8, 1);
  shape.insert(shape.end(), {1, 1, 1});
  indexShape.insert(indexShape.end(), {1, 1, 2});
  Tensor fin = fromBits(shape, ElementType::f16, {0x3C00});
  Tensor fout = vaetest::sentinel(shape, ElementType::f16);
  Tensor indices = fromBits(indexShape, ElementType::si16, {0, 0});
  // The trace point still needs all 11 coordinates to match; only the printed form is shortened.
  const auto lines = traceLines(std::vector<long>(11, 0), [&] {
    return SaeScatterNoUpdates(fout, fin, indices, "count", {0, 0}, true, "EVEN");
  });
  // One hit logs five lines: vOut, vIn, the two modes and the result. The fatal check also
  // protects the access to lines[0].
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "vOut([0,0,0,0,0,0,0,0,0,0,...]) = 1");
}

TEST(SaeScatterRegistration, BothNamesRunByName) {
  using host::HostArray;
  HostArray fin = HostArray::of<std::uint16_t>(ElementType::f16, {1, 2, 1}, {0x3C00, 0x3C00});
  HostArray updates = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 1}, {0x4000});
  HostArray indices = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 2}, {0, 1});
  // The output starts as zeros, so 0x3C00 at the first position shows that fin was copied in.
  HostArray out = HostArray::of<std::uint16_t>(ElementType::f16, {1, 2, 1}, {0, 0});
  const std::vector<long> start = {0, 0};
  // The arguments follow the order of SaeScatter's parameters after fout: fin, updates, indices,
  // reduce mode, start, indicesHW and round mode.
  ASSERT_TRUE(host::runImplOnly("m30::Scatter2d", out,
                                {fin.value(), updates.value(), indices.value(), host::str("add"),
                                 host::array(ude::TypeTag::Int64Array, start), host::boolean(true), host::str("EVEN")})
                  .success);
  // The pair (0, 1) adds 2.0 to the second 1.0, giving 3.0 as 0x4200.
  EXPECT_EQ(out.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3C00, 0x4200}));
  HostArray counted = HostArray::of<std::uint16_t>(ElementType::f16, {1, 2, 1}, {0, 0});
  const host::Result result =
      host::runImplOnly("m30::Scatter2dNoUpdates", counted,
                        {fin.value(), indices.value(), host::str("count"), host::array(ude::TypeTag::Int64Array, start),
                         host::boolean(true), host::str("EVEN")});
  ASSERT_TRUE(result.success) << result.message;
  // The same pair counted once: 1 + 1 = 2.0, or 0x4000.
  EXPECT_EQ(counted.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3C00, 0x4000}));
}

} // namespace
