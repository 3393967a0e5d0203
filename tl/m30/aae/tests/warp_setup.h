/*
 * Tests set the fields of a WarpSetup and then call params(), which works out the interpolation
 * width, the limits and fin's plane from the current fin and returns a WarpParams over the same
 * fields. Because that record refers to the fields, the setup has to outlive it, and fin has to be
 * in place before the call.
 */
#pragma once

// One warp run's values, owned, and the record of references the loops and
// cores take over them.

#include <cstdint>
#include <vector>

#include "kxtl/tensor.h"
#include "warp_point.h"

namespace warptest {

using kxtl::Tensor;
using kxtl::m30::aae::WarpParams;

struct WarpSetup {
  Tensor fout, fin, move;
  long padValue = 0;
  std::vector<long> stride{1, 1}, start{0, 0}, calcMul{0, 0}, calcAdd{0, 0};
  long calcShift = 0;
  bool roundResult = true, moveYFirst = true;
  long moveFracBitNum = 8;
  bool clampToBorder = true, markExceedTop = false, markExceedBottom = false, noCoordTerm = false,
       useCalcParams = false;
  std::uint32_t interpBitNum = 8;
  std::int32_t interpOne = 256;
  long finH = 0, finW = 0;
  long resMinLimit = 0, resMaxLimit = 0, calcMinLimit = 0, calcMaxLimit = 0;

  void limits(bool unit) {
    const kxtl::m30::aae::WarpLimits l = kxtl::m30::aae::warpLimits(interpBitNum, unit);
    resMinLimit = l.resMin;
    resMaxLimit = l.resMax;
    calcMinLimit = l.calcMin;
    calcMaxLimit = l.calcMax;
  }
  // interpBitNum, interpOne, limits and fin's plane from fin.
  WarpParams params(bool unitLimits = true) {
    interpBitNum = static_cast<std::uint32_t>(8 * fin.getElementByteWidth());
    // One whole pixel in fixed point: an 8-bit fin gives 256, a 16-bit one 65536.
    interpOne = 1 << interpBitNum;
    limits(unitLimits);
    // Counted from the end, rows and columns sit just before the channels, so fin needs a rank of
    // at least 3.
    finH = fin.shape[fin.rank - 3];
    finW = fin.shape[fin.rank - 2];
    return WarpParams{fout,           fin,           fin,           move,
                      padValue,       stride,        start,         calcMul,
                      calcAdd,        calcShift,     roundResult,   moveYFirst,
                      moveFracBitNum, clampToBorder, markExceedTop, markExceedBottom,
                      noCoordTerm,    useCalcParams, interpBitNum,  interpOne,
                      finH,           finW,          resMinLimit,   resMaxLimit,
                      calcMinLimit,   calcMaxLimit};
  }
};

} // namespace warptest
