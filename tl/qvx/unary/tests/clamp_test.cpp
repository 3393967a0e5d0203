// Clamp and ClampF: bounds narrowed to the element type, vector and single
// steps alike, checks in order, and agreement with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>

#include "kxtl/native/unary.h"
#include "kxtl/qvx/unary.h"
#include "lanes.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace clamp_cases {

// Runs ClampImpl itself rather than the exported entry, so a refusal shows up here as a failure
// instead of being answered by the reference kernel. T must be the C++ type stored for the element
// type given, since the same T builds the input and reads the output. The check does not stop the
// test: after a refusal the caller still gets a vector read from the output that started as zeros.
template <typename T> std::vector<T> clamp(ElementType type, const std::vector<T> &in, long lower, long upper) {
  const long n = static_cast<long>(in.size());
  Tensor out = zeros({n}, type);
  const LogicalResult result = ClampImpl(out, makeTensor<T>({n}, type, in), lower, upper);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(out);
}
// The floating counterpart over ClampFImpl. The bounds stay double up to the call, so for f32 it
// is the body that narrows them.
template <typename T> std::vector<T> clampF(ElementType type, const std::vector<T> &in, double lower, double upper) {
  const long n = static_cast<long>(in.size());
  Tensor out = zeros({n}, type);
  const LogicalResult result = ClampFImpl(out, makeTensor<T>({n}, type, in), lower, upper);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(out);
}

// Each case is small enough to follow by hand: the larger of element and lower bound first, then
// the smaller of that and the upper bound.
TEST(QvxClamp, WorkedExamples) {
  EXPECT_EQ(clamp<signed char>(ElementType::si8, {-100, -5, 0, 5, 100}, -10, 10),
            (std::vector<signed char>{-10, -5, 0, 5, 10}));
  // 300 acts as 44 in ui8.
  EXPECT_EQ(clamp<unsigned char>(ElementType::ui8, {50, 20, 0, 255}, 0, 300),
            (std::vector<unsigned char>{44, 20, 0, 44}));
  // Lower above upper: everything becomes the upper bound.
  EXPECT_EQ(clamp<short>(ElementType::si16, {-3, 0, 7, 30000}, 10, 5), (std::vector<short>{5, 5, 5, 5}));
  // Both 4000000000 and the bound 3000000000 lie above INT32_MAX, so this needs unsigned
  // comparisons. Compared as signed, the upper bound would read as -1294967296, below every other
  // value here, and all three results would become 3000000000.
  EXPECT_EQ(clamp<unsigned>(ElementType::ui32, {0, 4000000000u, 7}, 5, 3000000000L),
            (std::vector<unsigned>{5, 3000000000u, 7}));
  // The extremes of si32 catch a comparison made by subtracting, which would overflow: INT32_MAX -
  // (-7) does not fit in 32 bits.
  EXPECT_EQ(clamp<int>(ElementType::si32, {INT32_MIN, 0, INT32_MAX}, -7, 7), (std::vector<int>{-7, 0, 7}));
  // The ui16 form of the unsigned check: 60000 and 50000 are both above 32767, where a signed
  // 16-bit comparison would see negative numbers.
  EXPECT_EQ(clamp<unsigned short>(ElementType::ui16, {1, 60000}, 2, 50000), (std::vector<unsigned short>{2, 50000}));
  // Compared one element at a time because a NaN is unequal to itself, so comparing whole vectors
  // would fail even on the right answer. The NaN element must stay a NaN and not turn into a
  // bound.
  const std::vector<float> f = clampF<float>(ElementType::f32, {-1.0f, 3.5f, 7.0f, nan}, 0.0, 6.0);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 3.5f);
  EXPECT_EQ(f[2], 6.0f);
  EXPECT_TRUE(std::isnan(f[3]));
  // Reversed bounds on f64: 5 stays 5 against the lower bound 1, then falls to -1 against the
  // upper; -5 rises to 1 first and ends at -1 as well.
  EXPECT_EQ(clampF<double>(ElementType::f64, {-5, 0, 5}, 1.0, -1.0), (std::vector<double>{-1, -1, -1}));
}

