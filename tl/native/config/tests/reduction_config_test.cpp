// Output descriptors of the reduction, normalisation and linear configs,
// their messages, and the absent operands they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxtl/native/reduction_config.h"

#include "common/tests/descriptor.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using Shape = std::vector<long>;

// One row of a table run by expectCases. The message decides which half of the row counts: when it
// is empty the config must succeed and give expected and type, otherwise it must refuse with that
// text and the other two are not looked at.
struct Case {
  const char *what;
  // Binds the operands and attributes of one call, leaving the output as the sole argument, so
  // that configs of different signatures share one table.
  std::function<LogicalResult(Tensor &)> config;
  // Extents after success. A dynamic extent is written as a negative number and is expected back
  // unchanged, as {2, -5} is from the max over no axes. Refusal rows put {} here as a filler.
  Shape expected;
  ElementType type;
  // Compared whole, not as a substring, so the prefix some configs put before the kernel's words,
  // such as "ReduceSum config error: ", is part of what a row pins down.
  std::string message;
  // Element type the output carries into the call. The default asks for nothing and lets the
  // config choose; a real type is a request that the config may keep, replace or refuse. It stands
  // last so that rows without a request can leave it out.
  ElementType preset = ET::invalid;
};

// Runs each row on a new output, so no row sees what an earlier one wrote. The checks are EXPECT
// rather than ASSERT: a failing row is reported under its what and the rest of the table still
// runs.
void expectCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    Tensor fout;
    // Stale contents on purpose. No row expects six axes, so a success that forgets to set the
    // rank shows up in the shape comparison, and a refusal that has already written the rank shows
    // up as a changed 6.
    fout.rank = 6;
    fout.shape[0] = 99;
    // Has to be set before the call, because the config reads the output's type as a request: a
    // sum of f32 into f16 stays f16, while an arg max into f32 comes out as si64.
    fout.type = c.preset;
    const LogicalResult result = c.config(fout);
    if (!c.message.empty()) {
      EXPECT_FALSE(result.succeeded) << c.what;
      EXPECT_EQ(result.message, c.message) << c.what;
      // A refusal must come before the output is sized. The rank stands for that here; the extents
      // and the type are not compared on this path.
      EXPECT_EQ(fout.rank, 6) << c.what;
      // The remaining checks would compare against the fillers of a refusal row.
      continue;
    }
    // Streams the config's own message, so an unexpected refusal tells its reason in the test log.
    EXPECT_TRUE(result.succeeded) << c.what << ": " << result.message;
    // Vector equality covers the rank as well as the extents, so a leftover axis fails even when
    // the leading extents agree.
    EXPECT_EQ(fout.getShape().vec(), c.expected) << c.what;
    EXPECT_EQ(fout.type, c.type) << c.what;
  }
}

// Three different extents, so the result shape tells which axes went: reducing {-1, 0} leaves {3},
// and a wrongly resolved axis would leave a 2 or a 4.
const Tensor f32x234 = descriptor({2, 3, 4}, ET::f32);
// A default-built descriptor stands for an operand that is not given. Batch norm takes weight and
// bias absent together but not singly, and matmul refuses an absent operand on either side.
const Tensor none;

