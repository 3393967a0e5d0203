// Quant and Dequant: numpy cases (per tensor, per axis, full, saturation,
// no zero points), the order of the steps' roundings, the checks of the
// parameters and the step messages; both run by name without a Config.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host_run.h"
#include "kxtl/m30vpu/normalization.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

// A packed tensor of raw elements: patterns for f16 and f32, values for
// the integer types.
Tensor fromRaw(ET type, const std::vector<long> &shape, const std::vector<long> &raw) {
  // raw must hold no more values than shape has elements, since the copy loop runs to raw.size()
  // and does not compare it with the storage.
  Tensor tensor = allocateContiguousTensor(shape, type);
  const std::size_t width = static_cast<std::size_t>(getElementByteWidth(type));
  auto *bytes = static_cast<unsigned char *>(tensor.storage->data);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The conversion wraps modulo 2^64, so the low bytes of a negative value are its two's
    // complement form at any narrower width: -7 keeps F9 FF FF FF for si32.
    const auto value = static_cast<std::uint64_t>(raw[i]);
    std::memcpy(bytes + i * width, &value, width); // little-endian low bytes
  }
  return tensor;
}

// The inverse of fromRaw: signed values for si8, si16 and si32, unsigned bit patterns for the
// rest. Comparing two results is therefore a bitwise test for floats, in which +0 and -0 differ.
std::vector<long> rawOf(const Tensor &tensor) {
  // The loop below steps by i * width, which only reads the right elements from packed storage, so
  // a view with strides is copied first.
  const Tensor packed = makeContiguousCopy(tensor);
  const std::size_t width = static_cast<std::size_t>(getElementByteWidth(tensor.type));
  // An element count that cannot be determined becomes 0, which yields an empty vector instead of
  // a read.
  const auto count = static_cast<std::size_t>(checkedElementCount(tensor).value_or(0));
  std::vector<long> raw;
  for (std::size_t i = 0; i < count; ++i) {
    const auto *at = static_cast<const unsigned char *>(packed.storage->data) + i * width;
    switch (tensor.type) {
    case ET::si8:
      raw.push_back(*reinterpret_cast<const std::int8_t *>(at));
      break;
    case ET::si16:
      raw.push_back(*reinterpret_cast<const std::int16_t *>(at));
      break;
    case ET::si32:
      raw.push_back(*reinterpret_cast<const std::int32_t *>(at));
      break;
    case ET::f16:
      raw.push_back(*reinterpret_cast<const std::uint16_t *>(at));
      break;
    default:
      // Each type without a case of its own is read as four bytes. That fits f32; a type of
      // another width needs its own case before it can be compared here.
      raw.push_back(*reinterpret_cast<const std::uint32_t *>(at));
    }
  }
  return raw;
}

// One generated case. The fixture's brace lists fill these fields by position, so reordering or
// inserting a field changes the meaning of each entry.
struct QuantNumpyCase {
  bool quant;
  ET finType;
  ET outType;
  std::vector<long> shape;
  std::vector<long> scaleShape;
  std::vector<double> scales;
  std::vector<long> zeros;
  bool castFlag;
  // fin and out follow the convention of fromRaw and rawOf: integers by value, f16 and f32 as bit
  // patterns.
  std::vector<long> fin;
  std::vector<long> out;
};

#include "fixtures/quant_fixture.inc"

// Gives both directions one signature, so that a test can loop over quant true and false. The
// parameters are forwarded unchanged, and the LogicalResult carries the message the checks
// compare.
LogicalResult run(bool quant, Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                  const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag = false) {
  return quant ? Quant(fout, fin, scales, zeros, scaleShape, castFlag)
               : Dequant(fout, fin, scales, zeros, scaleShape, castFlag);
}

TEST(Quant, RandomCasesMatchNumpy) {
  const std::vector<QuantNumpyCase> cases = {KXTL_M30VPU_QUANT_CASES};
  for (const QuantNumpyCase &c : cases) {
    const Tensor fin = fromRaw(c.finType, c.shape, c.fin);
    Tensor fout = poisoned(c.outType, c.shape);
    const LogicalResult result = run(c.quant, fout, fin, c.scales, c.zeros, c.scaleShape, c.castFlag);
    const std::string label = std::string(c.quant ? "Quant " : "Dequant ") + getElementTypeName(c.finType) + " to " +
                              getElementTypeName(c.outType) + " " + formatDims(c.shape) + formatDims(c.scaleShape);
    // A failed kernel ends the whole test here, while a wrong value below is only recorded and the
    // next case still runs.
    ASSERT_TRUE(result.succeeded) << label << ": " << result.message;
    EXPECT_EQ(rawOf(fout), c.out) << label;
  }
}

