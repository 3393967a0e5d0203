// Einsum: the equation rules of the config, contractions over f32, the
// arithmetic of the integer and half outputs and the refusals.
#include <cmath>

#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

// Drives Einsum and EinsumConfig through tables of equations with operand shapes, values and
// expected results. The config judges the equation and the operands and leaves fout as it came;
// the kernel repeats those checks, then sums products into an fout that the caller has already
// shaped. Contractions are checked on f32 first, then the rounding and wrapping of the other
// output types, the pairs of input and output types, strided and empty outputs, and last the
// refusals. Refused cases are matched by message, so the order of the checks counts as behaviour
// here.
struct Contraction {
  const char *equation;
  std::vector<std::vector<long>> shapes;
  std::vector<std::vector<float>> values;
  std::vector<long> outShape;
  std::vector<float> expected;
};

TEST(Einsum, ContractionsOverF32) {
  const std::vector<float> m23 = {1, 2, 3, 4, 5, 6};
  const std::vector<float> m33 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Without an arrow the output labels are implied: labels used once, in alphabetical order, so
  // "ba" transposes and "ii" is the trace. A size-1 axis broadcasts, as in "ij,ij->ij", where 2
  // and 3 scale the rows of m23. "i->ii" repeats the vector along the last axis and does not build
  // a diagonal. An ellipsis missing from the output is summed: 1 + 3 and 2 + 4. In "a.b" the dot
  // takes the middle axis and leads the implied output, giving [2, 1, 1].
  const std::vector<Contraction> cases = {
      {"ij,jk->ik", {{2, 3}, {3, 2}}, {m23, {1, 0, 0, 1, 1, 1}}, {2, 2}, {4, 5, 10, 11}},
      {"ij , jk -> ik", {{2, 3}, {3, 2}}, {m23, {1, 0, 0, 1, 1, 1}}, {2, 2}, {4, 5, 10, 11}},
      {"ij", {{2, 3}}, {m23}, {2, 3}, m23},
      {"ba", {{2, 3}}, {m23}, {3, 2}, {1, 4, 2, 5, 3, 6}},
      {"ij->", {{2, 3}}, {m23}, {1}, {21}},
      {"ii->", {{3, 3}}, {m33}, {}, {15}},
      {"ii", {{3, 3}}, {m33}, {1}, {15}},
      {"ii->i", {{3, 3}}, {m33}, {3}, {1, 5, 9}},
      {"i,i->", {{3}, {3}}, {{1, 2, 3}, {4, 5, 6}}, {1}, {32}},
      {"i,j->ij", {{2}, {3}}, {{1, 2}, {1, 10, 100}}, {2, 3}, {1, 10, 100, 2, 20, 200}},
      {"ij,ij->ij", {{2, 1}, {2, 3}}, {{2, 3}, m23}, {2, 3}, {2, 4, 6, 12, 15, 18}},
      {"i->ii", {{2}}, {{7, 8}}, {2, 2}, {7, 8, 7, 8}},
      {"...ij->ij", {{2, 1, 2}}, {{1, 2, 3, 4}}, {1, 2}, {4, 6}},
      {"...ij,jk->...ik", {{2, 1, 2}, {2, 1}}, {{1, 2, 3, 4}, {1, 1}}, {2, 1}, {3, 7}},
      {"a.b", {{1, 2, 1}}, {{5, 6}}, {2, 1, 1}, {5, 6}},
      {"ij->...ij", {{1, 2}}, {{5, 6}}, {1, 2}, {5, 6}},
  };
  for (const Contraction &c : cases) {
    std::vector<Tensor> fins;
    for (std::size_t i = 0; i < c.shapes.size(); ++i)
      fins.push_back(tensorOf<float>(c.shapes[i], ET::f32, c.values[i]));
    // A full sum is accepted into shape [1] as well as into rank 0, since both hold one element.
    Tensor fout = filled(c.outShape, ET::f32);
    const LogicalResult result = Einsum(fout, fins, c.equation);
    ASSERT_TRUE(result.succeeded) << c.equation << ": " << result.message;
    EXPECT_EQ(readElements<float>(fout), c.expected) << c.equation;
  }
}

