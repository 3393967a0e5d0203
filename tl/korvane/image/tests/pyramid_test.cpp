/*
 * Exercises Pyramid, which maps a ui8 tensor element by element to ui8, ui16, si8 or si16, and
 * PyramidConfig, which settles the output's shape and type. A helper allocates the output itself
 * and calls the kernel directly, so the value mapping is tested apart from the config step. The
 * remaining tests pin the refusal texts and their order, check that a refused call leaves the
 * output's bytes alone, write through a strided view, and compare a traced run with an untraced
 * one.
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

// The values sit at both ends of the ui8 range and on both sides of 128, the smallest input for
// which adding 128 passes 255 and wraps.
const std::vector<std::uint8_t> bytes = {0, 127, 128, 255, 200, 1};

// Out must be the C++ type that matches type, since the output is read back as Out. The shape must
// hold six elements to fit bytes. Widening to long lets one kind of expected list serve every
// output type.
template <typename Out>
std::vector<long> pyramidOf(ElementType type, std::vector<long> shape = {1, 2, 3, 1}) {
  const Tensor fin = makeTensor<std::uint8_t>(shape, ElementType::ui8, bytes);
  Tensor fout = allocateContiguousTensor(shape, type);
  const LogicalResult result = Pyramid(fout, fin);
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<long> values;
  for (Out value : readElements<Out>(fout))
    values.push_back(value);
  return values;
}

TEST(Pyramid, MappingPerOutputType) {
  EXPECT_EQ(pyramidOf<std::uint8_t>(ElementType::ui8), (std::vector<long>{0, 127, 128, 255, 200, 1}));
  EXPECT_EQ(pyramidOf<std::uint16_t>(ElementType::ui16), (std::vector<long>{0, 127, 128, 255, 200, 1}));
  // Signed outputs get y + 128 kept to 8 bits: 200 + 128 = 328, less 256 is 72, while 0 becomes
  // 128, which reads as -128 in si8.
  EXPECT_EQ(pyramidOf<std::int8_t>(ElementType::si8), (std::vector<long>{-128, -1, 0, 127, 72, -127}));
  // The sum wraps at 8 bits before it is widened and is not sign-extended, so 0 gives 128 here,
  // not -128, and 255 gives 383 - 256 = 127.
  EXPECT_EQ(pyramidOf<std::int16_t>(ElementType::si16), (std::vector<long>{128, 255, 0, 127, 72, 129}));
  // Three channels, each mapped on its own.
  EXPECT_EQ(pyramidOf<std::int8_t>(ElementType::si8, {1, 1, 2, 3}), (std::vector<long>{-128, -1, 0, 127, 72, -127}));
}

TEST(Pyramid, ConfigShapesAndTypes) {
  Tensor fout;
  const Tensor fin = shapeOnly({1, 4, 6, 1}, ElementType::ui8);
  ASSERT_TRUE(PyramidConfig(fout, fin).succeeded);
  EXPECT_EQ(fout.type, ElementType::si8);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{1, 4, 6, 1}));
  // A type already set on the output is kept; si8 is only the default for an output without one.
  Tensor kept = shapeOnly({2}, ElementType::ui16);
  ASSERT_TRUE(PyramidConfig(kept, fin).succeeded);
  EXPECT_EQ(kept.type, ElementType::ui16);
  Tensor other;
  EXPECT_EQ(PyramidConfig(other, shapeOnly({1, -4, 6, 1}, ElementType::ui8)).message,
            "ImageConvert inputs should not have dynamic shape");
  EXPECT_EQ(PyramidConfig(other, shapeOnly({4, 6}, ElementType::ui8)).message, "y, uv and output must be at least 3d");
  // The kernel's checks on the output so sized.
  EXPECT_EQ(PyramidConfig(other, shapeOnly({1, 4, 6, 1}, ElementType::f32)).message,
            "invalid ElementType. The ElementType of tensor Y should be ui8");
  EXPECT_EQ(PyramidConfig(other, shapeOnly({1, 4, 6, 1}, ElementType::invalid)).message,
            "unknown element type: invalid");
  Tensor f32 = shapeOnly({}, ElementType::f32);
  EXPECT_EQ(PyramidConfig(f32, fin).message, "unknown element type: f32");
  // The refused calls above left both outputs as they were: no default type in one, rank 0 in the
  // other.
  EXPECT_EQ(other.type, ElementType::invalid);
  EXPECT_EQ(f32.rank, 0);
}

TEST(Pyramid, KernelMessagesInCheckOrderNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  auto ui8 = [](std::vector<long> shape) { return test::filledBytes(shape, ElementType::ui8, 3); };
  // The 0x5A fill differs from what an input of 3 would produce (3, or 131 after adding 128), so a
  // stray write would show.
  auto out = [](std::vector<long> shape, ElementType type) { return test::filledBytes(shape, type, 0x5A); };
  // Where a label says "before", the case breaks two rules at once and the message shows which is
  // tested first. The first case differs in both rank and last extent, yet the rank is reported.
  const std::vector<Case> cases = {
      {"rank before c", out({1, 4, 3}, ElementType::si8), ui8({1, 4, 4, 1}),
       "invalid rank. Yuv and Ytensor should have same rank"},
      {"c", out({1, 4, 4, 3}, ElementType::si8), ui8({1, 4, 4, 1}),
       "invalid size of direction C. The size of direction C of tensor Yuv should be equal to Y"},
      {"c before type", out({1, 4, 4, 3}, ElementType::si8), test::filledBytes({1, 4, 4, 1}, ElementType::f32, 0),
       "invalid size of direction C. The size of direction C of tensor Yuv should be equal to Y"},
      {"fin type", out({1, 4, 4, 1}, ElementType::si8), test::filledBytes({1, 4, 4, 1}, ElementType::f32, 0),
       "invalid ElementType. The ElementType of tensor Y should be ui8"},
      // Beyond the listed checks: what the loop needs.
      {"unset fin", out({1, 4, 4, 1}, ElementType::si8), shapeOnly({1, 4, 4, 1}, ElementType::invalid),
       "unknown element type: invalid"},
      {"f32 fout", out({1, 4, 4, 1}, ElementType::f32), ui8({1, 4, 4, 1}), "unknown element type: f32"},
      {"rank 2", out({4, 1}, ElementType::si8), ui8({4, 1}), "y, uv and output must be at least 3d"},
      {"more planes", out({2, 4, 4, 1}, ElementType::si8), ui8({1, 4, 4, 1}),
       "invalid shape. The shape of tensor Yuv should be equal to Y"},
      {"more positions", out({1, 4, 5, 1}, ElementType::ui16), ui8({1, 4, 4, 1}),
       "invalid shape. The shape of tensor Yuv should be equal to Y"},
      {"fin without storage", out({1, 4, 4, 1}, ElementType::si8), shapeOnly({1, 4, 4, 1}, ElementType::ui8),
       "Y has no storage for its shape"},
      {"fout without storage", shapeOnly({1, 4, 4, 1}, ElementType::si8), ui8({1, 4, 4, 1}),
       "Yuv has no storage for its shape"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // Taken before the call as a separate byte vector, so later writes to the tensor cannot alter
    // it.
    const std::vector<std::uint8_t> before = test::storageBytes(fout);
    const LogicalResult result = Pyramid(fout, c.fin);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(test::storageBytes(fout), before) << c.label;
  }
}

TEST(Pyramid, StridedOutputWrittenThroughItsViewOnly) {
  // Every second image row of a (1, 4, 3, 1) si16 buffer.
  Tensor whole = makeTensor<std::int16_t>({1, 4, 3, 1}, ElementType::si16, std::vector<std::int16_t>(12, -7));
  // Strides are in bytes: an si16 element takes 2, a row of three takes 6, so 12 skips one row and
  // 24 spans the view's two rows.
  Tensor fout = kxtl::test::makeView(whole, {1, 2, 3, 1}, {24, 12, 2, 2}, 0);
  const Tensor fin = makeTensor<std::uint8_t>({1, 2, 3, 1}, ElementType::ui8, bytes);
  ASSERT_TRUE(Pyramid(fout, fin).succeeded);
  EXPECT_EQ(readElements<std::int16_t>(whole),
            (std::vector<std::int16_t>{128, 255, 0, -7, -7, -7, 127, 72, 129, -7, -7, -7}));
}

TEST(Pyramid, TraceOfOnePosition) {
  struct Case {
    ElementType type;
    std::vector<long> point;
    std::vector<std::string> lines;
  };
  // A coordinate of 7 on an extent of 1 is reported as 0, whereas a point with three or five
  // coordinates for this rank 4 output yields no lines.
  const std::vector<Case> cases = {
      {ElementType::ui8, {0, 1, 2, 0}, {"y = y[0,1,2,0] -> 200", "yuv[0,1,2,0] = y -> 200"}},
      {ElementType::ui16, {0, 1, 2, 7}, {"y = y[0,1,2,0] -> 200", "yuv[0,1,2,0] = y -> 200"}},
      {ElementType::si8, {0, 1, 2, 0}, {"y = y[0,1,2,0] -> 200", "y += 128 -> 72", "yuv[0,1,2,0] = y -> 72"}},
      {ElementType::si16, {0, 1, 0, 0}, {"y = y[0,1,0,0] -> 1", "y += 128 -> 129", "yuv[0,1,0,0] = y -> 129"}},
      {ElementType::si8, {0, 1, 2}, {}},
      {ElementType::si8, {0, 1, 2, 0, 0}, {}},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> plane(16, 0);
    // Row 1, column 2 of the 4 by 4 plane, the position most cases trace; the zeros around it
    // would expose a read from a wrong place.
    plane[1 * 4 + 2] = 200;
    plane[1 * 4 + 0] = 1;
    const Tensor fin = makeTensor<std::uint8_t>({1, 4, 4, 1}, ElementType::ui8, plane);
    Tensor plain = allocateContiguousTensor({1, 4, 4, 1}, c.type);
    ASSERT_TRUE(Pyramid(plain, fin).succeeded);
    Tensor traced = allocateContiguousTensor({1, 4, 4, 1}, c.type);
    // Set up after the plain run, so the lines come from the second run alone, and the final
    // comparison shows that tracing does not change the result.
    Tracing tracing(c.point);
    ASSERT_TRUE(Pyramid(traced, fin).succeeded);
    EXPECT_EQ(tracing.lines(), c.lines) << getElementTypeName(c.type);
    EXPECT_TRUE(Tensor::equal(plain, traced));
  }
}

} // namespace
} // namespace kxtl::korvane
