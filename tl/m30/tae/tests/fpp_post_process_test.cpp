// fp24 post-processing: the pipeline and the five output stages bit for
// bit, the direct partial sums, quant-info pages, the trace lines, traced
// against plain, and the checks in their order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

// The test program is one unit: this file's helpers keep a namespace of their own.
namespace fpp_post_process_cases {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::TaeConvFPP;

constexpr std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
const float infinity = std::numeric_limits<float>::infinity();

// Packs quant info as records of three floats, one record per channel: bias, output scale, sumin
// scale. Without a shape the records form a [channels, 3] tensor, so 12 values make [4, 3]; a
// shape is given for pages and for layouts that must be refused.
Tensor floatRecords(const std::vector<float> &values, std::vector<long> shape = {}) {
  if (shape.empty())
    shape = {static_cast<long>(values.size() / 3), 3};
  return tensorOf<float>(shape, ElementType::f32, values);
}

// A tensor of any element type from raw patterns (integers by value).
Tensor patterns(ElementType type, std::vector<long> shape, const std::vector<std::int64_t> &values) {
  switch (type) {
  case ElementType::f32:
    return tensorOf<std::uint32_t>(shape, type, std::vector<std::uint32_t>(values.begin(), values.end()));
  case ElementType::f16:
    return tensorOf<std::uint16_t>(shape, type, std::vector<std::uint16_t>(values.begin(), values.end()));
  default:
    return integers(type, shape, values);
  }
}

// The stored elements as raw patterns (integers by value).
std::vector<std::int64_t> patternsOf(const Tensor &tensor) {
  // Float patterns are read unsigned before widening, so they compare equal to hex literals and to
  // bitsOf(): -5.5 as f16 is returned as 0xC580, not as a negative number.
  if (tensor.type == ElementType::f32) {
    const auto values = valuesOf<std::uint32_t>(tensor);
    return {values.begin(), values.end()};
  }
  if (tensor.type == ElementType::f16) {
    const auto values = valuesOf<std::uint16_t>(tensor);
    return {values.begin(), values.end()};
  }
  return integersOf(tensor);
}

// One single-element call and the value it must store. The sumin type invalid stands for no sumin
// tensor at all, and suminPattern is then ignored. Floats in suminPattern and stored are bit
// patterns, integers are plain values.
struct Element {
  const char *name;
  ElementType fout, sumin;
  std::int32_t psum;
  std::int64_t suminPattern;
  float bias, outputScale, suminScale;
  bool direct, relu;
  std::int64_t stored;
};

// Runs the case on [1, 1] tensors, the smallest rank the call accepts for fout, and returns the
// stored pattern. The three floats of the case become the one record for its one channel.
std::int64_t runElement(const Element &e, bool traced, bool roundEn = false) {
  Tensor fout = patterns(e.fout, {1, 1}, {0});
  const Tensor sumin = e.sumin == ElementType::invalid ? absent() : patterns(e.sumin, {1, 1}, {e.suminPattern});
  // Held through a pointer because the trace has to outlive the if and stay alive across the call,
  // yet must not exist at all for an untraced run.
  std::unique_ptr<TraceAt> trace;
  if (traced)
    trace = std::make_unique<TraceAt>(std::vector<long>{0, 0});
  const LogicalResult result = TaeConvFPP(fout, si32({1, 1}, {e.psum}), sumin,
                                          floatRecords({e.bias, e.outputScale, e.suminScale}), e.direct, roundEn,
                                          e.relu);
  EXPECT_TRUE(result.succeeded) << e.name << ": " << result.message;
  return patternsOf(fout)[0];
}

// The result is psum x outputScale + (bias + sumin x suminScale), computed in fp24 with its 16
// significant bits, then converted to the type of fout. Bias and scales are cut to fp24, while
// psum is rounded to nearest with ties to even: 65539 lies halfway between 65538 and 65540 and
// becomes 65540. As a si32 sumin it passes exactly through f32 and is then cut to 65538.
TEST(TaeConvFPP, ElementsBitForBit) {
  // For f16, 65520 is halfway between 65504 and the next step 65536, and the tie goes up, so it
  // overflows to infinity while 65519 still stores 65504. At the small end 2^-25 ties to 0, and
  // 1.5 x 2^-25 rounds up to the least value, 2^-24.
  const ElementType none = ElementType::invalid, f32 = ElementType::f32, f16 = ElementType::f16,
                    si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  // Integer outputs round half to even before they are limited to the type: 255 x 0.5 = 127.5
  // becomes 128 and then 127, and -257 x 0.5 = -128.5 becomes -128 without any limiting. relu
  // comes last, so -1000 into si8 ends at 0. A direct psum skips the pipeline: bias 7 and scale 3
  // have no effect and int32 min keeps every bit.
  const Element cases[] = {
      // f32 outputs
      {"3 x 2 + 0.5", f32, none, 3, 0, 0.5f, 2.0f, 1, false, false, bitsOf(6.5f)},
      {"outputScale 0.1 acts as 0.09999847412109375", f32, none, 1, 0, 0, 0.1f, 1, false, false,
       bitsOf(0.09999847412109375f)},
      {"bias 1.0000001 acts as 1.0", f32, none, 0, 0, 1.0000001f, 1, 1, false, false, bitsOf(1.0f)},
      {"psum 65537 to 16 bits: 65536", f32, none, 65537, 0, 0, 1, 1, false, false, bitsOf(65536.0f)},
      {"psum 65539 to 16 bits, ties to even: 65540", f32, none, 65539, 0, 0, 1, 1, false, false, bitsOf(65540.0f)},
      {"psum 16777217", f32, none, 16777217, 0, 0, 1, 1, false, false, bitsOf(16777216.0f)},
      {"si32 sumin 16777219 rounds in f32, truncates in fp24", f32, si32, 0, 16777219, 0, 1, 1, false, false,
       bitsOf(16777216.0f)},
      {"si8 sumin enters exactly", f32, si8, 0, -7, 0, 1, 1, false, false, bitsOf(-7.0f)},
      {"si16 sumin enters exactly", f32, si16, 0, 30001, 0, 1, 1, false, false, bitsOf(30001.0f)},
      {"f32 sumin x suminScale", f32, f32, 4, bitsOf(0.25f), 0, 1, 8, false, false, bitsOf(6.0f)},
      {"f16 sumin infinity", f32, f16, 0, 0x7C00, 0, 1, 1, false, false, bitsOf(infinity)},
      {"f16 NaN enters as infinity", f32, f16, 0, 0x7E00, 0, 1, 1, false, false, bitsOf(infinity)},
      {"f16 negative NaN enters as -infinity", f32, f16, 0, 0xFE00, 0, 1, 1, false, false, bitsOf(-infinity)},
      {"-0 stored", f32, none, 0, 0, -0.0f, -1, 1, false, false, bitsOf(-0.0f)},
      {"-0 under relu", f32, none, 0, 0, -0.0f, -1, 1, false, true, 0},
      {"negative under relu", f32, none, -3, 0, 0, 1, 1, false, true, 0},
      {"+infinity passes relu", f32, f16, 0, 0x7C00, 0, 1, 1, false, true, bitsOf(infinity)},
      // f16 outputs
      {"f16 6.5", f16, none, 3, 0, 0.5f, 2, 1, false, false, 0x4680},
      {"f16 -5.5", f16, none, -3, 0, 0.5f, 2, 1, false, false, 0xC580},
      {"f16 -5.5 under relu", f16, none, -3, 0, 0.5f, 2, 1, false, true, 0},
      {"f16 65504", f16, none, 65504, 0, 0, 1, 1, false, false, 0x7BFF},
      {"f16 65519", f16, none, 65519, 0, 0, 1, 1, false, false, 0x7BFF},
      {"f16 65520 overflows", f16, none, 65520, 0, 0, 1, 1, false, false, 0x7C00},
      {"f16 65536", f16, none, 65536, 0, 0, 1, 1, false, false, 0x7C00},
      {"f16 -65520", f16, none, -65520, 0, 0, 1, 1, false, false, 0xFC00},
      {"f16 -65520 under relu", f16, none, -65520, 0, 0, 1, 1, false, true, 0},
      {"f16 2^-24", f16, none, 1, 0, 0, std::ldexp(1.0f, -24), 1, false, false, 0x0001},
      {"f16 1.5 x 2^-25", f16, none, 3, 0, 0, std::ldexp(1.0f, -26), 1, false, false, 0x0001},
      {"f16 2^-25 ties to 0", f16, none, 1, 0, 0, std::ldexp(1.0f, -25), 1, false, false, 0x0000},
      {"f16 -2^-26", f16, none, -1, 0, 0, std::ldexp(1.0f, -26), 1, false, false, 0x8000},
      {"f16 -2^-26 under relu", f16, none, -1, 0, 0, std::ldexp(1.0f, -26), 1, false, true, 0},
      {"f16 -0", f16, none, 0, 0, -0.0f, -1, 1, false, false, 0x8000},
      {"f16 infinity passes relu", f16, f16, 0, 0x7C00, 0, 1, 1, false, true, 0x7C00},
      // si32 outputs
      {"2.5 to even", si32, none, 5, 0, 0, 0.5f, 1, false, false, 2},
      {"3.5 to even", si32, none, 7, 0, 0, 0.5f, 1, false, false, 4},
      {"-2.5 to even", si32, none, -5, 0, 0, 0.5f, 1, false, false, -2},
      {"1.5 to even", si32, none, 3, 0, 0, 0.5f, 1, false, false, 2},
      {"bias 0.5", si32, none, 1, 0, 0.5f, 1, 1, false, false, 2},
      {"bias -0.5", si32, none, 1, 0, -0.5f, 1, 1, false, false, 0},
      {"bias 1.5", si32, none, 1, 0, 1.5f, 1, 1, false, false, 2},
      {"si32 65537", si32, none, 65537, 0, 0, 1, 1, false, false, 65536},
      {"si32 65539", si32, none, 65539, 0, 0, 1, 1, false, false, 65540},
      {"int32 max is 2^31 in fp24, saturated", si32, none, int32Max, 0, 0, 1, 1, false, false, int32Max},
      {"int32 min", si32, none, int32Min, 0, 0, 1, 1, false, false, int32Min},
      {"scale 2 saturates above", si32, none, int32Max, 0, 0, 2, 1, false, false, int32Max},
      {"scale 2 saturates below", si32, none, int32Min, 0, 0, 2, 1, false, false, int32Min},
      {"si32 relu", si32, none, -5, 0, 0, 1, 1, false, true, 0},
      {"+infinity saturates, relu or not", si32, f16, 0, 0x7C00, 0, 1, 1, false, true, int32Max},
      {"-infinity saturates", si32, f16, 0, 0xFC00, 0, 1, 1, false, false, int32Min},
      {"-infinity under relu", si32, f16, 0, 0xFC00, 0, 1, 1, false, true, 0},
      {"si32 sumin 65539 truncates to 65538", si32, si32, 0, 65539, 0, 1, 1, false, false, 65538},
      {"direct psum, every bit", si32, f32, int32Min, bitsOf(5.0f), 7, 3, 1, true, false, int32Min},
      {"direct psum under relu", si32, none, -3, 0, 7, 3, 1, true, true, 0},
      {"direct psum, positive under relu", si32, none, 9, 0, 7, 3, 1, true, true, 9},
      // si8 and si16 outputs
      {"si8 127.5 rounds to 128, stores 127", si8, none, 255, 0, 0, 0.5f, 1, false, false, 127},
      {"si8 -128.5 rounds to -128", si8, none, -257, 0, 0, 0.5f, 1, false, false, -128},
      {"si8 -129.5 rounds to -130, stores -128", si8, none, -259, 0, 0, 0.5f, 1, false, false, -128},
      {"si8 300", si8, none, 300, 0, 0, 1, 1, false, false, 127},
      {"si8 -1000", si8, none, -1000, 0, 0, 1, 1, false, false, -128},
      {"si8 -1000 under relu", si8, none, -1000, 0, 0, 1, 1, false, true, 0},
      {"si8 +infinity under relu", si8, f16, 0, 0x7C00, 0, 1, 1, false, true, 127},
      {"si16 40000", si16, none, 40000, 0, 0, 1, 1, false, false, 32767},
      {"si16 -40000", si16, none, -40000, 0, 0, 1, 1, false, false, -32768},
      {"si16 -1000", si16, none, -1000, 0, 0, 1, 1, false, false, -1000},
      {"si16 -infinity", si16, f16, 0, 0xFC00, 0, 1, 1, false, false, -32768},
  };
  for (const Element &e : cases) {
    // Each case runs plain, traced and with roundEn set, and must store the same value three
    // times; neither the trace nor that flag may change a result here.
    EXPECT_EQ(runElement(e, false), e.stored) << e.name;
    EXPECT_EQ(runElement(e, true), e.stored) << e.name << " (traced)";
    EXPECT_EQ(runElement(e, false, true), e.stored) << e.name << " (roundEn)";
  }
}

TEST(TaeConvFPP, NaNResultsStoreInfinities) {
  // +infinity x 1 + -infinity: a NaN result, stored as an infinity.
  for (ElementType fout : {ElementType::f32, ElementType::f16}) {
    // psum 1 times an infinite scale is +infinity, and adding the bias -infinity gives NaN. The
    // stored field is a filler that this test does not read.
    const Element e{"", fout, ElementType::invalid, 1, 0, -infinity, infinity, 1, false, false, 0};
    const std::int64_t stored = runElement(e, false);
    // The mask drops the sign, so either infinity is accepted, but a NaN is not: 0x7FC00000 would
    // keep a mantissa bit and fail the comparison.
    if (fout == ElementType::f32)
      EXPECT_EQ(stored & 0x7FFFFFFF, 0x7F800000) << std::hex << stored;
    else
      EXPECT_EQ(stored & 0x7FFF, 0x7C00) << std::hex << stored;
  }
}

TEST(TaeConvFPP, QuantInfoPagesAndSuminBroadcast) {
  // With psum 1 and scale 1 each output of the two float runs is 1 plus its bias, so the result
  // tells which record was used.
  const Tensor psum = si32({2, 1, 1, 2}, {1, 1, 1, 1});
  Tensor shared = patterns(ElementType::f32, {2, 1, 1, 2}, {0, 0, 0, 0});
  // A rank-2 quant info has no pages, so both slices of fout axis 0 use the same two records:
  // biases 1 and 2 give 2, 3, 2, 3.
  ASSERT_TRUE(TaeConvFPP(shared, psum, absent(), floatRecords({1, 1, 1, 2, 1, 1}), false, false, false).succeeded);
  EXPECT_EQ(patternsOf(shared), (std::vector<std::int64_t>{bitsOf(2.0f), bitsOf(3.0f), bitsOf(2.0f), bitsOf(3.0f)}));
  Tensor paged = patterns(ElementType::f32, {2, 1, 1, 2}, {0, 0, 0, 0});
  // With rank 3 the first axis of the quant info follows axis 0 of fout: the second slice uses the
  // biases 3 and 4 and stores 4 and 5.
  ASSERT_TRUE(TaeConvFPP(paged, psum, absent(), floatRecords({1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1}, {2, 2, 3}), false,
                         false, false)
                  .succeeded);
  EXPECT_EQ(patternsOf(paged), (std::vector<std::int64_t>{bitsOf(2.0f), bitsOf(3.0f), bitsOf(4.0f), bitsOf(5.0f)}));
  // A rank-2 fout takes slice 0 of a paged quant info; a sumin [C] serves
  // every row.
  Tensor flat = integers(ElementType::si32, {2, 2}, {});
  // In rank 2, axis 0 of fout does not select a page, so the second row reuses biases 1 and 2.
  // Each row is 1 + 1 + 10 = 12 and 1 + 2 + 20 = 23.
  ASSERT_TRUE(TaeConvFPP(flat, si32({2, 2}, {1, 1, 1, 1}), si8({2}, {10, 20}),
                         floatRecords({1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1}, {2, 2, 3}), false, false, false)
                  .succeeded);
  EXPECT_EQ(integersOf(flat), (std::vector<std::int64_t>{12, 23, 12, 23}));
}

struct TraceCase {
  const char *name;
  ElementType fout, sumin;
  std::int32_t psum;
  std::int64_t suminPattern;
  std::vector<float> record;
  bool direct, relu;
  std::vector<std::string> lines;
};

TEST(TaeConvFPP, TracedElementLogsEachStep) {
  // The steps for psum 3, scale 2 and bias 0.5. The bias side is finished first, then psum is
  // converted and scaled, and the two are added last. Each value is followed by its fp24 word in
  // decimal: 4247552 is 0x40D000, which is 6.5.
  const std::vector<std::string> pipeline{
      "f24Bias = float32ToFp24(0.5) // 0.5(4128768)", "fp24SuminAddBias = f24Bias // 0.5(4128768)",
      "fp24Res = intToFp24(3) // 3(4210688)",          "f24OutputScale = float32ToFp24(2) // 2(4194304)",
      "fp24Res *= f24OutputScale // 6(4243456)",       "fp24Res += fp24SuminAddBias // 6.5(4247552)"};
  const auto with = [](std::vector<std::string> head, const std::vector<std::string> &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The same steps for psum -3, ending at -5.5. relu has its own line after the conversion, so the
  // log still shows the negative number: as f32 or f16 it stays -5.5, as si32 it is rounded to -6
  // before it becomes 0.
  const std::vector<std::string> negative{
      "f24Bias = float32ToFp24(0.5) // 0.5(4128768)",     "fp24SuminAddBias = f24Bias // 0.5(4128768)",
      "fp24Res = intToFp24(-3) // -3(12599296)",          "f24OutputScale = float32ToFp24(2) // 2(4194304)",
      "fp24Res *= f24OutputScale // -6(12632064)",        "fp24Res += fp24SuminAddBias // -5.5(12627968)"};
  // Builds the lines of a case with a sumin: bias 1 and sumin scale 0.5 give the same three
  // opening lines, and middle supplies the rest. An integer sumin needs two conversion lines,
  // first to f32 and then to fp24, where f16 and f32 inputs need one.
  const auto suminLines = [](std::vector<std::string> middle) {
    std::vector<std::string> lines{"f24Bias = float32ToFp24(1) // 1(4161536)",
                                   "fp24SuminAddBias = f24Bias // 1(4161536)",
                                   "f24SuminScale = float32ToFp24(0.5) // 0.5(4128768)"};
    lines.insert(lines.end(), middle.begin(), middle.end());
    return lines;
  };
  // In the si8 sumin case -3 x 0.5 = -1.5, plus bias 1 is -0.5, and psum 2 x 1 brings it to 1.5.
  const TraceCase cases[] = {
      {"f32", ElementType::f32, ElementType::invalid, 3, 0, {0.5f, 2, 1}, false, false,
       with(pipeline, {"fp32Res = f24ToF32(fp24Res) // 6.5(1087373312)"})},
      {"f32 under relu", ElementType::f32, ElementType::invalid, -3, 0, {0.5f, 2, 1}, false, true,
       with(negative, {"fp32Res = f24ToF32(fp24Res) // -5.5(3232759808)", "psumF32[0,1,2] = relu(fp32Res) // 0(0)"})},
      {"f16", ElementType::f16, ElementType::invalid, 3, 0, {0.5f, 2, 1}, false, false,
       with(pipeline,
            {"fp32Res = f24ToF32(fp24Res) // 6.5(1087373312)", "fp16Res = f32ToF16(fp32Res) // 6.5(18048)"})},
      {"f16 under relu", ElementType::f16, ElementType::invalid, -3, 0, {0.5f, 2, 1}, false, true,
       with(negative, {"fp32Res = f24ToF32(fp24Res) // -5.5(3232759808)", "fp16Res = f32ToF16(fp32Res) // -5.5(50560)",
                       "psumF16[0,1,2] = relu(fp16Res) // 0(0)"})},
      {"si32 under relu", ElementType::si32, ElementType::invalid, -3, 0, {0.5f, 2, 1}, false, true,
       with(with({"fout int32"}, negative), {"intRes = fp24ToInt(intRes) // -6", "intRes = clamp(intRes) // -6",
                                             "intRes = relu(intRes) //  0", "fout[0,1,2] = intRes // 0"})},
      {"si32 direct under relu", ElementType::si32, ElementType::invalid, -3, 0, {0.5f, 2, 1}, true, true,
       {"fout int32", "fout[0,1,2] = psumDirect = -3", "fout[0,1,2] = = relu(psumDirect) = 0"}},
      {"si8 clamps", ElementType::si8, ElementType::invalid, 300, 0, {0, 1, 1}, false, true,
       {"fout int8", "f24Bias = float32ToFp24(0) // 0(0)", "fp24SuminAddBias = f24Bias // 0(0)",
        "fp24Res = intToFp24(300) // 300(4429312)", "f24OutputScale = float32ToFp24(1) // 1(4161536)",
        "fp24Res *= f24OutputScale // 300(4429312)", "fp24Res += fp24SuminAddBias // 300(4429312)",
        "intRes = fp24ToInt(intRes) // 300", "intRes = clamp(intRes) // 127", "intRes = relu(intRes) //  127",
        "fout[0,1,2] = intRes // 127"}},
      {"si8 sumin", ElementType::f32, ElementType::si8, 2, -3, {1, 1, 0.5f}, false, false,
       with(suminLines({"fp32Sumin = intToFp32(-3) // -3(3225419776)",
                        "fp24Sumin = fp32ToFp24(fp32Sumin) // -3(12599296)",
                        "fp24Sumin *= f24SuminScale // -1.5(12566528)",
                        "fp24SuminAddBias += fp24Sumin // -0.5(12517376)", "fp24Res = intToFp24(2) // 2(4194304)",
                        "f24OutputScale = float32ToFp24(1) // 1(4161536)", "fp24Res *= f24OutputScale // 2(4194304)",
                        "fp24Res += fp24SuminAddBias // 1.5(4177920)"}),
            {"fp32Res = f24ToF32(fp24Res) // 1.5(1069547520)"})},
      {"f16 sumin", ElementType::f32, ElementType::f16, 0, 0x4000, {1, 1, 0.5f}, false, false,
       with(suminLines({"fp32Sumin = halfToF24(2) // 2(4194304)", "fp24Sumin *= f24SuminScale // 1(4161536)",
                        "fp24SuminAddBias += fp24Sumin // 2(4194304)", "fp24Res = intToFp24(0) // 0(0)",
                        "f24OutputScale = float32ToFp24(1) // 1(4161536)", "fp24Res *= f24OutputScale // 0(0)",
                        "fp24Res += fp24SuminAddBias // 2(4194304)"}),
            {"fp32Res = f24ToF32(fp24Res) // 2(1073741824)"})},
      {"f32 sumin", ElementType::f32, ElementType::f32, 0, bitsOf(0.25f), {1, 1, 0.5f}, false, false,
       with(suminLines({"fp32Sumin = floatToF24(0.25) // 0.25(4096000)",
                        "fp24Sumin *= f24SuminScale // 0.125(4063232)",
                        "fp24SuminAddBias += fp24Sumin // 1.125(4165632)", "fp24Res = intToFp24(0) // 0(0)",
                        "f24OutputScale = float32ToFp24(1) // 1(4161536)", "fp24Res *= f24OutputScale // 0(0)",
                        "fp24Res += fp24SuminAddBias // 1.125(4165632)"}),
            {"fp32Res = f24ToF32(fp24Res) // 1.125(1066401792)"})},
  };
  for (const TraceCase &c : cases) {
    // Element (0, 1, 2) of fout [1, 2, 3]; the others are 0.
    std::vector<std::int64_t> psumValues(6, 0), suminValues(6, 0);
    // In row-major order element (0, 1, 2) of [1, 2, 3] is number 1 x 3 + 2 = 5.
    psumValues[5] = c.psum;
    suminValues[5] = c.suminPattern;
    // The record is repeated for the three channels; a single one would not match the last axis of
    // psum and the call would be refused.
    std::vector<float> record;
    for (int k = 0; k < 3; ++k)
      record.insert(record.end(), c.record.begin(), c.record.end());
    Tensor fout = patterns(c.fout, {1, 2, 3}, std::vector<std::int64_t>(6, 0));
    const Tensor sumin = c.sumin == ElementType::invalid ? absent() : patterns(c.sumin, {1, 2, 3}, suminValues);
    TraceAt trace({0, 1, 2});
    ASSERT_TRUE(TaeConvFPP(fout, integers(ElementType::si32, {1, 2, 3}, psumValues), sumin, floatRecords(record),
                           c.direct, false, c.relu)
                    .succeeded)
        << c.name;
    EXPECT_EQ(trace.lines(), c.lines) << c.name;
  }
}

TEST(TaeConvFPP, TracedEqualsPlainForEveryPair) {
  std::vector<std::int64_t> psumValues, suminValues;
  for (long i = 0; i < 2 * 3 * 4; ++i) {
    // Spreads the partial sums between -45000 and 45000 with both signs, so that some lie outside
    // the si16 range. The sumin values run from -127 to 127 and fit the narrowest sumin type.
    psumValues.push_back((i * 7919) % 90001 - 45000);
    suminValues.push_back((i * 37) % 255 - 127);
  }
  std::vector<float> record;
  // Channels differ in bias and scale, from -0.3 and 0.01 for the first to 0.45 and 0.31 for the
  // last, so the two runs could differ if one of them took the record of another channel.
  for (long c = 0; c < 4; ++c)
    record.insert(record.end(), {0.25f * static_cast<float>(c) - 0.3f, 0.01f + 0.1f * static_cast<float>(c), 0.7f});
  const ElementType suminTypes[] = {ElementType::si8, ElementType::si16, ElementType::si32, ElementType::f16,
                                    ElementType::f32, ElementType::invalid};
  for (ElementType foutType :
       {ElementType::si8, ElementType::si16, ElementType::si32, ElementType::f16, ElementType::f32})
    for (ElementType suminType : suminTypes) {
      const Tensor psum = integers(ElementType::si32, {2, 3, 4}, psumValues);
      std::vector<std::int64_t> suminPatterns = suminValues;
      // Small integers cannot serve as f32 patterns: -127 would become 0xFFFFFF81, a NaN. The
      // number is scaled to a fraction first and the pattern of that is stored.
      if (suminType == ElementType::f32)
        for (std::int64_t &value : suminPatterns)
          value = bitsOf(static_cast<float>(value) * 0.37f);
      // Offsets around 0x3C00, the f16 pattern of 1.0, give finite values from about 0.94 to 1.12;
      // the bare number -127 would be 0xFF81, a NaN.
      if (suminType == ElementType::f16)
        for (std::int64_t &value : suminPatterns)
          value = 0x3C00 + value;
      const Tensor sumin = suminType == ElementType::invalid ? absent() : patterns(suminType, {2, 3, 4}, suminPatterns);
      Tensor plain = patterns(foutType, {2, 3, 4}, std::vector<std::int64_t>(24, 0));
      ASSERT_TRUE(TaeConvFPP(plain, psum, sumin, floatRecords(record), false, false, true).succeeded);
      Tensor traced = patterns(foutType, {2, 3, 4}, std::vector<std::int64_t>(24, 0));
      // The trace is created after the plain call, so that call ran without it. It picks the last
      // element of [2, 3, 4], and the check for lines below proves that something was really
      // logged.
      TraceAt trace({1, 2, 3});
      ASSERT_TRUE(TaeConvFPP(traced, psum, sumin, floatRecords(record), false, false, true).succeeded);
      EXPECT_EQ(patternsOf(traced), patternsOf(plain));
      EXPECT_FALSE(trace.lines().empty());
    }
}

TEST(TaeConvFPP, RefusalsInCheckOrderLeaveFoutUntouched) {
  // A valid set of operands that each case then spoils. Four channels need four records, so the 12
  // ones form a [4, 3] quant info. fout is filled with the pattern 0x55 so that a write before the
  // refusal would be seen.
  struct Operands {
    Tensor fout = patterns(ElementType::f32, {1, 2, 4}, std::vector<std::int64_t>(8, 0x55));
    Tensor psum = si32({1, 2, 4}, {});
    Tensor sumin = absent();
    Tensor quantInfo = floatRecords(std::vector<float>(12, 1.0f));
    bool direct = false;
  };
  struct Case {
    const char *name;
    void (*change)(Operands &);
    const char *message;
  } const cases[] = {
      {"psum type before quantInfo type",
       [](Operands &o) {
         // Two wrong types at once fix the order: the message must name psum, so its type has to
         // be tested before the type of quantInfo.
         o.psum = si8({1, 2, 4}, {});
         o.quantInfo = si64({4, 3}, {});
       },
       "psum must be si32"},
      {"shapes", [](Operands &o) { o.psum = si32({1, 2, 5}, {}); }, "shape of psum and fout must be identical"},
      {"quantInfo type", [](Operands &o) { o.quantInfo = si64({4, 3}, {}); }, "decoded quantInfo must be f32"},
      {"quantInfo rank 1", [](Operands &o) { o.quantInfo = floatRecords({1, 1, 1}, {3}); },
       "quantInfo rank must be either 2 or 3"},
      {"quantInfo rank 4", [](Operands &o) { o.quantInfo = floatRecords(std::vector<float>(12), {1, 1, 4, 3}); },
       "quantInfo rank must be either 2 or 3"},
      {"record width", [](Operands &o) { o.quantInfo = floatRecords(std::vector<float>(16), {4, 4}); },
       "decoded quantInfo axis -1 be 3"},
      {"channels", [](Operands &o) { o.quantInfo = floatRecords(std::vector<float>(15)); },
       "quantInfo axis -2 must be identical to psum axis -1"},
      {"direct psum into f32", [](Operands &o) { o.direct = true; }, "fout must be si32 if DirectPsumEn is true"},
      {"fout type", [](Operands &o) { o.fout = si64({1, 2, 4}, {}); }, "unknown element type: si64"},
      {"sumin type", [](Operands &o) { o.sumin = si64({4}, {}); }, "unknown element type: si64"},
      {"quantInfo pages short of fout axis 0",
       [](Operands &o) {
         // fout and psum grow together, since a difference between their shapes is refused as
         // well. Three slices against two pages then leave the page rule to fail.
         o.fout = patterns(ElementType::f32, {3, 2, 4}, std::vector<std::int64_t>(24, 0));
         o.psum = si32({3, 2, 4}, {});
         o.quantInfo = floatRecords(std::vector<float>(24), {2, 4, 3});
       },
       "quantInfo axis 0 must cover fout axis 0"},
      {"sumin that does not broadcast", [](Operands &o) { o.sumin = si8({3}, {}); },
       "sumin shape must broadcast to fout shape"},
      {"fout rank 1",
       [](Operands &o) {
         o.fout = patterns(ElementType::f32, {4}, std::vector<std::int64_t>(4, 0));
         o.psum = si32({4}, {});
       },
       "fout rank must be at least 2"},
  };
  for (const Case &c : cases) {
    Operands o;
    c.change(o);
    // The copy is taken after the change, because some changes replace fout with another tensor.
    // Operands are built anew for each case, so no change carries over.
    const std::vector<std::int64_t> before = patternsOf(o.fout);
    const LogicalResult result = TaeConvFPP(o.fout, o.psum, o.sumin, o.quantInfo, o.direct, false, false);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(patternsOf(o.fout), before) << c.name;
  }
  Tensor empty = patterns(ElementType::f16, {0, 4}, {});
  // A fout with no elements is accepted; its operands are still well formed, with four records for
  // four channels.
  EXPECT_TRUE(TaeConvFPP(empty, si32({0, 4}, {}), absent(), floatRecords(std::vector<float>(12)), false, false, false)
                  .succeeded);
}

TEST(TaeConvFPP, FoutOverAnInputGetsTheResultOfSeparateBuffers) {
  // The last number matches a distance in bytes into the input: 4 is one si32 psum, 1 is one si8
  // sumin, and 12 is one record of three floats. With fout one psum ahead, a plain forward loop
  // would overwrite psum 1 with result 0 before reading it.
  const FoutOverInput cases[] = {
      {"one psum element ahead", 0, ElementType::si32, 4},
      {"one sumin element ahead", 1, ElementType::si8, 1},
      {"over the first record", 2, ElementType::f32, 0},
      {"over the second record", 2, ElementType::f16, 12},
  };
  expectSeparateBuffersResult(
      &TaeConvFPP,
      [] {
        // Each call of this function builds the inputs anew, in the parameter order psum, sumin,
        // quant info, which the index in the cases counts from 0. The first two results are 10 x
        // 0.5 + 1 + 1 = 7 and -20 x 0.25 - 2 - 4 = -11.
        return std::vector<Tensor>{
            si32({1, 2, 4}, {10, -20, 300, -7, 41, 52, -63, 74}), si8({1, 2, 4}, {1, -2, 3, 4, 5, 6, 7, -8}),
            floatRecords({1.0f, 0.5f, 1.0f, -2.0f, 0.25f, 2.0f, 3.5f, 1.5f, -1.0f, 0.0f, 2.0f, 0.5f})};
      },
      {1, 2, 4}, cases, false, false, false);
}

} // namespace fpp_post_process_cases
