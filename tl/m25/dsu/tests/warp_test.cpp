// The warp: the interpolation step's worked example and edge cases, each
// type pair's identity copy and pad convention, the sampling geometry of
// every path, the argument checks in their order and the trace lines.
#include <gtest/gtest.h>

#include <random>

#include "kxtl/m25/dsu.h"
#include "m25_test_support.h"
#include "warp_step.h"

namespace {

using namespace m25test;
using kxtl::m25::dsu::WarpTrace;
using kxtl::m25::intrinsic::DsuWarp;

Tensor ui8(std::vector<long> shape, const std::vector<int> &values) {
  // The range constructor converts each int to a byte modulo 256, so lists with negative entries
  // work here too: -1 is stored as 255 and -128 as 128.
  return tensorOf<std::uint8_t>(shape, ElementType::ui8, std::vector<std::uint8_t>(values.begin(), values.end()));
}
// Any type but si8 ends up as ui8, so pass it byte types only; si16 tensors come from their own
// helper.
Tensor bytesOf(ElementType type, std::vector<long> shape, const std::vector<int> &values) {
  return type == ElementType::si8 ? si8(shape, values) : ui8(shape, values);
}
// The stored bytes read in the tensor's signedness.
std::vector<int> bytesIn(const Tensor &tensor) {
  std::vector<int> values;
  // The element type picks the C++ type before widening to int. The same byte 0xC8 must come back
  // as -56 from an si8 tensor and as 200 from a ui8 one, or the expected lists would not match.
  if (tensor.type == ElementType::si8)
    for (auto v : valuesOf<std::int8_t>(tensor))
      values.push_back(v);
  else
    for (auto v : valuesOf<std::uint8_t>(tensor))
      values.push_back(v);
  return values;
}

// With a zero move the defaults describe the identity warp. A frac of 8 means that a displacement
// of 256 is one whole pixel. Each test changes just the fields it is about.
struct WarpArgs {
  long padValue = 0;
  std::string mode = "bilinear";
  std::vector<long> stride{1, 1}, start{0, 0};
  bool round = false, swap = false;
  long frac = 8;
  bool clamp = false;
};

// Stride and start share one type, and the flags and frac convert silently into each other, so a
// swapped argument would still compile. Keep this call in the order of DsuWarp's parameters.
kxtl::LogicalResult warp(Tensor &fout, const Tensor &fin, const Tensor &move, const WarpArgs &a) {
  return DsuWarp(fout, fin, move, a.padValue, a.mode, a.stride, a.start, a.round, a.swap, a.frac, a.clamp);
}
// Zero displacements for every pixel of fout.
Tensor stillMove(const Tensor &fout) {
  std::vector<long> shape(fout.shape, fout.shape + fout.rank);
  // The move tensor has fout's leading extents and two values per pixel in place of the channels.
  // The shape needs at least one axis, since back() is undefined on an empty vector.
  shape.back() = 2;
  return si16(shape, {});
}

// The three paths: padded floor, padded rounding, edge-clamped either way.
struct Path {
  bool clamp, round;
};
// Clamping and rounding are independent switches, so all four combinations are listed, although
// the two clamped ones count as one path above.
const Path paths[] = {{false, false}, {false, true}, {true, false}, {true, true}};
const ElementType byteTypes[] = {ElementType::si8, ElementType::ui8};

TEST(DsuWarpStep, WorkedExampleWithItsLines) {
  // A matched trace makes the step write its lines without a warp loop around it.
  WarpTrace trace{true};
  TraceAt capture({0});
  // The weights are in 1/256 units: hDiff 64 is a quarter of the way from left to right, vDiff 128
  // half of the way from top to bottom.
  const std::uint8_t tl = 200, tr = 100, bl = 0, br = 255;
  const int hDiff = 64, vDiff = 128;
  EXPECT_EQ((kxtl::m25::dsu::dsuBilinear<std::uint8_t, std::uint8_t>(tl, tr, bl, br, hDiff, vDiff, 8, trace)), 119);
  // Unsigned inputs are re-centred by -128 before the sums and the result is moved back
  // afterwards. The last shift floors: -565248 / 65536 is -8.625, which becomes -9, and -9 + 128
  // gives 119.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 " tl = tl(200) + (-128) -> 72",
                                 " tr = tr(100) + (-128) -> -28",
                                 " bl = bl(0) + (-128) -> -128",
                                 " br = br(255) + (-128) -> 127",
                                 "tv = tl(72) * mask(256) + ( tr(-28) - tl(72) ) * hDiff(64) -> 12032",
                                 "bv = bl(-128) * mask(256) + ( br(127) - bl(-128) ) * hDiff(64) -> -16448",
                                 "rv = tv(12032) * mask(256) + ( bv(-16448) - tv(12032) ) * vDiff(128) -> -565248",
                                 "res = rv >> 16 -> -9",
                                 "res = res(-9) - (-128) -> 119",
                             }));
  // With matched false the rounding step must stay silent. It also reaches 119 here, because
  // -8.625 + 0.5 is -8.125 and that still floors to -9.
  WarpTrace quiet{false};
  EXPECT_EQ((kxtl::m25::dsu::dsuBilinearRound<std::uint8_t, std::uint8_t>(tl, tr, bl, br, hDiff, vDiff, 8, quiet)),
            119);
  // The count is still the nine lines of the first call, so the unmatched call added none.
  EXPECT_EQ(capture.lines().size(), 9u);
}

