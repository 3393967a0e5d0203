// ScatterElementV2: every update converted to out's type before its mode
// combines it; integers wrap, floating min and max keep out only when
// strictly smaller or larger; f16 add and mul rounded per step or per row;
// bool8 rows; every refusal in check order with out left as it was; ONNX's
// ScatterElements examples; and every (index, update, output) triple in every
// mode, computed or refused as the type matrix says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;


struct ElementCase {
  const char *update;
  const char *out;
  const char *mode;
  bool inF32;
  std::vector<std::uint64_t> data;
  std::vector<long> indices;
  std::vector<std::uint64_t> updates;
  std::vector<std::uint64_t> expected;
};

// Rank-1 cases along their one axis with si16 indices.
void expectCases(const std::vector<ElementCase> &cases) {
  for (const ElementCase &c : cases) {
    const ET outType = typeNamed(c.out);
    const long n = static_cast<long>(c.data.size());
    const long k = static_cast<long>(c.indices.size());
    Tensor out = allocateContiguousTensor({n}, outType);
    const LogicalResult result =
        ScatterElementV2(out, makeBits(outType, {n}, c.data), makeIndices(ET::si16, {k}, c.indices),
                         makeBits(typeNamed(c.update), {k}, c.updates), -1, c.mode, c.inF32);
    const std::string what = std::string(c.update) + " into " + c.out + " " + c.mode + (c.inF32 ? " in f32" : "");
    ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
    EXPECT_EQ(readBits(out), c.expected) << what << " from " << testing::PrintToString(c.updates);
  }
}

// One update stored into 0 by none: the conversion alone.
ElementCase stored(const char *update, std::uint64_t value, const char *out, std::uint64_t expected) {
  return {update, out, "none", false, {0}, {0}, {value}, {expected}};
}

