#pragma once
// The checks of FuseDynamicDequantize that need no data: its kernel makes
// them, and the block-quantized matmul's config on the product and the
// output it sizes.

#include "kxtl/element_type.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::quant {

// In order, from "Invalid input" to fin's extent below 0 (see
// fuse_dynamic_dequantize.cpp).
LogicalResult checkFuseDynamicDequantizeOperands(const Tensor &fout, const Tensor &fin, const Tensor &inputScale,
                                                 const Tensor &weightScale, ElementType specifiedType);

} // namespace kxtl::quant
