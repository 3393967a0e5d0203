// The unit's Cast: its checks and messages in order, the conversions of
// each family at their edges, the subnormal flag, the integer trace line,
// its config, and numpy's conversions of every pair.
#include <gtest/gtest.h>

#include <cstring>

#include "host_run.h"
#include "unary_support.h"

namespace kxtl::m30vpu::test::cast_kernel {
namespace {

// fin as a rank-1 tensor of raw elements of type in (values of the element's
// width, bool8 bytes, float patterns), cast to out; fout's raw elements
// sign-extended from their width (floats and bool8 as patterns).
std::vector<long long> cast(ET in, ET out, const std::vector<long long> &values, const std::string &mode = "EVEN",
                            bool flag = false) {
  const long count = static_cast<long>(values.size());
  Tensor fin = allocateContiguousTensor({count}, in);
  const long inWidth = getElementByteWidth(in), outWidth = getElementByteWidth(out);
  for (long i = 0; i < count; ++i)
    std::memcpy(static_cast<char *>(fin.storage->data) + i * inWidth, &values[static_cast<std::size_t>(i)],
                static_cast<std::size_t>(inWidth));
  Tensor fout = allocateContiguousTensor({count}, out);
  const LogicalResult result = UnaryEltwiseCast(fout, fin, mode, flag);
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<long long> got;
  const bool isSigned = out == ET::si8 || out == ET::si16 || out == ET::si32;
  for (long i = 0; i < count; ++i) {
    unsigned long long word = 0;
    std::memcpy(&word, static_cast<char *>(fout.storage->data) + i * outWidth, static_cast<std::size_t>(outWidth));
    const int unused = 64 - 8 * static_cast<int>(outWidth);
    got.push_back(isSigned ? static_cast<long long>(word << unused) >> unused : static_cast<long long>(word));
  }
  return got;
}

struct Refusal {
  const char *what;
  Tensor fout, fin;
  std::string mode;
  std::string message;
};

// Every refusal, in the order the checks are met, leaves fout as it was.
TEST(Cast, RefusalsInOrder) {
  std::vector<Refusal> cases = {
      {"PINF, even for equal types", filled({2}, ET::si8), filled({2}, ET::si8), "PINF",
       "cast round_mode only support EVEN or ZERO now"},
      {"NINF before the shapes", filled({2}, ET::f16), filled({3}, ET::si8), "NINF",
       "cast round_mode only support EVEN or ZERO now"},
      {"lower case", filled({2}, ET::f16), filled({2}, ET::si8), "even",
       "fpRoundMode only support EVEN, ZERO, PINF or NINF now"},
      {"shapes differ", filled({2, 3}, ET::f16), filled({3, 2}, ET::si8), "EVEN", "shape mismatch"},
      {"shapes differ, equal types", filled({2}, ET::si8), filled({3}, ET::si8), "EVEN", "shape mismatch"},
      {"rank-0 fin under a row", filled({2}, ET::f16), filled({}, ET::si8), "EVEN", "shape mismatch"},
      {"fout type outside the six", filled({2}, ET::ui8), filled({2}, ET::si8), "EVEN", "unknown element type: ui8"},
      {"fout type before fin type", filled({2}, ET::f64), filled({2}, ET::si64), "EVEN", "unknown element type: f64"},
      {"fin type outside the six", filled({2}, ET::si8), filled({2}, ET::si64), "EVEN", "unknown element type: si64"},
      {"invalid fout", untyped({2}, ET::si8), filled({2}, ET::si8), "EVEN", "unknown element type: invalid"},
      {"invalid fin", filled({2}, ET::si8), untyped({2}, ET::si8), "EVEN", "unknown element type: invalid"},
      {"both invalid", untyped({2}, ET::si8), untyped({2}, ET::si8), "EVEN", "unknown element type: invalid"},
      {"fin without storage", filled({2}, ET::f32), descriptor({2}, ET::si8), "EVEN", "fin has no data"},
      {"rank-0 fout over an empty fin, equal types", filled({}, ET::si8),
       kxtl::test::makeView(filled({2}, ET::si8), {0}, {1}, 0), "EVEN", "shape mismatch"},
      {"fout without storage, equal types", descriptor({2}, ET::f32), filled({2}, ET::f32), "EVEN",
       "fout has no data"},
      {"integer to float with ZERO", filled({2}, ET::f16), filled({2}, ET::si8), "ZERO",
       "Integer to float round_mode must be even now"},
      {"bool8 to f32 with ZERO", filled({2}, ET::f32), filled({2}, ET::bool8), "ZERO",
       "Integer to float round_mode must be even now"},
      {"f16 to f32 with ZERO", filled({2}, ET::f32), filled({2}, ET::f16), "ZERO",
       "Float to float round_mode must be even now"},
      {"f32 to f16 with ZERO, rank 0", filled({}, ET::f16), filled({}, ET::f32), "ZERO",
       "Float to float round_mode must be even now"},
  };
  for (Refusal &c : cases) {
    const std::vector<unsigned char> before = storageBytes(c.fout);
    const LogicalResult result = UnaryEltwiseCast(c.fout, c.fin, c.mode, false);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(storageBytes(c.fout), before) << c.what;
  }
  // The round-mode refusals of the loop come only with an element.
  Tensor empty = allocateContiguousTensor({2, 0}, ET::f16);
  EXPECT_TRUE(UnaryEltwiseCast(empty, allocateContiguousTensor({2, 0}, ET::si8), "ZERO", false).succeeded);
}

// Equal types of any code are copied, whatever the round mode.
TEST(Cast, EqualTypesCopy) {
  const Tensor bytes = makeTensor<unsigned char>({3}, ET::ui8, {1, 200, 7});
  Tensor out = filled({3}, ET::ui8);
  ASSERT_TRUE(UnaryEltwiseCast(out, bytes, "ZERO", true).succeeded);
  EXPECT_EQ(readElements<unsigned char>(out), (std::vector<unsigned char>{1, 200, 7}));
  Tensor same = makeTensor<signed char>({2}, ET::si8, {-5, 9});
  ASSERT_TRUE(UnaryEltwiseCast(same, same, "EVEN", false).succeeded);
  EXPECT_EQ(readElements<signed char>(same), (std::vector<signed char>{-5, 9}));
}

// A rank-0 fout of fin's type takes fin's first element, of any shape and
// width, as a rank-0 fout of another type does.
TEST(Cast, EqualTypesIntoRankZero) {
  for (ET type : {ET::f32, ET::si8, ET::ui16, ET::f64}) {
    SCOPED_TRACE(getElementTypeName(type));
    const long width = getElementByteWidth(type);
    for (const std::vector<long> &shape : std::vector<std::vector<long>>{{7}, {2, 3}, {}}) {
      Tensor fin = filled(shape, type);
      std::memset(fin.storage->data, 0x3C, static_cast<std::size_t>(width));
      Tensor fout = filled({}, type);
      ASSERT_TRUE(UnaryEltwiseCast(fout, fin, "EVEN", false).succeeded) << shape.size();
      EXPECT_EQ(std::memcmp(fout.storage->data, fin.storage->data, static_cast<std::size_t>(width)), 0);
    }
  }
  // fin a view of fout's storage two elements on: fout gets fin's values
  // as they were before the copy.
  Tensor shared = makeTensor<short>({3, 4}, ET::si16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Tensor rows = kxtl::test::makeView(shared, {2, 2}, {8, 2}, 0);
  ASSERT_TRUE(UnaryEltwiseCast(rows, kxtl::test::makeView(shared, {2, 2}, {8, 2}, 4), "EVEN", false).succeeded);
  EXPECT_EQ(readElements<short>(shared), (std::vector<short>{3, 4, 3, 4, 7, 8, 7, 8, 9, 10, 11, 12}));
  // A strided fin gives the element at its offset.
  Tensor buffer = makeTensor<float>({4}, ET::f32, {1, 2, 3, 4});
  const Tensor strided = kxtl::test::makeView(buffer, {2}, {8}, 4);
  Tensor scalar = filled({}, ET::f32);
  ASSERT_TRUE(UnaryEltwiseCast(scalar, strided, "ZERO", false).succeeded);
  EXPECT_EQ(readElements<float>(scalar), std::vector<float>{2});
}

struct Pair {
  ET in, out;
  std::string mode;
  std::vector<long long> values, expected;
};

TEST(Cast, ConversionsAtTheirEdges) {
  const std::vector<Pair> pairs = {
      // Integers: two's complement, no saturation; bool8 as 0 or 1.
      {ET::si32, ET::si8, "EVEN", {300, -129, 127}, {44, 127, 127}},
      {ET::si16, ET::si8, "ZERO", {-129}, {127}},
      {ET::si32, ET::si16, "EVEN", {-32769, 65536}, {32767, 0}},
      {ET::si8, ET::si32, "EVEN", {-128}, {-128}},
      {ET::bool8, ET::si32, "EVEN", {0x80, 0}, {1, 0}},
      {ET::si16, ET::bool8, "EVEN", {-5, 0}, {1, 0}},
      // Integer to float, nearest even.
      {ET::si32, ET::f16, "EVEN", {65519, 65520, -70000, 2049, 2051, 0}, {0x7BFF, 0x7C00, 0xFC00, 0x6800, 0x6802, 0}},
      {ET::si16, ET::f16, "EVEN", {-32768}, {0xF800}},
      {ET::bool8, ET::f16, "EVEN", {0x02}, {0x3C00}},
      {ET::si32, ET::f32, "EVEN", {16777217, -2147483647 - 1, 0}, {0x4B800000, 0xCF000000, 0}},
      // Float to integer, saturating; an f32 canonical first.
      {ET::f32,
       ET::si8,
       "EVEN",
       {0x40200000, 0x42FF0000, 0x43960000, 0x7FC00000, 0xFFC00000, 0xFF800000, 0x00000001},
       {2, 127, 127, 127, -128, -128, 0}},
      {ET::f32, ET::si32, "EVEN", {0x4F32D05E, 0xCF32D05E}, {2147483647, -2147483647 - 1}},
      {ET::f32, ET::bool8, "EVEN", {0x3F000000, 0x3F19999A, 0xC0A00000, 0x7FC00000}, {0, 1, 0, 1}},
      {ET::f32, ET::bool8, "ZERO", {0x3F19999A}, {0}},
      {ET::f16, ET::si16, "EVEN", {0x57F8, 0x7BFF, 0xC100, 0x7E00}, {128, 32767, -2, 32767}},
      {ET::f16, ET::si8, "ZERO", {0x57F8, 0x4300, 0xC166}, {127, 3, -2}},
      {ET::f16, ET::si32, "EVEN", {0x7BFF, 0xFE00}, {65504, -2147483647 - 1}},
      // Float to float.
      {ET::f16, ET::f32, "EVEN", {0x7E00, 0x8001, 0xFC00}, {0x7F800000, 0xB3800000, 0xFF800000}},
      {ET::f32,
       ET::f16,
       "EVEN",
       {0x477FF000, 0x477FEF00, 0x33000000, 0x33000001, 0x7FC00000, 0x387FF000, 0x00000001},
       {0x7C00, 0x7BFF, 0x0000, 0x0001, 0x7C00, 0x0400, 0x0000}},
  };
  for (const Pair &p : pairs)
    EXPECT_EQ(cast(p.in, p.out, p.values, p.mode), p.expected)
        << getElementTypeName(p.in) << " to " << getElementTypeName(p.out) << " " << p.mode;
}

// With the flag, a carry out of the largest subnormal half is dropped with
// the mantissa; everything else rounds as without it.
TEST(Cast, SubnormalFlag) {
  const std::vector<long long> in = {0x387FF000, 0x387FE000, 0xB87FF000, 0x387FC000, 0x33000001, 0x3C000000};
  EXPECT_EQ(cast(ET::f32, ET::f16, in, "EVEN", true),
            (std::vector<long long>{0x0000, 0x0000, 0x8000, 0x03FF, 0x0001, 0x2000}));
  EXPECT_EQ(cast(ET::f32, ET::f16, in, "EVEN", false),
            (std::vector<long long>{0x0400, 0x0400, 0x8400, 0x03FF, 0x0001, 0x2000}));
}

// A rank-0 pair converts its one element; a transposed fout gets the dense
// results through the copy-back.
TEST(Cast, ScalarAndStridedOutputs) {
  Tensor scalar = filled({}, ET::si16);
  ASSERT_TRUE(UnaryEltwiseCast(scalar, makeTensor<float>({}, ET::f32, {-2.5f}), "EVEN", false).succeeded);
  EXPECT_EQ(readElements<short>(scalar), std::vector<short>{-2});
  const Tensor fin = makeTensor<int>({2, 3}, ET::si32, {1, 2, 3, -4, 300, 6});
  Tensor buffer = filled({3, 2}, ET::si8);
  Tensor transposed = kxtl::test::makeView(buffer, {2, 3}, {1, 2}, 0);
  ASSERT_TRUE(UnaryEltwiseCast(transposed, fin, "EVEN", false).succeeded);
  EXPECT_EQ(readElements<signed char>(buffer), (std::vector<signed char>{1, -4, 2, 44, 3, 6}));
}

// Integer pairs trace their element; float pairs write nothing; both store
// what the plain call stores.
TEST(Cast, TraceLines) {
  const auto traced = [](const Tensor &fin, ET out, const std::vector<long> &point) {
    return native::test::tracedLine([](Tensor &o, const Tensor &i) { return UnaryEltwiseCast(o, i, "EVEN", false); },
                                    fin, out, point);
  };
  const Tensor integers = makeTensor<int>({1, 4}, ET::si32, {0, 0, 0, -129});
  EXPECT_EQ(traced(integers, ET::si8, {0, 3}), "info|fout[0,3] = (integer to integer cast)(-129) // -129 -> 127\n");
  EXPECT_EQ(traced(integers, ET::bool8, {0, 3}), "info|fout[0,3] = (integer to integer cast)(-129) // -129 -> true\n");
  const Tensor truths = makeTensor<unsigned char>({2}, ET::bool8, {0, 7});
  EXPECT_EQ(traced(truths, ET::si16, {1}), "info|fout[1] = (integer to integer cast)(true) // true -> 1\n");
  EXPECT_EQ(traced(integers, ET::si16, {0, 4}), "");
  EXPECT_EQ(traced(integers, ET::si16, {3}), "");
  const Tensor bytes = makeTensor<signed char>({2, 2}, ET::si8, {1, -2, 3, -4});
  EXPECT_EQ(traced(bytes, ET::f16, {1, 1}), "");
  EXPECT_EQ(traced(makeTensor<float>({3}, ET::f32, {fbits(0x387FF000), -2.5f, 1e10f}), ET::f16, {1}), "");
}

TEST(Cast, Config) {
  Tensor fout = descriptor({}, ET::invalid);
  ASSERT_TRUE(UnaryEltwiseCastConfig(fout, descriptor({2, 3}, ET::si8), "ZERO", true).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3}));
  EXPECT_EQ(fout.type, ET::si8);
  Tensor typed = descriptor({}, ET::f16);
  ASSERT_TRUE(UnaryEltwiseCastConfig(typed, descriptor({4}, ET::si32), "EVEN", false).succeeded);
  EXPECT_EQ(typed.type, ET::f16);
  EXPECT_EQ(typed.getShape().vec(), std::vector<long>{4});
  // Pairs the kernel refuses, and the round modes it refuses for a pair,
  // the config refuses too.
  Tensor unsupported = descriptor({}, ET::f64);
  EXPECT_EQ(UnaryEltwiseCastConfig(unsupported, descriptor({4}, ET::si64), "EVEN", false).message,
            "UnaryEltwiseCast config error: unknown element type: f64");
  EXPECT_EQ(unsupported.type, ET::f64);
  Tensor toHalf = descriptor({}, ET::f16);
  EXPECT_EQ(UnaryEltwiseCastConfig(toHalf, descriptor({4}, ET::si32), "ZERO", false).message,
            "UnaryEltwiseCast config error: Integer to float round_mode must be even now");
  EXPECT_TRUE(UnaryEltwiseCastConfig(toHalf, descriptor({0}, ET::si32), "ZERO", false).succeeded);
  Tensor copied = descriptor({}, ET::invalid);
  EXPECT_TRUE(UnaryEltwiseCastConfig(copied, descriptor({4}, ET::f64), "EVEN", false).succeeded);
  EXPECT_EQ(copied.type, ET::f64);
  Tensor out = descriptor({}, ET::invalid);
  EXPECT_EQ(UnaryEltwiseCastConfig(out, descriptor({2}, ET::si8), "PINF", false).message,
            "UnaryEltwiseCast only support even or zero now.");
  EXPECT_EQ(UnaryEltwiseCastConfig(out, descriptor({2}, ET::si8), "even", false).message,
            "fpRoundMode only support EVEN, ZERO, PINF or NINF now");
  EXPECT_EQ(UnaryEltwiseCastConfig(out, descriptor({2}, ET::invalid), "EVEN", false).message,
            "UnaryEltwiseCast config error: lhs and rhs must both valid");
}

TEST(Cast, RegisteredByName) {
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {2}, {2.5f, -300.0f});
  const host::HostArray out =
      host::runRegistered("m30vpu::UnaryEltwiseCast", {fin.value(), host::str("EVEN"), host::boolean(false)}, ET::si8);
  EXPECT_EQ(out.type, ET::si8);
  EXPECT_EQ(out.elements<signed char>(), (std::vector<signed char>{2, -128}));
}

