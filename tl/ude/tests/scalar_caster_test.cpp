// Scalar, string and array casters: what each takes and what it keeps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_values.h"

namespace {

using host::Result;
using ude::TypeCaster;
using ude::TypeTag;
using ude::Value;

// Hands the caster the address of a single record. The value may be a temporary, since it lives
// until the full expression ends, so the caster can read it during the call. Position matters only
// for the text of a refusal.
template <typename T>
Result cast(T &target, const Value &value, std::uint64_t position = 0) {
  return TypeCaster<T>::cast(target, &value, position);
}

TEST(ScalarCaster, DoubleAndFloatBitForBit) {
  // Negative zero, both infinities, a NaN with payload bits and the smallest subnormal. The
  // comparisons below are on bits because a NaN never equals itself and -0.0 equals 0.0, so
  // comparing values would either fail or miss a lost sign.
  const std::uint64_t doubleBits[] = {0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                      0x7FF8000000001234ull, 0x0000000000000001ull};
  for (std::uint64_t bits : doubleBits) {
    double target = 0;
    Value value = host::tagged(TypeTag::Double);
    value.payload[0] = bits;
    EXPECT_TRUE(cast(target, value).success);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(target), bits);
    // The same bits through a pointer to the host's double.
    const double hosted = std::bit_cast<double>(bits);
    double viaPointer = 0;
    EXPECT_TRUE(cast(viaPointer, host::pointerTo(&hosted)).success);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(viaPointer), bits);
  }
  // The same kinds of value in 32 bits: negative zero, infinity, a NaN with payload bits and the
  // smallest subnormal.
  const std::uint32_t floatBits[] = {0x80000000u, 0x7F800000u, 0x7FC00abcu, 0x00000001u};
  for (std::uint32_t bits : floatBits) {
    float target = 0;
    Value value = host::tagged(TypeTag::Float);
    // The float occupies the first four bytes; the rest of the word is not read.
    value.payload[0] = 0xDEADBEEF00000000ull | bits;
    EXPECT_TRUE(cast(target, value).success);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(target), bits);
    const float hosted = std::bit_cast<float>(bits);
    float viaPointer = 0;
    EXPECT_TRUE(cast(viaPointer, host::pointerTo(&hosted)).success);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(viaPointer), bits);
  }
}

TEST(ScalarCaster, IntegersAndBooleans) {
  for (long number : {std::numeric_limits<long>::min(), -1L, 0L, std::numeric_limits<long>::max()}) {
    // 7 is none of the numbers tried, so a caster that reported success without writing would
    // show.
    long target = 7;
    EXPECT_TRUE(cast(target, host::int64(number)).success);
    EXPECT_EQ(target, number);
    long viaPointer = 7;
    EXPECT_TRUE(cast(viaPointer, host::pointerTo(&number)).success);
    EXPECT_EQ(viaPointer, number);
  }
  // Only the first byte of a bool is read; any byte but 0 is true.
  Value flag = host::tagged(TypeTag::Bool);
  // On a little-endian host the first byte of this word is 0x00 and the second 0xFF. Reading the
  // word as a whole would give true, and the target starts as true so that the false must come
  // from the caster.
  flag.payload[0] = 0xFF00;
  bool target = true;
  EXPECT_TRUE(cast(target, flag).success);
  EXPECT_FALSE(target);
  // The first byte is now 2, which must count as true although it is not the usual 1.
  flag.payload[0] = 2;
  EXPECT_TRUE(cast(target, flag).success);
  EXPECT_TRUE(target);
  // A plain byte stands for the host's bool behind the pointer; the target goes back to false
  // first, so the true below is newly written.
  const unsigned char hostByte = 1;
  target = false;
  EXPECT_TRUE(cast(target, host::pointerTo(&hostByte)).success);
  EXPECT_TRUE(target);
}

// Tags must match exactly: not even a float widens to a double. Each target starts with a value
// other than its type's default, so one that was cleared or partly written before the refusal
// would show.
TEST(ScalarCaster, RefusedValueLeavesTheTarget) {
  long number = 5;
  EXPECT_FALSE(cast(number, host::float64(1)).success);
  EXPECT_EQ(number, 5);
  double real = 0.5;
  EXPECT_FALSE(cast(real, host::float32(1)).success);
  EXPECT_EQ(real, 0.5);
  std::string text = "kept";
  EXPECT_FALSE(cast(text, host::int64(1)).success);
  EXPECT_EQ(text, "kept");
  std::vector<long> list{9};
  EXPECT_FALSE(cast(list, host::int64(1)).success);
  EXPECT_EQ(list, std::vector<long>{9});
}

TEST(ScalarCaster, MessageNamesPositionInDecimal) {
  double target = 0;
  // The double caster refuses a float, which makes a message at any position; the position appears
  // as given, 9 as "9-th".
  EXPECT_EQ(cast(target, host::float32(1), 9).message,
            "The 9-th parameter fails to convert. Kernel expect type is double, but got a type float");
  // The first nine characters are "The ", the three digits, the hyphen and the "t", enough to show
  // that a number of several digits is written whole.
  EXPECT_EQ(cast(target, host::float32(1), 123).message.substr(0, 9), "The 123-t");
}

TEST(StringCaster, ExactlyTheCountedBytes) {
  std::string target = "old";
  // Address 0x1 cannot be read, so the cast must look at the length first. Zero bytes still
  // replace the old text with an empty string.
  EXPECT_TRUE(cast(target, host::bytes(TypeTag::Str, reinterpret_cast<const void *>(0x1), 0)).success);
  EXPECT_EQ(target, "");
  const char withNul[] = {'a', 'b', '\0', 'c', 'd'};
  // The length decides, not a terminator: a copy that stopped at the NUL would give "ab" instead
  // of all five bytes.
  EXPECT_TRUE(cast(target, host::bytes(TypeTag::Str, withNul, 5)).success);
  EXPECT_EQ(target, std::string(withNul, 5));
  // These four characters have no terminator, and a length of 2 must take just "xy".
  const char longer[] = {'x', 'y', 'z', 'w'};
  EXPECT_TRUE(cast(target, host::bytes(TypeTag::Str, longer, 2)).success);
  EXPECT_EQ(target, "xy");
}

