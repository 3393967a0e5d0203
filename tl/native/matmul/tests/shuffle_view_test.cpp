// ShuffleFactor, View, DummyOutput and PrintCompileInfo.
#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

using kxtl::test::makeIota;

// fin is filled with 0, 1, 2 and so on, so each number in expected is also the row-major index of
// the source element that must land there.
struct Shuffle {
  const char *what;
  std::vector<long> inShape, factorShape, perm, outShape;
  std::vector<int> expected;
};

// fin is read in factorShape, its axes are reordered by perm, and the result is laid out in
// outShape, which may group the axes differently. Negative entries count from the end: with two
// axes {-1, -2} means {1, 0}. Rank 0 still holds one element, so empty lists move one value.
TEST(ShuffleFactor, RegroupsAxes) {
  const std::vector<Shuffle> cases = {
      {"transpose", {2, 3}, {2, 3}, {1, 0}, {3, 2}, {0, 3, 1, 4, 2, 5}},
      {"split and swap", {4}, {2, 2}, {1, 0}, {4}, {0, 2, 1, 3}},
      {"negative perm", {4}, {2, 2}, {-1, -2}, {4}, {0, 2, 1, 3}},
      {"identity", {2, 2}, {2, 2}, {0, 1}, {2, 2}, {0, 1, 2, 3}},
      {"rank 0", {}, {}, {}, {1}, {0}},
  };
  for (const Shuffle &c : cases) {
    const Tensor fin = makeIota<int>(c.inShape, ET::si32);
    Tensor fout = filled(c.outShape, ET::si32);
    ASSERT_TRUE(ShuffleFactor(fout, fin, c.perm, c.factorShape).succeeded) << c.what;
    EXPECT_EQ(readElements<int>(fout), c.expected) << c.what;
  }
}

TEST(ShuffleFactor, SpaceToDepthExample) {
  const Tensor fin = makeIota<short>({1, 8, 2, 2}, ET::si16);
  Tensor fout = filled({1, 2, 4, 4}, ET::si16);
  // The factors split fin into axes n, i, j, c, y, x. The permutation orders them n, c, y, i, x,
  // j, and the {1, 2, 4, 4} output then merges y with i and x with j.
  ASSERT_TRUE(ShuffleFactor(fout, fin, {0, 3, 4, 1, 5, 2}, {1, 2, 2, 2, 2, 2}).succeeded);
  const std::vector<short> out = readElements<short>(fout);
  // A channel of fin holds four elements. The first output row alternates channels 0 and 2, giving
  // 0, 8, 1, 9; the second has i = 1 and alternates channels 4 and 6, giving 16, 24, 17, 25.
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 4), (std::vector<short>{0, 8, 1, 9}));
  EXPECT_EQ(std::vector<short>(out.begin() + 4, out.begin() + 8), (std::vector<short>{16, 24, 17, 25}));
  // Element [0, 4i + 2j + c, y, x] goes to [0, c, 2y + i, 2x + j].
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 2; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(c * 16 + (2 * y + i) * 4 + 2 * x + j)], (4 * i + 2 * j + c) * 4 + y * 2 + x);
}

