// ScatterMean: sums in the value's type with hits counted from 1, the
// single-precision quotient (double for f64), elements no update reached left
// exactly as they were, every refusal in check order with out left as it
// was, and numpy's results for random cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// Data, updates and expected hold raw element bits, not numbers, so one table can serve every type
// and a result is compared exactly. Shape is shared by data and out, indexShape by indices and
// updates, and elements are listed with the last axis running fastest.
struct MeanCase {
  const char *what;
  const char *type;
  std::vector<long> shape;
  std::vector<std::uint64_t> data;
  std::vector<long> indexShape;
  std::vector<long> indices;
  std::vector<std::uint64_t> updates;
  std::vector<std::uint64_t> expected;
};

TEST(ScatterMean, WorkedCases) {
  // 2^53 + 1 is the first whole number a double cannot hold. An untouched element that went
  // through a double would come back as 2^53.
  const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
  // The same trap for single precision: 2^24 + 1 would come back as 2^24.
  const std::uint64_t over24 = (std::uint64_t{1} << 24) + 1;
  // The divisor is one more than the number of updates, as the data value counts as a hit: si32
  // gives -8 + 1 = -7, then -7 / 2 = -3.5, cut to -3. In the f32 rounding case 1 + 2^-24 ties back
  // to 1 at both hits, giving 1/3; adding both updates before rounding would give a larger
  // quotient.
  const std::vector<MeanCase> cases = {
      {"(0 + 3 + 6) / 3", "f32", {3}, {0, 0, 0}, {2}, {2, 2}, {f32(3), f32(6)}, {0, 0, f32(3)}},
      {"a row beyond indices keeps data",
       "f32",
       {2, 2},
       {f32(1), f32(2), f32(3), f32(4)},
       {1, 2},
       {1, 1},
       {f32(5), f32(8)},
       {f32(1), f32(5), f32(3), f32(4)}},
      {"f32 sums rounded at every hit", "f32", {1}, {f32(1)}, {2}, {0, 0}, {f32(0x1p-24f), f32(0x1p-24f)},
       {f32(1.0f / 3.0f)}},
      {"f16 1 and 2", "f16", {1}, {f16(1)}, {1}, {0}, {f16(2)}, {f16(1.5)}},
      {"f16 sums rounded at every hit", "f16", {1}, {f16(1)}, {2}, {0, 0}, {f16(0x1p-11), f16(0x1p-11)},
       {half(1.0f / 3.0f).bits}},
      {"ui8 sum wraps: 255 + 255 holds 254", "ui8", {2}, {255, 7}, {1}, {0}, {255}, {127, 7}},
      {"si32 truncates toward zero", "si32", {1}, {s32(-8)}, {1}, {0}, {1}, {s32(-3)}},
      {"ui64 sum wraps", "ui64", {1}, {~std::uint64_t{0}}, {1}, {0}, {1}, {0}},
      // Untouched elements keep values single precision cannot hold.
      {"f64 untouched", "f64", {3}, {f64(1e300), f64(0.1), f64(0.1)}, {1}, {2}, {f64(0.2)},
       {f64(1e300), f64(0.1), f64((0.1 + 0.2) / 2)}},
      {"si64 untouched", "si64", {2}, {big, 0}, {1}, {1}, {4}, {big, 2}},
      {"si32 untouched", "si32", {2}, {over24, 0}, {1}, {1}, {4}, {over24, 2}},
      {"ui64 untouched", "ui64", {2}, {~std::uint64_t{0}, 0}, {1}, {1}, {4}, {~std::uint64_t{0}, 2}},
      {"an empty last axis", "si64", {2, 2}, {big, big, big, big}, {2, 0}, {}, {}, {big, big, big, big}},
  };
  for (const MeanCase &c : cases) {
    const ET type = typeNamed(c.type);
    // The test never copies data into out, so the untouched values expected below have to be
    // carried over by ScatterMean itself.
    Tensor out = allocateContiguousTensor(c.shape, type);
    const LogicalResult result =
        ScatterMean(out, makeBits(type, c.shape, c.data), makeIndices(ET::si32, c.indexShape, c.indices),
                    makeBits(type, c.indexShape, c.updates), -1, "mean");
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(readBits(out), c.expected) << c.what;
  }
}