// Rounding and re-centring of each pair, floored and rounded.
TEST(DsuWarpStep, PairsAndRounding) {
  struct Case {
    ElementType in, out;
    int tl, tr, bl, br, hDiff, vDiff, floored, rounded;
  };
  const auto S = ElementType::si8, U = ElementType::ui8;
  // Each row gives the pair, four corners, two weights, then the floored and the rounded result.
  // For 10, 20, 30, 40 with weights 64 and 192 the value is 10 + 2.5 + 15 = 27.5, so 27 floored
  // and 28 rounded. Halves round upwards: -1.5 gives -1 and -0.5 gives 0.
  const Case cases[] = {
      {S, S, -2, -2, -1, -1, 0, 128, -2, -1},     {S, S, -128, 127, -128, 127, 128, 0, -1, 0},
      {S, S, 0, 1, 0, 1, 128, 0, 0, 1},           {S, S, 0, -1, 0, -1, 128, 0, -1, 0},
      {S, S, -128, 127, 0, 0, 128, 0, -1, 0},     {U, S, 0, 0, 0, 0, 77, 99, -128, -128},
      {U, S, 255, 255, 255, 255, 3, 5, 127, 127}, {U, S, 200, 200, 200, 200, 0, 0, 72, 72},
      {U, S, 0, 1, 0, 1, 128, 0, -128, -127},     {S, U, -128, -128, -128, -128, 9, 9, 0, 0},
      {S, U, 0, 0, 0, 0, 0, 0, 128, 128},         {S, U, 127, 127, 127, 127, 0, 0, 255, 255},
      {S, U, -1, 0, -1, 0, 128, 0, 127, 128},     {U, U, 10, 20, 30, 40, 64, 192, 27, 28},
      {U, U, 0, 1, 0, 1, 128, 0, 0, 1},           {U, U, 100, 101, 100, 101, 128, 0, 100, 101},
      {S, U, 5, 0, 0, 0, 0, 0, 133, 133},         {U, S, 5, 0, 0, 0, 0, 0, -123, -123},
      // Nearest weights of 256 pick br.
      {S, S, 1, 2, 3, 4, 256, 256, 4, 4},
  };
  using kxtl::m25::dsu::interpolate;
  // The untraced form of interpolate still takes a trace argument, so one object is shared by all
  // the calls.
  WarpTrace off;
  for (const Case &c : cases) {
    int floored, rounded;
    // Types and rounding are template arguments, so the run-time pair has to be spelled out in
    // branches. The third argument is the rounding flag and the last one turns tracing off.
    if (c.in == S && c.out == S) {
      floored = interpolate<std::int8_t, std::int8_t, false, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
      rounded = interpolate<std::int8_t, std::int8_t, true, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
    } else if (c.in == U && c.out == S) {
      floored = interpolate<std::uint8_t, std::int8_t, false, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
      rounded = interpolate<std::uint8_t, std::int8_t, true, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
    } else if (c.in == S) {
      floored = interpolate<std::int8_t, std::uint8_t, false, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
      rounded = interpolate<std::int8_t, std::uint8_t, true, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
    } else {
      floored = interpolate<std::uint8_t, std::uint8_t, false, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
      rounded = interpolate<std::uint8_t, std::uint8_t, true, false>(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, off);
    }
    // The corners are printed on failure because the loop gives no other hint of which case went
    // wrong.
    EXPECT_EQ(floored, c.floored) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
    EXPECT_EQ(rounded, c.rounded) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
  }
}