// Negative axes count from the end, so for rank 3 the valid range is -3 to 2: -1 is axis 2, while
// 3 and -4 are refused, and rank 0 has no valid axis at all. A kept dimension becomes 1, giving
// {1, 3, 1} where dropping gives {3}. An empty axis list differs by config: max returns the input
// shape, mean refuses, and the arg reductions demand exactly one axis.
TEST(ReductionConfigs, AxesKeepDimAndArgTypes) {
  // With no preset, sum and max take the input's type, arg reductions give si64, and any and all
  // give bool8. Presets are treated per config: arg max keeps si32 but replaces f32, all keeps
  // si8, any replaces f32, and prod refuses an f16 output for f32 input instead of replacing it.
  expectCases({
      {"sum", [](Tensor &o) { return ReduceSumConfig(o, f32x234, {-1, 0}, false); }, {3}, ET::f32, ""},
      {"sum keep", [](Tensor &o) { return ReduceSumConfig(o, f32x234, {-1, 0}, true); }, {1, 3, 1}, ET::f32, ""},
      // Each axis at most once, as the kernel takes them.
      {"duplicates", [](Tensor &o) { return ReduceMeanConfig(o, f32x234, {1, 1}, false); }, {}, ET::f32,
       "ReduceMean config error: repeated reduce axis 1"},
      {"none", [](Tensor &o) { return ReduceMaxConfig(o, descriptor({2, -5}, ET::si8), {}, false); }, {2, -5}, ET::si8, ""},
      {"preset", [](Tensor &o) { return ReduceSumConfig(o, f32x234, {2}, false); }, {2, 3}, ET::f16, "", ET::f16},
      // The kernels' element-type rules, made on the output sized.
      {"preset the kernel does not write", [](Tensor &o) { return ReduceProdConfig(o, f32x234, {2}, false); }, {}, ET::f16,
       "ReduceProd config error: reduce prod fin and fout must have the same type", ET::f16},
      {"sum cf8", [](Tensor &o) { return ReduceSumConfig(o, descriptor({2, 3}, ET::cf8), {1}, false); }, {}, ET::f32,
       "ReduceSum config error: float reduce sum fin should be in [f16, f32]"},
      {"sum ui8", [](Tensor &o) { return ReduceSumConfig(o, descriptor({2, 3}, ET::ui8), {1}, false); }, {}, ET::f32,
       "ReduceSum config error: quant reduce sum fin should be in [si8, si16, s32, s64]"},
      {"mean si8", [](Tensor &o) { return ReduceMeanConfig(o, descriptor({2, 3}, ET::si8), {1}, false); }, {}, ET::f32,
       "ReduceMean config error: fin must be f32 or f16"},
      {"max f64", [](Tensor &o) { return ReduceMaxConfig(o, descriptor({2, 3}, ET::f64), {1}, false); }, {}, ET::f32,
       "ReduceMax config error: unknown element type: f64"},
      {"arg min of no type", [](Tensor &o) { return ReduceArgMinConfig(o, descriptor({2, 3}, ET::invalid), {1}, false); }, {}, ET::f32,
       "ReduceArgMin config error: unknown element type: invalid"},
      {"log sum si32", [](Tensor &o) { return ReduceLogSumConfig(o, descriptor({2, 3}, ET::si32), {1}, false); }, {}, ET::f32,
       "ReduceLogSum config error: fin should be float32 or float16"},
      {"sum square ui16", [](Tensor &o) { return ReduceSumSquareConfig(o, descriptor({2, 3}, ET::ui16), {1}, false); }, {}, ET::f32,
       "ReduceSumSquare config error: reduce sumsquare fin and fout must be high-precision numeric tensors (i.e. float, half, int32 and int64)"},
      {"any opaque8", [](Tensor &o) { return ReduceAnyConfig(o, descriptor({2, 3}, ET::opaque8), {1}, false); }, {}, ET::f32,
       "ReduceAny config error: tensor.all fin should be in [si8, si16, s32, s64, float32, float16, bool]"},
      {"axis", [](Tensor &o) { return ReduceSumConfig(o, f32x234, {3}, false); }, {}, ET::f32,
       "ReduceSum config error: invalid reduce axis 3, finRank 3"},
      {"negative axis", [](Tensor &o) { return ReduceSumSquareConfig(o, f32x234, {-4}, false); }, {}, ET::f32,
       "ReduceSumSquare config error: invalid reduce axis -4, finRank 3"},
      {"rank 0", [](Tensor &o) { return ReduceAllConfig(o, descriptor({}, ET::bool8), {0}, false); }, {}, ET::f32,
       "ReduceAll config error: invalid reduce axis 0, finRank 0"},
      {"arg two axes", [](Tensor &o) { return ReduceArgMaxConfig(o, f32x234, {0, 1}, false); }, {}, ET::f32,
       "ReduceArgMax config error: ReduceArg op can have only one reduced axis"},
      {"arg none", [](Tensor &o) { return ReduceArgMinConfig(o, f32x234, {}, false); }, {}, ET::f32,
       "ReduceArgMin config error: ReduceArg op can have only one reduced axis"},
      {"arg si64", [](Tensor &o) { return ReduceArgMinConfig(o, f32x234, {1}, true); }, {2, 1, 4}, ET::si64, ""},
      {"arg keeps si32", [](Tensor &o) { return ReduceArgMaxConfig(o, f32x234, {1}, false); }, {2, 4}, ET::si32, "",
       ET::si32},
      {"arg replaces f32", [](Tensor &o) { return ReduceArgMaxConfig(o, f32x234, {1}, false); }, {2, 4}, ET::si64, "",
       ET::f32},
      {"mean of no axes", [](Tensor &o) { return ReduceMeanConfig(o, f32x234, {}, false); }, {}, ET::f32,
       "ReduceMean config error: axes must not be empty"},
      {"all gives bool8", [](Tensor &o) { return ReduceAllConfig(o, f32x234, {1}, false); }, {2, 4}, ET::bool8, ""},
      {"any gives bool8", [](Tensor &o) { return ReduceAnyConfig(o, descriptor({3}, ET::si32), {0}, true); }, {1},
       ET::bool8, ""},
      {"all keeps si8", [](Tensor &o) { return ReduceAllConfig(o, f32x234, {0}, false); }, {3, 4}, ET::si8, "",
       ET::si8},
      {"any replaces f32", [](Tensor &o) { return ReduceAnyConfig(o, f32x234, {0}, false); }, {3, 4}, ET::bool8, "",
       ET::f32},
      {"softmax tail", [](Tensor &o) { return SoftmaxTailConfig(o, f32x234, -3); }, {2, 3, 4}, ET::f32, ""},
      {"softmax tail axis", [](Tensor &o) { return SoftmaxTailConfig(o, f32x234, 3); }, {}, ET::f32,
       "invalid reduce axis"},
  });
}

