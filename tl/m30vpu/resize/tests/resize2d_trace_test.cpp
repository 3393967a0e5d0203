/*
 * Checks what a traced resize logs, that tracing leaves the stored bits unchanged, that results
 * match recorded reference outputs, and that the operation runs by its registered name. A trace
 * test installs a logger and sets a point before the call, because the point is taken when the
 * call starts. A matching channel logs its four corners, then four products and their sum, then
 * the stored value, ten lines in all. The reference cases come from an included fixture and allow
 * a difference of one unit.
 */
#include <cstdlib>
#include <random>

#include "host_run.h"
#include "resize_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

TEST(Resize2dTrace, IntegerOutputLines) {
  // Row 1 lies below the one-row image: bl and br show it unclamped, with
  // the pad value.
  const Tensor fin = image({1, 1, 2, 1}, ET::si16, {10, 30});
  Tensor fout = poisoned({1, 1, 1, 1}, ET::si16);
  ResizeCall call;
  // Row 0 has fraction 0, so the lower corners get weight 0, and column 0.5 splits the rest
  // evenly: 5 + 15 = 20.
  call.offset = {0, 0.5};
  call.clampToEdge = false;
  call.padValue = 100;
  // The capture has to exist before the call, or the lines go to another logger.
  kxtl::test::DefaultLoggerCapture capture;
  TracePoint point({0, 0, 0, 0});
  ASSERT_TRUE(call.run(fout, fin).succeeded);
  EXPECT_EQ(signedValues(fout), std::vector<int>{20});
  // The whole text is compared, so the order of the lines and the lack of extra ones are fixed as
  // well.
  EXPECT_EQ(capture.text(), "info|tl = fin[0,0,0,0] // 10\n"
                            "info|tr = fin[0,0,1,0] // 30\n"
                            "info|bl = fin[0,1,0,0] // 100\n"
                            "info|br = fin[0,1,1,0] // 100\n"
                            "info|x0 = tl(10) * coefTL(0.5) -> 5\n"
                            "info|x1 = tr(30) * coefTR(0.5) -> 15\n"
                            "info|x2 = bl(100) * coefBL(0) -> 0\n"
                            "info|x3 = br(100) * coefBR(0) -> 0\n"
                            "info|interp = x0 + x1 + x2 + x3 -> 20\n"
                            "info|fout[0,0,0,0] = res round to even // round(20) = 20\n");
}

TEST(Resize2dTrace, HalfOutputLinesOfOneChannel) {
  // Clamped corners show their clamped indices; only channel 1 is traced.
  const Tensor fin = image({1, 1, 1, 2}, ET::f16, {halfBits(1.5), halfBits(2.5)});
  Tensor fout = poisoned({1, 1, 1, 2}, ET::f16);
  ResizeCall call;
  call.mode = "nearest";
  kxtl::test::DefaultLoggerCapture capture;
  TracePoint point({0, 0, 0, 1});
  ASSERT_TRUE(call.run(fout, fin).succeeded);
  EXPECT_EQ(patterns(fout), (std::vector<int>{halfBits(1.5), halfBits(2.5)}));
  // An f16 output logs the stored value alone, without the rounding expression of the integer
  // outputs.
  EXPECT_EQ(capture.text(), "info|tl = fin[0,0,0,1] // 2.5\n"
                            "info|tr = fin[0,0,0,1] // 2.5\n"
                            "info|bl = fin[0,0,0,1] // 2.5\n"
                            "info|br = fin[0,0,0,1] // 2.5\n"
                            "info|x0 = tl(2.5) * coefTL(1) -> 2.5\n"
                            "info|x1 = tr(2.5) * coefTR(0) -> 0\n"
                            "info|x2 = bl(2.5) * coefBL(0) -> 0\n"
                            "info|x3 = br(2.5) * coefBR(0) -> 0\n"
                            "info|interp = x0 + x1 + x2 + x3 -> 2.5\n"
                            "info|fout[0,0,0,1] = 2.5\n");
}

TEST(Resize2dTrace, UnsignedOutputShowsTheCanonicalSum) {
  // A negative sum stores 0 in ui16; the line shows the sum itself.
  const Tensor fin = image({1, 1, 1, 1}, ET::f16, {halfBits(-2.75)});
  Tensor fout = poisoned({1, 1, 1, 1}, ET::ui16);
  kxtl::test::DefaultLoggerCapture capture;
  TracePoint point({0, 0, 0, 0});
  ASSERT_TRUE(ResizeCall().run(fout, fin).succeeded);
  EXPECT_EQ(patterns(fout), std::vector<int>{0});
  const std::string text = capture.text();
  EXPECT_NE(text.find("info|tl = fin[0,0,0,0] // -2.75\n"), std::string::npos) << text;
  EXPECT_NE(text.find("info|fout[0,0,0,0] = res round to even // round(-2.75) = 0\n"), std::string::npos) << text;
}

