// The Configs of the frame's reductions: the checked axes give fout's shape,
// and fin's type when fout has none; the frame's checks follow on it.
#include <fmt/format.h>

#include "kxtl/m30vpu/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/rank_check.h"
#include "reduce_config.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace {

using detail::configureReduction;

// The frame's checks, psum's among them when there is one.
LogicalResult configureFrame(const char *kernel, Tensor &fout, const Tensor &fin, const Tensor *psum,
                             const std::vector<long> &axes, bool keepDim) {
  // The lambda runs only once the axes have been verified and fout has been sized, and any reason
  // it returns gains the "<kernel> config error: " prefix.
  return configureReduction(kernel, fout, fin, axes, keepDim, [&](const Tensor &sized, const Tensor &in) {
    // sized and in arrive with unknown extents already at their bounds. psum does not pass through
    // configureReduction, so it gets the same view here; otherwise its shape could not match
    // fout's.
    const Tensor partial = psum != nullptr ? roomView(*psum) : Tensor();
    // With unchecked the frame stops before it looks for storage, so tensors that have only a type
    // and shape can pass.
    return detail::checkReduceFrame(sized, in, psum != nullptr ? &partial : nullptr, axes,
                                    native::OperandData::unchecked);
  });
}

} // namespace

// The unnamed last argument is the kernel's reduceNum; it affects values only, so neither the
// shape nor the checks use it.
LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                              std::int64_t) {
  // Ranks are refused before configureFrame, whose helpers read the shape by rank.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureFrame("ReduceSum", fout, fin, nullptr, axes, keepDim);
}

LogicalResult ReduceMeanConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                               std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureFrame("ReduceMean", fout, fin, nullptr, axes, keepDim);
}

LogicalResult ReduceSumWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  // psum is an input too, so its rank is vetted alongside fin's before roomView reads it.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  // Passing &psum turns on the f32 and shape checks. A psum without the reduced axes is accepted
  // too.
  return configureFrame("ReduceSumWithPartialSum", fout, fin, &psum, axes, keepDim);
}

LogicalResult ReduceMeanWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                             const std::vector<long> &axes, bool keepDim, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return configureFrame("ReduceMeanWithPartialSum", fout, fin, &psum, axes, keepDim);
}

} // namespace kxtl::m30vpu