// A normalisation keeps fin's shape and type. Layer and RMS norm parameters have fin's rank, with
// fin's extent on the reduce axes and 1 on the others: for {2, 5, 8} over axis -1 the weight is
// {1, 1, 8}, so {1, 5, 8} is refused at axis 1 and {1, 1, 7} at axis 2. Batch norm instead takes
// flat vectors and is checked apart, after the table.
TEST(ReductionConfigs, Normalisations) {
  const Tensor fin = descriptor({2, 5, 8}, ET::f16);
  // Fits fin when the last axis alone is normalised; the rows use it as weight and as bias.
  const Tensor affine = descriptor({1, 1, 8}, ET::f16);
  // The lambdas capture fin and affine by reference, which holds because expectCases calls them
  // before this statement ends. Where a row breaks two rules, the message fixes which check
  // answers: lp on a rank 2 si8 input is answered about its rank, not its type. An lp preset of
  // si8 is replaced by fin's f16.
  expectCases({
      {"layer norm", [&](Tensor &o) { return LayerNormConfig(o, fin, affine, affine, {-1}, 1e-5f); }, {2, 5, 8}, ET::f16, ""},
      {"layer norm no affine", [&](Tensor &o) { return LayerNormNoAffineConfig(o, fin, {0, 2}, 0); }, {2, 5, 8}, ET::f16, ""},
      {"layer norm rank", [&](Tensor &o) { return LayerNormConfig(o, fin, descriptor({8}, ET::f16), none, {-1}, 0); },
       {}, ET::f16, "parameters rank miss"},
      {"layer norm off axis", [&](Tensor &o) { return LayerNormConfig(o, fin, descriptor({1, 5, 8}, ET::f16), none, {-1}, 0); },
       {}, ET::f16, "axis 1: not on reduce dims, weight and bias axis size must be 1"},
      {"layer norm on axis", [&](Tensor &o) { return LayerNormConfig(o, fin, affine, descriptor({1, 1, 4}, ET::f16), {2}, 0); },
       {}, ET::f16, "axis 2: on reduce dims, weight and bias axis size is same as input"},
      {"layer norm dims", [&](Tensor &o) { return LayerNormNoAffineConfig(o, fin, {3}, 0); }, {}, ET::f16,
       "invalid reduce axis"},
      {"layer norm dynamic", [&](Tensor &o) { return LayerNormConfig(o, fin, descriptor({1, 1, -8}, ET::f16), none, {2}, 0); },
       {}, ET::f16, "LayerNorm inputs mean and var should not have dynamic shape"},
      {"rms norm", [&](Tensor &o) { return RmsNormConfig(o, fin, affine, {2}, 0); }, {2, 5, 8}, ET::f16, ""},
      {"rms norm type", [&](Tensor &o) { return RmsNormConfig(o, fin, descriptor({1, 1, 8}, ET::f32), {2}, 0); }, {},
       ET::f16, "fin and weight dtype must be the same"},
      {"rms norm off axis", [&](Tensor &o) { return RmsNormConfig(o, fin, descriptor({2, 1, 8}, ET::f16), {2}, 0); },
       {}, ET::f16, "axis 0: not on reduce dims, weight axis size must be 1"},
      {"rms norm on axis", [&](Tensor &o) { return RmsNormConfig(o, fin, descriptor({1, 1, 7}, ET::f16), {2}, 0); },
       {}, ET::f16, "axis 2: on reduce dims, weight axis size is same as input"},
      {"rms no affine", [&](Tensor &o) { return RmsNormNoAffineConfig(o, fin, {-1}, 0); }, {2, 5, 8}, ET::f16, ""},
      // Over extents not known yet, every check but of their values.
      {"layer norm dynamic fin", [&](Tensor &o) {
         // The unknown extent lies on axis 0, outside the reduce axes, where the parameters must
         // be 1 anyway, so they can still be checked and -2 passes through to the output.
         return LayerNormConfig(o, descriptor({-2, 5, 8}, ET::f16), affine, affine, {-1}, 0); }, {-2, 5, 8}, ET::f16, ""},
      {"layer norm dynamic fin, weight type", [&](Tensor &o) {
         // The weight's extents fit and its type alone is wrong. The count in the message comes
         // from axis 2, which is known, so the unknown axis 0 does not put the check off.
         return LayerNormConfig(o, descriptor({-2, 5, 8}, ET::f16), descriptor({1, 1, 8}, ET::f32), none, {-1}, 0); },
       {}, ET::f16, "weight must hold 8 elements of type f16"},
      {"layer norm dynamic f64", [](Tensor &o) { return LayerNormNoAffineConfig(o, descriptor({-2, 8}, ET::f64), {-1}, 0); },
       {}, ET::f16, "fin should be float32 or float16"},
      {"rms norm dynamic normalised axis", [&](Tensor &o) {
         // Here the normalised axis itself is unknown. Without a weight there is no extent to hold
         // against it, so the config succeeds and returns -8 in place.
         return RmsNormNoAffineConfig(o, descriptor({2, 5, -8}, ET::f32), {-1}, 0); }, {2, 5, -8}, ET::f32, ""},
      {"rms norm dynamic no axis", [&](Tensor &o) { return RmsNormNoAffineConfig(o, descriptor({2, -8}, ET::f32), {}, 0); },
       {}, ET::f16, "axes must not be empty"},
      // An axis named twice is that axis once, for the config and the kernel.
      {"layer norm axis twice", [&](Tensor &o) { return LayerNormConfig(o, fin, affine, affine, {2, -1}, 0); }, {2, 5, 8},
       ET::f16, ""},
      {"rms norm axis twice", [&](Tensor &o) { return RmsNormNoAffineConfig(o, fin, {0, 0, 2}, 0); }, {2, 5, 8}, ET::f16, ""},
      // The kernels' own refusals: no axis, a type they do not normalise,
      // parameters of another type than fin's.
      {"layer norm no axis", [&](Tensor &o) { return LayerNormNoAffineConfig(o, fin, {}, 0); }, {}, ET::f16,
       "axes must not be empty"},
      {"layer norm f64", [](Tensor &o) { return LayerNormNoAffineConfig(o, descriptor({2, 8}, ET::f64), {-1}, 0); }, {},
       ET::f16, "fin should be float32 or float16"},
      {"layer norm weight type", [&](Tensor &o) { return LayerNormConfig(o, fin, descriptor({1, 1, 8}, ET::f32), none, {-1}, 0); },
       {}, ET::f16, "weight must hold 8 elements of type f16"},
      {"rms norm si8", [](Tensor &o) { return RmsNormNoAffineConfig(o, descriptor({2, 8}, ET::si8), {-1}, 0); }, {},
       ET::f16, "fin should be float32 or float16"},
      {"lp", [&](Tensor &o) { return LpNormalizeConfig(o, fin, 2, -3, 0); }, {2, 5, 8}, ET::f16, "", ET::si8},
      {"lp rank first", [](Tensor &o) { return LpNormalizeConfig(o, descriptor({2, 2}, ET::si8), 2, 0, 0); }, {}, ET::f16,
       "rank must be 3 or 4"},
      {"lp type", [](Tensor &o) { return LpNormalizeConfig(o, descriptor({2, 2, 2}, ET::f64), 2, 0, 0); }, {}, ET::f16,
       "fin should be float32 or float16"},
      {"lp dim", [&](Tensor &o) { return LpNormalizeConfig(o, fin, 2, 3, 0); }, {}, ET::f16, "dim 3 is out of range"},
  });
  // One value per channel; the same descriptor serves as mean, var, weight and bias.
  const Tensor vector8 = descriptor({8}, ET::f32);
  Tensor fout;
  // ASSERT, since the shape read next means nothing if the config refused. The 8 channels sit on
  // the last axis, as the channel-last layout needs.
  ASSERT_TRUE(BatchNormChannelLastConfig(fout, descriptor({2, 5, 8}, ET::f32), vector8, vector8, vector8, vector8, 0)
                  .succeeded);
  EXPECT_EQ(fout.getShape().vec(), (Shape{2, 5, 8}));
  // A row for refusals alone, so it needs no shape, type or preset. These start from a default
  // Tensor instead of the stale one in expectCases.
  struct Failure {
    std::function<LogicalResult(Tensor &)> config;
    std::string message;
  };
  // Has 8 on axis 1 and 5 on the last axis, so vector8 matches an axis of fin but not the one the
  // channels are read from. That tells the config's loose size check from the kernel's strict one.
  const Tensor fin85 = descriptor({2, 8, 5}, ET::f32);
  // The vectors are first held against each other, then against fin: mean 8 with var 4 is answered
  // about the two sizes, although 8 is not fin's last extent either. The lambdas refer to locals
  // of this test, which outlive the loop that calls them.
  const std::vector<Failure> failures = {
      {[&](Tensor &o) { return BatchNormChannelLastNoAffineConfig(o, descriptor({8}, ET::f32), vector8, vector8, 0); },
       "input must have rank equal to or larger than 2, got 1"},
      {[&](Tensor &o) { return BatchNormChannelLastNoAffineConfig(o, fin85, vector8, descriptor({4}, ET::f32), 0); },
       "mean size must equal to var size, mean got 8, var got 4"},
      {[&](Tensor &o) {
         // 3 is no extent of {2, 8, 5}, so this stops at the channel check, where a vector of 8
         // gets past it and meets the element count check instead.
         const Tensor v = descriptor({3}, ET::f32);
         return BatchNormChannelLastNoAffineConfig(o, fin85, v, v, 0);
       },
       "fin.c must equal to mean and var"},
      {[&](Tensor &o) { return BatchNormChannelLastConfig(o, fin85, vector8, vector8, descriptor({4}, ET::f32), vector8, 0); },
       "mean size must equal to weight size, mean got 8, weight got 4"},
      {[&](Tensor &o) { return BatchNormChannelLastConfig(o, fin85, vector8, vector8, vector8, none, 0); },
       "weight and bias must both be given or both be absent"},
      {[&](Tensor &o) { return BatchNormChannelLastConfig(o, fin85, descriptor({-8}, ET::f32), vector8, none, none, 0); },
       "BatchNorm inputs mean and var should not have dynamic shape"},
      // The kernel reads the channels on fin's last axis: one found on
      // another axis is refused in its words.
      {[&](Tensor &o) { return BatchNormChannelLastConfig(o, fin85, vector8, vector8, vector8, vector8, 0); },
       "mean must hold 5 elements of type f32"},
      {[&](Tensor &o) { return BatchNormChannelLastNoAffineConfig(o, fin85, vector8, vector8, 0); },
       "mean must hold 5 elements of type f32"},
      {[&](Tensor &o) {
         // The count of 5 is right and the type is not; the text is the same as for a wrong count
         // because it names both.
         const Tensor v = descriptor({5}, ET::f16);
         return BatchNormChannelLastNoAffineConfig(o, fin85, v, v, 0);
       },
       "mean must hold 5 elements of type f32"},
  };
  for (const Failure &f : failures) {
    Tensor out;
    // The message alone is compared: each one listed is non-empty, and the text shows which check
    // refused.
    EXPECT_EQ(f.config(out).message, f.message);
    // A refused config leaves the rank at the 0 of a new Tensor.
    EXPECT_EQ(out.rank, 0);
  }
}

