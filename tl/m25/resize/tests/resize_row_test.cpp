#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kxtl/tensor.h"
#include "resize_row.h"

namespace kxtl::m25::dsu {
namespace {

struct ResizeRowSetup {
  long inH, inW, channels;
  std::vector<long> values;
  long outH, outW;
  std::vector<long> start, step;
  long padValue;
};

// Every output row of a batch of one, through the plain row loop.
template <typename In, typename Out, bool Round, bool Nearest>
std::vector<long> runResizeRows(const ResizeRowSetup &setup) {
  const Tensor fin = Tensor::full<In>({1, setup.inH, setup.inW, setup.channels}, In{0});
  const Tensor fout = Tensor::full<Out>({1, setup.outH, setup.outW, setup.channels}, Out{0});
  auto inputValues = fin.getMutableData<In>();
  for (std::size_t i = 0; i < setup.values.size() && i < inputValues.size(); ++i)
    inputValues[i] = static_cast<In>(setup.values[i]);
  const Tensor padVector = Tensor::full<In>({setup.channels}, static_cast<In>(setup.padValue));
  const auto pad = padVector.getMutableRef<In, 1, true>();
  const bool clampBorder = false, traced = false;
  const std::int32_t fracBits = 8 * sizeof(In), mode = Nearest ? 1 : 2, mask = 1 << fracBits, roundShift = Round;
  DsuResizeTrace trace;
  const DsuResizeRowCtx<In> ctx{fin,   fout, setup.start, setup.step, clampBorder, setup.inH, fracBits, mode,
                                mask,  setup.inW, pad, trace, traced, roundShift};
  for (long y = 0; y < setup.outH; ++y) {
    const long coord[2] = {0, y};
    DsuResizeRow<In, Out, Round, Nearest>(ctx, ude::ArrayRef<long>(coord, 2));
  }
  std::vector<long> result;
  for (Out value : fout.getData<Out>())
    result.push_back(value);
  return result;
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

TEST(ResizeRow, FractionOfNegativePositionsComesFromTheirBits) {
  EXPECT_EQ(-16384 >> 16, -1);
  EXPECT_EQ(resizeFraction(-16384, 8), 192);
  EXPECT_EQ(resizeFraction(-16384, 16), 0xC000);
  EXPECT_EQ(resizeFraction(3 * unit + 0x1234, 8), 0x12);
  EXPECT_EQ(resizeFraction(0x1234, 0), 0);
}

} // namespace
} // namespace kxtl::m25::dsu
