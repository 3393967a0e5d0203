// ScatterMeanV2: updates of every value type converted into out's type,
// sums wrapping at out's width, counts from 1, the single-precision quotient
// (f64 in double) and elements no update reached left exactly as they were;
// f16 outputs summed per add or per row; every refusal in check order with
// out left as it was; every (index, update, output) triple; numpy's results.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;

std::uint64_t f16Of(float value) { return half(value).bits; }

struct EdgeCase {
  const char *what;
  const char *out;
  const char *update;
  bool inF32;
  std::vector<std::uint64_t> data;
  std::vector<long> indices;
  std::vector<std::uint64_t> updates;
  std::vector<std::uint64_t> expected;
};

// Runs rank-1 cases along their one axis with si64 indices.
void expectEdgeCases(const std::vector<EdgeCase> &cases) {
  for (const EdgeCase &c : cases) {
    const ET outType = typeNamed(c.out);
    const ET updateType = typeNamed(c.update);
    const long n = static_cast<long>(c.data.size());
    const long k = static_cast<long>(c.indices.size());
    Tensor out = allocateContiguousTensor({n}, outType);
    const LogicalResult result =
        ScatterMeanV2(out, makeBits(outType, {n}, c.data), makeIndices(ET::si64, {k}, c.indices),
                      makeBits(updateType, {k}, c.updates), 0, "mean", c.inF32);
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(readBits(out), c.expected) << c.what;
  }
}

