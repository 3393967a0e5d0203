// The Configs of the unit's reductions refuse what their kernels refuse on
// the outputs they size: element types, psum's type and
// shape, lane layouts that leave lanes out of the row, thread rows that are
// no power of two; and they size what the kernels then compute.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using native::test::descriptor;

// One call of a Config and what it must give: a refusal with the exact message, or a shape.
struct Case {
  const char *label;
  // Binds all arguments except the output, so Configs with different parameter lists fit one
  // table.
  std::function<LogicalResult(Tensor &)> config;
  // The refusal, or empty where the config sizes expected.
  std::string message;
  // An empty list is also a real result, the rank-0 shape of a sum that drops each axis. The test
  // therefore decides by message, not by this field, whether a refusal is due.
  std::vector<long> expected = {};
};

TEST(ReductionConfigs, RefuseWhatTheirKernelsRefuse) {
  // Descriptors carry a shape and a type but no data, which is enough here because a Config only
  // sizes its output.
  const Tensor f32x23 = descriptor({2, 3}, ET::f32);
  const Tensor f16x23 = descriptor({2, 3}, ET::f16);
  const Tensor psum = descriptor({2, 1}, ET::f32);
  const std::vector<long> none;
  // The lambdas capture by reference, so the tensors and none above must outlive this table. The
  // sums want psum in f32 and in exactly fout's shape, while max and min let it broadcast: [1]
  // fits [2,1], [3,1] does not. An f16 lane takes two elements, so two lanes need 4 and exceed a
  // row of 3, where two f32 lanes need only 2. A negative extent stands for one not known yet and
  // passes through, [-4,3] giving [-4,1].
  const std::vector<Case> cases = {
      {"sum", [&](Tensor &o) { return ReduceSumConfig(o, f32x23, {1}, true, 3); }, "", {2, 1}},
      {"sum of si8", [&](Tensor &o) { return ReduceSumConfig(o, descriptor({2, 3}, ET::si8), {1}, true, 3); },
       "ReduceSum config error: unknown element type: si8"},
      // numpy's shape without the reduce axes, which the kernel fills too.
      {"mean dropping its axis", [&](Tensor &o) { return ReduceMeanConfig(o, f32x23, {1}, false, 3); }, "", {2}},
      {"sum dropping every axis", [&](Tensor &o) { return ReduceSumConfig(o, f32x23, {-1, 0}, false, 3); }, "", {}},
      {"partial sum dropping its axis, psum as fout",
       [&](Tensor &o) { return ReduceSumWithPartialSumConfig(o, f32x23, descriptor({2}, ET::f32), {1}, false, 3); }, "",
       {2}},
      {"lanes dropping their axis", [&](Tensor &o) { return ReduceSumParallelCConfig(o, f32x23, {1}, false, 1, 2, 1); },
       "", {2}},
      {"mean of a row not known yet", [&](Tensor &o) { return ReduceMeanConfig(o, descriptor({-4, 3}, ET::f16), {1}, true, 3); },
       "", {-4, 1}},
      {"partial sum", [&](Tensor &o) { return ReduceSumWithPartialSumConfig(o, f16x23, psum, {1}, true, 3); }, "", {2, 1}},
      {"partial sum of f16", [&](Tensor &o) { return ReduceSumWithPartialSumConfig(o, f32x23, descriptor({2, 1}, ET::f16), {1}, true, 3); },
       "ReduceSumWithPartialSum config error: psum should be f32, not f16"},
      {"partial sum of another shape", [&](Tensor &o) { return ReduceMeanWithPartialSumConfig(o, f32x23, descriptor({1, 1}, ET::f32), {1}, true, 3); },
       "ReduceMeanWithPartialSum config error: psum shape [1,1] should be the shape of fout [2,1]"},
      {"partial max", [&](Tensor &o) { return ReduceMaxWithPartialSumConfig(o, f32x23, descriptor({1}, ET::f32), {1}, true, 3); },
       "", {2, 1}},
      {"partial max past fout", [&](Tensor &o) { return ReduceMaxWithPartialSumConfig(o, f32x23, descriptor({3, 1}, ET::f32), {1}, true, 3); },
       "ReduceMaxWithPartialSum config error: rhs shape does not broadcast to fout"},
      {"partial min of f16 psum", [&](Tensor &o) { return ReduceMinWithPartialSumConfig(o, f32x23, descriptor({2, 1}, ET::f16), {1}, true, 3); },
       "ReduceMinWithPartialSum config error: type mismatch"},
      {"partial min of an untyped psum", [&](Tensor &o) { return ReduceMinWithPartialSumConfig(o, f32x23, descriptor({2, 1}, ET::invalid), {1}, true, 3); },
       "ReduceMinWithPartialSum config error: lhs and rhs must both valid"},
      {"lanes", [&](Tensor &o) { return ReduceSumParallelCConfig(o, f32x23, {1}, true, 1, 2, 1); }, "", {2, 1}},
      // One lane row of two elements does not fit an empty row.
      {"lanes over an empty row", [&](Tensor &o) { return ReduceSumParallelCConfig(o, descriptor({2, 0}, ET::f32), {1}, true, 1, 2, 1); },
       "ReduceSumParallelC config error: normalSplit 1 lane rows exceed the row of 0"},
      {"f16 lanes count pairs", [&](Tensor &o) { return ReduceMeanParallelCConfig(o, f16x23, {1}, true, 1, 2, 1); },
       "ReduceMeanParallelC config error: normalSplit 1 lane rows exceed the row of 3"},
      {"no lanes", [&](Tensor &o) { return ReduceMeanParallelCConfig(o, f32x23, {1}, true, 1, 0, 0); },
       "ReduceMeanParallelC config error: parallelSize 0 should be at least 1"},
      {"thread rows", [&](Tensor &o) { return ReduceSumOrMeanParallelReductionConfig(o, descriptor({2, 4}, ET::f32), {1}, {-1}, {4}, none, none, false, 4); },
       "", {2, 1}},
      {"three threads", [&](Tensor &o) { return ReduceSumOrMeanParallelReductionConfig(o, descriptor({2, 3}, ET::f32), {1}, {-1}, {3}, none, none, false, 3); },
       "thread count 3 is not a power of two"},
      {"thread rows of another type", [&](Tensor &o) {
         // Presets a type before the call. The other cases hand over a default Tensor for the
         // Config to fill in; an output that already says f16 has to agree with the f32 input, and
         // is refused rather than retyped.
         o.type = ET::f16;
         return ReduceSumOrMeanParallelReductionConfig(o, descriptor({2, 4}, ET::f32), {1}, {-1}, {4}, none, none, false, 4);
       },
       "fin and fout shall have the same element type"},
  };
  for (const Case &c : cases) {
    // A new Tensor for each case, so no shape or type left by an earlier Config can influence the
    // next one.
    Tensor fout;
    const LogicalResult result = c.config(fout);
    if (!c.message.empty()) {
      // The whole text is compared, including the kernel's name and the numbers in it, so
      // rewording a message means changing the table too.
      EXPECT_EQ(result.message, c.message) << c.label;
      // After a refusal the shape of fout says nothing, so the checks below are skipped.
      continue;
    }
    EXPECT_TRUE(result.succeeded) << c.label << ": " << result.message;
    EXPECT_EQ(fout.getShape().vec(), c.expected) << c.label;
  }
}

