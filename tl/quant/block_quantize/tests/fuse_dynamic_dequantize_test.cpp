// FuseDynamicDequantize: the worked matrices in f32 and f16, checks in
// order with the scale checks that keep reads inside the scales, batches
// with broadcast scales, strided output, si32 rounding and the trace line.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "default_logger_capture.h"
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

// The values are listed row by row: in {2, 3} the fourth one is element [1,0].
Tensor si8(std::vector<long> shape, const std::vector<signed char> &v) {
  return makeTensor<signed char>(shape, ElementType::si8, v);
}

// Each result is fin[m,n] * inputScale[m] * weightScale[n], with one input scale per row and one
// weight scale per column. The last element is -6 * 2 * 10 = -120.
TEST(FuseDynamicDequantize, WorkedMatrices) {
  const Tensor fin = si8({2, 3}, {1, -2, 3, 4, 5, -6});
  struct Case {
    ElementType type;
    std::vector<double> expected;
  };
  // The second element shows how each type stores 0.1: -2 * 0.5 * 0.1 gives back the stored value
  // negated. For the f16 tie, 10 * 0.0999755859375 is 0.999755859375, halfway between
  // 0.99951171875 and 1, and goes to 1.
  const Case cases[] = {
      {ElementType::f32, {0.5, -0.10000000149011612, 15.0, 8.0, 1.0, -120.0}},
      // 0.1 is 0.0999755859375 in binary16; 5 * 2 * it is a tie to even.
      {ElementType::f16, {0.5, -0.0999755859375, 15.0, 8.0, 1.0, -120.0}},
  };
  for (const Case &c : cases) {
    const Tensor inputScale = floatTensor(c.type, {2, 1}, {0.5, 2.0});
    const Tensor weightScale = floatTensor(c.type, {3, 1}, {1.0, 0.1, 10.0});
    // The -7 fill is not among the expected results, so an element the kernel skipped would show.
    Tensor fout = floatTensor(c.type, {2, 3}, std::vector<double>(6, -7));
    const LogicalResult result = FuseDynamicDequantize(fout, fin, inputScale, weightScale, c.type);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(floatElements(fout), c.expected) << getElementTypeName(c.type);
  }
}