// Per tensor and per axis give what a full-size scale holding the
// broadcast values gives; zero points empty or all 0 add no rounding.
TEST(Quant, BroadcastScalesEqualFullScales) {
  const Tensor fin = fromValues(ET::f32, {2, 3, 2}, {0.3f, -1.7f, 2.5f, 3.5f, -0.5f, 7.25f, 1, 2, 3, 4, 5, 6});
  // With scaleShape [3,1] against [2,3,2] the shapes align at their last dimensions, so these
  // three scales belong to the middle axis and repeat over the outer and inner ones.
  const std::vector<double> perAxis = {0.1, 3.3, -2.0};
  // Expands perAxis in row-major order: 0.1, 0.1, 3.3, 3.3, -2, -2, and the same six again for the
  // second outer index, 12 values in all.
  std::vector<double> full;
  for (int n = 0; n < 2; ++n)
    for (double scale : perAxis)
      full.insert(full.end(), {scale, scale});
  for (bool quant : {true, false}) {
    // Dequant also takes the f32 fin, so one input serves both directions and only the output type
    // changes.
    const ET outType = quant ? ET::si16 : ET::f32;
    Tensor axis = poisoned(outType, {2, 3, 2});
    Tensor whole = poisoned(outType, {2, 3, 2});
    Tensor tensorWide = poisoned(outType, {2, 3, 2});
    Tensor tensorFull = poisoned(outType, {2, 3, 2});
    ASSERT_TRUE(run(quant, axis, fin, perAxis, {}, {3, 1}).succeeded);
    // Besides the full scale, this call passes twelve zeros where the one above passes an empty
    // list, so equal results also show that the two forms of "no zero points" agree.
    ASSERT_TRUE(run(quant, whole, fin, full, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 3, 2}).succeeded);
    EXPECT_EQ(rawOf(axis), rawOf(whole)) << quant;
    // An empty scaleShape is a scalar and needs exactly one scale; the call below spells out the
    // same 1.5 for each of the 12 elements.
    ASSERT_TRUE(run(quant, tensorWide, fin, {1.5}, {}, {}).succeeded);
    ASSERT_TRUE(run(quant, tensorFull, fin, std::vector<double>(12, 1.5), {}, {2, 3, 2}).succeeded);
    EXPECT_EQ(rawOf(tensorWide), rawOf(tensorFull)) << quant;
  }
}

// Quant rounds the product, then the sum: 0.5 + 1 is exact in f32, so the
// cast's tie goes to even (2); 2^24 + 1 is not, so the sum already rounded.
// Saturation holds at both ends; an integer zero point rounds to f32.
TEST(Quant, RoundingStepsAndSaturation) {
  struct Case {
    float x;
    double scale;
    long zero;
    ET out;
    long expected;
  };
  // Examples: 0.5 * 1 + 1 is 1.5 and casts to 2; 2.5 and -2.5 are ties that go to 2 and -2, not 3
  // and -3. The f32 nearest 0.1 lies slightly above it, but ten times it rounds to exactly 1. The
  // zero point 16777217 lies halfway between two f32 values and becomes 16777216 before it is
  // added.
  const std::vector<Case> cases = {
      {0.5f, 1.0, 1, ET::si8, 2},
      {2.5f, 1.0, 0, ET::si8, 2},
      {-2.5f, 1.0, 0, ET::si8, -2},
      {16777216.0f, 1.0, 1, ET::si32, 16777216},
      {1000.0f, 1.0, 0, ET::si8, 127},
      {-1000.0f, 1.0, 0, ET::si8, -128},
      {1e10f, 1.0, 0, ET::si32, 2147483647},
      {-1e10f, 1.0, 0, ET::si16, -32768},
      {0.1f, 10.0, 0, ET::si16, 1},
      {0.0f, 1.0, 16777217, ET::si32, 16777216},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromValues(ET::f32, {1}, {c.x});
    Tensor fout = poisoned(c.out, {1});
    // A zero of 0 makes an all-zero list, so those rows show the product and the cast without a
    // sum.
    ASSERT_TRUE(Quant(fout, fin, {c.scale}, {c.zero}, {1}, false).succeeded) << c.x;
    EXPECT_EQ(rawOf(fout), std::vector<long>{c.expected}) << c.x << " * " << c.scale << " + " << c.zero;
  }
}

