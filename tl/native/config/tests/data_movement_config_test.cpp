// Output descriptors of the data-movement configs, their messages in check
// order, and the inputs they must refuse instead of dividing by zero or
// reading extents a tensor does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kxtl/native/data_movement_config.h"

#include "common/tests/descriptor.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using Shape = std::vector<long>;

// Gives an output with marks that a config has to overwrite on success and leave alone on failure.
// The type invalid stands for a type not chosen yet: configs that refuse an output of another
// type, as the transpose and stack do for si8, accept it.
Tensor output() {
  Tensor fout;
  fout.rank = 6;
  // No case expects rank 6 or an extent of 99, so a leftover mark cannot pass for a result.
  fout.shape[0] = 99;
  // Not looked at by the table runner; the checks after the reshape and flip calls rely on it to
  // tell a written stride from an untouched one.
  fout.strides[0] = 21;
  fout.type = ET::invalid;
  return fout;
}

// One row of the tables below. A set message makes it a refusal, and then expected and type are
// not read, so refused rows carry an empty shape and an arbitrary type.
struct Case {
  const char *what;
  std::function<LogicalResult(Tensor &)> config;
  Shape expected; // the shape on success
  ElementType type;
  // Compared as a whole, so a row also pins which check comes first when an input breaks several.
  std::string message; // the failure, when not empty
};

// Runs each row on its own marked output and goes on after a mismatch, so one run reports all rows
// that disagree.
void expectCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // Made anew for each row; a shared output would carry one row's result into the next and hide
    // a config that writes nothing.
    Tensor fout = output();
    const LogicalResult result = c.config(fout);
    if (!c.message.empty()) {
      EXPECT_FALSE(result.succeeded) << c.what;
      EXPECT_EQ(result.message, c.message) << c.what;
      // Rank and first extent stand for the whole descriptor here. The type is not compared, which
      // leaves a row free to set its own output type inside its config.
      EXPECT_EQ(fout.rank, 6) << c.what << ": fout written on failure";
      EXPECT_EQ(fout.shape[0], 99) << c.what;
      continue;
    }
    EXPECT_TRUE(result.succeeded) << c.what << ": " << result.message;
    // Compares rank and extents together, signs included: an extent below 0 is not known yet and
    // its magnitude is the bound, so -6 and 6 are different answers.
    EXPECT_EQ(fout.getShape().vec(), c.expected) << c.what;
    EXPECT_EQ(fout.type, c.type) << c.what;
  }
}

// Three different extents, so a dropped or permuted axis shows in the result. At namespace scope
// it can be named by the lambdas of the tables without a capture.
const Tensor f32x234 = descriptor({2, 3, 4}, ET::f32);

