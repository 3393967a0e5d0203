/*
 * Checks Concat, Stack and the pad kernels PadConst, PadConstF and PadBorder, which write into an
 * output tensor the caller has already shaped and return a LogicalResult. A typical test builds
 * small si32 inputs with iota or ints, runs a kernel on an output whose elements start at -1, and
 * compares the flat values, so an element the kernel misses shows up as -1. Refusals sit in tables
 * that pair a call with the exact message it must give, and expectRefusals runs each table. The
 * tests share no state.
 */
#include <cstring>
#include <functional>

#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

// Inputs of 3 and 5 columns fill the 8 columns of each output row side by side: row 0 takes 0 to 2
// and then 10 to 14, row 1 takes 3 to 5 and then 15 to 19. Both spellings of the last axis, 1 and
// -1, must agree.
TEST(MoveConcat, PlacesEachInputInItsSlab) {
  for (long axis : {1L, -1L}) {
    Tensor fout = output({2, 8});
    ASSERT_TRUE(Concat(fout, {iota({2, 3}), ints({2, 5}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19})}, axis).succeeded);
    EXPECT_EQ(values(fout), (std::vector<int>{0, 1, 2, 10, 11, 12, 13, 14, 3, 4, 5, 15, 16, 17, 18, 19}));
  }
  // An empty input list succeeds and writes nothing, so the initial -1 values survive. Stack
  // refuses the same list.
  Tensor untouched = output({2, 2});
  ASSERT_TRUE(Concat(untouched, {}, 0).succeeded);
  EXPECT_EQ(values(untouched), std::vector<int>(4, -1));
}

// Input j is filled with the constant j, so each output value names the input it came from.
TEST(MoveStack, PutsInputJAtPositionJOfTheNewAxis) {
  Tensor fout = output({2, 3, 4});
  ASSERT_TRUE(Stack(fout, {output({2, 4}, 0), output({2, 4}, 1), output({2, 4}, 2)}, 1).succeeded);
  std::vector<int> expected;
  for (int row = 0; row < 2; ++row)
    for (int j = 0; j < 3; ++j)
      expected.insert(expected.end(), 4, j);
  EXPECT_EQ(values(fout), expected);
  // A negative dim counts from the end, as Concat's does: -2 is that axis.
  Tensor fromEnd = output({2, 3, 4});
  ASSERT_TRUE(Stack(fromEnd, {output({2, 4}, 0), output({2, 4}, 1), output({2, 4}, 2)}, -2).succeeded);
  EXPECT_EQ(values(fromEnd), expected);
  // -1 is the new last axis: [2, 3] three times gives [2, 3, 3].
  Tensor last = output({2, 3, 3});
  // Negative dims count over the output's rank of 3, not the inputs' 2, so -1 means axis 2 and
  // neighbouring output elements come from different inputs: 0, 1, 2, 0, 1, 2.
  ASSERT_TRUE(Stack(last, {output({2, 3}, 0), output({2, 3}, 1), output({2, 3}, 2)}, -1).succeeded);
  std::vector<int> interleaved;
  for (int element = 0; element < 6; ++element)
    for (int j = 0; j < 3; ++j)
      interleaved.push_back(j);
  EXPECT_EQ(values(last), interleaved);
}

