#pragma once

// The current unit's max pooling of f16 data: binary16 patterns compared
// with -0 below +0, every element starting at the lowest finite value, any
// NaN met turning it into one fixed pattern.

#include <cstdint>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::aae {

// fout and fin are f16; padValue is the binary16 pattern of positions
// outside fin when borderClamp is clear.
LogicalResult aaeMaxPoolHalf(Tensor &fout, const Tensor &fin, ude::ArrayRef<long> kernel, ude::ArrayRef<long> stride,
                             ude::ArrayRef<long> pad, std::uint16_t padValue, bool borderClamp);

} // namespace kxtl::m30::aae
