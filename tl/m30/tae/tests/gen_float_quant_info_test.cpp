// Float quant-info generation: the records with their zero points and
// sumin folded in, the zero-point multiply-accumulate and the checks.
#include <gtest/gtest.h>

#include "kxtl/m30/tae.h"
#include "quant_generation.h"
#include "tae_test_support.h"

// The test program is one unit: this file's helpers keep a namespace of their own.
namespace gen_float_cases {

using namespace taetest;
using kxtl::LogicalResult;

// Compares the three-float records of GenFloatQuantInfo with values worked out by hand. A
// Quantization carries the scales, zero points, bias and bit widths; recordsOf allocates one row
// per entry of fin, runs the generator through generateWith and reads the rows back. The value
// cases start from example() and vary its zero points, sumin, weight or widths, so a wrong number
// points at one term. The other tests cover a destination that is a view into a larger tensor, and
// the refusal messages with the order of the checks.
constexpr QuantGenerator floatGeneration = &kxtl::m30::intrinsic::GenFloatQuantInfo;

// A failed generation is reported with EXPECT because ASSERT needs a function returning void; the
// values are then returned anyway and the caller's comparison still runs.
std::vector<float> recordsOf(const Quantization &q) {
  Tensor quantInfo = tensorOf<float>({static_cast<long>(q.fin.size()), 3}, ElementType::f32, {});
  const LogicalResult result = generateWith(floatGeneration, q, quantInfo);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf<float>(quantInfo);
}

// The scales give 0.5 x 0.25 / 0.125 = 1 and the bias gives 1.0 / 0.125 = 8, so the plain record
// is {8, 1, 1}. Powers of two keep the divisions exact, which lets the tests compare floats for
// equality.
Quantization example() {
  Quantization q;
  q.fin = {0.5};
  q.weight = {0.25};
  q.fout = {0.125};
  q.bias = tensorOf<float>({1}, ElementType::f32, {1.0f});
  return q;
}

TEST(TaeGenFloatQuantInfo, Records) {
  struct Case {
    const char *name;
    Quantization q;
    std::vector<float> record;
  };
  Quantization zeroPoint = example();
  zeroPoint.foutZeroPoint = 3;
  Quantization sumin = zeroPoint;
  // The sumin ratio is 0.5 / 0.125 = 4, the last word of the record. Its zero point takes 2 x 4
  // off the first word, which was 8 + 3 = 11, and leaves 3.
  sumin.sumin = {0.5};
  sumin.suminZeroPoint = 2;
  Quantization weightZeroPoint = example();
  weightZeroPoint.weightTensor = si8({1, 1, 1, 2}, {3, 4});
  Quantization inputZeroPoint = weightZeroPoint;
  inputZeroPoint.finZeroPoint = 2;
  Quantization sixteen = example();
  sixteen.foutBits = 16;
  sixteen.suminBits = 16;
  const Case cases[] = {
      {"scales in output units", example(), {8.0f, 1.0f, 1.0f}},
      {"output zero point", zeroPoint, {11.0f, 1.0f, 1.0f}},
      {"sumin zero point and scale", sumin, {3.0f, 1.0f, 4.0f}},
      {"zero point 0 through the weight changes nothing", weightZeroPoint, {8.0f, 1.0f, 1.0f}},
      // 2 x (3 + 4) x 0.5 x 0.25 / 0.125 = 14 in output units.
      {"input zero point through the weight", inputZeroPoint, {-6.0f, 1.0f, 1.0f}},
      {"16-bit widths accepted", sixteen, {8.0f, 1.0f, 1.0f}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(recordsOf(c.q), c.record) << c.name;
}

TEST(TaeGenFloatQuantInfo, StridedQuantInfoReceivesTheRecords) {
  Tensor whole = tensorOf<float>({2, 3}, ElementType::f32, {-1, -1, -1, -1, -1, -1});
  // The offset of 12 bytes skips three f32 values, so the view is the second row of whole, and the
  // first row must keep its -1 values.
  Tensor column({1, 3}, {24, 4}, ElementType::f32, 12, whole.storage);
  ASSERT_TRUE(generateWith(floatGeneration, example(), column).succeeded);
  EXPECT_EQ(valuesOf<float>(whole), (std::vector<float>{-1, -1, -1, 8, 1, 1}));
}

TEST(TaeGenFloatQuantInfo, ChecksInOrder) {
  // Each row holds the quantInfo, the bias, the fout and sumin bits, the input zero point, the
  // scale list and the message. "bias size before rank" breaks two rules at once, which pins down
  // the check that comes first.
  const GenerationRefusal cases[] = {
      {"type", si64({1, 3}, {}), absent(), 8, 8, 0, {1}, "quantInfo must be f32"},
      {"bias size before rank", tensorOf<float>({1, 1, 3}, ElementType::f32, {}),
       tensorOf<float>({2}, ElementType::f32, {}), 8, 8, 0, {1}, "quantInfo and bias axis 0 size must be identical"},
      {"rank", tensorOf<float>({1, 1, 3}, ElementType::f32, {}), absent(), 8, 8, 0, {1},
       "quantInfo must be rank of 2"},
      {"bias rank", tensorOf<float>({1, 3}, ElementType::f32, {}), tensorOf<float>({1, 1}, ElementType::f32, {}), 8, 8,
       0, {1}, "bias must be rank of 1"},
      {"bias of rank 0 with data", tensorOf<float>({1, 3}, ElementType::f32, {}),
       tensorOf<float>({}, ElementType::f32, {1}), 8, 8, 0, {1}, "bias must be rank of 1"},
      {"sumin bits", tensorOf<float>({1, 3}, ElementType::f32, {}), absent(), 8, 24, 0, {1},
       "sumin must be 8bit 16bit or 32bit"},
      {"fout bits", tensorOf<float>({1, 3}, ElementType::f32, {}), absent(), 4, 8, 0, {1},
       "fout must be 8bit 16bit or 32bit"},
      {"zero point without weight", tensorOf<float>({1, 3}, ElementType::f32, {}), absent(), 8, 8, 1, {1},
       "when fin zero point not zero, weight must be valid"},
      {"record width", tensorOf<float>({1, 4}, ElementType::f32, {}), absent(), 8, 8, 0, {1},
       "quantInfo axis 1 size must be 3"},
      {"absent quantInfo", absent(), absent(), 8, 8, 0, {1}, "quantInfo must be an f32 [C, 3] tensor with data"},
      {"negative channel count", Tensor({-3, 3}, {12, 4}, ElementType::f32, 0, nullptr), absent(), 8, 8, 0, {1},
       "quantInfo must be an f32 [C, 3] tensor with data"},
      {"scale lists short of C", tensorOf<float>({2, 3}, ElementType::f32, {}), absent(), 8, 8, 0, {1},
       "scales must hold one value per output channel"},
      {"bias of another type", tensorOf<float>({2, 3}, ElementType::f32, {}), si8({2}, {1, 2}), 8, 8, 0, {1, 1},
       "bias must be f32 with one value per output channel"},
  };
  expectRefusals(floatGeneration, cases);
  Quantization mismatched = example();
  // Two output channels in the weight against a single set of scales make the input zero point
  // step fail.
  mismatched.weightTensor = si8({2, 1, 1, 1}, {1, 2});
  Tensor quantInfo = tensorOf<float>({1, 3}, ElementType::f32, {});
  EXPECT_EQ(generateWith(floatGeneration, mismatched, quantInfo).message, "cannot generate input zero point conv2d");
  expectNegativeWeightExtentsRefused(floatGeneration, quantInfo);
}

} // namespace gen_float_cases
