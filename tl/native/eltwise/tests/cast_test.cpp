// Cast: every rule as a table in both modes, the narrow destinations'
// out-of-range results, NaN, infinities and -0.0, the refusals, strided views
// and the kernel run by name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/eltwise.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;

// long double holds every si64, ui64 and f64 value exactly.
using Wide = long double;
const Wide nan = std::numeric_limits<Wide>::quiet_NaN();
const Wide inf = std::numeric_limits<Wide>::infinity();
// One more than max64, so as an si64 only its negation can be stored: -two63 is the smallest si64,
// while +two63 fits ui64 and the floating-point types.
const Wide two63 = 9223372036854775808.0L;
const Wide max64 = 9223372036854775807.0L;
const Wide maxU64 = 18446744073709551615.0L;

// The C++ cast stores v before Cast sees it, so an integer source needs a value within its own
// range and NaN or an infinity needs a floating-point source; otherwise the cast here is
// undefined. A bool8 byte is stored unnormalised, which lets the tables feed in 2 or 255 as true.
Tensor one(ET type, Wide v) {
  switch (type) {
  case ET::f16:
    return makeTensor<half>({1}, type, {half(static_cast<double>(v))});
  case ET::f32:
    return makeTensor<float>({1}, type, {static_cast<float>(v)});
  case ET::f64:
    return makeTensor<double>({1}, type, {static_cast<double>(v)});
  case ET::si8:
    return makeTensor<signed char>({1}, type, {static_cast<signed char>(v)});
  case ET::si16:
    return makeTensor<short>({1}, type, {static_cast<short>(v)});
  case ET::si32:
    return makeTensor<int>({1}, type, {static_cast<int>(v)});
  case ET::si64:
    return makeTensor<long>({1}, type, {static_cast<long>(v)});
  case ET::ui16:
    return makeTensor<unsigned short>({1}, type, {static_cast<unsigned short>(v)});
  case ET::ui32:
    return makeTensor<unsigned int>({1}, type, {static_cast<unsigned int>(v)});
  case ET::ui64:
    return makeTensor<unsigned long>({1}, type, {static_cast<unsigned long>(v)});
  default: // ui8, bool8: the byte itself
    return makeTensor<unsigned char>({1}, type, {static_cast<unsigned char>(v)});
  }
}

// Dispatches on the tensor's own type, since reading the bytes as another C++ element would give a
// different value. A bool8 result comes back as its raw byte, so a cast that left 2 instead of 1
// would be noticed.
Wide first(const Tensor &t) {
  switch (t.type) {
  case ET::f16:
    return static_cast<double>(readElements<half>(t).at(0));
  case ET::f32:
    return readElements<float>(t).at(0);
  case ET::f64:
    return readElements<double>(t).at(0);
  case ET::si8:
    return readElements<signed char>(t).at(0);
  case ET::si16:
    return readElements<short>(t).at(0);
  case ET::si32:
    return readElements<int>(t).at(0);
  case ET::si64:
    return readElements<long>(t).at(0);
  case ET::ui16:
    return readElements<unsigned short>(t).at(0);
  case ET::ui32:
    return readElements<unsigned int>(t).at(0);
  case ET::ui64:
    return readElements<unsigned long>(t).at(0);
  default:
    return readElements<unsigned char>(t).at(0);
  }
}

// NaN never compares equal to itself, so an expected NaN accepts any NaN. Comparing the sign bits
// as well separates -0.0 from 0, which == treats as equal; an integer zero reads back as positive,
// so tables for integer destinations must expect plain 0.
bool same(Wide expected, Wide actual) {
  if (std::isnan(expected))
    return std::isnan(actual);
  return expected == actual && std::signbit(expected) == std::signbit(actual);
}

// The tables fill the fields by position: the plain result comes before the saturated one, and
// both are written as values of the destination type.
struct Case {
  ET from;
  Wide value;
  ET to;
  Wide plain;
  Wide saturated;
};

void expectCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    for (const bool saturate : {false, true}) {
      // A new output for each mode, so the saturating run cannot pass on what the plain run left
      // behind. Its type is what selects the conversion.
      Tensor fout = allocateContiguousTensor({1}, c.to);
      const LogicalResult result = Cast(fout, one(c.from, c.value), saturate);
      // A failed assertion leaves only this helper: the remaining rows are skipped, but the
      // calling test goes on after its expectCases call.
      ASSERT_TRUE(result.succeeded) << result.message;
      const Wide expected = saturate ? c.saturated : c.plain;
      // The comparison uses full Wide precision; only the message narrows to double, so values
      // near the 64-bit limits can print rounded.
      EXPECT_TRUE(same(expected, first(fout)))
          << getElementTypeName(c.from) << " " << static_cast<double>(c.value) << " into " << getElementTypeName(c.to)
          << (saturate ? " saturating" : " plain") << " gave " << static_cast<double>(first(fout)) << ", expected "
          << static_cast<double>(expected);
    }
  }
}

// From a floating-point source both columns agree, because destinations of four bytes or more go
// through clampFloat in either mode. Integer sources differ: plain keeps the low bits, so
// 5000000000 into si32 gives 5000000000 - 4294967296 = 705032704, while saturating stops at
// 2147483647. Likewise -7 into ui64 wraps to 2^64 - 7, which is maxU64 - 6, or clamps to 0.
TEST(CastRules, IntoWideIntegers) {
  expectCases({
      {ET::f32, 2.9L, ET::si32, 2, 2},
      {ET::f32, -2.9L, ET::si32, -2, -2},
      {ET::f32, 3.0e9L, ET::si32, 2147483647, 2147483647},
      {ET::f32, -3.0e9L, ET::si32, -2147483648.0L, -2147483648.0L},
      {ET::f32, nan, ET::si32, 0, 0},
      {ET::f32, -0.5L, ET::ui32, 0, 0},
      {ET::f32, -1.5L, ET::ui32, 0, 0},
      {ET::f64, 5.0e9L, ET::ui32, 4294967295.0L, 4294967295.0L},
      {ET::f64, -1.0e3L, ET::si32, -1000, -1000},
      {ET::f64, 4.0e9L, ET::ui32, 4000000000.0L, 4000000000.0L},
      {ET::f64, inf, ET::ui32, 4294967295.0L, 4294967295.0L},
      {ET::f64, -inf, ET::ui32, 0, 0},
      // f64 beyond the 32-bit ranges clamps in the plain mode too.
      {ET::f64, -1.0L, ET::ui32, 0, 0},
      {ET::f64, 1.0e10L, ET::si32, 2147483647, 2147483647},
      {ET::f64, -inf, ET::si32, -2147483648.0L, -2147483648.0L},
      {ET::si64, -1, ET::ui32, 4294967295.0L, 0},
      {ET::si64, 5000000000.0L, ET::si32, 705032704, 2147483647},
      {ET::si64, 4294967297.0L, ET::si32, 1, 2147483647},
      {ET::ui32, 4294967295.0L, ET::si32, -1, 2147483647},
      {ET::ui64, maxU64, ET::si32, -1, 2147483647},
      {ET::ui64, maxU64, ET::si64, -1, max64},
      {ET::ui64, two63, ET::si64, -two63, max64},
      {ET::si32, -7, ET::ui64, maxU64 - 6, 0},
      {ET::si32, 7, ET::ui64, 7, 7},
      {ET::si8, -1, ET::ui64, maxU64, 0},
      {ET::f32, 1.0e30L, ET::si64, max64, max64},
      {ET::f32, -1.0e30L, ET::si64, -two63, -two63},
      {ET::f64, nan, ET::si64, 0, 0},
      {ET::f16, nan, ET::ui64, 0, 0},
      {ET::f32, -3.5L, ET::ui64, 0, 0},
      {ET::f64, 1.0e20L, ET::ui64, maxU64, maxU64},
      {ET::bool8, 2, ET::si32, 1, 1},
      {ET::bool8, 2, ET::ui64, 1, 1},
  });
}

