// The unit's integer modulo as a kernel: signs, zero divisors, overflow,
// broadcast kinds and their trace coordinates, refusals, and numpy's fmod.
#include <gtest/gtest.h>

#include "binary_support.h"

namespace kxtl::m30vpu::test::modsi_kernel {
namespace {

// Written as a difference because 2147483648 does not fit an int, so negating that literal would
// not give an int.
constexpr int kMin32 = -2147483647 - 1;

// The result takes the dividend's sign, and a zero divisor returns the dividend unchanged. The
// lowest value over -1 gives 0, although its quotient does not fit the type and C++'s own % would
// be undefined there.
TEST(ModSi, ElementsOfBothWidths) {
  // The last pair shows the overshoot with close operands: a quotient of 1 instead of 0 leaves
  // 16777216 - 16777217 = -1.
  const std::vector<int> a = {7, -7, 7, -7, 6, 5, kMin32, kMin32, 0, 100000000, -100000000, 16777216};
  const std::vector<int> b = {3, 3, -3, -3, 3, 0, 0, -1, 0, 3, 3, 16777217};
  // The unit's quotient overshoots for large dividends: 10^8 / 3 is
  // 33333334, so the modulo is -2.
  EXPECT_EQ(runPairs<int>(BinaryEltwiseModSi, a, b), (std::vector<int>{1, -1, 1, -1, 0, 5, kMin32, 0, 0, -2, 2, -1}));
  // At 16 bits the extremes agree with the exact remainder: 32767 over -32768 stays 32767, and
  // -32768 over 32767 leaves -1.
  const std::vector<short> a16 = {7, -7, 7, -7, 6, 5, -32768, -32768, 32767, -32768};
  const std::vector<short> b16 = {3, 3, -3, -3, 3, 0, 0, -1, -32768, 32767};
  EXPECT_EQ(runPairs<short>(BinaryEltwiseModSi, a16, b16),
            (std::vector<short>{1, -1, 1, -1, 0, 5, -32768, 0, 32767, -1}));
}

// Each kind reads the constant operand once per row; the trace line names
// the broadcast coordinates, the constant one ending in 0.
TEST(ModSi, BroadcastKindsAndTraceLines) {
  // The two shapes decide the broadcast kind, point is the element of fout to trace, and line is
  // the whole text the logger must receive.
  struct Kind {
    const char *what;
    std::vector<long> lhs, rhs;
    std::vector<long> point;
    std::string line;
  };
  const Kind kinds[] = {
      {"vs: one divisor",
       {4, 5},
       {1},
       {3, 2},
       "info|fout[3,2] = M30VpuModSi(lhs[3,2], rhs[3,0]) // M30VpuModSi(-19, 7) -> -5 \n"},
      {"sv: one dividend per row",
       {4, 1},
       {4, 5},
       {1, 4},
       "info|fout[1,4] = M30VpuModSi(lhs[1,0], rhs[1,4]) // M30VpuModSi(-60, 16) -> -12 \n"},
      {"vv",
       {4, 5},
       {4, 5},
       {2, 0},
       "info|fout[2,0] = M30VpuModSi(lhs[2,0], rhs[2,0]) // M30VpuModSi(-40, 17) -> -6 \n"},
  };
  for (const Kind &k : kinds) {
    // Fills a shape row by row with an arithmetic sequence; a shape of rank 1 counts as a single
    // column.
    const auto values = [](const std::vector<long> &shape, int from, int step) {
      std::vector<int> out(static_cast<std::size_t>(shape[0] * (shape.size() > 1 ? shape[1] : 1)));
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = from + step * static_cast<int>(i);
      return out;
    };
    // The step is 10 for one dividend per row and 3 otherwise. In the first kind [3,2] is element
    // 17, so it holds -70 + 3 * 17 = -19, the dividend in its trace line.
    const std::vector<int> a = values(k.lhs, -70, 10 + (k.lhs.back() == 1 ? 0 : -7));
    // Divisors start at 7 and rise, so none is zero, and the operands are small enough for the
    // results to equal C++'s %.
    const std::vector<int> b = values(k.rhs, 7, 1);
    const Tensor lhs = makeTensor<int>(k.lhs, ET::si32, a), rhs = makeTensor<int>(k.rhs, ET::si32, b);
    Tensor plain = allocateContiguousTensor({4, 5}, ET::si32);
    ASSERT_TRUE(BinaryEltwiseModSi(plain, lhs, rhs).succeeded) << k.what;
    const std::vector<int> got = readElements<int>(plain);
    for (long r = 0; r < 4; ++r)
      for (long c = 0; c < 5; ++c) {
        // Repeats the broadcast by hand: a one-column lhs is indexed by row alone, and a divisor
        // of rank 1 is element 0 throughout.
        const int x = a[static_cast<std::size_t>(k.lhs.back() == 1 ? r : r * 5 + c)];
        const int y = b[static_cast<std::size_t>(k.rhs.size() == 1 ? 0 : r * 5 + c)];
        EXPECT_EQ(got[static_cast<std::size_t>(r * 5 + c)], x % y) << k.what << " at " << r << "," << c;
      }
    // The same call again with a trace point set. Its storage must equal the untraced run's, so
    // tracing may add the log line but not change a result.
    Tensor traced = allocateContiguousTensor({4, 5}, ET::si32);
    TracePoint point(k.point);
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(BinaryEltwiseModSi(traced, lhs, rhs).succeeded) << k.what;
    EXPECT_EQ(capture.text(), k.line) << k.what;
    EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << k.what;
  }
  // Rank 0: one row of one element, traced at [0]; si16 values print as
  // integers.
  Tensor scalar = allocateContiguousTensor({}, ET::si16);
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  // The divisor is 0, so the traced result is the dividend -7.
  ASSERT_TRUE(BinaryEltwiseModSi(scalar, tensorOf<short>({}, std::vector<short>{-7}),
                                 tensorOf<short>({}, std::vector<short>{0}))
                  .succeeded);
  EXPECT_EQ(capture.text(), "info|fout[0] = M30VpuModSi(lhs[0], rhs[0]) // M30VpuModSi(-7, 0) -> -7 \n");
  EXPECT_EQ(readElements<short>(scalar), std::vector<short>{-7});
}

// Holds its own tensors because fout is passed for writing and its bytes are compared afterwards.
struct Refusal {
  const char *what;
  Tensor fout, lhs, rhs;
  std::string message;
};

// Operands that do not broadcast to fout, or hold no data, are refused
// before anything is written.
TEST(ModSi, Refusals) {
  // Each row breaks one rule and satisfies the others, since the message must match exactly. In
  // the f16 and si8 rows all three types agree, so the type mismatch check passes and the element
  // type itself is refused.
  std::vector<Refusal> cases = {
      {"si16 lhs under si32", filled({2}, ET::si32), filled({2}, ET::si16), filled({2}, ET::si32), "type mismatch"},
      {"lhs of higher rank", filled({2}, ET::si32), filled({2, 2}, ET::si32), filled({2}, ET::si32),
       "rank of fout is less than lhs and rhs"},
      {"lhs wider than fout", filled({4, 5}, ET::si32), filled({4, 6}, ET::si32), filled({1}, ET::si32),
       "lhs shape does not broadcast to fout"},
      {"rhs of another extent", filled({4, 5}, ET::si16), filled({4, 5}, ET::si16), filled({3, 1}, ET::si16),
       "rhs shape does not broadcast to fout"},
      {"rhs without storage", filled({4}, ET::si32), filled({4}, ET::si32), descriptor({4}, ET::si32),
       "rhs has no data"},
      {"f16", filled({2}, ET::f16), filled({2}, ET::f16), filled({2}, ET::f16), "unknown element type: f16"},
      {"si8", filled({2}, ET::si8), filled({2}, ET::si8), filled({2}, ET::si8), "unknown element type: si8"},
  };
  for (Refusal &c : cases) {
    // The snapshot is taken before the call, so a kernel that wrote some elements and then failed
    // would be caught.
    const std::vector<unsigned char> before = storageBytes(c.fout);
    const LogicalResult result = BinaryEltwiseModSi(c.fout, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(storageBytes(c.fout), before) << c.what;
  }
}

struct FixtureCase {
  int a, b, out;
};
// The include is read once per width, with a macro naming the list wanted. It is undefined
// straight after, so that the 16-bit array does not take the 32-bit cases too.
const FixtureCase si32Cases[] = {
#define KXTL_M30VPU_MODSI32_CASES
#include "fixtures/modsi_fixture.inc"
#undef KXTL_M30VPU_MODSI32_CASES
};
const FixtureCase si16Cases[] = {
#define KXTL_M30VPU_MODSI16_CASES
#include "fixtures/modsi_fixture.inc"
#undef KXTL_M30VPU_MODSI16_CASES
};

// N comes from the array itself, so cases can be added without a count to update. All pairs go
// through one kernel call, and got[i] belongs to cases[i].
template <typename T, std::size_t N> void expectFixture(const FixtureCase (&cases)[N]) {
  std::vector<T> a, b;
  for (const FixtureCase &c : cases) {
    // Cases are stored as int for both widths; a value in the 16-bit list has to fit a short, or
    // this cast would change the operand.
    a.push_back(static_cast<T>(c.a));
    b.push_back(static_cast<T>(c.b));
  }
  const std::vector<T> got = runPairs<T>(BinaryEltwiseModSi, a, b);
  for (std::size_t i = 0; i < N; ++i)
    EXPECT_EQ(got[i], cases[i].out) << cases[i].a << " mod " << cases[i].b;
}

TEST(ModSi, Si32AgainstNumpy) { expectFixture<int>(si32Cases); }
TEST(ModSi, Si16AgainstNumpy) { expectFixture<short>(si16Cases); }

} // namespace
} // namespace kxtl::m30vpu::test::modsi_kernel