TEST(ScatterMeanV2, IntegerOutputs) {
  expectEdgeCases({
      {"si8 100 + 100 + 100 wraps to 44, / 3", "si8", "si64", false, {100}, {0, 0}, {100, 100}, {14}},
      {"si16 (-3 - 4) / 2 truncates toward zero", "si16", "si16", false, {s16(-3)}, {0}, {s16(-4)}, {s16(-3)}},
      {"si64 256 adds nothing to si8 but counts", "si8", "si64", false, {5}, {0}, {256}, {2}},
      {"ui8 200 + 100 + 100 wraps", "ui8", "ui64", false, {200}, {0, 0}, {100, 100}, {48}},
      {"ui8 takes 300.9 as 300 mod 256", "ui8", "f32", false, {0}, {0}, {f32(300.9f)}, {22}},
      {"ui8 takes f16 65504 through 16 bits", "ui8", "f16", false, {0}, {0}, {f16(65504)}, {112}},
      {"ui8 takes f64 1e10 as 2^32 - 1", "ui8", "f64", false, {1}, {0}, {f64(1e10)}, {0}},
      {"ui16 takes f32 70000 through 32 bits", "ui16", "f32", false, {0}, {0}, {f32(70000)}, {2232}},
      {"ui16 negative float adds 0", "ui16", "f32", false, {10}, {0}, {f32(-7.9f)}, {5}},
      {"si16 takes f16 40000 saturated at 16 bits", "si16", "f16", false, {1}, {0}, {f16(40000)},
       {s16(-16384)}},
      {"si16 takes f32 40000 through 32 bits", "si16", "f32", false, {1}, {0}, {f32(40000)}, {s16(-12767)}},
      {"si8 takes f16 -inf as -32768", "si8", "f16", false, {s8(-6)}, {0}, {f16(-infinity)}, {s8(-3)}},
      {"si8 takes f16 40000 as 32767", "si8", "f16", false, {s8(-5)}, {0}, {f16(40000)}, {s8(-3)}},
      {"si32 takes f32 3e9 saturated, then wraps", "si32", "f32", false, {1}, {0}, {f32(3e9f)}, {s32(-1073741824)}},
      {"ui32 5 - 7 wraps, then divides as 2^32", "ui32", "si8", false, {5}, {0}, {s8(-7)}, {twoTo(31)}},
      {"ui32 takes f32 5e9 as 2^32 - 1", "ui32", "f32", false, {10, 0}, {0}, {f32(5e9f)}, {4, 0}},
      {"si64 2^63 - 1 + 1 wraps", "si64", "si64", false, {twoTo(63) - 1}, {0}, {1}, {s64(-(1L << 62))}},
      {"si64 takes ui32 2^32 - 1 zero-extended", "si64", "ui32", false, {0}, {0}, {0xFFFFFFFF}, {twoTo(31)}},
      {"si64 NaN adds 0 and counts", "si64", "f32", false, {5}, {0}, {nan32}, {2}},
      {"ui64 8 - 1 from si8", "ui64", "si8", false, {8}, {0}, {s8(-1)}, {3}},
      {"ui64 negative f64 adds 0", "ui64", "f64", false, {8}, {0}, {f64(-1)}, {4}},
      {"ui64 2^63 / 2", "ui64", "ui64", false, {twoTo(63)}, {0}, {0}, {twoTo(62)}},
      {"ui64 f64 +inf adds 2^64 - 1", "ui64", "f64", false, {5}, {0}, {f64(infinity)}, {2}},
      // si64 outputs.
      {"si64 f32 1e30 saturates", "si64", "f32", false, {0}, {0}, {f32(1e30f)}, {twoTo(62)}},
      {"si64 f32 -1e30 saturates", "si64", "f32", false, {0}, {0}, {f32(-1e30f)}, {s64(-(1L << 62))}},
      {"si64 two f32 0.75 add 0", "si64", "f32", false, {0}, {0, 0}, {f32(0.75f), f32(0.75f)}, {0}},
      {"si64 f16 -2.75 adds -2", "si64", "f16", false, {0}, {0}, {f16(-2.75)}, {s64(-1)}},
      {"si64 f16 65504", "si64", "f16", false, {0}, {0}, {f16(65504)}, {32752}},
      {"si64 f16 +inf wraps", "si64", "f16", false, {1}, {0}, {f16(infinity)}, {s64(-(1L << 62))}},
      {"si64 f64 1e19 saturates", "si64", "f64", false, {0}, {0}, {f64(1e19)}, {twoTo(62)}},
      {"si64 ui16 65535 zero-extended", "si64", "ui16", false, {0}, {0}, {65535}, {32767}},
      {"si64 2^25 - 1 rounds to 2^25", "si64", "si64", false, {twoTo(25) - 2}, {0}, {1}, {twoTo(24)}},
      // ui8, ui16 and ui32 outputs.
      {"ui8 10 - 1", "ui8", "si8", false, {10}, {0}, {s8(-1)}, {4}},
      {"ui8 ui64 257 adds 1", "ui8", "ui64", false, {9}, {0}, {257}, {5}},
      {"ui8 f32 +inf adds 255", "ui8", "f32", false, {0}, {0}, {f32(infinity)}, {127}},
      {"ui8 f16 2.9 adds 2", "ui8", "f16", false, {0}, {0}, {f16(2.9)}, {1}},
      {"ui8 never rounds up", "ui8", "ui8", false, {7}, {0}, {0}, {3}},
      {"ui16 65535 + 1 wraps", "ui16", "ui16", false, {65535}, {0}, {1}, {0}},
      {"ui16 0 - 1", "ui16", "si8", false, {0}, {0}, {s8(-1)}, {32767}},
      {"ui16 si32 65536 adds nothing", "ui16", "si32", false, {100}, {0}, {65536}, {50}},
      {"ui16 f32 +inf adds 65535", "ui16", "f32", false, {10}, {0}, {f32(infinity)}, {4}},
      {"ui16 f16 65504", "ui16", "f16", false, {10}, {0}, {f16(65504)}, {32757}},
      {"ui32 ui64 2^32 + 5 adds 5", "ui32", "ui64", false, {0}, {0}, {twoTo(32) + 5}, {2}},
      {"ui32 f32 -2.5 adds 0", "ui32", "f32", false, {10}, {0}, {f32(-2.5f)}, {5}},
      {"ui32 2^24 + 19 over 4", "ui32", "ui32", false, {twoTo(24) + 19}, {0, 0, 0}, {0, 0, 0},
       {twoTo(22) + 5}},
      // Narrow signed outputs of unsigned and f64 updates.
      {"si16 ui16 40000", "si16", "ui16", false, {0}, {0}, {40000}, {s16(-12768)}},
      {"si32 ui16 40000", "si32", "ui16", false, {0}, {0}, {40000}, {20000}},
      {"si8 ui16 300", "si8", "ui16", false, {0}, {0}, {300}, {22}},
      {"si8 ui16 65535", "si8", "ui16", false, {0}, {0}, {65535}, {0}},
      {"si8 two ui32 100", "si8", "ui32", false, {100}, {0, 0}, {100, 100}, {14}},
      {"si8 ui64 2^64 - 1", "si8", "ui64", false, {5}, {0}, {allOnes}, {2}},
      {"si32 ui32 2^32 - 1", "si32", "ui32", false, {1}, {0}, {4294967295}, {0}},
      {"si8 f64 300.7", "si8", "f64", false, {0}, {0}, {f64(300.7)}, {22}},
      {"si8 f64 -3.9", "si8", "f64", false, {0}, {0}, {f64(-3.9)}, {s8(-1)}},
      {"si32 f64 1e10", "si32", "f64", false, {0}, {0}, {f64(1e10)}, {1073741824}},
      {"si32 ui16 1 wraps", "si32", "ui16", false, {2147483647}, {0}, {1}, {s32(-1073741824)}},
      // ui64 outputs.
      {"ui64 negative f32 adds 0", "ui64", "f32", false, {5}, {0}, {f32(-1)}, {2}},
      {"ui64 2^64 - 1 + 1", "ui64", "ui64", false, {allOnes}, {0}, {1}, {0}},
      {"ui64 2^64 - 1 + 2.9", "ui64", "f32", false, {allOnes}, {0}, {f32(2.9f)}, {0}},
      {"ui64 f64 1e19 beyond si64", "ui64", "f64", false, {0}, {0}, {f64(1e19)},
       {static_cast<std::uint64_t>(1e19f) / 2}},
      {"ui64 NaN adds 0 and counts", "ui64", "f64", false, {8}, {0}, {nan64}, {4}},
      {"untouched elements keep values f32 cannot hold", "si32", "si32", false,
       {twoTo(24) + 1, s32(2147483647), 0}, {2}, {4}, {twoTo(24) + 1, s32(2147483647), 2}},
      {"untouched ui64 and si64 elements", "ui64", "ui64", false, {allOnes, twoTo(53) + 1, 0}, {2}, {4},
       {allOnes, twoTo(53) + 1, 2}},
  });
}