// The whole traced call of the worked example: corner lines, step lines and
// the store line.
TEST(DsuWarp, GoldenTraceOfOneElement) {
  const Tensor fin = ui8({2, 2, 1}, {200, 100, 0, 255});
  Tensor fout = ui8({1, 1, 1}, {});
  WarpArgs args;
  // Start has 16 fraction bits: 1 << 15 is half a row and 1 << 14 a quarter of a column. The loop
  // turns them into the weights 128 and 64, the same ones the step test uses.
  args.start = {1 << 15, 1 << 14};
  TraceAt capture({0, 0, 0});
  ASSERT_TRUE(warp(fout, fin, stillMove(fout), args).succeeded);
  const std::vector<std::string> lines = capture.lines();
  // Four corner lines, nine step lines and one store line. The indices below depend on this
  // layout: 4 is the first step line, 11 the shifted result and 13 the store.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"tl = fin[0,0,0] // 200", "tr = fin[0,1,0] // 100", "bl = fin[1,0,0] // 0",
                                      "br = fin[1,1,0] // 255"}));
  EXPECT_EQ(lines[4], " tl = tl(200) + (-128) -> 72");
  EXPECT_EQ(lines[11], "res = rv >> 16 -> -9");
  EXPECT_EQ(lines[13], "fout[0,0,0] = res // 119");
  EXPECT_EQ(bytesIn(fout), (std::vector<int>{119}));
}

// A padded corner shows its own position outside the input.
TEST(DsuWarp, TraceShowsPaddedAndClampedCorners) {
  // With a single input pixel, three of the four corners lie outside, so the padded and the
  // clamped path must differ in what they print for br.
  const Tensor fin = si8({1, 1, 1}, {100});
  for (bool clamp : {false, true}) {
    Tensor fout = si8({1, 1, 1}, {});
    WarpArgs args;
    args.clamp = clamp;
    // The pad value differs from the pixel's 100, so the corner line shows which of the two was
    // read.
    args.padValue = 3;
    TraceAt capture({0, 0, 0});
    ASSERT_TRUE(warp(fout, fin, stillMove(fout), args).succeeded);
    const std::vector<std::string> lines = capture.lines();
    // Four corner lines, four step lines and one store line; an si8 output has fewer step lines
    // than the nine of a ui8 output.
    ASSERT_EQ(lines.size(), 9u);
    // Clamping moves br back to row 0, column 0 before it is printed, while padding keeps the
    // position 1, 1 and shows the pad value. Both weights are 0, so the stored result is 100
    // either way.
    EXPECT_EQ(lines[3], clamp ? "br = fin[0,0,0] // 100" : "br = fin[1,1,0] // 3");
    EXPECT_EQ(lines[8], "fout[0,0,0] = res // 100");
  }
}

// Zero displacements, start (0, 0), stride (1, 1): each pair's copy.
TEST(DsuWarp, IdentityCopiesEveryPairPathAndMode) {
  // The list holds both ends of the si8 range and the values around 0. For a ui8 input the same
  // list is stored modulo 256, which is why the expected values are derived from the stored bytes
  // and not from this list.
  const std::vector<int> values{-128, -1, 0, 5, 127, 72};
  for (ElementType finType : byteTypes)
    for (ElementType foutType : byteTypes)
      for (const Path &path : paths)
        for (const char *mode : {"bilinear", "nearest"}) {
          const Tensor fin = bytesOf(finType, {1, 3, 1, 2}, values);
          // Fin and fout have equal extents, so with a zero move each output pixel lands exactly
          // on the input pixel of the same coordinates and no neighbour has any weight.
          Tensor fout = bytesOf(foutType, {1, 3, 1, 2}, {});
          WarpArgs args;
          args.mode = mode;
          args.clamp = path.clamp;
          args.round = path.round;
          ASSERT_TRUE(warp(fout, fin, stillMove(fout), args).succeeded);
          std::vector<int> expected;
          for (int stored : bytesIn(fin)) {
            int value = stored;
            // Mixed pairs shift the range by 128 and keep the order of the values: a stored 255
            // becomes 127, and in the other direction -1 becomes 127.
            if (finType == ElementType::ui8 && foutType == ElementType::si8)
              value = stored - 128;
            if (finType == ElementType::si8 && foutType == ElementType::ui8)
              value = (stored + 128) & 0xFF;
            expected.push_back(value);
          }
          EXPECT_EQ(bytesIn(fout), expected) << static_cast<int>(finType == ElementType::ui8)
                                             << static_cast<int>(foutType == ElementType::ui8) << path.clamp
                                             << path.round << mode;
        }
}