TEST(QvxClamp, VectorStepsAndSingleStepsAgree) {
  // 20 si8: one 16-lane step and four single ones; 5 f64: two 2-lane steps
  // and one single. Every position takes each of the three outcomes once.
  std::vector<signed char> bytes(20);
  std::vector<double> doubles(5);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<signed char>(static_cast<int>(i % 3) * 40 - 40); // -40, 0, 40
  for (std::size_t i = 0; i < doubles.size(); ++i)
    doubles[i] = static_cast<double>(i % 3) * 4.0 - 4.0;
  // The pattern repeats every 3 elements, which does not divide 16, so the four single steps at 16
  // to 19 see 0, 40, -40, 0 and also meet all three outcomes.
  const std::vector<signed char> gotBytes = clamp<signed char>(ElementType::si8, bytes, -20, 20);
  // The expected value comes from scalar std::min and std::max, independent of the lane code: -40
  // gives -20, 0 stays, 40 gives 20.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(gotBytes[i], std::max<signed char>(-20, std::min<signed char>(20, bytes[i]))) << i;
  const std::vector<double> gotDoubles = clampF<double>(ElementType::f64, doubles, -2.0, 2.0);
  for (std::size_t i = 0; i < doubles.size(); ++i)
    EXPECT_EQ(gotDoubles[i], std::max(-2.0, std::min(2.0, doubles[i]))) << i;
}

// Each element's result as its bits, whatever its position: the whole
// vectors and the last elements alike give the vector maximum and minimum
// (a NaN comes back quiet, +0 is above -0), even with bounds (+0, -0), where
// the sign of every result is the upper bound's.
template <typename F> void expectOneResultAtEveryPosition(ElementType type) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  // A nonzero payload is what separates a NaN from infinity, whose fraction bits are all zero.
  // This one leaves the top fraction bit, the quiet bit, clear, so the NaN is signalling.
  constexpr Bits signallingPayload = Bits{5};
  // The top bit of the format, bit 31 for f32 and bit 63 for f64; it is used to make the same
  // signalling NaN with a negative sign.
  constexpr Bits sign = Bits{1} << (sizeof(F) * 8 - 1);
  // For f32 this is 0x7F800000 | 5 = 0x7F800005. It is kept as an integer until the table below
  // needs it as a floating value.
  const Bits signalling = std::bit_cast<Bits>(std::numeric_limits<F>::infinity()) | signallingPayload;
  const F values[] = {F(-0.0),
                      F(0.0),
                      std::bit_cast<F>(signalling),
                      std::bit_cast<F>(static_cast<Bits>(signalling | sign)),
                      std::numeric_limits<F>::quiet_NaN(),
                      F(-3),
                      F(0.5),
                      F(7)};
  // The first three pairs are equal as numbers and differ only in the signs of their zeros, so a
  // result with the wrong zero can be told only by its bits. With (+0, -0), an element of -3 rises
  // to +0 and then drops to -0.
  const std::pair<double, double> bounds[] = {{0.0, -0.0}, {-0.0, 0.0}, {-0.0, -0.0}, {0.0, 6.0}, {-1.0, 1.0}};
  // Two whole vectors and all but one lane of a third, one at a time.
  constexpr long lanes = 16 / sizeof(F);
  // With 16-byte vectors this is 11 elements for f32 (4 + 4 + 3) and 5 for f64 (2 + 2 + 1), so the
  // tested value visits every lane of a whole vector and every place in the remainder.
  constexpr long n = 3 * lanes - 1;
  for (const auto &[lower, upper] : bounds)
    for (const F value : values) {
      // The lower bound is applied first and the upper second. Swapping the two would change the
      // answer for reversed bounds, and for the pair (+0, -0) it would change the sign of the
      // zero.
      const F expected = laneMin(laneMax(value, static_cast<F>(lower)), static_cast<F>(upper));
      for (long position = 0; position < n; ++position) {
        // The filler 0.25 is none of the tested values, so the value under test stands in exactly
        // one place, and only that place is compared.
        std::vector<F> in(static_cast<std::size_t>(n), F(0.25));
        in[static_cast<std::size_t>(position)] = value;
        const std::vector<F> out = clampF<F>(type, in, lower, upper);
        // Bits are compared because == would accept +0 for -0 and would reject two identical NaNs.
        EXPECT_EQ(std::bit_cast<Bits>(out[static_cast<std::size_t>(position)]), std::bit_cast<Bits>(expected))
            << getElementTypeName(type) << " bounds (" << lower << ", " << upper << "), element bits 0x" << std::hex
            << std::bit_cast<Bits>(value) << std::dec << " at " << position << " of " << n;
      }
    }
}