TEST(ScatterMeanV2, FloatOutputs) {
  const float third = 1.0f / 3.0f;
  const std::vector<std::uint64_t> ones3000(3000, f16(1));
  const std::vector<long> zeros3000(3000, 0);
  expectEdgeCases({
      {"f16 2048 + 1 + 1 per add", "f16", "f32", false, {f16(2048)}, {0, 0}, {f32(1), f32(1)},
       {f16(682.5)}},
      {"f16 2048 + 1 + 1 per row", "f16", "f32", true, {f16(2048)}, {0, 0}, {f32(1), f32(1)}, {f16(683.5)}},
      {"f16 3000 ones per add stop at 2048", "f16", "f16", false, {0}, zeros3000, ones3000,
       {f16Of(2048.0f / 3001.0f)}},
      {"f16 3000 ones per row", "f16", "f16", true, {0}, zeros3000, ones3000, {f16Of(3000.0f / 3001.0f)}},
      {"f16 2048, 1, 1 per add", "f16", "f16", false, {0}, {0, 0, 0}, {f16(2048), f16(1), f16(1)}, {f16(512)}},
      {"f16 1, 1, 2048 per add", "f16", "f16", false, {0}, {0, 0, 0}, {f16(1), f16(1), f16(2048)},
       {f16(512.5)}},
      {"f16 f64 rounded once", "f16", "f64", false, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-40)},
       {f16(0.50048828125)}},
      {"f16 f64 through f32 per row", "f16", "f64", true, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-40)}, {f16(0.5)}},
      {"f16 ui16 65535 is infinity per add", "f16", "ui16", false, {f16(-100)}, {0}, {65535}, {f16(infinity)}},
      {"f16 ui16 65535 per row", "f16", "ui16", true, {f16(-100)}, {0}, {65535}, {f16(32720)}},
      {"f16 60000 + 60000 overflows per add", "f16", "f32", false, {0}, {0, 0, 0},
       {f32(60000), f32(60000), f32(-60000)}, {f16(infinity)}},
      {"f16 60000 + 60000 per row", "f16", "f32", true, {0}, {0, 0, 0}, {f32(60000), f32(60000), f32(-60000)},
       {f16(15000)}},
      {"f16 1 + 0 + 0", "f16", "si8", false, {f16(1)}, {0, 0}, {0, 0}, {f16Of(third)}},
      {"f16 per row keeps untouched bits", "f16", "f32", true, {0x7D01, f16(1)}, {1}, {f32(3)}, {0x7D01, f16(2)}},
      {"f16 70000 is infinity per add", "f16", "f32", false, {f16(-10000)}, {0}, {f32(70000)}, {f16(infinity)}},
      {"f16 70000 per row", "f16", "f32", true, {f16(-10000)}, {0}, {f32(70000)}, {f16(30000)}},
      {"f16 65504 + 16 overflows", "f16", "f16", false, {f16(65504)}, {0}, {f16(16)}, {f16(infinity)}},
      {"f16 65504 + 8 stays", "f16", "f16", false, {f16(65504)}, {0}, {f16(8)}, {f16(32752)}},
      {"f16 si8 -128 exactly", "f16", "si8", false, {0}, {0}, {s8(-128)}, {f16(-64)}},
      {"f16 NaN update", "f16", "f16", true, {f16(1)}, {0}, {0x7E00}, {0x7E00}},
      {"f32 ui64 rounded once", "f32", "ui64", false, {0}, {0}, {twoTo(53) + twoTo(29) + 1},
       {f32(0x1p52f + 0x1p29f)}},
      {"f32 ui32 2^32 - 1 adds 2^32", "f32", "ui32", false, {0}, {0}, {0xFFFFFFFF}, {f32(0x1p31f)}},
      {"f32 si64 16777217 adds 16777216", "f32", "si64", false, {0}, {0}, {twoTo(24) + 1}, {f32(0x1p23f)}},
      {"f32 the flag changes nothing", "f32", "f32", true, {f32(1)}, {0}, {f32(2)}, {f32(1.5f)}},
      {"f64 divides in double", "f64", "f64", false, {f64(0.1)}, {0}, {f64(0.2)}, {f64((0.1 + 0.2) / 2)}},
      {"f64 beyond the f32 range", "f64", "f64", false, {f64(1e39)}, {0}, {f64(1e39)}, {f64(1e39)}},
      {"f64 untouched", "f64", "si8", false, {f64(1e300), f64(0.1), 0}, {2}, {3},
       {f64(1e300), f64(0.1), f64(1.5)}},
  });
}