// The table fixes both the message of each check and its place in the order. Several operands
// break a later rule too: intScale has two rows where a weight scale needs three, yet as a weight
// scale it is refused for its type.
TEST(FuseDynamicDequantize, MessagesInCheckOrder) {
  const auto f32 = ElementType::f32;
  const Tensor fin = si8({2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor inputScale = floatTensor(f32, {2, 1}, {1, 1});
  const Tensor weightScale = floatTensor(f32, {3, 1}, {1, 1, 1});
  Tensor fout = floatTensor(f32, {2, 3}, std::vector<double>(6, -7));
  // The type is left as a new Tensor has it while rank and extents are filled in, so the refusal
  // comes from the type and not from an empty shape.
  Tensor invalid;
  invalid.rank = 2;
  invalid.shape[0] = 2;
  invalid.shape[1] = 1;
  const Tensor floatFin = floatTensor(f32, {2, 3}, std::vector<double>(6));
  const Tensor intScale = si8({2, 1}, {1, 1});
  const Tensor f16Scale = floatTensor(ElementType::f16, {2, 1}, {1, 1});
  const Tensor f16Weights = floatTensor(ElementType::f16, {3, 1}, {1, 1, 1});
  const Tensor rank1 = si8({3}, {1, 2, 3});
  // This scale has the rank of rank1, so the pair agrees and the lower limit of 2 on the rank is
  // what refuses it.
  const Tensor rank1Scale = floatTensor(f32, {3}, {1, 1, 1});
  const Tensor wideScale = floatTensor(f32, {2, 2}, {1, 1, 1, 1});
  // A rank-0 scale has no last extent, so the check must test the rank before it reads one. The
  // message is the same as for a wrong last extent.
  const Tensor scalarScale = floatTensor(f32, {}, {1});
  Tensor intOut = si8({2, 3}, std::vector<signed char>(6));
  // It holds six elements like fin, so comparing element counts would accept it; the extents
  // themselves must match.
  Tensor transposed = floatTensor(f32, {3, 2}, std::vector<double>(6));
  Tensor scalarOut = floatTensor(f32, {}, {0});
  // One row is not spread over fin's two. Broadcasting applies to the batch dimensions, while the
  // row count must match.
  const Tensor shortScale = floatTensor(f32, {1, 1}, {1});
  const Tensor shortWeights = floatTensor(f32, {2, 1}, {1, 1});
  const Tensor fin3 = si8({4, 2, 3}, std::vector<signed char>(24, 1));
  Tensor fout3 = floatTensor(f32, {4, 2, 3}, std::vector<double>(24));
  const Tensor input3 = floatTensor(f32, {4, 2, 1}, std::vector<double>(8, 1));
  // A batch extent of 2 is neither 1 nor fin's 4, so it cannot be broadcast, although 4 is a
  // multiple of 2.
  const Tensor batch2Scale = floatTensor(f32, {2, 2, 1}, std::vector<double>(4, 1));
  const Tensor batch2Weights = floatTensor(f32, {2, 3, 1}, std::vector<double>(6, 1));
  // Its last extent is 1, so it passes that check and is stopped by the one on the rank.
  // rank4Weights does the same from the other side, with one dimension too many.
  const Tensor rank1Weights = floatTensor(f32, {1}, {1});
  const Tensor rank4Weights = floatTensor(f32, {1, 1, 3, 1}, {1, 1, 1});
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  // The lambdas refer to the tensors above by reference and run later in the loop, after the
  // output bytes have been recorded.
  const std::vector<Case> cases = {
      {[&] { return FuseDynamicDequantize(fout, invalid, inputScale, weightScale, f32); }, "Invalid input"},
      {[&] { return FuseDynamicDequantize(fout, fin, invalid, weightScale, f32); }, "Invalid inputScale"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, invalid, f32); }, "Invalid weightScale"},
      {[&] { return FuseDynamicDequantize(fout, floatFin, inputScale, weightScale, f32); }, "fin must be integral"},
      {[&] { return FuseDynamicDequantize(fout, fin, intScale, weightScale, f32); },
       "input scale must be floating-point, got si8"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, intScale, f32); },
       "weight scale must be floating-point, got si8"},
      {[&] { return FuseDynamicDequantize(fout, rank1, rank1Scale, weightScale, f32); },
       "input scale rank must greater equal 2"},
      {[&] { return FuseDynamicDequantize(fout, fin, input3, weightScale, f32); }, "input and scale rank must be same"},
      {[&] { return FuseDynamicDequantize(fout, fin, wideScale, weightScale, f32); }, "input scale last dim must be 1"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, scalarScale, f32); },
       "weight scale last dim must be 1"},
      {[&] { return FuseDynamicDequantize(intOut, fin, inputScale, weightScale, f32); }, "fout must be floating-point"},
      {[&] { return FuseDynamicDequantize(transposed, fin, inputScale, weightScale, f32); },
       "input and output must have same shape, input shape [2,3], output shape [3,2]"},
      // A rank-0 fout cannot hold the matrices.
      {[&] { return FuseDynamicDequantize(scalarOut, fin, inputScale, weightScale, f32); },
       "input and output must have same shape, input shape [2,3], output shape []"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, weightScale, ElementType::f16); },
       "output dtype not match specified dtype, output type: f32, specified type: f16"},
      // The scales are read as fout's type, M and N of them per matrix.
      {[&] { return FuseDynamicDequantize(fout, fin, f16Scale, weightScale, f32); },
       "input scale dtype must be fout's f32, got f16"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, f16Weights, f32); },
       "weight scale dtype must be fout's f32, got f16"},
      {[&] { return FuseDynamicDequantize(fout3, fin3, input3, rank1Weights, f32); }, "weight scale rank must be 2 or 3"},
      {[&] { return FuseDynamicDequantize(fout3, fin3, input3, rank4Weights, f32); },
       "weight scale rank must be 2 or 3"},
      {[&] { return FuseDynamicDequantize(fout, fin, shortScale, weightScale, f32); },
       "input scale must hold 2 rows, input scale shape [1,1]"},
      {[&] { return FuseDynamicDequantize(fout, fin, inputScale, shortWeights, f32); },
       "weight scale must hold 3 columns, weight scale shape [2,1]"},
      {[&] { return FuseDynamicDequantize(fout3, fin3, batch2Scale, weightScale, f32); },
       "input scale batch dims must be 1 or fin's, input shape [4,2,3], scale shape [2,2,1]"},
      {[&] { return FuseDynamicDequantize(fout3, fin3, input3, batch2Weights, f32); },
       "weight scale batch dims must be 1 or fin's, input shape [4,2,3], scale shape [2,3,1]"},
  };
  for (const Case &c : cases) {
    const std::vector<unsigned char> before = storageBytes(fout);
    // Some cases write to fout and others to fout3, so both are recorded each time. The inputs for
    // fout3 are all 1, so a product written early would replace its zeros.
    const std::vector<unsigned char> before3 = storageBytes(fout3);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(fout), before);
    EXPECT_EQ(storageBytes(fout3), before3);
  }
  // ui8 is integral and passes the check that refuses floatFin, but the kernel has no reader for
  // it and says so with a different message.
  const Tensor ui8Fin = makeTensor<unsigned char>({2, 3}, ElementType::ui8, std::vector<unsigned char>(6));
  EXPECT_EQ(FuseDynamicDequantize(fout, ui8Fin, inputScale, weightScale, f32).message, "unknown element type: ui8");
  // Output, both scales and the requested type are all f64 here, so the checks that compare types
  // pass and the unsupported type itself is reported.
  Tensor f64Out = makeTensor<double>({2, 3}, ElementType::f64, std::vector<double>(6));
  const Tensor f64Scale = makeTensor<double>({2, 1}, ElementType::f64, {1, 1});
  const Tensor f64Weights = makeTensor<double>({3, 1}, ElementType::f64, {1, 1, 1});
  EXPECT_EQ(FuseDynamicDequantize(f64Out, fin, f64Scale, f64Weights, ElementType::f64).message,
            "unknown element type: f64");
  // Only this copy loses its storage; fout keeps its own.
  Tensor bareOut = fout;
  bareOut.storage = nullptr;
  EXPECT_EQ(FuseDynamicDequantize(bareOut, fin, inputScale, weightScale, f32).message,
            "fin, fout and scales must have storage");
  // Nothing to compute: success.
  Tensor emptyOut = floatTensor(f32, {0, 2, 3}, {});
  // The input scale's batch extent of 1 broadcasts to fin's 0, and the rank-2 weight scale has no
  // batch dimension to check.
  EXPECT_TRUE(FuseDynamicDequantize(emptyOut, si8({0, 2, 3}, {}), floatTensor(f32, {1, 2, 1}, {1, 1}), weightScale, f32)
                  .succeeded);
  // A batch still unknown (extent -1) in fin and fout alike has no element
  // to write: refused, not a success.
  Tensor unknownOut = floatTensor(f32, {1, 2, 3}, std::vector<double>(6, -7));
  Tensor unknownFin = si8({1, 2, 3}, std::vector<signed char>(6, 1));
  // The extents are changed after the tensors are built, so both have real storage. Both get the
  // same -1, which keeps the comparison of their shapes from refusing the call first.
  unknownOut.shape[0] = -1;
  unknownFin.shape[0] = -1;
  EXPECT_EQ(
      FuseDynamicDequantize(unknownOut, unknownFin, floatTensor(f32, {1, 2, 1}, {1, 1}), weightScale, f32).message,
      "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 0 is below 0");
}

