#pragma once
// The element types of the window poolings, one list each, which their
// kernels dispatch on and check, and their configs check on the fout they
// sized.

#include <optional>
#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "common/element_types.h"
#include "kxtl/tensor.h"

namespace kxtl::native::pool {

// MaxPool and MaxPoolWithIndicesChannelLast.
using MaxPoolTypes = ElementTypes<ElementType::f32, ElementType::f16, ElementType::si16, ElementType::si8>;
// AvgPool and LpPoolChannelLast.
using AccumulatingPoolTypes = ElementTypes<ElementType::f32, ElementType::f16>;

// MaxPool: one listed type on both sides; "unknown element type: " and
// fin's type, or invalid where the two differ.
std::optional<std::string> maxPoolTypeFault(const Tensor &fout, const Tensor &fin);
// MaxPoolWithIndicesChannelLast: fout's type listed, then fin's the same.
std::optional<std::string> indexedMaxPoolTypeFault(const Tensor &fout, const Tensor &fin);
// AvgPool and LpPoolChannelLast: fin's type listed, then fout's the same.
std::optional<std::string> accumulatingPoolTypeFault(const Tensor &fout, const Tensor &fin);

// MaxUnpoolChannelLast's checks of its operands and attributes, in the
// kernel's order; unchecked (its config, on the fout it sized), the data is
// not asked for.
std::optional<std::string> checkUnpoolArguments(const Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                const std::vector<long> &outputShape, const std::vector<long> &kernel,
                                                const std::vector<long> &stride, const std::vector<long> &pad,
                                                OperandData data);

// NonMaxSuppression's checks of its operands and attributes, in the
// kernel's order, the boxes' element type last; unchecked (its config, on
// the indices it sized), the data is not asked for, and a room of no rows
// is refused as none.
std::optional<std::string> checkNonMaxSuppressionArguments(const Tensor &indices, const Tensor &boxes,
                                                           const Tensor &scores, const std::string &boxType,
                                                           long maxOutputBoxesPerClass, OperandData data);

} // namespace kxtl::native::pool