TEST(ScatterMean, ANonLastAxisAndAStridedOut) {
  // [3, 2], dim 0: (0 + 4) / 2 at [2][0], (0 + 6 + 8) / 3 at [0][1].
  Tensor buffer = makeBits(ET::f32, {12}, std::vector<std::uint64_t>(12, f32(-1)));
  // Strides are in bytes, so element [i][j] sits at float 4i + 2j of the buffer and the odd floats
  // are gaps. Out shares the buffer's storage, which lets the check below see writes that land
  // outside the view.
  Tensor out({3, 2}, {16, 8}, ET::f32, 0, buffer.storage);
  ASSERT_TRUE(ScatterMean(out, makeBits(ET::f32, {3, 2}, std::vector<std::uint64_t>(6, 0)),
                          makeIndices(ET::si8, {2, 2}, {2, 0, 1, 0}),
                          makeBits(ET::f32, {2, 2}, {f32(4), f32(6), f32(5), f32(8)}), 0, "mean")
                  .succeeded);
  // Reading the whole buffer shows both results and gaps: [1][0] is (0 + 5) / 2 = 2.5 at float 4,
  // [2][0] is 2 at float 8, and every gap must still be -1.
  EXPECT_EQ(readElements<float>(buffer),
            (std::vector<float>{0, -1, 14.0f / 3.0f, -1, 2.5f, -1, 0, -1, 2, -1, 0, -1}));
}

TEST(ScatterMean, RefusalsInCheckOrder) {
  // Used for the cases that leave reduce alone; those that test the mode set it themselves.
  const auto meanOf = withMean;
  const std::vector<RefusalCase> cases = {
      {"rank-0 data", meanOf([](Operands &o) { o.data = makeBits(ET::f32, {}, {0}); }), "input rank0 tensor error"},
      {"dim past the rank", meanOf([](Operands &o) { o.dim = 2; }), "dim out of range"},
      {"rank before the mode",
       [](Operands &o) {
         // Two faults at once, a rank-3 out and a bad mode. The rank message must win, which pins
         // the order of the checks.
         o.out = allocateContiguousTensor({2, 3, 1}, ET::f32);
         o.reduce = "add";
       },
       "inputs rank miss"},
      {"an absent updates tensor passes the rank check",
       [](Operands &o) {
         // The shape has rank 1, yet the mode is what gets refused.
         o.updates = untyped({4});
         o.reduce = "add";
       },
       "the kernel only support mean mode"},
      {"Mean", [](Operands &o) { o.reduce = "Mean"; }, "the kernel only support mean mode"},
      {"f32 indices", meanOf([](Operands &o) { o.indices = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0}); }),
       "unknown element type: f32"},
      {"bool8 values",
       meanOf([](Operands &o) {
         // All three value tensors change type together, so the refusal cannot come from the check
         // that their types agree.
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
       }),
       "unknown element type: bool8"},
      {"ui16 updates", meanOf([](Operands &o) { o.updates = makeBits(ET::ui16, {2, 2}, {0, 0, 0, 0}); }),
       "data, updates and out element types differ"},
      {"indices past out off the axis",
       meanOf([](Operands &o) {
         // Updates take the same new shape, leaving the three rows of indices as the only fault.
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
       }),
       "indices larger than out off the scatter axis"},
      {"an index at the extent", meanOf([](Operands &o) { o.indices = makeIndices(ET::si16, {2, 2}, {0, 3, 1, 1}); }),
       "index value out of range"},
      {"a huge out over one row of storage", meanOf(makeOutHuge), repeatedOut},
  };
  expectRefusals(cases, [](Operands &o) { return ScatterMean(o.out, o.data, o.indices, o.updates, o.dim, o.reduce); });
}

// The included text supplies the initialisers of this vector, so it must stay a list of
// FixtureCase entries.
const std::vector<FixtureCase> meanFixture = {
#include "fixtures/scatter_mean_fixture.inc"
};

TEST(ScatterMean, AgreesWithNumpy) { expectFixture(meanFixture, &ScatterMean); }

} // namespace
} // namespace kxtl::native