// The outputs sized are those the kernels take.
TEST(ReductionConfigs, SizeWhatTheKernelsCompute) {
  // Unlike the descriptors of the test above, these tensors hold data, because the kernels really
  // run on them.
  const Tensor fin = fromValues(ET::f32, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  const Tensor psum = fromValues(ET::f32, {2, 1}, {10, 20});
  const std::vector<long> none;
  // A Config and its kernel, to be called with the same arguments.
  struct Run {
    const char *label;
    std::function<LogicalResult(Tensor &)> config;
    std::function<LogicalResult(Tensor &)> kernel;
  };
  // Each pair must keep its arguments in step, or the kernel is tried on an output sized for
  // another call. The partial max kernel takes no element count, though its Config does. For the
  // lanes, two lane rows of two f32 lanes fill the row of 4 exactly, and the thread count 4 is a
  // power of two.
  const std::vector<Run> runs = {
      {"partial sum", [&](Tensor &o) { return ReduceSumWithPartialSumConfig(o, fin, psum, {1}, true, 4); },
       [&](Tensor &o) { return ReduceSumWithPartialSum(o, fin, psum, {1}, true, 4); }},
      {"partial max", [&](Tensor &o) { return ReduceMaxWithPartialSumConfig(o, fin, psum, {1}, true, 4); },
       [&](Tensor &o) { return ReduceMaxWithPartialSum(o, fin, psum, {1}, true); }},
      {"lanes", [&](Tensor &o) { return ReduceMeanParallelCConfig(o, fin, {1}, true, 4, 2, 2); },
       [&](Tensor &o) { return ReduceMeanParallelC(o, fin, {1}, true, 4, 2, 2); }},
      {"thread rows", [&](Tensor &o) { return ReduceSumOrMeanParallelReductionConfig(o, fin, {1}, {-1}, {4}, none, none, false, 4); },
       [&](Tensor &o) { return ReduceSumOrMeanParallelReduction(o, fin, {1}, {-1}, {4}, none, none, false, 4); }},
  };
  for (const Run &run : runs) {
    Tensor described;
    // Stops the test on a refusal, since the allocation below relies on the shape and type the
    // Config has filled in.
    ASSERT_TRUE(run.config(described).succeeded) << run.label;
    // Shape and type come from the Config alone, so a wrong size or type shows up as a refusal by
    // the kernel.
    Tensor fout = allocateContiguousTensor(described.getShape(), described.type);
    const LogicalResult computed = run.kernel(fout);
    // Only acceptance is tested here, not the computed values. A failure is recorded and the
    // remaining kernels still run.
    EXPECT_TRUE(computed.succeeded) << run.label << ": " << computed.message;
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
