#pragma once
// The window values its kernels can walk along one axis: the pooling and
// transposed convolution kernels check them, and their configs through the
// stencil checks. fin's axis names them in the text.

#include <optional>
#include <string>

namespace kxtl::native {

// A window extent of at least 1: "axis <a> kernel must be positive, got
// <k>". A window of none would average over no element or scatter no tap.
std::optional<std::string> windowExtentFault(long axis, long kernel);

// A stride and a dilation of at least 1: "axis <a> stride must be
// positive, got <s>", then the same of the dilation.
std::optional<std::string> windowStepFault(long axis, long stride, long dilation);

// Pads (negative ones crop) that leave an input of elements at least one:
// "axis <a> fin size must be positive after pad, got fin size: <x>,
// padBegin: <b>, padEnd: <e>"; "axis <a> output size out of range" where
// the padded extent leaves 64 bits.
std::optional<std::string> paddedInputFault(long axis, long extent, long padBegin, long padEnd);

// The extent a transposed window gives along one axis of an input of
// extent elements, (extent - 1) * stride + (kernel - 1) * dilation + 1 -
// padBegin - padEnd, or the fault: "axis <a> output size out of range"
// where a step leaves 64 bits, "pads leave no output on axis <a>" where the
// pads take all of it (an extent of 0 or less would read as one not known
// yet). The kernel, stride and dilation are positive.
struct TransposedExtent {
  long extent = 0;
  std::optional<std::string> fault;
};
TransposedExtent transposedExtent(long axis, long extent, long kernel, long stride, long dilation, long padBegin,
                                  long padEnd);

} // namespace kxtl::native
