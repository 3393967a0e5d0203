#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/round_mode.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Bit-exact models of the older neural processor's pooling, warp and resize
// units on channel-last tensors [..., H, W, C]. MaxPool, AvgPool, Warp and
// Resize are also registered, as "m25::MaxPool2d", "m25::AvgPool2d",
// "m25::Warp2d" and "m25::Resize2d".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m25::intrinsic {

// Largest operand of every kernel[0] x kernel[1] window of fin (si8 or si16)
// into fout of the same type; positions outside fin take the low bits of
// padValue, or the nearest edge element when clampToEdge.
KXTL_EXPORT LogicalResult DsuEltMaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad,
                                        long padValue, bool clampToEdge);

// Adds the operands of every window of fin (si8 or si16) onto the si32
// partial sums psum, wrapping modulo 2^32.
KXTL_EXPORT LogicalResult DsuEltAvgPoolAcc(Tensor &psum, const Tensor &fin, ude::ArrayRef<long> kernel,
                                           ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                                           bool clampToEdge);

// psum (si32) shifted by preRShift, limited to 16 bits, scaled, shifted by
// postRShift and converted into fout (si8, si16 or si32), saturating or
// wrapping.
KXTL_EXPORT LogicalResult DsuEltAvgPoolPP(Tensor &fout, const Tensor &psum, long preRShift, long scale,
                                          long postRShift, RoundMode roundMode, bool saturate);

// The accumulation on zeroed partial sums, then the post-processing;
// roundMode names the rounding ("ROUND", "FLOOR", "CEIL", ...).
KXTL_EXPORT LogicalResult DsuEltAvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad,
                                        long padValue, bool clampToEdge, long preRShift, long scale,
                                        long postRShift, const std::string &roundMode, bool saturate);

// fout [B..., Hout, Wout, C] sampled from fin [B..., H, W, C] (si8 or ui8
// each) at the grid position plus start plus the displacement of move
// [B..., Hout, Wout, 2] (si16, moveFracBitNum fraction bits), "bilinear" or
// "nearest".
KXTL_EXPORT LogicalResult DsuWarp(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                  const std::string &mode, const std::vector<long> &stride,
                                  const std::vector<long> &start, bool roundResult, bool swapMoveOrder,
                                  long moveFracBitNum, bool clampToEdge);

// fout [B..., Hout, Wout, C] sampled from fin [B..., H, W, C] (si8, ui8,
// si16 or ui16 each) at the 16.16 source positions start + index * step
// ({H, W} each), "nearest" or "bilinear"; the final shift rounds half up
// when roundShift, and neighbours outside fin are the low bits of padValue
// unless clampToEdge repeats the edge.
KXTL_EXPORT LogicalResult DsuResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                    const std::vector<long> &step, const std::string &mode, bool roundShift,
                                    bool clampToEdge, long padValue);

} // namespace kxtl::m25::intrinsic
