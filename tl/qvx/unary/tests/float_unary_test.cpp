// The float unary bodies: their checks in order, the working views, and
// the loops of Abs, ReLU and LeakyReLU; the entries against the reference.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "kxtl/native/unary.h"
#include "kxtl/qvx/unary.h"
#include "lanes.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace float_unary_cases {

using Body = LogicalResult (*)(Tensor &, const Tensor &);

struct NamedBody {
  const char *name;
  Body body;
  const char *floatMessage; // with the placeholder filled by the test
};

LogicalResult leakyHalf(Tensor &out, const Tensor &in) { return LeakyReLUImpl(out, in, 0.5); }

const NamedBody checkedBodies[] = {
    {"Abs", AbsImpl, "Abs only support float now, but given: "},
    {"Exp", ExpImpl, "Exp only support float now, but given: "},
    {"ReLU", ReLUImpl, "Relu only support float now, but given: "},
    {"Sigmoid", SigmoidImpl, "Sigmoid only support float now, but given: "},
    {"Tanh", TanhImpl, "Tanh only support float now, but given: "},
};

struct CheckCase {
  const char *label;
  Tensor out;
  Tensor in;
  std::string message; // "<float>" stands for the body's float message
};

std::vector<CheckCase> checkCases() {
  const ElementType f32t = ElementType::f32;
  return {
      {"shapes differ", zeros({2, 3}, f32t), zeros({3, 2}, f32t), "shape mismatch"},
      {"shape before type", zeros({2, 3}, ElementType::si8), zeros({3, 2}, ElementType::f16), "shape mismatch"},
      {"both untyped", Tensor(), Tensor(), "<float>invalid"},
      {"untyped output, si8 input", withoutStorage({3}, ElementType::invalid), zeros({3}, ElementType::si8),
       "<float>si8"},
      {"untyped input", zeros({3}, f32t), withoutStorage({3}, ElementType::invalid), "<float>invalid"},
      {"types differ", zeros({3}, f32t), zeros({3}, ElementType::si8), "type mismatch"},
      {"f64 both", zeros({3}, ElementType::f64), zeros({3}, ElementType::f64), "<float>f64"},
      {"f16 both", zeros({3}, ElementType::f16), zeros({3}, ElementType::f16), "<float>f16"},
      {"untyped output beside f32", withoutStorage({3}, ElementType::invalid), zeros({3}, f32t),
       "output element type is invalid"},
      {"rank-0 output beside three", zeros({}, f32t), zeros({3}, f32t), "output holds 1 elements, input 3"},
      {"rank-0 input beside three", zeros({3}, f32t), zeros({}, f32t), "output holds 3 elements, input 1"},
      {"output without storage", withoutStorage({3}, f32t), zeros({3}, f32t), "output has no storage"},
      {"input without storage", zeros({3}, f32t), withoutStorage({3}, f32t), "input has no storage"},
      {"2^31 elements", hugeView({1L << 31}, f32t), hugeView({1L << 31}, f32t), "input has too many elements"},
  };
}

TEST(QvxFloatUnary, RefusalsInCheckOrderLeaveTheOutputUntouched) {
  for (const NamedBody &body : checkedBodies)
    for (CheckCase &c : checkCases()) {
      SCOPED_TRACE(std::string(body.name) + ": " + c.label);
      const std::string expected =
          c.message.starts_with("<float>") ? body.floatMessage + c.message.substr(7) : c.message;
      const std::vector<unsigned char> before = storageBytes(c.out);
      const LogicalResult result = body.body(c.out, c.in);
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, expected);
      EXPECT_EQ(storageBytes(c.out), before);
    }
}

