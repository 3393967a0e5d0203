// PRelu: the element rule at every type, slope broadcasting, the refusals,
// trace lines, traced rows equal to plain rows, and the kernel run by name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/eltwise.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;

// Calls PRelu directly and compares fout with elements worked out by hand, then reaches the kernel
// once more through host::runRegistered. Elements below zero are multiplied by the slope and the
// others pass unchanged, with integer products reduced to the element width. Operands come from
// makeTensor, and readElements returns results in the order of the logical shape, which is what
// lets a transposed fout be compared too. Refused calls are judged by their message and by fout's
// storage bytes. In the trace tests a TracePoint has to exist before the call whose line is
// captured.
TEST(PRelu, IntegersWrap) {
  Tensor fout = allocateContiguousTensor({5}, ET::si8);
  // The product keeps its low 8 bits: -100 * 3 = -300, and -300 + 512 = 212, which reads as -44.
  // Likewise -128 * 2 = -256 gives 0, and -1 * -128 = 128 gives -128. The slope 9 is not applied
  // to 0 or 77, because neither is below zero.
  ASSERT_TRUE(PRelu(fout, makeTensor<signed char>({5}, ET::si8, {-100, -128, -1, 0, 77}),
                    makeTensor<signed char>({5}, ET::si8, {3, 2, -128, 9, 9}))
                  .succeeded);
  EXPECT_EQ(readElements<signed char>(fout), (std::vector<signed char>{-44, 0, -128, 0, 77}));
  Tensor wide = allocateContiguousTensor({2}, ET::si64);
  // Negating the smallest 64-bit value has no representable result and wraps back to itself. The
  // one slope of shape [1] serves both elements.
  ASSERT_TRUE(PRelu(wide, makeTensor<long>({2}, ET::si64, {std::numeric_limits<long>::min(), -4294967296}),
                    makeTensor<long>({1}, ET::si64, {-1}))
                  .succeeded);
  EXPECT_EQ(readElements<long>(wide), (std::vector<long>{std::numeric_limits<long>::min(), 4294967296}));
  Tensor mid = allocateContiguousTensor({2}, ET::si16);
  // A rank-0 slope applies to both elements. -32768 * 300 is -150 * 65536, so its low 16 bits are
  // zero.
  ASSERT_TRUE(PRelu(mid, makeTensor<short>({2}, ET::si16, {-300, -32768}), makeTensor<short>({}, ET::si16, {300})).succeeded);
  EXPECT_EQ(readElements<short>(mid), (std::vector<short>{static_cast<short>(-90000 + 131072), 0}));
  Tensor si32 = allocateContiguousTensor({1}, ET::si32);
  // -65536 * 65536 is -2^32, whose low 32 bits are all zero.
  ASSERT_TRUE(PRelu(si32, makeTensor<int>({1}, ET::si32, {-65536}), makeTensor<int>({1}, ET::si32, {65536})).succeeded);
  EXPECT_EQ(readElements<int>(si32), (std::vector<int>{0}));
}

TEST(PRelu, Floats) {
  const float inf = std::numeric_limits<float>::infinity();
  // A NaN is not below zero, so it must pass without being multiplied; the payload bits show
  // whether the very same NaN came out.
  const float payloadNan = std::bit_cast<float>(0x7fc00123u);
  Tensor fout = allocateContiguousTensor({6}, ET::f32);
  // By element: NaN and inf pass, and inf would turn to -inf if its slope -1 were applied. -inf *
  // 0 is NaN, -inf * -2 is inf, and -1.5 times a NaN slope is NaN.
  ASSERT_TRUE(PRelu(fout, makeTensor<float>({6}, ET::f32, {payloadNan, -0.0f, inf, -inf, -inf, -1.5f}),
                    makeTensor<float>({6}, ET::f32, {2, 2, -1, 0, -2, std::nanf("")}))
                  .succeeded);
  const std::vector<float> out = readElements<float>(fout);
  // Bits are compared here because NaN equals nothing, itself included, and -0 compares equal to
  // +0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0]), 0x7fc00123u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out[1]), 0x80000000u);
  EXPECT_EQ(out[2], inf);
  EXPECT_TRUE(std::isnan(out[3]));
  EXPECT_EQ(out[4], inf);
  EXPECT_TRUE(std::isnan(out[5]));
  // f16: the product of two halves rounded once (0.1 * 0.1 in half).
  Tensor halves = allocateContiguousTensor({2}, ET::f16);
  ASSERT_TRUE(PRelu(halves, makeTensor<half>({2}, ET::f16, {half(-0.1), half::fromBits(0x8000)}),
                    makeTensor<half>({1}, ET::f16, {half(0.1)}))
                  .succeeded);
  const std::vector<std::uint16_t> bits = readElements<std::uint16_t>(halves);
  // The expected value multiplies the two halves as floats, where the product of two 11-bit
  // significands is exact, so the conversion back to half is the only rounding.
  EXPECT_EQ(bits[0], half(static_cast<float>(half(-0.1)) * static_cast<float>(half(0.1))).bits);
  EXPECT_EQ(bits[1], 0x8000);
}

