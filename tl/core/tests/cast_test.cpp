/*
 * Pins the value rules of Tensor::cast between the supported float and integer types, and the
 * layout of what it returns. Most tests go through castValues, which builds a packed
 * one-dimensional tensor, casts it and reads the elements back; the later ones build views by hand
 * to cover strides, offsets, misaligned data, scalars and empty shapes. A cast to another type
 * gives new packed storage, while a cast to the same type gives back the view itself. Types that
 * cannot be converted stop with a message naming one of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::makeTensor;
using test::readElements;

// From and To must be the C++ types matching the two element types, since the elements are written
// and read through them. The pair must also differ: a cast to the same type shares its storage and
// would fail the storage check here.
template <typename From, typename To>
std::vector<To> castValues(ElementType from, ElementType to, const std::vector<From> &values) {
  const Tensor source = makeTensor<From>({static_cast<long>(values.size())}, from, values);
  const Tensor result = source.cast(to);
  EXPECT_EQ(result.type, to);
  EXPECT_NE(result.storage, source.storage);
  return readElements<To>(result);
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Narrow targets go through a 32-bit integer: truncate, saturate there, then keep the low bits.
// For si8, 300 is 0x12C and leaves 0x2C, 44; 1e10 saturates to 0x7FFFFFFF and leaves 0xFF, -1;
// negative infinity becomes 0x80000000 and leaves 0. NaN gives 0. The result is therefore not
// clamped to the range of the narrow type.
TEST(CastFloatToInteger, TruncatesSaturatesThenKeepsLowBits) {
  EXPECT_EQ((castValues<float, signed char>(ElementType::f32, ElementType::si8,
                                            {2.9f, -2.9f, 300.0f, 1e10f, float(nan), 40000.0f, float(-inf)})),
            (std::vector<signed char>{2, -2, 44, -1, 0, 64, 0}));
  EXPECT_EQ((castValues<float, short>(ElementType::f32, ElementType::si16, {40000.0f, -40000.0f, 1e10f})),
            (std::vector<short>{-25536, 25536, -1}));
  EXPECT_EQ((castValues<float, int>(ElementType::f32, ElementType::si32,
                                    {3e9f, -3e9f, float(inf), float(-inf), float(nan), -2147483648.0f, 1.99f})),
            (std::vector<int>{2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1, 0, -2147483647 - 1, 1}));
  EXPECT_EQ((castValues<float, long>(ElementType::f32, ElementType::si64, {3e9f, 1e30f, -1e30f, float(nan)})),
            (std::vector<long>{3000000000L, std::numeric_limits<long>::max(), std::numeric_limits<long>::min(), 0}));
}

// From f16 the narrow targets saturate at 16 bits instead of 32. So 40000 becomes 32767, 0x7FFF,
// whose low byte is -1, where the same value from f32 keeps 0x40 and gives 64. The wider targets
// hold 40000 and 65504 exactly, and only the infinities saturate.
TEST(CastHalfToInteger, SaturatesAtSixteenBitsForNarrowTargets) {
  const std::vector<half> values = {half(40000.0), half(inf), half(-inf), half(nan), half(-2.75), half(65504.0)};
  EXPECT_EQ((castValues<half, signed char>(ElementType::f16, ElementType::si8, values)),
            (std::vector<signed char>{-1, -1, 0, 0, -2, -1}));
  EXPECT_EQ((castValues<half, short>(ElementType::f16, ElementType::si16, values)),
            (std::vector<short>{32767, 32767, -32768, 0, -2, 32767}));
  EXPECT_EQ((castValues<half, int>(ElementType::f16, ElementType::si32, values)),
            (std::vector<int>{40000, 2147483647, -2147483647 - 1, 0, -2, 65504}));
  EXPECT_EQ((castValues<half, long>(ElementType::f16, ElementType::si64, values)),
            (std::vector<long>{40000, std::numeric_limits<long>::max(), std::numeric_limits<long>::min(), 0, -2,
                               65504}));
}

TEST(CastDoubleToInteger, TruncatesWithinThirtyTwoBitsAndSaturatesBeyond) {
  // The last two values lie outside the 32-bit range only by their fraction, so truncation alone
  // brings them to the limits. 1e10 and -1e10 saturate there first, and their low bits then give
  // -1 and 0 in the narrow targets.
  const std::vector<double> values = {-7.5, 300.0, nan, 1e10, -1e10, 2147483647.9, -2147483648.9};
  EXPECT_EQ((castValues<double, int>(ElementType::f64, ElementType::si32, values)),
            (std::vector<int>{-7, 300, 0, 2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1}));
  EXPECT_EQ((castValues<double, signed char>(ElementType::f64, ElementType::si8, values)),
            (std::vector<signed char>{-7, 44, 0, -1, 0, -1, 0}));
  EXPECT_EQ((castValues<double, short>(ElementType::f64, ElementType::si16, values)),
            (std::vector<short>{-7, 300, 0, -1, 0, -1, 0}));
  // A 64-bit target saturates at its own limits: 1e19 is above the largest long, about 9.22e18.
  EXPECT_EQ((castValues<double, long>(ElementType::f64, ElementType::si64, {1e19, -1e19, -7.5, inf, nan})),
            (std::vector<long>{std::numeric_limits<long>::max(), std::numeric_limits<long>::min(), -7,
                               std::numeric_limits<long>::max(), 0}));
}

// Comparing bits tells -0 from 0, which compare equal as floats, and shows exactly which neighbour
// a rounding chose.
std::vector<std::uint16_t> bitsOf(const std::vector<half> &values) {
  std::vector<std::uint16_t> bits;
  for (half value : values)
    bits.push_back(value.bits);
  return bits;
}

TEST(CastToHalf, RoundsToNearestEvenOnceOrThroughSinglePrecision) {
  // The smallest half is 2^-24. 2^-25 lies midway between it and zero, so the tie goes to the even
  // zero with its sign kept, while 3 * 2^-26 is three quarters of it and rounds up to 0x0001. 1 +
  // 2^-11 is a tie as well and falls to 0x3C00.
  EXPECT_EQ(bitsOf(castValues<float, half>(ElementType::f32, ElementType::f16,
                                          {65504.0f, 1e6f, std::ldexp(1.0f, -25), -std::ldexp(1.0f, -25),
                                           std::ldexp(3.0f, -26), 1.0f + std::ldexp(1.0f, -11)})),
            (std::vector<std::uint16_t>{0x7BFF, 0x7C00, 0x0000, 0x8000, 0x0001, 0x3C00}));
  EXPECT_TRUE(std::isnan(float(castValues<float, half>(ElementType::f32, ElementType::f16, {float(nan)})[0])));
  // Rounded once, the first value would lie just above the tie and give 0x3C01. Rounding to single
  // precision first drops the 2^-40, which leaves an exact tie that goes to the even 0x3C00. 65520
  // is midway between 65504, the largest finite half, and 65536, and becomes infinity.
  EXPECT_EQ(bitsOf(castValues<double, half>(ElementType::f64, ElementType::f16,
                                           {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 65520.0, -0.0})),
            (std::vector<std::uint16_t>{0x3C00, 0x7C00, 0x8000}));
  // Between 2048 and 4096 halves are 2 apart, so 2049 ties down to 2048, 0x6800; in the si16 case
  // 2051 ties up to 2052, 0x6802. Integers from 65520 on overflow to infinity rather than stopping
  // at 65504.
  EXPECT_EQ(bitsOf(castValues<int, half>(ElementType::si32, ElementType::f16, {65519, 65520, -65520, 2049})),
            (std::vector<std::uint16_t>{0x7BFF, 0x7C00, 0xFC00, 0x6800}));
  EXPECT_EQ(bitsOf(castValues<short, half>(ElementType::si16, ElementType::f16, {2049, 2051, -2051})),
            (std::vector<std::uint16_t>{0x6800, 0x6802, 0xE802}));
  EXPECT_EQ(bitsOf(castValues<long, half>(ElementType::si64, ElementType::f16, {70000, -3})),
            (std::vector<std::uint16_t>{0x7C00, 0xC200}));
  EXPECT_EQ(bitsOf(castValues<signed char, half>(ElementType::si8, ElementType::f16, {-128, 127})),
            (std::vector<std::uint16_t>{0xD800, 0x57F0}));
}

TEST(CastBetweenFloats, WideningIsExactNarrowingRounds) {
  // In order: the smallest subnormal, infinity, negative zero and a value near one third, so that
  // widening is tried on more than normal numbers.
  const std::vector<half> halves = {half::fromBits(0x0001), half::fromBits(0x7C00), half::fromBits(0x8000),
                                    half::fromBits(0x3555)};
  const auto floats = castValues<half, float>(ElementType::f16, ElementType::f32, halves);
  EXPECT_EQ(floats[0], std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(floats[1]));
  EXPECT_TRUE(std::signbit(floats[2]));
  const auto doubles = castValues<half, double>(ElementType::f16, ElementType::f64, halves);
  EXPECT_EQ(doubles[3], static_cast<double>(floats[3]));
  EXPECT_EQ((castValues<double, float>(ElementType::f64, ElementType::f32, {1.0 + std::ldexp(1.0, -24), 1e300})),
            (std::vector<float>{1.0f, std::numeric_limits<float>::infinity()}));
  // The expected double is the value 0.1f really holds, not the double nearest to 0.1.
  EXPECT_EQ((castValues<float, double>(ElementType::f32, ElementType::f64, {0.1f})), (std::vector<double>{0.1f}));
}

// Integer narrowing keeps the low bits: -129 is 0xFF7F and leaves 0x7F, 127, and 70000 - 65536 is
// 4464. Towards floats, ties go to even: 16777217 falls to 16777216, but 16777219 rises to
// 16777220.
TEST(CastIntegers, WrapNarrowSignExtendWideAndRoundToFloats) {
  EXPECT_EQ((castValues<short, signed char>(ElementType::si16, ElementType::si8, {300, -129})),
            (std::vector<signed char>{44, 127}));
  EXPECT_EQ((castValues<long, int>(ElementType::si64, ElementType::si32, {(1L << 32) + 5, -1})),
            (std::vector<int>{5, -1}));
  EXPECT_EQ((castValues<signed char, long>(ElementType::si8, ElementType::si64, {-1, 127})),
            (std::vector<long>{-1, 127}));
  EXPECT_EQ((castValues<int, short>(ElementType::si32, ElementType::si16, {70000})), (std::vector<short>{4464}));
  EXPECT_EQ((castValues<long, float>(ElementType::si64, ElementType::f32, {16777217, 16777219})),
            (std::vector<float>{16777216.0f, 16777220.0f}));
  EXPECT_EQ((castValues<long, double>(ElementType::si64, ElementType::f64, {(1L << 53) + 1})),
            (std::vector<double>{9007199254740992.0}));
  EXPECT_EQ((castValues<int, float>(ElementType::si32, ElementType::f32, {16777217})),
            (std::vector<float>{16777216.0f}));
  EXPECT_EQ((castValues<int, double>(ElementType::si32, ElementType::f64, {-2147483647 - 1})),
            (std::vector<double>{-2147483648.0}));
}

TEST(Cast, IdentityReturnsTheViewItself) {
  // ui8 and opaque16 are refused when a conversion is needed, so this also shows that equal types
  // return before the type is looked up.
  for (ElementType type : {ElementType::f32, ElementType::ui8, ElementType::opaque16}) {
    const Tensor base = makeIota<unsigned char>({2, 4}, ElementType::ui8);
    const Tensor view = test::makeView(base, {2, 2}, {4, 2}, 1);
    Tensor typed = view;
    typed.type = type;
    const Tensor same = typed.cast(type);
    EXPECT_EQ(same.storage, base.storage);
    EXPECT_EQ(same.offset, 1);
    EXPECT_EQ(same.getStrides().vec(), (std::vector<long>{4, 2}));
  }
}

TEST(Cast, StridedViewsGivePackedResultsInLogicalOrder) {
  // The values are 0 to 5 in two rows. Transposed, they are read by columns as 0, 3, 1, 4, 2, 5,
  // and the {3, 2} result gets packed strides of 16 and 8 bytes. The stride of 0 below reads the
  // first row twice, and the crop takes the last two columns.
  const Tensor base = makeIota<int>({2, 3}, ElementType::si32);
  const Tensor transposed = base.permute({1, 0}).cast(ElementType::f64);
  EXPECT_EQ(transposed.getStrides().vec(), (std::vector<long>{16, 8}));
  EXPECT_EQ(transposed.offset, 0);
  EXPECT_EQ(transposed.getData<double>().vec(), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  const Tensor broadcast = test::makeView(base, {2, 3}, {0, 4}, 0).cast(ElementType::si16);
  EXPECT_EQ(broadcast.getData<short>().vec(), (std::vector<short>{0, 1, 2, 0, 1, 2}));
  const Tensor cropped = base.crop({2, 2}, {0, 1}, {}).cast(ElementType::f32);
  EXPECT_EQ(cropped.getData<float>().vec(), (std::vector<float>{1, 2, 4, 5}));
}

// A packed f32 view whose first byte lies at an odd address (a host's
// buffer at any byte): its values, read bytewise, not through misaligned
// floats.
TEST(Cast, APackedViewOffItsAlignmentIsReadBytewise) {
  const float values[3] = {1.5f, -2.75f, 40000.25f};
  std::vector<char> bytes(1 + sizeof values + 3, 0);
  std::memcpy(bytes.data() + 1, values, sizeof values);
  const Tensor odd({3}, {4}, ElementType::f32, 1,
                   std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false));
  const Tensor cast = odd.cast(ElementType::si32);
  const auto integers = cast.getData<int>();
  EXPECT_EQ(std::vector<int>(integers.begin(), integers.end()), (std::vector<int>{1, -2, 40000}));
  const Tensor wide = odd.cast(ElementType::f64);
  const auto doubles = wide.getData<double>();
  EXPECT_EQ(std::vector<double>(doubles.begin(), doubles.end()), (std::vector<double>{1.5, -2.75, 40000.25}));
}

TEST(Cast, ScalarsAndEmptyTensors) {
  const Tensor scalar = makeTensor<float>({}, ElementType::f32, {-3.5f});
  const Tensor converted = scalar.cast(ElementType::si32);
  EXPECT_EQ(converted.rank, 0);
  EXPECT_EQ(converted.getData<int>().vec(), (std::vector<int>{-3}));
  // With an extent of 0 there is nothing to convert, so the result keeps the shape and takes the
  // new type but carries no data.
  const Tensor empty = test::makeView(scalar, {3, 0}, {4, 4}, 0).cast(ElementType::f64);
  EXPECT_EQ(empty.getShape().vec(), (std::vector<long>{3, 0}));
  EXPECT_EQ(empty.type, ElementType::f64);
  EXPECT_FALSE(empty.hasData());
}

TEST(CastDeathTest, UnsupportedTypesNameTheTargetFirst) {
  const Tensor floats = makeIota<float>({2}, ElementType::f32);
  const Tensor bytes = makeIota<unsigned char>({2}, ElementType::ui8);
  EXPECT_KXTL_TRAP(floats.cast(ElementType::ui8), "unknown element type: ui8");
  EXPECT_KXTL_TRAP(bytes.cast(ElementType::f32), "unknown element type: ui8");
  // Both types are unsupported here, which is what shows that the target is checked before the
  // source.
  EXPECT_KXTL_TRAP(bytes.cast(ElementType::bool8), "unknown element type: bool8");
  EXPECT_KXTL_TRAP(floats.cast(ElementType::opaque16), "unknown element type: opaque16");
  // A value outside the enumeration is still reported, under the name unreachable.
  EXPECT_KXTL_TRAP(floats.cast(static_cast<ElementType>(0x40009)), "unknown element type: unreachable");
  Tensor untyped = floats;
  untyped.type = ElementType::invalid;
  EXPECT_KXTL_TRAP(untyped.cast(ElementType::f16), "unknown element type: invalid");
}

} // namespace
} // namespace kxtl
