#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/round_mode.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Bit-exact models of the current neural processor's pooling and resize on
// channel-last tensors [..., H, W, C]. The average pooling and the integer
// max pooling are the older unit's; f16 max pooling has a model of its own.
// Registered as "m30::AvgPool2d", "m30::MaxPool2d", "m30::Resize2d" and
// "m30::Resize2dNearest".
namespace kxtl::m30::intrinsic {

// The older unit's average-pool accumulation, post-processing and whole
// average pool, unchanged.
KXTL_EXPORT LogicalResult AaeVaeAvgPoolAcc(Tensor &psum, const Tensor &fin, ude::ArrayRef<long> kernel,
                                           ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                                           bool borderClamp);
KXTL_EXPORT LogicalResult AaeVaeAvgPoolPP(Tensor &fout, const Tensor &psum, long preRShift, long scale, long postRShift,
                                          RoundMode roundMode, bool saturate);
KXTL_EXPORT LogicalResult AaeVaeAvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool borderClamp, long preRShift, long scale, long postRShift,
                                        const std::string &roundMode, bool saturate);

// Integer data to the older unit's max pooling; f16 data compared as
// binary16 patterns, padValue's low 16 bits standing for positions outside
// fin unless borderClamp repeats the edge.
KXTL_EXPORT LogicalResult AaeVaeMaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool borderClamp);

// The older unit's resize, unchanged.
KXTL_EXPORT LogicalResult AaeResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                    const std::vector<long> &step, const std::string &mode, bool isRound,
                                    bool borderClamp, long padValue);
// Nearest resize of elements of any width, run on their bytes; only a
// padValue of 0.
KXTL_EXPORT LogicalResult AaeResizeNearest(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                           const std::vector<long> &step, bool borderClamp, long padValue);

} // namespace kxtl::m30::intrinsic