// The two calls swap roles: first the input scales vary by matrix and the weights are shared, then
// the input scales are shared and the weights have a batch dimension.
TEST(FuseDynamicDequantize, BatchesShareBroadcastScales) {
  std::vector<signed char> x;
  for (int i = 0; i < 24; ++i)
    x.push_back(static_cast<signed char>(i - 12));
  // Element i in row order holds i - 12, so the values run from -12 to 11 and the expected results
  // can be found from the index alone.
  const Tensor fin = si8({4, 2, 3}, x);
  // A rank-2 weight scale beside a rank-3 fin serves every matrix, without a batch dimension of
  // its own.
  const Tensor weights = floatTensor(ElementType::f32, {3, 1}, {1, 2, 4});
  // Per matrix input scales, and one set for all four.
  const Tensor perMatrix = floatTensor(ElementType::f32, {4, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8});
  const Tensor shared = floatTensor(ElementType::f32, {1, 2, 1}, {0.5, 0.25});
  // The same three weights are repeated for each matrix, so the expected value for b does not
  // depend on the matrix number.
  const Tensor perMatrixWeights = floatTensor(ElementType::f32, {4, 3, 1}, {1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4});
  Tensor a = floatTensor(ElementType::f32, {4, 2, 3}, std::vector<double>(24));
  ASSERT_TRUE(FuseDynamicDequantize(a, fin, perMatrix, weights, ElementType::f32).succeeded);
  Tensor b = floatTensor(ElementType::f32, {4, 2, 3}, std::vector<double>(24));
  ASSERT_TRUE(FuseDynamicDequantize(b, fin, shared, perMatrixWeights, ElementType::f32).succeeded);
  const std::vector<double> av = floatElements(a), bv = floatElements(b);
  for (long i = 0; i < 24; ++i) {
    // Six elements make a matrix and three a row. For i = 17 this gives matrix 2, m = 1, n = 2:
    // fin is 5, the weight 4 and the per-matrix input scale 2 * 2 + 1 + 1 = 6, so a holds 120. In
    // b the input scale is 0.25 and the result 5.
    const long matrix = i / 6, m = (i / 3) % 2, n = i % 3;
    const double w = (std::vector<double>{1, 2, 4})[n];
    // Exact comparison is possible because these products are small integers or quarters of them,
    // which binary32 holds without rounding.
    EXPECT_EQ(av[i], w * static_cast<double>(matrix * 2 + m + 1) * static_cast<double>(i - 12)) << i;
    EXPECT_EQ(bv[i], w * (m == 0 ? 0.5 : 0.25) * static_cast<double>(i - 12)) << i;
  }
}