// Dequant subtracts, then multiplies, then casts: each step rounds.
// 16777219 reaches f32 as 16777220 (a tie to even), and 16777220 - 1 rounds
// back to it, so the result is 8388610, not 8388609.
TEST(Dequant, StepsRoundApartAndF32OutputsSkipTheCast) {
  // Above 2^24 neighbouring f32 values are 2 apart, so the first element cannot be held exactly.
  // The other two stay exact: (3 - 1) * 0.5 is 1 and (-7 - 1) * 0.5 is -4.
  const Tensor fin = fromRaw(ET::si32, {3}, {16777219, 3, -7});
  Tensor f32 = poisoned(ET::f32, {3});
  ASSERT_TRUE(Dequant(f32, fin, {0.5}, {1}, {}, false).succeeded);
  EXPECT_EQ(bitsOf(f32), (std::vector<std::uint32_t>{f32Bits(8388610.0f), f32Bits(1.0f), f32Bits(-4.0f)}));
  Tensor f16 = poisoned(ET::f16, {3});
  // The same arithmetic with a cast to f16 at the end: 8388610 is far beyond the largest finite
  // f16, 65504, and becomes infinity (0x7C00), while 1 and -4 become 0x3C00 and 0xC400.
  ASSERT_TRUE(Dequant(f16, fin, {0.5}, {1}, {}, true).succeeded);
  EXPECT_EQ(bitsOf(f16), (std::vector<std::uint32_t>{0x7C00, 0x3C00, 0xC400}));
}

// The parameters are checked before any step, fout untouched; then each
// failing step ends the chain with its own message.
TEST(Quant, MessagesInCheckOrderLeaveFoutUntouched) {
  const Tensor f32 = fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor f16 = fromValues(ET::f16, {2, 3}, {1, 2, 3, 4, 5, 6});
  // The elements of si8 and f64 are never set: the cases that use them are refused for their type
  // or their parameters, so the values play no part.
  const Tensor si8 = allocateContiguousTensor(std::vector<long>{2, 3}, ET::si8);
  const Tensor f64 = allocateContiguousTensor(std::vector<long>{2, 3}, ET::f64);
  const Tensor f32Row = fromValues(ET::f32, {3}, {1, 2, 3});
  // Shape and type are filled in by hand and no storage is attached. It passes the parameter
  // checks and then fails in the first step, which is how the message of the multiplication is
  // reached.
  Tensor noStorage;
  noStorage.rank = 2;
  noStorage.shape[0] = 2;
  noStorage.shape[1] = 3;
  noStorage.type = ET::f32;
  struct Case {
    bool quant;
    ET out;
    Tensor fin;
    std::vector<double> scales;
    std::vector<long> zeros;
    std::vector<long> scaleShape;
    std::string message;
  };
  // A scaleShape of [1,1,1] is refused although each extent is 1, because it has more dimensions
  // than fout. An empty scaleShape still needs one scale. The zeros lists {0, 4} and {1, 0} each
  // contain a nonzero value; without one their length would not be checked.
  const std::vector<Case> cases = {
      {true, ET::si8, si8, {1}, {}, {1}, "fin must be f16 or f32"},
      {true, ET::si8, f64, {1}, {}, {1}, "fin must be f16 or f32"},
      {true, ET::si8, f32Row, {1}, {}, {1}, "fin shape [3] should be fout shape [2,3]"},
      {true, ET::si8, f32, {1, 2}, {}, {2}, "scaleShape [2] does not broadcast to fout shape [2,3]"},
      {true, ET::si8, f32, {1}, {}, {1, 1, 1}, "scaleShape [1,1,1] does not broadcast to fout shape [2,3]"},
      {true, ET::si8, f32, {1, 2}, {}, {3}, "scales holds 2 values, scaleShape [3] needs 3"},
      {true, ET::si8, f32, {}, {}, {}, "scales holds 0 values, scaleShape [] needs 1"},
      {true, ET::si8, f32, {1, 2, 3}, {0, 4}, {3}, "zeros holds 2 values, scaleShape [3] needs 3"},
      {false, ET::f32, si8, {1}, {1, 0}, {1}, "zeros holds 2 values, scaleShape [1] needs 1"},
      {true, ET::si8, noStorage, {1}, {}, {1}, "fail to perform input * scales"},
      {true, ET::f64, f32, {1}, {}, {1}, "fail to cast inputMulScalesAddZeros into integer"},
      {false, ET::f16, f64, {1}, {}, {1}, "fail to cast input to f32"},
      {false, ET::f64, f32, {1}, {}, {1}, "fail to cast inputSubZerosMulScales back to original float output type"},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(c.out, {2, 3});
    // Taken before the call, so the comparison after it catches a partial write by a chain that
    // stopped halfway as well as one by a refused parameter.
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(run(c.quant, fout, c.fin, c.scales, c.zeros, c.scaleShape).message, c.message) << c.message;
    EXPECT_EQ(storageBytes(fout), before) << c.message;
  }
  // An empty or all-zero list of zero points is valid whatever its length.
  Tensor fout = poisoned(ET::si8, {2, 3});
  EXPECT_TRUE(Quant(fout, f16, {1}, {0, 0, 0, 0, 0}, {1}, false).succeeded);
}

