// The position step of the current unit's warp.
#include <cstdint>

#include "warp_point.h"

namespace kxtl::m30::aae {

namespace {

std::int64_t wrapAdd(std::int64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
}
std::uint64_t wrapShiftLeft(std::int64_t value, std::uint32_t count) {
  return static_cast<std::uint64_t>(value) << (count % 64);
}
std::int64_t clamp(std::int64_t value, long low, long high) {
  return value < low ? low : (value > high ? high : value);
}
// A multiplier of calcFunc: 0 when bit 15 is set, else the low 16 bits.
std::uint16_t explicitScale(long value) { return (value & 0x8000) != 0 ? 0 : static_cast<std::uint16_t>(value); }

} // namespace

WarpPosition aaeWarpPositionStep(const WarpParams &params, std::int64_t moveFirst, std::int64_t moveSecond,
                                 ude::ArrayRef<long> position) {
  WarpPosition p;
  p.moveY = params.moveYFirst ? moveFirst : moveSecond;
  p.moveX = params.moveYFirst ? moveSecond : moveFirst;
  const std::uint32_t bits = params.interpBitNum;
  std::uint32_t shift = 0;
  if (params.useCalcParams) {
    p.ha = explicitScale(params.calcMul[0]);
    p.wa = explicitScale(params.calcMul[1]);
    p.hb = params.calcAdd[0];
    p.wb = params.calcAdd[1];
    // Any count is taken modulo 64, negative ones as well: -1 shifts by 63.
    shift = static_cast<std::uint32_t>(static_cast<std::uint64_t>(params.calcShift) % 64);
  } else {
    // 2^(interpBitNum - moveFracBitNum), the count modulo 32, in 16 bits.
    const std::uint64_t d = static_cast<std::uint64_t>(bits) - static_cast<std::uint64_t>(params.moveFracBitNum);
    p.ha = p.wa = static_cast<std::uint16_t>(std::uint32_t{1} << (d % 32));
    p.hb = static_cast<std::int64_t>(wrapShiftLeft(params.start[0], bits));
    p.wb = static_cast<std::int64_t>(wrapShiftLeft(params.start[1], bits));
    if (!params.noCoordTerm) {
      const std::size_t rank = position.size();
      const auto rowStep =
          static_cast<std::uint64_t>(position[rank - 2]) * static_cast<std::uint64_t>(params.stride[0]);
      const auto colStep =
          static_cast<std::uint64_t>(position[rank - 1]) * static_cast<std::uint64_t>(params.stride[1]);
      p.coordH = rowStep << (bits % 64);
      p.coordW = colStep << (bits % 64);
    }
  }
  p.shift = shift;
  auto calcFunc = [&](std::int64_t move, std::uint16_t scale, std::int64_t add) {
    // A 32-bit move times a 16-bit scale fits 64 bits; the product wraps
    // rather than overflow for any other.
    const auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(move) * scale);
    const std::int64_t inner = clamp(product >> (shift % 64), params.calcMinLimit, params.calcMaxLimit);
    return clamp(wrapAdd(inner, static_cast<std::uint64_t>(add)), params.calcMinLimit, params.calcMaxLimit);
  };
  p.curH = clamp(wrapAdd(calcFunc(p.moveY, p.ha, p.hb), p.coordH), params.resMinLimit, params.resMaxLimit);
  p.curW = clamp(wrapAdd(calcFunc(p.moveX, p.wa, p.wb), p.coordW), params.resMinLimit, params.resMaxLimit);
  const std::uint64_t fraction = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  p.topIndex = p.curH >> (bits % 64);
  p.leftIndex = p.curW >> (bits % 64);
  p.vDiff = static_cast<std::int32_t>(static_cast<std::uint64_t>(p.curH) & fraction);
  p.hDiff = static_cast<std::int32_t>(static_cast<std::uint64_t>(p.curW) & fraction);
  // The row and column after the last stay at the largest value rather than
  // wrap; that row counts as above fin as well.
  p.bottomIndex = p.topIndex == INT64_MAX ? INT64_MAX : p.topIndex + 1;
  p.rightIndex = p.leftIndex == INT64_MAX ? INT64_MAX : p.leftIndex + 1;
  p.exceedTop = p.topIndex < 0 || p.topIndex == INT64_MAX;
  p.exceedBottom = p.bottomIndex >= params.finH;
  return p;
}

} // namespace kxtl::m30::aae
