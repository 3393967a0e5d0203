#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The reduction of a scatter kernel, numbered as the kernels number it.
enum class ScatterReduceMode : int { none = 0, min = 1, max = 2, add = 3, mul = 4, mean = 5, count = 6, unknown = 7 };

// Exact, case-sensitive match of the whole name; unknown for any other.
ScatterReduceMode parseScatterReduceMode(const std::string &reduction);

// Gather and scatter outputs: messages unwrapped, fout takes fin's element
// type, a failing config leaves fout untouched. Scatter outputs have fin's
// shape. Each config then makes its kernel's checks that need no data on
// the output it sized (index types among them), extents not known yet at
// their bounds.
KXTL_EXPORT LogicalResult GatherNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim);
KXTL_EXPORT LogicalResult GatherElementsConfig(Tensor &fout, const Tensor &fin, const Tensor &index, long dim);
KXTL_EXPORT LogicalResult IndexSelectConfig(Tensor &fout, const Tensor &fin, const Tensor &index, long dim);
KXTL_EXPORT LogicalResult ScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                          const Tensor &updates, const std::string &reduction);
KXTL_EXPORT LogicalResult InplaceScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                 const Tensor &updates, const std::string &reduction, bool inplace);
KXTL_EXPORT LogicalResult KorvaneScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                 const Tensor &updates, const std::string &reduction);
KXTL_EXPORT LogicalResult KorvaneScatterNDNoUpdateConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                         const std::string &reduction);
KXTL_EXPORT LogicalResult ScatterElementConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                               const Tensor &updates, long dim, const std::string &reduction);
KXTL_EXPORT LogicalResult ScatterElementV2Config(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                 const Tensor &updates, long dim, const std::string &reduction,
                                                 bool accumulateInF32);
KXTL_EXPORT LogicalResult ScatterMeanConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                            const Tensor &updates, long dim, const std::string &reduction);
KXTL_EXPORT LogicalResult ScatterMeanV2Config(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                              const Tensor &updates, long dim, const std::string &reduction,
                                              bool accumulateF16InF32);

} // namespace kxtl::native