TEST(ScatterElementV2, UpdateConversions) {
  expectCases({
      stored("si8", s8(-1), "ui16", 65535),
      stored("si8", s8(-1), "ui64", allOnes),
      stored("si8", s8(-1), "f32", f32(-1)),
      stored("si8", s8(-128), "ui64", 18446744073709551488U),
      stored("ui8", 200, "si8", s8(-56)),
      stored("ui8", 255, "si16", 255),
      stored("ui16", 300, "si8", 44),
      stored("ui16", 40000, "si16", s16(-25536)),
      stored("si16", s16(-200), "ui8", 56),
      stored("si16", 384, "si8", s8(-128)),
      stored("si16", s16(-129), "si8", 127),
      stored("si64", 4294967301, "si32", 5),
      stored("ui64", 70000, "ui16", 4464),
      stored("ui64", twoTo(63), "si64", twoTo(63)),
      stored("ui16", 65535, "f16", f16(infinity)),
      stored("ui16", 65519, "f16", f16(65504)),
      stored("si16", 32767, "f16", f16(32768)),
      stored("si16", 2049, "f16", f16(2048)),
      stored("si16", 2051, "f16", f16(2052)),
      stored("si64", 65520, "f16", f16(infinity)),
      stored("si64", s64(-65520), "f16", f16(-infinity)),
      stored("si32", 16777217, "f32", f32(16777216)),
      stored("si64", twoTo(53) + 1, "f64", f64(0x1p53)),
      stored("si64", twoTo(60) + twoTo(36) + 1, "f32", f32(0x1p60f + 0x1p37f)),
      stored("ui64", allOnes, "f32", f32(0x1p64f)),
      stored("ui64", allOnes, "f64", f64(0x1p64)),
      stored("f32", nan32, "si8", 0),
      stored("f32", nan32, "ui64", 0),
      stored("f64", nan64, "ui16", 0),
      stored("f64", f64(-0.9), "si32", 0),
      stored("f64", f64(-0.9), "ui32", 0),
      stored("f32", f32(3e9f), "si32", 2147483647),
      stored("f32", f32(3e9f), "si16", s16(-1)),
      stored("f32", f32(3e9f), "si8", s8(-1)),
      stored("f32", f32(-3e9f), "si16", 0),
      stored("f32", f32(-3e9f), "si8", 0),
      stored("f32", f32(1e10f), "ui32", 4294967295),
      stored("f32", f32(1e10f), "ui16", 65535),
      stored("f32", f32(1e10f), "ui8", 255),
      stored("f32", f32(256), "ui8", 0),
      stored("f32", f32(300.7f), "si8", 44),
      stored("f32", f32(-129), "si8", 127),
      stored("f32", f32(65537.9f), "ui16", 1),
      stored("f32", f32(5e9f), "ui64", 5000000000),
      stored("f32", f32(1e30f), "ui64", allOnes),
      stored("f16", f16(40000), "si16", 32767),
      stored("f32", f32(40000), "si16", s16(-25536)),
      stored("f16", f16(200), "si8", s8(-56)),
      stored("f16", f16(40000), "si8", s8(-1)),
      stored("f16", f16(-40000), "si8", 0),
      stored("f16", f16(65504), "ui8", 224),
      stored("f16", f16(infinity), "ui8", 255),
      stored("f16", f16(-1), "ui8", 0),
      stored("f16", f16(infinity), "si32", 2147483647),
      stored("f16", f16(infinity), "ui16", 65535),
      stored("f16", f16(-infinity), "si8", 0),
      stored("f16", f16(-infinity), "ui64", 0),
      stored("f16", f16(infinity), "ui32", 4294967295),
      stored("f16", f16(-1.5), "ui64", 0),
      stored("f64", f64(300), "ui8", 44),
      stored("f64", f64(-3.5), "ui8", 0),
      stored("f64", f64(40000), "si16", s16(-25536)),
      stored("f64", f64(1e10), "si16", s16(-1)),
      stored("f64", f64(-1e10), "si16", 0),
      stored("f64", f64(1e9), "ui16", 51712),
      stored("f64", f64(1e10), "si32", 2147483647),
      stored("f64", f64(-1e10), "si32", s32(-2147483648L)),
      stored("f64", f64(5e9), "ui32", 4294967295),
      stored("f64", f64(128), "si8", s8(-128)),
      stored("f64", f64(70000.5), "ui16", 4464),
      stored("f32", f32(0.1f), "f16", f16(0.0999755859375)),
      stored("f64", f64(1e10), "f16", f16(infinity)),
      stored("f32", f32(65519), "f16", 0x7BFF),
      stored("f32", f32(65520), "f16", 0x7C00),
      stored("f64", f64(1 + 0x1p-11 + 0x1p-30), "f16", f16(1.0009765625)),
      stored("f64", f64(1 + 0x1p-11 + 0x1p-40), "f16", 0x3C01),
      stored("f16", 0x7D01, "f16", 0x7D01),
      stored("f64", nan64 | 5, "f64", nan64 | 5),
      stored("f64", f64(-0.0), "f64", f64(-0.0)),
  });
}

