#pragma once
// What the Configs of the unit's reductions share: the checked axes size
// fout (fin's type when fout has none), and the kernel's own checks that
// need no data follow on the output so sized.

#include <fmt/format.h>

#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/tensor.h"

namespace kxtl::m30vpu::detail {

// check(sized, fin) gets both with the extents not known yet at their
// bounds. A failure reads "<kernel> config error: <reason>", or the reason
// alone where kernel is null; fout is written only on success.
template <typename Check>
LogicalResult configureReduction(const char *kernel, Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                 bool keepDim, Check &&check) {
  Tensor sized = fout;
  LogicalResult result = native::verifyReduceAxes(sized, fin, axes, keepDim, false);
  if (result.succeeded)
    result = check(roomView(sized), roomView(fin));
  if (result.failed())
    return kernel == nullptr ? result
                             : LogicalResult::failure(fmt::format("{} config error: {}", kernel, result.message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu::detail