// Every corner outside the input: the pad byte in the output's convention.
TEST(DsuWarp, PadConventionOfEachPair) {
  struct Case {
    ElementType in, out;
    long padValue;
    int expected;
  };
  const auto S = ElementType::si8, U = ElementType::ui8;
  // The pad value is cut to its low byte in fin's type and then takes the same route as a pixel.
  // So 200 is -56 in si8, which the change to ui8 turns into 72; 300 keeps 300 - 256 = 44; and -1
  // is 255 in ui8.
  const Case cases[] = {
      {S, S, 200, -56}, {U, U, 200, 200}, {U, S, 200, 72},  {S, U, 200, 72},
      {S, S, 300, 44},  {S, S, -1, -1},   {U, U, -1, 255}, {S, U, -1, 127},
  };
  for (const Case &c : cases)
    for (bool round : {false, true})
      for (const char *mode : {"bilinear", "nearest"}) {
        const Tensor fin = bytesOf(c.in, {2, 2, 1}, {1, 2, 3, 4});
        Tensor fout = bytesOf(c.out, {1, 1, 1}, {});
        WarpArgs args;
        args.padValue = c.padValue;
        args.round = round;
        args.mode = mode;
        // Ten rows up puts both source rows, -10 and -9, above the input, so all four corners are
        // padding and the interpolation returns the pad value unchanged in every mode.
        args.start = {-(10L << 16), 0};
        ASSERT_TRUE(warp(fout, fin, stillMove(fout), args).succeeded);
        EXPECT_EQ(bytesIn(fout)[0], c.expected) << c.padValue << round << mode;
      }
}