// From 2^24 on, binary32 cannot hold odd integers. 16777217 lies halfway between 16777216 and
// 16777218 and goes to the one with the even significand, 16777216; -16777219 goes to -16777220 in
// the same way.
TEST(FuseDynamicDequantize, StridedOutputAndSi32Rounding) {
  const Tensor fin = makeTensor<int>({2, 2}, ElementType::si32, {16777217, 3, -16777219, 1});
  const Tensor scale = floatTensor(ElementType::f32, {2, 1}, {1, 1});
  Tensor wide = floatTensor(ElementType::f32, {2, 4}, std::vector<double>(8, -1));
  // Steps of 8 bytes select columns 0 and 2 of wide, so the -1s in columns 1 and 3 must survive.
  Tensor fout = makeView(wide, {2, 2}, {16, 8}, 0);
  // With two rows and two columns, the same {2, 1} tensor of ones fits as both scales, leaving the
  // integer conversion as the only source of rounding.
  ASSERT_TRUE(FuseDynamicDequantize(fout, fin, scale, scale, ElementType::f32).succeeded);
  EXPECT_EQ(floatElements(wide), (std::vector<double>{16777216, -1, 3, -1, -16777220, -1, 1, -1}));
}

// fin is a flat list of m * n integers, with m input scales and n weight scales. Scales and
// results are binary32 patterns, so the comparison is free of decimal conversion.
struct NumpyFuseCase {
  long m;
  long n;
  std::vector<long> fin;
  std::vector<std::uint32_t> inputScale;
  std::vector<std::uint32_t> weightScale;
  std::vector<std::uint32_t> expected;
};