TEST(MoveConcatStack, MessagesInCheckOrder) {
  const Tensor a = iota({2, 3});
  const Tensor f32 = makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6));
  // Each row gives a name, the call, the shape of the fout handed to the lambda and the expected
  // message. With the shape {}, the lambda puts its own fout in o. On rank 2 Concat takes axes -2
  // to 1, so 2 and -3 fail; Stack adds an axis and takes -3 to 2, so 3 and -4 fail.
  const std::vector<RefusalCase> cases = {
      {"concat invalid fout", [&](Tensor &o) { o = descriptor({2, 3}, ET::invalid); return Concat(o, {a}, 0); }, {},
       "fin0 element type si32 disagrees with that of fout invalid"},
      {"concat invalid input", [&](Tensor &o) { return Concat(o, {a, descriptor({2, 3}, ET::invalid)}, 0); }, {4, 3},
       "fin1 element type invalid disagrees with that of fout si32"},
      {"concat rank", [&](Tensor &o) { return Concat(o, {a, iota({2, 3, 1})}, 0); }, {4, 3},
       "fin1 rank 3 disagrees with that of fout 2"},
      {"concat type", [&](Tensor &o) { return Concat(o, {a, f32}, 0); }, {4, 3},
       "fin1 element type f32 disagrees with that of fout si32"},
      {"concat size", [&](Tensor &o) { return Concat(o, {a, iota({2, 4})}, 0); }, {4, 3},
       "fin1 axis 1 size 4 disagrees with that of fout 3"},
      {"concat axis", [&](Tensor &o) { return Concat(o, {a}, 2); }, {2, 3}, "axis out of range"},
      {"concat axis below", [&](Tensor &o) { return Concat(o, {a}, -3); }, {2, 3}, "axis out of range"},
      {"concat sum", [&](Tensor &o) { return Concat(o, {a, a}, 0); }, {3, 3}, "fins' sizes on axis 0 sum beyond fout's 3"},
      {"stack empty", [&](Tensor &o) { return Stack(o, {}, 0); }, {1, 2, 3}, "input empty can't stack"},
      {"stack negative dim", [&](Tensor &o) { return Stack(o, {a}, -4); }, {1, 2, 3},
       "dim out of range in stackImpl: -4 for inputs of rank 2"},
      {"stack dim", [&](Tensor &o) { return Stack(o, {a}, 3); }, {1, 2, 3},
       "dim out of range in stackImpl: 3 for inputs of rank 2"},
      {"stack count", [&](Tensor &o) { return Stack(o, {a}, 0); }, {2, 2, 3}, "output and inputs shape miss"},
      {"stack rank", [&](Tensor &o) { return Stack(o, {a}, 0); }, {1, 6}, "output and input rank miss"},
      {"stack shape", [&](Tensor &o) { return Stack(o, {a, iota({3, 2})}, 0); }, {2, 2, 3}, "input shape not be consistent"},
      {"stack type", [&](Tensor &o) { return Stack(o, {a, f32}, 0); }, {2, 2, 3}, "input type not be consistent"},
      {"stack output type", [&](Tensor &o) { return Stack(o, {f32}, 0); }, {1, 2, 3}, "input and output type not be consistent"},
      {"stack small fout", [&](Tensor &o) { return Stack(o, {a}, 0); }, {1, 2, 2}, "end position out of bound when filling tensor"},
  };
  // The last row has the right count and rank, but 1 x 2 x 2 leaves room for 4 elements while the
  // input holds 6. The refusal comes from the bounds of the copy, not from a shape comparison.
  expectRefusals(cases);
}

TEST(MoveConcat, LeavesADynamicDimensionUncompared) {
  // fout's first dimension is dynamic: the inputs' first dimensions are not
  // compared, and an input without data copies nothing.
  Tensor fout = descriptor({-1, 3}, ET::si32);
  // The sizes along the concat axis are known and add up: 2 + 1 = 3.
  EXPECT_TRUE(Concat(fout, {descriptor({-1, 2}, ET::si32), descriptor({-1, 1}, ET::si32)}, 1).succeeded);
}

TEST(MovePad, AllZeroPadsCopyTheInput) {
  const Tensor fin = iota({2, 3});
  // Binding fin and the pads gives both kernels one signature, so a single loop checks them. The
  // constant 5 must not appear in the result.
  const std::vector<std::function<LogicalResult(Tensor &)>> kernels = {
      [&](Tensor &o) { return PadConst(o, fin, {0, 0}, {0, 0}, 5); },
      [&](Tensor &o) { return PadBorder(o, fin, {0, 0}, {0, 0}); },
  };
  for (const auto &kernel : kernels) {
    Tensor fout = output({2, 3});
    ASSERT_TRUE(kernel(fout).succeeded);
    EXPECT_EQ(values(fout), values(fin));
  }
  // A scalar has no axes, so its pad lists are empty, yet it still holds one element to copy.
  Tensor scalar = output({});
  ASSERT_TRUE(PadBorder(scalar, ints({}, {4}), {}, {}).succeeded);
  EXPECT_EQ(values(scalar), std::vector<int>{4});
}