// Plain asks whether the value differs from zero, saturating whether its truncation is at least 1.
// So 0.5 gives 1 and then 0, as does -2. NaN differs from zero, yet clampFloat turns it into 0 for
// the saturating test.
TEST(CastRules, IntoBool) {
  expectCases({
      {ET::f32, 0.5L, ET::bool8, 1, 0},
      {ET::f32, -2.0L, ET::bool8, 1, 0},
      {ET::f64, nan, ET::bool8, 1, 0},
      {ET::si8, -1, ET::bool8, 1, 0},
      {ET::f32, -0.0L, ET::bool8, 0, 0},
      {ET::f32, 1.0L, ET::bool8, 1, 1},
      {ET::f16, 1.9L, ET::bool8, 1, 1},
      {ET::ui8, 200, ET::bool8, 1, 1},
      {ET::ui64, maxU64, ET::bool8, 1, 1},
      {ET::ui8, 2, ET::bool8, 1, 1},
  });
}

TEST(CastRules, IntoFloats) {
  // Halves near 1 are 2^-10 apart, so 1 + 2^-11 lies midway between two of them, and the extra
  // 2^-30 would tip a direct rounding upward. Floats near 1 are 2^-23 apart, so the step through
  // f32 drops the 2^-30 first; the tie that remains goes to the even neighbour, 1.
  const Wide doubleRounded = 1.0L + std::ldexp(1.0L, -11) + std::ldexp(1.0L, -30);
  // The mode plays no part for a floating-point destination, hence the equal columns. The largest
  // finite half is 65504 and the next step would be 65536: 65519 rounds down, while the midpoint
  // 65520 goes to infinity. Ties go to even, so 2049 becomes 2048 and 2^24 + 1 becomes 2^24 in
  // f32.
  expectCases({
      {ET::si32, 65519, ET::f16, 65504, 65504},
      {ET::si32, 65520, ET::f16, inf, inf},
      {ET::ui16, 65535, ET::f16, inf, inf},
      {ET::si16, 2049, ET::f16, 2048, 2048},
      {ET::f32, 1.0e6L, ET::f16, inf, inf},
      {ET::f64, doubleRounded, ET::f16, 1.0L, 1.0L}, // through f32: two roundings
      {ET::f64, -0.0L, ET::f16, -0.0L, -0.0L},
      {ET::f32, nan, ET::f16, nan, nan},
      {ET::si32, 16777217, ET::f32, 16777216, 16777216},
      {ET::ui64, maxU64, ET::f32, 18446744073709551616.0L, 18446744073709551616.0L},
      {ET::f64, 1.0e300L, ET::f32, inf, inf},
      {ET::f16, -inf, ET::f64, -inf, -inf},
      {ET::si64, 9007199254740993.0L, ET::f64, 9007199254740992.0L, 9007199254740992.0L},
      {ET::bool8, 2, ET::f32, 1, 1},
      {ET::f16, 65504, ET::f32, 65504, 65504},
  });
}