// The numpy cases of single-precision matrices (fixtures/make_block_fixture.py).
const std::vector<NumpyFuseCase> numpyCases = {
#define KXTL_FUSE_DEQUANTIZE_CASES
#include "fixtures/block_fixture.inc"
#undef KXTL_FUSE_DEQUANTIZE_CASES
};

// The patterns are reinterpreted, not converted: 0x3F800000 becomes 1.0f, not 1065353216.
std::vector<float> fromBits(const std::vector<std::uint32_t> &bits) {
  std::vector<float> out;
  for (std::uint32_t b : bits)
    out.push_back(std::bit_cast<float>(b));
  return out;
}

TEST(FuseDynamicDequantize, F32MatchesNumpy) {
  // An include that selected no cases would leave the loop with nothing to check, so the number is
  // fixed first.
  ASSERT_EQ(numpyCases.size(), 8u);
  for (const NumpyFuseCase &c : numpyCases) {
    // The fixture values are held as long and narrowed to int here, so they must fit in 32 bits.
    const Tensor fin = makeTensor<int>({c.m, c.n}, ElementType::si32, std::vector<int>(c.fin.begin(), c.fin.end()));
    const Tensor inputScale = makeTensor<float>({c.m, 1}, ElementType::f32, fromBits(c.inputScale));
    const Tensor weightScale = makeTensor<float>({c.n, 1}, ElementType::f32, fromBits(c.weightScale));
    Tensor fout = makeTensor<float>({c.m, c.n}, ElementType::f32, std::vector<float>(c.fin.size()));
    ASSERT_TRUE(FuseDynamicDequantize(fout, fin, inputScale, weightScale, ElementType::f32).succeeded);
    // Comparing patterns instead of floats also tells -0 from +0, which a zero input with a
    // negative scale or weight can produce.
    std::vector<std::uint32_t> got;
    for (float v : readElements<float>(fout))
      got.push_back(std::bit_cast<std::uint32_t>(v));
    EXPECT_EQ(got, c.expected);
  }
}

// The one nonzero input is 300 at [1,1,2], the element the first trace point names. In f16, 300 *
// 0.5 * 0.0999755859 is about 14.9963, which rounds to 15 because neighbouring values there are
// 1/128 apart.
TEST(FuseDynamicDequantize, TracesOneElement) {
  const Tensor fin = makeTensor<short>({2, 2, 3}, ElementType::si16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300});
  const Tensor inputScale = floatTensor(ElementType::f16, {2, 2, 1}, {1, 1, 1, 0.5});
  const Tensor weightScale = floatTensor(ElementType::f16, {3, 1}, {1, 1, 0.1});
  test::DefaultLoggerCapture capture;
  // The second point has two indices for a rank-3 tensor, so it matches no element and adds no
  // line.
  for (const std::vector<long> &point : {std::vector<long>{1, 1, 2}, std::vector<long>{1, 2}}) {
    TracePoint trace(point);
    // A new zeroed output in each pass makes sure that the 15 checked below was computed by that
    // pass.
    Tensor fout = floatTensor(ElementType::f16, {2, 2, 3}, std::vector<double>(12));
    ASSERT_TRUE(FuseDynamicDequantize(fout, fin, inputScale, weightScale, ElementType::f16).succeeded);
    // Index 11 is element [1,1,2]: 1 * 6 + 1 * 3 + 2. The result must be the same whether or not
    // the trace point matches.
    EXPECT_EQ(floatElements(fout)[11], 15.0);
  }
  // A single line is expected from the two runs. The weight scale prints as 0.099975586, the
  // binary16 value that was used, not as the 0.1 it was made from.
  EXPECT_EQ(capture.text(),
            "info|fuse dynamic dequantize fout[1,1,2] 15 = fin[1,1,2] 300 * 0.5 * 0.099975586\n");
}

} // namespace
} // namespace kxtl::quant