TEST(QvxClamp, ClampFGivesOneResultAtEveryPosition) {
  expectOneResultAtEveryPosition<float>(ElementType::f32);
  expectOneResultAtEveryPosition<double>(ElementType::f64);
}

// The cases follow the order of the checks, and some break a later rule too, so the message shows
// which check comes first. The first case has differing shapes, differing types and an f16 input,
// yet must answer "shape mismatch".
TEST(QvxClamp, RefusalsInCheckOrder) {
  const std::string clampOnly = "Clamp only support u8, u16, u32, s8, s16, s32 now, but given: ";
  const std::string clampFOnly = "ClampF only support float and double now, but given: ";
  struct Case {
    const char *label;
    // Chooses ClampFImpl when true and ClampImpl when false.
    bool floating;
    Tensor out;
    Tensor in;
    // Held as double so that one struct serves both kernels; for Clamp the bounds are cast back to
    // long. The whole numbers used here are exact in double, so the cast loses nothing.
    double lower;
    double upper;
    std::string message;
  };
  // In si8 the bound 200 becomes -56, so the ordered pair -10 and 200 would turn into a reversed
  // one and is refused. That differs from bounds the caller gives reversed, such as 10 and 5
  // above, which are accepted. An untyped output does not count as a type mismatch and is refused
  // by its own, later check.
  std::vector<Case> cases = {
      {"shapes differ", false, zeros({2, 3}, ElementType::si8), zeros({3, 2}, ElementType::f16), 0, 1,
       "shape mismatch"},
      {"untyped input", false, zeros({3}, ElementType::si8), withoutStorage({3}, ElementType::invalid), 0, 1,
       clampOnly + "invalid"},
      {"types differ", false, zeros({3}, ElementType::si8), zeros({3}, ElementType::ui8), 0, 1, "type mismatch"},
      {"f32 to Clamp", false, zeros({3}, ElementType::f32), zeros({3}, ElementType::f32), 0, 1, clampOnly + "f32"},
      {"si64 to Clamp", false, zeros({3}, ElementType::si64), zeros({3}, ElementType::si64), 0, 1, clampOnly + "si64"},
      {"si32 to ClampF", true, zeros({3}, ElementType::si32), zeros({3}, ElementType::si32), 0, 1, clampFOnly + "si32"},
      {"f16 to ClampF", true, zeros({3}, ElementType::f16), zeros({3}, ElementType::f16), 0, 1, clampFOnly + "f16"},
      {"narrowing reverses ordered bounds", false, zeros({3}, ElementType::si8), zeros({3}, ElementType::si8), -10, 200,
       "Clamp bounds -10 and 200 are out of order in si8"},
      {"NaN bound", true, zeros({3}, ElementType::f32), zeros({3}, ElementType::f32), nan, 1, "ClampF bound is NaN"},
      {"untyped output", false, withoutStorage({3}, ElementType::invalid), zeros({3}, ElementType::si8), 0, 1,
       "output element type is invalid"},
      {"rank-0 output beside five", true, zeros({}, ElementType::f64), zeros({5}, ElementType::f64), 0, 1,
       "output holds 1 elements, input 5"},
      {"output without storage", false, withoutStorage({3}, ElementType::ui16), zeros({3}, ElementType::ui16), 0, 1,
       "output has no storage"},
      {"2^32 elements", false, hugeView({1L << 32}, ElementType::ui8), hugeView({1L << 32}, ElementType::ui8), 0, 1,
       "input has too many elements"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A refusal must come before the first write, so the output's bytes are taken here and
    // compared after the call.
    const std::vector<unsigned char> before = storageBytes(c.out);
    const LogicalResult result = c.floating
                                     ? ClampFImpl(c.out, c.in, c.lower, c.upper)
                                     : ClampImpl(c.out, c.in, static_cast<long>(c.lower), static_cast<long>(c.upper));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(c.out), before);
  }
}

