#pragma once

#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// The half-precision Tarsk function unit over every element of fin.
// entries holds the range records (three f32 words each: intercept, slope,
// upper bound), ranges the 64-half interpolation tables, one per table
// range; the number of tables is ranges' first dimension.
KXTL_EXPORT LogicalResult TarskFltF16(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                      const std::string &symmetryMode, const std::string &roundMode,
                                      const std::string &specialFunc);

// Gives fout fin's rank and shape, and fin's element type when fout has none.
KXTL_EXPORT LogicalResult TarskFltF16Config(Tensor &fout, const Tensor &fin, const Tensor &entries,
                                            const Tensor &ranges, const std::string &symmetryMode,
                                            const std::string &roundMode, const std::string &specialFunc);

} // namespace kxtl::native