// Covers configs that keep the rank or drop one axis. A pad adds both borders to the extent: {2,
// 3} with begin {1, 0} and end {2, 3} gives 2+1+2 = 5 and 3+0+3 = 6. Over an extent of -2 the sum
// is made on the magnitude and negated again, so borders of 1 and 1 give -4. Select removes its
// axis, and a tile multiplies extent by multiple.
TEST(DataMovementConfigs, PadSelectRollTile) {
  // Negative dims count from the end, so rank 3 takes -3 to 2, and a select index on an extent of
  // 4 takes -4 to 3. The rows at LONG_MAX and LONG_MIN are there because adding the rank or
  // multiplying the extent must not wrap. Where a row breaks two rules, the message shows the
  // order: a negative begin is reported before a negative end.
  expectCases({
      {"pad", [](Tensor &o) { return PadBorderConfig(o, descriptor({2, 3}, ET::si8), {1, 0}, {2, 3}); }, {5, 6}, ET::si8, ""},
      {"pad const", [](Tensor &o) { return PadConstConfig(o, descriptor({2}, ET::f16), {1}, {1}, 7); }, {4}, ET::f16, ""},
      {"pad const f", [](Tensor &o) { return PadConstFConfig(o, descriptor({2}, ET::f16), {0}, {0}, 0.5); }, {2}, ET::f16, ""},
      // The types each kernel writes its constant in.
      {"pad const ui32", [](Tensor &o) { return PadConstConfig(o, descriptor({2}, ET::ui32), {1}, {1}, 7); }, {4}, ET::ui32, ""},
      {"pad const f32", [](Tensor &o) { return PadConstConfig(o, descriptor({2}, ET::f32), {1}, {1}, 7); }, {}, ET::f32,
       "unknown element type: f32"},
      {"pad const f si8", [](Tensor &o) { return PadConstFConfig(o, descriptor({2}, ET::si8), {1}, {1}, 0.5); }, {}, ET::f32,
       "unknown element type: si8"},
      {"pad const f cf8", [](Tensor &o) { return PadConstFConfig(o, descriptor({2}, ET::cf8), {1}, {1}, 0.5); }, {}, ET::f32,
       "unknown element type: cf8"},
      {"pad sizes", [](Tensor &o) { return PadBorderConfig(o, descriptor({2}, ET::f32), {1, 0}, {1}); }, {}, ET::f32,
       "sizes of begin or end attribute mismatch"},
      {"pad rank", [](Tensor &o) { return PadBorderConfig(o, descriptor({2}, ET::f32), {1, 0}, {1, 0}); }, {}, ET::f32,
       "begin and size do not match the rank of fin"},
      {"pad negative end", [](Tensor &o) { return PadBorderConfig(o, descriptor({2, 2}, ET::f32), {1, 0}, {0, -1}); },
       {}, ET::f32, " end value must be a nonnegative integer"},
      {"pad negative both", [](Tensor &o) { return PadBorderConfig(o, descriptor({2}, ET::f32), {-1}, {-1}); }, {},
       ET::f32, " begin value must be a nonnegative integer"},
      {"select last", [](Tensor &o) { return SelectConfig(o, f32x234, -1, 0); }, {2, 3}, ET::f32, ""},
      // The kernel takes a dim below the rank alone, and an index on its axis.
      {"select past the rank", [](Tensor &o) { return SelectConfig(o, f32x234, 4, 0); }, {}, ET::f32,
       "dim out of range: 4 for rank 3"},
      {"select index", [](Tensor &o) { return SelectConfig(o, f32x234, -1, 4); }, {}, ET::f32,
       "index out of range: 4 for extent 4 of dim -1"},
      {"select rank 0", [](Tensor &o) { return SelectConfig(o, descriptor({}, ET::f32), 0, 0); }, {}, ET::f32,
       "dim out of range"},
      {"select below", [](Tensor &o) { return SelectConfig(o, f32x234, -4, 0); }, {}, ET::f32, "dim out of range"},
      {"select dim INT64_MAX", [](Tensor &o) { return SelectConfig(o, f32x234, LONG_MAX, 0); }, {}, ET::f32,
       "dim out of range: 9223372036854775807 for rank 3"},
      {"roll", [](Tensor &o) { return RollConfig(o, f32x234, {1}, {0}); }, {2, 3, 4}, ET::f32, ""},
      {"roll mismatch", [](Tensor &o) { return RollConfig(o, f32x234, {1, 2}, {0}); }, {}, ET::f32,
       "shift and dims shape miss"},
      {"roll axis", [](Tensor &o) { return RollConfig(o, f32x234, {1}, {3}); }, {}, ET::f32,
       "dims out of range: 3 for rank 3"},
      {"flip axis", [](Tensor &o) { return FlipConfig(o, f32x234, {0, -4}); }, {}, ET::f32,
       "dims out of range: -4 for rank 3"},
      {"tile", [](Tensor &o) { return TileConfig(o, descriptor({2, 3}, ET::si32), {2, 1}); }, {4, 3}, ET::si32, ""},
      {"tile rank", [](Tensor &o) { return TileConfig(o, descriptor({2, 3}, ET::si32), {2}); }, {}, ET::f32,
       "Tile config error: rank disagrees"},
      {"tile zero, type invalid", [](Tensor &o) { return TileConfig(o, descriptor({2, 3}, ET::invalid), {2, 0}); }, {},
       ET::f32, "Tile config error: multiple number must be positive, got 0"},
      {"tile multiple INT64_MAX", [](Tensor &o) { return TileConfig(o, descriptor({2, 3}, ET::si32), {LONG_MAX, 1}); },
       {}, ET::f32, "Tile config error: tiled extent does not fit in 64 bits"},
      {"tile INT64_MIN extent", [](Tensor &o) { return TileConfig(o, descriptor({LONG_MIN, 3}, ET::si32), {2, 1}); },
       {}, ET::f32, "Tile config error: tiled extent does not fit in 64 bits"},
      {"tile beyond a rank-0 fin", [](Tensor &o) { return TileConfig(o, descriptor({}, ET::f32), {3}); }, {}, ET::f32,
       "Tile config error: rank disagrees"},
      {"identical", [](Tensor &o) { return IdenticalConfig(o, descriptor({-2, 5}, ET::ui8)); }, {-2, 5}, ET::ui8, ""},
      // Over an extent not known yet (below 0, its magnitude a bound) each
      // check that needs no more than the bound is made.
      {"pad a dynamic axis", [](Tensor &o) { return PadBorderConfig(o, descriptor({-2, 3}, ET::si8), {1, 0}, {1, 0}); },
       {-4, 3}, ET::si8, ""},
      {"pad an empty axis beside a dynamic one", [](Tensor &o) {
         // Axis 1 has no element to repeat into a border of 1. Axis 0 being unknown must not put
         // that refusal off, since the extent 0 is already certain.
         return PadBorderConfig(o, descriptor({-2, 0}, ET::si8), {0, 1}, {0, 0}); }, {}, ET::f32,
       "an empty axis has no border to repeat: axis 1 of extent 0, padded by 1 and 0"},
      {"select within a dynamic bound", [](Tensor &o) { return SelectConfig(o, descriptor({2, -4}, ET::f32), 1, -4); },
       {2}, ET::f32, ""},
      {"select past a dynamic bound", [](Tensor &o) { return SelectConfig(o, descriptor({2, -4}, ET::f32), 1, 4); },
       {}, ET::f32, "index out of range: 4 for extent -4 of dim 1"},
      {"select before a dynamic bound", [](Tensor &o) { return SelectConfig(o, descriptor({2, -4}, ET::f32), -1, -5); },
       {}, ET::f32, "index out of range: -5 for extent -4 of dim -1"},
      {"select past the rank of a dynamic fin", [](Tensor &o) { return SelectConfig(o, descriptor({-2, 4}, ET::f32), 2, 0); },
       {}, ET::f32, "dim out of range: 2 for rank 2"},
      {"roll a dynamic fin", [](Tensor &o) { return RollConfig(o, descriptor({-2, 3}, ET::f32), {1}, {0}); }, {-2, 3},
       ET::f32, ""},
      {"roll axis of a dynamic fin", [](Tensor &o) { return RollConfig(o, descriptor({-2, 3}, ET::f32), {1}, {2}); }, {},
       ET::f32, "dims out of range: 2 for rank 2"},
      {"flip a dynamic fin", [](Tensor &o) { return FlipConfig(o, descriptor({-2, 3}, ET::f32), {0, 1}); }, {-2, 3},
       ET::f32, ""},
      {"flip axis of a dynamic fin", [](Tensor &o) { return FlipConfig(o, descriptor({-2, 3}, ET::f32), {-3}); }, {},
       ET::f32, "dims out of range: -3 for rank 2"},
  });
}