// Where the reference serves no such type (unsigned Clamp, f64 ClampF),
// the entry answers with the body's reason, and so does the record's config
// (not the reference's "unknown element type"); elsewhere the reference
// decides.
TEST(QvxClamp, EntryRefusalsOfTypesOnlyTheBodyServes) {
  struct Case {
    bool floating;
    ElementType type;
    double lower;
    double upper;
    std::string message;
  };
  // Each upper bound is one past the largest value of its type, so it narrows to 0 and falls below
  // the lower bound: 256 in ui8, 65536 in ui16 and 4294967296 in ui32.
  const std::vector<Case> cases = {
      {false, ElementType::ui8, 5, 256, "Clamp bounds 5 and 256 are out of order in ui8"},
      {false, ElementType::ui16, 2, 65536, "Clamp bounds 2 and 65536 are out of order in ui16"},
      {false, ElementType::ui32, 1, 4294967296.0, "Clamp bounds 1 and 4294967296 are out of order in ui32"},
      {true, ElementType::f64, nan, 1, "ClampF bound is NaN"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor out = zeros({3}, c.type);
    const std::vector<unsigned char> before = storageBytes(out);
    // Calls the exported entry, unlike the cases above that call the bodies, so this also covers
    // the choice between the body's reason and the reference's.
    const LogicalResult result =
        c.floating ? qvx::ClampF(out, zeros({3}, c.type), c.lower, c.upper)
                   : qvx::Clamp(out, zeros({3}, c.type), static_cast<long>(c.lower), static_cast<long>(c.upper));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out), before);
    Tensor sized;
    // The config is given an input without storage: it answers from shape, type and bounds.
    const Tensor fin = withoutStorage({3}, c.type);
    const LogicalResult config =
        c.floating ? qvx::ClampFConfig(sized, fin, c.lower, c.upper)
                   : qvx::ClampConfig(sized, fin, static_cast<long>(c.lower), static_cast<long>(c.upper));
    // The config reports the body's reason unchanged behind its own prefix.
    EXPECT_EQ(config.message, (c.floating ? "ClampF config error: " : "Clamp config error: ") + c.message);
    // A refused config must leave the output unsized, as it was when default-constructed.
    EXPECT_EQ(sized.rank, 0);
  }
  // The bounds the body takes, through the config too; the types neither
  // serves are the reference's to name.
  Tensor sized;
  // 255 is the largest upper bound that ui8 keeps unchanged, so 5 and 255 are still in order after
  // narrowing.
  EXPECT_TRUE(qvx::ClampConfig(sized, withoutStorage({3}, ElementType::ui8), 5, 255).succeeded);
  // Assigning a new Tensor inside the call clears whatever the previous config left in sized, so
  // each config starts from an output with no shape or type.
  EXPECT_TRUE(qvx::ClampFConfig(sized = Tensor(), withoutStorage({3}, ElementType::f64), -1.0, 1.0).succeeded);
  EXPECT_EQ(qvx::ClampFConfig(sized = Tensor(), withoutStorage({3}, ElementType::si8), 0.0, 1.0).message,
            "ClampF config error: unknown element type: si8");
  // The body refuses -10 and 200 in si8, but the reference does serve si8, so here its result and
  // output are what the entry must give. The two calls after it use types that the body refuses.
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({3}, ElementType::si8),
                        makeTensor<signed char>({3}, ElementType::si8, {-50, 0, 50}), -10L, 200L);
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({3}, ElementType::f64), zeros({3}, ElementType::f64), 0L,
                        1L);
  expectReferenceAnswer(qvx::ClampF, native::ClampF, zeros({3}, ElementType::ui8), zeros({3}, ElementType::ui8), 0.0,
                        1.0);
}

