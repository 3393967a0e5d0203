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
// Registered as "m30::AvgPool2d", "m30::MaxPool2d", "m30::Resize2d",
// "m30::Resize2dNearest", "m30::Warp2d", "m30::Warp2dNearest", "m30::Gather2d"
// and "m30::Gather2dMultiType".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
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

// The warp: fout [L..., H, W, C] (si8, ui8, si16, ui16) takes, at every
// position, fin's sample (same types) at the fixed-point position built
// from the position's move [L..., H, W, 2] (si16 or si32; moveYFirst: the
// row move first), stride, start and, under useCalcParams, calcMul, calcAdd
// and calcShift (modulo 64). mode is "nearest" or "bilinear"; roundResult
// rounds the final shift half up; clampToBorder clamps corners into fin,
// else padValue's low bits stand in; markExceedTop and markExceedBottom
// store fout's smallest value where the sampled rows leave fin;
// noCoordTerm leaves the position's own term out; limitCoordRange clamps
// to the unit's ranges. Unsigned outputs hold the signed result plus half
// their range.
KXTL_EXPORT LogicalResult AaeWarp(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                  const std::vector<long> &stride, const std::vector<long> &start,
                                  const std::vector<long> &calcMul, const std::vector<long> &calcAdd, long calcShift,
                                  const std::string &mode, bool roundResult, bool moveYFirst, long moveFracBitNum,
                                  bool clampToBorder, bool markExceedTop, bool markExceedBottom, bool noCoordTerm,
                                  bool useCalcParams, bool limitCoordRange);
// The nearest warp of elements of any width, on their bytes; only a
// padValue of 0, and an empty message for any other refusal.
KXTL_EXPORT LogicalResult AaeWarpNearest(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                         const std::vector<long> &stride, const std::vector<long> &start,
                                         const std::vector<long> &calcMul, const std::vector<long> &calcAdd,
                                         long calcShift, bool moveYFirst, long moveFracBitNum, bool clampToBorder,
                                         bool markExceedTop, bool markExceedBottom, bool noCoordTerm,
                                         bool useCalcParams, bool limitCoordRange);

// The gather: fout [L..., H, W, C] takes, at every position, fin's pixel at
// start plus the position's move [L..., H, W, K] (si16 or si32; K 2, or 1
// with is1D), fin's bits read as a signed number of fin's width and stored
// at fout's width (si8, ui8, si16, ui16). swapMoveYX: component 0 is the
// row move; clampCorners: positions clamp into fin, else padValue's low
// bits stand in; checkTop and checkBottom store fout's top bit where the
// 2x2 window leaves fin above or below; clampMove24 clamps moves to 24
// bits. roundResult changes only the trace lines.
KXTL_EXPORT LogicalResult AaeGather(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                    const std::vector<long> &start, bool roundResult, bool swapMoveYX,
                                    bool clampCorners, bool checkTop, bool checkBottom, bool is1D, bool clampMove24);
// The gather of whole pixels of any element type, on their bytes; only a
// padValue of 0, and an empty message for any other refusal.
KXTL_EXPORT LogicalResult AaeGatherMultiType(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                             const std::vector<long> &start, bool swapMoveYX, bool clampCorners,
                                             bool checkTop, bool checkBottom, bool is1D, bool clampMove24);

} // namespace kxtl::m30::intrinsic