// In the plain mode a float is first clamped to the signed width of its source and then cut to the
// low bits. From f32, 3.0e9 clamps to 2147483647, whose low 16 bits are all ones, giving -1 in
// si16; -inf clamps to -2147483648, whose low 8 bits are 0. The pair f16 to ui16 is an exception
// that clamps straight to the destination, so 60000 survives instead of stopping at 32767.
TEST(CastRules, IntoNarrowIntegers) {
  expectCases({
      {ET::f32, 255.5L, ET::ui8, 255, 255},
      {ET::f16, 255.5L, ET::ui8, 255, 255},
      {ET::f32, 256.0L, ET::ui8, 0, 255},
      {ET::f32, -0.5L, ET::ui8, 0, 0},
      {ET::f32, -0.5L, ET::ui16, 0, 0},
      {ET::f16, nan, ET::si8, 0, 0},
      {ET::f32, nan, ET::ui8, 0, 0},
      {ET::f64, nan, ET::si16, 0, 0},
      {ET::f64, nan, ET::ui16, 0, 0},
      {ET::f32, -128.6L, ET::si8, -128, -128},
      {ET::f32, -129.0L, ET::si8, 127, -128},
      {ET::f32, 200.0L, ET::si8, -56, 127},
      {ET::f32, 3.0e9L, ET::si16, -1, 32767},
      {ET::f32, inf, ET::si8, -1, 127},
      {ET::f32, -inf, ET::si8, 0, -128},
      {ET::f16, 60000, ET::si16, 32767, 32767},
      {ET::f16, 60000, ET::ui16, 60000, 60000},
      {ET::f16, -3.5L, ET::ui16, 0, 0},
      {ET::f16, 1000, ET::si8, -24, 127},
      {ET::f16, 40000, ET::si8, -1, 127},
      {ET::f64, 70000, ET::ui16, 4464, 65535},
      {ET::f64, inf, ET::si16, -1, 32767},
      {ET::f64, -inf, ET::ui8, 0, 0},
      {ET::f16, inf, ET::ui8, 255, 255},
      {ET::si32, 70000, ET::si16, 4464, 32767},
      {ET::si32, -70000, ET::si16, -4464, -32768},
      {ET::si8, -1, ET::ui16, 65535, 0},
      {ET::si16, -1, ET::ui8, 255, 0},
      {ET::ui16, 300, ET::si8, 44, 127},
      {ET::ui16, 40000, ET::si16, -25536, 32767},
      {ET::ui64, maxU64, ET::ui8, 255, 255},
      {ET::ui64, two63, ET::si16, 0, 32767},
      {ET::si64, -two63, ET::ui16, 0, 0},
      {ET::ui8, 200, ET::si16, 200, 200},
      {ET::bool8, 255, ET::si8, 1, 1},
      {ET::bool8, 2, ET::ui16, 1, 1},
  });
}

// Values the out-of-range tables leave open take one rule, whatever the
// element's position: truncation saturated at the source's signed width
// (16 bits from f16, 32 from f32, 64 from f64), then the low bits.
TEST(CastRules, PlainOutOfRangeFloatsTakeOneRule) {
  // The source's width decides the result: 3.0e9 from f32 is clamped at 2147483647 and leaves
  // 65535 in ui16, but 5.0e9 from f64 fits 64 bits unclamped and leaves 5000000000 mod 65536 =
  // 61952. Similarly 1.0e10 leaves 58368, which si16 reads as 58368 - 65536.
  expectCases({
      {ET::f32, -1.0L, ET::ui8, 255, 0},
      {ET::f32, -1.0L, ET::ui16, 65535, 0},
      {ET::f64, -3.0L, ET::ui16, 65533, 0},
      {ET::f16, -2.0L, ET::ui8, 254, 0},
      {ET::f16, 40000, ET::ui8, 255, 255},
      {ET::f32, 3.0e9L, ET::ui8, 255, 255},
      {ET::f32, 3.0e9L, ET::ui16, 65535, 65535},
      {ET::f64, 5.0e9L, ET::ui16, 61952, 65535},
      {ET::f64, 1.0e10L, ET::si8, 0, 127},
      {ET::f64, 1.0e10L, ET::si16, 58368 - 65536, 32767},
      {ET::f64, 1.0e30L, ET::si16, -1, 32767},
  });
  // Each element must be -3 + 256 = 253. Lengths such as 7 and 33 are not multiples of a
  // power-of-two block, so leftover elements converted by a different rule than the block would
  // show up.
  for (const long n : {1L, 7L, 16L, 33L, 100L}) {
    const Tensor fin = makeTensor<float>({n}, ET::f32, std::vector<float>(static_cast<std::size_t>(n), -3.0f));
    Tensor fout = allocateContiguousTensor({n}, ET::ui8);
    ASSERT_TRUE(Cast(fout, fin, false).succeeded);
    EXPECT_EQ(readElements<unsigned char>(fout), std::vector<unsigned char>(static_cast<std::size_t>(n), 253)) << n;
  }
}

// Both values are raw bit patterns, not numbers; a type narrower than eight bytes uses only the
// low-order ones, and the rest of result must be zero.
struct FixtureCase {
  ET from;
  ET to;
  std::uint64_t source;
  std::uint64_t result;
};

const FixtureCase numpyCases[] = {
#include "fixtures/cast_fixture.inc"
};

