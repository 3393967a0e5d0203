// ScatterND, InplaceScatterND and the Korvane forms: tuple normalisation,
// whole-out and single-element tuples, the element rules of every value type
// (min and max keep out on ties and NaNs), strided and overlapping operands,
// every refusal in check order with out left as it was, numpy's results, and
// the Korvane scatter as ScatterND on tuples led by their batch coordinates.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// Runs ScatterND into a fresh out and returns the result as bit patterns, one 64-bit word per
// element, so that NaNs and signed zeros compare exactly. The update shape is given by the caller,
// not derived, which lets a test state the rank rule's result itself. A refusal is reported but
// does not stop the caller, which then compares whatever out holds.
std::vector<std::uint64_t> scatterND(ET type, std::vector<long> shape, const std::vector<std::uint64_t> &data,
                                     ET indexType, std::vector<long> indexShape, const std::vector<long> &indices,
                                     std::vector<long> updateShape, const std::vector<std::uint64_t> &updates,
                                     const std::string &reduce) {
  Tensor out = allocateContiguousTensor(shape, type);
  const LogicalResult result = ScatterND(out, makeBits(type, shape, data), makeIndices(indexType, indexShape, indices),
                                         makeBits(type, updateShape, updates), reduce);
  EXPECT_TRUE(result.succeeded) << reduce << ": " << result.message;
  return readBits(out);
}

// Position 1 is hit twice, by 10 and then 30, and position 3 once, by 20. So none keeps the later
// 30, add gives 2 + 10 + 30 = 42, mul gives 2 * 10 * 30 = 600, and min leaves data's 2 because
// neither update is smaller.
TEST(ScatterND, FiveModesAndTheInPlaceForm) {
  const std::vector<std::pair<std::string, std::vector<float>>> cases = {
      {"none", {1, 30, 3, 20}}, {"add", {1, 42, 3, 24}}, {"mul", {1, 600, 3, 80}},
      {"max", {1, 30, 3, 20}},  {"min", {1, 2, 3, 4}},
  };
  for (const auto &[reduce, expected] : cases) {
    for (bool inPlace : {false, true}) {
      Tensor data = makeBits(ET::f32, {4}, {f32(1), f32(2), f32(3), f32(4)});
      // In place, out and data are the same tensor, so the scatter starts from values that already
      // stand in out.
      Tensor out = inPlace ? data : allocateContiguousTensor({4}, ET::f32);
      // 3 as -1: one position either way.
      const Tensor indices = makeIndices(ET::si64, {3, 1}, {1, inPlace ? -1 : 3, 1});
      const Tensor updates = makeBits(ET::f32, {3}, {f32(10), f32(20), f32(30)});
      const LogicalResult result = inPlace ? InplaceScatterND(out, data, indices, updates, reduce, true)
                                           : ScatterND(out, data, indices, updates, reduce);
      ASSERT_TRUE(result.succeeded) << result.message;
      EXPECT_EQ(readElements<float>(out), expected) << reduce << (inPlace ? " in place" : "");
    }
  }
}

// Components outside 0..d-1 are accepted when component plus d leaves a remainder by d that is not
// negative. With d = 4, 6 + 4 = 10 leaves 2 and -8 + 4 = -4 leaves 0, whereas -5 + 4 = -1 stays
// negative and is among the refusals further down.
TEST(ScatterND, ComponentsCountFromTheEndAndWrap) {
  // out [4, 2] rows 0..3; each tuple writes its own row number + 10.
  struct Case {
    ET indexType;
    std::vector<long> components;
    // Eight values in row order, two for each row of out; a row that no tuple names stays 0.
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {ET::si32, {-1, 4, 6}, {11, 11, 0, 0, 12, 12, 10, 10}}, // rows 3, 0, 2
      {ET::si64, {-4, -8, 1}, {11, 11, 12, 12, 0, 0, 0, 0}},  // 0, 0 (a multiple of 4), 1
  };
  for (const Case &c : cases) {
    Tensor out = allocateContiguousTensor({4, 2}, ET::f32);
    // The tuples are applied in order under none. In the second case the first two both name row
    // 0, so the 11s replace the 10s there.
    ASSERT_TRUE(ScatterND(out, makeBits(ET::f32, {4, 2}, std::vector<std::uint64_t>(8, 0)),
                          makeIndices(c.indexType, {3, 1}, c.components),
                          makeBits(ET::f32, {3, 2}, {f32(10), f32(10), f32(11), f32(11), f32(12), f32(12)}), "none")
                    .succeeded);
    EXPECT_EQ(readElements<float>(out), c.expected);
  }
  // The si8 byte 0xFF is -1, not 255.
  Tensor out = allocateContiguousTensor({4}, ET::si32);
  ASSERT_TRUE(ScatterND(out, makeBits(ET::si32, {4}, {0, 0, 0, 0}), makeIndices(ET::si8, {1, 1}, {0xFF}),
                        makeBits(ET::si32, {1}, {7}), "none")
                  .succeeded);
  EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{0, 0, 0, 7}));
}