TEST(QvxFloatUnary, LeakyReLUChecksTheInputTypeFirstThenTheOutput) {
  const std::string floatMessage = "LeakyReLU only support float now, but given: ";
  struct Case {
    const char *label;
    Tensor out;
    Tensor in;
    std::string message;
  };
  std::vector<Case> cases = {
      {"f16 input, mismatched output", zeros({2, 3}, ElementType::si8), zeros({3, 2}, ElementType::f16),
       floatMessage + "f16"},
      {"untyped input", zeros({3}, ElementType::f32), Tensor(), floatMessage + "invalid"},
      {"shapes differ", zeros({2, 3}, ElementType::f32), zeros({3, 2}, ElementType::f32), "shape mismatch"},
      {"si8 output", zeros({3}, ElementType::si8), zeros({3}, ElementType::f32), "type mismatch"},
      {"untyped output", withoutStorage({3}, ElementType::invalid), zeros({3}, ElementType::f32),
       "output element type is invalid"},
      {"rank-0 output", zeros({}, ElementType::f32), zeros({4}, ElementType::f32), "output holds 1 elements, input 4"},
      {"output without storage", withoutStorage({3}, ElementType::f32), zeros({3}, ElementType::f32),
       "output has no storage"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    const LogicalResult result = leakyHalf(c.out, c.in);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
  }
}

struct LoopCase {
  const char *label;
  Body body;
  std::vector<float> in;
  std::vector<float> expected;
};

TEST(QvxFloatUnary, LoopsGiveTheirValuesInVectorsAndAlone) {
  const float negativeNan = fromBits(0xFFC01234u);
  std::vector<float> abs13 = {-1, 2, -3, 4, -5, 6, -7, 8, -9, 10, -0.0f, negativeNan, -0.0f};
  std::vector<float> abs13Expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.0f, fromBits(0x7FC01234u), 0.0f};
  const LoopCase cases[] = {
      {"Abs over 13, the 13th alone", AbsImpl, abs13, abs13Expected},
      {"ReLU, the fifth alone", ReLUImpl, {-1.5f, 0.0f, 2.0f, -0.0f, 3.0f}, {0.0f, 0.0f, 2.0f, 0.0f, 3.0f}},
      {"ReLU keeps NaN in a vector", ReLUImpl, {nan, -inf, inf, -2.0f}, {nan, 0.0f, inf, 0.0f}},
      {"LeakyReLU 0.5", leakyHalf, {-10.0f, 5.0f, -0.0f, nan, 0.0f}, {-5.0f, 5.0f, -0.0f, nan, 0.0f}},
  };
  for (const LoopCase &c : cases) {
    SCOPED_TRACE(c.label);
    const long n = static_cast<long>(c.in.size());
    Tensor out = zeros({n}, ElementType::f32);
    const LogicalResult result = c.body(out, f32({n}, c.in));
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.message, "");
    const std::vector<float> got = readElements<float>(out);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(bitsOf(got[i]), bitsOf(c.expected[i])) << i; // signs of zeros and NaN payloads too
  }
}

// The block loop's two forms: over arrays apart and over its input in
// place, every element of the whole blocks mapped and the rest left to the
// caller; a block that starts inside another's bytes is read whole first.
TEST(QvxFloatUnary, BlocksApartAndInPlaceGiveTheLaneValues) {
  const auto twice = [](float x) { return 2 * x + 1; };
  std::vector<float> values(19);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i);
  std::vector<float> apart(values.size(), -1.0f);
  EXPECT_EQ(mapBlocks<4>(values.data(), apart.data(), values.size(), twice), 16u);
  std::vector<float> inPlace = values;
  EXPECT_EQ(mapBlocks<4>(inPlace.data(), inPlace.data(), inPlace.size(), twice), 16u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(apart[i], i < 16 ? twice(values[i]) : -1.0f) << i;
    EXPECT_EQ(inPlace[i], i < 16 ? twice(values[i]) : values[i]) << i;
  }
  // The output one element on: each block reads its four inputs before it
  // writes, so block k reads what block k - 1 wrote only at its first
  // element.
  std::vector<float> shifted = values;
  EXPECT_EQ(mapBlocks<4>(shifted.data(), shifted.data() + 1, std::size_t{8}, twice), 8u);
  EXPECT_EQ(shifted[1], twice(0));
  EXPECT_EQ(shifted[2], twice(1));
  EXPECT_EQ(shifted[4], twice(3));
  EXPECT_EQ(shifted[5], twice(twice(3)));
  EXPECT_EQ(shifted[6], twice(5));
  EXPECT_EQ(shifted[9], 9.0f);
}

