/*
 * Writes the warp's position values to spdlog's default logger as fixed info lines, computing
 * nothing itself, so callers pass finished results along with the operands.
 */
#include "warp_trace.h"

namespace kxtl::m30::aae {

void logStepMoveYX(std::int64_t moveY, std::int64_t moveX) { spdlog::info("moveY = {}, moveX = {}", moveY, moveX); }

// The text's extra ")" is the unit's own.
void logStepCurHClamp(std::int64_t curH, std::int64_t moveY, std::uint16_t ha, std::int64_t s, std::int64_t hb,
                      std::uint64_t coordH, std::int64_t resMinLimit, std::int64_t resMaxLimit) {
  // coordH is unsigned, so a negative row term prints wrapped: -16 shows as 18446744073709551600.
  spdlog::info("curH {} = clamp(calcFunc(moveY {}, ha {}, s {}, hb {})) + coordH {}, resMinLimit {}, resMaxLimit {})",
               curH, moveY, ha, s, hb, coordH, resMinLimit, resMaxLimit);
}
void logStepCurWClamp(std::int64_t curW, std::int64_t moveX, std::uint16_t wa, std::int64_t s, std::int64_t wb,
                      std::uint64_t coordW, std::int64_t resMinLimit, std::int64_t resMaxLimit) {
  // calcMinLimit and calcMaxLimit, which aaeWarpPositionStep applies inside calcFunc, are not
  // printed; a value they cut cannot be recomputed from this line.
  spdlog::info("curW {} = clamp(calcFunc(moveX {}, wa {}, s {}, wb {})) + coordW {}, resMinLimit {}, resMaxLimit {})",
               curW, moveX, wa, s, wb, coordW, resMinLimit, resMaxLimit);
}

void logStepTopIndex(std::int64_t topIndex, std::int64_t curH, std::uint32_t interpBitNum) {
  // The shift rounds down, not toward zero: curH -1 with 4 bits gives topIndex -1.
  spdlog::info("topIndex {} = arithRightShift(curH {}, interpBitNum {})", topIndex, curH, interpBitNum);
}
void logStepLeftIndex(std::int64_t leftIndex, std::int64_t curW, std::uint32_t interpBitNum) {
  spdlog::info("leftIndex {} = arithRightShift(curW {}, interpBitNum {})", leftIndex, curW, interpBitNum);
}

} // namespace kxtl::m30::aae
