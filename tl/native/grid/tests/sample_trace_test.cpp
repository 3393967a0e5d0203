// The trace protocol: golden lines for the traced element, nothing for a
// trace point that names no element, and traced calls storing what
// untraced calls store, over every instance.
#include <algorithm>
#include <random>

#include "sample_support.h"

namespace kxtl::native::test {
namespace {

// One traced call with the whole log text expected of it; empty lines mean that nothing may be
// logged.
struct TraceCase {
  const char *name;
  SampleKind kind;
  bool border, align;
  double pad;
  ET image;
  Longs finShape;
  std::vector<float> fin;
  Longs gridShape;
  std::vector<float> grid;
  // Index of the fout element to trace, with one entry for each output dimension.
  Longs point;
  std::string lines;
};

TEST(SampleTrace, GoldenLines) {
  std::vector<float> warpFin(8 * 9 * 3, 0.0f);
  // Flat index of row r, column c, channel k in the 8x9x3 image: at(5, 7, 2) is (5 * 9 + 7) * 3 +
  // 2 = 158. Only the four neighbours set below are nonzero, so a wrong row, column or channel
  // shows as a 0 in the log.
  auto at = [](long r, long c, long k) { return static_cast<std::size_t>((r * 9 + c) * 3 + k); };
  warpFin[at(5, 7, 2)] = 0.25f;
  warpFin[at(5, 8, 2)] = 0.75f;
  warpFin[at(6, 7, 2)] = 1.5f;
  warpFin[at(6, 8, 2)] = 2.0f;
  // In the first case the move (7.5, 5.25) of pixel (0, 0) lands between columns 7 and 8 and rows
  // 5 and 6, with weights 0.5 and 0.25. In the second, -1 maps to ((-1 + 1) * 2 - 1) / 2 = -0.5 on
  // both axes; the tie goes up, so both weights are 1 and the result is the lower right pixel,
  // though the three pad corners are still read and blended.
  const std::vector<TraceCase> cases = {
      {"warp bilinear", SampleKind::WarpBilinear, false, false, 0, ET::f32, {1, 8, 9, 3}, warpFin, {1, 1, 1, 2},
       {7.5f, 5.25f}, {0, 0, 0, 2},
       "info|tl = fin[[0,5,7,2]] // 0.25\n"
       "info|tr = fin[[0,5,8,2]] // 0.75\n"
       "info|bl = fin[[0,6,7,2]] // 1.5\n"
       "info|br = fin[[0,6,8,2]] // 2\n"
       "info|tv = tl(0.25) + ( tr(0.75) - tl(0.25) ) * hDiff(0.5) -> 0.5\n"
       "info|bv = bl(1.5) + ( br(2) - bl(1.5) ) * hDiff(0.5) -> 1.75\n"
       "info|rv = tv(0.5) + ( bv(1.75) - tv(0.5) ) * vDiff(0.25) -> 0.8125\n"
       "info|fout[[0,0,0,2]] = res // 0.8125\n"},
      {"nearest outside corners", SampleKind::GridNearest, false, false, 0.5, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 1, 1, 2}, {-1, -1}, {0, 0, 0, 0},
       "info|tl = fin[[0,-1,-1,0]] // 0.5\n"
       "info|tr = fin[[0,-1,0,0]] // 0.5\n"
       "info|bl = fin[[0,0,-1,0]] // 0.5\n"
       "info|br = fin[[0,0,0,0]] // 1\n"
       "info|tv = tl(0.5) + ( tr(0.5) - tl(0.5) ) * hDiff(1) -> 0.5\n"
       "info|bv = bl(0.5) + ( br(1) - bl(0.5) ) * hDiff(1) -> 1\n"
       "info|rv = tv(0.5) + ( bv(1) - tv(0.5) ) * vDiff(1) -> 1\n"
       "info|fout[[0,0,0,0]] = res // 1\n"},
      // Border padding prints the clamped indices; an f16 result line shows
      // the f32 value before its rounding.
      {"border f16", SampleKind::GridBilinear, true, true, 0, ET::f16, {1, 2, 1}, {1, 1.0009765625f}, {1, 1, 2},
       {0, 0}, {0, 0, 0},
       "info|tl = fin[[0,0,0]] // 1\n"
       "info|tr = fin[[0,1,0]] // 1.0009766\n"
       "info|bl = fin[[0,0,0]] // 1\n"
       "info|br = fin[[0,1,0]] // 1.0009766\n"
       "info|tv = tl(1) + ( tr(1.0009766) - tl(1) ) * hDiff(0.5) -> 1.0004883\n"
       "info|bv = bl(1) + ( br(1.0009766) - bl(1) ) * hDiff(0.5) -> 1.0004883\n"
       "info|rv = tv(1.0004883) + ( bv(1.0004883) - tv(1.0004883) ) * vDiff(0) -> 1.0004883\n"
       "info|fout[[0,0,0]] = res // 1.0004883\n"},
      {"point outside the output", SampleKind::WarpNearest, false, false, 0, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 1, 1, 2}, {0, 0}, {0, 0, 1, 0}, ""},
      {"point of another length", SampleKind::GridBilinear, false, false, 0, ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4},
       {1, 1, 1, 2}, {0, 0}, {0, 0, 0}, ""},
  };
  for (const TraceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor fin = tensorOf(c.finShape, c.image, c.fin);
    const Tensor grid = tensorOf(c.gridShape, ET::f32, c.grid);
    // Indexed from the end, so the same lines serve rank 3 and rank 4: fin {1, 8, 9, 3} with grid
    // {1, 1, 1, 2} gives {1, 1, 1, 3}.
    Longs outShape = c.finShape;
    outShape[outShape.size() - 3] = c.gridShape[c.gridShape.size() - 3];
    outShape[outShape.size() - 2] = c.gridShape[c.gridShape.size() - 2];
    Tensor fout = allocateContiguousTensor(outShape, c.image);
    kxtl::test::DefaultLoggerCapture capture;
    {
      // runSample has no argument for the trace, so this object has to be alive during the call.
      TracePoint point(c.point);
      ASSERT_TRUE(runSample(c.kind, fout, fin, grid, c.border, c.align, c.pad).succeeded);
    }
    EXPECT_EQ(capture.text(), c.lines);
  }
}

