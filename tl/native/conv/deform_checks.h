#pragma once
// The deformable convolution's checks of its operands, in the kernel's
// order: the kernel makes them with the data, and its configs without it on
// the fout they sized. A bias or mask counts where it holds data; without
// the data, where it is typed (a host gives a typed operand its data).

#include <optional>
#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/tensor.h"

namespace kxtl::native::conv {

std::optional<std::string> checkDeformOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                               const Tensor &offset, const Tensor &mask, const Tensor &bias,
                                               const std::vector<long> &stride, const std::vector<long> &pad,
                                               const std::vector<long> &dilation, long groupNum,
                                               long offsetGroupNum, bool useMask, OperandData data);

} // namespace kxtl::native::conv