// Through the transposed view the input reads -9, 1, 5, then 9, -1, -5. Clamped to -2 and 2 this
// gives the expected six values, read back through the same transposed view of the output.
TEST(QvxClamp, ViewsAndEmptyTensors) {
  const Tensor inBuffer = makeTensor<int>({3, 2}, ElementType::si32, {-9, 9, 1, -1, 5, -5});
  Tensor outBuffer = zeros({3, 2}, ElementType::si32);
  Tensor out = transposedView(outBuffer);
  ASSERT_TRUE(ClampImpl(out, transposedView(inBuffer), -2, 2).succeeded);
  EXPECT_EQ(readElements<int>(out), (std::vector<int>{-2, 1, 2, 2, -1, -2}));
  // Four rows of no elements: the call must succeed even though there is nothing to clamp.
  Tensor empty = zeros({4, 0}, ElementType::si8);
  EXPECT_TRUE(ClampImpl(empty, zeros({4, 0}, ElementType::si8), 0, 1).succeeded);
}

// A length of 37 leaves a remainder for every lane count in use: 5 for 16 and 8 lanes, 1 for 4 and
// 2 lanes. The fixed seed repeats the same data on each run.
TEST(QvxClamp, FastEqualsTheReference) {
  std::mt19937 random(74105);
  std::uniform_int_distribution<int> values(-128, 127);
  std::vector<signed char> bytes(37);
  std::vector<short> shorts(37);
  std::vector<int> ints(37);
  std::vector<float> floats(37);
  std::vector<double> doubles(37);
  for (std::size_t i = 0; i < 37; ++i) {
    bytes[i] = static_cast<signed char>(values(random));
    // The factors keep the products in range: at most 25600 in size for si16 here, and 12800000
    // for si32 below.
    shorts[i] = static_cast<short>(values(random) * 200);
    ints[i] = values(random) * 100000;
    // Dividing by 7 gives mostly inexact fractions from about -18.3 to 18.1, on both sides of the
    // bounds -5.5 and 3.25. Those bounds are exact in f32, so narrowing them changes nothing.
    floats[i] = static_cast<float>(values(random)) / 7.0f;
    doubles[i] = static_cast<double>(values(random)) / 7.0;
  }
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({37}, ElementType::si8),
                        makeTensor<signed char>({37}, ElementType::si8, bytes), -50L, 60L);
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({37}, ElementType::si16),
                        makeTensor<short>({37}, ElementType::si16, shorts), -5000L, 9000L);
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({37}, ElementType::si32),
                        makeTensor<int>({37}, ElementType::si32, ints), -3000000L, 2000000L);
  expectReferenceAnswer(qvx::ClampF, native::ClampF, zeros({37}, ElementType::f32), f32({37}, floats), -5.5, 3.25);
  // The reference ClampF has no f64; the fast one clamps as std::clamp would.
  Tensor out = zeros({37}, ElementType::f64);
  ASSERT_TRUE(qvx::ClampF(out, makeTensor<double>({37}, ElementType::f64, doubles), -5.5, 3.25).succeeded);
  const std::vector<double> got = readElements<double>(out);
  for (std::size_t i = 0; i < 37; ++i)
    EXPECT_EQ(got[i], std::clamp(doubles[i], -5.5, 3.25));
}

} // namespace clamp_cases
} // namespace kxtl::qvx::test
