#pragma once
// The element types of the window poolings, one list each, which their
// kernels dispatch on and check, and their configs check on the fout they
// sized.

#include <optional>
#include <string>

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

} // namespace kxtl::native::pool