// The tuple length K decides how much of out one tuple covers, and updates must have indices'
// leading dimensions followed by out's dimensions after the first K. With K = 0 each tuple brings
// a whole [2, 2] block, so add gives 1 + 10 + 5 = 16 in the first element.
TEST(ScatterND, EmptyAndWholeTuples) {
  // K = 0: every tuple names all of out.
  EXPECT_EQ(scatterND(ET::si32, {2, 2}, {1, 2, 3, 4}, ET::si32, {2, 0}, {}, {2, 2, 2}, {10, 20, 30, 40, 5, 6, 7, 8},
                      "add"),
            (std::vector<std::uint64_t>{16, 28, 40, 52}));
  // The same operands under none: the second block overwrites the first completely, which fixes
  // the order in which the tuples take effect.
  EXPECT_EQ(scatterND(ET::si32, {2, 2}, {1, 2, 3, 4}, ET::si32, {2, 0}, {}, {2, 2, 2}, {10, 20, 30, 40, 5, 6, 7, 8},
                      "none"),
            (std::vector<std::uint64_t>{5, 6, 7, 8}));
  // K = rank: each tuple names one element; a rank-1 indices is one tuple.
  EXPECT_EQ(scatterND(ET::si16, {2, 3}, {0, 0, 0, 0, 0, 0}, ET::si16, {2, 2}, {1, 2, 0, 1}, {2}, {5, 9}, "none"),
            (std::vector<std::uint64_t>{0, 9, 0, 0, 0, 5}));
  // A rank-1 indices has no leading dimension, so the updates' rank is 0 + 2 - 2 = 0 and the empty
  // shape stands for one scalar. The tuple (1, -1) names row 1, column 2, which is the last of the
  // six elements.
  EXPECT_EQ(scatterND(ET::si16, {2, 3}, {0, 0, 0, 0, 0, 0}, ET::si16, {2}, {1, -1}, {}, {4}, "add"),
            (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 4}));
  // A shorter tuple names a block: rows of [2, 2, 2].
  EXPECT_EQ(scatterND(ET::ui8, {2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, ET::si32, {1, 1}, {1}, {1, 2, 2}, {1, 2, 3, 4},
                      "none"),
            (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 2, 3, 4}));
  // No tuple at all: out is data.
  EXPECT_EQ(scatterND(ET::si32, {2}, {3, 4}, ET::si32, {0, 1}, {}, {0}, {}, "add"), (std::vector<std::uint64_t>{3, 4}));
}