// Mind the argument order: SliceConfig takes begin, step, end, while its messages print
// begin:end:step, and SliceScatterConfig takes dim, start, end, step. Swapping two lists still
// compiles.
TEST(DataMovementConfigs, SliceAndItsSteps) {
  // Begin and end are normalized before counting: on extent 10, begin -3 becomes 7 and end 100
  // becomes 10, so step 2 visits 7 and 9 and the extent is 2. On the second axis of the next row,
  // -100 is clamped to 0. The scatter row walks 1, 4 and 7 from start 1 to end 8 by 3, hence a src
  // of 3. Unlike a slice, a scatter does not clamp: an end of 10 on extent 9 is refused.
  expectCases({
      {"clamped", [](Tensor &o) { return SliceConfig(o, descriptor({10}, ET::f32), {-3}, {2}, {100}); }, {2}, ET::f32, ""},
      {"per axis", [](Tensor &o) { return SliceConfig(o, descriptor({10, 6}, ET::si8), {1, -100}, {3, 1}, {8, 6}); },
       {3, 6}, ET::si8, ""},
      {"empty", [](Tensor &o) { return SliceConfig(o, descriptor({10}, ET::f32), {5}, {2}, {5}); }, {}, ET::f32,
       "empty slice [5:5:2] (normalized to [5:5:2]) on axis 0"},
      {"extent 0", [](Tensor &o) { return SliceConfig(o, descriptor({4, 0}, ET::f32), {0, 0}, {1, 1}, {4, 1}); }, {},
       ET::f32, "empty slice [0:1:1] (normalized to [0:0:1]) on axis 1"},
      {"dynamic", [](Tensor &o) { return SliceConfig(o, descriptor({-10}, ET::f32), {0}, {1}, {5}); }, {}, ET::f32,
       "Slice inputs should not have dynamic shape"},
      {"end size", [](Tensor &o) { return SliceConfig(o, descriptor({10}, ET::f32), {0, 0}, {1}, {5}); }, {}, ET::f32,
       "Slice begin and end size mismatch"},
      {"step size", [](Tensor &o) { return SliceConfig(o, descriptor({10}, ET::f32), {0}, {1, 1}, {5}); }, {}, ET::f32,
       "Slice begin and step size mismatch"},
      {"rank", [](Tensor &o) { return SliceConfig(o, descriptor({10, 2}, ET::f32), {0}, {1}, {5}); }, {}, ET::f32,
       "Slice fin rank and begin size mismatch"},
      {"short, type invalid", [](Tensor &o) { return SliceConfig(o, descriptor({10, 2}, ET::invalid), {0}, {1}, {5}); },
       {}, ET::f32, "Slice fin rank and begin size mismatch"},
      // Steps of 0 or less: no division by zero, no negative extent.
      {"zero step", [](Tensor &o) { return SliceConfig(o, descriptor({10}, ET::f32), {0}, {0}, {5}); }, {}, ET::f32,
       "Slice step must be positive, got 0 on axis 0"},
      {"negative step", [](Tensor &o) { return SliceConfig(o, descriptor({10, 4}, ET::f32), {0, 3}, {1, -1}, {5, 0}); },
       {}, ET::f32, "Slice step must be positive, got -1 on axis 1"},
      {"scatter", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9, 2}, ET::f32), descriptor({3, 2}, ET::f32), 0, 1, 8, 3); },
       {9, 2}, ET::f32, ""},
      {"scatter src extent", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({2}, ET::f32), 0, 1, 8, 3); },
       {}, ET::f32, "src shape and slice result shape mismatch"},
      // The kernel's box for src, on the output so sized: src wider than fin
      // off the axis does not fit it.
      {"scatter src past fin", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9, 2}, ET::f32), descriptor({3, 3}, ET::f32), 0, 1, 8, 3); },
       {}, ET::f32, "illegal exclusive end when cropping tensor"},
      {"scatter rank", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9, 2}, ET::f32), descriptor({3}, ET::f32), 0, 1, 8, 3); },
       {}, ET::f32, "fin and src rank disagrees"},
      {"scatter type", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::si8), 0, 1, 8, 3); },
       {}, ET::f32, "fin and src element type disagrees"},
      {"scatter dim", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::f32), -2, 1, 8, 3); },
       {}, ET::f32, "dim out of range"},
      {"scatter start", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::f32), 0, 9, 8, 3); },
       {}, ET::f32, "start out of range"},
      {"scatter end", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::f32), 0, 1, 10, 3); },
       {}, ET::f32, "end out of range"},
      // The positions the kernel writes: start alone for step 0, none for start = end.
      {"scatter zero step", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::f32), 0, 1, 8, 0); },
       {}, ET::f32, "src shape and slice result shape mismatch"},
      {"scatter zero step, one position", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({1}, ET::f32), 0, 1, 8, 0); },
       {9}, ET::f32, ""},
      {"scatter downwards", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({3}, ET::f32), 0, 4, 1, -1); },
       {9}, ET::f32, ""},
      {"scatter start = end", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({0}, ET::f32), 0, 3, 3, 1); },
       {9}, ET::f32, ""},
      {"scatter start = end counts none", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({1}, ET::f32), 0, 3, 3, 1); },
       {}, ET::f32, "src shape and slice result shape mismatch"},
      {"scatter rank-0 src", [](Tensor &o) { return SliceScatterConfig(o, descriptor({9}, ET::f32), descriptor({}, ET::f32), 0, 1, 8, 3); },
       {}, ET::f32, "src shape and slice result shape mismatch"},
      {"dynamic slice", [](Tensor &o) {
         // The index tensors are given by shape and type alone, so no start or end is known. Every
         // extent becomes a bound, even though the two entries name fewer axes than fin's three; 0
         // stays 0, as an empty axis can only give an empty slice.
         const Tensor index = descriptor({2}, ET::si64);
         return DynamicSliceConfig(o, descriptor({4, 0, 6}, ET::f16), index, index, index, index);
       }, {-4, 0, -6}, ET::f16, ""},
      {"dynamic slice ranks", [](Tensor &o) {
         // Starts of shape {2, 1} hold two elements like the others; it is the rank that is
         // refused, not the count.
         const Tensor index = descriptor({2}, ET::si64);
         return DynamicSliceConfig(o, f32x234, descriptor({2, 1}, ET::si64), index, index, index);
       }, {}, ET::f32, "statrs rank must be 1"},
      {"dynamic slice sizes", [](Tensor &o) {
         // Three steps beside two axes: each list has to pair up entry by entry with the axes.
         const Tensor index = descriptor({2}, ET::si64);
         return DynamicSliceConfig(o, f32x234, index, index, index, descriptor({3}, ET::si64));
       }, {}, ET::f32, "steps size must be the same as axes"},
  });
  // Starts with extents that are not the answer, so the comparison below proves that both were
  // replaced.
  std::vector<long> shape = {7, 7};
  // The order here is begin, end, step, other than in SliceConfig. Axis 0 normalizes to [7:10:2],
  // positions 7 and 9. Axis 1 has extent 0 and gives 0, an empty result this function accepts
  // where SliceConfig refuses an axis of extent 0.
  ASSERT_TRUE(verifyDynamicSlice(shape, descriptor({10, 0}, ET::f32), {-3, 0}, {100, 0}, {2, 1}).succeeded);
  EXPECT_EQ(shape, (std::vector<long>{2, 0}));
  // A step of 0 has to be refused before the count is made, since the count divides by the step.
  EXPECT_EQ(verifyDynamicSlice(shape, descriptor({10}, ET::f32), {0}, {5}, {0}).message,
            "Slice step must be positive, got 0 on axis 0");
  // Begin past end on an axis that has elements is refused, in contrast to the empty axis above.
  EXPECT_EQ(verifyDynamicSlice(shape, descriptor({10}, ET::f32), {6}, {2}, {1}).message,
            "empty slice [6:2:1] (normalized to [6:2:1]) on axis 0");
}