struct FixtureCase {
  ET in, out;
  const char *mode;
  bool flag;
  long long x, result;
};
const FixtureCase fixtureCases[] = {
#include "fixtures/cast_fixture.inc"
};

// One call per pair, mode and flag over all its cases.
TEST(Cast, EveryPairAgainstNumpy) {
  std::size_t first = 0;
  const std::size_t count = std::size(fixtureCases);
  while (first < count) {
    const FixtureCase &c = fixtureCases[first];
    std::size_t end = first;
    std::vector<long long> in, expected;
    while (end < count && fixtureCases[end].in == c.in && fixtureCases[end].out == c.out &&
           std::string(fixtureCases[end].mode) == c.mode && fixtureCases[end].flag == c.flag) {
      in.push_back(fixtureCases[end].x);
      expected.push_back(fixtureCases[end].result);
      ++end;
    }
    const std::vector<long long> got = cast(c.in, c.out, in, c.mode, c.flag);
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_EQ(got[i], expected[i]) << getElementTypeName(c.in) << " to " << getElementTypeName(c.out) << " " << c.mode
                                     << (c.flag ? " flag" : "") << std::hex << ": 0x" << in[i];
    first = end;
  }
}

} // namespace
} // namespace kxtl::m30vpu::test::cast_kernel