TEST(Einsum, SummedLabelsRunInLabelOrder) {
  // 'ba->' adds column by column: a outer, b inner. With values whose sum
  // depends on the order, row-major order would give another f32 result.
  const std::vector<float> values = {1e8f, 1, -1e8f, 1};
  const Tensor fin = tensorOf<float>({2, 2}, ET::f32, values);
  Tensor fout = filled({1}, ET::f32);
  ASSERT_TRUE(Einsum(fout, {fin}, "ba->").succeeded);
  // Column by column the large values cancel first: 1e8 - 1e8 = 0, then 1 + 1 = 2.
  const float columnWise = ((0.0f + 1e8f) + -1e8f) + 1.0f + 1.0f;
  EXPECT_EQ(readElements<float>(fout)[0], columnWise);
  ASSERT_TRUE(Einsum(fout, {fin}, "ab->").succeeded);
  // Row by row the first 1 is lost, because f32 values near 1e8 lie 8 apart: 1e8 + 1 stays 1e8,
  // minus 1e8 is 0, plus 1 is 1.
  const float rowWise = (((0.0f + 1e8f) + 1.0f) + -1e8f) + 1.0f;
  EXPECT_EQ(readElements<float>(fout)[0], rowWise);
  // Guards the test itself: if both orders gave the same sum, the two checks above would prove
  // nothing about order.
  EXPECT_NE(columnWise, rowWise);
}

TEST(Einsum, ArithmeticOfTheOutputTypes) {
  Tensor si8 = filled({1}, ET::si8);
  ASSERT_TRUE(Einsum(si8, {tensorOf<signed char>({2}, ET::si8, std::vector<int>{100, 100})}, "i->").succeeded);
  // The sum wraps and does not saturate: 100 + 100 = 200, and 200 - 256 = -56.
  EXPECT_EQ(readElements<signed char>(si8)[0], -56);
  Tensor si32 = filled({1}, ET::si32);
  ASSERT_TRUE(Einsum(si32, {tensorOf<float>({2}, ET::f32, std::vector<float>{2.7f, -2.7f})}, "i->").succeeded);
  // Truncation toward zero makes the terms 2 and -2, which cancel. Rounding down would give 2 + -3
  // = -1.
  EXPECT_EQ(readElements<int>(si32)[0], 0);
  // f16 into si8 saturates at 16 bits first: 40000 -> 32767 -> low byte -1.
  Tensor narrow = filled({1}, ET::si8);
  ASSERT_TRUE(Einsum(narrow, {tensorOf<half>({1}, ET::f16, std::vector<float>{40000})}, "i->").succeeded);
  EXPECT_EQ(readElements<signed char>(narrow)[0], -1);
  // f16 output: each product rounded to half before the half addition.
  // 2049 is not a half: the product 2049 rounds to 2048, then + 1 -> 2049 -> 2048.
  Tensor f16 = filled({1}, ET::f16);
  // 2049 / 3 is 683, which half holds exactly, so the product is exactly 2049 before it is
  // rounded.
  const Tensor a = tensorOf<half>({2}, ET::f16, std::vector<float>{2049.0f / 3.0f, 1});
  const Tensor b = tensorOf<half>({2}, ET::f16, std::vector<float>{3, 1});
  ASSERT_TRUE(Einsum(f16, {a, b}, "i,i->").succeeded);
  const float product = static_cast<float>(half(static_cast<float>(readElements<half>(a)[0]) * 3.0f));
  // The expected value is 2048. Summing in f32 and rounding once at the end would give 2049 + 1 =
  // 2050, which half can hold, so the two ways are told apart.
  EXPECT_EQ(static_cast<float>(readElements<half>(f16)[0]), static_cast<float>(half(product + 1.0f)));
}

