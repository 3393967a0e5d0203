/*
 * Calls Slice, DynamicSlice and SliceScatter directly on small si32 tensors and compares the
 * elements read back in row-major order. Outputs start out filled with a marker, so a position the
 * kernel skipped shows up in the comparison. DynamicSlice also sets the shape of its output, so
 * its tests hand it a roomy fout and check the shape as well as the values. Calls that must fail
 * are gathered in one table and passed to expectRefusals, which checks the message and that an
 * si32 output kept its bytes and shape.
 */
#include <functional>

#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

// A rank 1 si64 tensor holding the list. An empty list gives shape {0}, which is how a case says
// that it slices no axis.
Tensor indices(const std::vector<long> &values) {
  return makeTensor<long>({static_cast<long>(values.size())}, ET::si64, values);
}

TEST(MoveSlice, TakesTheBoxFromNormalisedStarts) {
  Tensor tail = output({2});
  // A negative start counts from the end: -2 + 5 = 3, so positions 3 and 4 are taken.
  ASSERT_TRUE(Slice(tail, iota({5}), {-2}, {1}, {5}).succeeded);
  EXPECT_EQ(values(tail), (std::vector<int>{3, 4}));
  // A step of 0 with its extent of 1 takes the element at the start.
  Tensor one = output({1});
  ASSERT_TRUE(Slice(one, iota({5}), {3}, {0}, {4}).succeeded);
  EXPECT_EQ(values(one), std::vector<int>{3});
  Tensor strided = output({2, 2});
  // Rows 1 and 2 are taken whole by step 1, columns 0 and 2 by step 2. Row 1 is 4 to 7 and gives 4
  // and 6; row 2 is 8 to 11 and gives 8 and 10.
  ASSERT_TRUE(Slice(strided, iota({3, 4}), {1, 0}, {1, 2}, {3, 4}).succeeded);
  EXPECT_EQ(values(strided), (std::vector<int>{4, 6, 8, 10}));
  // One position takes its element whatever the step, even one whose
  // view stride would not fit in 64 bits.
  for (long step : {LONG_MAX, LONG_MIN}) {
    // A fresh output for each step, so the second round cannot pass on the element the first one
    // wrote.
    Tensor first = output({1});
    ASSERT_TRUE(Slice(first, iota({2}), {1}, {step}, {2}).succeeded) << step;
    EXPECT_EQ(values(first), std::vector<int>{1}) << step;
  }
}