// One-element tuples into a rank-1 out, si32 indices.
const std::vector<RuleCase> &ndRuleCases() {
  // Each row holds type, mode, data, indices, updates and expected bits, in that order. Integer
  // results wrap at the type's width: si8 100 + 100 = 200 reads as -56, and ui8 7 * 5 * 9 * 2 =
  // 630 leaves 118. In f16, 2048 + 1 is a tie that rounds back to 2048 at each of two hits, so the
  // sum never moves. The bool8 add row has five data bytes and four indices: the reached 2 becomes
  // 1, the unreached 9 keeps its byte.
  static const std::vector<RuleCase> cases = {
      {"si8", "add", {s8(100), s8(-128)}, {0, 1}, {s8(100), s8(-1)}, {s8(-56), s8(127)}},
      {"si8", "mul", {s8(-128), s8(15), s8(-3)}, {0, 1, 2}, {s8(-1), s8(17), s8(50)}, {s8(-128), s8(-1), s8(106)}},
      {"ui8", "mul", {200, 255}, {0, 1}, {3, 255}, {88, 1}},
      {"ui16", "add", {65535}, {0}, {1}, {0}},
      {"ui32", "mul", {100000, 0xFFFFFFFF}, {0, 1}, {100000, 0xFFFFFFFF}, {1410065408, 1}},
      {"ui64", "mul", {twoTo63 + 1}, {0}, {2}, {2}},
      {"si64", "add", {s64(std::numeric_limits<long>::max())}, {0}, {1}, {s64(std::numeric_limits<long>::min())}},
      {"si8", "max", {s8(-128)}, {0}, {127}, {127}},
      {"ui8", "max", {0x7F}, {0}, {0x80}, {0x80}},
      {"ui8", "min", {200}, {0}, {100}, {100}},
      {"ui32", "min", {1}, {0}, {0xFFFFFFFF}, {1}},
      {"ui64", "max", {1}, {0}, {twoTo63}, {twoTo63}},
      // 7 with 5, 9, 2 at one element.
      {"si16", "min", {7}, {0, 0, 0}, {5, 9, 2}, {2}},
      {"ui16", "max", {9}, {0, 0, 0}, {5, 65535, 3}, {65535}},
      {"si32", "add", {7}, {0, 0, 0}, {5, 9, 2}, {23}},
      {"ui8", "mul", {7}, {0, 0, 0}, {5, 9, 2}, {118}},
      // Floats: a NaN on either side or a tie keeps out.
      {"f32", "min", {f32(quietNan), f32(1), f32(0.0f), f32(-0.0f)}, {0, 1, 2, 3},
       {f32(1), f32(quietNan), f32(-0.0f), f32(0.0f)}, {f32(quietNan), f32(1), f32(0.0f), f32(-0.0f)}},
      {"f32", "max", {f32(-1), f32(5)}, {0, 0, 1}, {f32(-0.0f), f32(0.0f), f32(infinity)},
       {f32(-0.0f), f32(infinity)}},
      {"f32", "add", {f32(16777216.0f), f32(0.0f), f32(-0.0f)}, {0, 1, 2}, {f32(1), f32(-0.0f), f32(-0.0f)},
       {f32(16777216.0f), f32(0.0f), f32(-0.0f)}},
      {"f32", "mul", {f32(1e20f), 1}, {0, 1}, {f32(1e20f), f32(0.5f)}, {f32(infinity), 0}},
      {"f64", "min", {f64(9)}, {0, 0, 0}, {f64(5), f64(quietNan), f64(3)}, {f64(3)}},
      {"f64", "max", {f64(1)}, {0, 0, 0}, {f64(5), f64(quietNan), f64(3)}, {f64(5)}},
      {"f64", "mul", {f64(1e20)}, {0}, {f64(1e20)}, {f64(1e40)}},
      {"f16", "min", {0x3C00, 0x0000, 0x3C00}, {0, 1, 2}, {0x7E00, 0x8000, 0x0001}, {0x3C00, 0x0000, 0x0001}},
      {"f16", "max", {0x8000, 0xFC00, 0x4200}, {0, 1, 2}, {0x0000, 0x4000, 0x7E00}, {0x8000, 0x4000, 0x4200}},
      {"f16", "add", {0x7BFF, 0x7BFF, 0x3C01, 0x6800}, {0, 1, 2, 3, 3}, {0x4B80, 0x4C00, 0x1000, 0x3C00, 0x3C00},
       {0x7BFF, 0x7C00, 0x3C02, 0x6800}},
      {"f16", "mul", {0x0400, 0xBC00}, {0, 1}, {0x3800, 0x0000}, {0x0200, 0x8000}},
      // Truth values: none copies bytes, add and mul store 0 or 1.
      {"bool8", "none", {0, 0}, {0, 1}, {7, 0}, {7, 0}},
      {"bool8", "add", {0, 0, 1, 2, 9}, {0, 1, 2, 3}, {0, 7, 0, 0}, {0, 1, 1, 1, 9}},
      {"bool8", "mul", {0, 1, 3, 4}, {0, 1, 2, 3}, {1, 1, 5, 0}, {0, 1, 1, 0}},
  };
  // Two tests read this table by reference, so a row added here has to hold for ScatterND and for
  // the Korvane form alike.
  return cases;
}

TEST(ScatterND, ElementRules) {
  // The table covers many types in one test, hence the type and mode printed with a mismatch;
  // without them a failure would show bare bit patterns.
  for (const RuleCase &c : ndRuleCases()) {
    const ET type = typeNamed(c.type);
    // out's length comes from data and not from the indices, since a row may hit one element
    // several times or leave some untouched.
    const long length = static_cast<long>(c.data.size());
    const long count = static_cast<long>(c.indices.size());
    EXPECT_EQ(scatterND(type, {length}, c.data, ET::si32, {count, 1}, c.indices, {count}, c.updates, c.mode),
              c.expected)
        << c.type << " " << c.mode;
  }
}