// The five input types into every output type on exact values.
template <ElementType Out, ElementType In>
void expectPair() {
  const Tensor lhs = tensorOf<ElementOf<In>>({2, 2}, In, std::vector<int>{1, -2, 3, 4});
  const Tensor rhs = tensorOf<ElementOf<In>>({2, 2}, In, std::vector<int>{2, 1, 1, -1});
  Tensor fout = filled({2, 2}, Out);
  // A fatal failure inside this helper leaves only the helper, so the remaining type pairs still
  // run.
  ASSERT_TRUE(Einsum(fout, {lhs, rhs}, "ij,jk->ik").succeeded);
  // 1*2 - 2*1 = 0, 1*1 + 2*1 = 3, 3*2 + 4*1 = 10 and 3*1 - 4*1 = -1. These fit si8 and are exact
  // in half, so one table serves each type pair without wrapping or rounding.
  const std::vector<int> expected = {0, 3, 10, -1};
  const std::vector<ElementOf<Out>> actual = readElements<ElementOf<Out>>(fout);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(sameValue(static_cast<ElementOf<Out>>(expected[i]), actual[i]))
        << getElementTypeName(Out) << " <- " << getElementTypeName(In);
}

template <ElementType Out>
void expectOutput() {
  expectPair<Out, ET::si8>();
  expectPair<Out, ET::si16>();
  expectPair<Out, ET::si32>();
  expectPair<Out, ET::f16>();
  expectPair<Out, ET::f32>();
}

TEST(Einsum, EveryPairOfTypes) {
  expectOutput<ET::si8>();
  expectOutput<ET::si16>();
  expectOutput<ET::si32>();
  expectOutput<ET::f16>();
  expectOutput<ET::f32>();
}

TEST(Einsum, StridedOutputIsFilledThroughACopy) {
  Tensor buffer = filled({6}, ET::f32);
  // Three floats at a stride of 8 bytes take bytes 0-3, 8-11 and 16-19 of the buffer, leaving a
  // float-sized gap after each.
  Tensor column = makeView(buffer, {3}, {8}, 0);
  ASSERT_TRUE(Einsum(column, {tensorOf<float>({3}, ET::f32, std::vector<float>{1, 2, 3})}, "i->i").succeeded);
  EXPECT_EQ(readElements<float>(column), (std::vector<float>{1, 2, 3}));
  const std::vector<unsigned char> bytes = storageBytes(buffer);
  // Bytes 4 to 7 are the first gap. They must keep the prefill, which a contiguous write of three
  // floats into the buffer would overwrite.
  for (std::size_t i = 4; i < 8; ++i)
    EXPECT_EQ(bytes[i], 0x5A);
}

TEST(Einsum, EmptyOutputAndEmptySums) {
  Tensor empty = filled({0}, ET::f32);
  EXPECT_TRUE(Einsum(empty, {filled({0}, ET::f32)}, "i->i").succeeded);
  // A summed label of size 0 adds no term.
  Tensor sum = filled({2}, ET::f32);
  // The output has two elements though the input has none, so both must be set to 0 over the
  // prefill.
  EXPECT_TRUE(Einsum(sum, {filled({2, 0}, ET::f32)}, "ij->i").succeeded);
  EXPECT_EQ(readElements<float>(sum), (std::vector<float>{0, 0}));
}

struct ConfigCase {
  const char *equation;
  std::vector<std::vector<long>> shapes;
  std::string message; // empty: success
};

