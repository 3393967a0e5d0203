/*
 * Checks KvCacheUpdate, which moves a window of cached entries forward and repeats its heads, and
 * the mask kernels BoolIndex and MaskedSelect, which pack the marked parts of an input at the
 * front of an output. The mask kernels take an fout with room for the whole input and shrink its
 * shape to what was picked, so their tests compare shape as well as values. Refusal tests expect
 * exact messages, and several cache ones also compare output bytes before and after the call to
 * show that nothing was written.
 */
#include <functional>

#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

Tensor floats(std::vector<long> shape, const std::vector<float> &values) {
  return makeTensor<float>(shape, ET::f32, values);
}

// Fills the output with -1, which no cache test expects as a result, so an element left unwritten
// is visible. An empty shape gives a count of 1, a scalar.
Tensor floatOutput(std::vector<long> shape) {
  long count = 1;
  for (long size : shape)
    count *= size;
  return floats(shape, std::vector<float>(static_cast<std::size_t>(count), -1.0f));
}

// Marks are passed as bytes, not as bool, so a test can use a mark such as 7 that is nonzero but
// not 1.
Tensor mask(std::vector<long> shape, const std::vector<unsigned char> &marks) {
  return makeTensor<unsigned char>(shape, ET::bool8, marks);
}

// Axis 1 holds the heads and axis 2 the sequence. The cached heads are 1 2 3 and 4 5 6; with the
// new entries 7 and 8 the oldest drop out and the windows become 2 3 7 and 5 6 8. Each window is
// repeated in place before the next head follows, so a repeat of 2 gives 2 3 7, 2 3 7, 5 6 8, 5 6
// 8.
TEST(MoveKvCacheUpdate, DropsTheOldestAppendsAndRepeatsHeads) {
  struct Case {
    long headRepeat;
    std::vector<long> outShape;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {2, {1, 4, 3, 1}, {2, 3, 7, 2, 3, 7, 5, 6, 8, 5, 6, 8}},
      {1, {1, 2, 3, 1}, {2, 3, 7, 5, 6, 8}},
      {3, {1, 6, 3, 1}, {2, 3, 7, 2, 3, 7, 2, 3, 7, 5, 6, 8, 5, 6, 8, 5, 6, 8}},
  };
  for (const Case &c : cases) {
    Tensor fout = floatOutput(c.outShape);
    // cachedOut has the shape of input, not of cached: it receives just the new entries, without
    // any repeat.
    Tensor cachedOut = floatOutput({1, 2, 1, 1});
    const Tensor cached = floats({1, 2, 3, 1}, {1, 2, 3, 4, 5, 6});
    const Tensor input = floats({1, 2, 1, 1}, {7, 8});
    const LogicalResult result = KvCacheUpdate(fout, cachedOut, cached, input, -2, c.headRepeat);
    ASSERT_TRUE(result.succeeded) << c.headRepeat << ": " << result.message;
    EXPECT_EQ(readElements<float>(fout), c.expected) << c.headRepeat;
    EXPECT_EQ(readElements<float>(cachedOut), (std::vector<float>{7, 8})) << c.headRepeat;
  }
}