TEST(ScatterMeanV2, ShapesAndAxes) {
  // data [3, 2, 2] of 0.1 .. 1.2; indices [2, 2, 1] along axis 1.
  std::vector<std::uint64_t> data;
  for (int i = 1; i <= 12; ++i)
    data.push_back(f64(i / 10.0));
  const Tensor dataTensor = makeBits(ET::f64, {3, 2, 2}, data);
  const Tensor indices = makeIndices(ET::si16, {2, 2, 1}, {1, 0, 1, 1});
  const Tensor updates = makeBits(ET::si32, {2, 2, 1}, {s32(5), s32(-2), s32(7), s32(9)});
  Tensor moved = allocateContiguousTensor({3, 2, 2}, ET::f64);
  ASSERT_TRUE(ScatterMeanV2(moved, dataTensor, indices, updates, 1, "mean", false).succeeded);
  // The same with the axis moved last by hand: out [3, 2, 2] viewed [3, 2, 2]
  // through (0, 2, 1), its storage the one written.
  Tensor byHand = allocateContiguousTensor({3, 2, 2}, ET::f64);
  Tensor byHandView = byHand.permute({0, 2, 1});
  ASSERT_TRUE(ScatterMeanV2(byHandView, dataTensor.permute({0, 2, 1}), indices.permute({0, 2, 1}),
                            updates.permute({0, 2, 1}), -1, "mean", false)
                  .succeeded);
  EXPECT_EQ(readBits(moved), readBits(byHand));
  // Row 2, beyond indices, and untouched elements keep data's bits; [1][1][0]
  // takes two updates.
  std::vector<std::uint64_t> expected = data;
  expected[0] = f64((0.1 - 2) / 2);
  expected[2] = f64((0.3 + 5) / 2);
  expected[6] = f64((0.7 + 7 + 9) / 3);
  EXPECT_EQ(readBits(moved), expected);

  // A strided out: the means land in place, the gaps untouched.
  Tensor buffer = makeBits(ET::si32, {6}, std::vector<std::uint64_t>(6, s32(-1)));
  Tensor strided({3}, {8}, ET::si32, 0, buffer.storage);
  ASSERT_TRUE(ScatterMeanV2(strided, makeBits(ET::si32, {3}, {2, 4, 6}), makeIndices(ET::si8, {2}, {2, 2}),
                            makeBits(ET::f32, {2}, {f32(1.5f), f32(2.9f)}), -1, "mean", false)
                  .succeeded);
  EXPECT_EQ(readBits(buffer), (std::vector<std::uint64_t>{2, s32(-1), 4, s32(-1), 3, s32(-1)}));

  // out as data: the kernel works in place.
  Tensor inPlace = makeBits(ET::ui8, {2}, {10, 20});
  ASSERT_TRUE(ScatterMeanV2(inPlace, inPlace, makeIndices(ET::si32, {1}, {1}), makeBits(ET::ui8, {1}, {30}), 0,
                            "mean", false)
                  .succeeded);
  EXPECT_EQ(readBits(inPlace), (std::vector<std::uint64_t>{10, 25}));

  // A leading extent of 0, and an out without elements.
  const Tensor ones = makeBits(ET::f64, {2, 2}, {f64(0.1), f64(0.1), f64(0.1), f64(0.1)});
  Tensor untouched = allocateContiguousTensor({2, 2}, ET::f64);
  ASSERT_TRUE(ScatterMeanV2(untouched, ones, makeIndices(ET::si64, {0, 1}, {}), makeBits(ET::f64, {0, 1}, {}), 1,
                            "mean", true)
                  .succeeded);
  EXPECT_EQ(readBits(untouched), readBits(ones));
  Tensor empty = allocateContiguousTensor({2, 0}, ET::f16);
  EXPECT_TRUE(ScatterMeanV2(empty, allocateContiguousTensor({2, 0}, ET::f16), makeIndices(ET::si64, {2, 0}, {}),
                            makeBits(ET::f16, {2, 0}, {}), 1, "mean", true)
                  .succeeded);
}