// The rule as it reads for the inputs in the order given: an extent of
// exactly -1 in the first matches anything beside the axis, every other
// extent must equal the first's, and the output is the first's shape with
// the axis's sum (negated when an input's extent there is not known yet).
std::optional<Shape> concatInTheOrderGiven(const std::vector<Shape> &shapes, std::size_t axis) {
  // Needs at least one shape, and all of one rank: the loops index every shape by the first one's
  // axes.
  const Shape &first = shapes[0];
  long sum = 0;
  bool dynamic = false;
  for (const Shape &shape : shapes) {
    // The match is one-sided. A -1 in the first shape takes any extent, but a -1 in a later one
    // fails against a known extent in the first, and -2 is no wildcard on either side. That makes
    // the answer depend on the order.
    for (std::size_t i = 0; i < first.size(); ++i)
      if (i != axis && first[i] != -1 && shape[i] != first[i])
        return std::nullopt;
    // Adds magnitudes, since a negative extent holds its bound: 1 and 5 from {2, -1} and {2, 5} on
    // axis 1 make 6.
    sum += std::labs(shape[axis]);
    dynamic = dynamic || shape[axis] < 0;
  }
  Shape out = first;
  // One unknown extent makes the sum a bound, so the 6 above becomes -6 and the output {2, -6}.
  // The other axes keep the first shape's extents, a -1 among them.
  out[axis] = dynamic ? -sum : sum;
  return out;
}