// The block loop against its definition, block after block (each block's
// lanes read whole, then written), for lengths on both sides of a vector,
// of a block and of four vectors (the unrolled step), with the output
// apart, over its input's very view and shifted against it either way.
template <int Step> void expectBlocksAsDefined() {
  const float scale = 2.0f; // a captured value, as ClampF's bounds are
  const auto lane = [scale](float v) { return scale * v + 1.0f; };
  constexpr long start = 64; // room for the outputs shifted before the input
  const long shifts[] = {0, 1, -1, 3, Step, -Step, 1000};
  for (long n = 0; n <= 4 * 16 + 2; ++n)
    for (long shift : shifts) {
      SCOPED_TRACE("step " + std::to_string(Step) + ", n " + std::to_string(n) + ", shift " + std::to_string(shift));
      std::vector<float> buffer(2 * start + 1000 + 80);
      for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<float>(i % 97) - 40.0f;
      std::vector<float> expected = buffer;
      const long whole = n / Step * Step;
      for (long i = 0; i < whole; i += Step) {
        float block[Step];
        for (int k = 0; k < Step; ++k)
          block[k] = lane(expected[start + i + k]);
        for (int k = 0; k < Step; ++k)
          expected[start + shift + i + k] = block[k];
      }
      EXPECT_EQ(mapBlocks<Step>(buffer.data() + start, buffer.data() + start + shift, n, lane), whole);
      for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(bitsOf(buffer[i]), bitsOf(expected[i])) << "element " << i;
    }
}

TEST(QvxFloatUnary, BlocksAroundTheVectorAndUnrolledWidths) {
  expectBlocksAsDefined<4>();
  expectBlocksAsDefined<12>();
}

// Every fast float body over its input's very view gives the bits of its
// call into a separate output, at lengths around the vector, the block and
// the unrolled step, NaN, infinities and zeros of both signs included.
TEST(QvxFloatUnary, InPlaceGivesTheSeparateResultAtEveryLength) {
  using Body = LogicalResult (*)(Tensor &, const Tensor &);
  const std::pair<const char *, Body> bodies[] = {
      {"Abs", AbsImpl},
      {"ReLU", ReLUImpl},
      {"LeakyReLU", leakyHalf},
      {"ClampF", [](Tensor &out, const Tensor &in) { return ClampFImpl(out, in, -1.5, 2.5); }},
      {"Sigmoid", SigmoidImpl},
      {"Exp", ExpImpl},
      {"Tanh", TanhImpl},
  };
  const float specials[] = {nan, -inf, inf, -0.0f, 0.0f, fromBits(0xFFC01234u)};
  std::mt19937 random(5021);
  std::uniform_real_distribution<float> values(-6.0f, 6.0f);
  for (const auto &[name, body] : bodies)
    for (long n : {1L, 3L, 4L, 5L, 7L, 8L, 9L, 11L, 12L, 13L, 15L, 16L, 17L, 31L, 47L, 48L, 49L, 63L, 64L, 65L, 100L}) {
      SCOPED_TRACE(std::string(name) + " over " + std::to_string(n));
      std::vector<float> data(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = i % 5 == 4 ? specials[i / 5 % std::size(specials)] : values(random);
      const Tensor in = f32({n}, data);
      Tensor separate = zeros({n}, ElementType::f32);
      ASSERT_TRUE(body(separate, in).succeeded);
      Tensor inPlace = f32({n}, data);
      ASSERT_TRUE(body(inPlace, inPlace).succeeded);
      const std::vector<float> expected = readElements<float>(separate);
      const std::vector<float> got = readElements<float>(inPlace);
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(bitsOf(got[i]), bitsOf(expected[i])) << i;
    }
}

TEST(QvxFloatUnary, LeakyReLURoundsTheSlopeToSinglePrecisionFirst) {
  Tensor out = zeros({2}, ElementType::f32);
  ASSERT_TRUE(LeakyReLUImpl(out, f32({2}, {-10.0f, 5.0f}), 0.1).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{-10.0f * 0.1f, 5.0f}));
  EXPECT_EQ(readElements<float>(out)[0], -1.0f);
}