// A point has to equal the position plus its channel in both length and entries. The resize itself
// must still give the right values.
TEST(Resize2dTrace, PointsThatMatchNoElementWriteNothing) {
  const Tensor fin = image({1, 2, 2, 2}, ET::si16, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<std::vector<long>> points = {
      {0, 0, 0},       // the position without its channel
      {0, 0, 0, 2},    // a channel beyond C - 1
      {0, 0, 0, 0, 0}, // one entry too many
      {1, 0, 0, 0},    // a batch index that is not there
  };
  for (const std::vector<long> &p : points) {
    Tensor fout = poisoned({1, 2, 2, 2}, ET::si16);
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point(p);
    ASSERT_TRUE(ResizeCall().run(fout, fin).succeeded);
    EXPECT_EQ(capture.text(), "") << p.size();
    // The default call is an identity resize for these equal shapes, so fin doubles as the
    // expected output.
    EXPECT_EQ(patterns(fout), patterns(fin));
  }
}

TEST(Resize2dTrace, APointSetDuringTheCallTakesEffectOnTheNextCall) {
  // The first line moves the point to a later element; the call keeps
  // tracing the element it started with.
  const Tensor fin = image({1, 2, 2, 1}, ET::si16, {1, 2, 3, 4});
  Tensor fout = poisoned({1, 2, 2, 1}, ET::si16);
  // The logger changes the point from inside the first call, while the element that triggered it
  // is still writing its remaining lines.
  TracePointMovingLogger logger({0, 1, 1, 0});
  Context::get().setTracePoint(std::vector<long>{0, 0, 0, 0});
  ASSERT_TRUE(ResizeCall().run(fout, fin).succeeded);
  // All ten lines belong to the first element. Rereading the point during the walk would add lines
  // for the later one.
  ASSERT_EQ(logger.lines().size(), 10u);
  EXPECT_EQ(logger.lines().back(), "fout[0,0,0,0] = res round to even // round(1) = 1");
  ASSERT_TRUE(ResizeCall().run(fout, fin).succeeded);
  // The logger keeps lines across calls, so the second call brings the total to 20, now from the
  // new point.
  ASSERT_EQ(logger.lines().size(), 20u);
  EXPECT_EQ(logger.lines().back(), "fout[0,1,1,0] = res round to even // round(4) = 4");
}

// Random patterns of every class for an element type: f16 with NaNs,
// infinities and subnormals; integers over their whole range.
std::vector<int> randomPatterns(std::mt19937 &engine, ElementType type, std::size_t count) {
  std::vector<int> values(count);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  for (std::size_t i = 0; i < count; ++i) {
    int value = any(engine);
    // Keeping the sign and the ten mantissa bits and setting the exponent field to 16 gives
    // magnitudes from 2 to just under 4. This touches each fifth f16 value; the others stay fully
    // random.
    if (type == ET::f16 && i % 5 == 0)
      value = (value & 0x83FF) | 0x4000; // moderate values, so that blends do not all overflow
    values[i] = value;
  }
  return values;
}

TEST(Resize2dTrace, TracedAndUntracedStoreTheSameBits) {
  const ElementType types[] = {ET::si16, ET::ui16, ET::f16};
  // A fixed seed repeats the inputs from run to run. The distribution may differ between standard
  // libraries, which does no harm because both runs share one input.
  std::mt19937 engine(1228);
  for (ElementType finType : types)
    for (ElementType foutType : types)
      for (const char *mode : {"bilinear", "nearest"})
        for (bool clamp : {true, false}) {
          const Tensor fin = image({2, 3, 4, 2}, finType, randomPatterns(engine, finType, 48));
          ResizeCall call;
          // Rows sample -0.7, 0.2, 1.1, 2.0 and 2.9 in an image of height 3, crossing the top and
          // bottom borders. Columns sample -1.3, 0.3 and 1.9, crossing the left one.
          call.offset = {-0.7, -1.3};
          call.step = {0.9, 1.6};
          call.mode = mode;
          call.clampToEdge = clamp;
          // Not representable in each output type's own terms: it wraps to 53191 in ui16 and
          // rounds to -12344 in f16.
          call.padValue = -12345;
          Tensor plain = poisoned({2, 5, 3, 2}, foutType);
          Tensor traced = poisoned({2, 5, 3, 2}, foutType);
          ASSERT_TRUE(call.run(plain, fin).succeeded);
          {
            kxtl::test::DefaultLoggerCapture capture;
            TracePoint point({1, 4, 2, 1});
            ASSERT_TRUE(call.run(traced, fin).succeeded);
            // Proves that the point was hit; otherwise the comparison below could pass without a
            // single traced element.
            EXPECT_NE(capture.text().find("info|tl = fin[1,"), std::string::npos);
          }
          EXPECT_EQ(patterns(traced), patterns(plain))
              << getElementTypeName(finType) << " to " << getElementTypeName(foutType) << " " << mode << " "
              << clamp;
        }
}

// The fixture rows fill these fields by position, so their order and types must stay in step with
// the included data.
struct OracleCase {
  const char *mode;
  bool clampToEdge;
  long padValue;
  const char *finType;
  const char *foutType;
  long h, w, c, outH, outW;
  double startH, stepH, startW, stepW;
  std::vector<int> fin;
  // Signed values for si16 and 16-bit patterns for ui16 and f16, matching how the test reads the
  // output.
  std::vector<int> expected;
};

const OracleCase oracleCases[] = {
#include "fixtures/oracle_fixture.inc"
};

ElementType typeNamed(const std::string &name) {
  // Names other than f16 and si16 select ui16.
  return name == "f16" ? ET::f16 : name == "si16" ? ET::si16 : ET::ui16;
}

// Distance in units in the last place of two f16 patterns (sign and
// magnitude laid out on one integer line).
int halfDistance(int a, int b) {
  // Negative patterns map to negative integers, so both zeros fall on 0 and neighbours differ by 1
  // across the sign: 0x0001 and 0x8001 are 2 apart.
  auto line = [](int bits) { return (bits & 0x8000) ? -(bits & 0x7FFF) : (bits & 0x7FFF); };
  return std::abs(line(a) - line(b));
}

TEST(Resize2dOracle, AgreesWithTheReferenceWithinOneUnit) {
  for (const OracleCase &c : oracleCases) {
    const ElementType foutType = typeNamed(c.foutType);
    const Tensor fin = image({1, c.h, c.w, c.c}, typeNamed(c.finType), c.fin);
    Tensor fout = poisoned({1, c.outH, c.outW, c.c}, foutType);
    ResizeCall call;
    call.offset = {c.startH, c.startW};
    call.step = {c.stepH, c.stepW};
    call.mode = c.mode;
    call.clampToEdge = c.clampToEdge;
    call.padValue = c.padValue;
    ASSERT_TRUE(call.run(fout, fin).succeeded);
    // Signed values keep neighbours close: -1 and 0 differ by 1, whereas their patterns 0xFFFF and
    // 0 differ by 65535.
    const std::vector<int> actual = foutType == ET::si16 ? signedValues(fout) : patterns(fout);
    ASSERT_EQ(actual.size(), c.expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // One unit means one f16 step for half outputs and the integer 1 for the others.
      const int distance =
          foutType == ET::f16 ? halfDistance(actual[i], c.expected[i]) : std::abs(actual[i] - c.expected[i]);
      EXPECT_LE(distance, 1) << c.mode << " " << c.finType << " to " << c.foutType << " clamp " << c.clampToEdge
                             << " element " << i << ": " << actual[i] << " vs " << c.expected[i];
    }
  }
}

TEST(Resize2dRegistered, RunsByName) {
  host::HostArray fin = host::HostArray::of<std::uint16_t>(ET::f16, {1, 2, 2, 1},
                                                           {0x3C00, 0x4000, 0x4200, 0x4400}); // 1 2 3 4
  const std::vector<double> offset{0.5, 0.25};
  const std::vector<double> step{1.0, 1.0};
  const std::vector<long> size{1, 2};
  const std::string mode = "bilinear";
  // The arguments are positional and include no output tensor; the result comes back with its
  // storage, sized from fin and size.
  const host::HostArray out = host::runRegistered(
      "m30vpu::Resize2d",
      {fin.value(), host::array(ude::TypeTag::DoubleArray, offset), host::array(ude::TypeTag::DoubleArray, step),
       host::str(mode), host::boolean(true), host::int64(0), host::array(ude::TypeTag::Int64Array, size),
       host::boolean(false)});
  EXPECT_EQ(out.type, ET::f16);
  ASSERT_EQ(out.rank, 4);
  // The batch and channel extents come from fin and the middle two from size.
  EXPECT_EQ(std::vector<long>(out.shape, out.shape + 4), (std::vector<long>{1, 1, 2, 1}));
  // 2.25 at x 0.25; at x 1.25 the clamped right column blends 2 and 4 to 3.
  EXPECT_EQ(out.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x4080, 0x4200}));
}

} // namespace
} // namespace kxtl::m30vpu::test