TEST(Einsum, ConfigChecksGrammarAndRanks) {
  // The checks run from grammar to operand count to ranks to extents, and the first to fail names
  // the message. "jk" has two labels for a rank-3 operand, and "...ij" needs at least two axes but
  // may let the ellipsis stand for none, so [2] fails and [2, 3] passes. With [2, 3] and [5, 4]
  // the ranks fit, but j would be both 3 and 5.
  const std::vector<ConfigCase> cases = {
      {"IJ->I", {{2, 2}}, "Invalid equation"},
      {"i j1", {{2, 2}}, "Invalid equation"},
      {"ij,,jk", {{2, 2}, {2, 2}}, "Invalid equation"},
      {"ij->i->j", {{2, 2}}, "Invalid equation"},
      {"ij,jk->ik", {{2, 3}}, "Invalid equation"},
      {"ij", {}, "Invalid equation"},
      {"ij,jk->ik", {{2, 3}, {3, 4, 5}}, "Failed to parse ellipsis labels"},
      {"...ij", {{2}}, "Failed to parse ellipsis labels"},
      {"...ij", {{2, 3}}, ""},
      {"ab->", {{2, 3}}, ""},
      {"....", {{2, 3}}, ""},
      // The kernel's checks of the operands too: each label of one extent.
      {"..", {{2, 3}}, "Failed to build label dimension map"},
      {"ij,jk->ik", {{2, 3}, {5, 4}}, "Failed to build label dimension map"},
      {"ij,jk->ik", {{2, 3}, {3, 4}}, ""},
      {"ij-", {{2, 2}}, "Invalid equation"},
      {"ij->", {{2, 2}}, ""},
      {"ij>k", {{2, 2}}, "Invalid equation"},
      {"->i", {}, "Invalid equation"},
      {",ij", {{2, 2}}, "Invalid equation"},
      {"ij,", {{2, 2}}, "Invalid equation"},
      {"ij->i,j", {{2, 2}}, "Invalid equation"},
  };
  for (const ConfigCase &c : cases) {
    std::vector<Tensor> fins;
    for (const std::vector<long> &shape : c.shapes)
      fins.push_back(descriptor(shape, ET::f32));
    // A fout whose type the host has not set yet: the config leaves it as
    // it is and judges the operands alone.
    Tensor fout = descriptor({7}, ET::invalid);
    const LogicalResult result = EinsumConfig(fout, fins, c.equation);
    EXPECT_EQ(result.succeeded, c.message.empty()) << c.equation;
    EXPECT_EQ(result.message, c.message) << c.equation;
    // The shape [7] fits none of the equations, so a config that wrote its result would be
    // noticed.
    EXPECT_EQ(fout.rank, 1);
    EXPECT_EQ(fout.shape[0], 7);
    EXPECT_EQ(fout.type, ET::invalid);
  }
  // Every operand is read as the first one's type.
  Tensor fout;
  EXPECT_EQ(EinsumConfig(fout, {descriptor({2, 3}, ET::f32), descriptor({3, 4}, ET::f16)}, "ij,jk->ik").message,
            "Einsum inputs must all have the element type of the first input");
}

// The host makes fout whole: the config judges it as the kernel does, and
// still writes nothing of it.
TEST(Einsum, ConfigJudgesTheOutputTheHostMade) {
  struct Case {
    const char *label;
    ElementType operands;
    std::vector<long> outShape;
    ElementType outType;
    std::string message;
  };
  // Operands [2, 3] and [3, 4] give [2, 4], which is 8 elements, while an fout of [2, 3] holds 6.
  // With cf8 operands the type is refused whether or not fout has one yet.
  const std::vector<Case> cases = {
      {"f32", ET::f32, {2, 4}, ET::f32, ""},
      {"cf8 operands into cf8", ET::cf8, {2, 4}, ET::cf8, "unknown element type: cf8"},
      {"cf8 operands, fout unset", ET::cf8, {2, 4}, ET::invalid, "unknown element type: cf8"},
      {"an fout of another count", ET::f32, {2, 3}, ET::f32, "Einsum output must hold 8 elements, fout holds 6"},
      {"an fout type without a contraction", ET::f32, {2, 4}, ET::ui16, "unknown element type: ui16"},
  };
  for (const Case &c : cases) {
    const std::vector<Tensor> fins = {descriptor({2, 3}, c.operands), descriptor({3, 4}, c.operands)};
    Tensor fout = descriptor(c.outShape, c.outType);
    EXPECT_EQ(EinsumConfig(fout, fins, "ij,jk->ik").message, c.message) << c.label;
    EXPECT_EQ(fout.getShape().vec(), c.outShape) << c.label;
    EXPECT_EQ(fout.type, c.outType) << c.label;
    // The kernel half below needs an fout with storage and a real element type, so the unset one
    // ends here.
    if (c.outType == ET::invalid)
      continue;
    // The kernel over the same descriptors refuses them alike.
    Tensor out = filled(c.outShape, c.outType);
    const std::vector<Tensor> operands = {filled({2, 3}, c.operands), filled({3, 4}, c.operands)};
    EXPECT_EQ(Einsum(out, operands, "ij,jk->ik").message, c.message) << c.label;
  }
}

