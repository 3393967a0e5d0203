/*
 * Tests a warp that reads a source position for each output pixel from a move tensor, picks the
 * four pixels around it and blends them or takes the nearest. Helper tests fix corners,
 * coordinates and pad patterns bit for bit; kernel tests then compare stored 16-bit patterns,
 * trace lines and refusal messages on small images. Attributes travel in a WarpCall, whose run and
 * config pass the same list. Outputs start filled with 0x5A, so an element the kernel did not
 * write shows up. The trace point is shared state in the Context, so tests set it just around the
 * call it is meant for.
 */
#include <cmath>
#include <random>

#include "host_run.h"
#include "kxtl/m30vpu/warp.h"
#include "resize_test_support.h"
#include "warp_position.h"

namespace kxtl::m30vpu::test {
namespace {

// The arguments of a Warp2d call; defaults sample in absolute coordinates.
struct WarpCall {
  // When off, corners outside the image read the pad; when on, they repeat the border pixels.
  bool clampToEdge = false;
  double padValue = 0;
  std::string interp = "bilinear";
  std::string coordMode = "AbsoluteCoordinate";
  // Holds x, then y, in pixels. It is added after any unnormalizing, so it means the same distance
  // in each coordinate mode.
  std::vector<double> coordOffset{0.0, 0.0};
  bool alignCorners = false;
  // A position above the first row stores the lowest finite value of fout's type (0xFBFF or
  // -32768) instead of a blend. The bottom flag does the same below: with 4 rows, y = 3.0 already
  // counts, since its lower corner row would be 4.
  bool padInvalidTop = false;
  bool padInvalidBottom = false;
  // Makes fin's last row carry the pad instead of image data: pixel (H - 1, 0) replaces padValue,
  // and H - 1 rows are left to sample.
  bool padInLastRow = false;

