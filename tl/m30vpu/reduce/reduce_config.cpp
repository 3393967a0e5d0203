// The Configs of the frame's reductions and of the partial-sum extremes:
// the checked axes give fout's shape, and fin's type when fout has none.
#include <fmt/format.h>

#include "kxtl/m30vpu/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30vpu {

namespace {

LogicalResult configure(const char *kernel, Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                        bool keepDim) {
  LogicalResult result = native::verifyReduceAxes(fout, fin, axes, keepDim, false);
  if (result.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", kernel, result.message));
  return result;
}

} // namespace

LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                              std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configure("ReduceSum", fout, fin, axes, keepDim);
}

LogicalResult ReduceMeanConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                               std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configure("ReduceMean", fout, fin, axes, keepDim);
}

LogicalResult ReduceSumWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return configure("ReduceSumWithPartialSum", fout, fin, axes, keepDim);
}

LogicalResult ReduceMeanWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                             const std::vector<long> &axes, bool keepDim, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return configure("ReduceMeanWithPartialSum", fout, fin, axes, keepDim);
}

LogicalResult ReduceMaxWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return configure("ReduceMaxWithPartialSum", fout, fin, axes, keepDim);
}

LogicalResult ReduceMinWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return configure("ReduceMinWithPartialSum", fout, fin, axes, keepDim);
}

LogicalResult ReduceSumParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                       std::int64_t, std::int64_t, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configure("ReduceSumParallelC", fout, fin, axes, keepDim);
}

LogicalResult ReduceMeanParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                        std::int64_t, std::int64_t, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configure("ReduceMeanParallelC", fout, fin, axes, keepDim);
}

// Unprefixed, with every reduced extent kept.
LogicalResult ReduceSumOrMeanParallelReductionConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                     const std::vector<long> &, const std::vector<long> &,
                                                     const std::vector<long> &, const std::vector<long> &, bool,
                                                     std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return native::verifyReduceAxes(fout, fin, axes, true, false);
}

} // namespace kxtl::m30vpu