// Linear matches the last axis of the weight with the last axis of the input and puts the weight's
// first extent in its place: {4, 16} with {32, 16} gives {4, 32}, and the bias must then hold 32.
// Unlike the normalisations, it refuses a dynamic input outright.
TEST(ReductionConfigs, LinearAndMatMul) {
  // Matmul pairs lhs axis -1 with rhs axis -2 and broadcasts the axes before them: batches {2, 1}
  // and {5} give {2, 5}, so the result is {2, 5, 3, 6}, while batches 2 and 3 are refused since
  // neither is 1. A vector operand adds no axis to the result: {3, 4} by {4} gives {3}, and {4} by
  // {2, 4, 6} gives {2, 6}. Two vectors give {1}, not rank 0.
  expectCases({
      {"linear", [](Tensor &o) { return LinearConfig(o, descriptor({4, 16}, ET::f32), descriptor({32, 16}, ET::f32), descriptor({32}, ET::f32)); },
       {4, 32}, ET::f32, ""},
      {"linear bias", [](Tensor &o) { return LinearConfig(o, descriptor({4, 16}, ET::f32), descriptor({32, 16}, ET::f32), descriptor({31}, ET::f32)); },
       {}, ET::f32, "weight.n:[32] must be equal to bias:[31]"},
      {"linear channels", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({4, 16}, ET::f32), descriptor({32, 15}, ET::f32)); },
       {}, ET::f32, "input.c:[16] must be equal to weight.c:[15]"},
      {"linear rank", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({16}, ET::f32), descriptor({32, 16}, ET::f32)); },
       {}, ET::f32, "operands must be at least 2d, but rank 1"},
      {"linear rank-0 weight", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({4, 16}, ET::f32), descriptor({}, ET::f32)); },
       {}, ET::f32, "Linear weight must have at least one axis"},
      {"linear dynamic", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({-4, 16}, ET::f32), descriptor({32, 16}, ET::f32)); },
       {}, ET::f32, "Linear inputs should not have dynamic shape"},
      {"matmul batch", [](Tensor &o) { return MatMulConfig(o, descriptor({2, 1, 3, 4}, ET::f32), descriptor({5, 4, 6}, ET::f32)); },
       {2, 5, 3, 6}, ET::f32, ""},
      {"matmul batch mismatch", [](Tensor &o) { return MatMulConfig(o, descriptor({2, 3, 4}, ET::f32), descriptor({3, 4, 6}, ET::f32)); },
       {}, ET::f32, "lhs[0]:2 is not equal to rhs[0]:3"},
      {"matmul vectors", [](Tensor &o) { return MatMulConfig(o, descriptor({4}, ET::si8), descriptor({4}, ET::si8)); },
       {1}, ET::si8, ""},
      {"matmul vector rhs", [](Tensor &o) { return MatMulConfig(o, descriptor({3, 4}, ET::f16), descriptor({4}, ET::f16)); },
       {3}, ET::f16, ""},
      // The kernel's checks on the output sized: operands of one type it
      // has loops for.
      {"matmul of two types", [](Tensor &o) { return MatMulConfig(o, descriptor({3, 4}, ET::f16), descriptor({4}, ET::f32)); },
       {}, ET::f32, "operands tensor element type miss"},
      {"matmul bool8", [](Tensor &o) { return MatMulConfig(o, descriptor({3, 4}, ET::bool8), descriptor({4, 2}, ET::bool8)); },
       {}, ET::f32, "unknown element type: bool8"},
      {"linear f64", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({4, 16}, ET::f64), descriptor({32, 16}, ET::f64)); },
       {}, ET::f32, "fin and weight can be f32, f16"},
      {"linear of two types", [](Tensor &o) { return LinearNoBiasConfig(o, descriptor({4, 16}, ET::f16), descriptor({32, 16}, ET::f32)); },
       {}, ET::f32, "fin and weight type must be same"},
      {"linear f16 bias", [](Tensor &o) { return LinearConfig(o, descriptor({4, 16}, ET::f32), descriptor({32, 16}, ET::f32), descriptor({32}, ET::f16)); },
       {}, ET::f32, "bias must be same with fin"},
      {"matmul vector lhs", [](Tensor &o) { return MatMulConfig(o, descriptor({4}, ET::f16), descriptor({2, 4, 6}, ET::f16)); },
       {2, 6}, ET::f16, ""},
      {"matmul inner", [](Tensor &o) { return MatMulConfig(o, descriptor({3, 4}, ET::f32), descriptor({5, 6}, ET::f32)); },
       {}, ET::f32, "lhs[-1]:4 is not equal to rhs[-2]:5"},
      {"matmul absent", [](Tensor &o) { return MatMulConfig(o, descriptor({3, 4}, ET::f32), none); }, {}, ET::f32,
       "Matmul operands must both have a valid element type and at least one axis"},
      {"matmul both absent", [](Tensor &o) { return MatMulConfig(o, none, none); }, {}, ET::f32,
       "Matmul operands must both have a valid element type and at least one axis"},
  });
}

} // namespace
} // namespace kxtl::native