  LogicalResult run(Tensor &fout, const Tensor &fin, const Tensor &move) const {
    return Warp2d(fout, fin, move, clampToEdge, padValue, interp, coordMode, coordOffset, alignCorners,
                  padInvalidTop, padInvalidBottom, padInLastRow);
  }
  LogicalResult config(Tensor &fout, const Tensor &fin, const Tensor &grid) const {
    return Warp2dConfig(fout, fin, grid, clampToEdge, padValue, interp, coordMode, coordOffset, alignCorners,
                        padInvalidTop, padInvalidBottom, padInLastRow);
  }
};

// Builds an f32 tensor from x, y pairs, x first. A wrong count is reported without stopping, so
// the loop is bounded by both sizes and cannot run past either.
Tensor moves(std::vector<long> shape, const std::vector<float> &pairs) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  auto span = tensor.getMutableData<float>();
  EXPECT_EQ(span.size(), pairs.size());
  for (std::size_t i = 0; i < span.size() && i < pairs.size(); ++i)
    span[i] = pairs[i];
  return tensor;
}

// fin [1, 4, 4, 1] holding 10 * row + column.
Tensor grid4x4(ElementType type) {
  // Each value names its pixel, so 23 is row 2, column 3. image() stores patterns, not numbers,
  // which is why f16 values go through halfBits first.
  std::vector<int> values;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      values.push_back(type == ET::f16 ? halfBits(10 * r + c) : 10 * r + c);
  return image({1, 4, 4, 1}, type, values);
}

TEST(Warp2dHelpers, CornerSetups) {
  struct Case {
    bool nearest;
    float x, y;
    long x0, y0;
    float coefTL, coefTR, coefBL, coefBR;
  };
  // Bilinear weights are products of the fractions: x = 3.75, y = 2.25 gives TL = 0.25 * 0.75 =
  // 0.1875 and TR = 0.75 * 0.75 = 0.5625. Nearest puts weight 1 on one corner, and a fraction of
  // one half goes to the right or lower one: (2.25, 1.5) picks BL, (1.5, 2.5) picks BR. Floor, not
  // truncation, sets x0, so -0.25 starts at -1.
  const Case cases[] = {
      {false, 3.75f, 2.25f, 3, 2, 0.1875f, 0.5625f, 0.0625f, 0.1875f},
      {false, 0.7f, 0.3f, 0, 0, 0.21000001f, 0.48999998f, 0.09f, 0.21000001f},
      {false, -0.25f, -0.75f, -1, -1, 0.1875f, 0.5625f, 0.0625f, 0.1875f},
      {false, 2.25f, 1.5f, 2, 1, 0.375f, 0.125f, 0.375f, 0.125f},
      {true, 2.25f, 1.5f, 2, 1, 0, 0, 1, 0},
      {true, 1.5f, 2.5f, 1, 2, 0, 0, 0, 1},
      {true, -0.5f, -1.5f, -1, -2, 0, 0, 0, 1},
      {true, 0.49999997f, 0.5f, 0, 0, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    const CornerSetup setup =
        c.nearest ? computeCornerSetup<WarpInterpolation::nearest, false>(f32(c.x), f32(c.y), 10, 10, f32(0.5f))
                  : computeCornerSetup<WarpInterpolation::bilinear, false>(f32(c.x), f32(c.y), 10, 10, f32(0.5f));
    EXPECT_EQ(setup.x0, c.x0) << c.x;
    EXPECT_EQ(setup.y0, c.y0) << c.y;
    // Holds because these setups do not clamp; clamped corners may coincide, as the NaN case below
    // shows.
    EXPECT_EQ(setup.x1, c.x0 + 1);
    EXPECT_EQ(setup.y1, c.y0 + 1);
    EXPECT_EQ(setup.coefTL, f32(c.coefTL)) << c.x << "," << c.y << ": " << asFloat(setup.coefTL);
    EXPECT_EQ(setup.coefTR, f32(c.coefTR)) << c.x << "," << c.y << ": " << asFloat(setup.coefTR);
    EXPECT_EQ(setup.coefBL, f32(c.coefBL)) << c.x << "," << c.y << ": " << asFloat(setup.coefBL);
    EXPECT_EQ(setup.coefBR, f32(c.coefBR)) << c.x << "," << c.y << ": " << asFloat(setup.coefBR);
  }
  // A tiny negative coordinate floors to -1 with a fraction of exactly 1;
  // a NaN saturates.
  const CornerSetup tiny =
      computeCornerSetup<WarpInterpolation::bilinear, false>(0, f32(-1e-30f), 10, 10, f32(0.5f));
  EXPECT_EQ(tiny.y0, -1);
  // 1 - 1e-30 rounds to 1 in f32, so the whole weight falls on row 0, which is inside the image,
  // and row -1 gets weight 0.
  EXPECT_EQ(tiny.coefBL, f32(1.0f));
  EXPECT_FALSE(tiny.validTL);
  EXPECT_TRUE(tiny.validBL);
  // The second template argument turns clamping on, which brings both corner rows to 9, the last
  // of 10.
  const CornerSetup nan = computeCornerSetup<WarpInterpolation::nearest, true>(0, 0x7FC00000u, 10, 10, f32(0.5f));
  EXPECT_EQ(nan.y0, 9);
  EXPECT_EQ(nan.y1, 9);
}

TEST(Warp2dHelpers, SourceCoordinatesRoundAfterEveryStep) {
  // finWidth 7, move x 0.3: one unit in the last place below 4.05 and 3.9.
  EXPECT_EQ(unnormalizeCoord(f32(0.3f), 7), f32(4.0499997f));
  // The exact value is (0.3 + 1) / 2 * 6 = 3.9. Rounding just once at the end would give the float
  // nearest 3.9, so this literal fails if the steps are merged or done in double.
  EXPECT_EQ(unnormalizeCoordAlignCorners(f32(0.3f), 7), f32(3.8999999f));
  struct Case {
    WarpCoordinate mode;
    bool align;
    float moveX, moveY;
    double offsetX, offsetY;
    float x, y;
  };
  // The calls below use row 4, column 7 and extents of 7. Relative mode adds the move to the
  // output position: 7 + 0.5 = 7.5 and 4 - 1 = 3. Normalized -1 and 1 give -0.5 and 6.5, or 0 and
  // 6 with aligned corners, and the offset comes last: 3 + 1 = 4. Two negative zeros must give the
  // positive zero pattern, which a float comparison could not tell apart.
  const Case cases[] = {
      {WarpCoordinate::AbsoluteCoordinate, false, 2.25f, 3.5f, 0, 0, 2.25f, 3.5f},
      {WarpCoordinate::AbsoluteCoordinate, false, 1.0f, 1.0f, 0.25, -0.5, 1.25f, 0.5f},
      {WarpCoordinate::AbsoluteCoordinate, false, -0.0f, -0.0f, -0.0, -0.0, 0.0f, 0.0f},
      {WarpCoordinate::RelativeCoordinate, false, 0.5f, -1.0f, 0, 0, 7.5f, 3.0f},
      {WarpCoordinate::NormAbsoluteCoordinate, false, -1.0f, 1.0f, 0, 0, -0.5f, 6.5f},
      {WarpCoordinate::NormAbsoluteCoordinate, true, -1.0f, 1.0f, 0, 0, 0.0f, 6.0f},
      {WarpCoordinate::NormAbsoluteCoordinate, true, 0.0f, 0.0f, 1, 0, 4.0f, 3.0f},
  };
  for (const Case &c : cases) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // Offsets are narrowed from double and passed as f32 patterns, while the moves go in as
    // floats.
    const std::uint32_t ox = softFloatCanonF32(static_cast<float>(c.offsetX));
    const std::uint32_t oy = softFloatCanonF32(static_cast<float>(c.offsetY));
    // Mode and alignment are template arguments, so a run-time case has to be mapped to an
    // instantiation by hand. Alignment is varied just for the normalized mode, which the default
    // branch serves.
    switch (c.mode) {
    case WarpCoordinate::AbsoluteCoordinate:
      warpSourceCoord<WarpCoordinate::AbsoluteCoordinate, false>(4, 7, c.moveX, c.moveY, ox, oy, 7, 7, x, y);
      break;
    case WarpCoordinate::RelativeCoordinate:
      warpSourceCoord<WarpCoordinate::RelativeCoordinate, false>(4, 7, c.moveX, c.moveY, ox, oy, 7, 7, x, y);
      break;
    default:
      if (c.align)
        warpSourceCoord<WarpCoordinate::NormAbsoluteCoordinate, true>(4, 7, c.moveX, c.moveY, ox, oy, 7, 7, x, y);
      else
        warpSourceCoord<WarpCoordinate::NormAbsoluteCoordinate, false>(4, 7, c.moveX, c.moveY, ox, oy, 7, 7, x, y);
    }
    EXPECT_EQ(x, f32(c.x)) << asFloat(x);
    EXPECT_EQ(y, f32(c.y)) << asFloat(y);
  }
}

TEST(Warp2dHelpers, PadRowValues) {
  struct Case {
    double value;
    int si16;
    int f16;
  };
  // For si16 the value is cut toward zero, saturated to 32 bits and then reduced to its low 16:
  // 70000 - 65536 = 4464, -0.7 gives 0, and 1e10 becomes 0x7FFFFFFF, whose low half is 0xFFFF. For
  // f16 the double is rounded once: 2049 is a tie between 2048 and 2050 and goes to the even 2048,
  // but 2049.0000000001 must give 2050. Passing through f32 would lose that excess and give 2048.
  const Case cases[] = {
      {70000.0, 4464, 0x7C00},    {-1.7, 0xFFFF, halfBits(-1.7)}, {40000.0, -25536 & 0xFFFF, halfBits(40000)},
      {-0.7, 0, halfBits(-0.7)},  {32767.9, 32767, 0x7800},        {1.0e10, 0xFFFF, 0x7C00},
      {-1.0e10, 0, 0xFC00},       {NAN, 0, 0x7E00},                {2049.0, 2049, halfBits(2048)},
      {2049.0000000001, 2049, halfBits(2050)},
  };
  for (const Case &c : cases) {
    // The mask drops any sign extension, so -1 compares equal to 0xFFFF.
    EXPECT_EQ(warpPadPattern<std::int16_t>(c.value) & 0xFFFF, c.si16) << c.value;
    EXPECT_EQ(warpPadPattern<half>(c.value) & 0xFFFF, c.f16) << c.value;
  }
}

// One single-channel run. The expected values are 16-bit patterns of foutType, so -1 in si16 is
// written 0xFFFF and f16 numbers go through halfBits.
struct WarpCase {
  const char *name;
  WarpCall call;
  Tensor fin;
  std::vector<long> moveShape;
  std::vector<float> move;
  ElementType foutType;
  std::vector<int> expected;
};

// Starts from the defaults and lets the caller change a few fields inside a table row. It takes a
// plain function pointer, so the lambdas passed in cannot capture anything.
WarpCall with(void (*change)(WarpCall &)) {
  WarpCall call;
  change(call);
  return call;
}

TEST(Warp2d, WorkedCases) {
  // A corner with weight 0 still takes part in the sum. At (3, 0) the right-hand corners are pad;
  // 70000 is infinity in f16, infinity times 0 is NaN, and si16 stores that as 32767 rather than
  // pixel 3. With the pad in the last row, (3, 2.5) blends pixel 23 with the pad 30 to 26.5, a tie
  // that goes to 26, and the attribute 999 plays no part. Positions at (-5, -5) have all four
  // corners outside, so they show the pad itself.
  const std::vector<WarpCase> cases = {
      {"move (2.25, 1.5) blends four pixels", WarpCall(), grid4x4(ET::si16), {1, 1, 1, 2}, {2.25f, 1.5f}, ET::f16,
       {halfBits(17.25)}},
      {"nearest takes pixel (2, 2)", with([](WarpCall &c) { c.interp = "nearest"; }), grid4x4(ET::f16),
       {1, 1, 1, 2}, {2.25f, 1.5f}, ET::si16, {22}},
      {"relative zero move is the identity", with([](WarpCall &c) { c.coordMode = "RelativeCoordinate"; }),
       grid4x4(ET::si16), {1, 1, 2, 2}, {0, 0, 0, 0}, ET::si16, {0, 1}},
      {"norm -1 with aligned corners is pixel (0, 0)",
       with([](WarpCall &c) { c.coordMode = "NormAbsoluteCoordinate"; c.alignCorners = true; }), grid4x4(ET::si16),
       {1, 1, 2, 2}, {-1, -1, 1, 1}, ET::si16, {0, 33}},
      {"norm -1 without aligned corners blends the pad",
       with([](WarpCall &c) { c.coordMode = "NormAbsoluteCoordinate"; c.padValue = 100; }), grid4x4(ET::si16),
       {1, 1, 1, 2}, {-1, -1}, ET::si16, {75}},
      {"the offset moves every mode one column", with([](WarpCall &c) { c.coordOffset = {1, 0}; }),
       grid4x4(ET::si16), {1, 1, 1, 2}, {1, 2}, ET::si16, {22}},
      {"invalid top is 0xFBFF in f16", with([](WarpCall &c) { c.padInvalidTop = true; }), grid4x4(ET::si16),
       {1, 1, 1, 2}, {1.0f, -0.5f}, ET::f16, {0xFBFF}},
      {"invalid bottom is -32768 in si16", with([](WarpCall &c) { c.padInvalidBottom = true; }), grid4x4(ET::f16),
       {1, 1, 1, 2}, {1.0f, 3.0f}, ET::si16, {0x8000}},
      {"invalid tests see clamped rows", with([](WarpCall &c) { c.padInvalidTop = c.clampToEdge = true; }),
       grid4x4(ET::si16), {1, 1, 1, 2}, {1.0f, -0.5f}, ET::si16, {1}},
      {"pad 70000 is infinity in f16 and NaN where its weight is 0",
       with([](WarpCall &c) { c.padValue = 70000; c.interp = "nearest"; }), grid4x4(ET::f16), {1, 1, 1, 2},
       {3.0f, 0.0f}, ET::si16, {32767}},
      {"pad 70000 is 4464 in si16", with([](WarpCall &c) { c.padValue = 70000; }), grid4x4(ET::si16),
       {1, 1, 1, 2}, {-5.0f, -5.0f}, ET::si16, {4464}},
      {"pad -1.7 is -1 in si16", with([](WarpCall &c) { c.padValue = -1.7; }), grid4x4(ET::si16), {1, 1, 1, 2},
       {-5.0f, -5.0f}, ET::si16, {0xFFFF}},
      {"pad 40000 is -25536 in si16", with([](WarpCall &c) { c.padValue = 40000; }), grid4x4(ET::si16),
       {1, 1, 1, 2}, {-5.0f, -5.0f}, ET::f16, {halfBits(-25536)}},
      {"the last row is the pad pixel (H - 1, 0)",
       with([](WarpCall &c) { c.padInLastRow = true; c.padValue = 999; }), grid4x4(ET::si16), {1, 1, 2, 2},
       {3.0f, 2.5f, 1.0f, 2.0f}, ET::si16, {26, 21}},
      {"clamping repeats the border", with([](WarpCall &c) { c.clampToEdge = true; }), grid4x4(ET::si16),
       {1, 1, 2, 2}, {-3.0f, 7.5f, 9.0f, -2.0f}, ET::si16, {30, 3}},
      {"ties to even in si16", WarpCall(), image({1, 1, 2, 1}, ET::f16, {halfBits(2), halfBits(3)}), {1, 1, 1, 2},
       {0.5f, 0.0f}, ET::si16, {2}},
      {"si16 32767 into f16 rounds to 32768", WarpCall(), image({1, 1, 1, 1}, ET::si16, {32767}), {1, 1, 1, 2},
       {0.0f, 0.0f}, ET::f16, {halfBits(32768)}},
  };
  for (const WarpCase &c : cases) {
    const Tensor move = moves(c.moveShape, c.move);
    std::vector<long> outShape = c.moveShape;
    // Move's last extent is the x, y pair; fout has channels there, one in these cases.
    outShape.back() = 1;
    // An element left unwritten would read back as 0x5A5A.
    Tensor fout = poisoned(outShape, c.foutType);
    const LogicalResult result = c.call.run(fout, c.fin, move);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(patterns(fout), c.expected) << c.name;
  }
}

// Checks the full trace of one element, in order: four corners, four products, the sum and the
// store. It also checks that tracing does not change what is stored.
TEST(Warp2dTrace, TenLinesOfOneElement) {
  // fout [1, 4, 4, 3], point [0, 2, 1, 2]: relative move (0.25, -0.5) at
  // row 2, column 1 samples (1.25, 1.5).
  std::vector<int> values;
  for (int i = 0; i < 48; ++i)
    values.push_back(i - 20);
  const Tensor fin = image({1, 4, 4, 3}, ET::si16, values);
  std::vector<float> pairs;
  // All 16 positions get the same move, so the result depends on the output position, and just one
  // of the 48 elements may log.
  for (int i = 0; i < 16; ++i) {
    pairs.push_back(0.25f);
    pairs.push_back(-0.5f);
  }
  const Tensor move = moves({1, 4, 4, 2}, pairs);
  WarpCall call;
  call.coordMode = "RelativeCoordinate";
  for (ElementType foutType : {ET::si16, ET::f16}) {
    // This run comes before the capture and the trace point exist, so it gives the untraced
    // reference.
    Tensor plain = poisoned({1, 4, 4, 3}, foutType);
    ASSERT_TRUE(call.run(plain, fin, move).succeeded);
    Tensor traced = poisoned({1, 4, 4, 3}, foutType);
    kxtl::test::DefaultLoggerCapture capture;
    {
      // The inner braces end the point's lifetime right after the traced call, before the next
      // type's untraced run.
      TracePoint point({0, 2, 1, 2});
      ASSERT_TRUE(call.run(traced, fin, move).succeeded);
    }
    EXPECT_EQ(patterns(traced), patterns(plain));
    // Channel 2 of pixels (1, 1), (1, 2), (2, 1), (2, 2): 12 * r + 3 * c + 2 - 20.
    const std::string last = foutType == ET::si16 ? "info|fout[0,2,1,2] = res round to even // round(3.75) = 4\n"
                                                  : "info|fout[0,2,1,2] = 3.75\n";
    // The corner lines name batch, row and column without the channel, though the values are those
    // of channel 2. The position (1.25, 1.5) has fractions 0.25 and 0.5, so TL weighs 0.75 * 0.5 =
    // 0.375.
    EXPECT_EQ(capture.text(), "info|tl = fin[0,1,1] // -3\n"
                              "info|tr = fin[0,1,2] // 0\n"
                              "info|bl = fin[0,2,1] // 9\n"
                              "info|br = fin[0,2,2] // 12\n"
                              "info|x0 = tl(-3) * coefTL(0.375) -> -1.125\n"
                              "info|x1 = tr(0) * coefTR(0.125) -> 0\n"
                              "info|x2 = bl(9) * coefBL(0.375) -> 3.375\n"
                              "info|x3 = br(12) * coefBR(0.125) -> 1.5\n"
                              "info|interp = x0 + x1 + x2 + x3 -> 3.75\n" +
                                  last)
        << getElementTypeName(foutType);
  }
}

// A position refused as above the image logs one line instead of ten, since no corners are read
// into a blend. The second half shows which points match nothing.
TEST(Warp2dTrace, ExceedLineAndSilentPoints) {
  const Tensor fin = grid4x4(ET::si16);
  const Tensor move = moves({1, 1, 1, 2}, {1.0f, -0.5f});
  WarpCall call;
  call.padInvalidTop = true;
  for (ElementType foutType : {ET::f16, ET::si16}) {
    Tensor fout = poisoned({1, 1, 1, 1}, foutType);
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point({0, 0, 0, 0});
    ASSERT_TRUE(call.run(fout, fin, move).succeeded);
    EXPECT_EQ(capture.text(), foutType == ET::f16
                                  ? "info|fout[0,0,0,0] = -65504 // exceed fin top or bottom and pad invalid\n"
                                  : "info|fout[0,0,0,0] = -32768 // exceed fin top or bottom and pad invalid\n");
  }
  // Against a fout of [1, 1, 1, 1] these are too short, past the last channel, too long and
  // negative. Each must be ignored quietly, without failing the call.
  for (const std::vector<long> &p : {std::vector<long>{0, 0, 0}, std::vector<long>{0, 0, 0, 1},
                                     std::vector<long>{0, 0, 0, 0, 0}, std::vector<long>{0, 0, 0, -1}}) {
    Tensor fout = poisoned({1, 1, 1, 1}, ET::si16);
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point(p);
    // The default attributes leave the invalid-row pads off, so a match would have logged the
    // blend.
    ASSERT_TRUE(WarpCall().run(fout, fin, move).succeeded);
    EXPECT_EQ(capture.text(), "") << p.size();
  }
}

// The kernel has to take the trace point once per call. Reading it again for each element would
// let the first log line switch tracing to the second element halfway through.
TEST(Warp2dTrace, APointSetDuringTheCallTakesEffectOnTheNextCall) {
  const Tensor fin = grid4x4(ET::si16);
  const Tensor move = moves({1, 1, 2, 2}, {1.0f, 1.0f, 2.0f, 3.0f});
  Tensor fout = poisoned({1, 1, 2, 1}, ET::si16);
  // Must be in place before the first run: at its first line it sets the point to element [0, 0,
  // 1, 0]. Its destructor clears the point, so later tests start without one.
  TracePointMovingLogger logger({0, 0, 1, 0});
  Context::get().setTracePoint(std::vector<long>{0, 0, 0, 0});
  ASSERT_TRUE(WarpCall().run(fout, fin, move).succeeded);
  // Ten lines are the complete trace of the first element, so nothing was logged for the second
  // one, although the point had moved by then.
  ASSERT_EQ(logger.lines().size(), 10u);
  // These lines have no "info|" prefix because this sink keeps the bare payload. Move (1, 1) reads
  // pixel 11.
  EXPECT_EQ(logger.lines().back(), "fout[0,0,0,0] = res round to even // round(11) = 11");
  ASSERT_TRUE(WarpCall().run(fout, fin, move).succeeded);
  // The sink keeps adding lines, so the second run brings the total to 20; move (2, 3) reads row
  // 3, column 2, which is 32.
  ASSERT_EQ(logger.lines().size(), 20u);
  EXPECT_EQ(logger.lines().back(), "fout[0,0,1,0] = res round to even // round(32) = 32");
}

TEST(Warp2dTrace, TracedAndUntracedStoreTheSameBits) {
  // A fixed seed repeats the same inputs on each run with the same standard library.
  std::mt19937 engine(101);
  // Covers the full 16-bit range, so f16 images also contain infinities, NaNs and subnormals.
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  // Runs past both ends of the 4 by 5 image, so pads, clamping and invalid rows come into play.
  std::uniform_real_distribution<float> coordinate(-2.5f, 6.5f);
  for (ElementType finType : {ET::f16, ET::si16})
    for (ElementType foutType : {ET::f16, ET::si16})
      for (const char *interp : {"bilinear", "nearest"})
        for (const char *mode : {"RelativeCoordinate", "NormAbsoluteCoordinate", "AbsoluteCoordinate"})
          for (int flags = 0; flags < 8; ++flags) {
            std::vector<int> values(2 * 4 * 5 * 2);
            for (int &v : values)
              v = any(engine);
            const Tensor fin = image({2, 4, 5, 2}, finType, values);
            std::vector<float> pairs(2 * 3 * 3 * 2);
            // Normalized coordinates need a smaller range: dividing by 4 gives -0.625 to 1.625,
            // which still passes the far edge.
            for (float &p : pairs)
              p = std::string(mode) == "NormAbsoluteCoordinate" ? coordinate(engine) / 4 : coordinate(engine);
            const Tensor move = moves({2, 3, 3, 2}, pairs);
            WarpCall call;
            call.interp = interp;
            call.coordMode = mode;
            // The bits of flags switch clamping (1), aligned corners (2) and both invalid-row pads
            // (4), so 0 to 7 covers each combination. The last-row pad is added for 6 alone, where
            // clamping is off.
            call.clampToEdge = flags & 1;
            call.alignCorners = flags & 2;
            call.padInvalidTop = call.padInvalidBottom = flags & 4;
            call.padInLastRow = flags == 6;
            // The fraction makes the two pads differ: f16 holds -123.75 exactly, while si16 cuts
            // it to -123.
            call.padValue = -123.75;
            Tensor plain = poisoned({2, 3, 3, 2}, foutType);
            Tensor traced = poisoned({2, 3, 3, 2}, foutType);
            ASSERT_TRUE(call.run(plain, fin, move).succeeded);
            {
              kxtl::test::DefaultLoggerCapture capture;
              TracePoint point({1, 2, 1, 1});
              ASSERT_TRUE(call.run(traced, fin, move).succeeded);
              // Just the start of the store line is checked, as it is common to blended and
              // invalid positions and to both output types.
              EXPECT_NE(capture.text().find("info|fout[1,2,1,1] = "), std::string::npos);
            }
            EXPECT_EQ(patterns(traced), patterns(plain)) << interp << " " << mode << " " << flags;
          }
}

// Shows that the kernel follows the strides of fin and fout instead of assuming packed channels.
TEST(Warp2d, StridedChannelsAndRows) {
  // fin keeping every other channel of a wider image gives what its dense
  // copy gives; fout with strided channels receives the same values.
  std::vector<int> wide;
  for (int i = 0; i < 4 * 4 * 4; ++i)
    wide.push_back(i * 3 - 50);
  const Tensor base = image({1, 4, 4, 4}, ET::si16, wide);
  const long shape[] = {1, 4, 4, 2};
  // Strides are in bytes. The base has 4 channels of 2 bytes, so a pixel takes 8, a row 32 and the
  // image 128; a channel stride of 4 picks channels 0 and 2.
  const long strides[] = {128, 32, 8, 4};
  // A view on base's storage, not a copy; only makeContiguousCopy below packs the chosen channels.
  const Tensor strided(shape, strides, ET::si16, 0, base.storage);
  const Tensor dense = makeContiguousCopy(strided);
  // The last two positions reach past the image, so pad 7 is blended in too.
  const Tensor move = moves({1, 2, 2, 2}, {0.5f, 0.25f, 2.75f, 1.5f, -0.5f, 3.25f, 3.5f, 3.5f});
  WarpCall call;
  call.padValue = 7;
  Tensor expected = poisoned({1, 2, 2, 2}, ET::f16);
  ASSERT_TRUE(call.run(expected, dense, move).succeeded);
  Tensor out = poisoned({1, 2, 2, 2}, ET::f16);
  ASSERT_TRUE(call.run(out, strided, move).succeeded);
  EXPECT_EQ(patterns(out), patterns(expected));
  Tensor outWide = poisoned({1, 2, 2, 4}, ET::f16);
  // The wide output has 2 columns of 4 channels: 8 bytes per pixel, 16 per row and 32 per image.
  // The view writes to every other channel.
  const long outStrides[] = {32, 16, 8, 4};
  const long outShape[] = {1, 2, 2, 2};
  Tensor outStrided(outShape, outStrides, ET::f16, 0, outWide.storage);
  ASSERT_TRUE(call.run(outStrided, strided, move).succeeded);
  EXPECT_EQ(patterns(outStrided), patterns(expected));
  // Element 1 is a channel the view skips, so it must keep its fill.
  EXPECT_EQ(static_cast<const std::uint16_t *>(outWide.storage->data)[1], 0x5A5A);
}

// Several rows carry two faults, and the message expected is that of the check that runs first.
// Moving a check in the kernel changes these results even if it still refuses the same calls.
TEST(Warp2d, MessagesInCheckOrder) {
  struct Case {
    const char *name;
    WarpCall call;
    Tensor fout;
    Tensor fin;
    Tensor move;
    std::string message;
  };
  const Tensor fin = grid4x4(ET::si16);
  const Tensor move = moves({1, 2, 2, 2}, std::vector<float>(8, 0));
  // The tensors below are copies of fin with one field changed; fin itself stays valid for the
  // other rows.
  Tensor untypedFin = fin;
  untypedFin.type = ET::invalid;
  Tensor scalarMove;
  scalarMove.type = ET::f32;
  Tensor dataless = fin;
  dataless.storage = nullptr;
  Tensor openChannels = fin;
  openChannels.shape[3] = -1;
  // With the wrong last extent of move, the bad interpolation name goes unreported, and fout's
  // type is named before move's. Mode names are case-sensitive, so "Nearest" is refused. Clamping
  // needs a pixel to clamp to: one row is not enough when that row holds the pad, and a last-row
  // pad needs at least one column.
  const std::vector<Case> cases = {
      {"move last dimension, before a bad mode", with([](WarpCall &c) { c.interp = "Nearest"; }),
       poisoned({1, 2, 2, 1}, ET::si16), fin, moves({1, 2, 2, 3}, std::vector<float>(12, 0)),
       "invalid move tensor shape. The last dims of move must be 2"},
      {"rank-0 move", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), fin, scalarMove,
       "invalid move tensor shape. The last dims of move must be 2"},
      {"channels before ranks", WarpCall(), poisoned({2, 2, 4}, ET::si16), fin, move,
       "invalid tensor shape. The C dims of fin and fout must be same"},
      {"ranks of fin and fout", WarpCall(), poisoned({1, 1, 2, 2, 1}, ET::si16), fin, move,
       "invalid shape. The rank of fin, fout and move must be same"},
      {"rank of move", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), fin, moves({2, 2, 2}, std::vector<float>(8, 0)),
       "invalid shape. The rank of fin, fout and move must be same"},
      {"move ranked against fout when fin has no type", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), untypedFin,
       moves({2, 2, 2}, std::vector<float>(8, 0)), "invalid shape. The rank of fin, fout and move must be same"},
      {"open channel extent of fin", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), openChannels, move,
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 3 is below 0"},
      {"short coordOffset", with([](WarpCall &c) { c.coordOffset = {1}; }), poisoned({1, 2, 2, 1}, ET::si16), fin,
       move, "invalid coordOffset info. Should contain 2 elements: x and y"},
      {"fin of rank 2", WarpCall(), poisoned({2, 1}, ET::si16), image({4, 1}, ET::si16, {1, 2, 3, 4}),
       moves({2, 2}, {0, 0, 0, 0}), "invalid rank. Fin rank should be > 2"},
      {"move short of fout", WarpCall(), poisoned({1, 3, 2, 1}, ET::si16), fin, move,
       "invalid shape. Move and fin should cover the leading extents of fout"},
      {"fin batch short of fout", WarpCall(), poisoned({2, 2, 2, 1}, ET::si16), fin,
       moves({2, 2, 2, 2}, std::vector<float>(16, 0)),
       "invalid shape. Move and fin should cover the leading extents of fout"},
      {"interp", with([](WarpCall &c) { c.interp = "Nearest"; }), poisoned({1, 2, 2, 1}, ET::si16), fin, move,
       "Unexpected value"},
      {"coordMode", with([](WarpCall &c) { c.coordMode = "Absolute"; }), poisoned({1, 2, 2, 1}, ET::si16), fin,
       move, "Unexpected value"},
      {"clamp into an empty image", with([](WarpCall &c) { c.clampToEdge = true; }),
       poisoned({1, 2, 2, 1}, ET::si16), poisoned({1, 0, 4, 1}, ET::si16), move,
       "invalid tensor shape. Fin has no pixel to clamp to or to pad from"},
      {"clamp with only the pad row", with([](WarpCall &c) { c.clampToEdge = c.padInLastRow = true; }),
       poisoned({1, 2, 2, 1}, ET::si16), poisoned({1, 1, 4, 1}, ET::si16), move,
       "invalid tensor shape. Fin has no pixel to clamp to or to pad from"},
      {"last-row pad of an empty image", with([](WarpCall &c) { c.padInLastRow = true; }),
       poisoned({1, 2, 2, 1}, ET::si16), poisoned({1, 3, 0, 1}, ET::si16), move,
       "invalid tensor shape. Fin has no pixel to clamp to or to pad from"},
      {"fout type, before move's", WarpCall(), poisoned({1, 2, 2, 1}, ET::f32), fin,
       poisoned({1, 2, 2, 2}, ET::f16), "unknown element type: f32"},
      {"move type", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), fin, poisoned({1, 2, 2, 2}, ET::f16),
       "unknown element type: f16"},
      {"fin type", with([](WarpCall &c) { c.clampToEdge = c.alignCorners = true; }),
       poisoned({1, 2, 2, 1}, ET::f16), poisoned({1, 4, 4, 1}, ET::f32), move, "unknown element type: f32"},
      {"fin without data", WarpCall(), poisoned({1, 2, 2, 1}, ET::si16), dataless, move,
       "invalid tensor. Fin, fout and move should hold data"},
  };
  for (const Case &c : cases) {
    // run needs an output it may modify, and the table is const.
    Tensor fout = c.fout;
    // A snapshot taken before the call proves that a refused call leaves the output bytes as they
    // were.
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = c.call.run(fout, c.fin, c.move);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

// Zero positions or zero channels are valid input: the call succeeds with nothing to store.
TEST(Warp2d, EmptyPositionsWriteNothing) {
  const Tensor fin = grid4x4(ET::si16);
  Tensor fout = poisoned({1, 0, 2, 1}, ET::si16);
  const Tensor move = moves({1, 0, 2, 2}, {});
  EXPECT_TRUE(WarpCall().run(fout, fin, move).succeeded);
  Tensor noChannels = poisoned({1, 2, 2, 0}, ET::si16);
  const Tensor emptyFin = poisoned({1, 4, 4, 0}, ET::si16);
  EXPECT_TRUE(WarpCall().run(noChannels, emptyFin, moves({1, 2, 2, 2}, std::vector<float>(8, 0))).succeeded);
}

// The output shape takes rows and columns from the grid and channels from fin: 480 x 640 x 3 with
// a 240 x 320 x 2 grid gives 240 x 320 x 3. A refused call leaves fout at rank 0.
TEST(Warp2dConfig, ShapesAndMessages) {
  struct Case {
    std::vector<long> finShape;
    std::vector<long> gridShape;
    bool gridTyped;
    std::vector<long> expected;
    std::string message;
  };
  // Equal ranks are checked before the minimum rank: {640, 3} with a rank-4 grid reports the
  // mismatch, and with a rank-2 grid that the rank is too low. A grid without a type or with rank
  // 0 is also reported as a mismatch.
  const Case cases[] = {
      {{1, 480, 640, 3}, {1, 240, 320, 2}, true, {1, 240, 320, 3}, ""},
      {{480, 640, 3}, {240, 320, 2}, true, {240, 320, 3}, ""},
      {{1, 480, 640, 3}, {1, 240, 320, 3}, true, {}, "invalid grid C value, should be 2"},
      {{1, 480, 640, 3}, {240, 320, 2}, true, {}, "invalid rank. Fin and Grid should have same rank"},
      {{640, 3}, {320, 2}, true, {}, "invalid rank. Fin rank should be > 2"},
      {{640, 3}, {1, 240, 320, 2}, true, {}, "invalid rank. Fin and Grid should have same rank"},
      {{1, 480, 640, 3}, {1, 240, 320, 2}, false, {}, "invalid rank. Fin and Grid should have same rank"},
      {{1, 480, 640, 3}, {}, true, {}, "invalid rank. Fin and Grid should have same rank"},
  };
  for (const Case &c : cases) {
    // No storage is attached: type, rank and extents are enough for config to size the output.
    Tensor fin;
    fin.type = ET::f16;
    fin.rank = static_cast<std::int64_t>(c.finShape.size());
    std::copy(c.finShape.begin(), c.finShape.end(), fin.shape);
    Tensor grid;
    grid.type = c.gridTyped ? ET::f32 : ET::invalid;
    grid.rank = static_cast<std::int64_t>(c.gridShape.size());
    std::copy(c.gridShape.begin(), c.gridShape.end(), grid.shape);
    Tensor fout;
    const LogicalResult result = WarpCall().config(fout, fin, grid);
    EXPECT_EQ(result.message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(fout.getShape().vec(), c.expected);
      EXPECT_EQ(fout.type, ET::f16);
    } else {
      EXPECT_EQ(fout.rank, 0);
    }
  }
}

// The kernel's refusals of its attributes and types, made on the output the
// config sizes.
TEST(Warp2dConfig, RefusesWhatTheKernelRefuses) {
  struct Case {
    const char *label;
    WarpCall call;
    ET finType;
    ET gridType;
    std::vector<long> finShape;
    std::string message;
  };
  // Each of these calls differs from the defaults in one attribute, so a refusal can come from
  // that attribute alone.
  WarpCall unknownInterp;
  unknownInterp.interp = "cubic";
  WarpCall unknownMode;
  unknownMode.coordMode = "Polar";
  WarpCall oneOffset;
  oneOffset.coordOffset = {0.5};
  WarpCall clamped;
  clamped.clampToEdge = true;
  const Case cases[] = {
      {"served", WarpCall(), ET::f16, ET::f32, {1, 4, 6, 3}, ""},
      {"an unknown interpolation", unknownInterp, ET::f16, ET::f32, {1, 4, 6, 3}, "Unexpected value"},
      {"an unknown coordinate mode", unknownMode, ET::f16, ET::f32, {1, 4, 6, 3}, "Unexpected value"},
      {"one offset", oneOffset, ET::f16, ET::f32, {1, 4, 6, 3}, "invalid coordOffset info. Should contain 2 elements: x and y"},
      {"f32 image", WarpCall(), ET::f32, ET::f32, {1, 4, 6, 3}, "unknown element type: f32"},
      {"f16 grid", WarpCall(), ET::si16, ET::f16, {1, 4, 6, 3}, "unknown element type: f16"},
      {"clamped into no rows", clamped, ET::f16, ET::f32, {1, 0, 6, 3},
       "invalid tensor shape. Fin has no pixel to clamp to or to pad from"},
      // fout takes fin's batch, which a grid of one image does not cover.
      {"grid of fewer images", WarpCall(), ET::f16, ET::f32, {2, 4, 6, 3},
       "invalid shape. Move and fin should cover the leading extents of fout"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    const Tensor fin = poisoned(c.finShape, c.finType);
    // The grid's shape is the same for all rows; it covers one image, which is what makes the
    // two-image fin fail.
    const Tensor grid = poisoned({1, 2, 2, 2}, c.gridType);
    EXPECT_EQ(c.call.config(fout, fin, grid).message, c.message) << c.label;
    // A call that is served sizes fout to rank 4; a refused one must not leave a usable shape
    // behind.
    EXPECT_EQ(fout.rank, c.message.empty() ? 4 : 0) << c.label;
  }
}

// One comparison with stored expected results. The image is n x h x w x c, the grid n x outH x
// outW x 2.
struct GridSampleCase {
  const char *interp;
  bool border;
  bool alignCorners;
  const char *finType;
  const char *foutType;
  long n, h, w, c, outH, outW;
  std::vector<int> fin;
  std::vector<float> grid;
  // Holds patterns for f16 but signed numbers for si16, which is why the two are compared
  // differently below.
  std::vector<int> expected;
};

// The rows are compiled in from the fixture, so their values must follow the field order above.
const GridSampleCase gridSampleCases[] = {
#include "fixtures/grid_sample_fixture.inc"
};

// Maps a half's sign and magnitude bits to an integer line on which neighbouring values differ by
// 1: 0x3C00 gives 15360 and 0x3C01 gives 15361. Both zeros become 0, and 0x8001 becomes -1, so
// distances across zero count correctly.
int halfLine(int bits) { return (bits & 0x8000) ? -(bits & 0x7FFF) : (bits & 0x7FFF); }

TEST(Warp2dOracle, AgreesWithGridSampleWithinOneUnit) {
  for (const GridSampleCase &c : gridSampleCases) {
    const ElementType finType = std::string(c.finType) == "f16" ? ET::f16 : ET::si16;
    const ElementType foutType = std::string(c.foutType) == "f16" ? ET::f16 : ET::si16;
    const Tensor fin = image({c.n, c.h, c.w, c.c}, finType, c.fin);
    const Tensor move = moves({c.n, c.outH, c.outW, 2}, c.grid);
    Tensor fout = poisoned({c.n, c.outH, c.outW, c.c}, foutType);
    // Without a border the default padValue of 0 applies to corners outside the image.
    WarpCall call;
    call.interp = c.interp;
    call.coordMode = "NormAbsoluteCoordinate";
    call.clampToEdge = c.border;
    call.alignCorners = c.alignCorners;
    ASSERT_TRUE(call.run(fout, fin, move).succeeded);
    const std::vector<int> actual = patterns(fout);
    // Stops here on a size mismatch, because the loop indexes both vectors with one counter.
    ASSERT_EQ(actual.size(), c.expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // The distance is one step between neighbouring halves, or 1 in si16. patterns() returns 0
      // to 65535, so the si16 side is cast back first; otherwise a stored -1 would read as 65535,
      // far from the expected -1.
      const int distance = foutType == ET::f16 ? std::abs(halfLine(actual[i]) - halfLine(c.expected[i]))
                                               : std::abs(static_cast<std::int16_t>(actual[i]) - c.expected[i]);
      EXPECT_LE(distance, 1) << c.interp << " border " << c.border << " align " << c.alignCorners << " element "
                             << i;
    }
  }
}

// Calls the kernel through its registered name, with arguments in the same order as in WarpCall.
// This catches a registration that swaps or drops one.
TEST(Warp2dRegistered, RunsByName) {
  host::HostArray fin = host::HostArray::of<std::int16_t>(ET::si16, {1, 2, 2, 1}, {10, 20, 30, 40});
  host::HostArray grid = host::HostArray::of<float>(ET::f32, {1, 1, 2, 2}, {0.5f, 0.5f, 1.0f, 0.0f});
  const std::vector<double> offset{0.0, 0.0};
  const std::string interp = "bilinear";
  const std::string mode = "AbsoluteCoordinate";
  const host::HostArray out = host::runRegistered(
      "m30vpu::Warp2d", {fin.value(), grid.value(), host::boolean(true), host::float64(0), host::str(interp),
                         host::str(mode), host::array(ude::TypeTag::DoubleArray, offset), host::boolean(false),
                         host::boolean(false), host::boolean(false), host::boolean(false)});
  EXPECT_EQ(out.type, ET::si16);
  // Must hold before the next line reads four extents.
  ASSERT_EQ(out.rank, 4);
  EXPECT_EQ(std::vector<long>(out.shape, out.shape + 4), (std::vector<long>{1, 1, 2, 1}));
  // (0.5, 0.5) averages all four pixels to 25, and (1, 0) is exactly the top right pixel, 20.
  EXPECT_EQ(out.elements<std::int16_t>(), (std::vector<std::int16_t>{25, 20}));
}

} // namespace
} // namespace kxtl::m30vpu::test
