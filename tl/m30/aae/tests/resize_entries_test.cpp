// The current resizeUnit's resize entries: the older resizeUnit's resize unchanged,
// and its nearest mode on the bytes of elements of any width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"
#include "kxtl/storage.h"
#include "m25_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m30::intrinsic::AaeResize;
using kxtl::m30::intrinsic::AaeResizeNearest;

// One input pixel in start and step, which have 16 fraction bits: start {0, resizeUnit} begins at
// column 1, and a step of resizeUnit / 2 doubles the size.
constexpr long resizeUnit = 65536;
const std::string padMessage = "only support pad value 0 for varied type(>= 16bit)";

// Pad value 1 is refused for si8 as well, although the message speaks of wider types, and the
// nines show that fout is left alone. The same call with 0 then copies the image, since a step of
// one pixel from 0 reads each position's own pixel.
TEST(AaeResizeNearest, OnlyPadValueZero) {
  const Tensor fin = m25test::si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = m25test::si8({1, 2, 2, 1}, {9, 9, 9, 9});
  const LogicalResult refused = AaeResizeNearest(fout, fin, {0, 0}, {resizeUnit, resizeUnit}, false, 1);
  EXPECT_FALSE(refused.succeeded);
  EXPECT_EQ(refused.message, padMessage);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{9, 9, 9, 9}));
  ASSERT_TRUE(AaeResizeNearest(fout, fin, {0, 0}, {resizeUnit, resizeUnit}, false, 0).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{1, 2, 3, 4}));
}

// f16 [1, 4, 4, 3] doubled: output row or column k reads input (k + 1) / 2,
// the half going up; beyond the input it is the edge when clamping and +0
// when padding. Every element is an input element bit for bit.
TEST(AaeResizeNearest, HalfElementsCopiedBitForBit) {
  // The patterns begin at 0x7C01, a NaN, and wrap past 16 bits through the cast. The odd step 977
  // keeps all 48 distinct, so a wrong source pixel or channel cannot match, and a conversion that
  // changed NaN bits would show.
  std::vector<std::uint16_t> input(4 * 4 * 3);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<std::uint16_t>(0x7C01 + 977 * i);
  const Tensor fin = m25test::tensorOf<std::uint16_t>({1, 4, 4, 3}, ElementType::f16, input);
  for (bool clamp : {false, true}) {
    // 0xDEAD is not among the input patterns, nor is it the pad value, so an element left
    // unwritten fails the comparison.
    Tensor fout = m25test::filled<std::uint16_t>({1, 8, 8, 3}, ElementType::f16, 0xDEAD);
    ASSERT_TRUE(AaeResizeNearest(fout, fin, {0, 0}, {resizeUnit / 2, resizeUnit / 2}, clamp, 0).succeeded);
    const std::vector<std::uint16_t> output = m25test::valuesOf<std::uint16_t>(fout);
    for (long h = 0; h < 8; ++h)
      for (long w = 0; w < 8; ++w)
        for (long c = 0; c < 3; ++c) {
          // Output 5 sits at 2.5 and reads row 3; output 7 sits at 3.5 and reaches row 4, the only
          // index past the four input rows. Columns go the same way.
          const long row = (h + 1) / 2, column = (w + 1) / 2;
          std::uint16_t expected = 0;
          if (row < 4 && column < 4)
            expected = input[static_cast<std::size_t>((row * 4 + column) * 3 + c)];
          else if (clamp)
            expected = input[static_cast<std::size_t>(((row < 4 ? row : 3) * 4 + (column < 4 ? column : 3)) * 3 + c)];
          ASSERT_EQ(output[static_cast<std::size_t>((h * 8 + w) * 3 + c)], expected)
              << h << "," << w << "," << c << (clamp ? " clamp" : " pad");
        }
  }
}