TEST(ScatterElementV2, ElementOperations) {
  const std::uint64_t min64 = twoTo(63);
  expectCases({
      {"si16", "si8", "none", false, {1, 2, 3}, {2, 0, 2}, {5, 6, 7}, {6, 2, 7}},
      {"si64", "si8", "max", false, {50}, {0}, {300}, {50}},
      {"si8", "ui8", "max", false, {10}, {0}, {s8(-1)}, {255}},
      {"ui16", "si16", "min", false, {0}, {0}, {65535}, {s16(-1)}},
      {"si64", "si32", "add", false, {7}, {0}, {twoTo(32) + 5}, {12}},
      {"si32", "ui32", "min", false, {1}, {0}, {s32(-1)}, {1}},
      {"ui32", "si32", "min", false, {1}, {0}, {4294967295}, {s32(-1)}},
      {"si8", "si8", "min", false, {127}, {0}, {s8(-128)}, {s8(-128)}},
      {"si8", "si8", "max", false, {1}, {0}, {s8(-1)}, {1}},
      {"si16", "si16", "add", false, {s16(-32768)}, {0}, {s16(-1)}, {32767}},
      {"ui16", "ui16", "add", false, {65535}, {0}, {1}, {0}},
      {"si8", "si8", "add", false, {127}, {0}, {1}, {s8(-128)}},
      {"ui64", "ui64", "add", false, {allOnes}, {0}, {2}, {1}},
      {"si64", "si64", "mul", false, {min64}, {0}, {allOnes}, {min64}},
      {"si16", "si16", "mul", false, {300}, {0}, {300}, {24464}},
      {"si8", "si8", "mul", false, {s8(-128)}, {0}, {s8(-1)}, {s8(-128)}},
      {"ui8", "ui8", "mul", false, {16}, {0}, {16}, {0}},
      {"ui64", "ui64", "min", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 2}},
      {"ui64", "ui64", "max", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 9}},
      {"si8", "ui64", "max", false, {7}, {0}, {s8(-1)}, {allOnes}},
      {"f64", "ui8", "min", false, {100}, {0}, {f64(300)}, {44}},
      {"si16", "si8", "max", false, {0}, {0}, {200}, {0}},
      // Floating min and max: ties and NaNs store the update.
      {"f32", "f32", "min", false, {f32(0.0f)}, {0}, {f32(-0.0f)}, {f32(-0.0f)}},
      {"f32", "f32", "min", false, {f32(-0.0f)}, {0}, {f32(0.0f)}, {f32(0.0f)}},
      {"f32", "f32", "max", false, {f32(-0.0f)}, {0}, {f32(0.0f)}, {f32(0.0f)}},
      {"f32", "f32", "min", false, {f32(1)}, {0}, {nan32}, {nan32}},
      {"f32", "f32", "min", false, {nan32}, {0}, {f32(1)}, {f32(1)}},
      {"f32", "f32", "max", false, {nan32}, {0}, {f32(2)}, {f32(2)}},
      {"f32", "f32", "min", false, {f32(infinity)}, {0}, {f32(5)}, {f32(5)}},
      {"f64", "f64", "max", false, {f64(0.0)}, {0}, {f64(-0.0)}, {f64(-0.0)}},
      {"f64", "f64", "min", false, {nan64}, {0}, {f64(3)}, {f64(3)}},
      {"si64", "f32", "add", false, {f32(0)}, {0}, {16777217}, {f32(16777216)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(0x1p24f), f32(1), f32(1)}, {f32(0x1p24f)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(1), f32(1), f32(0x1p24f)}, {f32(0x1p24f + 2)}},
      {"f32", "f32", "add", true, {0}, {0, 0, 0}, {f32(1e8f), f32(1), f32(-1e8f)}, {f32(0)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(1e8f), f32(-1e8f), f32(1)}, {f32(1)}},
      {"f32", "f32", "add", false, {f32(1)}, {0}, {nan32}, {nan32}},
      {"f64", "f64", "mul", false, {f64(5)}, {0}, {f64(-0.0)}, {f64(-0.0)}},
      // Conversion before the operation.
      {"ui64", "si8", "add", false, {127}, {0}, {2}, {s8(-127)}},
      {"f64", "si8", "add", false, {0}, {0}, {f64(1e10)}, {s8(-1)}},
      {"f64", "ui8", "add", false, {0}, {0}, {f64(1e10)}, {255}},
      {"f64", "si32", "add", false, {10}, {0}, {f64(-2.7)}, {8}},
      {"f64", "ui32", "add", false, {10}, {0}, {f64(-2.7)}, {10}},
      {"f16", "ui64", "add", false, {10}, {0}, {f16(-3.5)}, {10}},
      {"f64", "ui8", "add", false, {10}, {0}, {f64(-3)}, {10}},
      {"f32", "si64", "add", false, {10}, {0}, {nan32}, {10}},
      {"si16", "ui64", "add", false, {5}, {0}, {s16(-1)}, {4}},
      {"ui64", "si8", "mul", false, {16}, {0}, {16}, {0}},
      {"ui64", "si16", "mul", false, {300}, {0}, {300}, {24464}},
      {"ui64", "si8", "mul", false, {s8(-3)}, {0}, {allOnes}, {3}},
      {"ui64", "si32", "mul", false, {65536}, {0}, {65536}, {0}},
      {"si8", "ui64", "mul", false, {5}, {0}, {s8(-1)}, {allOnes - 4}},
      {"si16", "ui64", "mul", false, {3}, {0}, {s16(-2)}, {allOnes - 5}},
      {"f64", "si32", "mul", false, {5}, {0}, {f64(2.9)}, {10}},
      {"f64", "si32", "mul", false, {5}, {0}, {f64(-2.9)}, {s32(-10)}},
      {"f64", "ui32", "mul", false, {5}, {0}, {f64(-2.9)}, {0}},
      {"f64", "si16", "mul", false, {5}, {0}, {f64(0.5)}, {0}},
      {"f64", "si8", "mul", false, {1}, {0}, {f64(300)}, {44}},
      {"f64", "ui8", "mul", false, {1}, {0}, {f64(300)}, {44}},
      {"f64", "si8", "mul", false, {2}, {0}, {f64(1e10)}, {s8(-2)}},
      {"f64", "si32", "mul", false, {1}, {0}, {f64(1e10)}, {2147483647}},
      {"f32", "si16", "mul", false, {7}, {0}, {nan32}, {0}},
      {"f16", "ui64", "mul", false, {4}, {0}, {f16(-1.5)}, {0}},
      {"f16", "ui64", "mul", false, {1}, {0}, {f16(infinity)}, {allOnes}},
      {"f64", "f32", "add", true, {f32(1)}, {0}, {f64(1e-10)}, {f32(1.0f + static_cast<float>(1e-10))}},
  });
}

