/*
 * Pins down the coordinate formulas, the four-pixel blend and the constant-filled tensors by exact
 * results. The f32 helpers take and return raw bit patterns, so f32() wraps the inputs and an
 * equality test compares bits, with no tolerance. The blend tests also read the log text, which
 * depends on the TracePointMatch the caller passes in.
 */
#include "resize_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

TEST(ResizeHelpers, CoordinateMappings) {
  struct Case {
    const char *name;
    std::uint32_t result;
    float expected;
  };
  // The first helper gives offset + step * index: 0.5 + 2 * 3 = 6.5. For extent 4, plain
  // unnormalizing sends -1 and 1 to the outer pixel edges -0.5 and 3.5, while aligned corners send
  // them to the pixel centres 0 and 3; both put 0 at 1.5.
  const Case cases[] = {
      {"resizeSourceCoord(0.5, 2, 3)", resizeSourceCoord(f32(0.5f), f32(2.0f), 3), 6.5f},
      {"resizeSourceCoord(0.75, 0, 12345)", resizeSourceCoord(f32(0.75f), f32(0.0f), 12345), 0.75f},
      {"resizeSourceCoord(-1.5, 0.25, -2)", resizeSourceCoord(f32(-1.5f), f32(0.25f), -2), -2.0f},
      {"unnormalizeCoord(0, 4)", unnormalizeCoord(f32(0.0f), 4), 1.5f},
      {"unnormalizeCoord(1, 4)", unnormalizeCoord(f32(1.0f), 4), 3.5f},
      {"unnormalizeCoord(-1, 4)", unnormalizeCoord(f32(-1.0f), 4), -0.5f},
      {"unnormalizeCoordAlignCorners(0, 4)", unnormalizeCoordAlignCorners(f32(0.0f), 4), 1.5f},
      {"unnormalizeCoordAlignCorners(1, 4)", unnormalizeCoordAlignCorners(f32(1.0f), 4), 3.0f},
      {"unnormalizeCoordAlignCorners(-1, 4)", unnormalizeCoordAlignCorners(f32(-1.0f), 4), 0.0f},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.result, f32(c.expected)) << c.name << " = " << asFloat(c.result);
}

TEST(ResizeHelpers, BilinearBlendAndItsTraceLines) {
  kxtl::test::DefaultLoggerCapture capture;
  TracePointMatch trace{{}, true};
  const std::uint32_t result = bilinearInterpolate(f32(1.0f), f32(2.0f), f32(3.0f), f32(4.0f), f32(0.375f),
                                                   f32(0.125f), f32(0.375f), f32(0.125f), trace);
  EXPECT_EQ(result, f32(2.25f));
  EXPECT_EQ(capture.text(), "info|x0 = tl(1) * coefTL(0.375) -> 0.375\n"
                            "info|x1 = tr(2) * coefTR(0.125) -> 0.25\n"
                            "info|x2 = bl(3) * coefBL(0.375) -> 1.125\n"
                            "info|x3 = br(4) * coefBR(0.125) -> 0.5\n"
                            "info|interp = x0 + x1 + x2 + x3 -> 2.25\n");
}

TEST(ResizeHelpers, BilinearBlendIsSilentUnlessMatchedAndShowsCanonicalValues) {
  kxtl::test::DefaultLoggerCapture capture;
  TracePointMatch unmatched{{}, false};
  bilinearInterpolate(f32(1.0f), f32(2.0f), f32(3.0f), f32(4.0f), f32(0.5f), f32(0.5f), 0, 0, unmatched);
  EXPECT_EQ(capture.text(), "");

  // A subnormal shows as zero, a NaN as infinity; the sum is the unit's NaN.
  TracePointMatch matched{{}, true};
  const std::uint32_t result =
      bilinearInterpolate(0x00000001u, 0x7FC00000u, 0, 0, f32(1.0f), f32(1.0f), 0, 0, matched);
  // Compared as bits, because a float comparison with a NaN fails even for equal patterns.
  EXPECT_EQ(result, 0x7F800001u);
  EXPECT_EQ(capture.text(), "info|x0 = tl(0) * coefTL(1) -> 0\n"
                            "info|x1 = tr(inf) * coefTR(1) -> inf\n"
                            "info|x2 = bl(0) * coefBL(0) -> 0\n"
                            "info|x3 = br(0) * coefBR(0) -> 0\n"
                            "info|interp = x0 + x1 + x2 + x3 -> inf\n");
}

TEST(ResizeHelpers, BilinearSumRunsLeftToRight) {
  TracePointMatch trace;
  const std::uint32_t one = f32(1.0f);
  // 16777216 + 1 rounds back to 16777216 at each of the first two
  // additions; adding the last product to the first first would give 2.
  EXPECT_EQ(bilinearInterpolate(f32(16777216.0f), one, one, f32(-16777216.0f), one, one, one, one, trace), 0u);
}

TEST(ResizeHelpers, FilledTensors) {
  const long three[] = {3};
  // The fill value is a bit pattern: 0xFFFF reads back as -1 in a signed element.
  const Tensor minusOnes = createFilledTensor<std::int16_t>(three, 0xFFFF);
  EXPECT_EQ(minusOnes.type, ET::si16);
  EXPECT_EQ(signedValues(minusOnes), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(minusOnes.offset, 0);
  // Strides count bytes, so packed 16-bit elements are 2 apart.
  EXPECT_EQ(minusOnes.strides[0], 2);

  // The low 16 bits are kept: 65537 is 0x10001, which leaves 1.
  const Tensor unsignedLow = createFilledTensor<std::uint16_t>(three, 65537);
  EXPECT_EQ(unsignedLow.type, ET::ui16);
  EXPECT_EQ(patterns(unsignedLow), (std::vector<int>{1, 1, 1}));

  const long twoByTwo[] = {2, 2};
  // 0x7C00 is the half pattern of infinity; it is stored as it stands, not converted from the
  // number 31744.
  const Tensor halves = createFilledTensor<half>(twoByTwo, 0x7C00);
  EXPECT_EQ(halves.type, ET::f16);
  EXPECT_EQ(patterns(halves), (std::vector<int>{0x7C00, 0x7C00, 0x7C00, 0x7C00}));

  // An empty shape has rank 0 and still one element, the product of no extents.
  const Tensor scalar = createFilledTensor<std::int16_t>({}, 7);
  EXPECT_EQ(scalar.rank, 0);
  ASSERT_EQ(scalar.getData<std::int16_t>().size(), 1u);
  EXPECT_EQ(scalar.getData<std::int16_t>()[0], 7);

  // A zero extent keeps rank 1 but leaves no elements.
  const long empty[] = {0};
  const Tensor none = createFilledTensor<half>(empty, 0x3C00);
  EXPECT_EQ(none.rank, 1);
  EXPECT_TRUE(none.getData<half>().empty());
}

} // namespace
} // namespace kxtl::m30vpu::test