TEST(ShuffleFactor, StridedViewsMoveTheViewedElementsOnly) {
  const Tensor base = tensorOf<half>({2, 4}, ET::f16, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
  const Tensor columns = makeView(base, {2, 2}, {8, 4}, 0); // [[0, 2], [4, 6]]
  Tensor buffer = filled({8}, ET::f16);
  // Elements of two bytes at a stride of four leave a gap after each one. Byte 2 is the start of
  // the first gap and must keep the prefill, which a dense write of four elements would overwrite.
  Tensor fout = makeView(buffer, {4}, {4}, 0);
  ASSERT_TRUE(ShuffleFactor(fout, columns, {1, 0}, {2, 2}).succeeded);
  EXPECT_EQ(halvesToFloats(readElements<half>(fout)), (std::vector<float>{0, 4, 2, 6}));
  EXPECT_EQ(storageBytes(buffer)[2], 0x5A);
}

// perm and factorShape vary against one fixed fin of shape {2, 3}, and fout belongs to the case
// because two refusals concern its count and type.
struct ShuffleRefusal {
  const char *what;
  std::vector<long> perm, factorShape;
  Tensor fout;
  std::string message;
};

// Some cases look valid to a weaker check. The factors -2 and -3 multiply to 6, just as many as
// fin holds, so the sign needs its own test. An f32 fout has the same byte size as an si32 one, so
// sizes alone cannot replace the type comparison.
TEST(ShuffleFactor, RefusesFactorsAndPermutationsThatDoNotFit) {
  const Tensor fin = makeIota<int>({2, 3}, ET::si32);
  const std::vector<ShuffleRefusal> cases = {
      {"too few factors", {1, 0}, {2, 2}, filled({6}, ET::si32), "factorShape must hold as many elements as fin"},
      {"too many factors", {1, 0}, {4, 3}, filled({6}, ET::si32), "factorShape must hold as many elements as fin"},
      {"negative factor", {1, 0}, {-2, -3}, filled({6}, ET::si32), "factorShape must not have a negative extent"},
      {"short perm", {0}, {2, 3}, filled({6}, ET::si32), "perm must have one entry per factor axis"},
      {"repeated axis", {0, 0}, {2, 3}, filled({6}, ET::si32), "perm must name every factor axis once"},
      {"axis out of range", {0, 2}, {2, 3}, filled({6}, ET::si32), "perm must name every factor axis once"},
      {"fout count", {1, 0}, {2, 3}, filled({5}, ET::si32), "fout must have fin's element type and element count"},
      {"fout type", {1, 0}, {2, 3}, filled({6}, ET::f32), "fout must have fin's element type and element count"},
  };
  for (const ShuffleRefusal &c : cases)
    expectRefused(c.what, c.fout, [&](Tensor &fout) { return ShuffleFactor(fout, fin, c.perm, c.factorShape); },
                  c.message);
}

// The inputs differ from fout in type and element count, and View still succeeds for one to four
// of them. The distinct fill patterns make a copy between the tensors visible in the bytes.
TEST(View, LeavesEveryTensorAsItWas) {
  Tensor fout = filled({2}, ET::si8);
  const Tensor a = filled({3}, ET::f32, 1), b = filled({1}, ET::si16, 2);
  const std::vector<unsigned char> before = storageBytes(fout);
  EXPECT_TRUE(View(fout, a).succeeded);
  EXPECT_TRUE(View(fout, a, b).succeeded);
  EXPECT_TRUE(View(fout, a, b, a).succeeded);
  EXPECT_TRUE(View(fout, a, b, a, b).succeeded);
  EXPECT_EQ(storageBytes(fout), before);
  EXPECT_EQ(storageBytes(a), std::vector<unsigned char>(storageBytes(a).size(), 1));
}

TEST(DummyOutput, ZeroesTheViewedElementsOfEveryTableType) {
  for (ET type : {ET::f16, ET::f32, ET::f64, ET::si8, ET::si16, ET::si32, ET::si64, ET::ui8, ET::ui16, ET::ui32,
                  ET::ui64, ET::bool8}) {
    Tensor fout = filled({2, 3}, type);
    ASSERT_TRUE(DummyOutput(fout).succeeded) << getElementTypeName(type);
    const std::vector<unsigned char> bytes = storageBytes(fout);
    // Only the bytes of the six elements are compared, so the test does not depend on whether the
    // storage is larger than the elements need.
    const std::size_t used = static_cast<std::size_t>(6 * getElementByteWidth(type));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(used)),
              std::vector<unsigned char>(used, 0))
        << getElementTypeName(type);
  }
  // A tensor without axes still has one element, which must be cleared as well.
  Tensor scalar = filled({}, ET::si32);
  ASSERT_TRUE(DummyOutput(scalar).succeeded);
  EXPECT_EQ(readElements<int>(scalar), std::vector<int>{0});
}

TEST(DummyOutput, StridedViewKeepsTheElementsBetween) {
  Tensor buffer = makeIota<short>({8}, ET::si16);
  // A stride of four bytes is two shorts, so the view covers elements 0, 2, 4 and 6. The odd ones
  // keep their values, which rules out clearing the whole span in one go.
  Tensor everyOther = makeView(buffer, {4}, {4}, 0);
  ASSERT_TRUE(DummyOutput(everyOther).succeeded);
  EXPECT_EQ(readElements<short>(buffer), (std::vector<short>{0, 1, 0, 3, 0, 5, 0, 7}));
}

// A tensor without storage succeeds if its type is known, while the same descriptor with an
// unknown type is refused. The type must therefore be checked even when there is no data to clear;
// returning early on missing storage would break the second half.
TEST(DummyOutput, NoDataSucceedsAndUnknownTypesAreRefused) {
  Tensor empty = filled({0, 3}, ET::f32);
  EXPECT_TRUE(DummyOutput(empty).succeeded);
  Tensor none = descriptor({2}, ET::f32);
  EXPECT_TRUE(DummyOutput(none).succeeded);
  for (ET type : {ET::invalid, ET::vbf16}) {
    Tensor fout = descriptor({2}, type);
    const LogicalResult result = DummyOutput(fout);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, std::string("unknown element type: ") + getElementTypeName(type));
  }
}

TEST(PrintCompileInfo, PrintsOneArchitectureLine) {
  Tensor fout = filled({1}, ET::si8);
  const std::vector<unsigned char> before = storageBytes(fout);
  // The capture has to start before the call and be collected right after it, because stdout stays
  // redirected until GetCapturedStdout runs.
  testing::internal::CaptureStdout();
  const LogicalResult result = PrintCompileInfo(fout);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(storageBytes(fout), before);
#if defined(__aarch64__)
  EXPECT_EQ(text, "Cpu architecture: aarch64\n");
#else
  EXPECT_EQ(text.rfind("Cpu architecture: ", 0), 0u);
  // The first newline being the last character means exactly one line. For an empty text both
  // sides would equal npos, as size() - 1 wraps around, so the prefix check above is needed to
  // fail that case.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
#endif
}

} // namespace
} // namespace kxtl::native::test