TEST(AaeResizeNearest, WideElementsThroughAViewWithGaps) {
  const Tensor fin = m25test::tensorOf<std::uint32_t>({1, 1, 2, 2}, ElementType::si32,
                                                      {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u});
  // Only bytes 0 to 31 are spanned by the view: elements at 0, 8, 16 and 24, four bytes each. The
  // 0xEE fill marks the gaps, so that a packed pixel written straight over the view is caught
  // below.
  auto storage = kxtl::Storage::createUninit(64, kxtl::hostDevice, 0);
  std::memset(storage->data, 0xEE, 64);
  // Channels 8 bytes apart, pixels 16.
  const long shape[4] = {1, 1, 2, 2}, strides[4] = {32, 32, 16, 8};
  Tensor fout(ude::ArrayRef<long>(shape, 4), ude::ArrayRef<long>(strides, 4), ElementType::si32, 0, storage);
  ASSERT_TRUE(AaeResizeNearest(fout, fin, {0, resizeUnit}, {resizeUnit, -resizeUnit}, true, 0).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::uint32_t>(fout),
            (std::vector<std::uint32_t>{0x99AABBCCu, 0xDDEEFF00u, 0x11223344u, 0x55667788u}));
  const auto *bytes = static_cast<const unsigned char *>(storage->data);
  for (int i = 0; i < 64; ++i)
    if ((i % 8) >= 4 || i >= 32) {
      ASSERT_EQ(bytes[i], 0xEE) << i;
    }
}

// One channel with a stride of its own: the byte view shares the storage
// and is written in place.
TEST(AaeResizeNearest, SingleChannelWithAStrideOfItsOwn) {
  for (ElementType type : {ElementType::si8, ElementType::f16}) {
    const long width = static_cast<long>(kxtl::getElementByteWidth(type));
    auto storage = kxtl::Storage::createUninit(64, kxtl::hostDevice, 0);
    std::memset(storage->data, 0xEE, 64);
    // Pixels are 8 bytes apart; the channel stride of 5 fits neither element width and addresses
    // nothing, as there is one channel. An f16 element must still land as two neighbouring bytes
    // at 0 and 8.
    const long shape[4] = {1, 1, 2, 1}, strides[4] = {32, 32, 8, 5};
    Tensor fout(ude::ArrayRef<long>(shape, 4), ude::ArrayRef<long>(strides, 4), type, 0, storage);
    const Tensor fin = m25test::tensorOf<std::uint8_t>({1, 1, 2, width}, ElementType::ui8, {1, 2, 3, 4});
    Tensor typedIn = fin.reinterpret(type);
    ASSERT_TRUE(AaeResizeNearest(fout, typedIn, {0, resizeUnit}, {resizeUnit, -resizeUnit}, true, 0).succeeded);
    const auto *bytes = static_cast<const unsigned char *>(storage->data);
    // The two pixels swap, while the bytes within a pixel keep their order: {1, 2} {3, 4} becomes
    // {3, 4} {1, 2} for f16, and {1} {2} becomes {2} {1} for si8.
    const std::vector<unsigned char> expected =
        width == 1 ? std::vector<unsigned char>{2, 1} : std::vector<unsigned char>{3, 4, 1, 2};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + width),
              std::vector<unsigned char>(expected.begin(), expected.begin() + width));
    EXPECT_EQ(std::vector<unsigned char>(bytes + 8, bytes + 8 + width),
              std::vector<unsigned char>(expected.begin() + width, expected.end()));
    EXPECT_EQ(bytes[width], 0xEE);
    EXPECT_EQ(bytes[8 + width], 0xEE);
  }
}