TEST(ScatterElementV2, HalfOutputs) {
  const std::vector<long> zeros4096(4096, 0);
  const std::vector<std::uint64_t> ones4096(4096, f16(1));
  expectCases({
      {"f16", "f16", "add", false, {0}, zeros4096, ones4096, {f16(2048)}},
      {"f16", "f16", "add", true, {0}, zeros4096, ones4096, {f16(4096)}},
      {"si32", "f16", "add", false, {f16(2048)}, {0, 0}, {1, 1}, {f16(2048)}},
      {"si32", "f16", "add", true, {f16(2048)}, {0, 0}, {1, 1}, {f16(2050)}},
      {"si32", "f16", "add", false, {f16(65504)}, {0, 0}, {16, s32(-48)}, {f16(infinity)}},
      {"si32", "f16", "add", true, {f16(65504)}, {0, 0}, {16, s32(-48)}, {f16(65472)}},
      {"f32", "f16", "mul", false, {f16(1.0009765625)}, {0, 0}, {f32(1.021484375f), f32(1.021484375f)},
       {f16(1.0439453125)}},
      {"f32", "f16", "mul", true, {f16(1.0009765625)}, {0, 0}, {f32(1.021484375f), f32(1.021484375f)},
       {f16(1.044921875)}},
      {"f64", "f16", "add", false, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-30)}, {f16(1.0009765625)}},
      {"f64", "f16", "add", true, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-30)}, {f16(1)}},
      {"f32", "f16", "mul", false, {f16(3)}, {0}, {f32(0.1f)}, {f16(0.2998046875)}},
      {"f32", "f16", "mul", true, {f16(3)}, {0}, {f32(0.1f)}, {f16(0.300048828125)}},
      {"f16", "f16", "mul", false, {f16(3)}, {0, 0}, {f16(1.0009765625), f16(1.0009765625)}, {f16(3.0078125)}},
      {"f16", "f16", "mul", true, {f16(3)}, {0, 0}, {f16(1.0009765625), f16(1.0009765625)}, {f16(3.005859375)}},
      {"f16", "f16", "min", false, {0x7E00}, {0}, {f16(1)}, {f16(1)}},
      {"f16", "f16", "max", true, {0x7E00}, {0}, {f16(1)}, {f16(1)}},
      {"f32", "f16", "max", false, {f16(1)}, {0}, {nan32}, {0x7E00}},
      {"f16", "f16", "max", false, {f16(-0.0)}, {0}, {f16(0.0)}, {f16(0.0)}},
      {"f32", "f16", "min", true, {f16(0.0)}, {0}, {f32(-0.0f)}, {f16(-0.0)}},
      // The single-precision path rewrites only the elements it names: a
      // signalling NaN beside them keeps its bits.
      {"f32", "f16", "add", true, {0x7D01, f16(1)}, {1}, {f32(2)}, {0x7D01, f16(3)}},
  });
}