TEST(PRelu, SlopeBroadcastsFromTheRight) {
  std::vector<float> x(24, -1.0f);
  // One positive element among the negatives shows that the slope is left out for it while its
  // neighbours still take theirs.
  x[5] = 4.0f;
  Tensor fout = allocateContiguousTensor({2, 3, 4}, ET::f32);
  // Slope [1, 3, 1] varies along the middle axis alone, so flat index i takes slope (i / 4) % 3 +
  // 1. For i = 17 that is 4 % 3 + 1 = 2, giving -2.
  ASSERT_TRUE(PRelu(fout, makeTensor<float>({2, 3, 4}, ET::f32, x), makeTensor<float>({1, 3, 1}, ET::f32, {1, 2, 3}))
                  .succeeded);
  std::vector<float> expected;
  for (int i = 0; i < 24; ++i)
    expected.push_back(i == 5 ? 4.0f : -static_cast<float>((i / 4) % 3 + 1));
  EXPECT_EQ(readElements<float>(fout), expected);
  // A slope [4] lines up with the last axis.
  ASSERT_TRUE(PRelu(fout, makeTensor<float>({2, 3, 4}, ET::f32, x), makeTensor<float>({4}, ET::f32, {1, 2, 3, 4}))
                  .succeeded);
  // Flat index 6 sits at 6 % 4 = 2 on the last axis, where the slope is 3, so -1 becomes -3.
  EXPECT_EQ(readElements<float>(fout)[6], -3.0f);
  // A transposed fout receives its own elements through the row copies.
  Tensor base = allocateContiguousTensor({3, 2}, ET::si32);
  // The view has shape [2, 3] over storage laid out as [3, 2], so neighbours along its innermost
  // axis are not adjacent in memory.
  Tensor transposed = base.permute({1, 0});
  ASSERT_TRUE(PRelu(transposed, makeTensor<int>({2, 3}, ET::si32, {-1, 2, -3, 4, -5, 6}), makeTensor<int>({}, ET::si32, {10}))
                  .succeeded);
  EXPECT_EQ(readElements<int>(transposed), (std::vector<int>{-10, 2, -30, 4, -50, 6}));
}