TEST(AaeResizeNearest, InnerFailuresHaveAnEmptyMessage) {
  // An f16 input into an si8 output gets past the pad check and fails further in, so only
  // succeeded tells the caller; the sevens show that nothing was written.
  const Tensor halfIn = m25test::tensorOf<std::uint16_t>({1, 2, 2, 3}, ElementType::f16, {});
  Tensor bytesOut = m25test::filled<std::int8_t>({1, 2, 2, 3}, ElementType::si8, 7);
  LogicalResult result = AaeResizeNearest(bytesOut, halfIn, {0, 0}, {resizeUnit, resizeUnit}, false, 0);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "");
  for (std::int8_t value : m25test::valuesOf<std::int8_t>(bytesOut))
    ASSERT_EQ(value, 7);
  const Tensor fin = m25test::si8({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = m25test::si8({1, 2, 2, 1}, {0, 0, 0, 0});
  // The same bad start is reported without text here and with a full message by AaeResize below.
  result = AaeResizeNearest(fout, fin, {0, 0, 0}, {resizeUnit, resizeUnit}, false, 0);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "");
  result = AaeResize(fout, fin, {0, 0, 0}, {resizeUnit, resizeUnit}, "nearest", true, false, 0);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "invalid start info. Should contain 2 elements: startH and startW");
  // A type without a width has no bytes to view.
  Tensor untyped = fout;
  untyped.type = ElementType::invalid;
  result = AaeResizeNearest(untyped, fin, {0, 0}, {resizeUnit, resizeUnit}, false, 0);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "");
}

// On si8 the byte view is the tensor itself: both entries store the same.
TEST(AaeResize, NearestEqualsTheByteEntryOnSi8) {
  std::vector<int> values;
  for (int i = 0; i < 2 * 3 * 4 * 2; ++i)
    values.push_back((i * 37) % 256 - 128);
  const Tensor fin = m25test::si8({2, 3, 4, 2}, values);
  for (bool clamp : {false, true}) {
    Tensor viaResize = m25test::si8({2, 5, 3, 2}, {});
    Tensor viaNearest = m25test::si8({2, 5, 3, 2}, {});
    // The first row starts at -40000 / 65536, about -0.61, and rounds to -1, outside fin; the
    // columns reach 200000 / 65536, about 3.05, and stay inside. Row 0 of the output is thus where
    // clamping and padding differ.
    const std::vector<long> start = {-40000, 20000}, step = {41000, 90000};
    ASSERT_TRUE(AaeResize(viaResize, fin, start, step, "nearest", true, clamp, 0).succeeded);
    ASSERT_TRUE(AaeResizeNearest(viaNearest, fin, start, step, clamp, 0).succeeded);
    EXPECT_EQ(m25test::valuesOf<std::int8_t>(viaResize), m25test::valuesOf<std::int8_t>(viaNearest));
  }
}

// Both entries get the same arguments, so one dropped or swapped on the way can show as a
// difference. The first row starts above fin and the last column ends beyond it, so the pad value
// 1234 takes part in the blend.
TEST(AaeResize, ForwardsEverythingToTheOlderUnit) {
  const Tensor fin = m25test::tensorOf<std::uint16_t>({1, 3, 3, 1}, ElementType::ui16,
                                                      {100, 2000, 30000, 40000, 50000, 60000, 7, 8, 9});
  Tensor current = m25test::tensorOf<std::uint8_t>({1, 4, 4, 1}, ElementType::ui8, {});
  Tensor older = m25test::tensorOf<std::uint8_t>({1, 4, 4, 1}, ElementType::ui8, {});
  const std::vector<long> start = {-20000, 10000}, step = {45000, 50000};
  const LogicalResult a = AaeResize(current, fin, start, step, "bilinear", true, false, 1234);
  const LogicalResult b = kxtl::m25::intrinsic::DsuResize(older, fin, start, step, "bilinear", true, false, 1234);
  ASSERT_TRUE(a.succeeded && b.succeeded);
  EXPECT_EQ(m25test::valuesOf<std::uint8_t>(current), m25test::valuesOf<std::uint8_t>(older));
  const LogicalResult refused = AaeResize(current, fin, start, step, "cubic", true, false, 0);
  EXPECT_EQ(refused.message, "Unexpected value");
}

} // namespace