TEST(MoveDynamicSlice, ReadsItsBoundsFromTensors) {
  struct Case {
    const char *name;
    // The four lists run in parallel: entry k of starts, ends and steps belongs to the axis in
    // entry k of axes. An axis that is not listed is taken whole.
    std::vector<long> starts, ends, axes, steps;
    // The shape DynamicSlice must leave on fout, which is at most that of fin.
    std::vector<long> shape;
    std::vector<int> expected;
  };
  // fin is iota 3 x 4 (rows 0-3, 4-7, 8-11).
  const std::vector<Case> cases = {
      {"no axes", {}, {}, {}, {}, {3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"last entry wins", {0, 2}, {4, 3}, {1, 1}, {1, 1}, {3, 1}, {2, 6, 10}},
      {"negative axis", {1}, {3}, {-1}, {1}, {3, 2}, {1, 2, 5, 6, 9, 10}},
      {"start far below", {-10}, {2}, {0}, {1}, {2, 4}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"end beyond", {1}, {100}, {1}, {2}, {3, 2}, {1, 3, 5, 7, 9, 11}},
      {"step 0 takes one", {2}, {3}, {1}, {0}, {3, 1}, {2, 6, 10}},
      // Reversed axes run from the given start down, short of the end.
      {"reversed", {3}, {0}, {1}, {-1}, {3, 3}, {3, 2, 1, 7, 6, 5, 11, 10, 9}},
      {"reversed to the front", {-1}, {-10}, {1}, {-2}, {3, 2}, {3, 1, 7, 5, 11, 9}},
      {"reversed from beyond", {10}, {0}, {0}, {-1}, {2, 4}, {8, 9, 10, 11, 4, 5, 6, 7}},
      {"reversed single", {0}, {-10}, {0}, {-1}, {1, 4}, {0, 1, 2, 3}},
      {"both axes", {2, 0}, {-10, 4}, {0, 1}, {-2, 3}, {2, 2}, {8, 11, 0, 3}},
  };
  // In "both axes", rows run from 2 down by 2, giving 2 and 0, and columns from 0 up by 3, giving
  // 0 and 3. The result is therefore 8, 11, 0, 3. In "last entry wins" both entries name axis 1,
  // and the bounds 2 to 3 replace 0 to 4.
  for (const Case &c : cases) {
    // As large as fin, so every case fits. The kernel narrows the shape to the result, and
    // values() then reads through that narrowed shape.
    Tensor fout = output({3, 4});
    const LogicalResult result =
        DynamicSlice(fout, iota({3, 4}), indices(c.starts), indices(c.ends), indices(c.axes), indices(c.steps));
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(shapeOf(fout), c.shape) << c.name;
    EXPECT_EQ(values(fout), c.expected) << c.name;
  }
}

// A reversed slice works on a copy of fin; a broadcast fin too large to
// copy reaches a direct caller as the allocation failure it is.
TEST(MoveDynamicSlice, ReversedCopyThatCannotBeAllocatedThrows) {
  const Tensor one = iota({1});
  // A stride of 0 lets one 4-byte element stand for 2^40 of them. A packed copy would need 2^42
  // bytes.
  const Tensor broadcast(std::vector<long>{1L << 40}, std::vector<long>{0}, one.type, 0, one.storage);
  Tensor fout = output({1});
  // The slice itself is a single element, from 1 down to but not including 0, so fout has room for
  // it. What cannot be had is the memory for the copy of fin.
  EXPECT_THROW((void)DynamicSlice(fout, broadcast, indices({1}), indices({0}), indices({0}), indices({-1})),
               std::bad_alloc);
}

TEST(MoveDynamicSlice, ServesEveryIndexWidthAndScalarAndEmptyInputs) {
  // The other tests pass si64 indices, so these are the remaining signed widths. Bounds 1 to 4 by
  // step 2 take positions 1 and 3, and fout shrinks from 5 elements to 2.
  for (ET type : {ET::si8, ET::si16, ET::si32}) {
    Tensor fout = output({5});
    ASSERT_TRUE(DynamicSlice(fout, iota({5}), integerTensor({1}, type, {1}), integerTensor({1}, type, {4}),
                             integerTensor({1}, type, {0}), integerTensor({1}, type, {2}))
                    .succeeded);
    EXPECT_EQ(values(fout), (std::vector<int>{1, 3}));
  }
  Tensor scalar = output({});
  // A rank 0 input has no axis to slice, so all four index tensors are empty and its one element
  // is copied.
  ASSERT_TRUE(DynamicSlice(scalar, ints({}, {5}), indices({}), indices({}), indices({}), indices({})).succeeded);
  EXPECT_EQ(values(scalar), std::vector<int>{5});
  // A dimension of 0: the shape is set, nothing copied.
  Tensor empty = output({1, 3});
  const auto before = storageBytes(empty);
  ASSERT_TRUE(DynamicSlice(empty, allocateContiguousTensor({0, 3}, ET::si32), indices({1}), indices({3}),
                           indices({1}), indices({1}))
                  .succeeded);
  // Axis 0 keeps its extent of 0, and axis 1 is still cut to 3 - 1 = 2. The shape is worked out
  // even though no element lies in the box.
  EXPECT_EQ(shapeOf(empty), (std::vector<long>{0, 2}));
  EXPECT_EQ(storageBytes(empty), before);
}

TEST(MoveSliceScatter, WritesSrcAtItsPositions) {
  struct Case {
    const char *name;
    // Unlike in DynamicSlice, the bounds are plain numbers and apply to the one axis dim.
    long dim, start, end, step;
    std::vector<long> srcShape;
    std::vector<int> expected;
  };
  // fin is 2 x 5 of zeros; src counts up from 1.
  const std::vector<Case> cases = {
      {"step 2", -1, 0, 5, 2, {2, 3}, {1, 0, 2, 0, 3, 4, 0, 5, 0, 6}},
      {"step 0", 1, 3, 4, 0, {2, 1}, {0, 0, 0, 1, 0, 0, 0, 0, 2, 0}},
      // Down from start, short of end: positions 4, 3 and 2.
      {"negative step", 1, 4, 1, -1, {2, 3}, {0, 0, 3, 2, 1, 0, 0, 6, 5, 4}},
      {"negative step 2", 1, 4, 1, -2, {2, 2}, {0, 0, 2, 0, 1, 0, 0, 4, 0, 3}},
      {"empty range", 1, 2, 2, 1, {2, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"rows", 0, 1, 2, 1, {1, 5}, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
      // One position, by a step whose view stride would not fit in 64 bits.
      {"one position step INT64_MAX", 1, 2, 5, LONG_MAX, {2, 1}, {0, 0, 1, 0, 0, 0, 0, 2, 0, 0}},
      // A smaller src covers part of the other axes.
      {"partial", 1, 1, 3, 1, {1, 2}, {0, 1, 2, 0, 0, 0, 0, 0, 0, 0}},
  };
  // In "negative step 2" the positions are 4 and 2, visited in that order, so the first src
  // element of a row lands at 4 and the second at 2. The first row reads 0, 0, 2, 0, 1.
  for (const Case &c : cases) {
    long count = 1;
    for (long size : c.srcShape)
      count *= size;
    std::vector<int> source(static_cast<std::size_t>(count));
    // Counting from 1 keeps src values apart from the zeros of fin. For the empty range the count
    // is 0 and source stays empty.
    for (long i = 0; i < count; ++i)
      source[i] = static_cast<int>(i + 1);
    // The marker is -1 while fin is all zeros, so a zero in the result proves that the kernel
    // copied fin into fout around the src positions.
    Tensor fout = output({2, 5});
    const LogicalResult result =
        SliceScatter(fout, output({2, 5}, 0), ints(c.srcShape, source), c.dim, c.start, c.end, c.step);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(values(fout), c.expected) << c.name;
  }
}

TEST(MoveSliceScatter, InPlaceWritesOnlyTheBox) {
  Tensor fin = iota({5});
  // Copying a Tensor shares its storage, so fout and fin are the same bytes and the result can be
  // read back through fin. Positions 1 and 3 receive -1 and -2, and the others must keep what they
  // held.
  Tensor fout = fin;
  ASSERT_TRUE(SliceScatter(fout, fin, ints({2}, {-1, -2}), 0, 1, 4, 2).succeeded);
  EXPECT_EQ(values(fin), (std::vector<int>{0, -1, 2, -2, 4}));
}

TEST(MoveSlicing, MessagesInCheckOrder) {
  const Tensor fin = iota({5});
  const Tensor grid = iota({3, 4});
  // Matches fin in shape, so a case that uses it differs in element type alone.
  const Tensor f16 = makeTensor<half>({5}, ET::f16, std::vector<half>(5));
  const Tensor negative = withExtent(fin, 0, -5);
  // The input is captured by reference and must outlive the table, so callers pass the named
  // tensors above and not temporaries. The lists are copied into the lambda. The axis is fixed at
  // 0.
  const auto dynamic = [&](const Tensor &in, std::vector<long> s, std::vector<long> e, std::vector<long> st) {
    return [&in, s, e, st](Tensor &o) { return DynamicSlice(o, in, indices(s), indices(e), indices({0}), indices(st)); };
  };
  // Here src is captured by value, because the cases pass temporaries that are gone by the time
  // the call runs.
  const auto scatter = [&](Tensor src, long dim, long start, long end, long step) {
    return [&fin, src, dim, start, end, step](Tensor &o) { return SliceScatter(o, fin, src, dim, start, end, step); };
  };
  // The shape after each call is that of the fresh output. The empty slice messages print the
  // bounds as given and then as clamped: [5:7:0] on extent 5 becomes [5:5:0], and for a negative
  // step -10 and -12 both become -1, one place before the front.
  const std::vector<RefusalCase> cases = {
      {"slice type", [&](Tensor &o) { return Slice(o, f16, {0}, {1}, {2}); }, {2}, "element type disagrees"},
      {"slice lists", [&](Tensor &o) { return Slice(o, fin, {0}, {1, 1}, {2}); }, {2}, "begin or step disagrees"},
      {"slice fout rank", [&](Tensor &o) { return Slice(o, fin, {0}, {1}, {2}); }, {2, 1}, "rank disagrees"},
      {"slice fin rank", [&](Tensor &o) { return Slice(o, grid, {0}, {1}, {2}); }, {}, "rank disagrees"},
      {"slice box", [&](Tensor &o) { return Slice(o, fin, {3}, {1}, {5}); }, {3},
       "illegal exclusive end when cropping tensor"},
      // An output's INT64_MIN is a dynamic extent whose room no bytes hold.
      {"slice INT64_MIN box",
       [&](Tensor &) {
         // The odd extent belongs on the output, so the case builds its own and leaves the
         // supplied one alone. That one is still checked for being untouched.
         Tensor out = withExtent(iota({2}), 0, LONG_MIN);
         return Slice(out, fin, {0}, {1}, {5});
       },
       {2},
       "(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 8 bytes do not hold the "
       "room its dynamic extent -9223372036854775808 at axis 0 gives"},
      // -INT64_MIN does not fit: the bound clamps to 0, outside the axis.
      {"slice begin on an INT64_MIN axis",
       [&](Tensor &o) { return Slice(o, withExtent(fin, 0, LONG_MIN), {-3}, {1}, {}); }, {0},
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 0 is below 0"},
      {"slice view stride",
       [&](Tensor &o) {
         // Four steps of 2^61 bytes make 2^63, one more than a 64-bit stride can hold. The message
         // shows that the input is turned down for its storage, before any such view is made.
         const Tensor spread(std::vector<long>{5}, std::vector<long>{1L << 61}, ET::si32, 0, fin.storage);
         return Slice(o, spread, {0}, {4}, {5});
       },
       // A view past its storage: refused as a record refuses it.
       {2}, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's 20 bytes do not hold "
            "the elements its shape and strides address"},
      {"dynamic type", dynamic(f16, {0}, {2}, {1}), {5}, "element type disagrees"},
      {"dynamic index rank", [&](Tensor &o) { return DynamicSlice(o, fin, ints({1, 1}, {0}), indices({2}), indices({0}), indices({1})); },
       {5}, "statrs rank must be 1"},
      {"dynamic index count", [&](Tensor &o) { return DynamicSlice(o, fin, indices({}), indices({2}), indices({0}), indices({1})); },
       {5}, "statrs size must be the same as axes"},
      {"dynamic index type",
       [&](Tensor &o) {
         // One entry of rank 1, like the other three index tensors, so that the type is what sets
         // it apart. The next case does the same for axes.
         const Tensor ui8 = makeTensor<unsigned char>({1}, ET::ui8, {0});
         return DynamicSlice(o, fin, ui8, indices({2}), indices({0}), indices({1}));
       },
       {5}, "unknown element type: ui8"},
      {"dynamic axes type",
       [&](Tensor &o) {
         const Tensor ui8 = makeTensor<unsigned char>({1}, ET::ui8, {0});
         return DynamicSlice(o, fin, indices({0}), indices({2}), ui8, indices({1}));
       },
       {5}, "unknown element type: ui8"},
      {"dynamic index data",
       [&](Tensor &o) { return DynamicSlice(o, fin, descriptor({1}, ET::si64), indices({2}), indices({0}), indices({1})); },
       {5}, "index tensor must have data"},
      {"dynamic rank", dynamic(fin, {0}, {2}, {1}), {5, 1}, "rank disagrees"},
      {"dynamic forward", dynamic(fin, {3}, {1}, {2}), {5},
       "Steps[0] is not have negative value, but end[0]:1 is smaller than begin[0]:3"},
      {"dynamic backward", dynamic(fin, {1}, {3}, {-1}), {5},
       "Steps[0] is negative value, but end[0]:3 is larger than begin[0]:1"},
      {"dynamic empty", dynamic(fin, {2}, {2}, {1}), {5}, "empty slice [2:2:1] (normalized to [2:2:1]) on axis 0"},
      {"dynamic empty step 0", dynamic(fin, {5}, {7}, {0}), {5},
       "empty slice [5:7:0] (normalized to [5:5:0]) on axis 0"},
      {"dynamic reversed empty", dynamic(fin, {-10}, {-12}, {-1}), {5},
       "empty slice [-10:-12:-1] (normalized to [-1:-1:-1]) on axis 0"},
      {"dynamic reversed type",
       [&](Tensor &o) {
         // The fresh si32 output is replaced so that fin and fout agree in type and the call gets
         // as far as the reversed path. With fout no longer si32, expectRefusals compares the
         // message but not the bytes.
         o = makeTensor<half>({5}, ET::f16, std::vector<half>(5));
         return DynamicSlice(o, f16, indices({3}), indices({0}), indices({0}), indices({-1}));
       },
       {5}, "unknown element type: f16"},
      {"dynamic small fout", dynamic(fin, {0}, {5}, {1}), {4}, "end position out of bound when filling tensor"},
      // A start counted from a negative extent would pass INT64_MIN.
      {"dynamic negative fin extent", dynamic(negative, {LONG_MIN + 1}, {2}, {1}), {5},
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -5 at axis 0 is below 0"},
      {"scatter src rank", scatter(iota({1, 1}), 0, 0, 1, 1), {5}, "fin and src rank disagrees"},
      {"scatter src type", scatter(makeTensor<half>({1}, ET::f16, {half(0.0)}), 0, 0, 1, 1), {5},
       "fin and src element type disagrees"},
      {"scatter fout shape", scatter(iota({1}), 0, 0, 1, 1), {4}, "input and out shape disagrees"},
      {"scatter fout type", [&](Tensor &o) { o = allocateContiguousTensor({5}, ET::f32); return SliceScatter(o, fin, iota({1}), 0, 0, 1, 1); },
       {5}, "fin and fout element type disagrees"},
      {"scatter dim", scatter(iota({1}), 1, 0, 1, 1), {5}, "dim out of range"},
      {"scatter dim below", scatter(iota({1}), -2, 0, 1, 1), {5}, "dim out of range"},
      {"scatter start", scatter(iota({1}), 0, 5, 5, 1), {5}, "start out of range"},
      {"scatter start below", scatter(iota({1}), 0, -1, 1, 1), {5}, "start out of range"},
      {"scatter end", scatter(iota({1}), 0, 0, 6, 1), {5}, "end out of range"},
      {"scatter end 0", scatter(iota({1}), 0, 0, 0, 1), {5}, "end out of range"},
      // Three positions from 4 down to just above 1, not five.
      {"scatter down count", scatter(iota({5}), 0, 4, 1, -1), {5}, "src shape and slice result shape mismatch"},
      // An empty range holds no position, whatever the step.
      {"scatter empty step 2", scatter(iota({1}), 0, 2, 2, 2), {5}, "src shape and slice result shape mismatch"},
      {"scatter big src", [&](Tensor &o) { return SliceScatter(o, grid, iota({4, 1}), 1, 0, 1, 1); }, {3, 4},
       "illegal exclusive end when cropping tensor"},
      {"scatter INT64_MIN src",
       [&](Tensor &o) { return SliceScatter(o, grid, withExtent(iota({1, 1}), 1, LONG_MIN), 0, 0, 1, 1); }, {3, 4},
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0"},
  };
  expectRefusals(cases);
}

} // namespace
} // namespace kxtl::native::test
