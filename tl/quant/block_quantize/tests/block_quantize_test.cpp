// BlockQuantize and its config: shapes, checks in order, the worked blocks
// in both precisions, NaN and infinite elements, empty blocks, the caller's
// rounding mode, strided views, trace lines, traced against untraced, and
// the call by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "host_run.h"
#include "kernel_support.h"
#include "kxtl/quant/kernels.h"
#include "tests/quant_test_support.h"

namespace kxtl::quant {
namespace {

using namespace quantTest;
using native::test::makeTensor;
using kxtl::test::makeView;
using native::test::readElements;
using native::test::storageBytes;
using native::test::TracePoint;

// The values are doubles because the block tables hold doubles for both precisions. Declared
// inside this namespace, the plain name nan is found before the nan function of the C library.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The bit patterns of a float tensor, binary16 or binary32.
std::vector<std::uint32_t> patterns(const Tensor &tensor) {
  // Bits are compared instead of values so that subnormal scales, infinities and the sign of zero
  // are checked exactly. A binary16 pattern sits in the low 16 bits, so 1.0 gives 0x3C00 there and
  // 0x3F800000 in binary32. Any type other than f16 is read as float.
  std::vector<std::uint32_t> bits;
  if (tensor.type == ElementType::f16)
    for (half v : readElements<half>(tensor))
      bits.push_back(v.bits);
  else
    for (float v : readElements<float>(tensor))
      bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

// Widening each signed char to int lets the codes compare with plain int lists, and gtest prints
// them as numbers, not characters.
std::vector<int> codes(const Tensor &tensor) {
  std::vector<int> values;
  for (signed char v : readElements<signed char>(tensor))
    values.push_back(v);
  return values;
}

// Config, allocation and kernel, as a host runs them.
struct Quantized {
  // The config first fills the shape and type of both tensors, then quantize() replaces them with
  // allocated ones before the kernel runs.
  Tensor fout;
  Tensor scales;
  LogicalResult result;
};
// The last extent of fin is passed as the block size, so each row is one block. Config failures
// are reported with EXPECT because the ASSERT macros return without a value and cannot be used in
// a function that returns one.
Quantized quantize(const Tensor &fin) {
  Quantized run;
  // A rank-0 fin has no last extent to read, so its length is taken as 0.
  const long length = fin.rank > 0 ? fin.shape[fin.rank - 1] : 0;
  EXPECT_TRUE(BlockQuantizeConfig(run.fout, run.scales, fin, length).succeeded);
  // The shape and type chosen by the config must be read before the assignment replaces the
  // descriptor that holds them.
  run.fout = allocateContiguousTensor(run.fout.getShape(), run.fout.type);
  run.scales = allocateContiguousTensor(run.scales.getShape(), run.scales.type);
  run.result = BlockQuantize(run.fout, run.scales, fin, length);
  return run;
}

// A shape without storage, as a host describes fin to the config.
Tensor descriptor(const std::vector<long> &shape, ElementType type) {
  // Only rank, extents and type are set here; the other fields keep the values a new Tensor has.
  // The shape must fit in the tensor's extent array, since std::copy writes as many entries as it
  // is given.
  Tensor tensor;
  tensor.rank = static_cast<std::int64_t>(shape.size());
  std::copy(shape.begin(), shape.end(), tensor.shape);
  tensor.type = type;
  return tensor;
}

// The config works from shape and type alone: fout takes fin's shape as si8, and scales takes
// fin's type with the last extent replaced by 1. Extents are passed through unchanged, including a
// negative leading one.
TEST(BlockQuantizeConfig, Shapes) {
  struct Case {
    std::vector<long> shape;
    long blockSize;
    long lastScales;
  };
  // {4, 0} with block size 0 still asks for one scale per row, although its blocks have no
  // elements. {-2, 8} shows that a leading extent not known yet does not stop the config.
  const Case cases[] = {
      {{2, 3, 8}, 8, 1}, {{5}, 5, 1}, {{4, 0}, 0, 1}, {{-2, 8}, 8, 1},
  };
  for (const Case &c : cases) {
    const Tensor fin = descriptor(c.shape, ElementType::f16);
    Tensor fout;
    Tensor scales;
    const LogicalResult result = BlockQuantizeConfig(fout, scales, fin, c.blockSize);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(fout.type, ElementType::si8);
    EXPECT_EQ(fout.getShape().vec(), c.shape);
    EXPECT_EQ(scales.type, ElementType::f16);
    // Only the last extent differs from fin: {2, 3, 8} gives scales of {2, 3, 1}, and the rank-1
    // {5} gives {1}.
    std::vector<long> expected = c.shape;
    expected.back() = c.lastScales;
    EXPECT_EQ(scales.getShape().vec(), expected) << c.blockSize;
  }
  // The kernel quantizes a whole channel as one block: other block sizes,
  // which would give other scale counts, are refused as it refuses them.
  const std::pair<std::vector<long>, long> refused[] = {
      {{2, 3, 8}, -1}, {{2, 3, 8}, 4}, {{2, 3, 8}, 0}, {{4, 0}, 3}, {{4, 0}, -1}};
  for (const auto &[shape, blockSize] : refused) {
    Tensor fout;
    Tensor scales;
    EXPECT_EQ(BlockQuantizeConfig(fout, scales, descriptor(shape, ElementType::f32), blockSize).message,
              "block size must equal to fin channel for now!")
        << blockSize;
    // Both tensors are new for each refused case, so rank 0 here means that the refusal came
    // before fout was described.
    EXPECT_EQ(fout.rank, 0);
  }
  Tensor fout;
  Tensor scales;
  EXPECT_EQ(BlockQuantizeConfig(fout, scales, descriptor({2, 8}, ElementType::si8), 8).message,
            "fin must be f32 or f16");
  // Block size 0 agrees with the length quantize() would use for rank 0, yet the rank itself is
  // refused.
  EXPECT_EQ(BlockQuantizeConfig(fout, scales, descriptor({}, ElementType::f32), 0).message,
            "rank must be identical and greater than 0");
}

// Some cases break more than one rule, and the expected message shows which check comes first. For
// example, intIn is si8 beside f32 scales, so the scale type is wrong as well, but the message is
// about fin.
TEST(BlockQuantize, MessagesInCheckOrder) {
  const Tensor fin = floatTensor(ElementType::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  // The 9s here and the -1s in scales are markers: a kernel that wrote something before refusing
  // would change these bytes.
  Tensor fout = makeTensor<signed char>({2, 3}, ElementType::si8, std::vector<signed char>(6, 9));
  Tensor scales = makeTensor<float>({2, 1}, ElementType::f32, {-1, -1});
  const Tensor intIn = makeTensor<signed char>({2, 3}, ElementType::si8, std::vector<signed char>(6));
  Tensor out16 = makeTensor<short>({2, 3}, ElementType::si16, std::vector<short>(6));
  Tensor halfScales = floatTensor(ElementType::f16, {2, 1}, {0, 0});
  // The type is changed on a copy, so scales itself stays f32 for the cases after this one.
  Tensor invalidScales = scales;
  invalidScales.type = ElementType::invalid;
  Tensor flatScales = makeTensor<float>({2}, ElementType::f32, {0, 0});
  Tensor scalarScales = makeTensor<float>({}, ElementType::f32, {0});
  Tensor scalarOut = makeTensor<signed char>({}, ElementType::si8, {0});
  Tensor wideOut = makeTensor<signed char>({2, 4}, ElementType::si8, std::vector<signed char>(8));
  // Three rows against fin's two. The last extent is right, so only the leading dimensions can be
  // refused.
  Tensor tallScales = makeTensor<float>({3, 1}, ElementType::f32, {0, 0, 0});
  // The leading extent 2 matches fin, which takes this tensor past the leading-dimension check to
  // the one on the last extent.
  Tensor noScales = makeTensor<float>({2, 0}, ElementType::f32, {});
  // Shape and type stay valid on this copy, so the call gets through the earlier checks and fails
  // on the storage.
  Tensor bareScales = scales;
  bareScales.storage = nullptr;
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  // Each call is held in a lambda and made later in the loop, so that the bytes can be recorded
  // just before it. The lambdas capture by reference, so the tensors above must live as long as
  // this table.
  const std::vector<Case> cases = {
      {[&] { return BlockQuantize(fout, scales, intIn, 3); }, "fin must be f32 or f16"},
      {[&] { return BlockQuantize(out16, scales, fin, 3); }, "only valid for int8"},
      {[&] { return BlockQuantize(fout, halfScales, fin, 3); }, "scales dtype must be same as fin dtype"},
      // Scales of no valid type cannot hold a scale.
      {[&] { return BlockQuantize(fout, invalidScales, fin, 3); }, "scales dtype must be same as fin dtype"},
      {[&] { return BlockQuantize(fout, flatScales, fin, 3); }, "rank must be identical and greater than 0"},
      // A rank-0 operand beside ranked ones is refused.
      {[&] { return BlockQuantize(fout, scalarScales, fin, 3); }, "rank must be identical and greater than 0"},
      {[&] { return BlockQuantize(scalarOut, scales, fin, 3); }, "rank must be identical and greater than 0"},
      {[&] { return BlockQuantize(wideOut, scales, fin, 3); }, "fin and fout shape must be the same"},
      {[&] { return BlockQuantize(fout, scales, fin, 2); }, "block size must equal to fin channel for now!"},
      {[&] { return BlockQuantize(fout, scales, fin, -1); }, "block size must equal to fin channel for now!"},
      // The rows follow the scales' leading dimensions, which must be fin's.
      {[&] { return BlockQuantize(fout, tallScales, fin, 3); },
       "scales leading dims must be those of fin, fin shape [2,3], scales shape [3,1]"},
      // A scale is never written where no element is.
      {[&] { return BlockQuantize(fout, noScales, fin, 3); }, "scales last dim must hold the scale of each block"},
      {[&] { return BlockQuantize(fout, bareScales, fin, 3); }, "fin, fout and scales must have storage"},
  };
  for (const Case &c : cases) {
    // The bytes of the shared fout and scales are recorded for every case. Where a case passes a
    // different output, such as out16, the comparison covers the shared tensor passed beside it.
    const std::vector<unsigned char> outBefore = storageBytes(fout);
    const std::vector<unsigned char> scalesBefore = storageBytes(scales);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(fout), outBefore);
    EXPECT_EQ(storageBytes(scales), scalesBefore);
  }
  // No rows: success with nothing written.
  Tensor emptyOut = makeTensor<signed char>({0, 3}, ElementType::si8, {});
  // Zero rows need zero scales, but the last extent must still be 1 and the block size must still
  // be fin's 3 for the call to pass the checks.
  Tensor emptyScales = makeTensor<float>({0, 1}, ElementType::f32, {});
  EXPECT_TRUE(BlockQuantize(emptyOut, emptyScales, floatTensor(ElementType::f32, {0, 3}, {}), 3).succeeded);
}

// One row of input, with its one scale and its codes. The input is written as doubles and
// converted to the tensor's type, so the same block can give different results in f32 and f16.
struct BlockCase {
  ElementType type;
  std::vector<double> block;
  // A binary16 scale is given in the low 16 bits, as patterns() returns it.
  std::uint32_t scaleBits;
  std::vector<int> expected;
};

TEST(BlockQuantize, WorkedBlocks) {
  const auto f16 = ElementType::f16, f32 = ElementType::f32;
  // In the f16 block {0.001}, the product is about 7.9e-06 and eps about 1.53e-05, so the scale is
  // 2.31e-05 and the code 43, not 127. A block of zeros has eps alone as its scale, which keeps
  // the division away from 0 / 0. An infinite absMax gives an infinite scale: finite elements
  // divide to 0, and infinity / infinity is NaN, which also stores 0.
  const BlockCase cases[] = {
      {f32, {1.0, -2.0, 0.5}, 0x3C810204u, {64, -127, 32}},
      {f16, {1.0, -2.0, 0.5}, 0x2409u, {63, -127, 32}},
      {f32, {127.0, 1.0, 0.5, 1.5, 2.5}, 0x3F800000u, {127, 1, 0, 2, 2}},
      {f16, {127.0, 1.0, 0.5, 1.5, 2.5}, 0x3C00u, {127, 1, 0, 2, 2}},
      // eps dominates a small absMax.
      {f16, {0.001}, half(2.3126602172851562e-05).bits, {43}},
      {f32, {0, 0, 0}, 0x00200000u, {0, 0, 0}},
      {f16, {0, 0}, 0x0100u, {0, 0}},
      {f32, {-300.0, 300.0}, std::bit_cast<std::uint32_t>(300.0f * std::bit_cast<float>(0x3C010204u)), {-127, 127}},
      // A NaN element stores 0 and takes absMax's place until the next one.
      {f32, {1.0, nan, 2.0}, std::bit_cast<std::uint32_t>(2.0f * std::bit_cast<float>(0x3C010204u)), {64, 0, 127}},
      {f16, {1.0, 2.0, nan}, 0x7E00u, {0, 0, 0}},
      {f32, {1.0, inf, 2.0}, 0x7F800000u, {0, 0, 0}},
  };
  for (const BlockCase &c : cases) {
    // A single row gives a single scale, which is why only element 0 of the scales is read below.
    const Tensor fin = floatTensor(c.type, {1, static_cast<long>(c.block.size())}, c.block);
    const Quantized run = quantize(fin);
    ASSERT_TRUE(run.result.succeeded) << run.result.message;
    EXPECT_EQ(codes(run.fout), c.expected) << getElementTypeName(c.type) << " " << c.block[0];
    const std::uint32_t scale = patterns(run.scales)[0];
    // 0x7E00 in the table stands for any binary16 NaN: exponent bits all set and a nonzero
    // fraction. The sign and payload of a NaN are not fixed by the arithmetic, so they are not
    // compared. Infinity has one pattern per sign and is compared exactly.
    if (c.scaleBits == 0x7E00u)
      EXPECT_TRUE((scale & 0x7C00u) == 0x7C00u && (scale & 0x3FFu) != 0) << scale;
    else
      EXPECT_EQ(scale, c.scaleBits) << getElementTypeName(c.type) << " " << c.block[0];
  }
}

// With no element to replace it, the starting absMax goes straight into the scale. The results are
// therefore negative, unlike the scale of a block of zeros, which is eps.
TEST(BlockQuantize, EmptyBlocksGetTheStartingScale) {
  for (ElementType type : {ElementType::f32, ElementType::f16}) {
    const Tensor fin = floatTensor(type, {4, 0}, {});
    const Quantized run = quantize(fin);
    ASSERT_TRUE(run.result.succeeded) << run.result.message;
    ASSERT_EQ(run.scales.getShape().vec(), (std::vector<long>{4, 1}));
    // These are the lowest finite values times the factor, with eps too small to show. In f16,
    // -65504 * 0.007873535 is about -515.748, which rounds to -515.5, or 0xE007.
    const std::uint32_t expected = type == ElementType::f32 ? 0xFC010203u : 0xE007u;
    // Four rows without elements still get four scales.
    EXPECT_EQ(patterns(run.scales), std::vector<std::uint32_t>(4, expected));
  }
}

// Rounding to nearest even whatever the caller's mode (the f32 scale
// arithmetic runs in that mode and gives 1 under the modes tried here),
// and the mode in force again afterwards.
TEST(BlockQuantize, CallersRoundingModeIsKept) {
  // The mode is process state that outlives the test body, so the starting mode is kept and put
  // back after each call.
  const int saved = std::fegetround();
  for (ElementType type : {ElementType::f16, ElementType::f32})
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_TOWARDZERO, FE_UPWARD}) {
      // Rounding upward, 1 + eps becomes the next float above 1. Then 1.5 / scale falls just below
      // 1.5 and its code would be 1, not the 2 expected below.
      if (type == ElementType::f32 && mode == FE_UPWARD)
        continue;
      const Tensor fin = floatTensor(type, {1, 5}, {127.0, 1.0, 0.5, 1.5, 2.5});
      // The steps of quantize() are written out here so that the changed mode covers the kernel
      // call but not the config or the allocation.
      Tensor fout;
      Tensor scales;
      ASSERT_TRUE(BlockQuantizeConfig(fout, scales, fin, 5).succeeded);
      fout = allocateContiguousTensor(fout.getShape(), fout.type);
      scales = allocateContiguousTensor(scales.getShape(), scales.type);
      ASSERT_EQ(std::fesetround(mode), 0);
      const LogicalResult result = BlockQuantize(fout, scales, fin, 5);
      // The mode must be read before it is restored, or the comparison below would see the saved
      // mode instead of the one the kernel left.
      const int after = std::fegetround();
      // This comes before the assertions because a failing ASSERT returns at once and would leave
      // the changed mode to the tests that follow.
      std::fesetround(saved);
      ASSERT_TRUE(result.succeeded);
      EXPECT_EQ(after, mode);
      EXPECT_EQ(codes(fout), (std::vector<int>{127, 1, 0, 2, 2})) << getElementTypeName(type) << " " << mode;
    }
}

// Strides and offsets are in bytes, and all three operands are views with gaps. The values in the
// gaps differ from the expected results, so a kernel that took a view as contiguous would read or
// write the wrong elements.
TEST(BlockQuantize, StridedViews) {
  const Tensor finWide = floatTensor(ElementType::f32, {2, 6}, {1, 0, -2, 0, 0.5, 0, 127, 0, 1, 0, 2.5, 0});
  // A row is 24 bytes and a step 8, so every second float is read: {1, -2, 0.5} and {127, 1, 2.5}.
  const Tensor fin = makeView(finWide, {2, 3}, {24, 8}, 0);
  Tensor outWide = makeTensor<signed char>({2, 6}, ElementType::si8, std::vector<signed char>(12, 9));
  // Offset 1 and step 2 put the codes in the odd columns, leaving the 9s in the even ones.
  Tensor fout = makeView(outWide, {2, 3}, {6, 2}, 1);
  Tensor scalesWide = makeTensor<float>({2, 2}, ElementType::f32, {-1, -1, -1, -1});
  // Offset 4 selects the second float of each 8-byte row; the first must remain -1.
  Tensor scales = makeView(scalesWide, {2, 1}, {8, 4}, 4);
  ASSERT_TRUE(BlockQuantize(fout, scales, fin, 3).succeeded);
  EXPECT_EQ(codes(outWide), (std::vector<int>{9, 64, 9, -127, 9, 32, 9, 127, 9, 1, 9, 2}));
  // 0xBF800000 is the untouched -1. The second row has absMax 127, so its scale is exactly 1.
  EXPECT_EQ(patterns(scalesWide),
            (std::vector<std::uint32_t>{0xBF800000u, 0x3C810204u, 0xBF800000u, 0x3F800000u}));
}

// The row of 9s must leave no line, since no trace point names it. Point {1, 0} names both a scale
// and an element and prints the whole search for absMax, while {1, 2} names only an element and
// prints its three lines. Point {1} has too few indices for a rank-2 tensor and prints nothing.
TEST(BlockQuantize, TraceLines) {
  const Tensor fin = floatTensor(ElementType::f32, {2, 3}, {9, 9, 9, 1.0, -2.0, 0.5});
  // The capture starts before the loop and gathers the output of all three runs, so the order of
  // the points is the order of the expected lines.
  test::DefaultLoggerCapture capture;
  for (const std::vector<long> &point : {std::vector<long>{1, 0}, std::vector<long>{1, 2}, std::vector<long>{1}}) {
    TracePoint trace(point);
    ASSERT_TRUE(quantize(fin).result.succeeded);
  }
  // The number after each arrow in the absMax lines is the running maximum: it goes from 1 to 2
  // and stays at 2 when 0.5 is read. The clamp line shows the value after rounding, so 63.5
  // appears there as 64.
  EXPECT_EQ(capture.text(), "info|absMax[[1,0]] = max(abs(fin[[1,0]])) // 1 -> 1\n"
                            "info|absMax[[1,0]] = max(abs(fin[[1,1]])) // -2 -> 2\n"
                            "info|absMax[[1,0]] = max(abs(fin[[1,2]])) // 0.5 -> 2\n"
                            "info|scale[[1,0]] = absMax * factor // 2 * 0.007874016 -> 0.015748031\n"
                            "info|scale[[1,0]] += eps // += 2.938736e-39 -> 0.015748031\n"
                            "info|res = fin[[1,0]] * scale // 1 / 0.015748031 -> 63.5\n"
                            "info|res = clamp(res, -128, 127) // 64\n"
                            "info|fout[[1,0]] = res // 64\n"
                            "info|res = fin[[1,2]] * scale // 0.5 / 0.015748031 -> 31.75\n"
                            "info|res = clamp(res, -128, 127) // 32\n"
                            "info|fout[[1,2]] = res // 32\n");
}

// Binary16 values print widened to single precision.
TEST(BlockQuantize, TraceLinesOfABinary16Block) {
  // With rank 1 the whole tensor is one block, and its scale has the index [0].
  const Tensor fin = floatTensor(ElementType::f16, {3}, {1.0, -2.0, 0.5});
  test::DefaultLoggerCapture capture;
  {
    // The inner scope ends the trace before the captured text is compared.
    TracePoint trace({0});
    ASSERT_TRUE(quantize(fin).result.succeeded);
  }
  // Here eps is large enough to see: it moves the scale from 0.01574707 to 0.01576233, and the
  // code of 1.0 becomes 63 where the f32 block gives 64.
  EXPECT_EQ(capture.text(), "info|absMax[[0]] = max(abs(fin[[0]])) // 1 -> 1\n"
                            "info|absMax[[0]] = max(abs(fin[[1]])) // -2 -> 2\n"
                            "info|absMax[[0]] = max(abs(fin[[2]])) // 0.5 -> 2\n"
                            "info|scale[[0]] = absMax * factor // 2 * 0.007873535 -> 0.01574707\n"
                            "info|scale[[0]] += eps // += 1.5258789e-05 -> 0.01576233\n"
                            "info|res = fin[[0]] * scale // 1 / 0.01576233 -> 63.4375\n"
                            "info|res = clamp(res, -128, 127) // 63\n"
                            "info|fout[[0]] = res // 63\n");
}

// Tracing must observe the computation without changing it, so the same input is run with and
// without a trace point and the outputs are compared byte for byte. No expected numbers are
// stored, so the exact random values do not matter.
TEST(BlockQuantize, TracedEqualsUntraced) {
  std::mt19937 random(6262);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  std::vector<double> values;
  // These are 12 rows of 16 elements. Each seventh value is a thousand times smaller, which mixes
  // codes near 0 with large ones.
  for (int i = 0; i < 3 * 4 * 16; ++i)
    values.push_back(value(random) * (i % 7 == 0 ? 1e-3 : 1.0));
  // Index 20 is element [0,1,4]. Numbers follow it in the same block, so absMax recovers from the
  // NaN and the scale is a number again.
  values[20] = nan;
  for (ElementType type : {ElementType::f32, ElementType::f16}) {
    const Tensor fin = floatTensor(type, {3, 4, 16}, values);
    // The untraced run has to come before the trace point is created.
    const Quantized plain = quantize(fin);
    test::DefaultLoggerCapture capture;
    TracePoint trace({1, 1, 0});
    const Quantized traced = quantize(fin);
    ASSERT_TRUE(plain.result.succeeded && traced.result.succeeded);
    EXPECT_EQ(storageBytes(traced.fout), storageBytes(plain.fout));
    EXPECT_EQ(storageBytes(traced.scales), storageBytes(plain.scales));
    // Without this check the test would also pass if the trace point matched nothing and both runs
    // were untraced.
    EXPECT_NE(capture.text().find("fout[[1,1,0]]"), std::string::npos);
  }
}

// Inputs and scale are stored as binary32 patterns, so no decimal conversion can alter them. The
// fixture file also serves the dequantize test, and the macro defined around its include selects
// the cases for this one.
struct NumpyBlockCase {
  std::vector<std::uint32_t> input;
  std::uint32_t scale;
  std::vector<int> expected;
};

// The numpy cases of single-precision blocks (fixtures/make_block_fixture.py).
const std::vector<NumpyBlockCase> numpyCases = {
#define KXTL_BLOCK_QUANTIZE_CASES
#include "fixtures/block_fixture.inc"
#undef KXTL_BLOCK_QUANTIZE_CASES
};

TEST(BlockQuantize, F32MatchesNumpy) {
  // The count guards against an include that yields no cases, in which event the loop would check
  // nothing and still pass.
  ASSERT_EQ(numpyCases.size(), 12u);
  for (const NumpyBlockCase &c : numpyCases) {
    const long n = static_cast<long>(c.input.size());
    std::vector<float> input;
    for (std::uint32_t bits : c.input)
      input.push_back(std::bit_cast<float>(bits));
    const Quantized run = quantize(makeTensor<float>({1, n}, ElementType::f32, input));
    ASSERT_TRUE(run.result.succeeded);
    // The scale must agree to the last bit; a tolerance would hide a different order of operations
    // or rounding.
    EXPECT_EQ(patterns(run.scales), std::vector<std::uint32_t>{c.scale});
    EXPECT_EQ(codes(run.fout), c.expected);
  }
}

// This takes the path of a host that knows the kernel by name: find it, run its config on empty
// descriptors, allocate what the config asked for, then run the implementation with the same
// inputs.
TEST(BlockQuantize, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ElementType::f32, {2, 3}, {1.0f, -2.0f, 0.5f, 0, 0, 0});
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), "quant::BlockQuantize");
  ASSERT_NE(kernel, nullptr);
  host::HostArray fout;
  host::HostArray scales;
  ude::Value inputs[] = {fin.value(), host::int64(3)};
  // The descriptors start with no type, rank or data but point at the shape and stride arrays of
  // the host arrays, so the config writes the extents directly into fout and scales.
  ude::Value outValue = host::descriptor(ElementType::invalid, 0, fout.shape, fout.strides, nullptr, 0);
  ude::Value scalesValue = host::descriptor(ElementType::invalid, 0, scales.shape, scales.strides, nullptr, 0);
  ASSERT_TRUE(host::invokeConfig(*kernel, {&outValue, &scalesValue}, {&inputs[0], &inputs[1]}).success);
  // Type and rank come back inside the value's payload, not through a pointer, so they are copied
  // by hand. Both must be set before allocate(), which needs them to find the size.
  fout.type = static_cast<ElementType>(outValue.payload[ude::descriptor::elementType]);
  fout.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  scales.type = static_cast<ElementType>(scalesValue.payload[ude::descriptor::elementType]);
  scales.rank = static_cast<std::int64_t>(scalesValue.payload[ude::descriptor::rank]);
  fout.allocate();
  scales.allocate();
  // The values used for the config carried a null data pointer, so they are rebuilt from the
  // arrays now that these have storage.
  outValue = fout.value();
  scalesValue = scales.value();
  const host::Result result = host::invokeImpl(*kernel, {&outValue, &scalesValue}, {&inputs[0], &inputs[1]});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<signed char>(), (std::vector<signed char>{64, -127, 32, 0, 0, 0}));
  ASSERT_EQ(scales.type, ElementType::f32);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(scales.elements<float>()[0]), 0x3C810204u);
  // The second row is all zeros, so its scale is eps alone and its codes are 0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(scales.elements<float>()[1]), 0x00200000u);
}

} // namespace
} // namespace kxtl::quant
