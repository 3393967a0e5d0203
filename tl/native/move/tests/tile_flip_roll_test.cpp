/*
 * Runs Tile, Flip and Roll on small tensors whose results can be worked out by hand, then their
 * refusals, then element types of other widths. The outputs are marker-filled si32 tensors, except
 * in the width test, which brings its own typed ones. Tile needs an output at least as large as
 * the tiled box, while Flip and Roll need one of exactly the input's shape.
 */
#include <functional>

#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

TEST(MoveTile, RepeatsAlongEveryAxis) {
  struct Case {
    std::vector<long> shape;
    std::vector<int> input;
    std::vector<long> multiples;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      // Two doubling copies of lengths 3 and 3.
      {{3}, {1, 2, 3}, {3}, {1, 2, 3, 1, 2, 3, 1, 2, 3}},
      // Copies of lengths 2, 4 and 2.
      {{2}, {1, 2}, {5}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
      {{2, 2}, {1, 2, 3, 4}, {2, 3}, {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}},
      {{2, 2}, {1, 2, 3, 4}, {1, 1}, {1, 2, 3, 4}},
      {{}, {9}, {}, {9}},
      // An inner axis tiled over a longer outer one.
      {{3, 1}, {1, 2, 3}, {1, 4}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    // The output shape is the input shape times the multiples, axis by axis: {2, 2} with {2, 3}
    // gives {4, 6}, an exact fit. A scalar has no axis and stays a scalar.
    std::vector<long> tiled = c.shape;
    for (std::size_t a = 0; a < tiled.size(); ++a)
      tiled[a] *= c.multiples[a];
    Tensor fout = output(tiled);
    ASSERT_TRUE(Tile(fout, ints(c.shape, c.input), c.multiples).succeeded);
    EXPECT_EQ(values(fout), c.expected);
  }
}

TEST(MoveTile, WritesOnlyTheTiledBoxOfALargerOutput) {
  Tensor fout = output({2, 5});
  // The tiled box is 2 x 4 inside a 2 x 5 output, so the last column lies outside it and keeps its
  // marker.
  ASSERT_TRUE(Tile(fout, ints({1, 2}, {1, 2}), {2, 2}).succeeded);
  EXPECT_EQ(values(fout), (std::vector<int>{1, 2, 1, 2, -1, 1, 2, 1, 2, -1}));
}

TEST(MoveFlip, ReversesListedAxesOnce) {
  struct Case {
    std::vector<long> dims;
    std::vector<int> expected;
  };
  // Naming an axis twice does not turn it back: {1, 1} gives the same result as {-1}, which is
  // also axis 1 of a rank 2 tensor.
  const std::vector<Case> cases = {
      {{-1}, {3, 2, 1, 6, 5, 4}},
      {{0, 1}, {6, 5, 4, 3, 2, 1}},
      {{1, 1}, {3, 2, 1, 6, 5, 4}},
      {{0}, {4, 5, 6, 1, 2, 3}},
      // An empty list copies the input.
      {{}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    Tensor fout = output({2, 3});
    ASSERT_TRUE(Flip(fout, ints({2, 3}, {1, 2, 3, 4, 5, 6}), c.dims).succeeded);
    EXPECT_EQ(values(fout), c.expected);
  }
}

TEST(MoveRoll, RotatesByItsShifts) {
  struct Case {
    std::vector<long> shape;
    std::vector<int> input;
    std::vector<long> shifts, dims;
    std::vector<int> expected;
  };
  // A positive shift moves elements towards higher positions, with the tail wrapping to the front:
  // by 2 this becomes 4, 5, 1, 2, 3.
  const std::vector<int> five = {1, 2, 3, 4, 5};
  const std::vector<Case> cases = {
      {{5}, five, {2}, {0}, {4, 5, 1, 2, 3}},
      {{5}, five, {-2}, {0}, {3, 4, 5, 1, 2}},
      {{5}, five, {0}, {0}, five},
      {{5}, five, {5}, {0}, five},
      {{5}, five, {-5}, {0}, five},
      // Shifts longer than the axis turn as their remainder.
      {{5}, five, {7}, {0}, {4, 5, 1, 2, 3}},
      {{5}, five, {-12}, {0}, {3, 4, 5, 1, 2}},
      {{2, 3}, {1, 2, 3, 4, 5, 6}, {1, -1}, {0, 1}, {5, 6, 4, 2, 3, 1}},
      // The second entry acts inside each range the first formed.
      {{4}, {1, 2, 3, 4}, {1, 1}, {0, 0}, {4, 3, 1, 2}},
      // ... also when it is longer than those ranges.
      {{4}, {1, 2, 3, 4}, {1, 4}, {0, 0}, {4, 3, 1, 2}},
      // Empty lists copy the input.
      {{5}, five, {}, {}, five},
  };
  // With shifts {1, -1} the rows swap to 4, 5, 6 and 1, 2, 3, then each turns left by one into 5,
  // 6, 4 and 2, 3, 1. With axis 0 listed twice, the first shift forms the ranges [4] and [1, 2,
  // 3], and the second turns the latter into 3, 1, 2. A shift of 4 on that range of three acts as
  // 4 % 3 = 1.
  for (const Case &c : cases) {
    Tensor fout = output(c.shape);
    ASSERT_TRUE(Roll(fout, ints(c.shape, c.input), c.shifts, c.dims).succeeded);
    EXPECT_EQ(values(fout), c.expected);
  }
}

TEST(MoveTileFlipRoll, MessagesInCheckOrder) {
  const Tensor fin = iota({2, 3});
  // The same shape as fin, so the element type is the one difference in the cases that use it.
  const Tensor si8 = makeTensor<signed char>({2, 3}, ET::si8, std::vector<signed char>(6));
  const std::vector<RefusalCase> cases = {
      {"tile type", [&](Tensor &o) { return Tile(o, si8, {1, 1}); }, {2, 3}, "element type disagrees"},
      {"tile rank", [&](Tensor &o) { return Tile(o, fin, {1, 1, 1}); }, {2, 3, 1}, "rank disagrees"},
      {"tile fin rank", [&](Tensor &o) { return Tile(o, fin, {1, 1, 1}); }, {}, "rank disagrees"},
      {"tile multiple", [&](Tensor &o) { return Tile(o, fin, {1, 0}); }, {2, 3}, "multiple number must be positive, got 0"},
      {"tile small fout", [&](Tensor &o) { return Tile(o, fin, {2, 1}); }, {3, 3},
       "illegal exclusive end when cropping tensor"},
      // fin's box has no last position to crop up to.
      {"tile INT64_MIN extent", [&](Tensor &o) { return Tile(o, withExtent(fin, 0, LONG_MIN), {1, 1}); }, {2, 3},
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 0 is below 0"},
      {"flip shape", [&](Tensor &o) { return Flip(o, fin, {0}); }, {3, 2}, "input and out shape miss"},
      {"flip type", [&](Tensor &o) { return Flip(o, si8, {0}); }, {2, 3}, "input and output type miss"},
      {"flip axis", [&](Tensor &o) { return Flip(o, fin, {0, 2}); }, {2, 3}, "dims out of range: 2 for rank 2"},
      {"flip axis below", [&](Tensor &o) { return Flip(o, fin, {-3}); }, {2, 3}, "dims out of range: -3 for rank 2"},
      {"roll shape", [&](Tensor &o) { return Roll(o, fin, {1}, {0}); }, {3, 2}, "input and output shape miss"},
      {"roll type", [&](Tensor &o) { return Roll(o, si8, {1}, {0}); }, {2, 3}, "input and output type miss"},
      {"roll lists", [&](Tensor &o) { return Roll(o, fin, {1, 1}, {0}); }, {2, 3}, "shift and dims shape miss"},
      {"roll axis", [&](Tensor &o) { return Roll(o, fin, {1}, {2}); }, {2, 3}, "dims out of range: 2 for rank 2"},
  };
  // The case "flip axis" lists a good axis before the bad one. As the output must stay unwritten,
  // the whole list has to be checked before any data moves.
  expectRefusals(cases);
}

TEST(MoveTileFlipRoll, ServeEveryElementWidth) {
  // Raw copies: an f64 and an si8 input come out bit for bit.
  const Tensor wide = makeTensor<double>({3}, ET::f64, {0.1, -0.0, 1e300});
  Tensor wideOut = makeTensor<double>({3}, ET::f64, {0, 0, 0});
  ASSERT_TRUE(Flip(wideOut, wide, {0}).succeeded);
  EXPECT_EQ(readElements<double>(wideOut), (std::vector<double>{1e300, -0.0, 0.1}));
  // The comparison above cannot tell -0.0 from 0.0, since the two are equal as doubles. The sign
  // bit shows that the bits themselves were carried over.
  EXPECT_TRUE(std::signbit(readElements<double>(wideOut)[1]));
  const Tensor narrow = makeTensor<signed char>({3}, ET::si8, {1, -2, 3});
  // One byte per element and a length of 3, so a copy that assumed 4-byte elements would give a
  // wrong result.
  Tensor narrowOut = makeTensor<signed char>({6}, ET::si8, std::vector<signed char>(6));
  ASSERT_TRUE(Tile(narrowOut, narrow, {2}).succeeded);
  EXPECT_EQ(readElements<signed char>(narrowOut), (std::vector<signed char>{1, -2, 3, 1, -2, 3}));
}

} // namespace
} // namespace kxtl::native::test