// Source positions that leave the input: padded paths read the pad vector,
// the edge-clamped path repeats the border.
TEST(DsuWarp, SamplingGeometry) {
  struct Case {
    const char *what;
    WarpArgs args;
    std::vector<int> move;
    std::vector<int> expected;
  };
  // fin 3 x 3, one channel: value 10 * row + column.
  const Tensor fin = si8({3, 3, 1}, {0, 1, 2, 10, 11, 12, 20, 21, 22});
  // The pad value -7 does not occur in fin, so a padded element is recognised at once in an
  // expected list. Cases with clamping keep it as well, which shows that the clamped path does not
  // use it.
  auto with = [](auto change) {
    WarpArgs args;
    args.padValue = -7;
    change(args);
    return args;
  };
  // 3 x 3 pixels with two displacements each make 18 values.
  const std::vector<int> none(18, 0);
  // In the rounded half-row case the last row mixes 20, 21, 22 with the pad value: (20 - 7) / 2 =
  // 6.5 gives 7, 14 / 2 is 7, and 7.5 gives 8. In the nearest cases a start of 32767 has the
  // weight 127 and stays on the left pixel, while 32768 has 128 and moves to the right one.
  const Case cases[] = {
      {"one row up, padded", with([](WarpArgs &a) { a.start = {-(1L << 16), 0}; }), none,
       {-7, -7, -7, 0, 1, 2, 10, 11, 12}},
      {"one row up, clamped", with([](WarpArgs &a) { a.start = {-(1L << 16), 0}, a.clamp = true; }), none,
       {0, 1, 2, 0, 1, 2, 10, 11, 12}},
      {"half a row down, clamped", with([](WarpArgs &a) { a.start = {1L << 15, 0}, a.clamp = true; }), none,
       {5, 6, 7, 15, 16, 17, 20, 21, 22}},
      {"half a row down, padded, rounded", with([](WarpArgs &a) { a.start = {1L << 15, 0}, a.round = true; }),
       none, {5, 6, 7, 15, 16, 17, 7, 7, 8}},
      {"nearest below half", with([](WarpArgs &a) { a.start = {0, (1L << 15) - 1}, a.mode = "nearest"; }), none,
       {0, 1, 2, 10, 11, 12, 20, 21, 22}},
      {"nearest at half", with([](WarpArgs &a) { a.start = {0, 1L << 15}, a.mode = "nearest", a.clamp = true; }),
       none, {1, 2, 2, 11, 12, 12, 21, 22, 22}},
      {"stride 2 columns, 0 rows", with([](WarpArgs &a) { a.stride = {0, 2}, a.clamp = true; }), none,
       {0, 2, 2, 0, 2, 2, 0, 2, 2}},
      // move [..., 1] is the row displacement: one row down at frac 8.
      {"row displacement", with([](WarpArgs &a) { a.clamp = true; }),
       {0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256},
       {10, 11, 12, 20, 21, 22, 20, 21, 22}},
      {"swapped order", with([](WarpArgs &a) { a.clamp = true, a.swap = true; }),
       {0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 256},
       {1, 2, 2, 11, 12, 12, 21, 22, 22}},
      // 5000 whole pixels saturate just below 4096 pixels down.
      {"offset limit, padded", with([](WarpArgs &a) { a.frac = 0; }),
       {0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {-7, 1, 2, 10, 11, 12, 20, 21, 22}},
      {"offset limit, clamped", with([](WarpArgs &a) { a.frac = 0, a.clamp = true; }),
       {0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {20, 1, 2, 10, 11, 12, 20, 21, 22}},
      {"huge start is limited", with([](WarpArgs &a) { a.start = {1L << 40, 0}, a.clamp = true; }), none,
       {20, 21, 22, 20, 21, 22, 20, 21, 22}},
      {"huge negative start is limited", with([](WarpArgs &a) { a.start = {-(1L << 40), 0}; }), none,
       {-7, -7, -7, -7, -7, -7, -7, -7, -7}},
  };
  // A fresh output per case keeps one case's result from hiding what the next one fails to write.
  for (const Case &c : cases) {
    Tensor fout = si8({3, 3, 1}, {});
    ASSERT_TRUE(warp(fout, fin, si16({3, 3, 2}, c.move), c.args).succeeded) << c.what;
    EXPECT_EQ(bytesIn(fout), c.expected) << c.what;
  }
}

// A fout whose channel axis is strided receives the result through a copy.
TEST(DsuWarp, StridedOutputReceivesTheResult) {
  const Tensor fin = ui8({1, 2, 2}, {1, 2, 3, 4});
  Tensor backing = ui8({1, 2, 4}, {9, 9, 9, 9, 9, 9, 9, 9});
  // The copied Tensor shares its storage with backing, so writes through one are seen through the
  // other.
  Tensor strided = backing;
  strided.shape[2] = 2;
  // Strides are in bytes. The two channels now lie two bytes apart, while the pixel stride is
  // still the four bytes of backing.
  strided.strides[2] = 2;
  ASSERT_TRUE(warp(strided, fin, si16({1, 2, 2}, {}), WarpArgs{}).succeeded);
  // The 9s between the channels must survive: the copy back may write fout's own elements only.
  EXPECT_EQ(bytesIn(backing), (std::vector<int>{1, 9, 2, 9, 3, 9, 4, 9}));
}

TEST(DsuWarp, MessagesInCheckOrder) {
  struct Case {
    const char *what;
    Tensor fout, fin, move;
    WarpArgs args;
    const char *message;
  };
  auto with = [](auto change) {
    WarpArgs args;
    change(args);
    return args;
  };
  // These three fit together and pass the checks, so a case that replaces one of them or one
  // argument is refused for that change.
  const Tensor fin = si8({1, 4, 4, 3}, {}), fout = si8({1, 4, 4, 3}, {}), move = si16({1, 4, 4, 2}, {});
  // Several cases break more than one rule, and the expected message tells which check comes
  // first. The channels case, for example, also has a move of the wrong extents, yet the channel
  // message must win. Moving a check in the entry therefore shows up here.
  const Case cases[] = {
      {"start before stride", fout, fin, move, with([](WarpArgs &a) { a.start = {0, 0, 0}, a.stride = {1}; }),
       "invalid start info. Should contain 2 elements: startH and startW"},
      {"stride", fout, fin, move, with([](WarpArgs &a) { a.stride = {1, 1, 1}; }),
       "invalid stride info. Should contain 2 elements: strideH and strideW"},
      {"move's last extent before ranks", si8({4, 4, 3}, {}), fin, si16({1, 4, 4, 3}, {}), WarpArgs{},
       "invalid move tensor shape. The last dims of move must be 2"},
      {"channels", si8({1, 8, 8, 4}, {}), si8({1, 8, 8, 3}, {}), move, WarpArgs{},
       "invalid tensor shape. The C dims of fin and fout must be same"},
      {"ranks of fin and fout", si8({1, 8, 8, 3}, {}), si8({8, 8, 3}, {}), move, WarpArgs{},
       "invalid shape. The rank of fin, fout and move must be same"},
      {"rank of move", fout, fin, si16({4, 4, 2}, {}), WarpArgs{},
       "invalid shape. The rank of fin, fout and move must be same"},
      {"fraction bits above 16", fout, fin, move, with([](WarpArgs &a) { a.frac = 17; }), "invalid moveFracBitNum"},
      {"negative fraction bits", fout, fin, move, with([](WarpArgs &a) { a.frac = -1; }), "invalid moveFracBitNum"},
      {"rank below 3", si8({4, 3}, {}), si8({4, 3}, {}), si16({4, 2}, {}), WarpArgs{},
       "invalid shape. The rank of fin, fout and move must be 3 or more"},
      {"move of si8", fout, fin, si8({1, 4, 4, 2}, {}), WarpArgs{}, "invalid move element type. Should be si16"},
      {"move smaller than fout", fout, fin, si16({1, 4, 3, 2}, {}), WarpArgs{},
       "invalid move tensor shape. The leading dims of move and fout must be same"},
      {"fin with fewer batches", si8({2, 4, 4, 3}, {}), fin, si16({2, 4, 4, 2}, {}), WarpArgs{},
       "invalid tensor shape. The batch dims of fin and fout must be same"},
      {"clamped input without rows", fout, si8({1, 0, 4, 3}, {}), move, with([](WarpArgs &a) { a.clamp = true; }),
       "invalid fin shape. Clamping to the edge needs at least one row and one column"},
      {"mode after the checks", fout, fin, move, with([](WarpArgs &a) { a.mode = "Bilinear"; }),
       "Unexpected value"},
      {"mode with a blank", fout, fin, move, with([](WarpArgs &a) { a.mode = "bilinear "; }), "Unexpected value"},
      {"fout of si16", si16({1, 4, 4, 3}, {}), fin, move, WarpArgs{}, "unknown element type: si16"},
      {"fin of si16", kxtl::allocateContiguousTensor({1, 4, 4, 3}, ElementType::ui8), si16({1, 4, 4, 3}, {}), move,
       WarpArgs{}, "unknown element type: si16"},
  };
  for (const Case &c : cases) {
    // The cases are const and warp takes fout by non-const reference, so each call works on a
    // copy.
    Tensor out = c.fout;
    EXPECT_EQ(warp(out, c.fin, c.move, c.args).message, c.message) << c.what;
  }
  // fin's channel extent -1 over bytes: nothing to read.
  Tensor dynamic = fin;
  // The entry's first channel comparison lets an extent of -1 in fin pass, and the expected
  // message is not one of that function's texts: the refusal comes from the conversion of the
  // arguments.
  dynamic.shape[3] = -1;
  Tensor out = fout;
  EXPECT_EQ(warp(out, dynamic, move, WarpArgs{}).message,
            "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 3 is below 0");
  // Sixteen fraction bits are accepted.
  EXPECT_TRUE(warp(out, fin, move, with([](WarpArgs &a) { a.frac = 16; })).succeeded);
}

// An input without rows in the padded paths: every element is the pad value.
TEST(DsuWarp, EmptyInputPadsEverything) {
  // With a height of 0 no row index can be inside, so all corners point to the pad vector. The
  // same input would be refused if clamping were on.
  const Tensor fin = ui8({0, 2, 1}, {});
  Tensor fout = si8({2, 2, 1}, {});
  WarpArgs args;
  // 130 is stored as a ui8 pad byte and re-centred for the si8 output: 130 - 128 = 2.
  args.padValue = 130;
  ASSERT_TRUE(warp(fout, fin, stillMove(fout), args).succeeded);
  EXPECT_EQ(bytesIn(fout), (std::vector<int>{2, 2, 2, 2}));
}

// Random displacements and starts: the traced loops store what the plain
// loops store, and only the traced element writes lines.
TEST(DsuWarp, TracedEqualsUntraced) {
  // A fixed seed makes a failing combination repeat on the next run.
  std::mt19937 random(20261219);
  // At 8 fraction bits 700 is about 2.7 pixels. On a 4 x 5 input that gives positions inside, on
  // the border and outside, with all kinds of fractions.
  std::uniform_int_distribution<int> byte(-128, 127), shift(-700, 700);
  for (ElementType finType : byteTypes)
    for (ElementType foutType : byteTypes)
      for (const Path &path : paths)
        for (const char *mode : {"bilinear", "nearest"}) {
          std::vector<int> image(2 * 4 * 5 * 2), displacement(2 * 3 * 4 * 2);
          for (int &v : image)
            v = byte(random);
          for (int &v : displacement)
            v = shift(random);
          const Tensor fin = bytesOf(finType, {2, 4, 5, 2}, image);
          const Tensor move = si16({2, 3, 4, 2}, displacement);
          WarpArgs args;
          args.mode = mode;
          args.clamp = path.clamp;
          args.round = path.round;
          args.padValue = byte(random);
          // The factor 64 brings the start up to about 0.68 pixels in 1/65536 units, so it mostly
          // adds a fraction to the positions.
          args.start = {shift(random) * 64, shift(random) * 64};
          Tensor plain = bytesOf(foutType, {2, 3, 4, 2}, {});
          ASSERT_TRUE(warp(plain, fin, move, args).succeeded);
          Tensor traced = bytesOf(foutType, {2, 3, 4, 2}, {});
          // This is the last element of a 2 x 3 x 4 x 2 output, so back() of the output bytes is
          // the traced value. The capture is created after the plain run, so that run takes place
          // without it.
          TraceAt capture({1, 2, 3, 1});
          ASSERT_TRUE(warp(traced, fin, move, args).succeeded);
          EXPECT_EQ(bytesIn(plain), bytesIn(traced));
          // The number of step lines follows the output type alone. To it come the four corner
          // lines before the step and the store line after it.
          const std::size_t stepLines = foutType == ElementType::ui8 ? 9 : 4;
          EXPECT_EQ(capture.lines().size(), 4 + stepLines + 1);
          EXPECT_EQ(capture.lines().back(), "fout[1,2,3,1] = res // " + std::to_string(bytesIn(traced).back()));
        }
  // A trace point of another length names nothing.
  const Tensor fin = si8({2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = si8({2, 2, 1}, {});
  // Four coordinates against a fout of rank 3: the traced loops run, but no row matches, so
  // nothing is written to the log and the copy is still complete.
  TraceAt capture({0, 0, 0, 0});
  ASSERT_TRUE(warp(fout, fin, stillMove(fout), WarpArgs{}).succeeded);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(bytesIn(fout), (std::vector<int>{1, 2, 3, 4}));
}

// The displacements are read from storage that must exist.
TEST(DsuWarp, MoveWithoutStorageIsRefused) {
  const Tensor fin = si8({2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = si8({2, 2, 1}, {});
  Tensor move = stillMove(fout);
  // Type and extents stay valid, so the earlier checks pass and only the last one, for addressable
  // elements, can refuse the call.
  move.storage.reset();
  EXPECT_EQ(warp(fout, fin, move, WarpArgs{}).message, "invalid tensor. fin, fout and move must hold their elements");
}

// An output without elements: success, nothing read or written.
TEST(DsuWarp, EmptyOutputSucceeds) {
  const Tensor fin = si8({2, 2, 1}, {1, 2, 3, 4});
  // The middle extent is 0 and move has to match it, since the shape checks run before the early
  // return for an output without elements.
  Tensor fout = si8({2, 0, 1}, {});
  EXPECT_TRUE(warp(fout, fin, si16({2, 0, 2}, {}), WarpArgs{}).succeeded);
}

} // namespace
