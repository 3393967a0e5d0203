// ScatterElement: the element rules of every value type (wrap-around,
// signedness, binary16 rounding and NaNs, float NaN and zero ties, truth
// values), the axis handling, every refusal in check order with out left as
// it was, and numpy's results for random cases.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// Rank 1, si32 indices: each row one worked example.
const std::vector<RuleCase> &ruleCases() {
  // The columns are element type, mode, data, indices, updates and expected elements. Values are
  // bit patterns held in 64-bit integers, which is why signed and floating values go through
  // helpers such as s8 and f32. Examples: si8 100 + 100 = 200 wraps to 200 - 256 = -56, and si16
  // 300 * 300 = 90000 wraps to 90000 - 65536 = 24464. The indices must stay within si8, because
  // the table is also run with that index type.
  static const std::vector<RuleCase> cases = {
      // Signed and unsigned wrap-around.
      {"si8", "add", {s8(100)}, {0}, {s8(100)}, {s8(-56)}},
      {"si16", "add", {s16(32767)}, {0}, {s16(1)}, {s16(-32768)}},
      {"si32", "add", {s32(2147483647)}, {0}, {s32(1)}, {s32(-2147483648L)}},
      {"si8", "mul", {s8(16)}, {0}, {s8(16)}, {0}},
      {"si16", "mul", {s16(300)}, {0}, {s16(300)}, {s16(24464)}},
      {"si32", "mul", {s32(65536)}, {0}, {s32(65536)}, {0}},
      {"si64", "mul", {0x100000001}, {0}, {0x100000001}, {0x200000001}},
      {"ui8", "add", {200, 255}, {0, 1}, {100, 1}, {44, 0}},
      {"ui8", "mul", {20}, {0}, {13}, {4}},
      {"ui16", "mul", {65535}, {0}, {65535}, {1}},
      {"ui32", "add", {0xFFFFFFFF}, {0}, {2}, {1}},
      {"ui32", "mul", {65536}, {0}, {65537}, {65536}},
      {"ui64", "mul", {std::uint64_t{1} << 32, twoTo63}, {0, 1}, {std::uint64_t{1} << 32, 2}, {0, 0}},
      {"ui64", "add", {~std::uint64_t{0}}, {0}, {2}, {1}},
      // Signedness of min and max.
      {"si8", "max", {s8(-1)}, {0}, {1}, {1}},
      {"si32", "min", {1}, {0}, {s32(-1)}, {s32(-1)}},
      {"ui8", "max", {127}, {0}, {128}, {128}},
      {"ui8", "min", {128}, {0}, {127}, {127}},
      {"ui16", "min", {32768}, {0}, {1}, {1}},
      {"ui64", "max", {twoTo63}, {0}, {1}, {twoTo63}},
      // Repeated targets: the later update, or every update in order.
      {"si32", "none", {0, 0, 0, 0}, {3, 3}, {7, 9}, {0, 0, 0, 9}},
      {"si16", "add", {0, 10}, {1, 1, 1}, {5, 6, 7}, {0, 28}},
      {"si64", "mul", {0, 2}, {1, 1, 1}, {5, 6, 7}, {0, 420}},
      {"ui32", "mul", {0, 2}, {1, 1, 1}, {5, 6, 7}, {0, 420}},
      {"si32", "max", {0, 0, 5}, {2, 2}, {4, 8}, {0, 0, 8}},
      {"si32", "min", {0, 0, 5}, {2, 2}, {4, 8}, {0, 0, 4}},
      // binary16: rounding at every step, overflow, subnormals, signed zero.
      {"f16", "add", {0x7BFF, 0x7BFF}, {0, 1}, {0x4B80, 0x4C00}, {0x7BFF, 0x7C00}},
      {"f16", "add", {0x6800}, {0, 0}, {0x3C00, 0x3C00}, {0x6800}},
      {"f16", "mul", {0x4200, 0x5C00}, {0, 1}, {0x6156, 0x5C00}, {0x6800, 0x7C00}},
      {"f16", "mul", {0x0400, 0x0001, 0x8000}, {0, 1, 2}, {0x3800, 0x3800, 0x4500}, {0x0200, 0x0000, 0x8000}},
      // binary16 NaNs: copied as they are, made quiet, signalling first, out
      // first between two of a kind; infinity - infinity is the quiet NaN 0x7E00.
      {"f16", "none", {0}, {0}, {0x7C01}, {0x7C01}},
      {"f16", "add", {0x3C00, 0x7C00}, {0, 1}, {0x7C01, 0xFC00}, {0x7E01, 0x7E00}},
      {"f16", "add", {0x7E05, 0x7E05}, {0, 1}, {0x7C01, 0xFE07}, {0x7E01, 0x7E05}},
      {"f16", "mul", {0x7C02, 0x0000}, {0, 1}, {0x7E03, 0x7C00}, {0x7E02, 0x7E00}},
      {"f16", "max", {0x3C00}, {0, 0}, {0x7E11, 0x4000}, {0x4000}},
      {"f16", "max", {0x3C00}, {0, 0}, {0x4000, 0x7E11}, {0x7E11}},
      {"f16", "min", {0x0000}, {0}, {0x8000}, {0x8000}},
      {"f16", "max", {0x0000}, {0}, {0x8000}, {0x8000}},
      // binary32: a NaN or a tie stores the update.
      {"f32", "max", {f32(1)}, {0, 0}, {f32(quietNan), f32(2)}, {f32(2)}},
      {"f32", "max", {f32(1)}, {0, 0}, {f32(2), f32(quietNan)}, {f32(quietNan)}},
      {"f32", "min", {f32(quietNan), f32(5)}, {0, 1}, {f32(5), f32(quietNan)}, {f32(5), f32(quietNan)}},
      {"f32", "max", {f32(0.0f), f32(infinity)}, {0, 1}, {f32(-0.0f), f32(3)}, {f32(-0.0f), f32(infinity)}},
      {"f32", "min", {f32(-0.0f)}, {0}, {f32(0.0f)}, {f32(0.0f)}},
      {"f32", "add", {f32(16777216.0f)}, {0, 0, 0}, {f32(1), f32(1), f32(1)}, {f32(16777216.0f)}},
      // binary64 likewise, one rounding per update.
      {"f64", "max", {f64(1)}, {0, 0}, {f64(quietNan), f64(2)}, {f64(2)}},
      {"f64", "min", {f64(0.0)}, {0}, {f64(-0.0)}, {f64(-0.0)}},
      {"f64", "add", {f64(1e16)}, {0, 0}, {f64(1), f64(1)}, {f64(1e16)}},
      {"f64", "mul", {f64(3)}, {0}, {f64(0.1)}, {f64(3 * 0.1)}},
      // Truth values: bytes 0 and 1 stored, untouched bytes kept.
      {"bool8", "none", {5, 5, 5, 5}, {2, 3}, {0, 7}, {5, 5, 0, 1}},
      {"bool8", "none", {0, 0}, {1, 1}, {1, 0}, {0, 0}},
      {"bool8", "add", {0, 0, 2}, {0, 0, 1, 2}, {0, 5, 0, 0}, {1, 0, 1}},
      {"bool8", "mul", {1, 3, 0}, {0, 1, 2}, {9, 0, 1}, {1, 0, 0}},
  };
  // The table is a function-local static, so the returned reference stays valid for both tests
  // that walk it.
  return cases;
}