// The extra dimension of extent 1 is required: the Korvane form refuses a tuple that reaches out's
// last dimension, so a rank-1 out cannot be addressed by one-component tuples as it is in
// ScatterND.
TEST(KorvaneScatterND, ElementRulesOnRowsOfOne) {
  // The same rules through the Korvane form: out [n, 1], one row per tuple.
  for (const RuleCase &c : ndRuleCases()) {
    const ET type = typeNamed(c.type);
    const long length = static_cast<long>(c.data.size());
    const long count = static_cast<long>(c.indices.size());
    Tensor out = allocateContiguousTensor({length, 1}, type);
    // One update row of one element goes with each tuple, so updates are [count, 1] where
    // ScatterND takes [count]. The indices are si64 here and si32 in the test above.
    ASSERT_TRUE(KorvaneScatterND(out, makeBits(type, {length, 1}, c.data), makeIndices(ET::si64, {count, 1}, c.indices),
                                 makeBits(type, {count, 1}, c.updates), c.mode)
                    .succeeded);
    EXPECT_EQ(readBits(out), c.expected) << c.type << " " << c.mode;
  }
}

TEST(ScatterND, StridedAndOverlappingOperands) {
  // out [3, 2] over every other si32 of a buffer of 12, updates transposed.
  Tensor buffer = makeBits(ET::si32, {12}, std::vector<std::uint64_t>(12, s32(-1)));
  // Strides and offset are in bytes: 8 steps over two si32 elements and 16 over four, so out's six
  // elements lie at buffer positions 0, 2, 4, 6, 8 and 10.
  Tensor out({3, 2}, {16, 8}, ET::si32, 0, buffer.storage);
  const Tensor data = makeBits(ET::si32, {3, 2}, {1, 2, 3, 4, 5, 6});
  // The permuted view reads as rows (10, 20) and (30, 40), although its storage holds 10, 30, 20,
  // 40. Reading it by storage order would put 30 where 20 belongs.
  const Tensor updates = makeBits(ET::si32, {2, 2}, {10, 30, 20, 40}).permute({1, 0});
  ASSERT_TRUE(ScatterND(out, data, makeIndices(ET::si32, {2, 1}, {2, 0}), updates, "add").succeeded);
  // Tuple 2 adds (10, 20) to row (5, 6), giving 15 and 26; tuple 0 adds (30, 40) to row (1, 2),
  // giving 31 and 42. The odd positions must still hold -1, which shows that nothing was written
  // between out's elements.
  EXPECT_EQ(readBits(buffer), (std::vector<std::uint64_t>{31, s32(-1), 42, s32(-1), 3, s32(-1), 4, s32(-1), 15,
                                                          s32(-1), 26, s32(-1)}));

  // data the first four elements of a buffer, out the four from the third:
  // out starts from data's values, not from what the copy has overwritten.
  Tensor shared = makeBits(ET::si32, {8}, {1, 2, 3, 4, 5, 6, 7, 8});
  const Tensor first({4}, {4}, ET::si32, 0, shared.storage);
  // The byte offset 8 skips two si32 elements, so the two views share the buffer's third and
  // fourth elements.
  Tensor later({4}, {4}, ET::si32, 8, shared.storage);
  ASSERT_TRUE(
      ScatterND(later, first, makeIndices(ET::si32, {1, 1}, {3}), makeBits(ET::si32, {1}, {100}), "add").succeeded);
  // out receives 1, 2, 3, 4 and its last element then becomes 4 + 100 = 104. A plain front-to-back
  // copy would already have replaced the 4 by 2 when reading it, ending in 102.
  EXPECT_EQ(readBits(shared), (std::vector<std::uint64_t>{1, 2, 1, 2, 3, 104, 7, 8}));
}

// Operands that pass the checks as they stand: two tuples naming rows 0 and 3, and two update rows
// of two. Every refusal case edits them, so a case should change just what its message is about,
// plus whatever is needed to get past the earlier checks. The initialisers build new tensors for
// each instance, so an edit does not leak into another one.
struct NDOperands {
  Tensor out = allocateContiguousTensor({4, 2}, ET::f32);
  Tensor data = makeBits(ET::f32, {4, 2}, std::vector<std::uint64_t>(8, f32(1)));
  Tensor indices = makeIndices(ET::si32, {2, 1}, {0, 3});
  Tensor updates = makeBits(ET::f32, {2, 2}, std::vector<std::uint64_t>(4, f32(2)));
  std::string reduce = "add";
};

using NDRefusal = RefusalCaseOf<NDOperands>;

