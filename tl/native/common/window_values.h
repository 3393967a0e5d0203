#pragma once
// The window values its kernels can walk along one axis: the pooling and
// transposed convolution kernels check them, and their configs through the
// stencil checks. fin's axis names them in the text.

#include <optional>
#include <string>

namespace kxtl::native {

// A stride and a dilation of at least 1: "axis <a> stride must be
// positive, got <s>", then the same of the dilation.
std::optional<std::string> windowStepFault(long axis, long stride, long dilation);

// Pads (negative ones crop) that leave an input of elements at least one:
// "axis <a> fin size must be positive after pad, got fin size: <x>,
// padBegin: <b>, padEnd: <e>"; "axis <a> output size out of range" where
// the padded extent leaves 64 bits.
std::optional<std::string> paddedInputFault(long axis, long extent, long padBegin, long padEnd);

} // namespace kxtl::native