TEST(MovePad, ConstantSurroundsTheInput) {
  // Each output size is begin + input + end: 1 + 1 + 1 = 3 rows and 1 + 2 + 1 = 4 columns. The
  // input lands at row 1, columns 1 and 2, which are flat positions 5 and 6.
  Tensor fout = output({3, 4});
  ASSERT_TRUE(PadConst(fout, iota({1, 2}), {1, 1}, {1, 1}, 9).succeeded);
  EXPECT_EQ(values(fout), (std::vector<int>{9, 9, 9, 9, 9, 0, 1, 9, 9, 9, 9, 9}));
}

TEST(MovePad, ConstantsConvertToTheOutputType) {
  struct Case {
    const char *name;
    ET type;
    std::function<LogicalResult(Tensor &, const Tensor &)> run;
    unsigned long bits;
  };
  // Integers wrap to the output width: 300 - 256 = 44. An f16 keeps 11 significant bits, so
  // between 2048 and 4096 it holds only even numbers, and the tie at 2049 goes to 2048 (0x6800).
  // Its largest finite value is 65504 (0x7BFF); 65520 lies halfway to 65536 and becomes infinity
  // (0x7C00), while 65519 rounds down.
  const std::vector<Case> cases = {
      {"300 into ui8", ET::ui8, [](Tensor &o, const Tensor &i) { return PadConst(o, i, {1}, {0}, 300); }, 44},
      {"-1 into ui16", ET::ui16, [](Tensor &o, const Tensor &i) { return PadConst(o, i, {1}, {0}, -1); }, 65535},
      {"-1 into si64", ET::si64, [](Tensor &o, const Tensor &i) { return PadConst(o, i, {1}, {0}, -1); }, ~0UL},
      {"2049 into f16", ET::f16, [](Tensor &o, const Tensor &i) { return PadConst(o, i, {1}, {0}, 2049); }, 0x6800},
      {"70000 into f16", ET::f16, [](Tensor &o, const Tensor &i) { return PadConst(o, i, {1}, {0}, 70000); }, 0x7C00},
      {"65519 into f16", ET::f16, [](Tensor &o, const Tensor &i) { return PadConstF(o, i, {1}, {0}, 65519.0); }, 0x7BFF},
      {"65520 into f16", ET::f16, [](Tensor &o, const Tensor &i) { return PadConstF(o, i, {1}, {0}, 65520.0); }, 0x7C00},
      // One rounding from double: through single precision this would tie
      // to 2048.
      {"2049.0000001 into f16", ET::f16,
       [](Tensor &o, const Tensor &i) { return PadConstF(o, i, {1}, {0}, 2049.0000001); }, 0x6801},
  };
  for (const Case &c : cases) {
    const long width = getElementByteWidth(c.type);
    Tensor fin = allocateContiguousTensor({1}, c.type);
    std::memset(fin.storage->data, 0, static_cast<std::size_t>(width));
    Tensor fout = allocateContiguousTensor({2}, c.type);
    ASSERT_TRUE(c.run(fout, fin).succeeded) << c.name;
    // The front pad of 1 puts the constant in element 0, so the first width bytes are the ones to
    // read. The remaining bytes of bits must be zero, and the comparison relies on little-endian
    // order.
    unsigned long bits = 0;
    std::memcpy(&bits, fout.storage->data, static_cast<std::size_t>(width));
    EXPECT_EQ(bits, c.bits) << c.name;
  }
  Tensor single = allocateContiguousTensor({2}, ET::f32);
  ASSERT_TRUE(PadConstF(single, makeTensor<float>({1}, ET::f32, {0}), {1}, {0}, 0.1).succeeded);
  EXPECT_EQ(readElements<float>(single)[0], 0.1f);
}

TEST(MovePad, ConstantGoesThroughAStridedOutputsView) {
  // fout takes every other element of a row of 6.
  Tensor base = output({6});
  // Strides count bytes: 8 is two si32 elements, so the view covers base elements 0, 2 and 4.
  // Checking base instead of fout shows that the gaps keep their -1.
  Tensor fout(std::vector<long>{3}, std::vector<long>{8}, ET::si32, 0, base.storage);
  ASSERT_TRUE(PadConst(fout, ints({1}, {5}), {1}, {1}, 7).succeeded);
  EXPECT_EQ(values(base), (std::vector<int>{7, -1, 5, -1, 7, -1}));
}