// Every list of two and three inputs over small extents, known and not,
// each in every order on every axis: one answer for all the orders, and it
// is the answer the rule gives an order it takes (a refusal where it takes
// none). The lists whose order alone decided the rule's answer are counted.
TEST(ConcatConfig, EveryOrderOfTheInputsGivesOneAnswer) {
  // One exhaustive run: every shape of this rank whose extents come from the list.
  struct Sweep {
    std::size_t rank;
    std::vector<long> extents;
  };
  // Five extents at rank 2 make 25 shapes, three at rank 3 make 27. With pairs and triples on
  // every axis that is 6500 and 12096 lists, each run in all its orders, so another extent or rank
  // raises the cost steeply.
  const Sweep sweeps[] = {{2, {-2, -1, 0, 1, 3}}, {3, {-1, 2, 4}}};
  std::size_t lists = 0;
  std::size_t decidedByTheOrder = 0;
  // Collects the mismatches instead of failing on each, which could otherwise flood the log with
  // thousands of near-equal messages.
  std::vector<std::string> uneven;
  const auto answerText = [](const std::optional<Shape> &answer) {
    return answer ? testing::PrintToString(*answer) : std::string("refused");
  };
  for (const Sweep &sweep : sweeps) {
    // Seeded with one empty shape. Each round extends every shape by every extent, so the count
    // goes 1, 5, 25 for rank 2; starting from no shape at all, it would stay at none.
    std::vector<Shape> shapes = {{}};
    for (std::size_t d = 0; d < sweep.rank; ++d) {
      std::vector<Shape> longer;
      for (const Shape &shape : shapes)
        for (long extent : sweep.extents) {
          longer.push_back(shape);
          longer.back().push_back(extent);
        }
      // Replaced only after the round, because the loop above is still walking the old shapes.
      shapes = longer;
    }
    // Takes the list by value, as it sorts and permutes its own copy.
    const auto sweepList = [&](std::vector<Shape> list) {
      // next_permutation walks upwards from the order it is given, so only a sorted start reaches
      // every order. On its last step it returns false and leaves the list sorted again, which
      // makes the next axis start right too.
      std::sort(list.begin(), list.end());
      for (std::size_t axis = 0; axis < sweep.rank; ++axis) {
        ++lists;
        std::vector<std::optional<Shape>> answers;
        // Holds the rule's answer for an order it takes, and stays empty if it takes none.
        // Overwriting it is harmless, because all orders taken agree: if some input has -1 off the
        // axis, a first input without it there is refused, and the sum along the axis does not
        // depend on order.
        std::optional<Shape> taken;
        bool someRefused = false;
        do {
          std::vector<Tensor> fins;
          for (const Shape &shape : list)
            fins.push_back(descriptor(shape, ET::f32));
          // Marked anew for each order, so no answer can be left over from the order before.
          Tensor fout = output();
          const LogicalResult result = ConcatConfig(fout, fins, static_cast<long>(axis));
          // A refusal becomes an empty optional whatever its message, since the messages name
          // inputs by position and so differ between orders.
          answers.push_back(result.succeeded ? std::optional<Shape>(fout.getShape().vec()) : std::nullopt);
          const std::optional<Shape> ruled = concatInTheOrderGiven(list, axis);
          someRefused = someRefused || !ruled;
          if (ruled)
            taken = ruled;
        } while (std::next_permutation(list.begin(), list.end()));
        // Adds 1 for a list that is taken in one order and refused in another. For {1, 3} and {-1,
        // 3} on axis 1, the rule refuses with {1, 3} first and gives {-1, 6} with {-1, 3} first.
        decidedByTheOrder += taken && someRefused;
        // Two empty optionals compare equal, so this also asks for a refusal in every order when
        // the rule takes none.
        if (std::any_of(answers.begin(), answers.end(), [&](const auto &answer) { return answer != taken; }))
          uneven.push_back(fmt::format("{} on axis {}: {} in the first order, {} by the rule",
                                       testing::PrintToString(list), axis, answerText(answers[0]), answerText(taken)));
      }
    };
    // Starting b at a and c at b picks each combination once, repeats of one shape included. Other
    // orders of the same shapes are left to the permutations in sweepList.
    for (std::size_t a = 0; a < shapes.size(); ++a)
      for (std::size_t b = a; b < shapes.size(); ++b) {
        sweepList({shapes[a], shapes[b]});
        for (std::size_t c = b; c < shapes.size(); ++c)
          sweepList({shapes[a], shapes[b], shapes[c]});
      }
  }
  // Printed on success as well: a second number of 0 would mean that the sweep no longer contains
  // lists whose order matters.
  std::printf("%zu lists of inputs, the order given decided the rule's answer for %zu of them\n", lists,
              decidedByTheOrder);
  // Taken before the cut to ten lines, so the check and its message give the full number. The
  // minimum keeps resize from padding a shorter list with empty strings.
  const std::size_t count = uneven.size();
  uneven.resize(std::min<std::size_t>(count, 10));
  EXPECT_EQ(count, 0u) << "lists whose orders get another answer than the rule's for an order it takes, the first "
                          "of them:\n"
                       << fmt::format("{}", fmt::join(uneven, "\n"));
}