// A byte length and the number of 8-byte longs it holds, rounded down.
struct ArrayCase {
  std::uint64_t bytes;
  std::size_t elements;
};

TEST(ArrayCaster, WholeElementsOfTheByteLength) {
  const std::vector<long> longs{std::numeric_limits<long>::min(), -3, std::numeric_limits<long>::max()};
  // 24 bytes give 3 longs; 20 give 2, the last 4 bytes being dropped; 7 hold no whole element and
  // give an empty vector, still a success.
  for (ArrayCase row : {ArrayCase{24, 3}, ArrayCase{20, 2}, ArrayCase{7, 0}, ArrayCase{0, 0}}) {
    // Longer than any expected result, so elements left over from before, or results appended to
    // them, would show.
    std::vector<long> target{42, 43, 44, 45};
    EXPECT_TRUE(cast(target, host::bytes(TypeTag::Int64Array, longs.data(), row.bytes)).success);
    EXPECT_EQ(target, std::vector<long>(longs.begin(), longs.begin() + row.elements)) << row.bytes;
  }
  // A zero length does not read the pointer.
  std::vector<double> doubles{1};
  EXPECT_TRUE(cast(doubles, host::bytes(TypeTag::DoubleArray, reinterpret_cast<const void *>(0x8), 0)).success);
  EXPECT_TRUE(doubles.empty());

  // Negative zero, a NaN with payload bits and 1.0, kept as integers so that the source bits are
  // exact.
  const std::vector<std::uint64_t> doubleBits{0x8000000000000000ull, 0x7FF8000000000bad, 0x3FF0000000000000ull};
  EXPECT_TRUE(cast(doubles, host::bytes(TypeTag::DoubleArray, doubleBits.data(), 24)).success);
  ASSERT_EQ(doubles.size(), 3u);
  // Compared as bytes, since the NaN would make an element-wise comparison fail even for a perfect
  // copy.
  EXPECT_EQ(std::memcmp(doubles.data(), doubleBits.data(), 24), 0);

  const std::vector<float> floats{1.5f, -0.0f, 3.0f};
  std::vector<float> floatTarget;
  // 8 of the 12 bytes are given, so the third float must stay out.
  EXPECT_TRUE(cast(floatTarget, host::bytes(TypeTag::FloatArray, floats.data(), 8)).success);
  EXPECT_EQ(floatTarget, (std::vector<float>{1.5f, -0.0f}));
  // The same float array is no double array.
  EXPECT_FALSE(cast(doubles, host::bytes(TypeTag::FloatArray, floats.data(), 8)).success);
}

TEST(ArrayCaster, PointerCopiesTheHostsVector) {
  // The pointer leads to the std::vector object itself, not to its elements, so the length comes
  // from the vector and not from the value.
  std::vector<long> hostLongs{1, 2, 3, 4, 5};
  std::vector<long> longs;
  EXPECT_TRUE(cast(longs, host::pointerTo(&hostLongs)).success);
  EXPECT_EQ(longs, hostLongs);
  // Changing the result must not reach the host's vector: the elements are copied, not shared.
  longs[0] = 99;
  EXPECT_EQ(hostLongs[0], 1);
  const std::vector<long> empty;
  // An empty source replaces the five elements held so far.
  EXPECT_TRUE(cast(longs, host::pointerTo(&empty)).success);
  EXPECT_TRUE(longs.empty());

  const std::vector<double> hostDoubles{0.25, 0.5};
  std::vector<double> doubles;
  EXPECT_TRUE(cast(doubles, host::pointerTo(&hostDoubles)).success);
  EXPECT_EQ(doubles, hostDoubles);
  const std::vector<float> hostFloats{0.75f};
  std::vector<float> floats;
  EXPECT_TRUE(cast(floats, host::pointerTo(&hostFloats)).success);
  EXPECT_EQ(floats, hostFloats);
}

// A length no host buffer can have is refused before anything is allocated
// or read.
TEST(ArrayCaster, LengthBeyondTheAddressSpaceIsRefused) {
  const std::vector<long> longs{1, 2};
  // 2^62 bytes would be 2^59 longs, while the pointer has just 16 bytes behind it.
  const std::uint64_t huge = std::uint64_t{1} << 62;
  std::vector<long> longTarget{7};
  const host::Result refused = cast(longTarget, host::bytes(TypeTag::Int64Array, longs.data(), huge));
  EXPECT_FALSE(refused.success);
  // The tag is the expected one, yet the message gives the type as invalid: an impossible length
  // is reported as a malformed value, not as a value of another type.
  EXPECT_EQ(refused.message, "The 0-th parameter fails to convert. Kernel expect type is int64_t[], but got a type invalid");
  EXPECT_EQ(longTarget, std::vector<long>{7});
  std::vector<double> doubles;
  // The largest 64-bit length, where rounding up or adding to it would wrap around to a small
  // number.
  EXPECT_FALSE(cast(doubles, host::bytes(TypeTag::DoubleArray, longs.data(), ~std::uint64_t{0})).success);
  std::vector<float> floats;
  EXPECT_FALSE(cast(floats, host::bytes(TypeTag::FloatArray, longs.data(), huge)).success);
  std::string text;
  EXPECT_FALSE(cast(text, host::bytes(TypeTag::Str, longs.data(), huge)).success);
}

} // namespace