// Runs one row as a rank-1 scatter along axis 0. The extent of data and out comes from the data
// column; the indices column sets the length of indices and updates, so a row must give as many
// updates as indices. The caller compares the returned tensor.
Tensor runRule(const RuleCase &c, ET indexType) {
  const ET type = typeNamed(c.type);
  const long length = static_cast<long>(c.data.size());
  const long count = static_cast<long>(c.indices.size());
  Tensor out = allocateContiguousTensor({length}, type);
  const LogicalResult result =
      ScatterElement(out, makeBits(type, {length}, c.data), makeIndices(indexType, {count}, c.indices),
                     makeBits(type, {count}, c.updates), 0, c.mode);
  // EXPECT is used because ASSERT macros return without a value and cannot stand in a function
  // returning a Tensor. After a failure the caller's comparison still runs.
  EXPECT_TRUE(result.succeeded) << c.type << " " << c.mode << ": " << result.message;
  return out;
}

// Three traces through the table. f16 add: 65504 + 15 rounds back to 65504, while 65504 + 16 is
// the tie that overflows to infinity. f32 max from 1 with updates NaN then 2: the NaN is stored,
// then 2 replaces it; in the other order the NaN stays. bool8 add: a stored 2 hit by an update of
// 0 becomes 1, whereas in the "none" row the 5s that no index names stay 5.
TEST(ScatterElement, ElementRules) {
  // Comparing bits rather than values is what lets NaN payloads and the sign of zero be checked:
  // as floats, a NaN equals nothing and -0.0 equals 0.0.
  for (const RuleCase &c : ruleCases())
    EXPECT_EQ(readBits(runRule(c, ET::si32)), c.expected) << c.type << " " << c.mode;
}