// Trace lines go to spdlog's default logger, never to a host's callback.
TEST(SampleTrace, HostCallbackGetsNoTraceLines) {
  int calls = 0;
  // The callback holds a reference to the local calls, so it has to be unregistered before this
  // test returns.
  Context::get().regLogger([&calls](LogLevel, const char *, void *) { ++calls; }, nullptr);
  const Tensor fin = makeTensor<float>({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4});
  const Tensor move = makeTensor<float>({1, 1, 1, 2}, ET::f32, {0.5f, 0.5f});
  Tensor fout = allocateContiguousTensor({1, 1, 1, 1}, ET::f32);
  kxtl::test::DefaultLoggerCapture capture;
  {
    TracePoint point({0, 0, 0, 0});
    // EXPECT and not ASSERT: an early return would skip the unregistering below and leave a
    // callback that refers to a dead local.
    EXPECT_TRUE(Warp2dBilinear(fout, fin, move, true, 0).succeeded);
  }
  Context::get().regLogger(nullptr, nullptr);
  EXPECT_EQ(calls, 0);
  const std::string text = capture.text();
  // Four neighbours, three blends and the store make 8 lines. Without this check the count of 0
  // callbacks would also hold if nothing had been traced.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
}

// Random images and coordinates, some of them outside the image, through
// every instance: a traced call, whether or not its point names an
// element, stores the untraced call's bits.
TEST(SampleTrace, TracedStoresWhatUntracedStores) {
  // The seed is fixed so that runs repeat. One generator feeds the whole loop, so adding or
  // reordering a type changes the inputs of the combinations after it.
  std::mt19937 generator(63);
  std::uniform_real_distribution<float> values(-4.0f, 4.0f);
  std::uniform_real_distribution<float> coords(-1.5f, 1.5f);
  const Longs finShape = {2, 3, 4, 2}, gridShape = {2, 3, 3, 2}, outShape = {2, 3, 3, 2};
  kxtl::test::DefaultLoggerCapture capture;
  for (SampleKind kind : allKinds())
    for (ET image : {ET::f32, ET::f16})
      for (ET coord : {ET::f32, ET::f16, ET::si64, ET::si32, ET::si16})
        for (bool border : {false, true})
          for (bool align : {false, true}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << " " << getElementTypeName(image) << " "
                                            << getElementTypeName(coord) << " " << border << align);
            std::vector<float> finValues(48), gridValues(36);
            for (float &value : finValues)
              value = values(generator);
            const bool integer = coord == ET::si64 || coord == ET::si32 || coord == ET::si16;
            for (float &value : gridValues)
              value = integer ? std::round(coords(generator)) : coords(generator);
            const Tensor fin = tensorOf(finShape, image, finValues);
            const Tensor grid = tensorOf(gridShape, coord, gridValues);
            Tensor plain = allocateContiguousTensor(outShape, image);
            // Runs before a trace point exists, so it's the untraced reference for both points
            // below.
            ASSERT_TRUE(runSample(kind, plain, fin, grid, border, align, 0.375).succeeded);
            // The first point lies outside the {2, 3, 3, 2} output, the second names an element of
            // the second image.
            for (const Longs &point : {Longs{9, 9, 9, 9}, Longs{1, 2, 1, 1}}) {
              Tensor traced = allocateContiguousTensor(outShape, image);
              TracePoint trace(point);
              ASSERT_TRUE(runSample(kind, traced, fin, grid, border, align, 0.375).succeeded);
              EXPECT_EQ(storageBytes(traced), storageBytes(plain));
            }
          }
}