TEST(MovePad, BorderRepeatsTheNearestElement) {
  // An output coordinate less its begin pad is clamped to the input's range. With begin 1 and
  // extent 2, columns 0 to 3 become -1, 0, 1, 2 and read input columns 0, 0, 1, 1.
  Tensor fout = output({4, 4});
  ASSERT_TRUE(PadBorder(fout, ints({2, 2}, {1, 2, 3, 4}), {1, 1}, {1, 1}).succeeded);
  EXPECT_EQ(values(fout), (std::vector<int>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  // Uneven pads: every output coordinate takes the clamped input one.
  Tensor uneven = output({4, 6});
  // There are 2 + 1 + 1 = 4 rows and 0 + 3 + 3 = 6 columns. The single input row serves all four,
  // and columns 3 to 5 repeat its last element, 2.
  ASSERT_TRUE(PadBorder(uneven, iota({1, 3}), {2, 0}, {1, 3}).succeeded);
  EXPECT_EQ(values(uneven), (std::vector<int>{0, 1, 2, 2, 2, 2, 0, 1, 2, 2, 2, 2, 0, 1, 2, 2, 2, 2, 0, 1, 2, 2, 2, 2}));
}

TEST(MovePad, MessagesInCheckOrder) {
  const Tensor fin = iota({2, 2});
  const Tensor si8 = makeTensor<signed char>({2, 2}, ET::si8, std::vector<signed char>(4));
  // The negative pads are cancelled by the opposite pad, as in -1 + 2 + 1 = 2, so fout's shape
  // still agrees and only the sign is wrong. The constant kernels divide the types: PadConst
  // refuses f32 and PadConstF refuses si32.
  const std::vector<RefusalCase> cases = {
      {"type", [&](Tensor &o) { return PadBorder(o, si8, {0, 0}, {0, 0}); }, {2, 2}, "element type disagrees"},
      {"rank", [&](Tensor &o) { return PadBorder(o, fin, {0, 0}, {0, 0}); }, {2, 2, 1}, "rank disagrees"},
      {"list lengths", [&](Tensor &o) { return PadBorder(o, fin, {0, 0}, {0}); }, {2, 2},
       "sizes of begin or end attribute mismatch"},
      {"list rank", [&](Tensor &o) { return PadConst(o, fin, {0}, {0}, 1); }, {2, 2},
       "begin and size do not match the rank of fin"},
      {"negative begin", [&](Tensor &o) { return PadConst(o, fin, {0, -1}, {0, 1}, 1); }, {2, 2},
       " begin value must be a nonnegative integer"},
      {"negative end", [&](Tensor &o) { return PadConstF(o, fin, {1, 0}, {-1, 0}, 1.0); }, {2, 2},
       " end value must be a nonnegative integer"},
      {"shape", [&](Tensor &o) { return PadBorder(o, fin, {1, 0}, {0, 0}); }, {3, 1}, "shape msmatch"},
      {"const type", [&](Tensor &o) {
         o = makeTensor<float>({2, 2}, ET::f32, std::vector<float>(4));
         return PadConst(o, makeTensor<float>({2, 2}, ET::f32, std::vector<float>(4)), {0, 0}, {0, 0}, 1);
       }, {}, "unknown element type: f32"},
      {"const f type", [&](Tensor &o) { return PadConstF(o, fin, {0, 0}, {0, 0}, 1.0); }, {2, 2},
       "unknown element type: si32"},
      {"empty axis border", [&](Tensor &o) { return PadBorder(o, allocateContiguousTensor({2, 0}, ET::si32), {0, 1}, {0, 0}); },
       {2, 1}, "an empty axis has no border to repeat: axis 1 of extent 0, padded by 1 and 0"},
      // Nor has a negative one, whose border would lie before fin's first element.
      {"negative axis border",
       [&](Tensor &o) { return PadBorder(o, withExtent(allocateContiguousTensor({0}, ET::si32), 0, -1), {1}, {1}); },
       {1}, "an empty axis has no border to repeat: axis 0 of extent -1, padded by 1 and 1"},
  };
  // In the two border rows the padded sizes match fout, 0 + 1 + 0 = 1 and -1 + 1 + 1 = 1, so
  // comparing shapes would not be enough to refuse them.
  expectRefusals(cases);
}

} // namespace
} // namespace kxtl::native::test