// The equation is read without recursion and its length is bounded: a
// hundred thousand labels are refused with a message through both entries,
// the stack untouched.
TEST(Einsum, OverlongEquationIsRefused) {
  const std::string labels(100000, 'a');
  Tensor fout = filled({1}, ET::f32);
  const std::vector<Tensor> fins = {filled({1}, ET::f32)};
  const LogicalResult config = EinsumConfig(fout, fins, labels);
  EXPECT_EQ(config.message, "Einsum equation is longer than 4096 characters");
  // Just the failure is asked of the kernel: for a bad equation such as 'IJ' it answers "Einsum
  // config failed" and not the config's own text.
  EXPECT_TRUE(Einsum(fout, fins, labels).failed());
  // Within the bound a long equation is parsed to its verdict.
  EXPECT_EQ(EinsumConfig(fout, fins, std::string(4000, 'a')).message, "Failed to parse ellipsis labels");
  // The bad character is the last of 4001, so this verdict shows that the equation is read to its
  // end. Grammar also comes before ranks, as the same labels without it fail for having 4000
  // labels on one axis.
  EXPECT_EQ(EinsumConfig(fout, fins, std::string(4000, 'a').append("A")).message, "Invalid equation");
}

struct Refusal {
  const char *what;
  const char *equation;
  std::vector<Tensor> fins;
  // Each case brings its own fout, because in some of them the output's shape, type or lack of
  // storage is what gets refused.
  Tensor fout;
  std::string message;
};

TEST(Einsum, RefusalsWriteNothing) {
  const Tensor m23 = filled({2, 3}, ET::f32, 0);
  // Beyond the config's rules, the output has its own. A label such as 'z' has no extent to take
  // from an input, and with two ellipsis inputs an output ellipsis could mean either. In "ii->i"
  // over [2, 3], i would be both 2 and 3. The element count must match exactly, so an fout of 4 or
  // 8 elements is refused where 6 are due.
  const std::vector<Refusal> cases = {
      {"config", "IJ", {m23}, filled({2, 3}, ET::f32), "Einsum config failed"},
      {"sizes", "ij,jk->ik", {m23, filled({5, 4}, ET::f32, 0)}, filled({2, 4}, ET::f32), "Failed to build label dimension map"},
      {"trace of a non-square", "ii->i", {m23}, filled({2}, ET::f32), "Failed to build label dimension map"},
      {"mixed input types", "ij,jk->ik", {m23, filled({3, 4}, ET::si8, 0)}, filled({2, 4}, ET::f32),
       "Einsum inputs must all have the element type of the first input"},
      {"unknown output label", "ij->iz", {m23}, filled({2, 3}, ET::f32), "Einsum output label 'z' is in no input"},
      {"output ellipsis of two inputs", "...i,...i->...", {filled({2, 3}, ET::f32, 0), filled({2, 3}, ET::f32, 0)},
       filled({2}, ET::f32), "Einsum output ellipsis is ambiguous with several ellipsis inputs"},
      {"smaller fout", "ij->ij", {m23}, filled({2, 2}, ET::f32), "Einsum output must hold 6 elements, fout holds 4"},
      {"larger fout", "ij->ij", {m23}, filled({2, 4}, ET::f32), "Einsum output must hold 6 elements, fout holds 8"},
      {"f64 output", "ij->ij", {m23}, filled({2, 3}, ET::f64), "unknown element type: f64"},
      {"ui8 inputs", "ij->ij", {filled({2, 3}, ET::ui8, 0)}, filled({2, 3}, ET::f32), "unknown element type: ui8"},
      {"no storage", "ij->ij", {m23}, descriptor({2, 3}, ET::f32), "Einsum output has no storage"},
  };
  for (const Refusal &c : cases)
    expectRefused(c.what, c.fout, [&](Tensor &fout) { return Einsum(fout, c.fins, c.equation); }, c.message);
}

} // namespace
} // namespace kxtl::native::test