TEST(ScatterElementV2, BoolRows) {
  expectCases({
      {"bool8", "bool8", "none", false, {5, 5, 5, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 1, 2}},
      {"bool8", "bool8", "none", false, {0}, {0, 0}, {1, 0}, {0}},
      {"bool8", "bool8", "add", false, {0}, {0, 0}, {0, 0}, {0}},
      {"bool8", "bool8", "add", false, {0}, {0, 0}, {0, 7}, {1}},
      {"bool8", "bool8", "add", false, {2}, {0, 0}, {0, 0}, {1}},
      {"bool8", "bool8", "mul", false, {1}, {0, 0}, {1, 3}, {1}},
      {"bool8", "bool8", "mul", false, {1}, {0, 0}, {1, 0}, {0}},
      {"bool8", "bool8", "mul", true, {0}, {0, 0}, {1, 1}, {0}},
  });
}

// ONNX's ScatterElements examples, with the reductions it names; f32 sums
// and products rounded at every step.
TEST(ScatterElementV2, OnnxScatterElements) {
  struct Case {
    const char *what;
    std::vector<long> shape;
    std::vector<long> indexShape;
    long axis;
    std::vector<long> indices;
    std::vector<float> updates;
    const char *reduce;
    std::vector<float> data;
    std::vector<float> expected;
  };
  const std::vector<float> row = {1, 2, 3, 4, 5};
  const std::vector<Case> cases = {
      {"axis 0",
       {3, 3},
       {2, 3},
       0,
       {1, 0, 2, 0, 2, 1},
       {1.0f, 1.1f, 1.2f, 2.0f, 2.1f, 2.2f},
       "none",
       std::vector<float>(9, 0),
       {2.0f, 1.1f, 0, 1.0f, 0, 2.2f, 0, 2.1f, 1.2f}},
      {"axis 1", {1, 5}, {1, 2}, 1, {1, 3}, {1.1f, 2.1f}, "none", row, {1, 1.1f, 3, 2.1f, 5}},
      {"add", {1, 5}, {1, 2}, 1, {1, 1}, {1.1f, 2.1f}, "add", row, {1, (2.0f + 1.1f) + 2.1f, 3, 4, 5}},
      {"mul", {1, 5}, {1, 2}, 1, {1, 1}, {1.1f, 2.1f}, "mul", row, {1, (2.0f * 1.1f) * 2.1f, 3, 4, 5}},
      {"max", {1, 5}, {1, 2}, 1, {1, 1}, {1.1f, 2.1f}, "max", row, {1, 2.1f, 3, 4, 5}},
      {"min", {1, 5}, {1, 2}, 1, {1, 1}, {1.1f, 2.1f}, "min", row, {1, 1.1f, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    Tensor out = allocateContiguousTensor(c.shape, ET::f32);
    const Tensor data = makeTensor<float>(c.shape, ET::f32, c.data);
    const Tensor updates = makeTensor<float>(c.indexShape, ET::f32, c.updates);
    const LogicalResult result = ScatterElementV2(out, data, makeIndices(ET::si64, c.indexShape, c.indices), updates,
                                                  c.axis, c.reduce, false);
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(readElements<float>(out), c.expected) << c.what;
  }
  // Negative indices count from the end in ONNX; here they are refused.
  Tensor out = allocateContiguousTensor({1, 5}, ET::f32);
  const Tensor data = makeTensor<float>({1, 5}, ET::f32, row);
  const Tensor updates = makeTensor<float>({1, 2}, ET::f32, {1.1f, 2.1f});
  const std::vector<unsigned char> before = storageBytes(out);
  const LogicalResult result =
      ScatterElementV2(out, data, makeIndices(ET::si64, {1, 2}, {1, -3}), updates, 1, "none", false);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "index value out of range");
  EXPECT_EQ(storageBytes(out), before);
}

TEST(ScatterElementV2, RefusalsInCheckOrder) {
  const auto run = [](Operands &o) {
    return ScatterElementV2(o.out, o.data, o.indices, o.updates, o.dim, o.reduce, true);
  };
  const std::function<void(Operands &)> boolOperands = [](Operands &o) {
    o.out = allocateContiguousTensor({2, 3}, ET::bool8);
    o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
    o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
  };
  const auto huge = [](Operands &o) {
    // out [2^61, 2] on one row of storage, strided in its last axis: its
    // dense working copy would take 2^64 bytes.
    o.out = Tensor({1L << 61, 2}, {0, 8}, ET::f32, 0, o.out.storage);
    o.data = o.out;
    o.indices = makeIndices(ET::si32, {1, 1}, {0});
    o.updates = makeBits(ET::f32, {1, 1}, {0});
  };
  const std::vector<RefusalCase> cases = {
      {"rank-0 data", [](Operands &o) { o.data = makeBits(ET::f32, {}, {0}); }, "input rank0 tensor error"},
      {"dim past the rank", [](Operands &o) { o.dim = 2; }, "dim out of range"},
      {"dim below minus the rank", [](Operands &o) { o.dim = -3; }, "dim out of range"},
      {"a typed out of another rank", [](Operands &o) { o.out = allocateContiguousTensor({6}, ET::f32); },
       "inputs rank miss"},
      {"bool8 data with f32 updates",
       [](Operands &o) {
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
       },
       "if bool, input, output and update should be all bool"},
      {"ui8 indices", [](Operands &o) { o.indices = makeIndices(ET::ui8, {2, 2}, {0, 0, 0, 0}); },
       "unknown element type: ui8"},
      {"indices before the mode",
       [](Operands &o) {
         o.indices = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0});
         o.reduce = "mean";
       },
       "unknown element type: f32"},
      {"untyped updates", [](Operands &o) { o.updates = untyped({2, 2}); }, "unknown element type: invalid"},
      {"vbf16 out", [](Operands &o) { o.out.type = ET::vbf16; }, "unknown element type: vbf16"},
      {"mean", [](Operands &o) { o.reduce = "mean"; }, "Unexpected value"},
      {"count", [](Operands &o) { o.reduce = "count"; }, "Unexpected value"},
      {"Add", [](Operands &o) { o.reduce = "Add"; }, "Unexpected value"},
      {"a bad mode on an empty walk",
       [](Operands &o) {
         o.indices = makeIndices(ET::si32, {0, 2}, {});
         o.updates = makeBits(ET::f32, {0, 2}, {});
         o.reduce = "";
       },
       "Unexpected value"},
      {"bool8 updates into si32",
       [](Operands &o) {
         o.out = allocateContiguousTensor({2, 3}, ET::si32);
         o.data = makeBits(ET::si32, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
       },
       "unsupported type yet"},
      {"f32 updates into bool8",
       [&](Operands &o) {
         boolOperands(o);
         o.data = makeBits(ET::si8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.updates = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0});
       },
       "unsupported type yet"},
      {"bool8 min",
       [&](Operands &o) {
         boolOperands(o);
         o.reduce = "min";
       },
       "Bool only supports reductions: none, add, mul."},
      {"bool8 max",
       [&](Operands &o) {
         boolOperands(o);
         o.reduce = "max";
       },
       "Bool only supports reductions: none, add, mul."},
      {"data of another type than out", [](Operands &o) { o.data = makeBits(ET::si32, {2, 3}, {0, 0, 0, 0, 0, 0}); },
       "data and out element types differ"},
      {"rank-0 updates beside ranked ones", [](Operands &o) { o.updates = makeBits(ET::f32, {}, {0}); },
       "inputs rank miss"},
      {"out of another shape", [](Operands &o) { o.out = allocateContiguousTensor({2, 4}, ET::f32); },
       "out and data shape miss"},
      {"updates smaller than indices", [](Operands &o) { o.updates = makeBits(ET::f32, {2, 1}, {0, 0}); },
       "indices larger than updates"},
      {"indices past out off the axis",
       [](Operands &o) {
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
       },
       "indices larger than out off the scatter axis"},
      {"an index at the extent", [](Operands &o) { o.indices = makeIndices(ET::si64, {2, 2}, {0, 3, 1, 1}); },
       "index value out of range"},
      {"a negative index", [](Operands &o) { o.indices = makeIndices(ET::si8, {2, 2}, {0, -1, 1, 1}); },
       "index value out of range"},
      {"no room for the working out", huge, "cannot allocate the working copies"},
  };
  expectRefusals(cases, run);

  // A mixed pair on a walk without rows (a leading extent of 0; a rank-1
  // index has one row): nothing to convert, out holds data.
  Tensor out = allocateContiguousTensor({1, 2}, ET::si32);
  ASSERT_TRUE(ScatterElementV2(out, makeBits(ET::si32, {1, 2}, {4, 5}), makeIndices(ET::si32, {0, 1}, {}),
                               makeBits(ET::bool8, {0, 1}, {}), 1, "add", false)
                  .succeeded);
  EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{4, 5}));
}

