#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Every si8 or si16 code of fin through the table: entry i is the output
// code of input code tableOffset + i, codes beyond either end take the end
// entry. Float fin and fout (f16 or f32) are quantized with finScale,
// finZeroPoint and finBits (8 gives si8 codes, anything else si16), looked
// up, and dequantized with the fout attributes; the table then holds codes
// of the type foutBits chooses.
KXTL_EXPORT LogicalResult Lut(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset, double foutScale,
                              long foutZeroPoint, long foutBits, double finScale, long finZeroPoint, long finBits);

// Gives fout fin's rank and shape, and fin's element type when fout has none.
KXTL_EXPORT LogicalResult LutConfig(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset,
                                    double foutScale, long foutZeroPoint, long foutBits, double finScale,
                                    long finZeroPoint, long finBits);

} // namespace kxtl::native
