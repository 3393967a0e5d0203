#pragma once
// LayerNorm's and RmsNorm's checks of their operands, in the kernels' order:
// each kernel makes them with the data, and its configs without it on the
// fout they sized, so that a config refuses what its kernel does not
// compute. A weight or bias counts where it holds data; without the data,
// where it is typed (a host gives a typed operand its data).

#include <vector>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::norm {

// On success normalised holds the axes (each once) and blockSize the
// elements one normalisation reads.
LogicalResult checkLayerNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                     const std::vector<long> &axes, OperandData data, std::vector<long> &normalised,
                                     std::int64_t &blockSize);
LogicalResult checkRmsNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                   const std::vector<long> &axes, OperandData data, std::vector<long> &normalised,
                                   std::int64_t &rowLength);

} // namespace kxtl::native::norm