// Concat keeps the rank and adds along its axis, stack inserts a new axis, and transpose reorders:
// {2, 0, -2} on {2, 3, 4} reads axes 2, 0 and 1 and gives {4, 2, 3}. Negative axes are resolved
// before the check for repeats, so {2, -1, 0} names axis 2 twice, and the message quotes the entry
// as it was given.
TEST(DataMovementConfigs, ConcatStackTranspose) {
  // The first two rows use the same inputs on different axes. Along axis 0 the -1 lies beside the
  // axis and matches 5, so it stays as -1; along axis 1 it enters the sum, 1+5, as a bound.
  expectCases({
      {"concat dynamic axis 0", [](Tensor &o) { return ConcatConfig(o, {descriptor({2, -1}, ET::f32), descriptor({2, 5}, ET::f32)}, 0); },
       {4, -1}, ET::f32, ""},
      {"concat dynamic axis 1", [](Tensor &o) { return ConcatConfig(o, {descriptor({2, -1}, ET::f32), descriptor({2, 5}, ET::f32)}, -1); },
       {2, -6}, ET::f32, ""},
      {"concat rank", [](Tensor &o) { return ConcatConfig(o, {descriptor({2, 3}, ET::f32), descriptor({2}, ET::f32)}, 0); },
       {}, ET::f32, "fin1's rank 1 disagrees with fin0's rank 2"},
      {"concat type", [](Tensor &o) { return ConcatConfig(o, {descriptor({2}, ET::f32), descriptor({2}, ET::si8)}, 0); },
       {}, ET::f32, "fin1 element type si8 disagrees with fins[0]'s element type f32"},
      {"concat extent", [](Tensor &o) { return ConcatConfig(o, {descriptor({2, 3}, ET::f32), descriptor({2, 4}, ET::f32)}, 0); },
       {}, ET::f32, "fin1's axis1 size 4 disagrees with fin0 size 3"},
      {"concat along dynamic extents", [](Tensor &o) {
         // The -2 on axis 0 matches because both inputs hold it, not as a wildcard. Along axis 1
         // the magnitudes 3 and 4 make a bound of 7.
         return ConcatConfig(o, {descriptor({-2, -3}, ET::f32), descriptor({-2, 4}, ET::f32)}, 1); }, {-2, -7}, ET::f32, ""},
      {"concat beside dynamic extents", [](Tensor &o) {
         // Both extents along the axis are known, so the sum 4 stays positive although the other
         // axis is dynamic.
         return ConcatConfig(o, {descriptor({3, -2}, ET::f32), descriptor({1, -2}, ET::f32)}, 0); }, {4, -2}, ET::f32, ""},
      // An extent not known yet in a later input matches as one in the first.
      {"concat a later -1", [](Tensor &o) {
         return ConcatConfig(o, {descriptor({1, 3}, ET::f32), descriptor({-1, 3}, ET::f32)}, 1); }, {-1, 6}, ET::f32, ""},
      {"concat a later -1 beside other extents", [](Tensor &o) {
         // The known extents 1 and 2 disagree with each other, yet the list is taken: with {-1, 3}
         // as the first input each of them matches it. The sum is 3+3+3 = 9.
         return ConcatConfig(o, {descriptor({1, 3}, ET::f32), descriptor({-1, 3}, ET::f32), descriptor({2, 3}, ET::f32)},
                             1); }, {-1, 9}, ET::f32, ""},
      {"concat a later -1 beside an extent of another bound", [](Tensor &o) {
         return ConcatConfig(o, {descriptor({-2, 3}, ET::f32), descriptor({-1, 3}, ET::f32)}, 1); }, {-1, 6}, ET::f32, ""},
      // No input holds -1 on both axes they disagree on: no order is taken.
      {"concat -1 on different axes", [](Tensor &o) {
         // With either input first, one axis fails: 4 against -1 on axis 1, or 5 against -1 on
         // axis 0. The message describes the order as given, where axis 0 matches through fin0's
         // -1.
         return ConcatConfig(o, {descriptor({-1, 4, 2}, ET::f32), descriptor({5, -1, 2}, ET::f32)}, 2); }, {}, ET::f32,
       "fin1's axis1 size -1 disagrees with fin0 size 4"},
      {"concat a later -1 and an extent the first does not match", [](Tensor &o) {
         // Taking the second input first would settle axis 0 but leaves 4 against 3 on axis 1. The
         // message still names axis 0, the first mismatch in the order given.
         return ConcatConfig(o, {descriptor({1, 3, 2}, ET::f32), descriptor({-1, 4, 2}, ET::f32)}, 2); }, {}, ET::f32,
       "fin1's axis0 size -1 disagrees with fin0 size 1"},
      {"concat empty", [](Tensor &o) { return ConcatConfig(o, {}, 0); }, {}, ET::f32, "input empty can't concat"},
      {"concat axis", [](Tensor &o) { return ConcatConfig(o, {descriptor({2}, ET::f32)}, 1); }, {}, ET::f32,
       "axis out of range"},
      {"stack last", [](Tensor &o) {
         // Dims are counted on the output, which has one axis more than the inputs. For inputs of
         // rank 2, -1 is therefore the new last axis, 2, and its extent is the number of inputs.
         const Tensor t = descriptor({2, 3}, ET::f32);
         return StackConfig(o, {t, t, t}, -1);
       }, {2, 3, 3}, ET::f32, ""},
      {"stack first from the end", [](Tensor &o) {
         // The lowest dim taken: -3 on an output of rank 3 is axis 0. The two rows after this one
         // step just outside the range -3 to 2.
         const Tensor t = descriptor({2, 3}, ET::f32);
         return StackConfig(o, {t, t, t}, -3);
       }, {3, 2, 3}, ET::f32, ""},
      {"stack dim", [](Tensor &o) {
         const Tensor t = descriptor({2, 3}, ET::f32);
         return StackConfig(o, {t, t, t}, -4);
       }, {}, ET::f32, "dim out of range in stackImpl: -4 for inputs of rank 2"},
      {"stack dim past the end", [](Tensor &o) {
         const Tensor t = descriptor({2, 3}, ET::f32);
         return StackConfig(o, {t, t, t}, 3);
       }, {}, ET::f32, "dim out of range in stackImpl: 3 for inputs of rank 2"},
      {"stack shapes", [](Tensor &o) { return StackConfig(o, {descriptor({2}, ET::f32), descriptor({3}, ET::f32)}, 0); },
       {}, ET::f32, "input shape not be consistent"},
      {"stack types", [](Tensor &o) { return StackConfig(o, {descriptor({2}, ET::f32), descriptor({2}, ET::si8)}, 0); },
       {}, ET::f32, "input type not be consistent"},
      {"stack empty", [](Tensor &o) { return StackConfig(o, {}, 0); }, {}, ET::f32, "input empty can't stack"},
      {"stack dynamic", [](Tensor &o) { return StackConfig(o, {descriptor({-2}, ET::f32)}, 0); }, {}, ET::f32,
       "Stack inputs should not have dynamic shape"},
      {"transpose", [](Tensor &o) { return TransposeConfig(o, f32x234, {2, 0, -2}); }, {4, 2, 3}, ET::f32, ""},
      {"transpose length", [](Tensor &o) { return TransposeConfig(o, f32x234, {1, 0}); }, {}, ET::f32,
       "permutes and fin rank disagree"},
      {"transpose entry", [](Tensor &o) { return TransposeConfig(o, f32x234, {3, 0, 1}); }, {}, ET::f32, "invalid rank"},
      {"transpose repeated axis", [](Tensor &o) { return TransposeConfig(o, f32x234, {2, -1, 0}); }, {}, ET::f32,
       "repeated axis -1"},
      {"transpose beyond fin", [](Tensor &o) { return TransposeConfig(o, descriptor({2, 3}, ET::invalid), {0, 1, 1, -1}); },
       {}, ET::f32, "invalid rank"},
  });
  // An output that already has a type is a demand on the config. The table cannot ask this through
  // its own output, whose type is invalid.
  Tensor typed = output();
  typed.type = ET::si8;
  EXPECT_EQ(TransposeConfig(typed, f32x234, {0, 1, 2}).message, "element type disagrees");
  // Uses the same output after a refused transpose; the si8 set above still has to be there for
  // this message to come.
  EXPECT_EQ(StackConfig(typed, {descriptor({2}, ET::f32)}, 0).message, "input and output type not be consistent");
}