// The si32 indices are left out here because ElementRules covers them. The results must be
// identical, since the index type may only change how positions are read.
TEST(ScatterElement, EveryIndexTypeAndATracePointGiveTheSameElements) {
  // The object lives until the end of the test, so all the runs below happen while it exists.
  TracePoint trace({0});
  for (const RuleCase &c : ruleCases())
    for (ET indexType : {ET::si8, ET::si16, ET::si64})
      EXPECT_EQ(readBits(runRule(c, indexType)), c.expected)
          << c.type << " " << c.mode << " " << getElementTypeName(indexType);
}

// Kept out of the rule table because IEEE 754 does not fix the sign or payload of a NaN produced
// by 0 * infinity; platforms differ, so a bit comparison would not be portable. std::isnan accepts
// all of them.
TEST(ScatterElement, ZeroTimesInfinityIsANan) {
  Tensor out = allocateContiguousTensor({1}, ET::f32);
  ASSERT_TRUE(ScatterElement(out, makeBits(ET::f32, {1}, {0}), makeIndices(ET::si32, {1}, {0}),
                             makeBits(ET::f32, {1}, {f32(infinity)}), 0, "mul")
                  .succeeded);
  EXPECT_TRUE(std::isnan(readElements<float>(out)[0]));
}

// 127 is the largest si8 value, and the extent 200 does not fit in si8: narrowed, it would become
// -56 and a valid index would look out of range. The bounds check therefore has to compare in a
// wider type.
TEST(ScatterElement, AnSi8IndexReachesPosition127) {
  std::vector<std::uint64_t> data(200, 0);
  Tensor out = allocateContiguousTensor({200}, ET::si32);
  ASSERT_TRUE(ScatterElement(out, makeBits(ET::si32, {200}, data), makeIndices(ET::si8, {1}, {127}),
                             makeBits(ET::si32, {1}, {9}), 0, "none")
                  .succeeded);
  // The input vector is turned into the expected result, which also checks that the other 199
  // elements are still zero.
  data[127] = 9;
  EXPECT_EQ(readBits(out), data);
}

TEST(ScatterElement, ANonLastAxisScattersAsTheAxisMovedLast) {
  // [3, 2], dim 0: update [i][j] reaches out[indices[i][j]][j].
  Tensor out = allocateContiguousTensor({3, 2}, ET::f32);
  // The indices have extent 1 on the scatter axis while out has 3; they may be shorter there.
  // Index 2 in column 0 sends 5 to out[2][0], flat position 4, and index 0 in column 1 sends 7 to
  // out[0][1], flat position 1.
  ASSERT_TRUE(ScatterElement(out, makeBits(ET::f32, {3, 2}, std::vector<std::uint64_t>(6, 0)),
                             makeIndices(ET::si32, {1, 2}, {2, 0}), makeBits(ET::f32, {1, 2}, {f32(5), f32(7)}), 0,
                             "add")
                  .succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{0, 7, 0, 0, 5, 0}));

  // Rank 3, axis 1, against the same scatter on tensors moved to [0, 2, 1].
  std::vector<std::uint64_t> data(24), updates(12);
  // Data values 1, 4, ..., 70 and updates 100 to 111 are all distinct, so an update landing in the
  // wrong place changes the result.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = i * 3 + 1;
  for (std::size_t i = 0; i < updates.size(); ++i)
    updates[i] = 100 + i;
  // Values lie in 0 .. 3, the extent of axis 1. One target repeats: [1][0][2] and [1][1][2] both
  // name 3, so out[1][3][2] becomes 70 + 108 + 111 = 289.
  const std::vector<long> indices = {3, 0, 1, 1, 2, 3, 0, 0, 3, 2, 1, 3};
  const Tensor dataTensor = makeBits(ET::si32, {2, 4, 3}, data);
  const Tensor indexTensor = makeIndices(ET::si64, {2, 2, 3}, indices);
  const Tensor updateTensor = makeBits(ET::si32, {2, 2, 3}, updates);
  Tensor direct = allocateContiguousTensor({2, 4, 3}, ET::si32);
  // Axis -2 of rank 3 is axis 1, so this call also covers a negative axis that is not the last.
  ASSERT_TRUE(ScatterElement(direct, dataTensor, indexTensor, updateTensor, -2, "add").succeeded);
  // Swapping the last two axes is its own inverse, so the same list moves the operands there and
  // the result back.
  const std::vector<long> moved = {0, 2, 1};
  Tensor permuted = allocateContiguousTensor({2, 3, 4}, ET::si32);
  // The permuted views are packed first, so this reference run works on contiguous operands along
  // the last axis, the plain case that the direct run is held to.
  ASSERT_TRUE(ScatterElement(permuted, toContiguous(dataTensor.permute(moved)),
                             toContiguous(indexTensor.permute(moved)), toContiguous(updateTensor.permute(moved)), 2,
                             "add")
                  .succeeded);
  // Permuting back restores shape [2, 4, 3], so both sides list their elements in the same logical
  // order.
  EXPECT_EQ(readBits(direct), readBits(permuted.permute(moved)));
}