// Every (index, update, output) triple: data {3, 7}, updates 1 and 2 at 0
// give {2, 7} in every type, so a triple reading its operands as other types
// shows. Types outside the eleven are refused whichever operand holds them.
TEST(ScatterMeanV2, EveryTypeTriple) {
  const std::vector<const char *> indexTypes = {"si8", "si16", "si32", "si64"};
  const std::vector<const char *> valueTypes = {"si8", "ui8",  "f16", "si16", "ui16", "f32",
                                                "si32", "ui32", "f64", "si64", "ui64"};
  const auto value = valueBits;
  int computed = 0;
  for (const char *indexName : indexTypes)
    for (const char *updateName : valueTypes)
      for (const char *outName : valueTypes) {
        const ET outType = typeNamed(outName);
        const ET updateType = typeNamed(updateName);
        Tensor out = allocateContiguousTensor({2}, outType);
        const LogicalResult result = ScatterMeanV2(
            out, makeBits(outType, {2}, {value(outType, 3), value(outType, 7)}),
            makeIndices(typeNamed(indexName), {2}, {0, 0}),
            makeBits(updateType, {2}, {value(updateType, 1), value(updateType, 2)}), 0, "mean", true);
        ASSERT_TRUE(result.succeeded) << indexName << " " << updateName << " " << outName << ": " << result.message;
        EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{value(outType, 2), value(outType, 7)}))
            << indexName << " " << updateName << " " << outName;
        ++computed;
      }
  EXPECT_EQ(computed, 484);
  for (ET refused : {ET::bool8, ET::vbf16, ET::si4x2, ET::tf32}) {
    for (int operand = 0; operand < 3; ++operand) {
      const ET indexType = operand == 0 ? refused : ET::si32;
      const ET updateType = operand == 1 ? refused : ET::f32;
      const ET outType = operand == 2 ? refused : ET::f32;
      Tensor out = allocateContiguousTensor({2}, outType);
      const LogicalResult result = ScatterMeanV2(out, allocateContiguousTensor({2}, outType),
                                                 allocateContiguousTensor({1}, indexType),
                                                 allocateContiguousTensor({1}, updateType), 0, "mean", false);
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, std::string("unknown element type: ") + getElementTypeName(refused));
    }
  }
}