TEST(ScatterElementV2, ShapesAndAxes) {
  // data [2, 3, 2] of 1 .. 12; indices [2, 2, 2] along axis 1, add.
  std::vector<std::uint64_t> data;
  for (int i = 1; i <= 12; ++i)
    data.push_back(s32(i));
  const Tensor dataTensor = makeBits(ET::si32, {2, 3, 2}, data);
  const Tensor indices = makeIndices(ET::si32, {2, 2, 2}, {2, 0, 2, 1, 0, 0, 1, 2});
  const Tensor updates = makeBits(ET::f64, {2, 2, 2}, {f64(10), f64(20), f64(30), f64(40), f64(50), f64(60),
                                                       f64(70), f64(80)});
  Tensor moved = allocateContiguousTensor({2, 3, 2}, ET::si32);
  ASSERT_TRUE(ScatterElementV2(moved, dataTensor, indices, updates, -2, "add", false).succeeded);
  Tensor byHand = allocateContiguousTensor({2, 3, 2}, ET::si32);
  Tensor byHandView = byHand.permute({0, 2, 1});
  ASSERT_TRUE(ScatterElementV2(byHandView, dataTensor.permute({0, 2, 1}), indices.permute({0, 2, 1}),
                               updates.permute({0, 2, 1}), 2, "add", false)
                  .succeeded);
  EXPECT_EQ(readBits(moved), readBits(byHand));
  EXPECT_EQ(readBits(moved), (std::vector<std::uint64_t>{1, 2 + 20, 3, 4 + 40, 5 + 10 + 30, 6, 7 + 50, 8 + 60,
                                                         9 + 70, 10, 11, 12 + 80}));

  // out the same view as data: the scatter works in place.
  Tensor inPlace = makeBits(ET::ui16, {3}, {1, 2, 3});
  ASSERT_TRUE(ScatterElementV2(inPlace, inPlace, makeIndices(ET::si8, {1}, {2}), makeBits(ET::si8, {1}, {s8(-1)}), 0,
                               "max", false)
                  .succeeded);
  EXPECT_EQ(readBits(inPlace), (std::vector<std::uint64_t>{1, 2, 65535}));

  // out and data overlapping views of one storage: data is read as it was
  // before the copy began.
  Tensor buffer = makeBits(ET::si16, {5}, {1, 2, 3, 4, 5});
  Tensor shiftedOut({4}, {2}, ET::si16, 2, buffer.storage);
  const Tensor headData({4}, {2}, ET::si16, 0, buffer.storage);
  ASSERT_TRUE(ScatterElementV2(shiftedOut, headData, makeIndices(ET::si16, {1}, {0}), makeBits(ET::si16, {1}, {9}), 0,
                               "add", false)
                  .succeeded);
  EXPECT_EQ(readBits(buffer), (std::vector<std::uint64_t>{1, 10, 2, 3, 4}));

  // An out strided in its last axis: the results land in place, gaps kept.
  Tensor gapped = makeBits(ET::f32, {6}, std::vector<std::uint64_t>(6, f32(-1)));
  Tensor strided({3}, {8}, ET::f32, 0, gapped.storage);
  ASSERT_TRUE(ScatterElementV2(strided, makeBits(ET::f32, {3}, {f32(1), f32(2), f32(3)}),
                               makeIndices(ET::si64, {2}, {1, 1}), makeBits(ET::ui8, {2}, {4, 5}), 0, "mul", true)
                  .succeeded);
  EXPECT_EQ(readElements<float>(gapped), (std::vector<float>{1, -1, 40, -1, 3, -1}));

  // A leading extent of 0 and an empty last axis change nothing.
  for (const std::vector<long> &shape : {std::vector<long>{0, 2}, std::vector<long>{2, 0}}) {
    Tensor out = allocateContiguousTensor({2, 2}, ET::f16);
    const Tensor source = makeBits(ET::f16, {2, 2}, {f16(1), f16(2), f16(3), 0x7D01});
    ASSERT_TRUE(ScatterElementV2(out, source, allocateContiguousTensor(shape, ET::si32),
                                 allocateContiguousTensor(shape, ET::f16), 1, "add", true)
                    .succeeded);
    EXPECT_EQ(readBits(out), readBits(source));
  }
}