TEST(ScatterElement, StridedOperandsAndOutInPlace) {
  // out [2, 3] over every other f32 of a buffer of 12: the gaps stay.
  Tensor buffer = makeBits(ET::f32, {12}, std::vector<std::uint64_t>(12, f32(-1)));
  // Strides are in bytes: 8 skips one f32 between columns and 24 is three such columns. Element
  // [i][j] is therefore float 6 * i + 2 * j of the buffer, the last one being float 10. The view
  // shares the buffer's storage, so writes show up there.
  Tensor out({2, 3}, {24, 8}, ET::f32, 0, buffer.storage);
  // indices and updates transposed: element [i][j] at byte (j * 2 + i) * w.
  const Tensor indices = makeIndices(ET::si16, {3, 2}, {2, 1, 0, 0, 1, 2}).permute({1, 0});
  // Read through the transposed views, row 0 has indices 2, 0, 1 with updates 1, 2, 3, and row 1
  // has indices 1, 0, 2 with updates 4, 5, 6. Ignoring the strides would pair them with other rows
  // and columns.
  const Tensor updates = makeBits(ET::f32, {3, 2}, {f32(1), f32(4), f32(2), f32(5), f32(3), f32(6)}).permute({1, 0});
  const Tensor data = makeBits(ET::f32, {2, 3}, std::vector<std::uint64_t>(6, f32(10)));
  ASSERT_TRUE(ScatterElement(out, data, indices, updates, 1, "add").succeeded);
  // Row 0 becomes 12, 13, 11 and row 1 becomes 15, 14, 16. Each -1 is a gap that neither the copy
  // of data into out nor the scatter may touch.
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{12, -1, 13, -1, 11, -1, 15, -1, 14, -1, 16, -1}));

  // out and data one view: scattered in place.
  Tensor same = makeBits(ET::si32, {3}, {1, 2, 3});
  // With one tensor as both data and out, the updates must build on the values already there: 3 +
  // 10 = 13 at position 2 and 1 + 20 = 21 at position 0.
  ASSERT_TRUE(ScatterElement(same, same, makeIndices(ET::si32, {2}, {2, 0}), makeBits(ET::si32, {2}, {10, 20}), 0,
                             "add")
                  .succeeded);
  EXPECT_EQ(readBits(same), (std::vector<std::uint64_t>{21, 2, 13}));
}

// Both ways of being empty are tried: no entries along the scatter axis, and no rows off it. out
// is a separate tensor, so data must still be copied into it although there is nothing to scatter.
TEST(ScatterElement, EmptyIndicesLeaveTheData) {
  for (const std::vector<long> &shape : {std::vector<long>{2, 0}, std::vector<long>{0, 2}}) {
    Tensor out = allocateContiguousTensor({2, 3}, ET::si32);
    ASSERT_TRUE(ScatterElement(out, makeBits(ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}), makeIndices(ET::si32, shape, {}),
                               makeBits(ET::si32, shape, {}), 1, "add")
                    .succeeded);
    EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  }
}