// Relabels the element type on its own copy of the tensor; shape, strides and storage stay those
// of the argument, and no element is converted.
Tensor withType(Tensor tensor, ET type) {
  tensor.type = type;
  return tensor;
}

// The cases follow the order of checkScatterNDOperands: index type, out type and mode first, then
// matching types, out's shape, the tuple length, and last the updates' rank and extents. Index
// values, storage and overlap come after those. Moving a check in the kernel can change which
// message a doubly wrong call gets.
TEST(ScatterND, RefusalsInCheckOrder) {
  const std::vector<NDRefusal> cases = {
      {"f32 indices before a vbf16 out",
       [](NDOperands &o) {
         o.indices = makeBits(ET::f32, {2, 1}, {0, 0});
         // This out would be refused too, so the expected message about the indices settles which
         // of the two is looked at first.
         o.out = withType(allocateContiguousTensor({4, 2}, ET::f16), ET::vbf16);
       },
       "unknown element type: f32"},
      {"ui8 indices", [](NDOperands &o) { o.indices = makeIndices(ET::ui8, {2, 1}, {0, 1}); }, "unknown element type: ui8"},
      {"a vbf16 out", [](NDOperands &o) { o.out = withType(allocateContiguousTensor({4, 2}, ET::f16), ET::vbf16); },
       "unknown element type: vbf16"},
      {"Add", [](NDOperands &o) { o.reduce = "Add"; }, "Unexpected value"},
      {"mean", [](NDOperands &o) { o.reduce = "mean"; }, "Unexpected value"},
      {"count", [](NDOperands &o) { o.reduce = "count"; }, "Unexpected value"},
      {"the empty word", [](NDOperands &o) { o.reduce = ""; }, "Unexpected value"},
      {"bool8 min",
       [](NDOperands &o) {
         // out, data and updates all become bool8, so that the mode is the only thing left to
         // refuse.
         o.out = allocateContiguousTensor({4, 2}, ET::bool8);
         o.data = makeBits(ET::bool8, {4, 2}, std::vector<std::uint64_t>(8, 1));
         o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
         o.reduce = "min";
       },
       "Bool only supports reductions: none, add, mul."},
      {"f16 updates", [](NDOperands &o) { o.updates = makeBits(ET::f16, {2, 2}, {0, 0, 0, 0}); },
       "data, updates and out element types differ"},
      {"si32 data", [](NDOperands &o) { o.data = makeBits(ET::si32, {4, 2}, std::vector<std::uint64_t>(8, 0)); },
       "data, updates and out element types differ"},
      {"out of another shape", [](NDOperands &o) { o.out = allocateContiguousTensor({4, 3}, ET::f32); },
       "out and data shape miss"},
      {"tuples longer than the rank",
       [](NDOperands &o) {
         o.indices = makeIndices(ET::si32, {1, 3}, {0, 0, 0});
         // With K = 3 and rank 2, the rank rule would ask for 1 + 2 - 3 = 0 dimensions, which
         // these rank-1 updates do not have either. The length of the tuple is tested first, so
         // its message is the one expected.
         o.updates = makeBits(ET::f32, {1}, {0});
       },
       "index tuples are longer than the input rank."},
      {"tuples of length INT64_MIN",
       [](NDOperands &o) {
         // The rank rule subtracts the tuple length from out's rank, which would overflow for this
         // value. The expected text is not the negative-length message of checkScatterNDOperands,
         // so the extent is refused before that check is reached.
         o.indices = Tensor({2, std::numeric_limits<long>::min()}, {4, 4}, ET::si32, 0, o.indices.storage);
       },
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0"},
      {"tuples of length -1 beside updates of the rank that length gives",
       [](NDOperands &o) {
         o.indices = Tensor({2, -1}, {4, 4}, ET::si32, 0, o.indices.storage);
         // A length of -1 makes the rank rule ask for 1 + 2 + 1 = 4 dimensions, and these updates
         // have four. The rank comparison alone would therefore let the call through.
         o.updates = makeBits(ET::f32, {2, 1, 1, 1}, {0, 0});
       },
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -1 at axis 1 is below 0"},
      {"updates of another rank", [](NDOperands &o) { o.updates = makeBits(ET::f32, {2, 2, 1}, {0, 0, 0, 0}); },
       "invalid update rank"},
      {"updates of another shape", [](NDOperands &o) { o.updates = makeBits(ET::f32, {2, 3}, {0, 0, 0, 0, 0, 0}); },
       "updates shape invalid"},
      {"out without storage", [](NDOperands &o) { o.out = Tensor({4, 2}, {8, 4}, ET::f32, 0, nullptr); },
       "out, data, indices and updates must have data"},
      {"a component below -d, no multiple of d", [](NDOperands &o) { o.indices = makeIndices(ET::si32, {2, 1}, {0, -5}); },
       "index value out of range"},
      {"a component whose sum with d overflows",
       [](NDOperands &o) { o.indices = makeIndices(ET::si64, {2, 1}, {0, std::numeric_limits<long>::max()}); },
       "index value out of range"},
      {"a huge out over one row of storage",
       [](NDOperands &o) {
         // [2^59, 4] f64 over one row of storage: every row is the first.
         o.out = Tensor({1L << 59, 4}, {0, 8}, ET::f64, 0, o.out.storage);
         // The default out has 4 * 2 f32 elements, 32 bytes, which is exactly one row of four f64;
         // a row stride of 0 puts every row on it. Using the same view as data satisfies the type
         // and shape rules, which leaves out's repeated elements as the reason to refuse.
         o.data = o.out;
         o.indices = makeIndices(ET::si32, {1, 1}, {0});
         o.updates = makeBits(ET::f64, {1, 4}, {0, 0, 0, 0});
       },
       repeatedOut},
  };
  expectRefusals(cases, [](NDOperands &o) { return ScatterND(o.out, o.data, o.indices, o.updates, o.reduce); });

  // An empty out has nothing to scatter into: success at once.
  Tensor empty = allocateContiguousTensor({0, 2}, ET::f32);
  // The element types and the shapes of out and data are still compared first. The early return
  // then stands before the tuple rules, because component 5 has no extent to be taken against.
  EXPECT_TRUE(ScatterND(empty, allocateContiguousTensor({0, 2}, ET::f32), makeIndices(ET::si32, {1, 1}, {5}),
                        makeBits(ET::f32, {1, 2}, {0, 0}), "add")
                  .succeeded);
}

// The include expands inside the braces, so the fixture has to consist of comma-separated
// FixtureCase initialisers with their fields in declaration order.
const std::vector<FixtureCase> ndFixture = {
#include "fixtures/scatter_nd_fixture.inc"
};

TEST(ScatterND, AgreesWithNumpy) {
  // Every fixture row runs once with a trace point at coordinate 0 and once with an empty one,
  // against the same expected bits, so tracing must not change a result.
  for (bool traced : {false, true}) {
    TracePoint trace(traced ? std::vector<long>{0} : std::vector<long>{});
    for (const FixtureCase &c : ndFixture) {
      const ET type = typeNamed(c.type);
      // The update shape is built from the rank rule: indices [5, 1] into data [4, 3] gives [5]
      // followed by [3], so [5, 3]. A fixture row needs at least one index dimension, and its last
      // extent must lie between 0 and data's rank, or the iterators would leave their vectors.
      std::vector<long> updateShape(c.indexShape.begin(), c.indexShape.end() - 1);
      const long k = c.indexShape.back();
      updateShape.insert(updateShape.end(), c.dataShape.begin() + k, c.dataShape.end());
      EXPECT_EQ(scatterND(type, c.dataShape, c.data, typeNamed(c.indexType), c.indexShape, c.indices, updateShape,
                          c.updates, c.mode),
                c.expected)
          << c.type << " " << c.mode;
    }
  }
}

// Korvane: out [2, 4, 3], one-component tuples after one batch coordinate;
// the same scatter is ScatterND with tuples (batch, component).
TEST(KorvaneScatterND, IsScatterNDOnTuplesLedByTheirBatch) {
  // The first five belong to batch 0 and the last five to batch 1. Against the extent 4, -1 means
  // 3, 5 means 1, -4 means 0 and 7 means 3, so both batches name some rows twice and the order of
  // the updates matters under none.
  const std::vector<long> components = {3, -1, 0, 5, 2, 1, -4, 3, 7, 0};
  std::vector<long> led;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Dividing by the five tuples per batch gives the batch coordinate: entry 7 becomes the tuple
    // (1, 3).
    led.push_back(static_cast<long>(i / 5));
    led.push_back(components[i]);
  }
  // 24 is out's 2 * 4 * 3 elements and 30 is 2 * 5 tuples with rows of 3.
  std::vector<std::uint64_t> data(24), updates(30);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = (i * 7) % 11;
  // The updates run from 1 to 13 and are never 0, so no product is wiped out by an update.
  for (std::size_t i = 0; i < updates.size(); ++i)
    updates[i] = (i * 5) % 13 + 1;
  for (const char *reduce : {"none", "min", "max", "add", "mul"}) {
    for (ET type : {ET::si32, ET::ui8, ET::f64}) {
      std::vector<std::uint64_t> typedData = data, typedUpdates = updates;
      // The words hold raw bits, so small integers serve si32 and ui8 directly but have to be
      // encoded for f64. Quarters are exact in binary, and the few sums and products formed from
      // them stay exact too.
      if (type == ET::f64) {
        for (auto &v : typedData)
          v = f64(static_cast<double>(v) / 4);
        for (auto &v : typedUpdates)
          v = f64(static_cast<double>(v) / 4);
      }
      Tensor out = allocateContiguousTensor({2, 4, 3}, type);
      ASSERT_TRUE(KorvaneScatterND(out, makeBits(type, {2, 4, 3}, typedData), makeIndices(ET::si16, {2, 5, 1}, components),
                                   makeBits(type, {2, 5, 3}, typedUpdates), reduce)
                      .succeeded);
      // Same data and updates on both sides; only the indices differ, [2, 5, 1] with the batch
      // implied by position against [2, 5, 2] with it written out. The comparison is on bits.
      EXPECT_EQ(readBits(out), scatterND(type, {2, 4, 3}, typedData, ET::si16, {2, 5, 2}, led, {2, 5, 3}, typedUpdates,
                                         reduce))
          << reduce << " " << getElementTypeName(type);
    }
  }
  // count adds 1 per tuple: ScatterND add with updates of ones.
  Tensor counted = allocateContiguousTensor({2, 4, 3}, ET::ui32);
  ASSERT_TRUE(KorvaneScatterNDNoUpdate(counted, makeBits(ET::ui32, {2, 4, 3}, data),
                                       makeIndices(ET::si64, {2, 5, 1}, components), "count")
                  .succeeded);
  // The word 1 is the integer one in ui32, which is why plain ones can serve as updates; in a
  // float type the same bits would be a tiny number.
  EXPECT_EQ(readBits(counted), scatterND(ET::ui32, {2, 4, 3}, data, ET::si64, {2, 5, 2}, led, {2, 5, 3},
                                         std::vector<std::uint64_t>(30, 1), "add"));
}

TEST(KorvaneScatterND, CountsInTheValueTypeAndAddsHalfUpdatesIntoSingles) {
  // out [3] rows of one element, no batch: count wraps ui8 255 and adds 1.0
  // to f16 2048 (which rounds back to 2048).
  Tensor bytes = allocateContiguousTensor({2, 1}, ET::ui8);
  ASSERT_TRUE(KorvaneScatterNDNoUpdate(bytes, makeBits(ET::ui8, {2, 1}, {255, 3}), makeIndices(ET::si8, {3, 1}, {0, 1, 1}),
                                       "count")
                  .succeeded);
  // One hit takes 255 to 256, which wraps to 0 in ui8, and two hits take 3 to 5.
  EXPECT_EQ(readBits(bytes), (std::vector<std::uint64_t>{0, 5}));
  Tensor halves = allocateContiguousTensor({1, 1}, ET::f16);
  ASSERT_TRUE(
      KorvaneScatterNDNoUpdate(halves, makeBits(ET::f16, {1, 1}, {0x6800}), makeIndices(ET::si8, {1, 1}, {0}), "count")
          .succeeded);
  // Neighbouring f16 values at 2048 are 2 apart, so 2049 is halfway and goes to the even 2048.
  EXPECT_EQ(readBits(halves), (std::vector<std::uint64_t>{0x6800}));

  // f32 data [2, 2], f16 updates: each sum formed in single precision.
  Tensor out = allocateContiguousTensor({2, 2}, ET::f32);
  // Mixing f32 data with f16 updates is accepted for add; the refusals below show the same pair
  // turned away for mul.
  ASSERT_TRUE(KorvaneScatterND(out, makeBits(ET::f32, {2, 2}, {f32(1), f32(16777216.0f), f32(0), f32(0)}),
                               makeIndices(ET::si32, {1, 1}, {0}),
                               makeBits(ET::f16, {1, 2}, {half(0.5f).bits, half(1.0f).bits}), "add")
                  .succeeded);
  // 1 + 0.5 gives 1.5, while 16777216 + 1 is a tie in f32 and rounds back. The second row is named
  // by no tuple and stays 0.
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{1.5f, 16777216.0f, 0, 0}));
}