TEST(ScatterMeanV2, RefusalsInCheckOrder) {
  const auto meanOf = withMean;
  const char *modeMessage = "the kernel only support mean mode, because need to initialize the calculation tensor in "
                            "kernel";
  const std::vector<RefusalCase> cases = {
      {"rank-0 data", meanOf([](Operands &o) { o.data = makeBits(ET::f32, {}, {0}); }), "input rank0 tensor error"},
      {"dim past the rank", meanOf([](Operands &o) { o.dim = 2; }), "dim out of range"},
      {"dim below minus the rank", meanOf([](Operands &o) { o.dim = -3; }), "dim out of range"},
      {"rank before the mode",
       [](Operands &o) {
         o.indices = makeIndices(ET::si32, {4}, {0, 0, 0, 0});
         o.reduce = "add";
       },
       "inputs rank miss"},
      {"add", [](Operands &o) { o.reduce = "add"; }, modeMessage},
      {"Mean", [](Operands &o) { o.reduce = "Mean"; }, modeMessage},
      {"empty", [](Operands &o) { o.reduce = ""; }, modeMessage},
      {"f32 indices", meanOf([](Operands &o) { o.indices = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0}); }),
       "unknown element type: f32"},
      {"bool8 updates", meanOf([](Operands &o) { o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1}); }),
       "unknown element type: bool8"},
      {"bool8 out",
       meanOf([](Operands &o) {
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
       }),
       "unknown element type: bool8"},
      {"an untyped out", meanOf([](Operands &o) { o.out = untyped({2, 3}); }), "unknown element type: invalid"},
      {"data of another type than out", meanOf([](Operands &o) { o.data = makeBits(ET::si32, {2, 3}, {0, 0, 0, 0, 0, 0}); }),
       "data and out element types differ"},
      {"rank-0 updates beside ranked ones", meanOf([](Operands &o) { o.updates = makeBits(ET::f32, {}, {0}); }),
       "inputs rank miss"},
      {"out of another shape", meanOf([](Operands &o) { o.out = allocateContiguousTensor({2, 4}, ET::f32); }),
       "out and data shape miss"},
      {"updates smaller than indices", meanOf([](Operands &o) { o.updates = makeBits(ET::f32, {2, 1}, {0, 0}); }),
       "indices larger than updates"},
      {"indices past out off the axis",
       meanOf([](Operands &o) {
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
       }),
       "indices larger than out off the scatter axis"},
      {"an index at the extent", meanOf([](Operands &o) { o.indices = makeIndices(ET::si16, {2, 2}, {0, 3, 1, 1}); }),
       "index value out of range"},
      {"a negative index", meanOf([](Operands &o) { o.indices = makeIndices(ET::si8, {2, 2}, {0, -1, 1, 1}); }),
       "index value out of range"},
      {"a huge out over one row of storage", meanOf(makeOutHuge), repeatedOut},
  };
  expectRefusals(cases, [](Operands &o) {
    return ScatterMeanV2(o.out, o.data, o.indices, o.updates, o.dim, o.reduce, true);
  });
}

const char *const meanV2Fixture[] = {
#include "fixtures/scatter_mean_v2_fixture.inc"
};

// Every case without and with a trace point, which changes nothing.
TEST(ScatterMeanV2, AgreesWithNumpy) {
  EXPECT_EQ(std::size(meanV2Fixture), 484U);
  expectFixtureLines(meanV2Fixture, &ScatterMeanV2);
}

} // namespace
} // namespace kxtl::native
