#pragma once

#include <cstdint>
#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// One record of the Tarsk unit's ranges operand: five si16 values. Only the
// low 8 bits of s2 and s1 count, as unsigned shift amounts; max is the
// inclusive upper bound of the inputs the record covers.
struct TarskRange {
  std::int16_t b;
  std::int16_t k;
  std::int16_t s2;
  std::int16_t s1;
  std::int16_t max;
};

// value >> (shift & 0xFF) with the unit's rounding: mode 0 floor, 1 half up,
// 2 ceil. Counts of 32 or more shift every bit out (floor gives 0 or -1,
// the others 0, or 1 for a positive value under ceil). Any other mode
// rounds as floor.
KXTL_EXPORT std::int32_t roundingShiftRight(std::int32_t value, std::int32_t shift, std::int32_t mode);

// The integer Tarsk function unit over every element of fin: ranges holds
// count + 2 TarskRange records (left linear, count table ranges, right
// linear), entries count tables of 64 si16 values, count being entries'
// first dimension. si8 and si16 codes are computed directly; float fin and
// fout (f16 or f32) are quantized, computed and dequantized as by Lut.
// symmetryMode "ASYM", "YSYM" or "CSYM"; roundMode "FLOOR", "ROUND" or
// "CEIL"; saturate clamps results to fout's code range.
KXTL_EXPORT LogicalResult TarskFlt(Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries,
                                   double foutScale, long foutZeroPoint, long foutBits, double finScale,
                                   long finZeroPoint, long finBits, const std::string &symmetryMode,
                                   const std::string &roundMode, bool saturate);

// Gives fout fin's rank and shape, and fin's element type when fout has none.
KXTL_EXPORT LogicalResult TarskFltConfig(Tensor &fout, const Tensor &fin, const Tensor &ranges, const Tensor &entries,
                                         double foutScale, long foutZeroPoint, long foutBits, double finScale,
                                         long finZeroPoint, long finBits, const std::string &symmetryMode,
                                         const std::string &roundMode, bool saturate);

} // namespace kxtl::native