// Random conversions into the floating-point types against numpy
// (fixtures/make_cast_fixture.py), bit for bit.
TEST(CastRules, FloatDestinationsAgreeWithNumpy) {
  // Without this, a fixture cut down to a few rows would still let the loop below pass.
  ASSERT_GT(std::size(numpyCases), 200u);
  for (const FixtureCase &c : numpyCases) {
    Tensor fin = allocateContiguousTensor({1}, c.from);
    // Copying the first bytes of the 64-bit pattern yields its low-order part on a little-endian
    // host only.
    std::memcpy(fin.getMutableData<unsigned char>().data(), &c.source, static_cast<std::size_t>(fin.getElementByteWidth()));
    Tensor fout = allocateContiguousTensor({1}, c.to);
    ASSERT_TRUE(Cast(fout, fin, false).succeeded);
    // Cleared first because the copy fills only the element's width, while the comparison covers
    // all eight bytes.
    std::uint64_t got = 0;
    std::memcpy(&got, fout.getData<unsigned char>().data(), static_cast<std::size_t>(fout.getElementByteWidth()));
    // Comparing bits rather than values also pins the sign of zero and the exact NaN pattern.
    EXPECT_EQ(got, c.result) << getElementTypeName(c.from) << " 0x" << std::hex << c.source << " into "
                             << getElementTypeName(c.to);
  }
}

