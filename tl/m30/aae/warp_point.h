#pragma once

// The per-position model of the current unit's warp: the record of one
// run, the position step every core makes first, the core over sampling,
// corners, rounding and the three element types with a trace flag, and the
// loop that dispatches on fin's type and walks fout's positions.

#include <cstdint>
#include <vector>

#include "aae_common.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::aae {

enum class Sampling { nearest, bilinear };
enum class Corners { clamp, pad };

// What the warp entry owns for one call and hands every loop and core.
struct WarpParams {
  Tensor &fout;
  const Tensor &fin;
  // fin with its channels packed, the one the cores read.
  const Tensor &finContiguous;
  const Tensor &move;
  const long &padValue;
  const std::vector<long> &stride;
  const std::vector<long> &start;
  const std::vector<long> &calcMul;
  const std::vector<long> &calcAdd;
  // Read only under useCalcParams, modulo 64.
  const long &calcShift;
  const bool &roundResult;
  const bool &moveYFirst;
  const long &moveFracBitNum;
  const bool &clampToBorder;
  const bool &markExceedTop;
  const bool &markExceedBottom;
  const bool &noCoordTerm;
  const bool &useCalcParams;
  const std::uint32_t &interpBitNum;
  const std::int32_t &interpOne;
  const long &finH;
  const long &finW;
  const long &resMinLimit;
  const long &resMaxLimit;
  const long &calcMinLimit;
  const long &calcMaxLimit;
};

using WarpTraceState = TraceMatch;

// The coordinate clamps: the unit's ranges for fin's width, 2^(bits + 13)
// and 2^(bits + 15) either side, or the whole 64 bits.
struct WarpLimits {
  long resMin, resMax, calcMin, calcMax;
};
inline WarpLimits warpLimits(std::uint32_t interpBitNum, bool limitCoordRange) {
  if (!limitCoordRange)
    return {INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX};
  const int b = static_cast<int>(interpBitNum);
  return {-(1L << (b + 13)), (1L << (b + 13)) - 1, -(1L << (b + 15)), (1L << (b + 15)) - 1};
}

// One position's sampling: the move pair, the calcFunc terms as used, the
// fixed-point position, its indices and fractions, and the exceed tests.
struct WarpPosition {
  std::int64_t moveY = 0, moveX = 0;
  std::uint16_t ha = 0, wa = 0;
  std::int64_t hb = 0, wb = 0;
  // The shift in use: calcShift modulo 64 under useCalcParams, else 0.
  std::int64_t shift = 0;
  std::uint64_t coordH = 0, coordW = 0;
  std::int64_t curH = 0, curW = 0;
  std::int64_t topIndex = 0, leftIndex = 0, bottomIndex = 0, rightIndex = 0;
  std::int32_t vDiff = 0, hDiff = 0;
  bool exceedTop = false, exceedBottom = false;
};

// The move pair at position (every coordinate of fout but the channel),
// read through move's strides, and the unit's position arithmetic: sums and
// shifts wrap in 64 bits, the clamps are signed.
WarpPosition aaeWarpPositionStep(const WarpParams &params, std::int64_t moveFirst, std::int64_t moveSecond,
                                 ude::ArrayRef<long> position);

template <Sampling S, Corners K, bool Round, typename FoutT, typename MoveT, typename FinT, bool Traced>
void aaeWarpPoint(WarpParams &params, const Tensor &fill, WarpTraceState &trace, ude::ArrayRef<long> position);

// fin's type at run time, the pad row, one trace decision and the walk over
// fout's positions in row-major order. An unknown fin type or a pad row
// that cannot be made is a failed result before anything is written.
template <Sampling S, Corners K, bool Round, typename FoutT, typename MoveT>
LogicalResult aaeWarpLoop(ElementType finType, WarpParams &params);

// fout's and then move's type at run time, into the loop of the variant.
// An unknown type is a failed result naming it, before anything is written.
template <Sampling S, Corners K, bool Round> LogicalResult aaeWarpDispatch(ElementType foutType, WarpParams &params);
// The bilinear level: clampToBorder as given, then roundResult from params.
LogicalResult aaeWarpDispatchBilinear(bool clampToBorder, WarpParams &params);

} // namespace kxtl::m30::aae