// Registered without a Config: found by name and run into the host's fout.
TEST(Quant, RunByNameWithoutAConfig) {
  using host::HostArray;
  using host::TypeTag;
  // expected serves the Quant case alone. Dequant gives fractions such as 63.5, which a list of
  // long cannot hold, so its values are compared in the loop.
  struct Case {
    const char *name;
    HostArray fin;
    HostArray fout;
    std::vector<long> expected;
  };
  std::vector<Case> cases = {
      {"m30vpu::Quant",
       HostArray::of<float>(ET::f32, {2, 2}, {1.0f, -2.0f, 3.5f, 100.0f}),
       HostArray::of<std::int8_t>(ET::si8, {2, 2}, {0, 0, 0, 0}),
       {5, -1, 2, 50}},
      {"m30vpu::Dequant",
       HostArray::of<std::int8_t>(ET::si8, {2, 2}, {5, -1, 12, 127}),
       HostArray::of<float>(ET::f32, {2, 2}, {0, 0, 0, 0}),
       {}},
  };
  // scaleShape [2,1] gives each row of the 2x2 arrays its own pair: row 0 has scale 2 and zero
  // point 3, row 1 has 0.5 and 0. Quant turns 1 into 1 * 2 + 3 = 5 and 3.5 into 1.75, rounded to
  // 2; Dequant turns -1 into (-1 - 3) * 2 = -8.
  const std::vector<double> scales = {2.0, 0.5};
  const std::vector<long> zeros = {3, 0};
  const std::vector<long> scaleShape = {2, 1};
  for (Case &c : cases) {
    const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), c.name);
    ASSERT_NE(kernel, nullptr) << c.name;
    // With no Config to size the output, the caller has to supply fout with its type and shape
    // already set, as the cases above do.
    EXPECT_EQ(kernel->config, nullptr) << c.name;
    host::Value fout = c.fout.value();
    host::Value fin = c.fin.value();
    host::Value scaleValue = host::array(TypeTag::DoubleArray, scales);
    host::Value zeroValue = host::array(TypeTag::Int64Array, zeros);
    host::Value shapeValue = host::array(TypeTag::Int64Array, scaleShape);
    host::Value flag = host::boolean(false);
    // The inputs are passed by position in the order of the C++ parameters after fout: fin,
    // scales, zeros, scaleShape, castFlag.
    const host::Result result = host::invokeImpl(*kernel, {&fout}, {&fin, &scaleValue, &zeroValue, &shapeValue, &flag});
    ASSERT_TRUE(result.success) << c.name << ": " << result.message;
    // The name is a const char pointer; wrapping it in a string compares the text, where == on two
    // pointers would compare addresses.
    if (std::string(c.name) == "m30vpu::Quant") {
      const std::vector<std::int8_t> out = c.fout.elements<std::int8_t>();
      EXPECT_EQ(std::vector<long>(out.begin(), out.end()), c.expected);
    } else {
      EXPECT_EQ(c.fout.elements<float>(), (std::vector<float>{4.0f, -8.0f, 6.0f, 63.5f}));
    }
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