// Where a row of this table breaks two rules at once, the expected message belongs to the rule
// tested first, as in the ScatterND table.
TEST(KorvaneScatterND, RefusalsInCheckOrder) {
  // Default operands: out [4, 2], one-component tuples, rows of 2.
  const std::vector<NDRefusal> cases = {
      {"f32 indices", [](NDOperands &o) { o.indices = makeBits(ET::f32, {2, 1}, {0, 0}); }, "unknown element type: f32"},
      {"mean", [](NDOperands &o) { o.reduce = "mean"; }, "Unexpected value"},
      {"bool8 count",
       [](NDOperands &o) {
         // The updates are still f32, which does not match bool8 either, so this also fixes that
         // the mode is judged before the types are compared.
         o.out = allocateContiguousTensor({4, 2}, ET::bool8);
         o.data = makeBits(ET::bool8, {4, 2}, std::vector<std::uint64_t>(8, 1));
         o.reduce = "count";
       },
       "Bool only supports reductions: none, add, mul."},
      {"f16 updates in mul",
       [](NDOperands &o) {
         o.updates = makeBits(ET::f16, {2, 2}, {0, 0, 0, 0});
         o.reduce = "mul";
       },
       "data, updates and out element types differ"},
      {"tuples of three components",
       [](NDOperands &o) {
         o.indices = makeIndices(ET::si32, {2, 3}, {0, 0, 0, 0, 0, 0});
       },
       "The size of the last axis of indices can only be equal to 1 or 2, but get 3."},
      {"tuples of no component",
       [](NDOperands &o) { o.indices = makeIndices(ET::si32, {2, 0}, {}); },
       "The size of the last axis of indices can only be equal to 1 or 2, but get 0."},
      {"a tuple reaching the last dimension",
       [](NDOperands &o) {
         // Two components are an allowed length, but with an out of rank 2 they leave no dimension
         // for the update row. ScatterND takes such a tuple as naming one element.
         o.indices = makeIndices(ET::si32, {2, 2}, {0, 0, 0, 0});
       },
       "index tuples are longer than the input rank."},
      {"no batch coordinates in indices",
       [](NDOperands &o) {
         o.out = allocateContiguousTensor({2, 4, 2}, ET::f32);
         o.data = makeBits(ET::f32, {2, 4, 2}, std::vector<std::uint64_t>(16, 0));
         // out [2, 4, 2] has a batch dimension in front, and a rank-1 indices holds a single tuple
         // with nowhere to carry the batch.
         o.indices = makeIndices(ET::si32, {1}, {0});
         o.updates = makeBits(ET::f32, {2}, {0, 0});
       },
       "indices lack the batch dimensions of out"},
      {"more batches in indices than in out",
       [](NDOperands &o) {
         o.out = allocateContiguousTensor({2, 4, 2}, ET::f32);
         o.data = makeBits(ET::f32, {2, 4, 2}, std::vector<std::uint64_t>(16, 0));
         // The three index batches stand against two in out, so the third would address a batch
         // that out does not have. The updates have three rows to match the indices.
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 2}, std::vector<std::uint64_t>(6, 0));
       },
       "batch dimensions of indices exceed out"},
      {"update rows of another length", [](NDOperands &o) { o.updates = makeBits(ET::f32, {2, 3}, {0, 0, 0, 0, 0, 0}); },
       "updates shape invalid"},
      {"a component past -d", [](NDOperands &o) { o.indices = makeIndices(ET::si8, {2, 1}, {0, -6}); },
       "index value out of range"},
      {"one tuple at three positions",
       [](NDOperands &o) {
         o.indices = makeIndices(ET::si8, {1, 1}, {0});
         // One stored tuple is stretched to three positions by a stride of 0, so all three read
         // the same memory. The updates get three rows, which keeps the shapes consistent and
         // leaves the repeated tuple as the reason to refuse.
         o.indices.shape[0] = 3;
         o.indices.strides[0] = 0;
         o.updates = makeBits(ET::f32, {3, 2}, std::vector<std::uint64_t>(6, 0));
       },
       "indices must not reach one index tuple from two positions"},
  };
  expectRefusals(cases,
                   [](NDOperands &o) { return KorvaneScatterND(o.out, o.data, o.indices, o.updates, o.reduce); });
  // Without updates only count: the other modes would read update rows.
  expectRefusals(std::vector<NDRefusal>{{"add without updates", [](NDOperands &) {},
                                          "KorvaneScatterNDNoUpdate only supports count"}},
                   [](NDOperands &o) { return KorvaneScatterNDNoUpdate(o.out, o.data, o.indices, o.reduce); });
}

} // namespace
} // namespace kxtl::native