TEST(SampleTrace, BlendWithAndWithoutFlag) {
  struct BlendCase {
    float tl, tr, bl, br, hDiff, vDiff, expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Row 1 blends to 1.5 above and 6 below, then to 1.5 + 4.5 * 0.5 = 3.75. In row 2, 15 * 0.9f
  // rounds to 13.5 before the sum; a fused multiply-add would miss -6.5. In row 3 infinity * 0 is
  // NaN. In row 4, 1 - 1e8 rounds to -1e8, so weight 1 gives 0 and not tr. In row 5 the difference
  // of two negative zeros is +0, which makes the sum +0.
  const std::vector<BlendCase> cases = {
      {1, 3, 5, 9, 0.25f, 0.5f, 3.75f},
      {-20, -5, 0, 0, 0.9f, 0, -6.5f},
      {1, inf, 0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN()},
      {1e8f, 1, 0, 0, 1, 0, 0.0f},
      {-0.0f, -0.0f, -0.0f, -0.0f, 0.5f, 0.5f, 0.0f},
  };
  for (const BlendCase &c : cases) {
    // One capture spans both calls, so a line from the unmatched call would push the count past 3.
    kxtl::test::DefaultLoggerCapture capture;
    for (bool matched : {false, true}) {
      const TraceState trace{{}, matched};
      const float result = bilinearInterpF32(trace, c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff);
      EXPECT_TRUE(sameValue(c.expected, result)) << c.tl << " " << c.tr << ": " << result;
    }
    // Three lines for the traced call only.
    const std::string text = capture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // rfind from position 0 tests the start of the text: the blend logs its own steps and no
    // neighbour lines.
    EXPECT_EQ(text.rfind("info|tv = ", 0), 0u) << text;
  }
}

} // namespace
} // namespace kxtl::native::test