// Several cases break more than one rule at once, and the expected message then fixes which check
// comes first. Reordering the checks in the kernel changes these messages even though the calls
// are still refused.
TEST(PRelu, RefusalsInCheckOrder) {
  // Fills with -1, so a kernel that wrote before refusing would leave -1 * -1 = 1 in a fout that
  // held -1, and the byte comparison would see it. An empty shape gives n = 1, the single element
  // of rank 0.
  const auto f32 = [](std::vector<long> shape) {
    long n = 1;
    for (long e : shape)
      n *= e;
    return makeTensor<float>(shape, ET::f32, std::vector<float>(static_cast<std::size_t>(n), -1.0f));
  };
  // The shape and storage stay valid and only the type is invalid. Such a tensor gets past the
  // type comparison and is refused as having no data, not as a type mismatch.
  Tensor invalidFin = f32({2, 3});
  invalidFin.type = ET::invalid;
  Tensor noStorage = f32({3});
  noStorage.storage.reset();
  Tensor invalidOut = f32({2, 3});
  invalidOut.type = ET::invalid;
  struct Case {
    const char *what;
    Tensor fout;
    Tensor fin;
    Tensor slope;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other shape", f32({2, 3}), f32({3, 2}), f32({1}), "shape mismatch"},
      {"shape before type", makeTensor<int>({2}, ET::si32, {1, 2}), f32({3}), f32({3}), "shape mismatch"},
      {"rank-0 fin under [2, 3]", f32({2, 3}), makeTensor<float>({}, ET::f32, {1}), f32({1}), "shape mismatch"},
      {"fout f32, fin f16", f32({2}), allocateContiguousTensor({2}, ET::f16), allocateContiguousTensor({1}, ET::f16),
       "type mismatch"},
      {"slope si32", f32({2, 3}), f32({2, 3}), makeTensor<int>({1}, ET::si32, {1}),
       "slope type mismatch, fin: f32, slope: si32"},
      {"slope [2] along [3]", f32({2, 3}), f32({2, 3}), f32({2}), "slope shape does not broadcast to fin"},
      {"slope of higher rank", f32({3}), f32({3}), f32({1, 3}), "slope shape does not broadcast to fin"},
      {"fin of invalid type", f32({2, 3}), invalidFin, invalidFin, "fin has no data"},
      {"slope without storage", f32({2, 3}), f32({2, 3}), noStorage, "slope has no data"},
      {"fout invalid", invalidOut, f32({2, 3}), f32({3}), "unknown element type: invalid"},
      {"fout without storage", noStorage, f32({3}), f32({3}), "fout has no data"},
      {"f64", allocateContiguousTensor({2}, ET::f64), allocateContiguousTensor({2}, ET::f64),
       allocateContiguousTensor({2}, ET::f64), "unknown element type: f64"},
      {"ui8", allocateContiguousTensor({2}, ET::ui8), allocateContiguousTensor({2}, ET::ui8),
       allocateContiguousTensor({2}, ET::ui8), "unknown element type: ui8"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // The bytes are taken just before the call, so the later comparison covers the whole storage
    // and not only the elements fout addresses.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result = PRelu(fout, c.fin, c.slope);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(test::storageBytes(fout), before) << c.what;
  }
}

// The plain runs come before the TracePoint and the capture, so they take the untraced path and
// leave nothing in the captured text.
TEST(PReluTrace, LinesAndTracedRowsEqualPlainOnes) {
  std::vector<short> x;
  std::vector<half> h;
  for (int i = 0; i < 24; ++i) {
    // The remainder lies in 0 to 32748, so the values span -16000 to 16748 and fit a short. Both
    // signs occur, and products such as -16000 * 7 overflow 16 bits, so wrapping is compared
    // between the two paths as well.
    x.push_back(static_cast<short>((i * 3701) % 32749 - 16000));
    h.push_back(half(static_cast<float>((i * 37) % 23) * 0.37f - 3.0f));
  }
  const Tensor fin = makeTensor<short>({2, 3, 4}, ET::si16, x);
  const Tensor slope = makeTensor<short>({3, 1}, ET::si16, {7, -300, 1000});
  const Tensor hin = makeTensor<half>({2, 3, 4}, ET::f16, h);
  const Tensor hslope = makeTensor<half>({4}, ET::f16, {half(0.3), half(-2.5), half(7.0), half(0.01)});
  Tensor plain = allocateContiguousTensor({2, 3, 4}, ET::si16);
  Tensor hplain = allocateContiguousTensor({2, 3, 4}, ET::f16);
  ASSERT_TRUE(PRelu(plain, fin, slope).succeeded);
  ASSERT_TRUE(PRelu(hplain, hin, hslope).succeeded);
  test::TracePoint point({1, 2, 3});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor traced = allocateContiguousTensor({2, 3, 4}, ET::si16);
  Tensor htraced = allocateContiguousTensor({2, 3, 4}, ET::f16);
  ASSERT_TRUE(PRelu(traced, fin, slope).succeeded);
  ASSERT_TRUE(PRelu(htraced, hin, hslope).succeeded);
  EXPECT_EQ(readElements<short>(traced), readElements<short>(plain));
  EXPECT_EQ(readElements<std::uint16_t>(htraced), readElements<std::uint16_t>(hplain));
  // Point [1, 2, 3] in shape [2, 3, 4] is flat index 1 * 12 + 2 * 4 + 3 = 23. There x is 85123 %
  // 32749 - 16000 = 3625, which passes unchanged, while h is -3 and is multiplied by the half
  // nearest 0.01.
  const short xv = x[23];
  const short out = readElements<short>(plain)[23];
  // The half is widened to float before formatting, since the trace line prints the float text of
  // the value.
  const float hv = h[23];
  const float hout = readElements<half>(hplain)[23];
  EXPECT_EQ(capture.text(), "info|fout[1,2,3] = prelu(fin[1,2,3]) // prelu(" + std::to_string(xv) + ") -> " +
                                std::to_string(out) + " \n" + "info|fout[1,2,3] = prelu(fin[1,2,3]) // prelu(" +
                                fmt::format("{}", hv) + ") -> " + fmt::format("{}", hout) + " \n");
}

TEST(PReluTrace, RankZeroAndTheWorkedExample) {
  // A rank-0 tensor has no axes, yet its one element is matched by the point [0] and printed with
  // that coordinate.
  test::TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({}, ET::si8);
  ASSERT_TRUE(PRelu(fout, makeTensor<signed char>({}, ET::si8, {-100}), makeTensor<signed char>({}, ET::si8, {3})).succeeded);
  EXPECT_EQ(readElements<signed char>(fout), (std::vector<signed char>{-44}));
  EXPECT_EQ(capture.text(), "info|fout[0] = prelu(fin[0]) // prelu(-100) -> -44 \n");
}

TEST(PRelu, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {2, 2}, {-1, 2, -3, 4});
  // Slope [2, 1] gives one value per row: the first row takes 0.5, so -1 becomes -0.5, and the
  // second takes 2, so -3 becomes -6.
  host::HostArray slope = host::HostArray::of<float>(ET::f32, {2, 1}, {0.5f, 2});
  const host::HostArray out = host::runRegistered("native::PRelu", fin, slope);
  EXPECT_EQ(out.type, ET::f32);
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{-0.5f, 2, -6, 4}));
}

} // namespace
} // namespace kxtl::native