// Two new entries for a cache of length 2 push out both old ones, so no 9 may remain. The axis is
// written as 2, which is the same as -2 in rank 4.
TEST(MoveKvCacheUpdate, AWholeCacheOfNewEntriesHoldsTheInput) {
  Tensor fout = floatOutput({1, 2, 2, 2});
  Tensor cachedOut = floatOutput({1, 1, 2, 2});
  const Tensor input = floats({1, 1, 2, 2}, {1, 2, 3, 4});
  ASSERT_TRUE(KvCacheUpdate(fout, cachedOut, floats({1, 1, 2, 2}, {9, 9, 9, 9}), input, 2, 2).succeeded);
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(MoveKvCacheUpdate, MessagesInCheckOrder) {
  struct Case {
    const char *name;
    std::vector<long> cachedShape, inputShape, outShape, cachedOutShape;
    long axis, headRepeat;
    const char *message;
  };
  // These shapes fit together with a head repeat of 2: the 2 cached heads make fout's 4, and the 1
  // new entry fits in a cache of length 3.
  const std::vector<long> c4 = {1, 2, 3, 4}, i4 = {1, 2, 1, 4}, o4 = {1, 4, 3, 4};
  // The rows from "ranks" to "batch" pass a repeat of 1 with o4, which also breaks the heads rule
  // (2 x 1 is not 4), so they show that the rank, last and batch checks come first. Rank 4 allows
  // axes -4 to 3, which makes 4 and -5 the nearest values outside. In the "lengths" row cachedOut
  // grows along with the input, so that those two shapes still agree.
  const std::vector<Case> cases = {
      {"rank", {2, 3, 4}, {3, 4}, {2, 3, 4}, {3, 4}, -2, 1, "input rank must greater equal 3"},
      {"ranks", {2, 3, 4}, i4, o4, i4, -2, 1, "input and output rank must equal"},
      {"rank-0 cached", {}, i4, o4, i4, -2, 1, "input and output rank must equal"},
      {"last", {1, 2, 3, 5}, i4, o4, i4, -2, 1, "last dim must be equal"},
      {"batch", {2, 2, 3, 4}, i4, o4, i4, -2, 1, "input and cached must same except last 2 dim"},
      {"repeat", c4, i4, o4, i4, -2, 0, "cached head repeat num must greater equal 1"},
      {"fout sequence", c4, i4, {1, 4, 2, 4}, i4, -2, 2, "fout and cached must same except dim -3"},
      {"fout heads", c4, i4, o4, i4, -2, 3, "fout heads must be cached heads times head repeat"},
      {"cached out", c4, i4, o4, {1, 2, 2, 4}, -2, 2, "input and cached output must have same shape"},
      {"axis", c4, i4, o4, i4, 4, 2, "axis out of range"},
      {"axis below", c4, i4, o4, i4, -5, 2, "axis out of range"},
      {"lengths", c4, {1, 2, 4, 4}, o4, {1, 2, 4, 4}, -2, 2, "cacheLen must greater equal seqLen"},
  };
  for (const Case &c : cases) {
    Tensor fout = floatOutput(c.outShape);
    Tensor cachedOut = floatOutput(c.cachedOutShape);
    // The bytes are kept because a refused call must leave fout exactly as it was.
    const auto before = storageBytes(fout);
    const LogicalResult result = KvCacheUpdate(fout, cachedOut, allocateContiguousTensor(c.cachedShape, ET::f32),
                                               allocateContiguousTensor(c.inputShape, ET::f32), c.axis, c.headRepeat);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
  // An fout without bytes cannot take the tiled heads: refused before
  // cachedOut is written.
  Tensor bare = descriptor(o4, ET::f32);
  Tensor cachedOut = floatOutput(i4);
  const auto before = storageBytes(cachedOut);
  EXPECT_EQ(KvCacheUpdate(bare, cachedOut, allocateContiguousTensor(c4, ET::f32), allocateContiguousTensor(i4, ET::f32),
                          -2, 2)
                .message,
            "end position out of bound when filling tensor");
  EXPECT_EQ(storageBytes(cachedOut), before);
}

TEST(MoveKvCacheUpdate, TypeMessages) {
  Tensor fout = floatOutput({1, 2, 3, 1});
  Tensor cachedOut = floatOutput({1, 2, 1, 1});
  const Tensor cached = floats({1, 2, 3, 1}, {1, 2, 3, 4, 5, 6});
  const Tensor input = floats({1, 2, 1, 1}, {7, 8});
  const Tensor si8 = makeTensor<signed char>({1, 2, 1, 1}, ET::si8, {7, 8});
  // An invalid type is not a float either, so this message shows that the validity check runs
  // before the float check that refuses si8 below.
  EXPECT_EQ(KvCacheUpdate(fout, cachedOut, cached, descriptor({1, 2, 1, 1}, ET::invalid), -2, 1).message,
            "Invalid input");
  EXPECT_EQ(KvCacheUpdate(fout, cachedOut, cached, si8, -2, 1).message,
            "input and cached input and fout must be float");
  // A dynamic sequence length is no place to cut the window at.
  Tensor dynamicOut = descriptor({1, 2, -1, 1}, ET::f32);
  EXPECT_EQ(KvCacheUpdate(fout, dynamicOut, cached, descriptor({1, 2, -1, 1}, ET::f32), -2, 1).message,
            "input and cached must not have dynamic shape");
  // fout f16 with an f32 cache: Concat refuses, and neither output is written.
  Tensor halfOut = allocateContiguousTensor({1, 2, 3, 1}, ET::f16);
  const auto before = storageBytes(cachedOut);
  EXPECT_EQ(KvCacheUpdate(halfOut, cachedOut, cached, input, -2, 1).message, "concat must be success");
  EXPECT_EQ(storageBytes(cachedOut), before);
}

// The mask covers fin's two leading axes, so each mark decides over a run of 4 elements. In the
// first case marks 1, 4 and 5 are set, with 7 counting like 1, and they select 4 to 7, 16 to 19
// and 20 to 23.
TEST(MoveBoolIndex, PacksMarkedSubTensorsInMaskOrder) {
  struct Case {
    std::vector<unsigned char> marks;
    long count;
    // Left empty in the row with a count of 6, where the test expects the whole of fin instead.
    std::vector<int> front;
  };
  // fin 2 x 3 x 4 as six rows of four.
  const std::vector<Case> cases = {
      {{0, 1, 0, 0, 7, 1}, 3, {4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}},
      {{0, 0, 0, 0, 0, 0}, 0, {}},
      {{1, 1, 1, 1, 1, 1}, 6, {}},
  };
  for (const Case &c : cases) {
    Tensor fout = output({6, 4});
    ASSERT_TRUE(BoolIndex(fout, iota({2, 3, 4}), mask({2, 3}, c.marks)).succeeded);
    // The kernel sets fout's first dimension to the number of marked rows: 6 becomes 3, or 0 when
    // nothing is marked.
    EXPECT_EQ(shapeOf(fout), (std::vector<long>{c.count, 4}));
    const std::vector<int> expected = c.count == 6 ? values(iota({6, 4})) : c.front;
    EXPECT_EQ(values(fout), expected);
  }
}

TEST(MoveMaskedSelect, PicksMarkedElementsOfABroadcastMask) {
  struct Case {
    const char *name;
    std::vector<long> finShape;
    std::vector<long> maskShape;
    std::vector<unsigned char> marks;
    std::vector<int> expected;
  };
  // A mask of shape {3} repeats for each row, so 1 0 1 picks columns 0 and 2: 0, 2, 3, 5. A mask
  // of shape {2, 1} decides over whole rows. The wider mask sets three marks but yields one
  // element, because fin is not stretched to the mask's three columns.
  const std::vector<Case> cases = {
      {"row mask", {2, 3}, {3}, {1, 0, 1}, {0, 2, 3, 5}},
      {"scalar true", {2, 3}, {}, {1}, {0, 1, 2, 3, 4, 5}},
      {"scalar false", {2, 3}, {}, {0}, {}},
      {"column mask", {2, 3}, {2, 1}, {0, 1}, {3, 4, 5}},
      {"wider mask", {2, 1}, {2, 3}, {0, 1, 1, 1, 0, 0}, {1}},
      {"full mask", {2, 2}, {2, 2}, {1, 0, 0, 1}, {0, 3}},
      // Empty axes broadcast as numpy's: beside 1, or beside each other.
      {"empty fin, mask of 1", {0, 3}, {1, 3}, {1, 0, 1}, {}},
      {"empty fin and mask", {2, 0}, {2, 0}, {}, {}},
  };
  for (const Case &c : cases) {
    long count = 1;
    for (long size : c.finShape)
      count *= size;
    // fout needs room for every element of fin, however few are marked; the call then cuts its
    // length to the number picked.
    Tensor fout = output({count});
    const LogicalResult result = MaskedSelect(fout, iota(c.finShape), mask(c.maskShape, c.marks));
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(shapeOf(fout), (std::vector<long>{static_cast<long>(c.expected.size())})) << c.name;
    EXPECT_EQ(values(fout), c.expected) << c.name;
  }
}

TEST(MoveMaskedSelect, StridedOutputReceivesThePackedElementsThroughItsView) {
  Tensor base = output({8});
  // The view's stride of 8 bytes reaches every other si32 of base. The mask picks column 1 of both
  // rows, so 1 and 3 land at base elements 0 and 2, and the unused places further on keep their
  // -1.
  Tensor fout(std::vector<long>{4}, std::vector<long>{8}, ET::si32, 0, base.storage);
  ASSERT_TRUE(MaskedSelect(fout, iota({2, 2}), mask({2}, {0, 1})).succeeded);
  EXPECT_EQ(values(base), (std::vector<int>{1, -1, 3, -1, -1, -1, -1, -1}));
  // A strided fin and mask read the same.
  Tensor marks = mask({2, 2}, {1, 0, 1, 1}).permute({1, 0});
  Tensor packed = output({4});
  ASSERT_TRUE(MaskedSelect(packed, iota({2, 2}).permute({1, 0}), marks).succeeded);
  EXPECT_EQ(values(packed), (std::vector<int>{0, 2, 3}));
}

TEST(MoveMaskSelect, MessagesInCheckOrder) {
  const Tensor fin = iota({2, 3});
  const Tensor marks = mask({2, 3}, {1, 0, 1, 0, 1, 0});
  const Tensor ui8 = makeTensor<unsigned char>({2, 3}, ET::ui8, std::vector<unsigned char>(6));
  const Tensor f64 = makeTensor<double>({2, 3}, ET::f64, std::vector<double>(6));
  const Tensor si8Mask = makeTensor<signed char>({3}, ET::si8, std::vector<signed char>(3));
  // In "select types" fout has rank 2 as well as the wrong type, so the type check comes before
  // the rank check. In "select fin type" the lambda makes fout f64 too, so that the types agree
  // and f64 itself is refused. Broadcasting works one way: a mask may not have more axes than fin,
  // nor an extent of 0 beside fin's 1, though the reverse, fin's 0 beside the mask's 1, is
  // accepted.
  const std::vector<RefusalCase> cases = {
      {"index mask type", [&](Tensor &o) { return BoolIndex(o, fin, ui8); }, {6}, "unknown element type: ui8"},
      {"index fout rank", [&](Tensor &o) { return BoolIndex(o, fin, marks); }, {}, "fout rank must greater equal 1"},
      {"index types", [&](Tensor &o) { return BoolIndex(o, f64, marks); }, {6}, "fin and fout type must be same"},
      {"index count", [&](Tensor &o) { return BoolIndex(o, fin, marks); }, {5, 1},
       "mask holds 6 entries, fout's first dimension is 5"},
      {"index fin count", [&](Tensor &o) { return BoolIndex(o, iota({2, 4}), marks); }, {6},
       "fin and fout element count must be equal"},
      {"index mask data", [&](Tensor &o) { return BoolIndex(o, fin, descriptor({2, 3}, ET::bool8)); }, {6},
       "mask must have data"},
      {"select types", [&](Tensor &o) { return MaskedSelect(o, f64, marks); }, {6, 1}, "fin and fout type must be same"},
      {"select rank", [&](Tensor &o) { return MaskedSelect(o, fin, marks); }, {6, 1}, "fout rank must be 1"},
      {"select shapes", [&](Tensor &o) { return MaskedSelect(o, fin, mask({4}, {1, 1, 1, 1})); }, {6},
       "can not broadcast, please check mask shape"},
      {"select mask 0", [&](Tensor &o) { return MaskedSelect(o, iota({2, 1}), mask({2, 0}, {})); }, {2},
       "can not broadcast, please check mask shape"},
      {"select mask rank", [&](Tensor &o) { return MaskedSelect(o, iota({3}), mask({2, 3}, std::vector<unsigned char>(6))); },
       {3}, "can not broadcast, please check mask shape"},
      {"select fin type", [&](Tensor &o) {
         o = makeTensor<double>({6}, ET::f64, std::vector<double>(6));
         return MaskedSelect(o, f64, ui8);
       }, {}, "unknown element type: f64"},
      {"select mask type", [&](Tensor &o) { return MaskedSelect(o, fin, si8Mask); }, {6}, "unknown element type: si8"},
      {"select mask data", [&](Tensor &o) { return MaskedSelect(o, fin, descriptor({3}, ET::bool8)); }, {6},
       "mask must have data"},
      {"select room", [&](Tensor &o) { return MaskedSelect(o, fin, marks); }, {5},
       "fout has no room for every element of fin"},
  };
  // The "select room" row marks 3 elements, which would fit in 5, but the room is measured against
  // all 6 elements of fin.
  expectRefusals(cases);
}

} // namespace
} // namespace kxtl::native::test