// Every (index, update, output) triple in every mode: data {3, 7}, updates
// 1 and 2 at 0 give none 2, min 1, max 3, add 6 and mul 6 in every non-bool
// type, so a triple reading its operands as other types shows; bool8 with
// bool8 gives true for none, add and mul; the mixed pairs are refused.
TEST(ScatterElementV2, EveryTypeTripleAndMode) {
  struct ModeCase {
    const char *mode;
    int value;
  };
  const std::vector<ModeCase> modes = {{"none", 2}, {"min", 1}, {"max", 3}, {"add", 6}, {"mul", 6}};
  const std::vector<const char *> indexTypes = {"si8", "si16", "si32", "si64"};
  const std::vector<const char *> valueTypes = {"si8",  "ui8",  "bool8", "f16",  "si16", "ui16",
                                                "f32",  "si32", "ui32",  "f64",  "si64", "ui64"};
  const auto value = valueBits;
  int computed = 0;
  for (const char *indexName : indexTypes)
    for (const char *updateName : valueTypes)
      for (const char *outName : valueTypes)
        for (const ModeCase &m : modes) {
          const ET outType = typeNamed(outName);
          const ET updateType = typeNamed(updateName);
          const bool isBoolOut = outType == ET::bool8;
          const bool ordered = m.mode == std::string("min") || m.mode == std::string("max");
          // data holds out's type, so bool8 data meets other updates first.
          const bool isBoolUpdate = updateType == ET::bool8;
          const char *refusal = isBoolOut && !isBoolUpdate ? "if bool, input, output and update should be all bool"
                                : isBoolUpdate && !isBoolOut ? "unsupported type yet"
                                : isBoolOut && ordered       ? "Bool only supports reductions: none, add, mul."
                                                             : nullptr;
          Tensor out = allocateContiguousTensor({2}, outType);
          const std::vector<std::uint64_t> data = {value(outType, 3), value(outType, 7)};
          const LogicalResult result = ScatterElementV2(
              out, makeBits(outType, {2}, data), makeIndices(typeNamed(indexName), {2}, {0, 0}),
              makeBits(updateType, {2}, {value(updateType, 1), value(updateType, 2)}), 0, m.mode, true);
          const std::string what = std::string(indexName) + " " + updateName + " " + outName + " " + m.mode;
          if (refusal != nullptr) {
            EXPECT_FALSE(result.succeeded) << what;
            EXPECT_EQ(result.message, refusal) << what;
            continue;
          }
          ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
          EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{value(outType, m.value), data[1]})) << what;
          ++computed;
        }
  // 488 triples: 4 x (11 x 11 + 1), five modes each but bool8's three.
  EXPECT_EQ(computed, 4 * (11 * 11 * 5 + 3));
}

} // namespace
} // namespace kxtl::native