// For these outputs the extents depend on a -1 to infer, on an unknown extent or on the data.
// Where only the data can tell the count, the result is a bound: a mask of {2, 3} over {2, 3, 5}
// marks at most 6 rows, so the shape is {-6, 5}.
TEST(DataMovementConfigs, ReshapeAndDataDependentOutputs) {
  // A -1 is filled by dividing: 24 / 4 gives 6, while 24 / 5 gives 4 and the product check then
  // sees 5 * 4 = 20. An unknown extent must find a single place in the new shape: the 3 of {2, -3,
  // 4} is found in {2, 1, 3, 4}, is merged into the 6 of {6, 4}, and -4 beside 4 could be either
  // axis of {4, 4}.
  expectCases({
      {"reshape -1", [](Tensor &o) { return ReshapeConfig(o, f32x234, {-1, 4}); }, {6, 4}, ET::f32, ""},
      {"reshape product", [](Tensor &o) { return ReshapeConfig(o, f32x234, {5, -1}); }, {}, ET::f32,
       "fin and shape element product must be the same, got fin prod: 24, shape prod: 20"},
      {"reshape 0 and -1", [](Tensor &o) { return ReshapeConfig(o, f32x234, {0, -1}); }, {}, ET::f32,
       "Reshape shape can not hold both 0 and -1"},
      {"reshape dynamic", [](Tensor &o) { return ReshapeConfig(o, descriptor({-8, 3}, ET::f32), {8, 3}); }, {-8, 3},
       ET::f32, ""},
      {"reshape square", [](Tensor &o) { return ReshapeConfig(o, descriptor({-4, 4}, ET::f32), {4, 4}); }, {}, ET::f32,
       "Reshape dynamic shape can not infer for [4x4]"},
      {"reshape skips 1", [](Tensor &o) { return ReshapeConfig(o, descriptor({2, -3, 4}, ET::f32), {2, 1, 3, 4}); },
       {2, 1, -3, 4}, ET::f32, ""},
      {"reshape cannot infer", [](Tensor &o) { return ReshapeConfig(o, descriptor({2, -3, 4}, ET::f32), {6, 4}); }, {},
       ET::f32, "Reshape dynamic shape can not infer for this shape"},
      {"reshape two dynamic", [](Tensor &o) { return ReshapeConfig(o, descriptor({-2, -3}, ET::f32), {6}); }, {}, ET::f32,
       "Reshape only support one dynamic axis"},
      {"non-zero", [](Tensor &o) { return NonZeroConfig(o, descriptor({3, -4}, ET::f32)); }, {-12, 2}, ET::si64, ""},
      {"non-zero of f64", [](Tensor &o) { return NonZeroConfig(o, descriptor({3, 4}, ET::f64)); }, {}, ET::si64,
       "unknown element type: f64"},
      {"non-zero into ui32", [](Tensor &o) {
         // Overrides the type of the marked output, which by default lets the config choose si64.
         // The runner does not compare the type on failure, so the change does not upset it.
         o.type = ET::ui32;
         return NonZeroConfig(o, descriptor({3, 4}, ET::f32)); }, {}, ET::si64, "unknown element type: ui32"},
      {"bool index", [](Tensor &o) { return BoolIndexConfig(o, descriptor({2, 3, 5}, ET::f16), descriptor({2, 3}, ET::bool8)); },
       {-6, 5}, ET::f16, ""},
      {"bool index rank", [](Tensor &o) { return BoolIndexConfig(o, descriptor({2}, ET::f16), descriptor({2, 3}, ET::bool8)); },
       {}, ET::f16, "mask rank 2 can not be larger than fin rank 1."},
      {"bool index extent", [](Tensor &o) { return BoolIndexConfig(o, descriptor({2, 4}, ET::f16), descriptor({2, 3}, ET::bool8)); },
       {}, ET::f16, "mask_shape[1] = 3, which should be equal to fin_shape[1] = 4."},
      {"masked select", [](Tensor &o) { return MaskedSelectConfig(o, descriptor({3, -4}, ET::si8), descriptor({1}, ET::bool8)); },
       {-12}, ET::si8, ""},
      {"masked select mask", [](Tensor &o) { return MaskedSelectConfig(o, descriptor({3, 4}, ET::si8), descriptor({3}, ET::bool8)); },
       {}, ET::si8, "mask can not broadcast to match input, please check mask shape"},
      // A mask's extent not known yet leaves the count of marked rows
      // dynamic, bound by its magnitude.
      {"bool index of a dynamic mask", [](Tensor &o) { return BoolIndexConfig(o, descriptor({-2, 3, 5}, ET::f16), descriptor({-2, 3}, ET::bool8)); },
       {-6, 5}, ET::f16, ""},
      // The kernels' checks that need no data, on the output so sized.
      {"bool index by si8", [](Tensor &o) { return BoolIndexConfig(o, descriptor({2, 3, 5}, ET::f16), descriptor({2, 3}, ET::si8)); },
       {}, ET::f16, "unknown element type: si8"},
      {"masked select of f64", [](Tensor &o) { return MaskedSelectConfig(o, descriptor({3, 4}, ET::f64), descriptor({4}, ET::bool8)); },
       {}, ET::f64, "unknown element type: f64"},
      {"masked select by si8", [](Tensor &o) { return MaskedSelectConfig(o, descriptor({3, 4}, ET::f32), descriptor({4}, ET::si8)); },
       {}, ET::f32, "unknown element type: si8"},
      {"masked select by a mask of higher rank", [](Tensor &o) { return MaskedSelectConfig(o, descriptor({4}, ET::f32), descriptor({1, 4}, ET::bool8)); },
       {}, ET::f32, "can not broadcast, please check mask shape"},
  });
  // A dynamic reshape leaves a descriptor without storage, packed strides.
  Tensor fout = output();
  ASSERT_TRUE(ReshapeConfig(fout, descriptor({-8, 3}, ET::f32), {8, 3}).succeeded);
  // Strides are in bytes: a row of 3 elements of f32 takes 3 * 4 = 12. The mark of 21 would still
  // be here if only the shape had been written.
  EXPECT_EQ(fout.strides[0], 12);
  EXPECT_EQ(fout.storage, nullptr);
  // Flip gives fin's own view; the dummy output is left alone.
  Tensor flipped = output();
  ASSERT_TRUE(FlipConfig(flipped, f32x234, {0}).succeeded);
  EXPECT_EQ(flipped.getShape().vec(), (Shape{2, 3, 4}));
  // Differs from the mark of 21, so the flip wrote its strides along with the shape.
  EXPECT_EQ(flipped.strides[0], 0);
  Tensor dummy = output();
  ASSERT_TRUE(DummyOutputConfig(dummy).succeeded);
  // Succeeding without touching the output is the expected result here, so the mark has to
  // survive.
  EXPECT_EQ(dummy.rank, 6);
  std::vector<long> shape;
  // Shapes are aligned at their last axis: {4} counts as {1, 4} beside {3, 1}, and each extent of
  // 1 gives way to the other, which makes {3, 4}.
  ASSERT_TRUE(inferBroadcastShape({descriptor({3, 1}, ET::f32), descriptor({4}, ET::f32)}, shape).succeeded);
  EXPECT_EQ(shape, (Shape{3, 4}));
  // An empty axis beside 1 stays empty, as numpy has it.
  ASSERT_TRUE(inferBroadcastShape({descriptor({0}, ET::f32), descriptor({1}, ET::f32)}, shape).succeeded);
  // The vector still held {3, 4} from the call before, so this also shows that the result replaces
  // what was there, rank included.
  EXPECT_EQ(shape, (Shape{0}));
}

} // namespace
} // namespace kxtl::native
