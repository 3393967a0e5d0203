/*
 * Runs the two conversions from a luma plane and a half-size chroma plane to a three- or
 * four-channel image, along with their config functions. Results of the four output types are
 * widened to long, so one kind of expected table serves them all. Refusal tests share a runner
 * that snapshots the output's storage before the call and compares it afterwards. Trace tests run
 * the kernel untraced first, then with a trace point set, and require equal tensors as well as the
 * exact lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/image.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// Widening to long lets outputs of different types be compared with the same vectors, and makes a
// failed 8-bit comparison print numbers and not characters.
template <typename T>
std::vector<long> longsOf(const Tensor &tensor) {
  std::vector<long> values;
  for (T value : readElements<T>(tensor))
    values.push_back(value);
  return values;
}

// Picks the reader from the runtime type. Whatever is not si8, ui8 or si16 is read as ui16, so
// callers should pass only those four types.
std::vector<long> elementsOf(const Tensor &tensor) {
  switch (tensor.type) {
  case ElementType::si8: return longsOf<std::int8_t>(tensor);
  case ElementType::ui8: return longsOf<std::uint8_t>(tensor);
  case ElementType::si16: return longsOf<std::int16_t>(tensor);
  default: return longsOf<std::uint16_t>(tensor);
  }
}

// Each chroma sample serves a block of up to two by two luma samples, at row h / 2 and column w /
// 2 rounded down.
TEST(Nv12ToYuv444Sub128, ChromaReplicatedOverOddSizes) {
  // H = 3, W = 5: luma row 2 and column 4 use chroma row 1 and column 2.
  std::vector<std::uint8_t> luma;
  // The value is ten times the flat index, so an expected luma tells its own position: row 1,
  // column 3 is index 8 and holds 80.
  for (int i = 0; i < 15; ++i)
    luma.push_back(static_cast<std::uint8_t>(10 * i));
  const Tensor y = makeTensor<std::uint8_t>({1, 3, 5, 1}, ElementType::ui8, luma);
  // Odd sizes round up, so 3 rows and 5 columns need 2 by 3 chroma pairs. The values count
  // upwards: the pair at row 1, column 2 starts at (1 * 3 + 2) * 2 = 10.
  const Tensor uv = makeTensor<std::uint8_t>({1, 2, 3, 2}, ElementType::ui8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  Tensor fout;
  ASSERT_TRUE(Nv12ToYuv444Sub128Config(fout, y, uv).succeeded);
  // An output without a type gets si8 from the config. It is then replaced by a ui8 one, so that
  // the expected numbers are the input bytes without the offset of 128.
  ASSERT_EQ(fout.type, ElementType::si8);
  fout = allocateContiguousTensor({1, 3, 5, 3}, ElementType::ui8);
  ASSERT_TRUE(Nv12ToYuv444Sub128(fout, y, uv).succeeded);
  const std::vector<long> values = elementsOf(fout);
  // Picks the three channels of one pixel out of the packed values; the 5 is the image width.
  auto pixel = [&](long h, long w) {
    const long at = (h * 5 + w) * 3;
    return std::vector<long>{values[at], values[at + 1], values[at + 2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<long>{0, 0, 1}));
  EXPECT_EQ(pixel(1, 3), (std::vector<long>{80, 2, 3}));
  EXPECT_EQ(pixel(2, 4), (std::vector<long>{140, 10, 11}));
  EXPECT_EQ(pixel(2, 1), (std::vector<long>{110, 6, 7}));
}

// Both pixels share the single chroma pair. In si8 each byte drops by 128, so 0, 128 and 255
// become -128, 0 and 127; in ui8 the bytes pass through unchanged.
TEST(Nv12ToYuv444Sub128, SignedOutputCentresOnZero) {
  const Tensor y = makeTensor<std::uint8_t>({1, 1, 2, 1}, ElementType::ui8, {0, 255});
  const Tensor uv = makeTensor<std::uint8_t>({1, 1, 1, 2}, ElementType::ui8, {128, 255});
  Tensor si8 = allocateContiguousTensor({1, 1, 2, 3}, ElementType::si8);
  ASSERT_TRUE(Nv12ToYuv444Sub128(si8, y, uv).succeeded);
  EXPECT_EQ(elementsOf(si8), (std::vector<long>{-128, 0, 127, 127, 0, 127}));
  Tensor ui8 = allocateContiguousTensor({1, 1, 2, 3}, ElementType::ui8);
  ASSERT_TRUE(Nv12ToYuv444Sub128(ui8, y, uv).succeeded);
  EXPECT_EQ(elementsOf(ui8), (std::vector<long>{0, 128, 255, 255, 128, 255}));
}

// y = 1023, u = 50, v = 200 through all eight type and mode cases.
TEST(MixedPrecisionNv12ToYuv444, EightTypeAndModeCases) {
  // The length of pixel also sets the channel count of the output, three or four.
  struct Case {
    ElementType type;
    long yMode;
    bool pack;
    std::vector<long> pixel;
  };
  // With yMode -10 the luma is shifted left by 6, so 1023 becomes 65472, or 32704 once 32768 is
  // taken off for signed outputs. An 8-bit output without pack keeps the low byte, 192 or -64.
  // Pack stores the low byte and then the high byte: 65472 gives 192 and 255. With yMode 10 there
  // is no shift, and 1023 splits into 255 and 3.
  const std::vector<Case> cases = {
      {ElementType::si16, -10, false, {32704, 178, 72}},
      {ElementType::ui16, -10, false, {65472, 50, 200}},
      {ElementType::si8, -10, false, {-64, -78, 72}},
      {ElementType::ui8, -10, false, {192, 50, 200}},
      {ElementType::si16, -10, true, {192, 127, 178, 72}},
      {ElementType::ui16, -10, true, {192, 255, 50, 200}},
      {ElementType::si8, -10, true, {-64, 127, -78, 72}},
      {ElementType::ui8, -10, true, {192, 255, 50, 200}},
      {ElementType::si8, 10, true, {-1, -125, -78, 72}},
      {ElementType::ui16, 10, true, {255, 3, 50, 200}},
      // yMode 8 turns pack mode off.
      {ElementType::ui16, 8, true, {1023, 50, 200}},
      {ElementType::ui16, -16, false, {1023, 50, 200}},
  };
  const Tensor y = makeTensor<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, {1023});
  const Tensor uv = makeTensor<std::uint8_t>({1, 1, 1, 2}, ElementType::ui8, {50, 200});
  for (const Case &c : cases) {
    Tensor fout = allocateContiguousTensor({1, 1, 1, static_cast<long>(c.pixel.size())}, c.type);
    const LogicalResult result = MixedPrecisionNv12ToYuv444(fout, y, uv, c.yMode, c.pack);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(elementsOf(fout), c.pixel) << getElementTypeName(c.type) << " " << c.yMode << " " << c.pack;
  }
}

// Covers both ends of the luma range and the largest shift. With yMode 0 the luma is not shifted,
// so 0 and 65535 become -32768 and 32767 in si16.
TEST(MixedPrecisionNv12ToYuv444, ShiftEndsAndSignedRange) {
  const Tensor y = makeTensor<std::uint16_t>({1, 1, 2, 1}, ElementType::ui16, {0, 65535});
  // In a 16-bit signed output the chroma byte has its top bit inverted and is then widened
  // unsigned: 255 gives 127 and 0 gives 128, not -128.
  const Tensor uv = makeTensor<std::int8_t>({1, 1, 1, 2}, ElementType::si8, {-1, 0});  // read as 255, 0
  Tensor fout = allocateContiguousTensor({1, 1, 2, 3}, ElementType::si16);
  ASSERT_TRUE(MixedPrecisionNv12ToYuv444(fout, y, uv, 0, false).succeeded);
  EXPECT_EQ(elementsOf(fout), (std::vector<long>{-32768, 127, 128, 32767, 127, 128}));
  const Tensor one = makeTensor<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, {1});
  Tensor shifted = allocateContiguousTensor({1, 1, 1, 3}, ElementType::ui16);
  // With yMode -1 the shift is 15, which moves the lowest bit to the top: 1 becomes 32768.
  ASSERT_TRUE(MixedPrecisionNv12ToYuv444(shifted, one, uv, -1, false).succeeded);
  EXPECT_EQ(elementsOf(shifted)[0], 32768);
}

// The config decides two things apart from each other: the channel count, and a type for outputs
// that have none.
TEST(MixedPrecisionNv12ToYuv444, ConfigChannelsAndTypes) {
  struct Case {
    long yMode;
    bool pack;
    ElementType preset;
    long channels;
    ElementType type;
  };
  // Four channels need pack together with a yMode other than 8, so the first entry has three
  // despite its flag. The last two entries differ only in the preset type, which the config keeps
  // when it is set.
  const std::vector<Case> cases = {
      {8, true, ElementType::invalid, 3, ElementType::si8},
      {12, false, ElementType::invalid, 3, ElementType::si16},
      {-3, true, ElementType::invalid, 4, ElementType::si8},
      {-3, true, ElementType::ui16, 4, ElementType::ui16},
  };
  const Tensor y = shapeOnly({1, 4, 6, 1}, ElementType::ui16);
  const Tensor uv = shapeOnly({1, 2, 3, 2}, ElementType::ui8);
  for (const Case &c : cases) {
    // Starts with a one-dimensional shape, to show that the config replaces it while it respects
    // the preset type.
    Tensor fout = shapeOnly({1}, c.preset);
    ASSERT_TRUE(MixedPrecisionNv12ToYuv444Config(fout, y, uv, c.yMode, c.pack).succeeded);
    EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{1, 4, 6, c.channels})) << c.yMode;
    EXPECT_EQ(fout.type, c.type) << c.yMode;
  }
  // For negative modes the shift is yMode + 16, so -16 shifts by nothing and -17 would ask for a
  // negative shift.
  Tensor fout;
  EXPECT_EQ(MixedPrecisionNv12ToYuv444Config(fout, y, uv, -17, false).message,
            "invalid yMode -17. yMode should be -16 or more");
  Tensor sub;
  ASSERT_TRUE(Nv12ToYuv444Sub128Config(sub, shapeOnly({1, 4, 6, 1}, ElementType::ui8), uv).succeeded);
  EXPECT_EQ(sub.getShape().vec(), (std::vector<long>{1, 4, 6, 3}));
  EXPECT_EQ(sub.type, ElementType::si8);
  // The same inputs as just above, but with a type already set: the config keeps ui8 and does not
  // choose si8.
  Tensor kept = shapeOnly({1}, ElementType::ui8);
  ASSERT_TRUE(Nv12ToYuv444Sub128Config(kept, shapeOnly({1, 4, 6, 1}, ElementType::ui8), uv).succeeded);
  EXPECT_EQ(kept.type, ElementType::ui8);
}

// Both configs must give the same text for each entry, so the table has one message column.
TEST(Nv12ToYuv444, ConfigMessagesInCheckOrder) {
  struct Case {
    const char *label;
    Tensor y;
    Tensor uv;
    std::string message;
  };
  // The first entry has a negative dimension in the chroma alone, so both planes are looked at.
  // "typed rank 0" also has planes of different rank, but the minimum rank is reported. So does
  // "rank 2", whose luma has no type.
  const std::vector<Case> cases = {
      {"dynamic", shapeOnly({1, 2, 2, 1}, ElementType::ui8), shapeOnly({1, -1, 1, 2}, ElementType::ui8),
       "ImageConvert inputs should not have dynamic shape"},
      {"typed rank 0", shapeOnly({}, ElementType::ui8), shapeOnly({1, 1, 1, 2}, ElementType::ui8),
       "y, uv and output must be at least 3d"},
      {"uv rank", shapeOnly({1, 2, 2, 1}, ElementType::ui8), shapeOnly({1, 1, 2}, ElementType::ui8),
       "invalid rank. Y and Uv tensor should have same rank"},
      {"rank 2", shapeOnly({2, 1}, ElementType::invalid), shapeOnly({1, 1, 2}, ElementType::ui8),
       "y, uv and output must be at least 3d"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    EXPECT_EQ(Nv12ToYuv444Sub128Config(fout, c.y, c.uv).message, c.message) << c.label;
    Tensor mixed;
    EXPECT_EQ(MixedPrecisionNv12ToYuv444Config(mixed, c.y, c.uv, 0, false).message, c.message) << c.label;
    EXPECT_EQ(fout.type, ElementType::invalid) << c.label;
  }
}

// Both configs make their kernel's checks on the output they size, once
// both planes are described.
TEST(Nv12ToYuv444, ConfigRefusesWhatItsKernelRefuses) {
  // The two strings are the messages expected from the two configs; an empty one means that the
  // call must succeed.
  struct Case {
    const char *label;
    Tensor y;
    Tensor uv;
    std::string sub128;
    std::string mixed;
  };
  const ElementType u8 = ElementType::ui8;
  const ElementType u16 = ElementType::ui16;
  const std::string yDepth = "invalid size of direction C. The size of direction C of tensor Y should be 1";
  const std::string uvDepth = "invalid size of direction C. The size of direction C of tensor UV should be 2";
  const std::string uvShape = "invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}";
  // Depth and shape are checked before types: "uv depth" gives the first config a ui16 luma, which
  // it would refuse too, yet the depth is reported. The two plane entries mirror each other, as
  // each config accepts the luma type that the other refuses.
  const std::vector<Case> cases = {
      {"y depth", shapeOnly({1, 4, 6, 2}, u8), shapeOnly({1, 2, 3, 2}, u8), yDepth, yDepth},
      {"uv depth", shapeOnly({1, 4, 6, 1}, u16), shapeOnly({1, 2, 3, 1}, u8), uvDepth, uvDepth},
      {"uv rows", shapeOnly({1, 4, 6, 1}, u16), shapeOnly({1, 3, 3, 2}, u8), uvShape, uvShape},
      {"ui8 planes", shapeOnly({1, 4, 6, 1}, u8), shapeOnly({1, 2, 3, 2}, u8), "",
       "invalid ElementType. The ElementType of tensor Y should be ui16"},
      {"ui16 luma", shapeOnly({1, 4, 6, 1}, u16), shapeOnly({1, 2, 3, 2}, u8),
       "invalid ElementType. The ElementType of tensor Y and Uv should be ui8", ""},
      {"f16 chroma", shapeOnly({1, 4, 6, 1}, u16), shapeOnly({1, 2, 3, 2}, ElementType::f16),
       "invalid ElementType. The ElementType of tensor Y and Uv should be ui8", "unknown element type: f16"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    const LogicalResult sub128 = Nv12ToYuv444Sub128Config(fout, c.y, c.uv);
    EXPECT_EQ(sub128.succeeded, c.sub128.empty()) << c.label;
    EXPECT_EQ(sub128.message, c.sub128) << c.label;
    // A success sizes the output to rank 4, while a refusal must leave the default-built tensor at
    // rank 0.
    EXPECT_EQ(fout.rank, c.sub128.empty() ? 4 : 0) << c.label;
    Tensor mixed;
    const LogicalResult result = MixedPrecisionNv12ToYuv444Config(mixed, c.y, c.uv, 0, false);
    EXPECT_EQ(result.succeeded, c.mixed.empty()) << c.label;
    EXPECT_EQ(result.message, c.mixed) << c.label;
  }
  // An output asked of a type no walk writes.
  Tensor f32 = shapeOnly({}, ElementType::f32);
  EXPECT_EQ(Nv12ToYuv444Sub128Config(f32, shapeOnly({1, 4, 6, 1}, u8), shapeOnly({1, 2, 3, 2}, u8)).message,
            "unknown element type: f32");
  // The preset output had rank 0, and the refused config must not have given it the shape it
  // worked out.
  EXPECT_EQ(f32.rank, 0);
}

// One refused kernel call. A valid set of tensors is spoiled in one or more places, and message
// names the check that should answer first.
struct KernelCase {
  const char *label;
  Tensor fout;
  Tensor y;
  Tensor uv;
  std::string message;
};

// A non-zero fill, so that output cleared to zero before a refusal would show up as a change.
Tensor bytesOf(std::vector<long> shape, ElementType type) { return test::filledBytes(shape, type, 0x33); }

// Runs each case through one of the two kernels. yMode reaches only the mixed one, and pack mode
// is always off, so a four-channel output counts as a fault there.
void expectMessages(const std::vector<KernelCase> &cases, bool mixed, long yMode = 0) {
  for (const KernelCase &c : cases) {
    Tensor fout = c.fout;
    // Takes the whole storage and not just the elements of the view. An output without storage
    // gives an empty vector both times, so for it only the message is tested.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result =
        mixed ? MixedPrecisionNv12ToYuv444(fout, c.y, c.uv, yMode, false) : Nv12ToYuv444Sub128(fout, c.y, c.uv);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(test::storageBytes(fout), before) << c.label;
  }
}

// The three tensors declared first fit together, so a case that replaces one of them tests that
// one alone.
TEST(Nv12ToYuv444Sub128, KernelMessagesInCheckOrderNothingWritten) {
  const ElementType u8 = ElementType::ui8;
  const Tensor y = bytesOf({1, 3, 5, 1}, u8);
  const Tensor uv = bytesOf({1, 2, 3, 2}, u8);
  const Tensor out = bytesOf({1, 3, 5, 3}, ElementType::si8);
  // Cases with two faults fix the order: "Yuv c" also has a wrong luma depth, and "Y c" a wrong
  // chroma depth. In "y smaller than output" the chroma suits both heights, since 3 and 4 rows
  // each need 2 chroma rows, so only the comparison with the luma can refuse it.
  expectMessages(
      {
          {"rank before c", bytesOf({3, 5, 4}, ElementType::si8), y, uv,
           "invalid rank. Yuv, Y and Uv tensor should have same rank"},
          {"rank of y and uv", shapeOnly({}, ElementType::invalid), y, bytesOf({2, 3, 2}, u8),
           "invalid rank. Yuv, Y and Uv tensor should have same rank"},
          {"Yuv c", bytesOf({1, 3, 5, 4}, ElementType::si8), bytesOf({1, 3, 5, 2}, u8), uv,
           "invalid size of direction C. The size of direction C of tensor Yuv should be 3"},
          {"Y c", out, bytesOf({1, 3, 5, 2}, u8), bytesOf({1, 2, 3, 3}, u8),
           "invalid size of direction C. The size of direction C of tensor Y should be 1"},
          {"UV c", out, y, bytesOf({1, 2, 3, 3}, u8),
           "invalid size of direction C. The size of direction C of tensor UV should be 2"},
          {"uv one column short", out, y, bytesOf({1, 2, 2, 2}, u8),
           "invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}"},
          {"uv batch", out, y, bytesOf({2, 2, 3, 2}, u8),
           "invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}"},
          {"y ui16", out, bytesOf({1, 3, 5, 1}, ElementType::ui16), uv,
           "invalid ElementType. The ElementType of tensor Y and Uv should be ui8"},
          {"uv si8", out, y, bytesOf({1, 2, 3, 2}, ElementType::si8),
           "invalid ElementType. The ElementType of tensor Y and Uv should be ui8"},
          // Beyond the listed checks: what the walk needs.
          {"f32 output", bytesOf({1, 3, 5, 3}, ElementType::f32), y, uv, "unknown element type: f32"},
          {"unset uv", out, y, shapeOnly({1, 2, 3, 2}, ElementType::invalid), "unknown element type: invalid"},
          {"unset y", out, shapeOnly({1, 3, 5, 1}, ElementType::invalid), uv, "unknown element type: invalid"},
          {"rank 2", bytesOf({5, 3}, ElementType::si8), bytesOf({5, 1}, u8), bytesOf({3, 2}, u8),
           "y, uv and output must be at least 3d"},
          {"y smaller than output", bytesOf({1, 4, 5, 3}, ElementType::si8), y, uv,
           "invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}"},
          {"y batch", bytesOf({2, 3, 5, 3}, ElementType::si8), y, bytesOf({2, 2, 3, 2}, u8),
           "invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}"},
          {"output without storage", shapeOnly({1, 3, 5, 3}, ElementType::si8), y, uv,
           "Yuv has no storage for its shape"},
          {"y without storage", out, shapeOnly({1, 3, 5, 1}, u8), uv, "Y has no storage for its shape"},
          {"uv without storage", out, y, shapeOnly({1, 2, 3, 2}, u8), "Uv has no storage for its shape"},
      },
      false);
}

// The ui16 luma and the three-channel output are valid for yMode 0 without pack, so each entry's
// fault lies in what it replaces.
TEST(MixedPrecisionNv12ToYuv444, KernelMessagesInCheckOrderNothingWritten) {
  const Tensor y = bytesOf({1, 2, 2, 1}, ElementType::ui16);
  const Tensor uv = bytesOf({1, 1, 1, 2}, ElementType::ui8);
  const Tensor out = bytesOf({1, 2, 2, 3}, ElementType::si16);
  // In "y smaller than output" one chroma row suits both 1 and 2 luma rows, so the chroma check
  // passes and the luma shape is what gets refused. A 16-bit chroma is named only by its element
  // type.
  expectMessages(
      {
          {"rank", bytesOf({2, 2, 3}, ElementType::si16), y, uv,
           "invalid rank. Yuv, Y and Uv tensor should have same rank"},
          {"four channels without pack", bytesOf({1, 2, 2, 4}, ElementType::si16), y, uv,
           "invalid size of direction C. The size of Nv12 direction C of tensor Yuv pack mode should be 4, others "
           "should be 3"},
          {"Y c", out, bytesOf({1, 2, 2, 2}, ElementType::ui16), uv,
           "invalid size of direction C. The size of direction C of tensor Y should be 1"},
          {"UV c", out, y, bytesOf({1, 1, 1, 1}, ElementType::ui8),
           "invalid size of direction C. The size of direction C of tensor UV should be 2"},
          {"uv shape", out, y, bytesOf({1, 1, 2, 2}, ElementType::ui8),
           "invalid shape. Uv tensor's shape must match Yuv tensor's {n, h/2, w/2, 2}"},
          {"y ui8", out, bytesOf({1, 2, 2, 1}, ElementType::ui8), uv,
           "invalid ElementType. The ElementType of tensor Y should be ui16"},
          // Beyond the listed checks.
          {"f32 output", bytesOf({1, 2, 2, 3}, ElementType::f32), y, uv, "unknown element type: f32"},
          {"uv of 16 bits", out, y, bytesOf({1, 1, 1, 2}, ElementType::si16), "unknown element type: si16"},
          {"y smaller than output", bytesOf({1, 2, 1, 3}, ElementType::si16), bytesOf({1, 1, 1, 1}, ElementType::ui16),
           uv, "invalid shape. Y tensor's shape must match Yuv tensor's {n, h, w, 1}"},
      },
      true);
  // All three tensors are valid here, so the mode is the only thing left to refuse.
  expectMessages({{"yMode -17", out, y, uv, "invalid yMode -17. yMode should be -16 or more"}}, true, -17);
}

// Covers outputs that are not packed in row order, and images in which one dimension is zero.
TEST(Nv12ToYuv444, StridedOutputAndEmptyImages) {
  const Tensor y = makeTensor<std::uint8_t>({1, 2, 2, 1}, ElementType::ui8, {0, 64, 128, 255});
  const Tensor uv = makeTensor<std::uint8_t>({1, 1, 1, 2}, ElementType::ui8, {10, 20});
  // A transposed view: h and w exchanged in a (1, 2, 2, 3) buffer of -9.
  Tensor whole = makeTensor<std::int8_t>({1, 2, 2, 3}, ElementType::si8, std::vector<std::int8_t>(12, -9));
  // Strides are in bytes, and an si8 element takes one. Stepping a row moves 3 bytes and stepping
  // a column 6, the reverse of the packed layout.
  Tensor fout = kxtl::test::makeView(whole, {1, 2, 2, 3}, {12, 3, 6, 1}, 0);
  ASSERT_TRUE(Nv12ToYuv444Sub128(fout, y, uv).succeeded);
  // Reading through the view gives row order again: the lumas 0, 64, 128 and 255 less 128, each
  // followed by the shared chroma 10 - 128 = -118 and 20 - 128 = -108.
  EXPECT_EQ(elementsOf(fout), (std::vector<long>{-128, -118, -108, -64, -118, -108, 0, -118, -108, 127, -118, -108}));
  // A channel slice: only channels 0..2 of a four-channel buffer.
  Tensor wide = makeTensor<std::uint8_t>({1, 2, 2, 4}, ElementType::ui8, std::vector<std::uint8_t>(16, 77));
  // The pixel stride stays at 4 bytes while the view has 3 channels, so the fourth byte of each
  // pixel lies outside it and has to keep its 77.
  Tensor sliced = kxtl::test::makeView(wide, {1, 2, 2, 3}, {16, 8, 4, 1}, 0);
  ASSERT_TRUE(Nv12ToYuv444Sub128(sliced, y, uv).succeeded);
  const std::vector<std::uint8_t> all = readElements<std::uint8_t>(wide);
  for (long pixel = 0; pixel < 4; ++pixel)
    EXPECT_EQ(all[pixel * 4 + 3], 77);
  // Byte 4 starts the second pixel, whose luma is 64. This shows that the kernel did write into
  // the buffer and did not just leave the fourth channel alone.
  EXPECT_EQ(all[4], 64);
  // Zero-sized images succeed and write nothing.
  for (const std::vector<long> &shape : {std::vector<long>{0, 2, 2}, std::vector<long>{1, 0, 2}, std::vector<long>{1, 2, 0}}) {
    // The chroma sizes are rounded up from these: 2 gives 1 and 0 stays 0, so the planes still fit
    // together and the shape checks pass.
    const long h = shape[1], w = shape[2];
    Tensor empty = allocateContiguousTensor({shape[0], h, w, 3}, ElementType::si8);
    EXPECT_TRUE(Nv12ToYuv444Sub128(empty, allocateContiguousTensor({shape[0], h, w, 1}, ElementType::ui8),
                                   allocateContiguousTensor({shape[0], (h + 1) / 2, (w + 1) / 2, 2}, ElementType::ui8))
                    .succeeded);
  }
}

// One pixel is traced in an even-sized image, for both output signs and for a point that is too
// short.
TEST(Nv12ToYuv444Sub128, TraceLinesOfOnePixel) {
  std::vector<std::uint8_t> luma(16, 0);
  luma[1 * 4 + 2] = 200;
  const Tensor y = makeTensor<std::uint8_t>({1, 4, 4, 1}, ElementType::ui8, luma);
  // The traced pixel at row 1, column 2 uses the chroma pair at row 0, column 1, the only non-zero
  // one, so a wrong chroma position would log zeros.
  const Tensor uv = makeTensor<std::uint8_t>({1, 2, 2, 2}, ElementType::ui8, {0, 0, 5, 250, 0, 0, 0, 0});
  struct Case {
    ElementType type;
    std::vector<long> point;
    std::vector<std::string> lines;
  };
  // These lines come first whatever the output type. They name the position in each input plane,
  // so the chroma coordinates are the halved ones.
  const std::vector<std::string> loads = {"y = y[0,1,2,0] -> 200", "u = u[0,0,1,0] -> 5", "v = v[0,0,1,1] -> 250"};
  // Puts the shared load lines before the ones that depend on the output type.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = loads;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Only signed output logs the offset lines, where 200, 5 and 250 become 72, -123 and 122. The
  // channel entry 7 lies outside the image but is not compared. The last point has three entries
  // for a tensor of rank 4, so no line is expected.
  const std::vector<Case> cases = {
      {ElementType::si8, {0, 1, 2, 7},
       with({"y += 128 -> 72", "u += 128 -> -123", "v += 128 -> 122", "yuv[0,1,2,0] = y -> 72",
             "yuv[0,1,2,1] = u -> -123", "yuv[0,1,2,2] = v -> 122"})},
      {ElementType::ui8, {0, 1, 2, 0}, with({"yuv[0,1,2,0] = y -> 200", "yuv[0,1,2,1] = u -> 5", "yuv[0,1,2,2] = v -> 250"})},
      {ElementType::si8, {0, 1, 2}, {}},
  };
  for (const Case &c : cases) {
    // This run comes before the Tracing object exists, so it is untraced and serves as the
    // reference for the comparison at the end of the loop.
    Tensor plain = allocateContiguousTensor({1, 4, 4, 3}, c.type);
    ASSERT_TRUE(Nv12ToYuv444Sub128(plain, y, uv).succeeded);
    Tensor traced = allocateContiguousTensor({1, 4, 4, 3}, c.type);
    Tracing tracing(c.point);
    ASSERT_TRUE(Nv12ToYuv444Sub128(traced, y, uv).succeeded);
    EXPECT_EQ(tracing.lines(), c.lines) << getElementTypeName(c.type);
    EXPECT_TRUE(Tensor::equal(plain, traced));
  }
}

// Traces the last pixel of a 2 by 2 image, whose luma is the only non-zero one.
TEST(MixedPrecisionNv12ToYuv444, TraceLinesPlainAndPack) {
  const Tensor y = makeTensor<std::uint16_t>({1, 2, 2, 1}, ElementType::ui16, {0, 0, 0, 1023});
  const Tensor uv = makeTensor<std::uint8_t>({1, 1, 1, 2}, ElementType::ui8, {50, 200});
  // The shift line belongs to this shared part because all cases use yMode -10: 1023 * 64 = 65472.
  const std::vector<std::string> loads = {"y = y[0,1,1,0] -> 1023", "u = u[0,0,0,0] -> 50", "v = v[0,0,0,1] -> 200",
                                          "y = 1023 >> 6 -> 65472"};
  struct Case {
    ElementType type;
    bool pack;
    std::vector<std::string> tail;
  };
  // With pack the luma is logged as one whole value at channel 0, before it is split into bytes.
  // Channel 1 gets no line of its own, and the chroma lines name channels 2 and 3. The si16 case
  // logs 178 for a chroma of 50 where si8 logs -78, the same byte read unsigned and signed.
  const std::vector<Case> cases = {
      {ElementType::si16, false,
       {"y += -32768 -> 32704", "u += -128 -> 178", "v += -128 -> 72", "yuv[0,1,1,0] = y -> 32704",
        "yuv[0,1,1,1] = u -> 178", "yuv[0,1,1,2] = v -> 72"}},
      {ElementType::si8, true,
       {"y += -32768 -> 32704", "u += -128 -> -78", "v += -128 -> 72", "yuv[0,1,1,0] = y -> 32704",
        "yuv[0,1,1,2] = u -> -78", "yuv[0,1,1,3] = v -> 72"}},
      {ElementType::ui8, true, {"yuv[0,1,1,0] = y -> 65472", "yuv[0,1,1,2] = u -> 50", "yuv[0,1,1,3] = v -> 200"}},
  };
  for (const Case &c : cases) {
    const long depth = c.pack ? 4 : 3;
    Tensor plain = allocateContiguousTensor({1, 2, 2, depth}, c.type);
    ASSERT_TRUE(MixedPrecisionNv12ToYuv444(plain, y, uv, -10, c.pack).succeeded);
    Tensor traced = allocateContiguousTensor({1, 2, 2, depth}, c.type);
    // Created after the untraced run and destroyed at the end of each pass, which clears the trace
    // point before the next case starts.
    Tracing tracing({0, 1, 1, 0});
    ASSERT_TRUE(MixedPrecisionNv12ToYuv444(traced, y, uv, -10, c.pack).succeeded);
    std::vector<std::string> expected = loads;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(tracing.lines(), expected) << getElementTypeName(c.type);
    // The traced run must store exactly what the untraced one did, in plain and in pack mode.
    EXPECT_TRUE(Tensor::equal(plain, traced));
  }
}

} // namespace
} // namespace kxtl::korvane