// Each case changes the operands and names the message expected. Where a case breaks two rules,
// the message belongs to the check that comes first, so reordering the kernel's checks makes it
// fail even though the call is still refused.
TEST(ScatterElement, RefusalsInCheckOrder) {
  const std::vector<RefusalCase> cases = {
      {"rank-0 data", [](Operands &o) { o.data = makeBits(ET::f32, {}, {0}); }, "input rank0 tensor error"},
      {"dim past the rank", [](Operands &o) { o.dim = 2; }, "dim out of range"},
      {"dim before the first axis", [](Operands &o) { o.dim = -3; }, "dim out of range"},
      {"out of another rank", [](Operands &o) { o.out = allocateContiguousTensor({2, 3, 1}, ET::f32); },
       "inputs rank miss"},
      {"rank before the bool rule",
       [](Operands &o) {
         // Bool data with an f32 out also breaks the all-bool rule, but out has rank 1 against
         // rank 2, and the rank check answers first.
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.out = allocateContiguousTensor({6}, ET::f32);
       },
       "inputs rank miss"},
      {"bool8 data, ui8 updates",
       [](Operands &o) {
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.updates = makeBits(ET::ui8, {2, 2}, {1, 1, 1, 1});
       },
       "if bool, input, output and update should be all bool"},
      {"f32 indices before a bad mode",
       [](Operands &o) {
         // "mean" is refused too when it stands alone, as a later case shows; here the index type
         // has to be reported before it.
         o.indices = makeBits(ET::f32, {2, 2}, std::vector<std::uint64_t>(4, 0));
         o.reduce = "mean";
       },
       "unknown element type: f32"},
      {"an absent out before a bad mode",
       [](Operands &o) {
         o.out = untyped({2, 3});
         o.reduce = "count";
       },
       "unknown element type: invalid"},
      {"mean", [](Operands &o) { o.reduce = "mean"; }, "Unexpected value"},
      {"a word that is no mode", [](Operands &o) { o.reduce = "Add"; }, "Unexpected value"},
      {"bool8 max",
       [](Operands &o) {
         // Data, out and updates are all bool8, so the all-bool rule passes and the mode is the
         // one thing left to refuse.
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
         o.reduce = "max";
       },
       "Bool only supports reductions: none, add, mul."},
      {"f64 updates", [](Operands &o) { o.updates = makeBits(ET::f64, {2, 2}, {0, 0, 0, 0}); },
       "data, updates and out element types differ"},
      {"si32 data into f32 out", [](Operands &o) { o.data = makeBits(ET::si32, {2, 3}, {0, 0, 0, 0, 0, 0}); },
       "data, updates and out element types differ"},
      {"rank-0 indices", [](Operands &o) { o.indices = makeIndices(ET::si32, {}, {0}); }, "inputs rank miss"},
      {"out of another shape", [](Operands &o) { o.out = allocateContiguousTensor({2, 4}, ET::f32); },
       "out and data shape miss"},
      {"updates shorter than indices", [](Operands &o) { o.updates = makeBits(ET::f32, {2, 1}, {0, 0}); },
       "indices larger than updates"},
      {"indices past out off the axis",
       [](Operands &o) {
         // Three rows of indices against two rows of out. The updates get the same shape so that
         // the earlier comparison of indices with updates passes and this check is reached.
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
       },
       "indices larger than out off the scatter axis"},
      {"out without storage",
       [](Operands &o) { o.out = Tensor(o.out.getShape(), o.out.getStrides(), ET::f32, 0, nullptr); },
       "out, data, indices and updates must have data"},
      {"a negative index", [](Operands &o) { o.indices = makeIndices(ET::si32, {2, 2}, {0, -1, 1, 1}); },
       "index value out of range"},
      {"an index at the extent", [](Operands &o) { o.indices = makeIndices(ET::si8, {2, 2}, {0, 1, 3, 1}); },
       "index value out of range"},
      {"an index past the extent of a non-last axis",
       [](Operands &o) {
         // Index 2 would fit the last axis, of extent 3, but axis 0 has extent 2. The bound must
         // come from the chosen axis.
         o.indices = makeIndices(ET::si64, {2, 2}, {0, 1, 2, 1});
         o.dim = 0;
       },
       "index value out of range"},
  };
  // The wrapper spreads the changed operands into the kernel's argument order, so that the shared
  // checker needs to know only the Operands type.
  expectRefusals(cases, [](Operands &o) { return ScatterElement(o.out, o.data, o.indices, o.updates, o.dim, o.reduce); });
}

// An operand that has a type is still held to the rank rule: rank-0 si32 indices above give
// "inputs rank miss".
TEST(ScatterElement, AbsentOperandsLeftOutOfTheRankCheck) {
  // An untyped updates tensor of another rank passes the rank check, and is
  // then refused for its type.
  Operands o;
  // Rank 1 against rank 2 data, so a rank check that included this tensor would answer "inputs
  // rank miss" instead.
  o.updates = untyped({4});
  const LogicalResult result = ScatterElement(o.out, o.data, o.indices, o.updates, o.dim, o.reduce);
  EXPECT_EQ(result.message, "data, updates and out element types differ");
}

// The included text is pasted between the braces, so it must consist of comma-separated
// FixtureCase initializers. The vector is built during static initialization, before the tests
// run.
const std::vector<FixtureCase> elementFixture = {
#include "fixtures/scatter_element_fixture.inc"
};

// The kernel is passed as a function pointer, so its signature must stay the one expectFixture
// accepts.
TEST(ScatterElement, AgreesWithNumpy) { expectFixture(elementFixture, &ScatterElement); }

} // namespace
} // namespace kxtl::native