TEST(QvxFloatUnary, EmptyInputSucceedsWithoutWriting) {
  Tensor out = zeros({0, 4}, ElementType::f32);
  Tensor sentinelOut = f32({}, {7.0f});
  for (Body body : {AbsImpl, ReLUImpl, ExpImpl, SigmoidImpl, TanhImpl, leakyHalf}) {
    EXPECT_TRUE(body(out, zeros({0, 4}, ElementType::f32)).succeeded);
    // An empty input beside an output that holds elements is no success.
    EXPECT_FALSE(body(sentinelOut, zeros({0}, ElementType::f32)).succeeded);
    EXPECT_EQ(readElements<float>(sentinelOut), std::vector<float>{7.0f});
  }
}

TEST(QvxFloatUnary, RankZeroComputesOneElement) {
  Tensor out = zeros({}, ElementType::f32);
  ASSERT_TRUE(AbsImpl(out, f32({}, {-2.5f})).succeeded);
  EXPECT_EQ(readElements<float>(out), std::vector<float>{2.5f});
}

TEST(QvxFloatUnary, NonContiguousViewsAreComputedInTheirOwnLayout) {
  // in is [2, 3] read through a transposed view of a [3, 2] buffer; out is
  // a transposed view too.
  const Tensor inBuffer = f32({3, 2}, {-1, 4, -2, -5, 3, -6});
  const Tensor in = transposedView(inBuffer); // [[-1, -2, 3], [4, -5, -6]]
  Tensor outBuffer = zeros({3, 2}, ElementType::f32);
  Tensor out = transposedView(outBuffer);
  ASSERT_TRUE(AbsImpl(out, in).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(readElements<float>(outBuffer), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(QvxFloatUnary, FastEqualsTheReferenceOnFiniteValues) {
  std::mt19937 random(74102);
  std::uniform_real_distribution<float> values(-50.0f, 50.0f);
  std::vector<float> data(37);
  for (float &v : data)
    v = values(random);
  const Tensor in = f32({37}, data);
  using Kernel = LogicalResult (*)(Tensor &, const Tensor &);
  const std::pair<Kernel, Kernel> pairs[] = {{qvx::Abs, native::Abs}, {qvx::ReLU, native::ReLU}};
  for (auto [fast, reference] : pairs) {
    Tensor fastOut = zeros({37}, ElementType::f32);
    Tensor referenceOut = zeros({37}, ElementType::f32);
    ASSERT_TRUE(fast(fastOut, in).succeeded);
    ASSERT_TRUE(reference(referenceOut, in).succeeded);
    expectSameFloats(readElements<float>(referenceOut), readElements<float>(fastOut), "fast against reference");
  }
  Tensor fastOut = zeros({37}, ElementType::f32);
  Tensor referenceOut = zeros({37}, ElementType::f32);
  ASSERT_TRUE(qvx::LeakyReLU(fastOut, in, 0.01).succeeded);
  ASSERT_TRUE(native::LeakyReLU(referenceOut, in, 0.01).succeeded);
  expectSameFloats(readElements<float>(referenceOut), readElements<float>(fastOut), "LeakyReLU");
}

} // namespace float_unary_cases
} // namespace kxtl::qvx::test
