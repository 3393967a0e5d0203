/*
 * Checks a fixed-point image resize that works one output row at a time, comparing small
 * hand-worked inputs with exact outputs and exact log text. A setup record describes the tensors
 * and the sampling grid; runResizeRowForm builds them, calls the plain, clamped or traced function
 * for each output row and returns the output flattened to long. The tables hold pointers to its
 * instantiations, so cases of different element types share one loop. Tests that read the trace
 * need a DefaultLoggerCapture alive before the run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/tensor.h"
#include "resize_row.h"

namespace kxtl::m25::dsu {
namespace {

// The batch is always one, and values run row by row with a pixel's channels side by side. start
// and step are ordered height, then width, in 1/65536 pixel: a start of {-16384, 0} puts the first
// output row a quarter pixel above the input.
struct ResizeRowSetup {
  long inH, inW, channels;
  std::vector<long> values;
  long outH, outW;
  std::vector<long> start, step;
  long padValue;
};

// Every output row of a batch of one, through the row form chosen.
template <typename In, typename Out, bool Round, bool Nearest, bool Clamp, bool Traced>
std::vector<long> runResizeRowForm(const ResizeRowSetup &setup, ude::ArrayRef<long> point) {
  const Tensor fin = Tensor::full<In>({1, setup.inH, setup.inW, setup.channels}, In{0});
  const Tensor fout = Tensor::full<Out>({1, setup.outH, setup.outW, setup.channels}, Out{0});
  auto inputValues = fin.getMutableData<In>();
  // Missing values leave the rest of the input at zero; surplus ones are dropped instead of being
  // written past the tensor.
  for (std::size_t i = 0; i < setup.values.size() && i < inputValues.size(); ++i)
    inputValues[i] = static_cast<In>(setup.values[i]);
  const Tensor padVector = Tensor::full<In>({setup.channels}, static_cast<In>(setup.padValue));
  // This reference points into padVector, which therefore has to be a named local that outlives
  // the row calls.
  const auto pad = padVector.getMutableRef<In, 1, true>();
  const bool clampBorder = Clamp, traced = Traced;
  // A fraction has as many bits as the input element, so the full weight is 256 for 8-bit and
  // 65536 for 16-bit inputs, one more than the largest fraction.
  const std::int32_t fracBits = 8 * sizeof(In), mode = Nearest ? 1 : 2, mask = 1 << fracBits, roundShift = Round;
  DsuResizeTrace trace{point, false};
  const DsuResizeRowCtx<In> ctx{fin,   fout, setup.start, setup.step, clampBorder, setup.inH, fracBits, mode,
                                mask,  setup.inW, pad, trace, traced, roundShift};
  for (long y = 0; y < setup.outH; ++y) {
    const long coord[2] = {0, y};
    if constexpr (Traced)
      DsuResizeRowTraced<In, Out, Round, Nearest, Clamp>(ctx, ude::ArrayRef<long>(coord, 2));
    else if constexpr (Clamp)
      DsuResizeRowClamped<In, Out, Round, Nearest>(ctx, ude::ArrayRef<long>(coord, 2));
    else
      DsuResizeRow<In, Out, Round, Nearest>(ctx, ude::ArrayRef<long>(coord, 2));
  }
  std::vector<long> result;
  for (Out value : fout.getData<Out>())
    result.push_back(value);
  return result;
}

template <typename In, typename Out, bool Round, bool Nearest>
std::vector<long> runResizeRows(const ResizeRowSetup &setup) {
  return runResizeRowForm<In, Out, Round, Nearest, false, false>(setup, {});
}

struct ResizeRowCase {
  const char *name;
  std::vector<long> (*run)(const ResizeRowSetup &);
  ResizeRowSetup setup;
  std::vector<long> expected;
};

using s8 = signed char;
using u8 = unsigned char;
using s16 = short;
using u16 = unsigned short;

constexpr long unit = 65536;

TEST(ResizeRow, OutputsTable) {
  const ResizeRowSetup copy2x2{2, 2, 1, {0, 100, 200, 255}, 2, 2, {0, 0}, {unit, unit}, 0};
  // A change of signedness shifts values by half a range: ui8 255 becomes 127, then 127 + 32768 =
  // 32895 as ui16. Narrowing keeps the low byte, so 300 (0x12C) gives 0x2C = 44. The pad is
  // applied before that shift, which turns a si8 pad of 0 into 128 in ui8. In nearest mode a
  // fraction of exactly one half goes to the right or lower neighbour, while 32767 stays left.
  const std::vector<ResizeRowCase> cases = {
      {"ui8 identity bilinear", runResizeRows<u8, u8, false, false>, copy2x2, {0, 100, 200, 255}},
      {"ui8 identity nearest", runResizeRows<u8, u8, true, true>, copy2x2, {0, 100, 200, 255}},
      {"si8 to ui8 adds 128", runResizeRows<s8, u8, false, false>,
       {1, 3, 1, {-128, 0, 127}, 1, 3, {0, 0}, {unit, unit}, 0}, {0, 128, 255}},
      {"ui8 to si16 subtracts 128", runResizeRows<u8, s16, true, false>,
       {1, 2, 1, {0, 255}, 1, 2, {0, 0}, {unit, unit}, 0}, {-128, 127}},
      {"ui8 to ui16 range", runResizeRows<u8, u16, false, true>,
       {1, 2, 1, {0, 255}, 1, 2, {0, 0}, {unit, unit}, 0}, {32640, 32895}},
      {"si16 to si8 low byte", runResizeRows<s16, s8, false, false>,
       {1, 2, 1, {300, -200}, 1, 2, {0, 0}, {unit, unit}, 0}, {44, 56}},
      {"row far above is pad", runResizeRows<s8, u8, false, false>,
       {1, 2, 1, {5, 6}, 1, 2, {-2 * unit, 0}, {unit, unit}, 0}, {128, 128}},
      {"row below is pad", runResizeRows<s8, s8, true, false>,
       {1, 2, 1, {5, 6}, 1, 2, {unit, 0}, {unit, unit}, -7}, {-7, -7}},
      // -0.25: top row pad, bottom row input row 0, weight 192 of 256.
      {"row just above mixes pad in", runResizeRows<s8, s8, false, false>,
       {1, 1, 1, {100}, 1, 1, {-16384, 0}, {unit, unit}, 0}, {75}},
      {"last column mixes pad in", runResizeRows<s8, s8, true, false>,
       {1, 2, 1, {10, 20}, 1, 2, {0, 32768}, {unit, unit}, 0}, {15, 10}},
      {"nearest half takes right and pad", runResizeRows<s8, s8, false, true>,
       {1, 2, 1, {10, 20}, 1, 2, {0, 32768}, {unit, unit}, 9}, {20, 9}},
      {"nearest below half keeps left", runResizeRows<s8, s8, false, true>,
       {1, 2, 1, {10, 20}, 1, 2, {0, 32767}, {unit, unit}, 9}, {10, 20}},
      {"nearest half takes bottom", runResizeRows<u16, u16, true, true>,
       {2, 1, 1, {1000, 2000}, 1, 1, {32768, 0}, {unit, unit}, 0}, {2000}},
      {"channels follow their pixel", runResizeRows<u8, u8, true, false>,
       {1, 2, 2, {0, 200, 100, 0}, 1, 1, {0, 32768}, {unit, unit}, 0}, {50, 100}},
      {"half steps upscale", runResizeRows<s16, s16, true, false>,
       {1, 2, 1, {0, 100}, 1, 3, {0, 0}, {unit, unit / 2}, 0}, {0, 50, 100}},
      {"no output column writes nothing", runResizeRows<u8, u8, true, false>,
       {1, 2, 1, {1, 2}, 1, 0, {0, 0}, {unit, unit}, 0}, {}},
  };
  for (const ResizeRowCase &c : cases)
    EXPECT_EQ(c.run(c.setup), c.expected) << c.name;
}

// A negative position splits by flooring, not toward zero: -0.25 is pixel -1 plus 0.75. The low 16
// bits of -16384 are 0xC000, whose top 8 bits are 192, that is 192/256. Lower fraction bits are
// cut off, not rounded.
TEST(ResizeRow, FractionOfNegativePositionsComesFromTheirBits) {
  EXPECT_EQ(-16384 >> 16, -1);
  EXPECT_EQ(resizeFraction(-16384, 8), 192);
  EXPECT_EQ(resizeFraction(-16384, 16), 0xC000);
  EXPECT_EQ(resizeFraction(3 * unit + 0x1234, 8), 0x12);
  EXPECT_EQ(resizeFraction(0x1234, 0), 0);
}

// Samples lie at x = -0.5, 0.5 and 1.5 on a row at y = -0.5. Clamping replaces outside neighbours
// by the nearest border pixel. With padding the upper row is all 99, so the first column averages
// 99 with (99 + 10) / 2 = 54.5, giving 76.75, rounded to 77; the last gives 79.25, rounded to 79.
TEST(ResizeRow, ClampedEdgesRepeatTheBorderPixels) {
  // Two columns sampled half a pixel past each side of a 1 x 2 input.
  const ResizeRowSetup setup{1, 2, 1, {10, 20}, 1, 3, {-32768, -32768}, {unit, unit}, 99};
  EXPECT_EQ((runResizeRowForm<s8, s8, true, false, true, false>(setup, {})), (std::vector<long>{10, 15, 20}));
  // Padded instead: the row above and the columns outside take 99.
  EXPECT_EQ((runResizeRows<s8, s8, true, false>(setup)), (std::vector<long>{77, 57, 79}));
}

// Tracing changes no output, whatever element it names.
template <typename In, typename Out, bool Round, bool Nearest, bool Clamp>
void expectTracedEqualsPlain(const ResizeRowSetup &setup) {
  test::DefaultLoggerCapture capture;
  const long point[4] = {0, 1, 1, 0};
  EXPECT_EQ((runResizeRowForm<In, Out, Round, Nearest, Clamp, true>(setup, ude::ArrayRef<long>(point, 4))),
            (runResizeRowForm<In, Out, Round, Nearest, Clamp, false>(setup, {})));
  // If the point matched no element, equal outputs would prove nothing about the logging path, so
  // some text must have been captured.
  EXPECT_NE(capture.text(), "");
}

TEST(ResizeRowTraced, OutputsEqualThePlainRows) {
  // The grid leaves the input above, left and right: rows start at -0.61 and columns run from
  // -0.31 to 220000 / 65536 = 3.36, whose right neighbour is column 4 of a width of 4.
  ResizeRowSetup setup{3, 4, 2, {}, 3, 5, {-40000, -20000}, {50000, 60000}, 77};
  // Fills all 3 * 4 * 2 elements with values below 251; those above 127 turn negative in si8, so
  // that run sees both signs.
  for (long i = 0; i < 24; ++i)
    setup.values.push_back((i * 97 + 13) % 251);
  expectTracedEqualsPlain<u8, s8, true, false, false>(setup);
  expectTracedEqualsPlain<u8, u16, false, true, true>(setup);
  expectTracedEqualsPlain<s8, u8, false, false, true>(setup);
  expectTracedEqualsPlain<s16, s16, true, true, false>(setup);
  expectTracedEqualsPlain<u16, u8, true, false, false>(setup);
}

struct ResizeTraceCase {
  const char *name;
  std::vector<long> (*run)(const ResizeRowSetup &, ude::ArrayRef<long>);
  ResizeRowSetup setup;
  std::vector<long> point;
  std::string lines;
};

TEST(ResizeRowTraced, GoldenLines) {
  const ResizeRowSetup aboveHalf{2, 2, 1, {10, 20, 30, 40}, 1, 1, {-32768, 0}, {unit, unit}, 5};
  // At -1.5 the two rows are -2 and -1, both outside, so all four corners are pad.
  const ResizeRowSetup aboveOneAndHalf{2, 2, 1, {10, 20, 30, 40}, 1, 1, {-98304, 0}, {unit, unit}, 5};
  // Each blend scales by the mask twice, so the final shift is twice the fraction bits. In the
  // padded ui8 case the corners drop by 128 and rv is -7897088, or -120.5 * 65536; rounding half
  // up gives -120, and adding 128 back gives 8. The 16-bit case floors the same 7.5 to 7, with an
  // rv that needs more than 32 bits. Nearest uses this blend too, with the half fraction raised to
  // the full mask.
  const std::vector<ResizeTraceCase> cases = {
      {"clamped half above", runResizeRowForm<s8, s8, false, false, true, true>, aboveHalf, {0, 0, 0, 0},
       "info|tl = fin[0,0,0] // 10\n"
       "info|tr = fin[0,0,1] // 20\n"
       "info|bl = fin[0,0,0] // 10\n"
       "info|br = fin[0,0,1] // 20\n"
       "info|tv = tl(10) * mask(256) + ( tr(20) - tl(10) ) * hDiff(0) -> 2560\n"
       "info|bv = bl(10) * mask(256) + ( br(20) - bl(10) ) * hDiff(0) -> 2560\n"
       "info|rv = tv(2560) * mask(256) + ( bv(2560) - tv(2560) ) * vDiff(128) -> 655360\n"
       "info|res = rv >> 16 -> 10\n"
       "info|fout[0,0,0,0] = res // 10\n"},
      {"padded half above", runResizeRowForm<u8, u8, true, false, false, true>, aboveHalf, {0, 0, 0, 0},
       "info|tl = fin[0,-1,0] // 5\n"
       "info|tr = fin[0,-1,1] // 5\n"
       "info|bl = fin[0,0,0] // 10\n"
       "info|br = fin[0,0,1] // 20\n"
       "info| tl = tl(5) + (-128) -> -123\n"
       "info| tr = tr(5) + (-128) -> -123\n"
       "info| bl = bl(10) + (-128) -> -118\n"
       "info| br = br(20) + (-128) -> -108\n"
       "info|tv = tl(-123) * mask(256) + ( tr(-123) - tl(-123) ) * hDiff(0) -> -31488\n"
       "info|bv = bl(-118) * mask(256) + ( br(-108) - bl(-118) ) * hDiff(0) -> -30208\n"
       "info|rv = tv(-31488) * mask(256) + ( bv(-30208) - tv(-31488) ) * vDiff(128) -> -7897088\n"
       "info|res = rv >>~ 16 -> -120\n"
       "info|res = res(-120) - (-128) -> 8\n"
       "info|fout[0,0,0,0] = res // 8\n"},
      {"padded one and a half above", runResizeRowForm<s16, s8, false, true, false, true>, aboveOneAndHalf,
       {0, 0, 0, 0},
       "info|tl = fin[0,-2,0] // 5\n"
       "info|tr = fin[0,-2,1] // 5\n"
       "info|bl = fin[0,-1,0] // 5\n"
       "info|br = fin[0,-1,1] // 5\n"
       "info|tv = tl(5) * mask(65536) + ( tr(5) - tl(5) ) * hDiff(0) -> 327680\n"
       "info|bv = bl(5) * mask(65536) + ( br(5) - bl(5) ) * hDiff(0) -> 327680\n"
       "info|rv = tv(327680) * mask(65536) + ( bv(327680) - tv(327680) ) * vDiff(65536) -> 21474836480\n"
       "info|res = rv >> 32 -> 5\n"
       "info|fout[0,0,0,0] = res // 5\n"},
      {"padded half above, 16 bits", runResizeRowForm<s16, s16, false, false, false, true>, aboveHalf,
       {0, 0, 0, 0},
       "info|tl = fin[0,-1,0] // 5\n"
       "info|tr = fin[0,-1,1] // 5\n"
       "info|bl = fin[0,0,0] // 10\n"
       "info|br = fin[0,0,1] // 20\n"
       "info|tv = tl(5) * mask(65536) + ( tr(5) - tl(5) ) * hDiff(0) -> 327680\n"
       "info|bv = bl(10) * mask(65536) + ( br(20) - bl(10) ) * hDiff(0) -> 655360\n"
       "info|rv = tv(327680) * mask(65536) + ( bv(655360) - tv(327680) ) * vDiff(32768) -> 32212254720\n"
       "info|res = rv >> 32 -> 7\n"
       "info|fout[0,0,0,0] = res // 7\n"},
      {"point one value short", runResizeRowForm<s8, s8, false, false, true, true>, aboveHalf, {0, 0, 0}, ""},
      {"point one value long", runResizeRowForm<s8, s8, false, false, true, true>, aboveHalf, {0, 0, 0, 0, 0}, ""},
      {"point past the channels", runResizeRowForm<s8, s8, false, false, true, true>, aboveHalf, {0, 0, 0, 1}, ""},
  };
  for (const ResizeTraceCase &c : cases) {
    // A capture per case starts with empty text. A point of the wrong length or outside the output
    // must leave it empty.
    test::DefaultLoggerCapture capture;
    c.run(c.setup, c.point);
    EXPECT_EQ(capture.text(), c.lines) << c.name;
  }
}

// The bits of 200 are -56 in si8, so the log shows whether the unsigned type was kept. With a
// single clamped pixel and zero fractions the blend changes nothing, leaving 200 - 128 = 72.
TEST(ResizeRowTraced, UnsignedNeighboursPrintUnsignedAndTheStoredResultSigned) {
  test::DefaultLoggerCapture capture;
  const ResizeRowSetup setup{1, 1, 1, {200}, 1, 1, {0, 0}, {unit, unit}, 0};
  const long point[4] = {0, 0, 0, 0};
  EXPECT_EQ((runResizeRowForm<u8, s8, false, false, true, true>(setup, ude::ArrayRef<long>(point, 4))),
            std::vector<long>{72});
  const std::string text = capture.text();
  EXPECT_NE(text.find("info|tl = fin[0,0,0] // 200\n"), std::string::npos) << text;
  EXPECT_NE(text.find("info|fout[0,0,0,0] = res // 72\n"), std::string::npos) << text;
}

} // namespace
} // namespace kxtl::m25::dsu