TEST(CastKernel, Refusals) {
  const Tensor f32x3 = makeTensor<float>({3}, ET::f32, {1, 2, 3});
  Tensor vf32 = allocateContiguousTensor({3}, ET::vf32);
  Tensor vbf16 = allocateContiguousTensor({3}, ET::vbf16);
  Tensor cf8 = allocateContiguousTensor({3}, ET::cf8);
  Tensor noStorage = allocateContiguousTensor({3}, ET::si32);
  // The shape still claims three elements, but with no storage reachableCount gives 0, which is
  // less than fin's 3.
  noStorage.storage.reset();
  struct RefusalCase {
    const char *what;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  // The type check precedes the count check, so the default Tensor() is refused for its type
  // rather than accepted as empty. In the last row the types are equal and need no conversion, yet
  // the size check still applies, as the copy would otherwise run past fout's two elements.
  const std::vector<RefusalCase> cases = {
      {"vf32 fout", vf32, f32x3, "unknown element type: vf32"},
      {"vbf16 fin", makeTensor<float>({3}, ET::f32, {7, 7, 7}), vbf16, "unknown element type: vbf16"},
      {"cf8 fin", makeTensor<unsigned char>({3}, ET::bool8, {7, 7, 7}), cf8, "unknown element type: cf8"},
      {"invalid fin", makeTensor<int>({3}, ET::si32, {7, 7, 7}), Tensor(), "unknown element type: invalid"},
      {"fout shorter than fin", makeTensor<int>({2}, ET::si32, {7, 7}), f32x3, "fout does not hold fin's elements"},
      {"fout without storage", noStorage, f32x3, "fout does not hold fin's elements"},
      {"same type, shorter fout", makeTensor<float>({2}, ET::f32, {7, 7}), f32x3, "fout does not hold fin's elements"},
  };
  for (const RefusalCase &c : cases) {
    Tensor fout = c.fout;
    // Taken before the call so that a refusal can be shown to leave the output's bytes alone.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result = Cast(fout, c.fin, true);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(test::storageBytes(fout), before) << c.what;
  }
}

TEST(CastKernel, CopiesCountsAndViews) {
  // Equal types copy bit for bit, also a type that does not convert.
  const Tensor vin = makeTensor<float>({2}, ET::vf32, {1.5f, -2.0f});
  // vf32 is outside the convertible types; castTypeFault lets it through only because source and
  // destination are the same type.
  Tensor vout = allocateContiguousTensor({2}, ET::vf32);
  ASSERT_TRUE(Cast(vout, vin, false).succeeded);
  EXPECT_EQ(test::storageBytes(vout), test::storageBytes(vin));
  Tensor self = makeTensor<int>({2}, ET::si32, {4, 5});
  ASSERT_TRUE(Cast(self, self, true).succeeded);
  EXPECT_EQ(readElements<int>(self), (std::vector<int>{4, 5}));
  // An empty fin writes nothing, whatever fout is.
  Tensor untouched = makeTensor<int>({2}, ET::si32, {8, 9});
  // The shape {2, 0} has no elements, so the kernel returns success before it looks at fout's
  // size. The types are still checked first, so they have to be convertible ones.
  ASSERT_TRUE(Cast(untouched, allocateContiguousTensor({2, 0}, ET::f32), false).succeeded);
  // Missing storage is treated differently on the two sides: an input without it counts as empty
  // and succeeds, while an output without it is refused once there is something to write.
  Tensor bare = allocateContiguousTensor({2}, ET::f32);
  bare.storage.reset();
  ASSERT_TRUE(Cast(untouched, bare, false).succeeded);
  EXPECT_EQ(readElements<int>(untouched), (std::vector<int>{8, 9}));
  // A longer fout keeps its elements past fin's count.
  Tensor longer = makeTensor<short>({4}, ET::si16, {-9, -9, -9, -9});
  // The loop runs over the source's three elements, truncating toward zero: 1.5 to 1, 2.5 to 2 and
  // -3.5 to -3. The fourth -9 must survive the write back into fout.
  ASSERT_TRUE(Cast(longer, makeTensor<float>({3}, ET::f32, {1.5f, 2.5f, -3.5f}), false).succeeded);
  EXPECT_EQ(readElements<short>(longer), (std::vector<short>{1, 2, -3, -9}));
  // A strided fout receives fin's elements in row-major order; the gaps keep
  // theirs. A transposed fin is read in its own row-major order.
  Tensor base = makeTensor<int>({2, 6}, ET::si32, std::vector<int>(12, -1));
  // The strides are in bytes: 24 is one row of six 4-byte ints and 8 skips every second int, so
  // the view covers columns 0, 2 and 4 of base.
  Tensor strided = kxtl::test::makeView(base, {2, 3}, {24, 8}, 0);
  // The rows {1,2}, {3,4}, {5,6} become {1,3,5} and {2,4,6} once the axes are swapped, and that is
  // the order expected in the view.
  const Tensor fin = makeTensor<unsigned char>({3, 2}, ET::ui8, {1, 2, 3, 4, 5, 6}).permute({1, 0});
  ASSERT_TRUE(Cast(strided, fin, false).succeeded);
  EXPECT_EQ(readElements<int>(base), (std::vector<int>{1, -1, 3, -1, 5, -1, 2, -1, 4, -1, 6, -1}));
}

TEST(CastKernel, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {3}, {200.0f, -129.0f, 2.9f});
  host::HostArray out;
  // The config keeps fout's element type: the host chooses si8.
  out.type = ET::si8;
  out.rank = 1;
  out.shape[0] = 3;
  out.allocate();
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "native::Cast");
  // Fatal, because the pointer is dereferenced in the loop below.
  ASSERT_NE(kernel, nullptr);
  // Both modes write into the same array, but their results differ in the first two elements, so
  // values left from the plain pass would fail the saturating one.
  for (const bool saturate : {false, true}) {
    host::Value outValue = out.value();
    host::Value inValue = fin.value();
    host::Value flag = host::boolean(saturate);
    // The config runs first and has to succeed before the implementation is invoked on the same
    // values.
    const auto config = host::invokeConfig(*kernel, {&outValue}, {&inValue, &flag});
    ASSERT_TRUE(config.success) << config.message;
    const auto impl = host::invokeImpl(*kernel, {&outValue}, {&inValue, &flag});
    ASSERT_TRUE(impl.success) << impl.message;
    // Plain wraps 200 to 200 - 256 = -56 and -129 to -129 + 256 = 127; saturating stops at the si8
    // bounds. Both truncate 2.9 to 2.
    EXPECT_EQ(out.elements<signed char>(),
              saturate ? (std::vector<signed char>{127, -128, 2}) : (std::vector<signed char>{-56, 127, 2}));
  }
}

} // namespace
} // namespace kxtl::native
